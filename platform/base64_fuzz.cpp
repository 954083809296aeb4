// Fuzzes base64 decoding, which takes texts from outside (server challenges, mail
// words, certificate texts, cipher texts): under every policy the output stays in
// its bounds, decoding in place gives what a separate output gives, and the bytes
// encode and decode back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/base64.h"

namespace b64 = platform::base64;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const char* text = reinterpret_cast<const char*>(data);
  const b64::Policy policies[] = {{b64::Outside::Skip, b64::Pad::Stop},
                                  {b64::Outside::Zero, b64::Pad::Skip},
                                  {b64::Outside::Zero, b64::Pad::None}};
  for (const b64::Policy& policy : policies) {
    std::vector<std::uint8_t> out(size * 3 / 4);  // exactly the promised bound
    const std::size_t n = b64::Decode(text, size, out.data(), policy);
    if (n > out.size()) std::abort();
    std::vector<char> inPlace(text, text + size);
    if (b64::Decode(inPlace.data(), size, inPlace.data(), policy) != n) std::abort();
    if (n && std::memcmp(inPlace.data(), out.data(), n) != 0) std::abort();

    std::vector<char> encoded(b64::EncodedLength(n, true, 48));
    if (b64::Encode(out.data(), n, encoded.data(), b64::kStandard, true, 48) != encoded.size()) std::abort();
    std::vector<std::uint8_t> back(encoded.size() * 3 / 4);
    const std::size_t m = b64::Decode(encoded.data(), encoded.size(), back.data(), policies[0]);
    if (m != n || (n && std::memcmp(back.data(), out.data(), n) != 0)) std::abort();
  }
  return 0;
}
