// Fuzzes the LIST line parser of both FTP back ends with server lines: an entry it
// returns always has a name that is safe as a local file name.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/ftplist.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  platform::DateTime today{};
  today.year = 2026;
  today.month = 3;
  today.day = 5;
  auto entry = platform::ParseFtpListLine(std::string_view(reinterpret_cast<const char*>(data), size), today);
  if (!entry) return 0;
  if (entry->name.empty()) std::abort();
  for (unsigned char c : entry->name)
    if (c == '/' || c == '\\' || c < 32 || c == 127) std::abort();
  return 0;
}
