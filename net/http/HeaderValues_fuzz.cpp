// Fuzzes the header-value parsers of outside bytes: Set-Cookie, a Digest challenge
// (then the header built from it), Content-Length and the raw header split.
#include <cstddef>
#include <cstdint>
#include <string>

#include "net/http/Auth.h"
#include "net/http/Response.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  http::ParseSetCookie(text);
  http::ParseContentLength(text);
  std::string name, value;
  http::SplitHeader(text, name, value);
  http::DigestChallenge c;
  if (http::ParseDigestChallenge(text, c)) {
    std::string header;
    http::DigestValue(c, {"u", "p", "GET", "/", "0a4f113b", 1, ""}, header);
  }
  return 0;
}
