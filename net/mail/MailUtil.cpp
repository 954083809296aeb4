/*
 * Draws a random number from the kernel, or from std::random_device if that fails, and reads the
 * program's clock as a wrapping tick or as UTC fields.
 */
#include "net/mail/MailUtil.h"

#include <sys/random.h>

#include <random>

#include "platform/clock.h"

namespace mail {

std::uint32_t RandomNumber32() {
  std::uint32_t n = 0;
  if (getrandom(&n, sizeof n, 0) != static_cast<ssize_t>(sizeof n)) n = std::random_device{}();
  return n;
}

std::uint32_t TickCount32() { return static_cast<std::uint32_t>(platform::clock().MonotonicMs()); }

std::tm UtcNow() {
  const std::time_t t = platform::clock().Now().ToTimeT();
  std::tm utc{};
  gmtime_r(&t, &utc);
  return utc;
}

}  // namespace mail
