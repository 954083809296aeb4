/*
 * Checks which server the update check names and where a download goes. The first test sets
 * TM_UPDATE_SERVER for each row of a table and compares the answer. The second points TMPDIR at a
 * scratch folder and follows one private folder from its creation to its removal. The last
 * compares the text shown for a saved file.
 */
#include "app/core/Update.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/fs.h"
#include "platform/text.h"
#include "tests/support/fixtures.h"

namespace {

TEST(UpdateServer, TheVariableRedirectsAndAMalformedOneNamesNoServer) {
  struct Case {
    std::optional<std::string> value;
    bool found;
    std::string host;
    int port;
  } cases[] = {
      {std::nullopt, true, "update.corrimande.example", 21},
      {std::string("127.0.0.5:2121"), true, "127.0.0.5", 2121},
      {std::string("127.0.0.5"), false, "", 0},
      {std::string(":21"), false, "", 0},
      {std::string("127.0.0.5:0"), false, "", 0},
      {std::string("127.0.0.5:65536"), false, "", 0},
      {std::string("127.0.0.5:21x"), false, "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value.value_or("(unset)"));
    tmtest::ScopedEnv env("TM_UPDATE_SERVER", c.value);
    const auto server = update::UpdateServer();
    ASSERT_EQ(server.has_value(), c.found);
    // A row that names no server ends here, since an empty optional has no host or port to read.
    if (!server) continue;
    EXPECT_EQ(server->host, c.host);
    EXPECT_EQ(server->port, c.port);
  }
}

TEST(UpdateFolder, EachCheckGetsANewPrivateFolder) {
  tmtest::TempDir tmp;
  tmtest::ScopedEnv env("TMPDIR", tmp.path());
  const std::string a = update::MakePrivateFolder();
  const std::string b = update::MakePrivateFolder();
  ASSERT_FALSE(a.empty());
  EXPECT_NE(a, b);
  EXPECT_EQ(platform::DirName(a), tmp.path());
  struct stat st{};
  // lstat does not follow a symbolic link, so a link in the folder's place would fail the
  // directory check below.
  ASSERT_EQ(::lstat(a.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // With a file inside, the folder cannot go by a plain rmdir: RemoveFolder has to delete the
  // leftover first.
  tmtest::WriteFile(a + "/tmd_sp629.exe.partial", "x");
  update::RemoveFolder(a);
  EXPECT_FALSE(platform::PathExists(a));
  EXPECT_EQ(update::FileName(1), "tmd_sp629.exe");
  EXPECT_EQ(update::FileName(2), "tma_sp629.exe");
  EXPECT_EQ(update::FileName(3), "");
}

}  // namespace

namespace {

// The box names the saved file as the file manager shows it (a temporary folder may
// lie below a home folder named beyond ASCII).
TEST(UpdateSaved, TheBoxNamesTheFileAsTheFileManagerShowsIt) {
  EXPECT_EQ(platform::ShownText(update::SavedText("/home/j\xC3\xBCrgen \xE4\xBE\x8B/tmp/tmd_sp629.exe")),
            "The update was saved as /home/j\xC3\xBCrgen \xE4\xBE\x8B/tmp/tmd_sp629.exe.  It has not been started.");
}

}  // namespace
