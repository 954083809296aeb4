#pragma once
// The other side of the file cipher (for tests and benchmarks): the key a pass phrase
// gives, as `openssl enc -K` takes it, and openssl run over bytes with it.
#include <string>

#include "tests/support/fixtures.h"

namespace tmtest {

// Bytes as lower-case hexadecimal digits.
inline std::string HexText(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// The AES-256 key of a pass phrase, in hexadecimal: its bytes XORed into 32 zero
// bytes, wrapping.
inline std::string PassPhraseKeyHex(const std::string& passPhrase) {
  std::string key(32, '\0');
  for (std::size_t i = 0; i < passPhrase.size(); ++i) key[i % 32] = char(key[i % 32] ^ passPhrase[i]);
  return HexText(key);
}

// `openssl enc -aes-256-ecb -K <key>` over `input` (with `decrypt`: -d).
inline ProcessResult OpensslEnc(const std::string& passPhrase, const std::string& input, bool decrypt = false) {
  std::vector<std::string> argv = {"openssl", "enc", "-aes-256-ecb", "-K", PassPhraseKeyHex(passPhrase)};
  if (decrypt) argv.push_back("-d");
  RunOptions options;
  options.input = input;
  return RunProcess(argv, options);
}

}  // namespace tmtest
