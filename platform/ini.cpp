#include "platform/ini.h"
namespace platform {
std::string GetPrivateProfileString(std::string_view, std::string_view, std::string_view def,
                                    std::size_t bufferSize, const std::string&) {
  return bufferSize ? std::string(def.substr(0, bufferSize - 1)) : std::string();
}
int GetPrivateProfileInt(std::string_view, std::string_view, int def, const std::string&) { return def; }
bool WritePrivateProfileString(std::string_view, std::string_view, std::string_view, const std::string&) { return false; }
bool DeletePrivateProfileKey(std::string_view, std::string_view, const std::string&) { return false; }
bool DeletePrivateProfileSection(std::string_view, const std::string&) { return false; }
std::optional<int> ParseProfileInt(std::string_view) { return std::nullopt; }
IniFile::IniFile(std::string path) : path_(std::move(path)) {}
std::string IniFile::ReadString(std::string_view s, std::string_view k, std::string_view d) const { return GetPrivateProfileString(s, k, d, kReadBuffer, path_); }
int IniFile::ReadInteger(std::string_view, std::string_view, int def) const { return def; }
bool IniFile::ReadBool(std::string_view, std::string_view, bool def) const { return def; }
bool IniFile::WriteString(std::string_view, std::string_view, std::string_view) { return false; }
bool IniFile::WriteInteger(std::string_view, std::string_view, int) { return false; }
bool IniFile::WriteBool(std::string_view, std::string_view, bool) { return false; }
bool IniFile::DeleteKey(std::string_view, std::string_view) { return false; }
bool IniFile::EraseSection(std::string_view) { return false; }
bool IniFile::SectionExists(std::string_view) const { return false; }
bool IniFile::ValueExists(std::string_view, std::string_view) const { return false; }
std::vector<std::string> IniFile::ReadSection(std::string_view) const { return {}; }
std::vector<std::string> IniFile::ReadSections() const { return {}; }
}  // namespace platform
