/*
 * Pins the text formats from both ends: a table row pairs a value with its exact text, and the row
 * is formatted and then parsed back, so a change to one side alone shows up. Further lists hold
 * near misses that the parsers must refuse. Calendar arithmetic is checked through day numbers and
 * a fixed time zone, and the replaceable clock by moving a fake one. The C locale, LOCPATH and TZ
 * belong to the whole process, so the tests that change them do it through scoped helpers or a
 * saved value.
 */
#include "platform/locale.h"

#include <clocale>
#include <cstdio>

#include <gtest/gtest.h>

#include <chrono>

#include "tests/support/FakeClock.h"
#include "tests/support/fixtures.h"

namespace platform {
namespace {

TEST(Locale, DateAndTimeTextsRoundTrip) {
  struct { DateTime d; const char* date; const char* time; } cases[] = {
      {{2024, 3, 7, 13, 5, 9}, "3/7/2024", "1:05:09 PM"},
      {{2024, 12, 31, 0, 0, 0}, "12/31/2024", "12:00:00 AM"},   // midnight is 12 AM
      {{2000, 2, 29, 12, 0, 0}, "2/29/2000", "12:00:00 PM"},    // noon is 12 PM
      {{1999, 10, 10, 23, 59, 59}, "10/10/1999", "11:59:59 PM"},
      {{2024, 1, 1, 11, 59, 59}, "1/1/2024", "11:59:59 AM"},
      {{987, 1, 1, 1, 0, 0}, "1/1/0987", "1:00:00 AM"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.date);
    EXPECT_EQ(FormatShortDate(c.d), c.date);
    EXPECT_EQ(FormatLongTime(c.d), c.time);
    std::string both = std::string(c.date) + " " + c.time;
    EXPECT_EQ(FormatDateTime(c.d), both);
    // Comparing the whole value works because no row has milliseconds; the text has no place for
    // them, so such a row would come back different.
    EXPECT_EQ(ParseDateTime(both), c.d);
    EXPECT_EQ(ParseShortDate(c.date), c.d.DateOnly());
    auto t = ParseLongTime(c.time);
    ASSERT_TRUE(t);
    // A parsed time carries the date 1/1/1970, so only the time of day can be compared: "1:05:09
    // PM" is 47,109,000 ms on both sides.
    EXPECT_EQ(t->MillisecondOfDay(), c.d.MillisecondOfDay());
  }
  // Milliseconds do not show.
  EXPECT_EQ(FormatLongTime({2024, 1, 1, 9, 8, 7, 654}), "9:08:07 AM");
  EXPECT_EQ(ParseDateTime("  3/7/2024  "), (DateTime{2024, 3, 7}));
  EXPECT_EQ(ParseLongTime("1:05:09 pm")->hour, 13);
}

TEST(Locale, ParsersRefuseWhatTheFormatterNeverWrites) {
  // Nearly every entry breaks a single rule, so a parser that grows lax in one place fails on a
  // text that names the place: a leading zero, a short year, 2/29 outside a leap year, a blank
  // inside.
  const char* dates[] = {"03/07/2024", "3/7/24", "13/1/2024", "2/30/2024", "2/29/2023", "0/1/2024",
                         "3-7-2024", "3/7/2024x", "", "3/7/", "3/7/20245", "3/ 7/2024"};
  for (const char* d : dates) {
    SCOPED_TRACE(d);
    EXPECT_EQ(ParseShortDate(d), std::nullopt);
  }
  const char* times[] = {"13:00:00 PM", "0:00:00 AM", "01:05:09 PM", "1:5:09 PM", "1:05:60 PM",
                         "1:05:09PM", "1:05:09 XM", "1:05:09", "1:05 PM", "1:05:09  PM"};
  for (const char* t : times) {
    SCOPED_TRACE(t);
    EXPECT_EQ(ParseLongTime(t), std::nullopt);
  }
  // Two blanks between the parts, then a 24-hour time without AM or PM: each half may look
  // plausible, but the joined text must match what FormatDateTime writes.
  EXPECT_EQ(ParseDateTime("3/7/2024  1:05:09 PM"), std::nullopt);
  EXPECT_EQ(ParseDateTime("3/7/2024 13:05:09"), std::nullopt);
}

TEST(Locale, NumbersRoundTripAndIgnoreTheCLocale) {
  // A desktop session may switch the C library to a decimal comma; our texts must not move.
  // The locale is compiled for the test (the locales package has its sources), so
  // the check never quietly runs under the C locale alone.
  tmtest::TempDir locales;
  // Must be set before setlocale below, since glibc looks for compiled locales in this directory
  // when a locale is loaded.
  tmtest::ScopedEnv locpath("LOCPATH", locales.path());
  const tmtest::ProcessResult made =
      tmtest::RunProcess({"localedef", "-i", "de_DE", "-f", "UTF-8", locales / "de_DE.UTF-8"});
  ASSERT_EQ(made.exitCode, 0) << "localedef could not make de_DE.UTF-8: " << made.err;
  const char* old = std::setlocale(LC_NUMERIC, nullptr);
  // Copied at once, because a later setlocale call may overwrite the string that the pointer
  // refers to.
  std::string saved = old ? old : "C";
  ASSERT_NE(std::setlocale(LC_NUMERIC, "de_DE.UTF-8"), nullptr);
  char probe[16];
  std::snprintf(probe, sizeof probe, "%.1f", 1.5);
  EXPECT_STREQ(probe, "1,5");  // the C library now writes a decimal comma

  // INT64_MIN is here because its magnitude does not fit in an int64: a formatter that simply
  // negates the value overflows. The same digits without the sign are one above INT64_MAX and
  // stand in the refused list below.
  struct { std::int64_t v; const char* text; } ints[] = {
      {0, "0"}, {999, "999"}, {1000, "1,000"}, {-1234567, "-1,234,567"}, {100000, "100,000"},
      {INT64_MIN, "-9,223,372,036,854,775,808"}, {INT64_MAX, "9,223,372,036,854,775,807"}};
  for (const auto& c : ints) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(FormatThousands(c.v), c.text);
    EXPECT_EQ(ParseThousands(c.text), c.v);
  }
  EXPECT_EQ(ParseThousands("1234"), 1234);
  for (const char* bad : {"1,23", "12,345,67", ",123", "123,", "1,,234", "1 234", "", "-", "1.0",
                          "9,223,372,036,854,775,808"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(ParseThousands(bad), std::nullopt);
  }

  struct { double v; int dec; bool th; const char* text; } fixed[] = {
      {1234.5, 2, true, "1,234.50"}, {1234.5, 2, false, "1234.50"}, {0.125, 1, false, "0.1"},
      {-0.001, 2, false, "0.00"}, {-1234567.891, 1, true, "-1,234,567.9"}, {42, 0, true, "42"},
      {999.999, 2, true, "1,000.00"}};
  for (const auto& c : fixed) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(FormatFixed(c.v, c.dec, c.th), c.text);
    auto back = ParseNumber(c.text);
    ASSERT_TRUE(back);
    // Texts are compared, not doubles, since formatting drops digits: 0.125 becomes "0.1" and
    // reads back as 0.1, which must then give "0.1" again.
    EXPECT_EQ(FormatFixed(*back, c.dec, c.th), c.text);
  }
  // Halves round away from zero, also those a double holds just below or above the
  // half (2.675, 1.005, 0.285); 15 significant digits are what counts.
  struct { double v; int dec; const char* text; } halves[] = {
      {0.5, 0, "1"},          {1.5, 0, "2"},        {2.5, 0, "3"},          {1338.5, 0, "1,339"},
      {-0.5, 0, "-1"},        {-2.5, 0, "-3"},      {2.675, 2, "2.68"},     {1.005, 2, "1.01"},
      {0.285, 2, "0.29"},     {-2.675, 2, "-2.68"}, {0.125, 2, "0.13"},     {1234.565, 2, "1,234.57"},
      {2.4999999, 0, "2"},    {0.045, 1, "0.0"},    {0.05, 1, "0.1"},       {0.0005, 3, "0.001"},
      {0.00049, 3, "0.000"},  {-0.0004, 3, "0.000"}, {999999.5, 0, "1,000,000"}, {9.995, 2, "10.00"},
      {0.1 + 0.2, 1, "0.3"},  {1e15 + 0.5, 0, "1,000,000,000,000,000"}, {123456789.125, 2, "123,456,789.13"},
  };
  // Rounding must happen once: 0.045 to one decimal is "0.0", while going through 0.05 first would
  // give "0.1". In 1e15 + 0.5 the half lies beyond the 15th significant digit, so it is gone
  // before rounding.
  for (const auto& c : halves) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(FormatFixed(c.v, c.dec, true), c.text);
  }
  EXPECT_DOUBLE_EQ(*ParseNumber("1,234.50"), 1234.5);
  EXPECT_DOUBLE_EQ(*ParseNumber("-0.25"), -0.25);
  EXPECT_DOUBLE_EQ(*ParseNumber("12"), 12);
  for (const char* bad : {"1,2.5", "1.", ".5", "1.2.3", "1,5", "abc", "1e5", ""}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(ParseNumber(bad), std::nullopt);
  }
  std::setlocale(LC_NUMERIC, saved.c_str());
}

TEST(DateTimeValue, DayNumbersAndConversions) {
  EXPECT_EQ((DateTime{1970, 1, 1}).DayNumber(), 0);
  // 2000 is a leap year although it divides by 100, so 2/29 lies between the two dates and the
  // difference is 2.
  EXPECT_EQ((DateTime{2000, 3, 1}).DayNumber() - (DateTime{2000, 2, 28}).DayNumber(), 2);
  EXPECT_EQ((DateTime{1969, 12, 31}).DayNumber(), -1);
  // The range runs from before year 1, through both sides of day 0, to 12/31/9999; 11016 is the
  // leap day 2/29/2000. Negative numbers catch divisions that round towards zero.
  for (std::int64_t n : {-800000LL, -1LL, 0LL, 11016LL, 2932896LL}) {
    SCOPED_TRACE(n);
    EXPECT_EQ(DateTime::FromDayNumber(n).DayNumber(), n);
  }
  EXPECT_EQ((DateTime{2024, 2, 28, 10, 0, 0}).AddDays(2), (DateTime{2024, 3, 1, 10, 0, 0}));
  // Back from March 1, 121 days reach November 1 (29 + 31 + 31 + 30), so 120 days end on November
  // 2; the time of day stays.
  EXPECT_EQ((DateTime{2024, 3, 1, 10, 0, 0}).AddDays(-120), (DateTime{2023, 11, 2, 10, 0, 0}));
  EXPECT_EQ((DateTime{2024, 3, 10}).DayOfWeek(), 1);  // a Sunday
  EXPECT_EQ((DateTime{2024, 3, 16}).DayOfWeek(), 7);
  EXPECT_FALSE((DateTime{2023, 2, 29}).IsValid());
  EXPECT_TRUE((DateTime{2024, 2, 29, 23, 59, 59, 999}).IsValid());

  tmtest::ScopedEnv tz("TZ", "America/New_York");
  tzset();
  DateTime d{2024, 7, 4, 12, 30, 15};
  EXPECT_EQ(d.ToTimeT(), 1720110615);  // 16:30:15 UTC in summer time
  EXPECT_EQ(DateTime::FromTimeT(1720110615), d);
  // Midnight UTC on 1/1/2024; New York is five hours behind in winter, which moves both the day
  // and the year.
  EXPECT_EQ(DateTime::FromTimeT(1704067200), (DateTime{2023, 12, 31, 19, 0, 0}));
}

TEST(ClockTest, FakeClockIsTheClockWhileInstalled) {
  FakeClock fake(DateTime{2024, 12, 31, 23, 59, 59, 500});
  {
    ScopedClock use(fake);
    EXPECT_EQ(clock().Now(), (DateTime{2024, 12, 31, 23, 59, 59, 500}));
    EXPECT_EQ(clock().MonotonicMs(), 0);
    // 59.500 s plus 600 ms carries through every field up to the year and leaves 100 ms.
    fake.Advance(600);
    EXPECT_EQ(clock().Now(), (DateTime{2025, 1, 1, 0, 0, 0, 100}));
    EXPECT_EQ(clock().MonotonicMs(), 600);
    fake.Set(DateTime{2020, 1, 1});  // the calendar jumps, the monotonic count does not
    EXPECT_EQ(clock().Now(), (DateTime{2020, 1, 1}));
    EXPECT_EQ(clock().MonotonicMs(), 600);
    fake.Advance(86400000LL * 366);
    EXPECT_EQ(clock().Now(), (DateTime{2021, 1, 1}));
  }
  // The system clock is back: it agrees with the system's real-time clock. (Not time():
  // glibc reads a coarse clock there, which can still show the last second.)
  auto seconds = [] { return std::chrono::system_clock::to_time_t(std::chrono::system_clock::now()); };
  std::time_t before = seconds();
  // Taken between two readings of the real clock, so the check also holds when a second passes
  // while it runs.
  std::time_t now = clock().Now().ToTimeT();
  EXPECT_LE(before, now);
  EXPECT_LE(now, seconds());
  std::int64_t m1 = clock().MonotonicMs();
  EXPECT_LE(m1, clock().MonotonicMs());
}

}  // namespace
}  // namespace platform
