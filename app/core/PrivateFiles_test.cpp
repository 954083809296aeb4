// The data folder's files end readable by their owner alone: a settings file with
// any secret found readable at start, and every file the program's logic writes,
// also where an older copy let group and others read it.
#include "app/core/PrivateFiles.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <functional>

#include "app/core/FileCipher.h"
#include "app/core/HeaderFile.h"
#include "app/core/Import.h"
#include "app/core/JobName.h"
#include "app/core/Reports.h"
#include "app/core/Users.h"
#include "crypto/Rijndael.h"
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
