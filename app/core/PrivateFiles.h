#pragma once
// The data folder's files that hold secrets stay the owner's alone.
#include <string>

namespace privatefiles {

// A settings file whose [Startup] section holds a Password, WebPass, EncryptPassword
// or WebUser that group or others may read is made readable and writable by its
// owner only (0600). True when its permissions were changed.
bool ProtectSettingsFile(const std::string& iniPath);

}  // namespace privatefiles
