/*
 * Checks that decrypting a permission file yields the records that went into it, and that user
 * lookup follows the role rules. The first test encrypts a small settings text into a temporary
 * folder, decrypts it and reads the records back, then repeats the decryption with bad sources.
 * The second needs no files: it builds records in memory and runs a table of users and roles
 * through the lookup.
 */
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

// One good decryption must come first, since both failing calls aim at the same perm.dat and are
// judged by whether its record is still there.
TEST(PermissionFile, DecryptedRecordsAreTheOwnersAloneAndAFailureKeepsTheOldOnes) {
  tmtest::TempDir dir;
  WritePermissionFile(dir, "enc.prm", "[Startup]\r\nU0=00012Dr Ada Quill\r\n");
  permissions::DecryptPermissionFile(dir / "enc.prm", dir / "perm.dat");
  EXPECT_EQ(permissions::ReadRecords(dir / "perm.dat"), std::vector<std::string>{"00012Dr Ada Quill"});
  struct stat st {};
  ASSERT_EQ(::stat((dir / "perm.dat").c_str(), &st), 0);
  // The mask keeps the set-ID and sticky bits as well as the nine permission bits, so an extra bit
  // of either kind fails the comparison.
  EXPECT_EQ(st.st_mode & 07777, 0600u);

  // Five bytes are less than one 16-byte AES block, so there is nothing whole to decrypt.
  dir.Write("cut.prm", dir.Read("enc.prm").substr(0, 5));
  EXPECT_ANY_THROW(permissions::DecryptPermissionFile(dir / "cut.prm", dir / "perm.dat"));
  EXPECT_EQ(permissions::ReadRecords(dir / "perm.dat"), std::vector<std::string>{"00012Dr Ada Quill"});
  EXPECT_ANY_THROW(permissions::DecryptPermissionFile(dir / "missing.prm", dir / "perm.dat"));
  EXPECT_EQ(permissions::ReadRecords(dir / "perm.dat"), std::vector<std::string>{"00012Dr Ada Quill"});
}

// A record of the file: ID, name, grant 1, maximum, user type, grants 2-5, QA flag.
std::string Record(const std::string& id, const std::string& type) {
  std::string name = "Dr Test";
  // The name is padded to 25 so the later fields keep their places: 5 for the ID, 25 for the name
  // and 2 + 2 for the next two fields put the type at characters 35-36.
  name.resize(25, ' ');
  return id + name + "01" + "01" + type + "00" + "00" + "00" + "00" + "N";
}

// Only the administrator's log-on (role "02") finds a file without an administrator
// record open to everyone; the author's edition (role "01") validates known users only.
TEST(PermissionFile, AFileWithoutAnAdministratorIsOpenToTheAdministratorsRoleAlone) {
  const std::vector<std::string> noAdministrator = {Record("00012", "01"), Record("00077", "03")};
  const struct {
    const char* what;
    std::vector<std::string> records;
    std::string user, role;
    int result;
    bool matched;
  } cases[] = {
      {"unknown author", noAdministrator, "99999", "01", -1, false},
      {"author of another type", noAdministrator, "00077", "01", -1, false},
      {"author in an empty file", {}, "99999", "01", -1, false},
      {"known author", noAdministrator, "00012", "01", 0, true},
      {"unknown administrator", noAdministrator, "99999", "02", 0, false},
      {"administrator in an empty file", {}, "99999", "02", 0, false},
      {"unknown administrator beside one", {Record("00001", "02")}, "99999", "02", -1, false},
  };
  for (const auto& c : cases) {
    const permissions::Lookup l = permissions::FindUser(c.records, c.user, c.role, "kept");
    EXPECT_EQ(l.result, c.result) << c.what;
    EXPECT_EQ(l.matched, c.matched) << c.what;
    // Result 0 does not imply a record: an administrator let in by the open door has matched
    // false, and the current record passed in must come back untouched.
    if (!c.matched) {
      EXPECT_EQ(l.record, "kept") << c.what;
    }
  }
}

}  // namespace
