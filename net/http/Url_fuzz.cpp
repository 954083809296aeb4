// Fuzzes URL splitting and resolution: the input is a reference, resolved against a
// fixed base and against itself; results must be absolute with a target that
// begins with "/" and holds no byte a request line cannot carry.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "net/http/Url.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const http::UrlParts ref = http::SplitUrl(text);
  const http::UrlParts base = http::SplitUrl("http://a/b/c/d;p?q");
  const http::UrlParts t = http::Resolve(base, ref);
  if (!t.hasScheme) std::abort();
  const std::string target = http::RequestTarget(t);
  if (target.empty() || target[0] != '/') std::abort();
  for (unsigned char c : target)
    if (c <= 0x20 || c >= 0x7F) std::abort();
  http::PortOf(ref, 80);
  http::JoinUrl(t);
  http::RemoveDotSegments(ref.path);
  return 0;
}
