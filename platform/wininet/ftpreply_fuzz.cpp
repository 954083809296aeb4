// Fuzzes what the platform FTP client reads from a server: replies taken one after
// another out of the control connection's bytes, and the size, folder and passive
// port some replies carry.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/wininet/ftpreply.h"

using namespace wininet::ftpreply;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string input(reinterpret_cast<const char*>(data), size);
  int code = 0;
  std::string text;
  for (;;) {
    const std::size_t before = input.size();
    const Take t = TakeReply(input, &code, &text);
    if (text.size() > kMaxReplySize) std::abort();
    if (t != Take::Reply) break;
    if (code < 0 || code > 999 || input.size() >= before) std::abort();
    SizeFromReply(text);
    FolderFromReply(text);
    PortFromPassiveReply(text, false);
    PortFromPassiveReply(text, true);
  }
  return 0;
}
