// Listing lines as DirList events: name listings as they are, long listings in the
// Unix format (as "ls -l" writes them) or the DOS format of Windows servers, told
// apart by each line's first character.
#include <cstring>
#include <string>

#include "net/ftp/FTP.h"

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Skips blanks and tabs, then appends the characters up to the next blank, tab or
// end to `token`; returns the position after them.
const char* ListToken(const char* p, const char* end, std::string& token) {
  while (p < end && IsBlank(*p)) ++p;
  while (p < end && !IsBlank(*p)) token.push_back(*p++);
  return p;
}

bool IsAllDigits(const std::string& s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

}  // namespace

int CFTP::ParseListLine(const char* bytes, std::uint32_t count, bool fullListing) {
  if (fullListing && count >= 2 && (bytes[0] == 't' || bytes[0] == 'T') && (bytes[1] == 'o' || bytes[1] == 'O'))
    return 0;  // "total 12"
  // The event gets texts of their own: the line may hold a NUL, and a handler may
  // run another action meanwhile.
  const std::string line(bytes, count);
  const char* p = line.c_str();
  const char* end = p + line.size();
  if (!fullListing) return FireDirList(line.c_str(), line.c_str(), false, 0, "");
  bool isDir = false;
  std::int32_t size = 0;
  std::string field, date;
  if (!line.empty() && line[0] >= '0' && line[0] <= '9') {
    // DOS: date, time, "<DIR>" or the size, name.
    p = ListToken(p, end, date);
    date.push_back(' ');
    p = ListToken(p, end, date);
    p = ListToken(p, end, field);
    if (!field.empty() && field[0] == '<') isDir = true;
    else size = ConfigValueInt2(field.c_str());
  } else {
    // Unix: permissions, links, owner, [group], size, month, day, time or year, name.
    isDir = !line.empty() && line[0] == 'd';
    for (int i = 0; i < 3; ++i) {
      std::string skipped;
      p = ListToken(p, end, skipped);
    }
    p = ListToken(p, end, field);
    if (IsAllDigits(field)) {
      size = ConfigValueInt2(field.c_str());
      p = ListToken(p, end, date);
      if (IsAllDigits(date)) {
        // The fourth field was a numeric group.
        size = ConfigValueInt2(date.c_str());
        date.clear();
        p = ListToken(p, end, date);
      }
    } else {
      field.clear();
      p = ListToken(p, end, field);
      size = ConfigValueInt2(field.c_str());
      p = ListToken(p, end, date);
    }
    date.push_back(' ');
    p = ListToken(p, end, date);
    date.push_back(' ');
    p = ListToken(p, end, date);
  }
  while (p < end && IsBlank(*p)) ++p;
  return FireDirList(line.c_str(), p, isDir, size, date.c_str());
}
