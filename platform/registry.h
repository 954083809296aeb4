#pragma once
// The registry as files: one profile file per hive,
//   <root>/HKEY_CURRENT_USER.ini and <root>/HKEY_LOCAL_MACHINE.ini,
// where <root> is the environment variable TM_REGISTRY_DIR when it is set and not
// empty, else ConfigDir() + "/registry" (see platform/env.h).
// A registry key is one section of its hive's file, named by its full path with
// '\' separators and no leading or trailing separator ("Software\Corrimande\TM_Dictator");
// a key exists when its section exists (an empty section line for a key without
// values). Key paths and value names compare without regard to ASCII case; '/' in a
// key path is taken as '\'. Values are stored as text; integers and flags as their
// decimal text ("1"/"0" for flags).
//
// RegIniFile is the ini-shaped access the program uses: it opens (and creates) one
// key, and every call names a "section" that is a sub key of it ("" = the key itself).
// Reads of keys or values that cannot be found give the default; writes return false
// when they fail and callers may ignore that.
#include <string>
#include <string_view>
#include <vector>

namespace platform {

enum class Hive { CurrentUser, LocalMachine };

// The folder that holds the hive files (not created by this call).
std::string RegistryRoot();
// The file of one hive.
std::string HiveFile(Hive hive);

// True when the key exists in the hive.
bool RegistryKeyExists(Hive hive, std::string_view keyPath);

class RegIniFile {
 public:
  // Opens `keyPath` in `hive`, creating the key (and the hive file) when missing.
  // When the key cannot be created, reads give defaults and writes fail.
  RegIniFile(Hive hive, std::string_view keyPath);

  // The full path of the opened key, normalised ('\' separators).
  const std::string& KeyPath() const { return key_; }

  std::string ReadString(std::string_view section, std::string_view name,
                         std::string_view def) const;
  // Decimal (or "0x" hexadecimal) text; anything else gives def.
  int ReadInteger(std::string_view section, std::string_view name, int def) const;
  bool ReadBool(std::string_view section, std::string_view name, bool def) const;

  bool WriteString(std::string_view section, std::string_view name, std::string_view value);
  bool WriteInteger(std::string_view section, std::string_view name, int value);
  bool WriteBool(std::string_view section, std::string_view name, bool value);

  bool ValueExists(std::string_view section, std::string_view name) const;
  // Deletes one value of the sub key; true when it is gone afterwards.
  bool DeleteKey(std::string_view section, std::string_view name);
  // True when the sub key exists ("" = the opened key itself).
  bool SectionExists(std::string_view section) const;
  // Value names of a sub key.
  std::vector<std::string> ReadSection(std::string_view section) const;

 private:
  std::string Section(std::string_view sub) const;
  std::string file_;
  std::string key_;
};

}  // namespace platform
