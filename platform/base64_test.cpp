#include "platform/base64.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace platform::base64 {
namespace {

constexpr Policy kSkipAllStopAtPad{Outside::Skip, Pad::Stop};
constexpr Policy kZeroOutsideSkipPad{Outside::Zero, Pad::Skip};
constexpr Policy kZeroOutsideNoPad{Outside::Zero, Pad::None};

std::string DecodeText(const std::string& text, Policy policy, const Alphabet& alphabet = kStandard) {
  std::string out(text.size() * 3 / 4, '\0');
  out.resize(Decode(text.data(), text.size(), out.data(), policy, alphabet));
  return out;
}

std::string EncodeBytes(const std::string& bytes, bool pad = true, std::size_t lineBytes = 0) {
  std::string out(EncodedLength(bytes.size(), pad, lineBytes), '\0');
  EXPECT_EQ(Encode(bytes.data(), bytes.size(), out.data(), kStandard, pad, lineBytes), out.size());
  return out;
}

TEST(Base64, EncodesWithAndWithoutPaddingAndLineBreaks) {
  EXPECT_EQ(EncodeBytes(""), "");
  EXPECT_EQ(EncodeBytes("abc"), "YWJj");
  EXPECT_EQ(EncodeBytes("ab"), "YWI=");
  EXPECT_EQ(EncodeBytes("a"), "YQ==");
  EXPECT_EQ(EncodeBytes("ab", false), "YWI");
  EXPECT_EQ(EncodeBytes("a", false), "YQ");
  // A line of 3 input bytes: a break before every further group, none at the end.
  EXPECT_EQ(EncodeBytes("abcabca", true, 3), "YWJj\r\nYWJj\r\nYQ==");
  EXPECT_EQ(EncodeBytes("abcabc", true, 3), "YWJj\r\nYWJj");
}

// One text, the three policies the callers keep: they differ exactly in what they do
// with "=" and with characters outside the alphabet.
TEST(Base64, DecodingPolicies) {
  const struct {
    const char* text;
    std::string skipAllStop, zeroSkipPad, zeroNoPad;
  } cases[] = {
      {"YWJj", "abc", "abc", "abc"},
      {"Y=W=J=j", "", "abc", DecodeText("YAWAJAj", kZeroOutsideNoPad)},
      {"YW Jj", "abc", DecodeText("YWAJj", kZeroOutsideNoPad), DecodeText("YWAJj", kZeroOutsideNoPad)},
      {"Zg==Zm9v", "f", DecodeText("ZgZm9v", kZeroOutsideNoPad), DecodeText("ZgAAZm9v", kZeroOutsideNoPad)},
      {"YWI", "ab", "ab", "ab"},  // a last group of three values: two bytes
      {"YQ", "a", "a", "a"},      // of two: one byte
      {"Y", "", "", ""},          // a lone value: nothing
      {"YW\r\nJj", "abc", DecodeText("YWAAJj", kZeroOutsideNoPad), DecodeText("YWAAJj", kZeroOutsideNoPad)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DecodeText(c.text, kSkipAllStopAtPad), c.skipAllStop) << c.text;
    EXPECT_EQ(DecodeText(c.text, kZeroOutsideSkipPad), c.zeroSkipPad) << c.text;
    EXPECT_EQ(DecodeText(c.text, kZeroOutsideNoPad), c.zeroNoPad) << c.text;
  }
  EXPECT_NE(DecodeText("YW Jj", kZeroOutsideSkipPad), "abc");
}

TEST(Base64, OtherAlphabet) {
  constexpr Alphabet sixBit{"+-0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"};
  std::string out(4, '\0');
  ASSERT_EQ(Encode("abc", 3, out.data(), sixBit, false), 4u);
  EXPECT_EQ(out, "MK7X");
  EXPECT_EQ(DecodeText("MK7X", kZeroOutsideNoPad, sixBit), "abc");
  EXPECT_EQ(sixBit.values[static_cast<unsigned char>('/')], -1);
}

// Random texts with noise in them: in place (as the core's strings decode) gives what
// a separate output gives, the count stays within three quarters of the text, and
// nothing is written beyond it.
TEST(Base64, InPlaceEqualsSeparateOutputAndStaysInBounds) {
  std::mt19937 rng(7);
  const std::string chars = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/= \r\n*";
  for (Policy policy : {kSkipAllStopAtPad, kZeroOutsideSkipPad, kZeroOutsideNoPad}) {
    for (int round = 0; round < 300; ++round) {
      std::string text(rng() % 120, '\0');
      for (auto& c : text) c = chars[rng() % (round % 2 ? chars.size() : 64)];
      std::string area(text.size() * 3 / 4 + 8, '\x5a');
      const std::size_t n = Decode(text.data(), text.size(), area.data(), policy);
      ASSERT_LE(n, text.size() * 3 / 4);
      EXPECT_EQ(area.substr(n), std::string(area.size() - n, '\x5a')) << text;
      std::string inPlace = text;
      ASSERT_EQ(Decode(inPlace.data(), inPlace.size(), inPlace.data(), policy), n);
      EXPECT_EQ(inPlace.substr(0, n), area.substr(0, n)) << text;
    }
  }
  // What is encoded decodes back under every policy, at every length.
  for (std::size_t n = 0; n < 100; ++n) {
    std::string bytes(n, '\0');
    for (auto& c : bytes) c = static_cast<char>(rng());
    EXPECT_EQ(DecodeText(EncodeBytes(bytes, true, 48), kSkipAllStopAtPad), bytes);
    EXPECT_EQ(DecodeText(EncodeBytes(bytes), kZeroOutsideSkipPad), bytes);
    EXPECT_EQ(DecodeText(EncodeBytes(bytes, false), kZeroOutsideNoPad), bytes);
  }
}

}  // namespace
}  // namespace platform::base64
