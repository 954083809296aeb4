#pragma once
// Time: a local date-time value and the one clock everything asks, which tests
// replace with a FakeClock (tests/support/FakeClock.h).
#include <compare>
#include <cstdint>
#include <ctime>
#include <mutex>

namespace platform {

// A local calendar date and time of day (no time zone inside; local time is the
// process's TZ). Plain fields; IsValid() tells whether they form a real date-time.
struct DateTime {
  int year = 1970, month = 1, day = 1;  // proleptic Gregorian; month 1..12, day 1..31
  int hour = 0, minute = 0, second = 0, millisecond = 0;

  bool IsValid() const;
  // Local time of a time_t / the time_t of this local time (normalising fields
  // out of range as mktime does; for a time skipped or doubled by a daylight-saving
  // change the platform's choice is taken).
  static DateTime FromTimeT(std::time_t t);
  std::time_t ToTimeT() const;

  // Days since 1970-01-01 of the date part (negative before), for age arithmetic
  // ("older than N days") without time zone effects.
  std::int64_t DayNumber() const;
  static DateTime FromDayNumber(std::int64_t days);  // midnight of that day
  DateTime DateOnly() const;                         // the same day at midnight
  // Milliseconds since midnight of the time part.
  int MillisecondOfDay() const;
  // 1 = Sunday .. 7 = Saturday, as the framework counts.
  int DayOfWeek() const;
  DateTime AddDays(std::int64_t days) const;         // keeps the time of day

  auto operator<=>(const DateTime&) const = default;
  bool operator==(const DateTime&) const = default;
};

class Clock {
 public:
  virtual ~Clock() = default;
  // The local date and time now.
  virtual DateTime Now() const = 0;
  // Milliseconds of a monotonic counter (for time-outs and intervals).
  virtual std::int64_t MonotonicMs() const = 0;
  // Lets `ms` milliseconds pass (the calling thread sleeps); a test's clock may move
  // on by that much at once instead.
  virtual void Wait(std::int64_t ms);
};

class SystemClock final : public Clock {
 public:
  DateTime Now() const override;
  std::int64_t MonotonicMs() const override;
};

// The clock in use (a SystemClock unless replaced).
Clock& clock();
// Replaces the clock; nullptr restores the system clock. The caller keeps ownership
// and must restore before the replacement dies (ScopedClock does it).
void setClock(Clock* c);

class ScopedClock {
 public:
  explicit ScopedClock(Clock& c);
  ~ScopedClock();
  ScopedClock(const ScopedClock&) = delete;
  ScopedClock& operator=(const ScopedClock&) = delete;

 private:
  Clock* previous_;
};

}  // namespace platform
