#include "net/core/LineFIFO.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Puts each piece in turn and collects every line the buffer hands out after it.
std::vector<std::string> Feed(LineFIFO& fifo, const std::vector<std::string>& pieces) {
  std::vector<std::string> lines;
  for (const std::string& piece : pieces) {
    EXPECT_TRUE(fifo.Put(piece.data(), static_cast<std::uint32_t>(piece.size())));
    const char* line;
    std::uint32_t length;
    while (fifo.GetLine(&line, &length)) lines.emplace_back(line, length);
  }
  return lines;
}

std::string Unread(LineFIFO& fifo) {
  const char* bytes;
  std::uint32_t length;
  fifo.GetAll(&bytes, &length);
  return std::string(bytes, length);
}

TEST(LineFIFO, SplitsAtTheEndOfLineString) {
  const struct {
    std::vector<std::string> pieces;
    std::vector<std::string> lines;
    std::string rest;
  } cases[] = {
      {{"A\r\nB"}, {"A"}, "B"},
      {{"220 one\r\n220 two\r\n"}, {"220 one", "220 two"}, ""},
      {{"22", "0 ready\r", "\n"}, {"220 ready"}, ""},
      {{"a\rb\nc\r\n"}, {"a\rb\nc"}, ""},            // a lone CR or LF is no line end here
      {{"\r\n\r\nx"}, {"", ""}, "x"},
      {{std::string("nul\0in\r\n", 8)}, {std::string("nul\0in", 6)}, ""},
  };
  for (const auto& c : cases) {
    LineFIFO fifo;
    ASSERT_TRUE(fifo.SetSize(64));
    ASSERT_TRUE(fifo.SetEOL("\r\n", 2));
    EXPECT_EQ(Feed(fifo, c.pieces), c.lines) << c.pieces[0];
    EXPECT_EQ(Unread(fifo), c.rest);
  }
}

TEST(LineFIFO, AnyEndOfLineMode) {
  const struct {
    std::vector<std::string> pieces;
    std::vector<std::string> lines;
  } cases[] = {
      {{"A\r\nB\n\rC\r"}, {"A", "B", "C"}},
      {{"A\r", "\nB\r\n"}, {"A", "B"}},     // a pair split between puts is one line end
      {{"A\n", "\rB\n"}, {"A", "B"}},
      {{"A\rB\r\n"}, {"A", "B"}},           // a lone CR ends a line by itself
      {{"A\r\rB\n"}, {"A", "", "B"}},
      {{"A\n\nB\n"}, {"A", "", "B"}},
      {{"A\r", "\r\n"}, {"A", ""}},
  };
  for (const auto& c : cases) {
    LineFIFO fifo;
    ASSERT_TRUE(fifo.SetSize(64));
    ASSERT_TRUE(fifo.SetEOL("\r\n", 2));
    fifo.SetAnyEOL(true);
    EXPECT_EQ(Feed(fifo, c.pieces), c.lines) << c.pieces[0];
  }
}

TEST(LineFIFO, BlockModeHandsOutEverything) {
  LineFIFO fifo;
  ASSERT_TRUE(fifo.SetSize(16));
  EXPECT_TRUE(fifo.BlockMode());
  EXPECT_EQ(Feed(fifo, {"abc\r\n", "def"}), (std::vector<std::string>{"abc\r\n", "def"}));
  const char* bytes;
  std::uint32_t length;
  EXPECT_FALSE(fifo.GetLine(&bytes, &length));
  EXPECT_EQ(length, 0u);
  EXPECT_STREQ(bytes, "");
  // Clearing the end-of-line string returns to block mode.
  ASSERT_TRUE(fifo.SetEOL("\n", 1));
  EXPECT_FALSE(fifo.BlockMode());
  ASSERT_TRUE(fifo.SetEOL(nullptr, 0));
  EXPECT_TRUE(fifo.BlockMode());
}

TEST(LineFIFO, PutRespectsTheFreeRoomAndCompactsWhenNeeded) {
  LineFIFO fifo;
  ASSERT_TRUE(fifo.SetSize(10));
  ASSERT_TRUE(fifo.SetEOL("\n", 1));
  ASSERT_TRUE(fifo.Put("abc\ndefg", 8));
  const char* line;
  std::uint32_t length;
  ASSERT_TRUE(fifo.GetLine(&line, &length));
  EXPECT_EQ(std::string(line, length), "abc");
  EXPECT_EQ(fifo.Start(), 4u);
  EXPECT_EQ(fifo.Count(), 4u);
  EXPECT_FALSE(fifo.Put("1234567", 7));  // more than the 6 free bytes: nothing kept
  EXPECT_EQ(fifo.Count(), 4u);
  ASSERT_TRUE(fifo.Put("12345\n", 6));  // exactly the free room, after compacting
  EXPECT_EQ(fifo.Start(), 0u);
  ASSERT_TRUE(fifo.GetLine(&line, &length));
  EXPECT_EQ(std::string(line, length), "defg12345");
  EXPECT_EQ(fifo.Count(), 0u);
}

TEST(LineFIFO, ReceivingInPlace) {
  LineFIFO fifo;
  ASSERT_TRUE(fifo.SetSize(8));
  ASSERT_TRUE(fifo.SetEOL("\r\n", 2));
  char* area;
  std::uint32_t length = 0;
  ASSERT_TRUE(fifo.WriteArea(&area, &length));
  EXPECT_EQ(length, 8u);
  std::memcpy(area, "ab\r\ncd", 6);
  ASSERT_TRUE(fifo.Commit(6));
  EXPECT_FALSE(fifo.Commit(3));  // only 2 bytes are left behind the unread ones
  const char* line;
  std::uint32_t n;
  ASSERT_TRUE(fifo.GetLine(&line, &n));
  EXPECT_EQ(std::string(line, n), "ab");

  // Room behind the unread bytes is 2, free room 6: asking for 4 compacts first.
  length = 4;
  ASSERT_TRUE(fifo.WriteArea(&area, &length));
  EXPECT_EQ(fifo.Start(), 0u);
  EXPECT_EQ(length, 6u);
  std::memcpy(area, "ef\r\n", 4);
  ASSERT_TRUE(fifo.Commit(4));
  ASSERT_TRUE(fifo.GetLine(&line, &n));
  EXPECT_EQ(std::string(line, n), "cdef");

  // Asking for more than the free room gives what there is and says so.
  ASSERT_TRUE(fifo.Put("123456", 6));
  length = 5;
  EXPECT_FALSE(fifo.WriteArea(&area, &length));
  EXPECT_EQ(length, 2u);
  ASSERT_NE(area, nullptr);
  std::memcpy(area, "78", 2);
  ASSERT_TRUE(fifo.Commit(2));
  length = 0;
  EXPECT_FALSE(fifo.WriteArea(&area, &length));  // full: one unfinished line
  EXPECT_EQ(length, 0u);
  EXPECT_FALSE(fifo.GetLine(&line, &n));
  EXPECT_EQ(Unread(fifo), "12345678");
}

TEST(LineFIFO, SizeChangesAndEmptyBuffers) {
  LineFIFO fifo;
  const char* bytes;
  std::uint32_t length;
  EXPECT_FALSE(fifo.GetAll(&bytes, &length));
  EXPECT_STREQ(bytes, "");

  ASSERT_TRUE(fifo.SetSize(32));
  ASSERT_TRUE(fifo.Put("hello", 5));
  ASSERT_TRUE(fifo.GetAll(&bytes, &length));
  EXPECT_EQ(std::string(bytes, length), "hello");
  EXPECT_EQ(fifo.Start(), 0u);
  EXPECT_EQ(fifo.Count(), 0u);

  ASSERT_TRUE(fifo.Put("abc", 3));
  ASSERT_TRUE(fifo.SetSize(32));  // same size: content dropped, block kept
  EXPECT_EQ(fifo.Count(), 0u);
  EXPECT_TRUE(fifo.HasBlock());
  ASSERT_TRUE(fifo.SetSize(4));
  EXPECT_EQ(fifo.Size(), 4u);
  EXPECT_FALSE(fifo.Put("12345", 5));

  fifo.Free();
  EXPECT_FALSE(fifo.HasBlock());
  EXPECT_EQ(fifo.Size(), 0u);
  EXPECT_TRUE(fifo.BlockMode());
  EXPECT_FALSE(fifo.Put("x", 1));
  char* area;
  length = 0;
  EXPECT_FALSE(fifo.WriteArea(&area, &length));
  EXPECT_EQ(length, 0u);
}

// A piece of a line that does not fit keeps a tail that may begin the end-of-line
// string, so a line end cut by the buffer's edge still ends its line.
TEST(LineFIFO, PieceKeepsAPossibleStartOfTheLineEnd) {
  const struct {
    const char* eol;
    std::string unread;
    std::string piece;
    std::string kept;
  } cases[] = {
      {"\r\n", "0123456\r", "0123456", "\r"},
      {"\r\n", "01234567", "01234567", ""},
      {"\r\n", "\r", "\r", ""},  // nothing but the tail: all of it, or nothing would move
      {"--END--", "abc--EN", "abc", "--EN"},
      {"--END--", "abc-x-E", "abc-x-E", ""},
      {"", "ab\r", "ab\r", ""},     // block mode: everything
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.unread);
    LineFIFO fifo;
    ASSERT_TRUE(fifo.SetSize(static_cast<std::uint32_t>(c.unread.size())));
    ASSERT_TRUE(fifo.SetEOL(c.eol, static_cast<std::uint32_t>(std::strlen(c.eol))));
    ASSERT_TRUE(fifo.Put(c.unread.data(), static_cast<std::uint32_t>(c.unread.size())));
    const char* bytes;
    std::uint32_t length;
    ASSERT_TRUE(fifo.GetPiece(&bytes, &length));
    EXPECT_EQ(std::string(bytes, length), c.piece);
    EXPECT_EQ(Unread(fifo), c.kept);
  }
  // The kept CR meets its LF in the next receive: an empty rest of the line.
  LineFIFO fifo;
  ASSERT_TRUE(fifo.SetSize(8));
  ASSERT_TRUE(fifo.SetEOL("\r\n", 2));
  ASSERT_TRUE(fifo.Put("0123456\r", 8));
  const char* bytes;
  std::uint32_t length;
  ASSERT_TRUE(fifo.GetPiece(&bytes, &length));
  EXPECT_EQ(Feed(fifo, {"\nnext\r\n"}), (std::vector<std::string>{"", "next"}));
  EXPECT_FALSE(fifo.GetPiece(&bytes, &length));
}

TEST(LineFIFO, FindEOL) {
  EXPECT_EQ(LineFIFO::FindEOL("ab\r\ncd", 6, "\r\n", 2), 2);
  EXPECT_EQ(LineFIFO::FindEOL("ab\rcd\r", 6, "\r\n", 2), -1);
  EXPECT_EQ(LineFIFO::FindEOL("\r", 1, "\r\n", 2), -1);
  EXPECT_EQ(LineFIFO::FindEOL("xx--END--", 9, "--END--", 7), 2);
  EXPECT_EQ(LineFIFO::FindEOL("", 0, "\n", 1), -1);
}

}  // namespace
