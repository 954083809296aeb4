#pragma once
// The service's permission file: the encrypted enc.prm on the server, its decrypted
// copy perm.dat in the data folder, and the user records read from it.
#include <string>
#include <vector>

namespace permissions {

// The value a missing key reads as; a key holding it ends the list.
inline constexpr char kRecordTemplate[] = "12345Abcdefghijklmnopqrstuvwxy01010100000000N";
// The fixed texts the permission file is encrypted under (AES-256, ECB).
inline constexpr char kKeyText[] = "quarrelsome";
inline constexpr char kIvText[] = "Quelmo47";

// The records U0, U1 ... of a permission file (at most 45 characters each), up to
// the first key that is missing or holds the template, or U9999.
std::vector<std::string> ReadRecords(const std::string& path);

// The user's record among `records`: 0 found (record and limitedAdmin set), -1 not.
// A record counts when its first five characters are the user ID and its user type
// (characters 35-36) is the role; for role "02" a record of type "03" counts too and
// makes the user a limited administrator. The last such record wins. A file without
// any record of type "02" lets every user of role "02" in.
struct Lookup {
  int result = -1;
  bool matched = false;  // a record of the user was taken (not only the open door)
  std::string record;    // 45 characters, blank-filled (as the current user record)
  bool limitedAdmin = false;
};
Lookup FindUser(const std::vector<std::string>& records, const std::string& userId, const std::string& role,
                const std::string& currentRecord);

// Encrypts `source` (perm.ini) into `target` (enc.tmp, owner only); throws on failure.
void EncryptPermissionFile(const std::string& source, const std::string& target);
// Decrypts `source` (enc.prm) into `target` (perm.dat); throws on failure.
void DecryptPermissionFile(const std::string& source, const std::string& target);

// Set when the permission file could not be read in the author's edition: the
// session ends and the window is closed through its normal path.
bool CloseRequested();
// Sets the flag; the log-on closes the main window once it has logged off.
void RequestClose();
void ClearCloseRequest();

}  // namespace permissions
