#pragma once
// One line of an FTP server's LIST reply, in either of the two formats servers use:
//   Unix:  "-rw-r--r--   1 owner    group        1024 Mar  5 14:02 name"
//          (the group column may be missing; a year stands in place of the time for
//          older files; "l" entries read "name -> target")
//   DOS:   "03-05-26  02:15PM                 1024 name"  or  "... <DIR> name"
//          (two- or four-digit years; two-digit years below 70 are 20xx)
// Shared by the platform FTP client and the FTP component.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/clock.h"

namespace platform {

struct FtpListEntry {
  std::string name;
  bool isFolder = false;
  std::uint64_t size = 0;
  // The entry's date and time as listed (no time zone conversion). A Unix line that
  // gives a time but no year is dated in the year that does not put it after today;
  // one that gives a year but no time is at 00:00.
  DateTime modified;
  // The listing's own date fields joined by single blanks: "Mar 5 14:02",
  // "Mar 5 2024", "03-05-26 02:15PM".
  std::string dateText;
};

// nullopt for lines that are no entry ("total 12", blank lines, unknown formats) and
// for entries whose name could not safely become a local file name (empty, or holding
// '/', '\\' or a control character). "." and ".." are returned; callers skip them.
std::optional<FtpListEntry> ParseFtpListLine(std::string_view line, const DateTime& today);

// The year of a Unix listing date that gives no year: this year, or last year when
// month/day lies after today.
int UnixListYear(int month, int day, const DateTime& today);

// "Jan".."Dec" (exact case, as listings write them) -> 1..12, else 0.
int MonthFromAbbreviation(std::string_view abbreviation);

}  // namespace platform
