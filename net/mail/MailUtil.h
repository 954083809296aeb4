// Small helpers of the mail sender: the numbers that make generated names unique
// and the clock readings of the header block.
#pragma once

#include <cstdint>
#include <ctime>

namespace mail {

// A random number, drawn once per object; it stands where generated names would
// otherwise carry an address of the process.
std::uint32_t RandomNumber32();
// The millisecond tick of the program's clock, cut to 32 bits.
std::uint32_t TickCount32();
// The current time of the program's clock in UTC.
std::tm UtcNow();

}  // namespace mail
