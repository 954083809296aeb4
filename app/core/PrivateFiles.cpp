/*
 * Tightens the permissions of a settings file that holds a secret, and sweeps the remains of
 * interrupted file placings out of the data folder. The sweep first gathers the folders to visit,
 * then hands each to the platform routine with one shared cutoff time.
 */
#include "app/core/PrivateFiles.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <vector>

#include "platform/fs.h"
#include "platform/ini.h"

namespace privatefiles {

bool ProtectSettingsFile(const std::string& iniPath) {
  struct stat st {};
  // Mode 0640 leaves 040 under the mask and goes on; 0600 leaves 0 and returns before the settings
  // are read.
  if (::stat(iniPath.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || (st.st_mode & 077) == 0) return false;
  bool holdsSecret = false;
  for (const char* key : {"Password", "WebPass", "EncryptPassword", "WebUser"})
    if (!platform::GetPrivateProfileString("Startup", key, "", 4096, iniPath).empty()) holdsSecret = true;
  return holdsSecret && !platform::MakePrivate(iniPath);
}

int RemovePlacingLeftovers(const std::string& dataFolder, std::time_t now) {
  // A folder of the data folder's that is a link leads out of it: it is never swept.
  const auto own = [](const std::string& path) {
    struct stat st {};
    // lstat reports on a link itself, where stat would report its target and let a linked folder
    // pass.
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  };
  std::vector<std::string> folders = {dataFolder};
  for (const std::string& name : platform::ListNames(dataFolder, "type*", platform::EntryKind::Folder)) {
    // The length test matters because all_of accepts an empty range, so a bare "type" would
    // otherwise count; "typewriter" fails on its letters.
    if (name.size() > 4 && std::all_of(name.begin() + 4, name.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); }) &&
        own(platform::JoinPath(dataFolder, name)))
      folders.push_back(platform::JoinPath(dataFolder, name));
  }
  if (auto documents = platform::FindNoCase(dataFolder, "Documents"); documents && own(*documents)) {
    folders.push_back(*documents);
    if (auto done = platform::FindNoCase(*documents, "Done"); done && own(*done)) folders.push_back(*done);
  }
  if (auto headers = platform::FindNoCase(dataFolder, "Headers"); headers && own(*headers)) folders.push_back(*headers);
  constexpr std::time_t kStillAtWork = 60;  // a placing of another copy of the program may be under way
  int removed = 0;
  for (const std::string& folder : folders) removed += platform::RemovePlacingLeftovers(folder, now - kStillAtWork);
  return removed;
}

}  // namespace privatefiles
