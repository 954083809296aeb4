// The data folder's files end readable by their owner alone: a settings file with
// any secret found readable at start, and every file the program's logic writes,
// also where an older copy let group and others read it.
#include "app/core/PrivateFiles.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "app/core/FileCipher.h"
#include "app/core/HeaderFile.h"
#include "app/core/Import.h"
#include "app/core/JobName.h"
#include "app/core/Reports.h"
#include "app/core/Users.h"
#include "crypto/Rijndael.h"
#include "platform/fs.h"
#include "tests/support/fixtures.h"

namespace {

unsigned ModeOf(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 07777;
}

TEST(ProtectSettingsFile, AnySecretMakesAReadableSettingsFilePrivate) {
  tmtest::TempDir dir;
  const std::string ini = dir / "ftp.ini";
  struct Case {
    const char* lines;
    unsigned before;
    bool changed;
  } cases[] = {
      {"Password=fennel\r\n", 0644, true},
      {"WebPass=pw\r\n", 0644, true},
      {"EncryptPassword=brackish\r\n", 0644, true},
      {"WebUser=ann\r\n", 0640, true},
      {"Host=ftp.example\r\nPassword=\r\n", 0644, false},  // no secret: left as it is
      {"EncryptPassword=brackish\r\n", 0600, false},       // private already
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lines);
    const std::string text = std::string("[Startup]\r\nJobTypes=3\r\n") + c.lines;
    tmtest::WriteFile(ini, text);
    ASSERT_EQ(chmod(ini.c_str(), c.before), 0);
    EXPECT_EQ(privatefiles::ProtectSettingsFile(ini), c.changed);
    EXPECT_EQ(ModeOf(ini), c.changed ? 0600u : c.before);
    EXPECT_EQ(tmtest::ReadFile(ini), text);
  }
  EXPECT_FALSE(privatefiles::ProtectSettingsFile(dir / "missing.ini"));
}

// Each writer replaces a planted file that others could read; afterwards it holds
// what was written and is the owner's alone.
TEST(PrivateFiles, EveryFileTheLogicWritesEndsOwnerOnly) {
  tmtest::TempDir dir;
  tmtest::ScopedEnv path("PATH", dir / "no-programs");  // reports are written, never opened
  const std::string voice = dir.Write("recorder/a.wav", "RIFF voice");
  chmod(voice.c_str(), 0644);
  TRijndael cipher(TCipherMode::ECB, TKeySize::Large256);
  filecipher::EncryptFile(cipher, "brackish", dir.Write("plain.doc", "the document"), dir / "download.tmp");
  jobs::JobRow user = users::RowOfRecord("1234 Ann Lee                  0305010000000000 ");
  headers::JobHeaderFields header;
  header[0] = "Acme";

  struct Case {
    const char* file;
    std::function<bool(const std::string& path)> write;
    std::string content;
  } cases[] = {
      {"perm.ini", [&](const std::string& p) { return !users::WriteUsers(p, {user}); },
       "[Startup]\r\nU0=" + users::RecordOfRow(user) + "\r\n"},
      {"Headers/h.txt", [&](const std::string& p) { return headers::WriteHeaderFile(p, header); },
       headers::FormatHeaderFile(header)},
      {"Documents/job.doc",
       [&](const std::string& p) { return filecipher::DecryptFile(cipher, "brackish", dir / "download.tmp", p, {}); },
       "the document"},
      {"report3.txt", [](const std::string& p) {
         jobs::WriteAndOpenReport(p, "Job Report\r\n", "Error2", {}, {});
         return true;
       }, "Job Report\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string target = dir.Write(c.file, "an older copy with a secret");
    ASSERT_EQ(chmod(target.c_str(), 0644), 0);
    ASSERT_TRUE(c.write(target));
    EXPECT_EQ(ModeOf(target), 0600u);
    EXPECT_EQ(tmtest::ReadFile(target), c.content);
  }

  // A job imported from a recorder folder where everybody may read it.
  const std::string job = dir / "type1/N a.wav";
  dir.Write("type1/.keep", "");
  ASSERT_EQ(importer::StoreJob(voice, job, 1700000000), importer::StoreResult::Stored);
  EXPECT_EQ(ModeOf(job), 0600u);
  EXPECT_EQ(ModeOf(voice), 0644u) << "the recorder's file is not ours to change";
  // A job of an older install, readable by others, renamed by a status change.
  ASSERT_EQ(chmod(job.c_str(), 0644), 0);
  std::string error;
  ASSERT_TRUE(jobs::RenameJob(dir / "type1", "N a.wav", "U a.wav", error)) << error;
  EXPECT_EQ(ModeOf(dir / "type1/U a.wav"), 0600u);
  EXPECT_EQ(tmtest::ReadFile(dir / "type1/U a.wav"), "RIFF voice");
}

}  // namespace

namespace {

// The placing folders a run ended midway left (each with the file it was placing), the
// staging files of its downloads and the files its writers left beside their targets go
// at the next start from every folder the program places files in, case as it is, once
// unchanged for a minute; those of other folders, and one changed within the minute
// (another copy of the program may be placing, downloading or writing there), stay. The
// files beside them stay too.
TEST(PlacingLeftovers, GoFromEveryFolderFilesArePlacedIn) {
  tmtest::TempDir data;
  const std::time_t now = std::time(nullptr);
  auto age = [&](const std::string& path, int seconds) {
    const timespec times[2] = {{now - seconds, 0}, {now - seconds, 0}};
    EXPECT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    return path;
  };
  // A placing folder with the file it was placing.
  auto placing = [&](const std::string& folder, const std::string& name, int seconds) {
    const std::string path = platform::JoinPath(data / folder, name);
    EXPECT_EQ(platform::CreateFolders(path, 0700), std::error_code());
    tmtest::WriteFile(path + "/f", "a whole download");
    return age(path, seconds);
  };
  // A download's staging file, or a writer's file beside its target, half written.
  auto half = [&](const std::string& folder, const std::string& name, int seconds) {
    const std::string path = data.Write(platform::JoinPath(folder, name), "half written");
    EXPECT_EQ(chmod(path.c_str(), 0600), 0);
    return age(path, seconds);
  };
  data.Write("type3/N job.wav", "the job's older copy");
  data.Write("ftp.ini", "[Startup]\r\n");
  const std::vector<std::string> gone = {
      placing(".", ".tm-aB3dE6", 3600),         placing("type3", ".tm-x1y2z3", 3600),
      placing("Type12", ".tm-Q9w8e7", 3600),    placing("Documents", ".tm-doc001", 3600),
      placing("Documents/Done", ".tm-done01", 3600), placing("Headers", ".tm-hdr001", 3600),
      placing("type3", ".tm-oldish", 90),
      half(".", ".~dlaB3dE6.part", 3600),       half("type3", ".~dlx1y2z3.part", 3600),
      half("Type12", ".~dlQ9w8e7.part", 3600),  half("Documents", ".~dldoc001.part", 3600),
      half("Documents/Done", ".~dldone01.part", 3600), half("Headers", ".~dlhdr001.part", 3600),
      half("type3", ".~dloldish.part", 90),
      half(".", ".ftp.ini.tmAb12Cd", 3600),     half("type3", ".N job.wav.tmx1Y2z3", 3600),
      half("Documents", ".U job.doc.tm0a1B2c", 3600), half("Headers", "._ job.hdr.tmZZ9yy8", 90),
  };
  const std::vector<std::string> keptPlacings = {
      placing("Other", ".tm-other1", 3600),
      placing("typewriter", ".tm-tw0001", 3600),
      placing("type3", ".tm-recent", 0),
      placing("type3", ".tm-30secs", 30),
  };
  const std::vector<std::string> keptFiles = {
      half("Other", ".~dlother1.part", 3600),      half("typewriter", ".~dltw0001.part", 3600),
      half("type3", ".~dlrecent.part", 0),          half("type3", ".~dl30secs.part", 30),
      half("Other", ".report.doc.tmAb12Cd", 3600), half("type3", ".N job.wav.tm30sec", 30),
      half(".", ".ftp.ini.tmrecent", 0),
      // Not a writer's name: the mark without six letters, or without a target.
      half("type3", ".N job.wav.tm12345", 3600),   half("type3", ".tmAb12Cd", 3600),
      half("type3", "N job.wav.tmAb12Cd", 3600),
  };
  EXPECT_EQ(privatefiles::RemovePlacingLeftovers(data.path(), now), static_cast<int>(gone.size()));
  for (const std::string& path : gone) EXPECT_FALSE(platform::PathExists(path)) << path;
  for (const std::string& path : keptPlacings) EXPECT_EQ(tmtest::ReadFile(path + "/f"), "a whole download") << path;
  for (const std::string& path : keptFiles) EXPECT_EQ(tmtest::ReadFile(path), "half written") << path;
  EXPECT_EQ(data.Read("type3/N job.wav"), "the job's older copy");
  EXPECT_EQ(data.Read("ftp.ini"), "[Startup]\r\n");
}

// A job-type folder, Documents, Documents/Done or Headers that is a link leads out of
// the data folder: the sweep never goes through it, whatever lies there.
TEST(PlacingLeftovers, NeverGoThroughALink) {
  tmtest::TempDir data, outside;
  const std::time_t old = std::time(nullptr) - 3600;
  const timespec times[2] = {{old, 0}, {old, 0}};
  std::vector<std::string> elsewhere;
  for (const char* folder : {"t4", "docs", "docs/Done", "done", "headers"}) {
    const std::string placing = outside / (std::string(folder) + "/.tm-aB3dE6");
    ASSERT_EQ(platform::CreateFolders(placing, 0700), std::error_code());
    tmtest::WriteFile(placing + "/f", "someone's file");
    for (const std::string& name : {std::string(".~dlaB3dE6.part"), std::string(".x.wav.tmAb12Cd")}) {
      const std::string file = outside.Write(std::string(folder) + "/" + name, "someone's file");
      ASSERT_EQ(chmod(file.c_str(), 0600), 0);
      elsewhere.push_back(file);
    }
    for (const std::string& path : {placing, elsewhere.end()[-1], elsewhere.end()[-2]})
      ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    elsewhere.push_back(placing + "/f");
  }
  ASSERT_EQ(symlink((outside / "t4").c_str(), (data / "type4").c_str()), 0);
  ASSERT_EQ(symlink((outside / "docs").c_str(), (data / "Documents").c_str()), 0);
  ASSERT_EQ(symlink((outside / "headers").c_str(), (data / "Headers").c_str()), 0);
  // A real Documents folder whose Done is a link.
  tmtest::TempDir data2;
  ASSERT_EQ(platform::CreateFolders(data2 / "Documents", 0700), std::error_code());
  ASSERT_EQ(symlink((outside / "done").c_str(), (data2 / "Documents/Done").c_str()), 0);
  EXPECT_EQ(privatefiles::RemovePlacingLeftovers(data.path(), std::time(nullptr)), 0);
  EXPECT_EQ(privatefiles::RemovePlacingLeftovers(data2.path(), std::time(nullptr)), 0);
  for (const std::string& path : elsewhere) EXPECT_EQ(tmtest::ReadFile(path), "someone's file") << path;
}

}  // namespace
