/*
 * Reads and edits ini files as plain bytes: a file is loaded whole, split into lines by byte
 * offsets and searched for the first matching section and key. Reads copy their result out of a
 * Profile made for that one call. Writes take the folder lock, load the file, build the complete
 * new text around the changed bytes and pass old and new text to Store. The lock has to come
 * before the load and last until Store returns, or another writer's change could be lost. IniFile
 * holds only a path and sends its calls through the same code.
 */
#include "platform/ini.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <limits>

#include "platform/fs.h"
#include "platform/text.h"

namespace platform {

namespace {

// One line of the file: [begin, end) is its text without the line end, next is
// where the following line starts.
struct Line {
  // Offsets, unlike pointers, stay right for any copy of the same text. The bytes from end to next
  // are the line's own ending, and there are none when the last line has no line end.
  std::size_t begin = 0, end = 0, next = 0;
};

// Cuts at LF and drops one CR before it, so CR LF and LF-only lines can mix. "a\r\nb" gives {0, 1,
// 3} and {3, 4, 4}. Empty data gives no lines, and a final LF starts no extra empty line.
std::vector<Line> SplitLines(const std::string& data) {
  std::vector<Line> lines;
  std::size_t pos = 0;
  while (pos < data.size()) {
    std::size_t nl = data.find('\n', pos);
    Line l;
    l.begin = pos;
    l.next = nl == std::string::npos ? data.size() : nl + 1;
    l.end = nl == std::string::npos ? data.size() : nl;
    if (l.end > l.begin && data[l.end - 1] == '\r') --l.end;
    lines.push_back(l);
    pos = l.next;
  }
  return lines;
}

// The parsed view of a profile file: where the first matching section and key lie.
class Profile {
 public:
  // data_ has to be declared before lines_: members are initialised in that order, and SplitLines
  // reads data_ after the text has moved in.
  explicit Profile(std::string data) : data_(std::move(data)), lines_(SplitLines(data_)) {}

  const std::string& Data() const { return data_; }
  const std::vector<Line>& Lines() const { return lines_; }

  // The view points into data_, as do the names and values cut from it, so none of them may
  // outlive this Profile.
  std::string_view Text(std::size_t i) const {
    return std::string_view(data_).substr(lines_[i].begin, lines_[i].end - lines_[i].begin);
  }

  // The section name when line i is a section line.
  std::optional<std::string_view> SectionName(std::size_t i) const {
    std::string_view t = TrimBlanks(Text(i));
    if (t.empty() || t.front() != '[') return std::nullopt;
    t.remove_prefix(1);
    // A missing ']' is accepted: "[Main" names the section Main. Text after the first ']' is
    // ignored. "[]" gives an empty name rather than nullopt, so it still ends the section before
    // it.
    auto close = t.find(']');
    if (close != std::string_view::npos) t = t.substr(0, close);
    return TrimBlanks(t);
  }

  // Key and value when line i is a key line (outside section lines and comments).
  bool KeyValue(std::size_t i, std::string_view& key, std::string_view& value) const {
    std::string_view t = Text(i);
    std::string_view trimmed = TrimBlanks(t);
    if (trimmed.empty() || trimmed.front() == ';' || trimmed.front() == '[') return false;
    // The first '=' splits the line, so "a=b=c" is key a with value "b=c". A line "=x" passes with
    // an empty key, which the listing methods skip.
    auto eq = t.find('=');
    if (eq == std::string_view::npos) return false;
    key = TrimBlanks(t.substr(0, eq));
    value = TrimBlanks(t.substr(eq + 1));
    return true;
  }

  // First section line of that name; lines_.size() when there is none.
  std::size_t FindSection(std::string_view section) const {
    for (std::size_t i = 0; i < lines_.size(); ++i) {
      auto name = SectionName(i);
      if (name && EqualsNoCase(*name, section)) return i;
    }
    return lines_.size();
  }

  // One past the last line of the section that starts at line s.
  std::size_t SectionEnd(std::size_t s) const {
    // s must be a real section line, not the size FindSection returns for no match; callers test
    // for that first. Without a later section line the result is the number of lines.
    std::size_t i = s + 1;
    while (i < lines_.size() && !SectionName(i)) ++i;
    return i;
  }

  // First key line of that name in the section at line s; lines_.size() when none.
  std::size_t FindKey(std::size_t s, std::string_view key) const {
    std::size_t e = SectionEnd(s);
    // Stopping at e keeps the keys of a later section with the same name out of reach.
    for (std::size_t i = s + 1; i < e; ++i) {
      std::string_view k, v;
      if (KeyValue(i, k, v) && EqualsNoCase(k, key)) return i;
    }
    return lines_.size();
  }

  // nullopt means there is no such section or key; "Empty=" gives an empty string, which is a
  // found value. The result is a copy because callers use Load(path).Get(...), where the Profile
  // is gone once the statement ends.
  std::optional<std::string> Get(std::string_view section, std::string_view key) const {
    std::size_t s = FindSection(section);
    if (s == lines_.size()) return std::nullopt;
    std::size_t k = FindKey(s, key);
    if (k == lines_.size()) return std::nullopt;
    std::string_view name, value;
    KeyValue(k, name, value);
    return std::string(value);
  }

 private:
  std::string data_;
  std::vector<Line> lines_;
};

// A file that cannot be read looks like an empty one here, so reads fall back to their defaults.
// Reads take no lock: writers replace the file by rename, so a load does not meet a half-written
// one.
Profile Load(const std::string& path) { return Profile(ReadWholeFile(path).value_or(std::string())); }

// False, with the reason in *error when the caller asked for it.
bool Fail(std::error_code ec, std::error_code* error) {
  if (error) *error = ec;
  return false;
}

// The file as it stands, or nothing when it is missing; a file that is there but
// cannot be read fails with the system's reason (it is never overwritten).
bool LoadForWrite(const std::string& path, std::optional<std::string>& data, std::error_code* error) {
  data = ReadWholeFile(path);
  if (data) return true;
  const int readErrno = errno;  // ReadWholeFile's failed call
  // A missing file is success with data left as nullopt, which lets Store tell it from an existing
  // empty file. errno is saved before this check because the check may change it.
  if (!PathExists(path)) return true;
  // EIO stands in when errno was 0, since an error code of 0 would read as success.
  return Fail(std::error_code(readErrno ? readErrno : EIO, std::generic_category()), error);
}

bool Store(const std::string& path, const std::string& before, const std::string& after,
           bool existed, std::error_code* error) {
  // Profile files may hold passwords (ftp.ini): private, also when nothing changed.
  if (existed && before == after) {
    MakePrivate(path);
    return true;
  }
  // after is the complete new text of the file, not just the changed part.
  if (std::error_code ec = WriteWholeFile(path, after)) return Fail(ec, error);
  return true;
}

// Serialises read-modify-write of profile files among threads and processes: an
// exclusive flock on the file's folder (the file itself is replaced by rename on
// every write, so it cannot carry the lock). Without a folder to lock, writes go
// ahead unserialised.
class FolderLock {
 public:
  explicit FolderLock(const std::string& path) {
    std::string dir = DirName(path);
    // Each lock opens the folder anew, so flock also holds back other threads of this process. For
    // the same reason a second FolderLock on one folder in the same thread would wait for itself
    // forever. A path without a folder part locks the current folder.
    fd_ = open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // A signal can interrupt the wait, so EINTR tries again; any other flock error ends the loop
    // and the write goes ahead without the lock.
    if (fd_ >= 0)
      while (flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
      }
  }
  ~FolderLock() {
    // There is no separate unlock: the lock ends when the descriptor from this open is closed.
    if (fd_ >= 0) close(fd_);
  }
  // A copy would close the same descriptor a second time.
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;

 private:
  int fd_ = -1;
};

bool HasLineBreakOrNul(std::string_view s) {
  // The length 3 is needed: without it the view would stop at the NUL and search only for CR and
  // LF.
  return s.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

// A ']' would end the name early on the next read: "[a]b]" is section a.
bool ValidSection(std::string_view section) {
  return !TrimBlanks(section).empty() && !HasLineBreakOrNul(section) &&
         section.find(']') == std::string_view::npos;
}

// The first character is tested after trimming, just as KeyValue does on reading: a line starting
// with ';' or '[' would not come back as a key. An '=' in the key would move the split, turning
// key "a=b" into key a.
bool ValidKey(std::string_view key) {
  std::string_view t = TrimBlanks(key);
  return !t.empty() && !HasLineBreakOrNul(key) && key.find('=') == std::string_view::npos &&
         t.front() != '[' && t.front() != ';';
}

// The text where a new line may start: after the data, with a line end added
// when the last line has none.
std::string WithFinalLineEnd(std::string data) {
  // Without the added line end, new text would run on from an unfinished last line. Empty data
  // stays empty, so a new file starts directly with its section line.
  if (!data.empty() && data.back() != '\n') data += "\r\n";
  return data;
}

}  // namespace

std::optional<int> ParseProfileInt(std::string_view text) {
  // The prefix needs a digit after it and allows no sign before it: "0x" and "-0x10" go to the
  // decimal part and fail there at the 'x'.
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    std::string_view hex = text.substr(2);
    // Eight digits fill 32 bits exactly, so v cannot overflow below. A ninth digit is refused even
    // when the first ones are zeros.
    if (hex.empty() || hex.size() > 8) return std::nullopt;
    std::uint32_t v = 0;
    for (char c : hex) {
      int d;
      if (c >= '0' && c <= '9') d = c - '0';
      else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
      else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
      else return std::nullopt;
      // For "1F": 0 * 16 + 1 = 1, then 1 * 16 + 15 = 31.
      v = v * 16 + static_cast<std::uint32_t>(d);
    }
    return static_cast<int>(v);  // "0xFFFFFFFF" is -1, as a 32-bit integer
  }
  bool negative = false;
  std::size_t i = 0;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  // Refuses an empty text and a sign with nothing after it.
  if (i == text.size()) return std::nullopt;
  std::int64_t v = 0;
  for (; i < text.size(); ++i) {
    char c = text[i];
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
    // The limit is 2147483648, one above the largest int, so that the digits of "-2147483648" get
    // through. Testing after each digit also keeps v far from overflowing 64 bits, however long
    // the text is.
    if (v > static_cast<std::int64_t>(std::numeric_limits<int>::max()) + 1) return std::nullopt;
  }
  if (negative) v = -v;
  // Now that the sign is known, 2147483648 without a minus is refused, while -2147483648 is kept.
  if (v > std::numeric_limits<int>::max() || v < std::numeric_limits<int>::min()) return std::nullopt;
  return static_cast<int>(v);
}

std::string GetPrivateProfileString(std::string_view section, std::string_view key,
                                    std::string_view def, std::size_t bufferSize,
                                    const std::string& path) {
  // Has to come first: bufferSize - 1 would wrap round to a huge number for 0.
  if (bufferSize == 0) return {};
  std::string value;
  auto found = Load(path).Get(section, key);
  value = found ? *found : std::string(def);
  // One byte is left out for the terminator a C buffer would need: with size 10, "0123456789"
  // becomes "012345678". The default is cut in the same way.
  if (value.size() > bufferSize - 1) value.resize(bufferSize - 1);
  return value;
}

int GetPrivateProfileInt(std::string_view section, std::string_view key, int def,
                         const std::string& path) {
  // Parses the whole value, while IniFile::ReadInteger cuts it to its read buffer first.
  auto found = Load(path).Get(section, key);
  if (!found) return def;
  return ParseProfileInt(*found).value_or(def);
}

bool WritePrivateProfileString(std::string_view section, std::string_view key,
                               std::string_view value, const std::string& path, std::error_code* error) {
  // Refused before the lock is taken or the file touched. Blanks around a value are allowed and
  // written as given, but a later read trims them.
  if (!ValidSection(section) || !ValidKey(key) || HasLineBreakOrNul(value))
    return Fail(std::make_error_code(std::errc::invalid_argument), error);
  FolderLock lock(path);
  std::optional<std::string> old;
  if (!LoadForWrite(path, old, error)) return false;
  Profile p(old.value_or(std::string()));
  const std::string& data = p.Data();
  const auto& lines = p.Lines();
  std::string out;
  std::size_t s = p.FindSection(section);
  if (s == lines.size()) {
    // No such section: it goes at the end of the file together with its key. A missing or empty
    // file becomes "[S]\r\nK=v\r\n".
    out = WithFinalLineEnd(data);
    out += "[" + std::string(TrimBlanks(section)) + "]\r\n";
    out += std::string(TrimBlanks(key)) + "=" + std::string(value) + "\r\n";
  } else if (std::size_t k = p.FindKey(s, key); k != lines.size()) {
    // Only the value changes; the key keeps its spelling and the line its ending.
    std::string_view name, oldValue;
    // name is the spelling in the file, not the caller's. Blanks around '=' and after the old
    // value are dropped: "Host = old  " becomes "Host=new".
    p.KeyValue(k, name, oldValue);
    out = data.substr(0, lines[k].begin);
    out += std::string(name) + "=" + std::string(value);
    // Continues from end, not next, so the line keeps its CR LF, its LF or its lack of both.
    out += data.substr(lines[k].end);
  } else {
    // After the section's last non-blank line, so blank separators stay in place.
    std::size_t last = s;
    // last starts at the section line, so a section without keys gets the new one directly below
    // its header. Comments and lines without '=' count as non-blank, so the key goes after them
    // too.
    for (std::size_t i = s + 1; i < p.SectionEnd(s); ++i)
      if (!TrimBlanks(p.Text(i)).empty()) last = i;
    std::size_t at = lines[last].next;
    // Adds a line end only when the insertion point is the end of a file whose last line has none;
    // otherwise the text up to at already ends in LF.
    out = WithFinalLineEnd(data.substr(0, at));
    out += std::string(TrimBlanks(key)) + "=" + std::string(value) + "\r\n";
    out += data.substr(at);
  }
  return Store(path, data, out, old.has_value(), error);
}

bool DeletePrivateProfileKey(std::string_view section, std::string_view key,
                             const std::string& path, std::error_code* error) {
  FolderLock lock(path);
  std::optional<std::string> old;
  if (!LoadForWrite(path, old, error)) return false;
  // A missing file holds no such key, so this is success and no file is created.
  if (!old) return true;
  Profile p(*old);
  std::size_t s = p.FindSection(section);
  if (s == p.Lines().size()) return true;
  std::size_t k = p.FindKey(s, key);
  if (k == p.Lines().size()) return true;
  // Cutting up to next takes the line end out as well, so no blank line is left behind. If the
  // section holds the key a second time, that line is the one reads find from now on.
  std::string out = old->substr(0, p.Lines()[k].begin) + old->substr(p.Lines()[k].next);
  return Store(path, *old, out, true, error);
}

bool CreatePrivateProfileSection(std::string_view section, const std::string& path,
                                 std::error_code* error) {
  if (!ValidSection(section)) return Fail(std::make_error_code(std::errc::invalid_argument), error);
  FolderLock lock(path);
  std::optional<std::string> old;
  if (!LoadForWrite(path, old, error)) return false;
  Profile p(old.value_or(std::string()));
  // An existing section is success without a write, whatever the case of its name in the file.
  if (p.FindSection(section) != p.Lines().size()) return true;
  std::string out = WithFinalLineEnd(p.Data()) + "[" + std::string(TrimBlanks(section)) + "]\r\n";
  return Store(path, p.Data(), out, old.has_value(), error);
}

bool DeletePrivateProfileSection(std::string_view section, const std::string& path,
                                 std::error_code* error) {
  FolderLock lock(path);
  std::optional<std::string> old;
  if (!LoadForWrite(path, old, error)) return false;
  if (!old) return true;
  Profile p(*old);
  std::size_t s = p.FindSection(section);
  if (s == p.Lines().size()) return true;
  std::size_t e = p.SectionEnd(s);
  // The section ends where the next section line begins, or at the end of the data when it is the
  // last one, as lines has no element e then. In "[A]\r\ny=2\r\n[B]\r\nz=3\r\n[C]\r\n", erasing B
  // removes bytes 10 to 19. Comments and blank lines before the next section line go with it.
  std::size_t endByte = e == p.Lines().size() ? old->size() : p.Lines()[e].begin;
  std::string out = old->substr(0, p.Lines()[s].begin) + old->substr(endByte);
  return Store(path, *old, out, true, error);
}

IniFile::IniFile(std::string path) : path_(std::move(path)) {}

std::string IniFile::ReadString(std::string_view section, std::string_view key,
                                std::string_view def) const {
  return GetPrivateProfileString(section, key, def, kReadBuffer, path_);
}

int IniFile::ReadInteger(std::string_view section, std::string_view key, int def) const {
  auto v = Load(path_).Get(section, key);
  if (!v) return def;
  // Cut before parsing, so the number comes from the same bytes ReadString would return.
  if (v->size() > kReadBuffer - 1) v->resize(kReadBuffer - 1);
  return ParseProfileInt(*v).value_or(def);
}

bool IniFile::ReadBool(std::string_view section, std::string_view key, bool def) const {
  // The default travels as 1 or 0, so text that is no number, such as "yes", gives def just as a
  // missing key does.
  return ReadInteger(section, key, def ? 1 : 0) != 0;
}

bool IniFile::WriteString(std::string_view section, std::string_view key, std::string_view value,
                          std::error_code* error) {
  return WritePrivateProfileString(section, key, value, path_, error);
}

bool IniFile::WriteInteger(std::string_view section, std::string_view key, int value,
                           std::error_code* error) {
  // Goes through WriteString, so the checks, the lock and the error reasons are the same as for
  // text.
  return WriteString(section, key, std::to_string(value), error);
}

bool IniFile::WriteBool(std::string_view section, std::string_view key, bool value, std::error_code* error) {
  return WriteString(section, key, value ? "1" : "0", error);
}

bool IniFile::DeleteKey(std::string_view section, std::string_view key, std::error_code* error) {
  return DeletePrivateProfileKey(section, key, path_, error);
}

bool IniFile::EraseSection(std::string_view section, std::error_code* error) {
  return DeletePrivateProfileSection(section, path_, error);
}

bool IniFile::SectionExists(std::string_view section) const {
  Profile p = Load(path_);
  // Both sides must come from the same Profile: the line count means "not found" only for the
  // parse that was searched.
  return p.FindSection(section) != p.Lines().size();
}

bool IniFile::ValueExists(std::string_view section, std::string_view key) const {
  // True for a key with an empty value as well, which ReadString alone cannot tell from a missing
  // key with an empty default.
  return Load(path_).Get(section, key).has_value();
}

std::vector<std::string> IniFile::ReadSection(std::string_view section) const {
  Profile p = Load(path_);
  std::vector<std::string> keys;
  std::size_t s = p.FindSection(section);
  if (s == p.Lines().size()) return keys;
  const std::size_t end = p.SectionEnd(s);
  for (std::size_t i = s + 1; i < end; ++i) {
    std::string_view k, v;
    // k points into p, so emplace_back has to make a string of it before p goes away. A key that
    // occurs twice is listed twice, although lookups find only the first.
    if (p.KeyValue(i, k, v) && !k.empty()) keys.emplace_back(k);
  }
  return keys;
}

std::vector<std::pair<std::string, std::string>> IniFile::ReadSectionValues(std::string_view section) const {
  Profile p = Load(path_);
  std::vector<std::pair<std::string, std::string>> values;
  std::size_t s = p.FindSection(section);
  if (s == p.Lines().size()) return values;
  const std::size_t end = p.SectionEnd(s);
  for (std::size_t i = s + 1; i < end; ++i) {
    std::string_view k, v;
    // Both views are copied into strings here, for they end with p. Unlike ReadString, nothing is
    // cut to kReadBuffer.
    if (p.KeyValue(i, k, v) && !k.empty()) values.emplace_back(k, v);
  }
  return values;
}

std::vector<std::string> IniFile::ReadSections() const {
  Profile p = Load(path_);
  std::vector<std::string> names;
  // Repeated sections are all listed, so Startup and STARTUP both appear, although lookups by
  // either name reach only the first.
  for (std::size_t i = 0; i < p.Lines().size(); ++i)
    if (auto n = p.SectionName(i)) names.emplace_back(*n);
  return names;
}

}  // namespace platform
