// Fuzzes the base64 and quoted-printable coders: any input comes back from its
// encoding byte for byte (quoted-printable: with bare LF as CR LF), and no
// encoded line passes 76 characters or holds a bare CR or LF.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "net/mail/MimeCoders.h"

namespace {

// Feeds the input through one coder in memory and returns just what the sink counted as written. A
// coder that reports an error on any input ends the run.
std::string Run(int (*coder)(MyStream&, MyStream&), std::string input, bool text) {
  MyStringStream source(input.data(), static_cast<std::uint32_t>(input.size()), nullptr, nullptr, 0);
  source.Open(nullptr, MyStream::kRead, !text, 0);
  // Quoted-printable needs the most room: three characters for a byte and a three-character soft
  // break after at most 25 of them, about 3.12 per byte. The 16 covers very short inputs, such as
  // one byte that becomes "QQ==" and a line break.
  std::vector<char> block(input.size() * 4 + 16);
  MyStringStream sink(block.data(), static_cast<std::uint32_t>(block.size()), nullptr, nullptr, 0);
  if (coder(source, sink) != 0) std::abort();
  return std::string(block.data(), sink.Processed());
}

void CheckLines(const std::string& encoded) {
  std::size_t column = 0;
  for (std::size_t i = 0; i < encoded.size(); ++i) {
    if (encoded[i] == '\r') {
      if (i + 1 >= encoded.size() || encoded[i + 1] != '\n') std::abort();
      ++i;
      column = 0;
      continue;
    }
    if (encoded[i] == '\n' || ++column > 76) std::abort();
  }
}

// Takes upper-case digits only, as quoted-printable asks: "=3D" gives 61, while "=3d" aborts.
int Hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);

  const std::string b64 = Run(&Base64EncodeStream, input, false);
  CheckLines(b64);
  static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string decoded;
  int bits = 0, value = 0;
  for (char c : b64) {
    if (c == '\r' || c == '\n' || c == '=') continue;
    const std::size_t at = alphabet.find(c);
    if (at == std::string::npos) std::abort();
    value = (value << 6) | static_cast<int>(at);
    bits += 6;
    // In "QUJD" the first two characters give 16 and 20, so value is 1044 with 12 bits; shifted
    // right by 4 that is 65, "A". Fewer than eight bits left at the end are padding and are
    // dropped.
    if (bits >= 8) {
      bits -= 8;
      decoded += static_cast<char>((value >> bits) & 0xFF);
    }
  }
  if (decoded != input) std::abort();

  const std::string qp = Run(&QPEncodeStream, input, true);
  CheckLines(qp);
  std::string expected;
  for (std::size_t i = 0; i < input.size(); ++i) {
    if (input[i] == '\n' && (i == 0 || input[i - 1] != '\r')) expected += '\r';
    expected += input[i];
  }
  decoded.clear();
  for (std::size_t i = 0; i < qp.size(); ++i) {
    if (qp[i] != '=') {
      decoded += qp[i];
      continue;
    }
    // A soft line break adds no byte. It has to be tested before the hex digits, because Hex would
    // abort on its CR.
    if (qp.compare(i, 3, "=\r\n") == 0) {
      i += 2;
      continue;
    }
    if (i + 2 >= qp.size()) std::abort();
    decoded += static_cast<char>(Hex(qp[i + 1]) * 16 + Hex(qp[i + 2]));
    i += 2;
  }
  if (decoded != expected) std::abort();
  return 0;
}
