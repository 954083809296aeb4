// New job and header file names made from Windows-1252 texts (user and author IDs,
// work types, a source name from an old recorder) are valid UTF-8, and the fixed
// columns are cut by characters, never inside one.
#include <gtest/gtest.h>

#include "app/core/HeaderFile.h"
#include "app/core/Import.h"
#include "app/core/JobName.h"
#include "platform/text.h"

namespace {

TEST(NewNames, TextsFromEightBitFilesBecomeUtf8InFileNames) {
  const importer::SourceParts source = importer::SplitSourceName("Bericht M\xC3\xBCller \xE4\xBE\x8B.WAV");
  const importer::DssHeader header{"\xC4" "B1", 5, " Br\xFC" "cke ", false};
  struct Case {
    std::string got, want;
  } cases[] = {
      {importer::PlainRuleName("type1", "1213", 1, "\xE4\xF6\xFC" "1 ", 0, source, true),
       "type1/N 1213-001-\xC3\xA4\xC3\xB6\xC3\xBC" "1 0000 00 Bericht M\xC3\xBCller \xE4\xBE\x8B.wav"},
      // Five characters wide, cut before the conversion: no letter is cut in half.
      {importer::PlainRuleName("type1", "1213", 2, "\xE4\xF6\xFC\xE4\xF6\xFC", 0, source, false),
       "type1/N 1213-002-\xC3\xA4\xC3\xB6\xC3\xBC\xC3\xA4\xC3\xB6" "0000 00 .wav"},
      {importer::MessageRuleName(5, "1213", 3, "\xC9va", 7), "Type5/N 1213-003-\xC3\x89va  0000 07 message.wav"},
      {importer::HeaderRuleName("type1", "1213", 4, header, 0, source, false),
       "type1/N 1213-004-\xC3\x84" "B1  0000 00 J-5 W-Br\xC3\xBC" "cke.wav"},
      // A source named in Windows-1252 by an old recorder.
      {importer::PlainRuleName("type1", "1213", 5, "1234 ", 0, importer::SplitSourceName("M\xFCller.wav"), true),
       "type1/N 1213-005-1234 0000 00 M\xC3\xBCller.wav"},
      {importer::KeptName("S 0312-004-1234 0000 07 M\xFCller.wav").value_or(""),
       "N 0312-004-1234 0000 07 M\xC3\xBCller.wav"},
      // A transcriber ID from the user list.
      {jobs::ChangedStatusName("U 0312-004-1234 0000 07 x.wav", 'D', false, "\xC9ric"),
       "D 0312-004-1234 \xC3\x89ric07 x.wav"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.got, c.want);
    EXPECT_TRUE(platform::IsValidUtf8(c.got)) << c.got;
  }
}

}  // namespace
