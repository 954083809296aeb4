/*
 * Turns one line of an FTP directory listing into an FtpListEntry, or into nothing when the line
 * does not fit. ParseFtpListLine drops the line ending and picks the layout by the first
 * character: a digit leads to ParseDos, anything else to ParseUnix. Both split off the leading
 * columns as tokens, check them, and take the name from the raw text after the last column, so
 * blanks inside a name survive. No state is kept between calls; the caller passes today's date
 * because Unix lines may leave out the year.
 */
#include "platform/ftplist.h"

#include "platform/fs.h"

#include <cctype>
#include <vector>

namespace platform {
namespace {

// The text is a view into the scanned line, so a token must not outlive that line's buffer.
struct Token {
  std::string_view text;
  std::size_t end;  // offset just after the token in the line
};

std::vector<Token> Tokens(std::string_view line, std::size_t maxTokens) {
  std::vector<Token> out;
  std::size_t i = 0;
  while (i < line.size() && out.size() < maxTokens) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    if (i >= line.size()) break;
    std::size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
    out.push_back({line.substr(start, i - start), i});
  }
  return out;
}

bool AllDigits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  return true;
}

std::optional<std::uint64_t> Number(std::string_view s) {
  // Nineteen digits at most: 9999999999999999999 still fits in 64 unsigned bits, so the loop below
  // cannot overflow. Leading zeros count towards the limit.
  if (!AllDigits(s) || s.size() > 19) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) v = v * 10 + static_cast<unsigned>(c - '0');
  return v;
}

// The name: the rest of the line after `offset`, leading blanks skipped.
std::string_view Rest(std::string_view line, std::size_t offset) {
  while (offset < line.size() && (line[offset] == ' ' || line[offset] == '\t')) ++offset;
  return line.substr(offset);
}

bool SafeName(std::string_view name) {
  if (name.empty()) return false;
  // A server name is kept exactly (later commands name the file by it), so an
  // entry with an unsafe character is refused rather than cleaned.
  for (char c : name)
    if (IsUnsafeNameChar(c)) return false;
  return true;
}

// "14:02" -> hour, minute
bool ParseClock(std::string_view s, int& hour, int& minute) {
  auto colon = s.find(':');
  if (colon == std::string_view::npos) return false;
  auto h = Number(s.substr(0, colon));
  auto m = Number(s.substr(colon + 1));
  // The hour may have one or two digits, the minute exactly two: "9:05" passes, "9:5" and "24:00"
  // do not. The outputs are written only on success.
  if (!h || !m || colon > 2 || s.size() - colon - 1 != 2 || *h > 23 || *m > 59) return false;
  hour = static_cast<int>(*h);
  minute = static_cast<int>(*m);
  return true;
}

bool ValidDate(int y, int m, int d) {
  DateTime t;
  t.year = y;
  t.month = m;
  t.day = d;
  return t.IsValid();
}

std::optional<FtpListEntry> ParseUnix(std::string_view line, const DateTime& today) {
  char kind = line[0];
  if (std::string_view("-dlbcps").find(kind) == std::string_view::npos) return std::nullopt;
  // perm links owner [group] size month day time|year name: the date is found by
  // its month token, so a missing group column does not matter.
  auto tokens = Tokens(line, 9);
  // With a group column the month is token 5, without one token 4. A group called "May" is passed
  // over when the token before it is a non-numeric owner, or when the size after it has more than
  // two digits.
  for (std::size_t m = 3; m + 2 < tokens.size(); ++m) {
    int month = MonthFromAbbreviation(tokens[m].text);
    if (!month) continue;
    auto size = Number(tokens[m - 1].text);
    auto day = Number(tokens[m + 1].text);
    if (!size || !day || tokens[m + 1].text.size() > 2) continue;
    FtpListEntry e;
    e.modified.month = month;
    e.modified.day = static_cast<int>(*day);
    std::string_view third = tokens[m + 2].text;
    int hour = 0, minute = 0;
    if (ParseClock(third, hour, minute)) {
      e.modified.year = UnixListYear(month, e.modified.day, today);
      e.modified.hour = hour;
      e.modified.minute = minute;
    } else if (third.size() == 4 && AllDigits(third)) {
      e.modified.year = static_cast<int>(*Number(third));
    } else {
      continue;
    }
    if (!ValidDate(e.modified.year, e.modified.month, e.modified.day)) return std::nullopt;
    std::string_view name = Rest(line, tokens[m + 2].end);
    if (kind == 'l') {
      // Only links are cut, so "cur -> rel" yields "cur" for a link while a plain file keeps the
      // whole text.
      auto arrow = name.find(" -> ");
      if (arrow != std::string_view::npos) name = name.substr(0, arrow);
    }
    if (!SafeName(name)) return std::nullopt;
    e.name = std::string(name);
    e.isFolder = kind == 'd';
    e.size = *size;
    e.dateText = std::string(tokens[m].text) + " " + std::to_string(e.modified.day) + " " +
                 std::string(third);
    return e;
  }
  return std::nullopt;
}

std::optional<FtpListEntry> ParseDos(std::string_view line) {
  auto tokens = Tokens(line, 3);
  if (tokens.size() < 3) return std::nullopt;
  std::string_view date = tokens[0].text, time = tokens[1].text, what = tokens[2].text;
  // MM-DD-YY or MM-DD-YYYY
  if (date.size() != 8 && date.size() != 10) return std::nullopt;
  // The length check above keeps these two indexes in range.
  if (date[2] != '-' || date[5] != '-') return std::nullopt;
  auto mon = Number(date.substr(0, 2)), day = Number(date.substr(3, 2)), yr = Number(date.substr(6));
  if (!mon || !day || !yr) return std::nullopt;
  int year = static_cast<int>(*yr);
  // Two-digit years pivot at 70: 69 becomes 2069 and 70 becomes 1970.
  if (date.size() == 8) year += year < 70 ? 2000 : 1900;
  // HH:MMAM / HH:MMPM (a 24-hour "HH:MM" is taken as it is)
  std::string_view clock = time;
  // Stays -1 when there is no suffix, which leaves the 24-hour value untouched.
  int pm = -1;
  if (clock.size() > 2) {
    std::string_view suffix = clock.substr(clock.size() - 2);
    if (suffix == "AM" || suffix == "am") pm = 0;
    if (suffix == "PM" || suffix == "pm") pm = 1;
    if (pm >= 0) clock.remove_suffix(2);
  }
  int hour = 0, minute = 0;
  if (!ParseClock(clock, hour, minute)) return std::nullopt;
  if (pm >= 0) {
    if (hour < 1 || hour > 12) return std::nullopt;
    // Twelve wraps to zero before the afternoon offset: 12 AM gives 0, 12 PM gives 12 and 1 PM
    // gives 13.
    hour = hour % 12 + (pm ? 12 : 0);
  }
  if (!ValidDate(year, static_cast<int>(*mon), static_cast<int>(*day))) return std::nullopt;
  FtpListEntry e;
  if (what == "<DIR>") {
    e.isFolder = true;
  } else if (auto size = Number(what)) {
    e.size = *size;
  } else {
    return std::nullopt;
  }
  std::string_view name = Rest(line, tokens[2].end);
  if (!SafeName(name)) return std::nullopt;
  e.name = std::string(name);
  e.modified.year = year;
  e.modified.month = static_cast<int>(*mon);
  e.modified.day = static_cast<int>(*day);
  e.modified.hour = hour;
  e.modified.minute = minute;
  e.dateText = std::string(date) + " " + std::string(time);
  return e;
}

}  // namespace

int MonthFromAbbreviation(std::string_view a) {
  static constexpr std::string_view kMonths = "JanFebMarAprMayJunJulAugSepOctNovDec";
  if (a.size() != 3) return 0;
  // Steps in threes, so only whole names match, and case matters: "Feb" gives 2, "anF" and "feb"
  // give 0.
  for (int i = 0; i < 12; ++i)
    if (kMonths.substr(static_cast<std::size_t>(i) * 3, 3) == a) return i + 1;
  return 0;
}

int UnixListYear(int month, int day, const DateTime& today) {
  // A date later than today is taken as last year's. If today is 10 March 2024, "Dec 24" becomes
  // 2023 and "Mar 10" stays 2024.
  if (month > today.month || (month == today.month && day > today.day)) return today.year - 1;
  return today.year;
}

std::optional<FtpListEntry> ParseFtpListLine(std::string_view line, const DateTime& today) {
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
  // Both parsers depend on this check or the dispatch below it, since line[0] needs a non-empty
  // line.
  if (line.empty()) return std::nullopt;
  if (std::isdigit(static_cast<unsigned char>(line[0]))) return ParseDos(line);
  return ParseUnix(line, today);
}

}  // namespace platform
