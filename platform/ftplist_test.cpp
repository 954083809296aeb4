/*
 * Checks the FTP listing parser against tables of sample lines and one fixed date for today, so
 * the years it works out do not depend on the machine's clock. One test compares every field of
 * the entries read from Unix and DOS lines, a second expects nullopt for lines that must be
 * refused, and a third calls the year and month helpers directly. The tests share only constants,
 * so their order does not matter.
 */
#include "platform/ftplist.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

// An early date leaves samples on both sides of it: Feb 28 stays in 2026, while Mar 5 has not come
// yet and falls back to 2025.
const DateTime kToday{2026, 3, 2, 9, 30, 0, 0};

// A row's date lists five numbers at most; the fields after the minute keep their defaults, and
// the parser must leave them so.
struct Good {
  const char* line;
  const char* name;
  bool folder;
  std::uint64_t size;
  DateTime when;
  const char* dateText;
};

TEST(FtpListLine, ReadsUnixAndDosEntries) {
  const Good cases[] = {
      // Unix, time given: this year unless that would be after today.
      {"-rw-r--r--    1 ftp      ftp          1024 Feb 28 14:02 N 0228-001.wav", "N 0228-001.wav", false,
       1024, {2026, 2, 28, 14, 2}, "Feb 28 14:02"},
      {"-rw-r--r--    1 ftp      ftp             7 Mar  2 23:59 today.txt", "today.txt", false, 7,
       {2026, 3, 2, 23, 59}, "Mar 2 23:59"},
      {"-rw-r--r--    1 ftp      ftp             7 Mar  5 08:00 later.txt", "later.txt", false, 7,
       {2025, 3, 5, 8, 0}, "Mar 5 08:00"},
      {"-rw-r--r--    1 ftp      ftp             7 Dec 31 08:00 dec.txt", "dec.txt", false, 7,
       {2025, 12, 31, 8, 0}, "Dec 31 08:00"},
      // Year given: midnight.
      {"-rw-r--r--    1 0        0        4294967296 Jan  9  2019 big.dss", "big.dss", false,
       4294967296ull, {2019, 1, 9, 0, 0}, "Jan 9 2019"},
      // No group column; blanks inside the name are kept.
      {"-rw-r--r-- 1 owner 12 Mar  1 10:00 two  blanks.doc", "two  blanks.doc", false, 12,
       {2026, 3, 1, 10, 0}, "Mar 1 10:00"},
      {"drwxr-xr-x    2 ftp      ftp          4096 Jan 10 10:00 type3", "type3", true, 4096,
       {2026, 1, 10, 10, 0}, "Jan 10 10:00"},
      {"lrwxrwxrwx    1 ftp      ftp            10 Jan 10 10:00 link -> target", "link", false, 10,
       {2026, 1, 10, 10, 0}, "Jan 10 10:00"},
      {"drwxr-xr-x    2 ftp      ftp          4096 Jan 10 10:00 ..", "..", true, 4096,
       {2026, 1, 10, 10, 0}, "Jan 10 10:00"},
      // DOS: 12-hour clock, two- and four-digit years.
      {"03-05-26  02:15PM                 1024 N 0305-001.wav", "N 0305-001.wav", false, 1024,
       {2026, 3, 5, 14, 15}, "03-05-26 02:15PM"},
      {"12-31-99  12:00AM                    0 old.txt", "old.txt", false, 0, {1999, 12, 31, 0, 0},
       "12-31-99 12:00AM"},
      {"01-02-2024  12:30PM       <DIR>          type5", "type5", true, 0, {2024, 1, 2, 12, 30},
       "01-02-2024 12:30PM"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    // The added CR LF must end up neither in the name nor in any other field.
    auto e = ParseFtpListLine(std::string(c.line) + "\r\n", kToday);
    // Ends the test when a line is refused, because the checks below dereference e.
    ASSERT_TRUE(e.has_value());
    EXPECT_EQ(e->name, c.name);
    EXPECT_EQ(e->isFolder, c.folder);
    EXPECT_EQ(e->size, c.size);
    // "Mar 2 23:59" is later than 09:30 today and still expects 2026: the day decides, not the
    // time.
    EXPECT_EQ(e->modified, c.when);
    // Column padding shrinks to one blank: "Jan  9  2019" gives "Jan 9 2019".
    EXPECT_EQ(e->dateText, c.dateText);
  }
}

TEST(FtpListLine, RejectsNonEntriesAndUnsafeNames) {
  // Apart from the empty and "total" lines, the samples keep close to an accepted layout and break
  // it in one place, so each row tests one reason for refusal.
  const char* bad[] = {
      "",
      "total 24",
      "-rw-r--r--    1 ftp ftp 12 Foo  5 14:02 x.txt",        // no month
      "-rw-r--r--    1 ftp ftp 12 Feb 30 14:02 x.txt",        // no such day
      "-rw-r--r--    1 ftp ftp 12 Feb  3 25:02 x.txt",        // no such hour
      "-rw-r--r--    1 ftp ftp 12 Feb  3 14:02 ",             // no name
      "-rw-r--r--    1 ftp ftp 12 Feb  3 14:02 ../../etc/x",  // path separator
      "-rw-r--r--    1 ftp ftp 12 Feb  3 14:02 a\\b",
      "-rw-r--r--    1 ftp ftp 12 Feb  3 14:02 a\x01" "b",
      "13-05-26  02:15PM 1024 x.txt",                         // month 13
      "03-05-26  13:15PM 1024 x.txt",                         // 13 PM
      "03-05-26  02:15PM junk x.txt",
      "03/05/26  02:15PM 1024 x.txt",
  };
  for (const char* line : bad) {
    SCOPED_TRACE(line);
    EXPECT_FALSE(ParseFtpListLine(line, kToday).has_value());
  }
}

TEST(FtpListLine, UnixYearRule) {
  struct {
    int month, day, year;
  } cases[] = {{3, 2, 2026}, {3, 1, 2026}, {3, 3, 2025}, {1, 1, 2026}, {4, 1, 2025}, {12, 31, 2025}};
  // Today itself, 3/2, still counts as this year; 3/3 is the first day that moves back to 2025.
  for (auto c : cases) EXPECT_EQ(UnixListYear(c.month, c.day, kToday), c.year) << c.month << "/" << c.day;
  EXPECT_EQ(MonthFromAbbreviation("Mar"), 3);
  EXPECT_EQ(MonthFromAbbreviation("Dec"), 12);
  EXPECT_EQ(MonthFromAbbreviation("mar"), 0);
  // A shortened name must not match by its beginning.
  EXPECT_EQ(MonthFromAbbreviation("Ma"), 0);
}

}  // namespace
}  // namespace platform
