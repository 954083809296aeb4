// Fuzzes the CRAM-MD5 answer: the server's 334 line is outside input (its base64
// challenge is decoded into the HMAC's message).
#include <cstddef>
#include <cstdint>
#include <string>

#include "net/core/Encoders.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string line(reinterpret_cast<const char*>(data), size);  // NUL-terminated copy
  DynStrCramMd5 answer;
  CramMd5Answer(line.c_str(), "user", "secret", answer);
  return 0;
}
