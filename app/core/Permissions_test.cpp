#include "app/core/Permissions.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "crypto/Rijndael.h"
#include "tests/support/fixtures.h"

namespace {

// enc.prm as the service makes it: the records under the fixed key and IV texts.
void WritePermissionFile(const tmtest::TempDir& dir, const std::string& name, const std::string& plain) {
  dir.Write("plain.tmp", plain);
  TRijndael cipher(TCipherMode::ECB, TKeySize::Large256);
  cipher.LoadIVString(permissions::kIvText);
  cipher.InitialiseString(permissions::kKeyText);
  cipher.EncFile(dir / "plain.tmp", dir / name);
}

TEST(PermissionFile, DecryptedRecordsAreTheOwnersAloneAndAFailureKeepsTheOldOnes) {
  tmtest::TempDir dir;
  WritePermissionFile(dir, "enc.prm", "[Startup]\r\nU0=00012Dr Ada Quill\r\n");
  permissions::DecryptPermissionFile(dir / "enc.prm", dir / "perm.dat");
  EXPECT_EQ(permissions::ReadRecords(dir / "perm.dat"), std::vector<std::string>{"00012Dr Ada Quill"});
  struct stat st {};
  ASSERT_EQ(::stat((dir / "perm.dat").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);

  dir.Write("cut.prm", dir.Read("enc.prm").substr(0, 5));
  EXPECT_ANY_THROW(permissions::DecryptPermissionFile(dir / "cut.prm", dir / "perm.dat"));
  EXPECT_EQ(permissions::ReadRecords(dir / "perm.dat"), std::vector<std::string>{"00012Dr Ada Quill"});
  EXPECT_ANY_THROW(permissions::DecryptPermissionFile(dir / "missing.prm", dir / "perm.dat"));
  EXPECT_EQ(permissions::ReadRecords(dir / "perm.dat"), std::vector<std::string>{"00012Dr Ada Quill"});
}

}  // namespace
