/*
 * Maps registry keys and values onto sections and entries of one ini file per hive. Key paths are
 * normalised first, and Section joins the opened key with a sub key to name the section to work
 * on. A RegIniFile holds only a file path and a key, and each access builds a new IniFile from
 * that path. The path is fixed at construction while writes look up RegistryRoot again, so
 * TM_REGISTRY_DIR must stay the same during the object's life.
 */
#include "platform/registry.h"

#include "platform/env.h"
#include "platform/fs.h"
#include "platform/ini.h"

namespace platform {

namespace {

// "Software/Corrimande\\X\\" -> "Software\\Corrimande\\X": '\' separators, no empty parts.
std::string NormaliseKey(std::string_view path) {
  std::string out;
  std::string part;
  // Ends one part. An empty part, from a doubled, leading or trailing separator, adds nothing,
  // which keeps the separators single.
  auto flush = [&] {
    if (part.empty()) return;
    if (!out.empty()) out += '\\';
    out += part;
    part.clear();
  };
  for (char c : path) {
    if (c == '\\' || c == '/')
      flush();
    else
      part += c;
  }
  // The last part may have no separator behind it to end it.
  flush();
  return out;
}

}  // namespace

std::string RegistryRoot() {
  std::string root = GetEnvOr("TM_REGISTRY_DIR", "");
  return root.empty() ? ConfigDir() + "/registry" : root;
}

std::string HiveFile(Hive hive) {
  return JoinPath(RegistryRoot(),
                  hive == Hive::CurrentUser ? "HKEY_CURRENT_USER.ini" : "HKEY_LOCAL_MACHINE.ini");
}

bool RegistryKeyExists(Hive hive, std::string_view keyPath) {
  std::string key = NormaliseKey(keyPath);
  return !key.empty() && IniFile(HiveFile(hive)).SectionExists(key);
}

RegIniFile::RegIniFile(Hive hive, std::string_view keyPath)
    : file_(HiveFile(hive)), key_(NormaliseKey(keyPath)) {
  // Nothing is created for an empty path or a key that is already there. A failure to create is
  // not reported from here.
  if (key_.empty() || IniFile(file_).SectionExists(key_)) return;
  // A key without values is a section line of its own.
  if (!CreateFolders(RegistryRoot())) CreatePrivateProfileSection(key_, file_);
}

// With the key Software\X, the sub key "S" gives Software\X\S and "" gives Software\X. The result
// is empty only when both are.
std::string RegIniFile::Section(std::string_view sub) const {
  std::string s = NormaliseKey(sub);
  if (s.empty()) return key_;
  return key_.empty() ? s : key_ + "\\" + s;
}

std::string RegIniFile::ReadString(std::string_view section, std::string_view name,
                                   std::string_view def) const {
  return IniFile(file_).ReadString(Section(section), name, def);
}

int RegIniFile::ReadInteger(std::string_view section, std::string_view name, int def) const {
  return IniFile(file_).ReadInteger(Section(section), name, def);
}

bool RegIniFile::ReadBool(std::string_view section, std::string_view name, bool def) const {
  return IniFile(file_).ReadBool(Section(section), name, def);
}

bool RegIniFile::WriteString(std::string_view section, std::string_view name, std::string_view value) {
  std::string s = Section(section);
  // A value needs a section, so an empty name is refused. The folder is made again because the
  // constructor may have failed to make it, or it may have been removed since.
  if (s.empty() || CreateFolders(RegistryRoot())) return false;
  return IniFile(file_).WriteString(s, name, value);
}

bool RegIniFile::WriteInteger(std::string_view section, std::string_view name, int value) {
  return WriteString(section, name, std::to_string(value));
}

bool RegIniFile::WriteBool(std::string_view section, std::string_view name, bool value) {
  return WriteString(section, name, value ? "1" : "0");
}

bool RegIniFile::ValueExists(std::string_view section, std::string_view name) const {
  return IniFile(file_).ValueExists(Section(section), name);
}

bool RegIniFile::DeleteKey(std::string_view section, std::string_view name) {
  return IniFile(file_).DeleteKey(Section(section), name);
}

bool RegIniFile::SectionExists(std::string_view section) const {
  std::string s = Section(section);
  return !s.empty() && IniFile(file_).SectionExists(s);
}

std::vector<std::string> RegIniFile::ReadSection(std::string_view section) const {
  return IniFile(file_).ReadSection(Section(section));
}

}  // namespace platform
