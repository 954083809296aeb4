/*
 * Time is kept as a calendar base plus the milliseconds advanced since it was set, so both
 * readings are computed under one mutex and move together until Set shifts the calendar.
 */
#include "tests/support/FakeClock.h"

namespace platform {

FakeClock::FakeClock(DateTime now) : base_(now) {}

DateTime FakeClock::Now() const {
  std::lock_guard lock(mutex_);
  std::int64_t ms = base_.MillisecondOfDay() + advancedMs_;
  std::int64_t dayMs = 86400000;
  std::int64_t days = ms / dayMs;
  ms %= dayMs;
  // Division truncates toward zero, so a negative total borrows a day: -1 ms gives 86399999 ms of
  // the day before, 23:59:59.999.
  if (ms < 0) {
    ms += dayMs;
    --days;
  }
  DateTime d = DateTime::FromDayNumber(base_.DayNumber() + days);
  d.hour = static_cast<int>(ms / 3600000);
  d.minute = static_cast<int>(ms / 60000 % 60);
  d.second = static_cast<int>(ms / 1000 % 60);
  d.millisecond = static_cast<int>(ms % 1000);
  return d;
}

std::int64_t FakeClock::MonotonicMs() const {
  std::lock_guard lock(mutex_);
  return monoOffset_ + advancedMs_;
}

void FakeClock::Set(const DateTime& now) {
  std::lock_guard lock(mutex_);
  // The monotonic counter keeps running; only the calendar jumps.
  monoOffset_ += advancedMs_;
  advancedMs_ = 0;
  base_ = now;
}

void FakeClock::Advance(std::int64_t ms) {
  std::lock_guard lock(mutex_);
  advancedMs_ += ms;
}

}  // namespace platform
