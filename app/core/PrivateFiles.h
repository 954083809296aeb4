#pragma once
// The data folder's files that hold secrets stay the owner's alone, and what a
// program ended midway left of them goes.
#include <ctime>
#include <string>

namespace privatefiles {

// A settings file whose [Startup] section holds a Password, WebPass, EncryptPassword
// or WebUser that group or others may read is made readable and writable by its
// owner only (0600). True when its permissions were changed.
bool ProtectSettingsFile(const std::string& iniPath);

// What placings of files that a program ended midway left in the folders the program
// places files in (the data folder, its job-type folders "type<N>" in any case,
// Documents, Documents/Done and Headers; never one of them that is a link): their
// placing folders with the file in them, the staging files of downloads and the files
// writers left beside their targets (platform::RemovePlacingLeftovers), unchanged for
// a minute before `now`. The file in such a folder or staging file was never reported
// placed; the target holds its older file. The count removed.
int RemovePlacingLeftovers(const std::string& dataFolder, std::time_t now);

}  // namespace privatefiles
