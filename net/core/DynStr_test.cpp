/*
 * Tests the growing strings and the packed string list through their public calls. A string starts
 * in an inline buffer, moves to a heap block when its length passes that capacity, and returns
 * inline once the content fits again; OnHeap, Capacity and Data show the switch. Further tests
 * cover sources inside the string itself, refused lengths, the list's byte layout, in-place base64
 * decoding and wide text. Setup steps are ASSERTs, so a failed one stops its test before later
 * checks mislead.
 */
#include "net/core/DynStr.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string Bytes(const char* data, std::uint32_t length) { return std::string(data, length); }
template <class S>
std::string Content(const S& s) { return Bytes(s.Data(), s.Length()); }

TEST(DynStr, NewStringIsEmptyInlineAndTerminated) {
  DynStr s;
  EXPECT_EQ(s.Length(), 0u);
  EXPECT_EQ(s.Capacity(), 99u);
  EXPECT_FALSE(s.OnHeap());
  EXPECT_STREQ(s.Data(), "");
}

// 99 bytes still fit inline. The 100th forces a heap block of 150, half as much again as asked for
// (100 + 50). Set with a length alone keeps the bytes already there, so going back to 99 must copy
// them inline.
TEST(DynStr, MovesToHeapPastInlineCapacityAndBack) {
  DynStr s;
  const std::string big(300, 'x');
  ASSERT_EQ(s.Set(99, big.data()), 0);
  EXPECT_FALSE(s.OnHeap());
  EXPECT_EQ(s.Capacity(), 99u);

  ASSERT_EQ(s.Set(100, big.data()), 0);
  EXPECT_TRUE(s.OnHeap());
  EXPECT_EQ(s.Capacity(), 150u);
  EXPECT_EQ(s.Data()[100], '\0');

  ASSERT_EQ(s.Set(99), 0);
  EXPECT_FALSE(s.OnHeap());
  EXPECT_EQ(s.Capacity(), 99u);
  EXPECT_EQ(Content(s), std::string(99, 'x'));
  EXPECT_EQ(s.Data()[99], '\0');
}

TEST(DynStr, HeapBlockNeverShrinksWhileContentStaysLong) {
  DynStr s;
  std::string big;
  for (int i = 0; i < 300; ++i) big += char('a' + i % 26);
  ASSERT_EQ(s.Set(300, big.data()), 0);
  const std::uint32_t capacity = s.Capacity();
  EXPECT_EQ(capacity, 450u);
  const char* block = s.Data();
  // 150 is above the inline 99, so the block stays: same address and still 450 bytes of capacity
  // (300 + 150), with only the length and the terminator changed.
  ASSERT_EQ(s.Set(150), 0);
  EXPECT_EQ(s.Capacity(), capacity);
  EXPECT_EQ(s.Data(), block);
  EXPECT_EQ(Content(s), big.substr(0, 150));
  EXPECT_EQ(s.Data()[150], '\0');
}

TEST(DynStr, AppendingByteByByteKeepsEveryByteAcrossTheMove) {
  DynStr s;
  std::string expected;
  for (int i = 0; i < 1000; ++i) {
    // Since 7 is odd, 256 different bytes pass before the values repeat; zero comes at i = 0, 256,
    // 512 and 768.
    const char c = char(i * 7);  // includes NUL bytes
    ASSERT_EQ(s.AppendChar(c), 0);
    expected += c;
    if (i == 98) {
      EXPECT_FALSE(s.OnHeap());
    }
    if (i == 99) {
      EXPECT_TRUE(s.OnHeap());
    }
  }
  EXPECT_EQ(Content(s), expected);
  EXPECT_EQ(s.Data()[1000], '\0');
}

TEST(DynStr, ShortStringVariantsMoveAtTheirOwnCapacity) {
  DynStr20 s20;
  ASSERT_EQ(s20.Set(20, "01234567890123456789"), 0);
  EXPECT_FALSE(s20.OnHeap());
  ASSERT_EQ(s20.AppendChar('!'), 0);
  EXPECT_TRUE(s20.OnHeap());
  // 21 bytes were needed, and 21 + 10 gives 31: the added half is rounded down.
  EXPECT_EQ(s20.Capacity(), 31u);
  EXPECT_EQ(Content(s20), "01234567890123456789!");

  DynStr30 s30;
  DynStr50 s50;
  EXPECT_EQ(s30.Capacity(), 30u);
  EXPECT_EQ(s50.Capacity(), 50u);
}

TEST(DynStr, EmbeddedNulsAreContent) {
  DynStr s;
  const char data[] = {'a', 0, 'b', 0, 0};
  ASSERT_EQ(s.Set(5, data), 0);
  EXPECT_EQ(s.Length(), 5u);
  ASSERT_EQ(s.Append(data, 5), 0);
  EXPECT_EQ(Content(s), Bytes(data, 5) + Bytes(data, 5));
  s.DropLast();
  EXPECT_EQ(s.Length(), 9u);
}

TEST(DynStr, AppendOfItsOwnContentSurvivesTheMoveToHeap) {
  DynStr s;
  ASSERT_EQ(s.SetText("0123456789"), 0);
  // Source and target are the same string, so the bytes must be taken before the old storage is
  // lost. The length doubles from 10 to 320 and passes 99 in the fourth append, from 80 to 160.
  for (int i = 0; i < 5; ++i) ASSERT_EQ(s.Append(s.Data(), s.Length()), 0);
  std::string expected = "0123456789";
  for (int i = 0; i < 5; ++i) expected += expected;
  EXPECT_EQ(Content(s), expected);
}

TEST(DynStr, SetFromItsOwnMiddleShiftsContent) {
  DynStr s;
  const std::string big(200, 'q');
  ASSERT_EQ(s.Set(200, (big.substr(0, 190) + "0123456789").data()), 0);
  // The source is the tail of the heap block that this call gives up, since 10 bytes fit inline;
  // the copy must come before the release.
  ASSERT_EQ(s.Set(10, s.Data() + 190), 0);
  EXPECT_FALSE(s.OnHeap());
  EXPECT_EQ(Content(s), "0123456789");
}

TEST(DynStr, SetTextClearAndDropOperations) {
  DynStr s;
  ASSERT_EQ(s.SetText("hello"), 0);
  ASSERT_EQ(s.AppendText(" world"), 0);
  EXPECT_STREQ(s.Data(), "hello world");
  ASSERT_EQ(s.DropFront(6), 0);
  EXPECT_STREQ(s.Data(), "world");
  // Dropping more than there is empties the string, and DropLast on an empty one must leave the
  // length at 0 rather than wrap below it.
  ASSERT_EQ(s.DropFront(100), 0);
  EXPECT_STREQ(s.Data(), "");
  s.DropLast();
  EXPECT_EQ(s.Length(), 0u);
  ASSERT_EQ(s.SetText(nullptr), 0);
  EXPECT_STREQ(s.Data(), "");

  ASSERT_EQ(s.Set(500), 0);
  EXPECT_TRUE(s.OnHeap());
  ASSERT_EQ(s.Set(0), 0);
  EXPECT_FALSE(s.OnHeap());
  EXPECT_STREQ(s.Data(), "");

  ASSERT_EQ(s.Set(500), 0);
  s.Clear();
  EXPECT_FALSE(s.OnHeap());
  EXPECT_EQ(s.Capacity(), 99u);
}

TEST(DynStr, DropFrontOfHeapContentReturnsInline) {
  DynStr s;
  std::string big;
  for (int i = 0; i < 250; ++i) big += char('A' + i % 26);
  ASSERT_EQ(s.Set(250, big.data()), 0);
  ASSERT_EQ(s.DropFront(200), 0);
  EXPECT_FALSE(s.OnHeap());
  EXPECT_EQ(Content(s), big.substr(200));
}

TEST(DynStr, ImpossibleLengthFailsWithOutOfMemoryAndKeepsContent) {
  DynStr s;
  ASSERT_EQ(s.SetText("keep"), 0);
  EXPECT_EQ(s.Set(UINT32_MAX), 200);
  EXPECT_STREQ(s.Data(), "keep");
  // 4 + (UINT32_MAX - 2) is 2^32 + 1 and would wrap to 1 in 32 bits, passing for a tiny append. It
  // must be refused before the source is read.
  EXPECT_EQ(s.Append("x", UINT32_MAX - 2), 200);
  EXPECT_STREQ(s.Data(), "keep");
}

TEST(DynStrSeq, PackedLayoutAddSetAndCount) {
  DynStrSeq seq;
  ASSERT_EQ(seq.AddText("a"), 0);
  ASSERT_EQ(seq.AddText("bc"), 0);
  EXPECT_EQ(seq.Count(), 2u);
  // Each entry is a three-byte length, highest byte first, then the content and a zero byte: 3 + 1
  // + 1 for "a" and 3 + 2 + 1 for "bc", 11 in all.
  EXPECT_EQ(Content(seq.Packed()), Bytes("\0\0\1a\0\0\0\2bc\0", 11));
  EXPECT_STREQ(seq.Item(0), "a");
  EXPECT_STREQ(seq.Item(1), "bc");
  EXPECT_STREQ(seq.Item(2), "");

  ASSERT_EQ(seq.Set(0, "xyz", 3), 0);
  EXPECT_EQ(Content(seq.Packed()), Bytes("\0\0\3xyz\0\0\0\2bc\0", 13));
  ASSERT_EQ(seq.SetText(0, "m"), 0);
  EXPECT_EQ(Content(seq.Packed()), Bytes("\0\0\1m\0\0\0\2bc\0", 11));

  EXPECT_EQ(seq.Set(2, "no", 2), 432);
  EXPECT_EQ(seq.Count(), 2u);

  ASSERT_EQ(seq.SetCount(1), 0);
  EXPECT_EQ(Content(seq.Packed()), Bytes("\0\0\1m\0", 5));
  ASSERT_EQ(seq.SetCount(3), 0);
  EXPECT_EQ(Content(seq.Packed()), Bytes("\0\0\1m\0\0\0\0\0\0\0\0\0", 13));
  EXPECT_EQ(seq.Count(), 3u);
  EXPECT_STREQ(seq.Item(2), "");
}

TEST(DynStrSeq, LongEntriesInTheMiddleKeepTheirNeighbours) {
  DynStrSeq seq;
  const std::string first(70, 'f'), middle(500, 'm'), last(90, 'l');
  ASSERT_EQ(seq.AddText(first.c_str()), 0);
  ASSERT_EQ(seq.AddText("short"), 0);
  ASSERT_EQ(seq.AddText(last.c_str()), 0);
  ASSERT_EQ(seq.SetText(1, middle.c_str()), 0);
  EXPECT_EQ(seq.Item(0), first);
  EXPECT_EQ(seq.Item(1), middle);
  EXPECT_EQ(seq.Item(2), last);
  ASSERT_EQ(seq.SetText(1, ""), 0);
  EXPECT_EQ(seq.Item(0), first);
  EXPECT_EQ(seq.Item(1), std::string());
  EXPECT_EQ(seq.Item(2), last);
  EXPECT_EQ(seq.Packed().Length(), 70u + 4 + 4 + 90 + 4);
  // An entry replaced by another entry of the same list.
  ASSERT_EQ(seq.SetText(1, seq.Item(2)), 0);
  // Entry 1 grew from 0 to 90 bytes, which pushes entry 2, the source of the copy, along inside
  // the same packed string; neither may be damaged.
  EXPECT_EQ(seq.Item(1), last);
  EXPECT_EQ(seq.Item(2), last);
}

TEST(DynStrSeq, EntryTooLongForItsLengthFieldIsRefused) {
  DynStrSeq seq;
  ASSERT_EQ(seq.AddText("a"), 0);
  EXPECT_EQ(seq.Add(nullptr, DynStrSeq::kMaxEntry + 1), 200);
  EXPECT_EQ(seq.Set(0, nullptr, DynStrSeq::kMaxEntry + 1), 200);
  EXPECT_EQ(seq.Count(), 1u);
  EXPECT_STREQ(seq.Item(0), "a");
}

TEST(DynStrPEM, Base64DecodeInPlace) {
  // The texts carry their lengths because some hold zero bytes. "Q=" gives 0x40: Q has the value
  // 16, and its six bits are the upper ones of a byte, 16 << 2 = 64. In the last case Q and U give
  // 64 + (20 >> 4) = 65, "A", before the zero byte ends the decoding.
  struct Case {
    std::string text;
    std::string bytes;
  } cases[] = {
      {"", ""},
      {"Zg==", "f"},
      {"Zm8=", "fo"},
      {"Zm9vYmFy", "foobar"},
      {"Zm9v\r\nYmFy", "foobar"},   // line breaks skipped
      {" Zm9v*YmE=", "fooba"},      // bytes outside the alphabet skipped
      {"Zg==Zm9v", "f"},            // stops at the first "="
      {"AP8A", std::string("\0\xff\0", 3)},
      {"Q=", "\x40"},               // "=" after a group's first character: its begun byte counts
      {"Zm9vQ===", "foo\x40"},
      {"Zm9v Q\r\n=", "foo\x40"},  // skipped bytes between the character and the "="
      {"Zm9vQ", "foo"},             // without "=" a lone character gives nothing
      {std::string("QUJD\0REVG", 8), "ABC"},   // stops at a zero byte
      {std::string("QU\0JD=", 6), "A"},
  };
  for (const Case& c : cases) {
    DynStrPEM s;
    ASSERT_EQ(s.Set(static_cast<std::uint32_t>(c.text.size()), c.text.data()), 0);
    ASSERT_EQ(s.Base64Decode(), 0) << c.text;
    EXPECT_EQ(Content(s), c.bytes) << c.text;
    EXPECT_EQ(s.Data()[s.Length()], '\0');
  }
}

TEST(DynStrPEM, IsBinary) {
  EXPECT_FALSE(DynStrPEM::IsBinary("plain text", 10));
  EXPECT_TRUE(DynStrPEM::IsBinary("caf\xe9", 4));
  EXPECT_TRUE(DynStrPEM::IsBinary("\x80", 1));
  EXPECT_FALSE(DynStrPEM::IsBinary("\x80", 0));
}

TEST(DynStrW, WideTextConvertsWindows1252) {
  DynStrW empty;
  EXPECT_EQ(empty.WideText()[0], u'\0');

  DynStrW s;
  // 0x80 and 0x9f have their own characters in Windows-1252, 0x81 has none and keeps its value,
  // and 0xe9 and 0xff equal their Unicode numbers.
  ASSERT_EQ(s.SetText("A\x80\xe9\x9f\x81\xff"), 0);
  const char16_t* w = s.WideText();
  EXPECT_EQ(std::u16string(w), std::u16string(u"A\u20AC\u00E9\u0178\u0081\u00FF"));
}

}  // namespace
