#include "net/mail/MimeCoders.h"
#include "tests/support/fixtures.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Runs a coder from memory to memory; the output block is generous.
std::string Encode(int (*coder)(MyStream&, MyStream&), const std::string& input, bool textInput, int* rc = nullptr) {
  std::string in = input;
  MyStringStream source(in.data(), static_cast<std::uint32_t>(in.size()), nullptr, nullptr, 0);
  source.Open(nullptr, MyStream::kRead, !textInput, 0);
  std::vector<char> block(input.size() * 4 + 64);
  MyStringStream sink(block.data(), static_cast<std::uint32_t>(block.size()), nullptr, nullptr, 0);
  const int code = coder(source, sink);
  if (rc) *rc = code;
  return std::string(block.data(), sink.Processed());
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t e; (e = text.find("\r\n", start)) != std::string::npos; start = e + 2)
    lines.push_back(text.substr(start, e - start));
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

// Decodes with Debian's python3: the input is the encoded text, the output comes
// back in base64 so that any byte survives the pipe.
std::string PythonDecode(const char* module, const std::string& encoded) {
  const std::string script = std::string("import sys, base64, ") + module +
                             "\ndata = sys.stdin.buffer.read()\n"
                             "out = base64.b64decode(data) if '" + module + "' == 'base64' else quopri.decodestring(data)\n"
                             "sys.stdout.write(base64.b64encode(out).decode())\n";
  tmtest::RunOptions options;
  options.input = encoded;
  const tmtest::ProcessResult r = tmtest::RunProcess({"/usr/bin/python3", "-c", script}, options);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  // Our own base64 is under test elsewhere; undo python's with python's alphabet by hand.
  std::string out;
  int bits = 0, value = 0;
  for (char c : r.out) {
    const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    const char* at = std::strchr(alphabet, c);
    if (c == '=' || !at || !c) continue;
    value = (value << 6) | int(at - alphabet);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((value >> bits) & 0xFF);
    }
  }
  return out;
}

TEST(MimeCoders, Base64LinesOf72Characters) {
  const struct {
    std::string input;
    std::string output;
  } cases[] = {
      {"", ""},
      {"A", "QQ==\r\n"},
      {"AB", "QUI=\r\n"},
      {"ABC", "QUJD\r\n"},
      {std::string(54, 'x'), std::string(72, ' ') + "\r\n"},
      {std::string(55, 'x'), std::string(72, ' ') + "\r\neA==\r\n"},
  };
  for (const auto& c : cases) {
    std::string expected = c.output;
    // 54 "x" make 72 characters "eHh4" repeated.
    for (std::size_t i = 0; i < 72 && expected.size() >= 72 && expected[i] == ' '; ++i) expected[i] = "eHh4"[i % 4];
    int rc = -1;
    EXPECT_EQ(Encode(&Base64EncodeStream, c.input, false, &rc), expected) << c.input.size();
    EXPECT_EQ(rc, 0);
  }
}

TEST(MimeCoders, QuotedPrintableCases) {
  const struct {
    std::string input;
    std::string output;
  } cases[] = {
      {std::string(100, 'a'), std::string(75, 'a') + "=\r\n" + std::string(25, 'a')},
      {"a=b", "a=3Db"},
      {"end \n", "end=20\r\n"},
      {"tab\t\r\nx", "tab=09\r\nx"},
      {"a b", "a b"},
      {"caf\xE9", "caf=E9"},
      {"lone\rCR\r\n", "lone=0DCR\r\n"},
      {".\r\nFrom x\r\n", ".\r\nFrom x\r\n"},
      // An escape that would start past column 72 moves to the next line.
      {std::string(73, 'a') + "=", std::string(73, 'a') + "=\r\n=3D"},
      {std::string(72, 'a') + "=", std::string(72, 'a') + "=3D"},
      // A trailing blank at column 74 is moved too, so no line passes 76.
      {std::string(74, 'a') + " \n", std::string(74, 'a') + "=\r\n=20\r\n"},
  };
  for (const auto& c : cases) {
    int rc = -1;
    EXPECT_EQ(Encode(&QPEncodeStream, c.input, true, &rc), c.output) << c.input;
    EXPECT_EQ(rc, 0);
  }
}

// A line longer than the coder's read limit arrives in pieces; a CR LF cut between
// two pieces is still one line end, and a CR at the very end is kept.
TEST(MimeCoders, QuotedPrintableLineEndCutByTheReadLimit) {
  for (const std::string& in : {std::string(1020, 'a') + "\r\nb", std::string(1020, 'a') + "\r",
                                std::string(1019, 'a') + " \r\nb"}) {
    const std::string encoded = Encode(&QPEncodeStream, in, true);
    for (const auto& line : Lines(encoded)) EXPECT_LE(line.size(), 76u);
    EXPECT_EQ(PythonDecode("quopri", encoded), in) << in.size();
  }
}

TEST(MimeCoders, CopyAndErrorTexts) {
  int rc = -1;
  const std::string bytes("a\0b\r\n.\xFF", 7);
  EXPECT_EQ(Encode(&CopyStream, bytes, false, &rc), bytes);
  EXPECT_EQ(rc, 0);
  EXPECT_STREQ(UUErrorText(4), "Can't open the file for read (doesn't exist?)");
  EXPECT_STREQ(UUErrorText(9), "There's not enough space in output string");
  EXPECT_STREQ(UUErrorText(24), "CRC check failed when YDecoding (Corrupt data).");
  EXPECT_STREQ(UUErrorText(0), "");
  EXPECT_STREQ(UUErrorText(25), "");
}

// A source that cannot be read is a failure of the copy, not an empty part.
TEST(MimeCoders, CopyReportsReadErrors) {
  tmtest::TempDir dir;
  MyFileStream source(nullptr, false, 0, nullptr, nullptr, 0);
  ASSERT_EQ(source.Open(dir.path().c_str(), MyStream::kRead, true, 4096), 0);  // a folder: reads fail
  char block[64];
  MyStringStream sink(block, sizeof block, nullptr, nullptr, 0);
  EXPECT_EQ(CopyStream(source, sink), stream_error::kRead);
  EXPECT_FALSE(source.CompletionMark);
}

TEST(MimeCoders, FullOutputIsReported) {
  std::string in(1000, 'x');
  MyStringStream source(in.data(), 1000, nullptr, nullptr, 0);
  char block[100];
  MyStringStream sink(block, sizeof block, nullptr, nullptr, 0);
  EXPECT_EQ(Base64EncodeStream(source, sink), stream_error::kFull);
  EXPECT_FALSE(source.CompletionMark);
}

TEST(MimeCoders, RandomBytesRoundTripThroughPythonBase64) {
  std::mt19937 rng(19);
  std::string all;
  std::vector<std::string> inputs;
  for (std::size_t size : {1u, 2u, 3u, 53u, 54u, 55u, 108u, 1000u, 65537u}) {
    std::string in(size, '\0');
    for (char& c : in) c = static_cast<char>(rng());
    const std::string encoded = Encode(&Base64EncodeStream, in, false);
    const auto lines = Lines(encoded);
    for (std::size_t i = 0; i < lines.size(); ++i) {
      if (i + 1 < lines.size()) { EXPECT_EQ(lines[i].size(), 72u); }
      EXPECT_LE(lines[i].size(), 76u);
    }
    EXPECT_EQ(PythonDecode("base64", encoded), in) << size;
  }
}

TEST(MimeCoders, RandomTextRoundTripsThroughPythonQuopri) {
  std::mt19937 rng(17);
  for (int round = 0; round < 20; ++round) {
    // Lines of any bytes but CR and LF, ended by CR LF, with a lone CR now and then.
    std::string in;
    const int lines = 1 + int(rng() % 40);
    for (int l = 0; l < lines; ++l) {
      const int length = int(rng() % 300);
      for (int i = 0; i < length; ++i) {
        char c = static_cast<char>(rng());
        if (c == '\n') c = ' ';
        if (c == '\r' && rng() % 2) c = '\t';
        in += c;
      }
      if (l + 1 < lines || rng() % 2) in += "\r\n";
    }
    const std::string encoded = Encode(&QPEncodeStream, in, true);
    for (const auto& line : Lines(encoded)) EXPECT_LE(line.size(), 76u);
    // Every CR and LF of the output is part of a CR LF.
    for (std::size_t i = 0; i < encoded.size(); ++i) {
      if (encoded[i] == '\r') { EXPECT_EQ(encoded[i + 1], '\n'); }
      if (encoded[i] == '\n') { EXPECT_EQ(encoded[i - 1], '\r'); }
    }
    EXPECT_EQ(PythonDecode("quopri", encoded), in) << round;
  }
}

}  // namespace
