/*
 * Checks the encoders and digests against known answers, against the openssl and base64 command
 * line tools, and by round trips. Small helpers turn raw results into strings of explicit length
 * or into hexadecimal, so zero bytes count in comparisons. Larger inputs come from a seeded
 * generator. Several digest tests sit at lengths around 56 and 64 bytes, where padding and block
 * handling change course.
 */
#include "net/core/Encoders.h"
#include "tests/support/fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>
#include <unistd.h>

namespace {

std::string Content(const DynStr& s) { return std::string(s.Data(), s.Length()); }

std::string HexOf(const std::uint8_t* bytes, std::uint32_t count) {
  DynStr hex;
  EXPECT_EQ(HexLower(hex, bytes, count), 0);
  return Content(hex);
}

// Md5Final returns a pointer into ctx, so the digest is turned into text before ctx goes out of
// scope.
std::string Md5Hex(const std::string& data) {
  Md5Context ctx;
  Md5Init(ctx);
  Md5Update(ctx, data.data(), static_cast<std::uint32_t>(data.size()));
  return HexOf(Md5Final(ctx), 16);
}

std::string HmacHex(const std::string& key, const std::string& data) {
  std::uint8_t out[16];
  HmacMd5(key.data(), static_cast<std::uint32_t>(key.size()), data.data(),
          static_cast<std::uint32_t>(data.size()), out);
  return HexOf(out, 16);
}

// A fixed seed gives the same bytes in each run, so a failure can be repeated. The cast keeps the
// low 8 bits of each number, zeros included.
std::string Random(std::size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(gen());
  return s;
}

// Runs a command line tool on a file holding `input` and returns its output.
std::string RunTool(std::vector<std::string> argv, const std::string& input) {
  // Stays in scope until the tool has run, since the input file is written into it; what Write
  // returns becomes the last argument.
  tmtest::TempDir dir;
  argv.push_back(dir.Write("input", input));
  return tmtest::RunProcess(argv).out;
}

// The 62-byte input leaves no room for the length in its first block, and the 80-byte one fills a
// block by itself, so both take a second transform.
TEST(Md5, Rfc1321TestSuite) {
  const struct {
    std::string input;
    const char* digest;
  } cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const auto& c : cases) EXPECT_EQ(Md5Hex(c.input), c.digest) << c.input;
}

TEST(Md5, PiecewiseUpdatesEqualOneUpdateAcrossBlockAndPaddingBoundaries) {
  // 55 waiting bytes leave room for one padding byte and the length; 56 do not and cost another
  // block. 119 and 120 repeat this one block later (64 + 55, 64 + 56). Pieces of 63, 64 and 65
  // bytes meet the block edge from either side.
  for (std::size_t length : {55u, 56u, 63u, 64u, 65u, 119u, 120u, 1000u}) {
    const std::string data = Random(length, unsigned(length));
    const std::string whole = Md5Hex(data);
    for (std::size_t piece : {1u, 3u, 63u, 64u, 65u}) {
      Md5Context ctx;
      Md5Init(ctx);
      for (std::size_t at = 0; at < data.size(); at += piece)
        Md5Update(ctx, data.data() + at, static_cast<std::uint32_t>(std::min(piece, data.size() - at)));
      const std::uint8_t* digest = Md5Final(ctx);
      EXPECT_EQ(HexOf(digest, 16), whole) << length << "/" << piece;
      EXPECT_EQ(digest, ctx.digest);
      EXPECT_EQ(ctx.zero, 0);
    }
  }
}

TEST(Md5, AgreesWithOpensslOnRandomData) {
  const std::string data = Random(1 << 20, 7);
  const std::string out = RunTool({"openssl", "dgst", "-md5", "-r"}, data);
  // With -r openssl prints the digest first, so the leading 32 characters are its hexadecimal
  // text; a shorter output cannot hold one.
  ASSERT_GE(out.size(), 32u) << "openssl missing?";
  EXPECT_EQ(Md5Hex(data), out.substr(0, 32));
}

TEST(Md5, EncodeAndDecodeAreLittleEndian) {
  const std::uint32_t words[2] = {0x04030201, 0xDDCCBBAA};
  std::uint8_t bytes[8];
  Md5Encode(bytes, words, 8);
  EXPECT_EQ(HexOf(bytes, 8), "01020304aabbccdd");
  std::uint32_t back[2];
  Md5Decode(back, bytes, 8);
  EXPECT_EQ(back[0], words[0]);
  EXPECT_EQ(back[1], words[1]);
}

TEST(HmacMd5, Rfc2202TestCases) {
  std::string key4;
  for (int i = 1; i <= 25; ++i) key4 += char(i);
  // Keys of 80 bytes are replaced by their digest first. The case named after truncation still
  // compares the full 16 bytes.
  const struct {
    std::string key, data;
    const char* digest;
  } cases[] = {
      {std::string(16, '\x0b'), "Hi There", "9294727a3638bb1c13f48ef8158bfc9d"},
      {"Jefe", "what do ya want for nothing?", "750c783e6ab0b503eaa86e310a5db738"},
      {std::string(16, '\xaa'), std::string(50, '\xdd'), "56be34521d144c88dbb8c733f0e8b3f6"},
      {key4, std::string(50, '\xcd'), "697eaf0aca3a3aea3a75164746ffaa79"},
      {std::string(16, '\x0c'), "Test With Truncation", "56461ef2342edc00f9bab995690efd4c"},
      {std::string(80, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
       "6b1ab7fe4bd7bf8f0b62e6ce61b9d0cd"},
      {std::string(80, '\xaa'),
       "Test Using Larger Than Block-Size Key and Larger Than One Block-Size Data",
       "6f630fad67cda0ee1fb1f562db3aa53e"},
  };
  for (const auto& c : cases) EXPECT_EQ(HmacHex(c.key, c.data), c.digest) << c.data;
}

TEST(HmacMd5, KeyLongerThanABlockActsAsItsDigest) {
  for (std::size_t length : {64u, 65u, 200u}) {
    const std::string key = Random(length, 11);
    Md5Context ctx;
    Md5Init(ctx);
    Md5Update(ctx, key.data(), static_cast<std::uint32_t>(key.size()));
    const std::string hashed(reinterpret_cast<const char*>(Md5Final(ctx)), 16);
    // Key hashing starts at 65 bytes. If a key of exactly 64 were hashed too, both answers would
    // agree, so this case asks for a difference.
    if (length == 64) {
      EXPECT_NE(HmacHex(key, "message"), HmacHex(hashed, "message"));  // exactly a block: used as is
    } else {
      EXPECT_EQ(HmacHex(key, "message"), HmacHex(hashed, "message"));
    }
  }
}

TEST(CramMd5, Rfc2195Example) {
  DynStrCramMd5 answer;
  // The reply code and the blank are skipped and the rest is decoded. The plain text has 3 + 1 +
  // 32 = 36 bytes, a multiple of 3, so its base64 has 48 characters and no padding.
  ASSERT_EQ(CramMd5Answer("334 PDE4OTYuNjk3MTcwOTUyQHBvc3RvZmZpY2UucmVzdG9uLm1jaS5uZXQ+", "tim",
                          "tanstaaftanstaaf", answer),
            0);
  EXPECT_EQ(Content(answer.Work), "tim b913a602c7eda7a495b4e6e7334d3890");
  EXPECT_EQ(Content(answer), "dGltIGI5MTNhNjAyYzdlZGE3YTQ5NWI0ZTZlNzMzNGQzODkw");
}

TEST(CramMd5, ReplyWithoutChallengeUsesTheEmptyMessage) {
  DynStrCramMd5 answer;
  ASSERT_EQ(CramMd5Answer("334", "u", "key", answer), 0);
  EXPECT_EQ(Content(answer.Work), "u " + HmacHex("key", ""));
}

TEST(Base64, Rfc4648Vectors) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {{"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},        {"foo", "Zm9v"},
               {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}};
  for (const auto& c : cases) {
    // Both settings must give the same text, since a break comes only ahead of input beyond the
    // first 48 bytes and these inputs have at most 6.
    for (bool breaks : {false, true}) {
      DynStr s;
      ASSERT_EQ(Base64Encode(s, c.in, static_cast<std::uint32_t>(std::strlen(c.in)), breaks), 0);
      EXPECT_EQ(Content(s), c.out);
      DynStr20 s20;
      ASSERT_EQ(Base64Encode20(s20, c.in, static_cast<std::uint32_t>(std::strlen(c.in)), breaks), 0);
      EXPECT_EQ(std::string(s20.Data(), s20.Length()), c.out);
    }
  }
}

TEST(Base64, LineBreakEveryFortyEightInputBytes) {
  // 49 bytes make a full line, a break and a group of 4 for the last byte; 96 end with a full line
  // and no break; 150 leave 6 bytes after three lines, so 8 characters.
  const struct {
    std::uint32_t bytes;
    std::string shape;  // L = 64 characters, C = CR LF, otherwise a count of characters
  } cases[] = {{48, "L"}, {49, "LC4"}, {96, "LCL"}, {97, "LCLC4"}, {144, "LCLCL"}, {150, "LCLCLC8"}};
  for (const auto& c : cases) {
    const std::string data = Random(c.bytes, c.bytes);
    DynStr s;
    ASSERT_EQ(Base64Encode(s, data.data(), c.bytes, true), 0);
    std::string shape, text = Content(s);
    // Reads the text back as a shape: a CR LF becomes C, and a run up to the next break or the end
    // becomes L or its length, so a wrong line width shows up as a number.
    for (std::size_t at = 0; at < text.size();) {
      if (text.compare(at, 2, "\r\n") == 0) {
        shape += 'C';
        at += 2;
        continue;
      }
      std::size_t end = text.find("\r\n", at);
      if (end == std::string::npos) end = text.size();
      shape += end - at == 64 ? "L" : std::to_string(end - at);
      at = end;
    }
    EXPECT_EQ(shape, c.shape) << c.bytes;
    if (c.bytes == 49) {
      EXPECT_EQ(text.substr(text.size() - 2), "==");
    }

    // Without breaks, the same characters on one line; decoding restores the bytes.
    DynStr flat;
    ASSERT_EQ(Base64Encode(flat, data.data(), c.bytes, false), 0);
    std::string joined = text;
    for (std::size_t p; (p = joined.find("\r\n")) != std::string::npos;) joined.erase(p, 2);
    EXPECT_EQ(Content(flat), joined);
    DynStrPEM pem;
    ASSERT_EQ(pem.Set(s.Length(), s.Data()), 0);
    ASSERT_EQ(pem.Base64Decode(), 0);
    EXPECT_EQ(std::string(pem.Data(), pem.Length()), data);
  }
}

TEST(Base64, AppendsBehindExistingTextAndAgreesWithCoreutils) {
  DynStr s;
  ASSERT_EQ(s.SetText("Basic "), 0);
  ASSERT_EQ(Base64Encode(s, "user:pass", 9, false), 0);
  EXPECT_EQ(Content(s), "Basic dXNlcjpwYXNz");

  // 100000 is not a multiple of 3, so padding is compared too: 33334 groups, 133336 characters.
  // The option -w 0 keeps the tool from wrapping its output.
  const std::string data = Random(100000, 3);
  DynStr big;
  ASSERT_EQ(Base64Encode(big, data.data(), static_cast<std::uint32_t>(data.size()), false), 0);
  EXPECT_EQ(Content(big), RunTool({"base64", "-w", "0"}, data));
}

TEST(Hex, EncodersAndDecoders) {
  DynStr s;
  ASSERT_EQ(s.SetText("x="), 0);
  ASSERT_EQ(HexLower(s, "\x00\xff", 2), 0);
  EXPECT_EQ(Content(s), "x=00ff");
  DynStr20 s20;
  // 11 bytes make 22 digits, past the 20 that fit inline.
  ASSERT_EQ(HexLower20(s20, "\x12\xab\xcd\xef\x01\x02\x03\x04\x05\x06\x07", 11), 0);
  EXPECT_EQ(std::string(s20.Data(), s20.Length()), "12abcdef01020304050607");
  EXPECT_TRUE(s20.OnHeap());

  // s still holds "x=00ff" here; HexReversed replaces it, where HexLower appended.
  ASSERT_EQ(HexReversed("\x01\x02\x0a", 3, s), 0);
  EXPECT_EQ(Content(s), "0A0201");

  // Pairs are taken from the end, so "0A0201" gives 01 02 0A. Separators are passed over, and the
  // last digit of "0a0" has no partner and is dropped.
  const struct {
    const char* text;
    std::string bytes;
  } cases[] = {{"0A0201", "\x01\x02\x0a"}, {"0A:02:01", "\x01\x02\x0a"}, {"0a0", "\x0a"},
               {"", ""},                   {"zz", ""},                   {"ff 00", std::string("\0\xff", 2)}};
  for (const auto& c : cases) {
    ASSERT_EQ(HexToBytes(c.text, static_cast<std::uint32_t>(std::strlen(c.text)), s), 0);
    EXPECT_EQ(Content(s), c.bytes) << c.text;
  }
  // HexToBytes undoes HexReversed.
  const std::string serial = Random(20, 5);
  DynStr text, back;
  ASSERT_EQ(HexReversed(serial.data(), 20, text), 0);
  ASSERT_EQ(HexToBytes(text.Data(), text.Length(), back), 0);
  EXPECT_EQ(Content(back), serial);

  EXPECT_EQ(HexPairValue("4F"), 79);
  EXPECT_EQ(HexPairValue("4f"), 79);
  EXPECT_EQ(HexPairValue("G0"), -1);
  EXPECT_EQ(HexPairValue("0G"), -1);
  // The literal is split because "\00" would be read as a single octal escape.
  EXPECT_EQ(HexPairValue("\0" "0"), -1);
  for (int c = 0; c < 256; ++c)
    EXPECT_EQ(IsHexDigit(std::uint8_t(c)), std::isxdigit(c) != 0) << c;
}

}  // namespace
