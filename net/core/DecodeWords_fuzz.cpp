// Fuzzes the decoding of a received header text: every ISO-2022-JP encoded word
// (B and Q) in it is decoded, everything else copied.
#include <cstddef>
#include <cstdint>
#include <string>

#include "net/core/DynStr.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);  // NUL-terminated copy
  DynStrJ decoded;
  decoded.SetDecoded(text.c_str());
  return 0;
}
