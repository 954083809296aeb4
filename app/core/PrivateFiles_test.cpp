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

// The placing folders a run ended midway left (each with the file it was placing),
// and the staging files of its downloads, go at the next start from every folder the
// program places files in, case as it is; those of other folders, and one still
// changing (another copy of the program may be placing or downloading a file there),
// stay. The files beside them stay too.
TEST(PlacingLeftovers, GoFromEveryFolderFilesArePlacedIn) {
  tmtest::TempDir data;
  const std::time_t now = std::time(nullptr);
  auto leftover = [&](const std::string& folder, const std::string& name, bool old) {
    const std::string path = platform::JoinPath(data / folder, name);
    EXPECT_EQ(platform::CreateFolders(path, 0700), std::error_code());
    tmtest::WriteFile(path + "/f", "a whole download");
    if (old) {
      const timespec times[2] = {{now - 3600, 0}, {now - 3600, 0}};
      EXPECT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    }
    return path;
  };
  // A download's staging file, half written.
  auto download = [&](const std::string& folder, const std::string& name, bool old) {
    const std::string path = data.Write(platform::JoinPath(folder, name), "half a download");
    EXPECT_EQ(chmod(path.c_str(), 0600), 0);
    if (old) {
      const timespec times[2] = {{now - 3600, 0}, {now - 3600, 0}};
      EXPECT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    }
    return path;
  };
  data.Write("type3/N job.wav", "the job's older copy");
  const std::vector<std::string> gone = {
      leftover(".", ".tm-aB3dE6", true),          leftover("type3", ".tm-x1y2z3", true),
      leftover("Type12", ".tm-Q9w8e7", true),     leftover("Documents", ".tm-doc001", true),
      leftover("Documents/Done", ".tm-done01", true), leftover("Headers", ".tm-hdr001", true),
      download(".", ".~dlaB3dE6.part", true),     download("type3", ".~dlx1y2z3.part", true),
      download("Type12", ".~dlQ9w8e7.part", true), download("Documents", ".~dldoc001.part", true),
      download("Documents/Done", ".~dldone01.part", true), download("Headers", ".~dlhdr001.part", true),
  };
  const std::vector<std::string> kept = {
      leftover("Other", ".tm-other1", true),
      leftover("typewriter", ".tm-tw0001", true),
      leftover("type3", ".tm-recent", false),
  };
  const std::vector<std::string> keptDownloads = {
      download("Other", ".~dlother1.part", true),
      download("typewriter", ".~dltw0001.part", true),
      download("type3", ".~dlrecent.part", false),
  };
  EXPECT_EQ(privatefiles::RemovePlacingLeftovers(data.path(), now), static_cast<int>(gone.size()));
  for (const std::string& path : gone) EXPECT_FALSE(platform::PathExists(path)) << path;
  for (const std::string& path : kept) EXPECT_EQ(tmtest::ReadFile(path + "/f"), "a whole download") << path;
  for (const std::string& path : keptDownloads) EXPECT_EQ(tmtest::ReadFile(path), "half a download") << path;
  EXPECT_EQ(data.Read("type3/N job.wav"), "the job's older copy");
}

}  // namespace
