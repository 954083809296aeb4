#include "platform/text.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

TEST(Text, Windows1252RoundTripsEveryByte) {
  std::string all;
  for (int b = 1; b < 256; ++b) all += static_cast<char>(b);
  std::string utf8 = Cp1252ToUtf8(all);
  EXPECT_EQ(Utf8ToCp1252(utf8), all);
  struct { std::string cp; std::string utf8; } cases[] = {
      {"\x80", "\xE2\x82\xAC"},        // euro sign
      {"\x96", "\xE2\x80\x93"},        // en dash
      {"\xE9", "\xC3\xA9"},            // e acute
      {"\x81", "\xC2\x81"},            // unassigned: kept as its C1 code point
      {"plain", "plain"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Cp1252ToUtf8(c.cp), c.utf8);
    EXPECT_EQ(Utf8ToCp1252(c.utf8), c.cp);
  }
  // What Windows-1252 cannot hold, and broken UTF-8, become '?'.
  EXPECT_EQ(Utf8ToCp1252("\xE4\xB8\xAD" "a"), "?a");       // a CJK character
  EXPECT_EQ(Utf8ToCp1252("\xF0\x9F\x98\x80"), "?");        // an emoji
  EXPECT_EQ(Utf8ToCp1252("\xC3"), "?");                    // cut short
  EXPECT_EQ(Utf8ToCp1252("\xC0\xAF"), "??");               // over-long form
  EXPECT_EQ(Utf8ToCp1252("\xED\xA0\x80"), "???");          // surrogate
}

TEST(Text, CaseAndBlanks) {
  EXPECT_TRUE(EqualsNoCase("TyPe5", "type5"));
  EXPECT_FALSE(EqualsNoCase("type5", "type55"));
  EXPECT_FALSE(EqualsNoCase("\xC9", "\xE9"));  // ASCII folding only
  EXPECT_EQ(ToLowerAscii("AbC\xC9"), "abc\xC9");
  EXPECT_EQ(ToUpperAscii("aBc"), "ABC");
  EXPECT_EQ(TrimBlanks(" \t a b \t"), "a b");
  EXPECT_EQ(TrimBlanks("  "), "");
}

}  // namespace
}  // namespace platform

namespace platform {
namespace {

TEST(Text, TheFirstCharacterWindows1252CannotHold) {
  struct {
    const char* utf8;
    std::optional<char32_t> first;
  } cases[] = {
      {"Wei\xC3\x9F \xE2\x82\xAC \xC5\x92", std::nullopt},              // ß, euro, OE: all fit
      {"\xE6\x9D\x8E\xE5\xB0\x8F Wei\xC3\x9F", U'\u674E'},               // the first CJK letter
      {"p\xC3\xA4\xE2\x82\xAC\xE5\xAF\x86", U'\u5BC6'},                  // after two that fit
      {"h\xC3\xB6\xC3\x9Ft.\xF0\x9F\x98\x80", U'\U0001F600'},           // an emoji
      {"", std::nullopt},
      {"a\xC3", U'\uFFFD'},                                              // no UTF-8
  };
  for (const auto& c : cases) EXPECT_EQ(FirstNotInCp1252(c.utf8), c.first) << c.utf8;
  EXPECT_EQ(Cp1252Refusal("Host address", "ok.example"), std::nullopt);
  EXPECT_EQ(Cp1252Refusal("Host address", "h\xC3\xB6\xC3\x9Ft.\xE4\xBE\x8B"),
            "\"Host address\" cannot hold the character \"<U+4F8B>\" (U+4F8B).  Only Western European "
            "(Windows-1252) characters can be saved in this field.");
  // A box shows the letter itself beside its code point.
  EXPECT_EQ(ShownText(*Cp1252Refusal("Passwort f\xFCr", "\xF0\x9F\x98\x80")),
            "\"Passwort f\xC3\xBCr\" cannot hold the character \"\xF0\x9F\x98\x80\" (U+1F600).  Only Western "
            "European (Windows-1252) characters can be saved in this field.");
}

TEST(Text, NamesInBoxesAndTheLogReadAsTheFileManagerShowsThem) {
  struct {
    std::string name, text;
  } cases[] = {
      {"/home/ann/Daten f\xC3\xBCr \xE4\xBE\x8B/", "/home/ann/Daten f\xFCr <U+4F8B>/"},  // ü converted, 例 marked
      {"Brief M\xC3\xBCller \xE2\x82\xAC.wav", "Brief M\xFCller \x80.wav"},
      {"\xF0\x9F\x98\x80 \xD0\x96", "<U+1F600> <U+0416>"},
      {"a<U+0041>b<c>", "a<U+003C>U+0041>b<c>"},  // the name's own "<U+" is not taken for a mark
      {"x<U+", "x<U+003C>U+"},
      {"plain/ascii name.txt", "plain/ascii name.txt"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PathText(c.name), c.text) << c.name;
    EXPECT_EQ(ShownText(c.text), c.name) << c.text;
  }
  // A byte that is no UTF-8 (a name from a Latin-1 disk) is shown as the file manager
  // shows it, as the replacement character.
  EXPECT_EQ(PathText("M\xFCller"), "M<U+FFFD>ller");
  EXPECT_EQ(ShownText("M<U+FFFD>ller"), "M\xEF\xBF\xBDller");

  // Only the marks PathText writes are shown as letters; Windows-1252 stays as it is.
  for (const char* kept : {"<U+0041>", "<U+4f8b>", "<U+04F8B>", "<U+D800>", "<U+110000>", "<U+4F8B", "<U+>",
                           "<U+00E9>", "<<U+>>"}) {
    EXPECT_EQ(ShownText(kept), kept);
  }
  EXPECT_EQ(ShownText("M\xFCller <U+4F8B><U+4F8B>\x80"), "M\xC3\xBCller \xE4\xBE\x8B\xE4\xBE\x8B\xE2\x82\xAC");
}

TEST(Text, NamesForTheFileSystemAreValidUtf8) {
  EXPECT_TRUE(IsValidUtf8("M\xC3\xBCller \xE4\xBE\x8B"));
  EXPECT_FALSE(IsValidUtf8("\xE4\xF6\xFC" "1"));
  EXPECT_EQ(FileNameText("M\xC3\xBCller \xE4\xBE\x8B"), "M\xC3\xBCller \xE4\xBE\x8B");  // kept
  EXPECT_EQ(FileNameText("\xE4\xF6\xFC" "1"), "\xC3\xA4\xC3\xB6\xC3\xBC" "1");            // Windows-1252 converted
}

}  // namespace
}  // namespace platform

namespace platform {
namespace {

// A search ignores case for every letter: those of Windows-1252 as bytes, the others
// behind their marks; signs and the marks' own spelling stay as they are.
TEST(Text, LowerCaseForSearches) {
  struct {
    std::string text, lower;
  } cases[] = {
      {"BRIEF M\xDC" "LLER", "brief m\xFCller"},                                // Ü
      {"\xC0\xC9\xCE\xD0\xD1\xD6\xD8\xDD\xDE\xDF", "\xE0\xE9\xEE\xF0\xF1\xF6\xF8\xFD\xFE\xDF"},  // À-Þ, ß stays
      {"\x8A\x8C\x8E\x9F", "\x9A\x9C\x9E\xFF"},                                 // Š Œ Ž Ÿ
      {"\xD7\xF7\x80\xB5", "\xD7\xF7\x80\xB5"},                                 // × ÷ € µ: no letters to fold
      {"<U+0416>OPA <U+4F8B>", "<U+0436>opa <U+4F8B>"},                         // Ж, and a letter without case
      {"<U+0130>", "i"},                                                        // İ: its lower case is ASCII
      {"<U+1E9E>", "\xDF"},                                                     // ẞ: its lower case is ß
      {"<U+003C>U+0416>", "<U+003C>u+0416>"},                                   // a name's own "<U+" stays one
      {"<U+00C9>", "<u+00c9>"},                                                 // no mark PathText writes
  };
  for (const auto& c : cases) EXPECT_EQ(LowerText(c.text), c.lower) << c.text;
  EXPECT_EQ(LowerCp1252('\xC4'), '\xE4');
  EXPECT_EQ(LowerCp1252('<'), '<');
}

// Fixed-width columns and the log's line limit cut before a letter or a mark that
// would not fit whole.
TEST(Text, CutsKeepLettersAndMarksWhole) {
  const std::string name = "Brief M\xC3\xBCller \xE4\xBE\x8B";  // ü: bytes 7-8, 例: bytes 14-16
  struct {
    std::size_t n, kept;
  } utf8[] = {{7, 7}, {8, 7}, {9, 9}, {14, 14}, {15, 14}, {16, 14}, {17, 17}, {100, 17}, {0, 0}};
  for (const auto& c : utf8) EXPECT_EQ(Utf8CutLength(name, c.n), c.kept) << c.n;
  EXPECT_EQ(Utf8CutLength("ab\xFF\xFE" "c", 3), 3u);  // bytes that are no UTF-8 are cut anywhere

  const std::string text = "Purging M\xFCller <U+4F8B>.wav";  // the mark: bytes 15-22
  struct {
    std::size_t n, kept;
  } marked[] = {{15, 15}, {16, 15}, {22, 15}, {23, 23}, {24, 24}, {11, 11}, {200, text.size()}};
  for (const auto& c : marked) EXPECT_EQ(PathTextCutLength(text, c.n), c.kept) << c.n;
  EXPECT_EQ(PathTextCutLength("a<U+0041>bc", 4), 4u);  // no mark: cut where asked
}

}  // namespace
}  // namespace platform
