#pragma once
// A clock for tests (install it with platform::setClock or ScopedClock).
#include <cstdint>
#include <mutex>

#include "platform/clock.h"

namespace platform {

// A clock that stands still until told: Now() is the set time plus what Advance (and
// Wait) added; MonotonicMs() starts at 0 and moves only with them. Thread-safe.
class FakeClock final : public Clock {
 public:
  explicit FakeClock(DateTime now = DateTime{2024, 1, 2, 3, 4, 5, 0});
  DateTime Now() const override;
  std::int64_t MonotonicMs() const override;
  void Set(const DateTime& now);
  void Advance(std::int64_t ms);
  // A wait takes no time: the clock moves on by `ms`.
  void Wait(std::int64_t ms) override { Advance(ms); }

 private:
  mutable std::mutex mutex_;
  DateTime base_;
  std::int64_t advancedMs_ = 0;   // since base_ was set
  std::int64_t monoOffset_ = 0;   // monotonic time before base_ was set
};

}  // namespace platform
