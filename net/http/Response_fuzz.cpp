// Fuzzes the response reader: the first byte chooses the piece size, the first
// bytes after it whether the request was a HEAD; the answer is fed in those pieces,
// then the close. The same answer fed whole must frame the same body.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "net/http/Response.h"

namespace {
struct Sink : http::ResponseSink {
  std::string body;
  int OnStatusLine(const std::string&, const std::string&, int, const std::string&) override { return 0; }
  int OnHeader(const std::string&, const std::string&, const std::string&) override { return 0; }
  int OnHeadersEnd(bool) override { return 0; }
  int OnBody(const char* b, std::size_t n) override {
    body.append(b, n);
    return 0;
  }
};

std::string Read(const std::string& answer, std::size_t piece, bool head, int& result) {
  Sink sink;
  http::ResponseReader reader(sink);
  reader.Start(head);
  result = 0;
  for (std::size_t i = 0; i < answer.size() && result == 0; i += piece)
    result = reader.Feed(answer.data() + i, std::min(piece, answer.size() - i));
  if (result == 0) result = reader.Close();
  return sink.body;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::size_t piece = data[0] % 17 + 1;
  const bool head = data[1] & 1;
  const std::string answer(reinterpret_cast<const char*>(data + 2), size - 2);
  int inPieces = 0, whole = 0;
  const std::string a = Read(answer, piece, head, inPieces);
  const std::string b = Read(answer, answer.size() + 1, head, whole);
  if (inPieces != whole || (whole == 0 && a != b)) std::abort();
  return 0;
}
