#pragma once
// Profile (".ini") files with the semantics of the Windows profile functions the
// program was written against:
//  - "[section]" lines and "key=value" lines; section and key names match without
//    regard to ASCII case; the first matching section and the first matching key
//    in it win; names and values are trimmed of blanks and tabs;
//  - a read is cut to the caller's buffer size minus one (GetPrivateProfileString);
//  - a write changes only the one line it is about (or inserts one line, or appends
//    a section) and keeps every other line and byte as it was, line ends included;
//    new lines end in CR LF; a missing file is created readable and writable by its
//    owner only (ftp.ini holds passwords); the file is replaced atomically, so an
//    interrupted write leaves the previous file;
//  - values are 8-bit bytes (Windows-1252), no quoting and no escapes.
// Lines before the first section and lines without '=' hold no keys.
// A write whose section, key or value would break the line structure (CR, LF or
// NUL anywhere, ']' in a section name, '=' in a key, a key starting with '[' or
// an empty key/section name) is refused and returns false; nothing is written.
// Every write returns false when the file is not as asked afterwards and, when
// `error` is given, sets it to the reason: the failed system call's errno
// (generic category; EINVAL for a refused section, key or value).
// Every call reads the file afresh; nothing is cached between calls. Writes hold
// an exclusive lock on the file's folder while they read, change and replace the
// file, so writers in other threads or processes never lose each other's keys.
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

namespace platform {

// The value of `key` in `section` of `path`, else `def`; either way cut to
// bufferSize - 1 bytes (nothing when bufferSize is 0).
std::string GetPrivateProfileString(std::string_view section, std::string_view key,
                                    std::string_view def, std::size_t bufferSize,
                                    const std::string& path);

// The value read as a number: optional sign and decimal digits, or "0x"/"0X"
// followed by hexadecimal digits; a missing key, an empty value, trailing
// characters or a value out of the int range give `def`.
int GetPrivateProfileInt(std::string_view section, std::string_view key, int def,
                         const std::string& path);

// Sets key = value in section (creating the file, the section or the key as needed).
bool WritePrivateProfileString(std::string_view section, std::string_view key,
                               std::string_view value, const std::string& path,
                               std::error_code* error = nullptr);
// Removes the first `key` line of `section`; true when the file is as asked afterwards.
bool DeletePrivateProfileKey(std::string_view section, std::string_view key,
                             const std::string& path, std::error_code* error = nullptr);
// Appends an empty "[section]" line when there is no such section yet.
bool CreatePrivateProfileSection(std::string_view section, const std::string& path,
                                 std::error_code* error = nullptr);
// Removes the first `section` with all its lines.
bool DeletePrivateProfileSection(std::string_view section, const std::string& path,
                                 std::error_code* error = nullptr);

// The number rule of GetPrivateProfileInt, for texts that come from elsewhere.
std::optional<int> ParseProfileInt(std::string_view text);

// A profile file by name, shaped like the framework's ini-file object: each call
// goes to the file (the functions above).
class IniFile {
 public:
  // The read buffer of the framework's ini object: values longer than 2047 bytes are cut.
  static constexpr std::size_t kReadBuffer = 2048;

  explicit IniFile(std::string path);
  const std::string& Path() const { return path_; }

  std::string ReadString(std::string_view section, std::string_view key,
                         std::string_view def) const;
  int ReadInteger(std::string_view section, std::string_view key, int def) const;
  // An integer other than 0 is true; a missing or non-numeric value gives def.
  bool ReadBool(std::string_view section, std::string_view key, bool def) const;

  // Each write: false with the reason in *error (see above) when it failed.
  bool WriteString(std::string_view section, std::string_view key, std::string_view value,
                   std::error_code* error = nullptr);
  bool WriteInteger(std::string_view section, std::string_view key, int value,
                    std::error_code* error = nullptr);
  // Written as "1" or "0".
  bool WriteBool(std::string_view section, std::string_view key, bool value, std::error_code* error = nullptr);

  bool DeleteKey(std::string_view section, std::string_view key, std::error_code* error = nullptr);
  bool EraseSection(std::string_view section, std::error_code* error = nullptr);

  bool SectionExists(std::string_view section) const;
  bool ValueExists(std::string_view section, std::string_view key) const;
  // Key names of the first matching section, in file order, as spelled in the file.
  std::vector<std::string> ReadSection(std::string_view section) const;
  // Key names and values (trimmed, uncut) of the first matching section, in file
  // order, read in one pass; a key that occurs twice is listed twice.
  std::vector<std::pair<std::string, std::string>> ReadSectionValues(std::string_view section) const;
  // Section names in file order, as spelled in the file.
  std::vector<std::string> ReadSections() const;

 private:
  std::string path_;
};

}  // namespace platform
