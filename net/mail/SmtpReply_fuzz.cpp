// Fuzzes the reading of server replies: each line of the input is classified as a
// reply line and, as the answer to AUTH CRAM-MD5, has its challenge decoded and
// answered.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "net/mail/Smtp.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  std::size_t start = 0;
  while (start <= input.size()) {
    std::size_t end = input.find('\n', start);
    if (end == std::string::npos) end = input.size();
    const std::string line = input.substr(start, end - start);
    const char* text = nullptr;
    ClassifyReply(line.data(), static_cast<std::uint32_t>(line.size()), &text);
    // The text lies inside the line, or is the empty text.
    if (*text && (text < line.data() || text > line.data() + line.size())) std::abort();
    DynStrCramMd5 answer;
    const int rc = CramMd5Response(line.data(), static_cast<std::uint32_t>(line.size()), "user", "secret", answer);
    if (rc == 0 && answer.Length() == 0) std::abort();
    start = end + 1;
  }
  return 0;
}
