// Fuzzes the conversion of received ISO-2022-JP text (escapes, modes, cut pairs)
// to Shift_JIS.
#include <cstddef>
#include <cstdint>
#include <string>

#include "net/core/DynStr.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  DynStrJ sjis;
  sjis.FromJIS(text.c_str());
  return 0;
}
