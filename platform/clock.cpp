/*
 * Converts between local calendar fields, time_t and day numbers, and gives the process one
 * replaceable clock. Day arithmetic runs through DaysFromCivil and CivilFromDays, untouched by
 * time zones, while FromTimeT and ToTimeT leave zone and daylight-saving rules to the C library.
 * SystemClock::Now builds on FromTimeT. Callers reach the current clock through an atomic pointer,
 * where null stands for the built-in system clock.
 */
#include "platform/clock.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace platform {

namespace {

// Days from 1970-01-01 of a proleptic Gregorian date, and back.
std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  // Years are counted from March, which puts the leap day last; January and February therefore
  // belong to the year before.
  y -= m <= 2;
  // Division truncates toward zero, so negative years are shifted first to round down: year -1
  // gives era -1, keeping yoe within 0..399.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // With March as month 0, (153 * month + 2) / 5 is the number of days before it: April is month 1
  // and gives 31.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // An era of 400 years has 146097 days, and 719468 days lie between 0000-03-01 and 1970-01-01.
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

void CivilFromDays(std::int64_t z, int& y, int& m, int& d) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  // Takes the leap days out before dividing by 365. Day 1460 is the leap day closing year 3: 1460
  // - 1 = 1459 gives 3, where 1460 alone would give 4.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  y = static_cast<int>(static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2));
}

bool IsLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int DaysInMonth(int y, int m) {
  static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // m must be 1..12, since it indexes the table unchecked.
  return m == 2 && IsLeap(y) ? 29 : kDays[m - 1];
}

SystemClock g_systemClock;
std::atomic<Clock*> g_clock{nullptr};

}  // namespace

bool DateTime::IsValid() const {
  // The month range has to be tested before DaysInMonth is called with it.
  return year >= 1 && year <= 9999 && month >= 1 && month <= 12 && day >= 1 &&
         day <= DaysInMonth(year, month) && hour >= 0 && hour < 24 && minute >= 0 &&
         minute < 60 && second >= 0 && second < 60 && millisecond >= 0 && millisecond < 1000;
}

DateTime DateTime::FromTimeT(std::time_t t) {
  std::tm tm{};
  tzset();  // localtime_r alone may keep a zone that TZ no longer names; mktime re-reads it
  localtime_r(&t, &tm);
  return DateTime{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, 0};
}

std::time_t DateTime::ToTimeT() const {
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  // A negative value makes mktime work out for itself whether daylight-saving time applies.
  tm.tm_isdst = -1;
  return mktime(&tm);
}

std::int64_t DateTime::DayNumber() const {
  return DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
}

DateTime DateTime::FromDayNumber(std::int64_t days) {
  DateTime d;
  CivilFromDays(days, d.year, d.month, d.day);
  return d;
}

DateTime DateTime::DateOnly() const { return DateTime{year, month, day, 0, 0, 0, 0}; }

int DateTime::MillisecondOfDay() const {
  return ((hour * 60 + minute) * 60 + second) * 1000 + millisecond;
}

int DateTime::DayOfWeek() const {
  // 1970-01-01 was a Thursday (5 when Sunday is 1).
  std::int64_t w = (DayNumber() + 4) % 7;
  // The remainder of a negative number is negative: 1969-12-27 is day -5, giving -1, then 6, and
  // so 7 for Saturday.
  if (w < 0) w += 7;
  return static_cast<int>(w) + 1;
}

DateTime DateTime::AddDays(std::int64_t days) const {
  DateTime d = FromDayNumber(DayNumber() + days);
  d.hour = hour;
  d.minute = minute;
  d.second = second;
  d.millisecond = millisecond;
  return d;
}

DateTime SystemClock::Now() const {
  auto now = std::chrono::system_clock::now();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
  std::time_t t = static_cast<std::time_t>(ms / 1000);
  long rem = static_cast<long>(ms % 1000);
  // Before 1970 the remainder can be negative: -1 ms becomes second -1 with 999 ms.
  if (rem < 0) {
    rem += 1000;
    --t;
  }
  DateTime d = DateTime::FromTimeT(t);
  d.millisecond = static_cast<int>(rem);
  return d;
}

std::int64_t SystemClock::MonotonicMs() const {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void Clock::Wait(std::int64_t ms) {
  if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

Clock& clock() {
  Clock* c = g_clock.load();
  // The pointer is loaded once, so the null test and the dereference see the same clock even if
  // another thread replaces it.
  return c ? *c : g_systemClock;
}

void setClock(Clock* c) { g_clock.store(c); }

// Saves the raw pointer, null included, so nested scopes restore correctly when they end in
// reverse order.
ScopedClock::ScopedClock(Clock& c) : previous_(g_clock.load()) { setClock(&c); }
ScopedClock::~ScopedClock() { setClock(previous_); }

}  // namespace platform
