// Fuzzes the recipient scanner: any header text gives addresses that lie inside
// it and are never empty.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "net/mail/Smtp.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string list(reinterpret_cast<const char*>(data), size);
  const char* begin = list.data();
  const char* end = begin + list.size();
  ForEachRecipient(begin, static_cast<std::uint32_t>(list.size()), [&](const char* a, std::uint32_t n) {
    if (n == 0 || a < begin || a + n > end) std::abort();
    return 0;
  });
  return 0;
}
