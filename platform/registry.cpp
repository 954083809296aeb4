#include "platform/registry.h"
namespace platform {
std::string RegistryRoot() { return {}; }
std::string HiveFile(Hive) { return {}; }
bool RegistryKeyExists(Hive, std::string_view) { return false; }
RegIniFile::RegIniFile(Hive, std::string_view keyPath) : key_(keyPath) {}
std::string RegIniFile::ReadString(std::string_view, std::string_view, std::string_view def) const { return std::string(def); }
int RegIniFile::ReadInteger(std::string_view, std::string_view, int def) const { return def; }
bool RegIniFile::ReadBool(std::string_view, std::string_view, bool def) const { return def; }
bool RegIniFile::WriteString(std::string_view, std::string_view, std::string_view) { return false; }
bool RegIniFile::WriteInteger(std::string_view, std::string_view, int) { return false; }
bool RegIniFile::WriteBool(std::string_view, std::string_view, bool) { return false; }
bool RegIniFile::ValueExists(std::string_view, std::string_view) const { return false; }
bool RegIniFile::DeleteKey(std::string_view, std::string_view) { return false; }
bool RegIniFile::SectionExists(std::string_view) const { return false; }
std::vector<std::string> RegIniFile::ReadSection(std::string_view) const { return {}; }
std::string RegIniFile::Section(std::string_view) const { return {}; }
}  // namespace platform
