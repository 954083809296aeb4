#include "app/core/Permissions.h"

#include <stdexcept>

#include "crypto/Rijndael.h"
#include "platform/fs.h"
#include "platform/ini.h"

namespace permissions {
namespace {

bool gCloseRequested = false;

constexpr std::size_t kRecordLength = 45;

std::string UserType(const std::string& record) { return record.size() >= 36 ? record.substr(34, 2) : std::string(); }

}  // namespace

std::vector<std::string> ReadRecords(const std::string& path) {
  std::vector<std::string> out;
  if (!platform::FileExists(path)) return out;
  // One pass over the file: the keys U0 ... U9999 as the profile reader finds them
  // (names without regard to case, the first of a name wins, values trimmed).
  std::vector<const std::string*> byIndex(10000, nullptr);
  const auto values = platform::IniFile(path).ReadSectionValues("Startup");
  for (const auto& [key, value] : values) {
    if (key.size() < 2 || key.size() > 5 || (key[0] != 'U' && key[0] != 'u')) continue;
    if (key.size() > 2 && key[1] == '0') continue;  // "U01" is no key of the list
    int n = 0;
    bool digits = true;
    for (std::size_t i = 1; i < key.size(); ++i) {
      if (key[i] < '0' || key[i] > '9') digits = false;
      n = n * 10 + (key[i] - '0');
    }
    if (digits && !byIndex[n]) byIndex[n] = &value;
  }
  for (int n = 0; n <= 9999; ++n) {
    if (!byIndex[n]) break;  // a missing key reads as the template
    std::string value = byIndex[n]->substr(0, kRecordLength);
    if (value == kRecordTemplate) break;
    out.push_back(std::move(value));
  }
  return out;
}

Lookup FindUser(const std::vector<std::string>& records, const std::string& userId, const std::string& role,
                const std::string& currentRecord) {
  Lookup l;
  l.record = currentRecord;
  bool hasAdministrator = false;
  bool found = false;
  for (const std::string& r : records) {
    if (UserType(r) == "02") hasAdministrator = true;
    if (r.compare(0, 5, userId) != 0 || r.size() < 5) continue;
    if (UserType(r) == role) {
      l.record = r;
      l.record.resize(kRecordLength, ' ');
      found = true;
    } else if (role == "02" && UserType(r) == "03") {
      // Copied over the earlier record without blank-filling: a shorter record
      // ends at its terminating zero.
      if (l.record.size() < kRecordLength) l.record.resize(kRecordLength, ' ');
      l.record.replace(0, std::min(r.size(), kRecordLength), r.substr(0, kRecordLength));
      if (r.size() < kRecordLength) l.record[r.size()] = '\0';
      l.limitedAdmin = true;
      found = true;
    }
  }
  // The maintenance code some builds accepted for administrators is left out on
  // purpose: it would let anyone who knows the date in.
  l.matched = found;
  if (role == "02" && !hasAdministrator) found = true;
  l.result = found ? 0 : -1;
  return l;
}

namespace {

// One pass of the permission file's cipher from `source` into `target`. The records
// are the owner's alone; a failure leaves an earlier target as it was.
void CipherPermissionFile(const std::string& source, const std::string& target, bool encrypt) {
  TRijndael cipher(TCipherMode::ECB, TKeySize::Large256);
  cipher.LoadIVString(kIvText);
  cipher.InitialiseString(kKeyText);
  platform::StagedFile staged(target);
  try {
    if (staged.fd() < 0) throw EFileError("Rijndael: Could not open output file", staged.error().value(), true);
    if (encrypt)
      cipher.EncFile(source, staged.fd());
    else
      cipher.DecFile(source, staged.fd());
    if (std::error_code ec = staged.Commit()) throw EFileError("Rijndael: Error writing output file", ec.value(), true);
  } catch (...) {
    cipher.Burn();
    throw;
  }
  cipher.Burn();
}

}  // namespace

void EncryptPermissionFile(const std::string& source, const std::string& target) {
  CipherPermissionFile(source, target, true);
}

void DecryptPermissionFile(const std::string& source, const std::string& target) {
  CipherPermissionFile(source, target, false);
}

bool CloseRequested() { return gCloseRequested; }

void RequestClose() { gCloseRequested = true; }
void ClearCloseRequest() { gCloseRequested = false; }

}  // namespace permissions
