#include "app/core/PrivateFiles.h"

#include <sys/stat.h>

#include "platform/fs.h"
#include "platform/ini.h"

namespace privatefiles {

bool ProtectSettingsFile(const std::string& iniPath) {
  struct stat st {};
  if (::stat(iniPath.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || (st.st_mode & 077) == 0) return false;
  bool holdsSecret = false;
  for (const char* key : {"Password", "WebPass", "EncryptPassword", "WebUser"})
    if (!platform::GetPrivateProfileString("Startup", key, "", 4096, iniPath).empty()) holdsSecret = true;
  return holdsSecret && !platform::MakePrivate(iniPath);
}

}  // namespace privatefiles
