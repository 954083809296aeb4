/*
 * Checks, with GoogleTest, how configuration text is split and read, how a setting travels down a
 * chain of Config overrides, and how a result code becomes message text and then an exception.
 * Tables of input and expected output drive the parsing, number and SetError tests, and each row's
 * input or code is printed on a mismatch. The component tests go through KIVCore::CoreConfig,
 * which returns a query's answer as a string and throws EKIVCore for a name that no class in the
 * chain takes. Message is shared state on the CCore object, so what an earlier call left there can
 * decide a later result.
 */
#include "net/core/Core.h"
#include "net/core/KIVCore.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Holds plain copies of the parsed fields, so a table row can spell out its expected result as a
// braced list.
struct Parsed {
  std::string name, value;
  int index;
  int query;
};

Parsed Parse(const char* text) {
  // A new object for each text: Parse leaves Index alone when there are no brackets, so the -1 in
  // the table is the member's initial value and not a leftover.
  ConfigSetting s;
  EXPECT_EQ(s.Parse(text), 0);
  // Built from pointer and length, so a wrong Length() fails the comparison even where the
  // characters up to the NUL agree.
  return {std::string(s.Name.Data(), s.Name.Length()), std::string(s.Value.Data(), s.Value.Length()),
          s.Index, s.Query};
}

// The name ends at the first bracket, and what stands between the closing bracket and "=" is
// dropped: "Na[2]me=v" gives "Na"... only in the index form, while brackets after "=" belong to
// the value. An unclosed "Name[4" still cuts the name but leaves the index at -1. Only a text
// without "=" is a query, so "CodePage=" sets an empty value.
TEST(ConfigSetting, ParseCases) {
  const struct {
    const char* text;
    Parsed expected;
  } cases[] = {
      {"MaxLineLength=4096", {"MaxLineLength", "4096", -1, 0}},
      {"WinsockInfo", {"WinsockInfo", "", -1, 1}},
      {"Name[3]=x", {"Name", "x", 3, 0}},
      {"Name(3)=x", {"Name", "x", 3, 0}},
      {"Name[3]", {"Name", "", 3, 1}},
      {"Na[2]me=v", {"Name", "v", 2, 0}},
      {"Name=a=b", {"Name", "a=b", -1, 0}},
      {"CodePage=", {"CodePage", "", -1, 0}},
      {"CodePage = 5", {"CodePage ", " 5", -1, 0}},
      {"Name=[1]", {"Name", "[1]", -1, 0}},
      {"Name[-2]=x", {"Name", "x", -2, 0}},
      {"Name[abc]=x", {"Name", "x", 0, 0}},
      {"Name[4", {"Name", "", -1, 1}},
      {"", {"", "", -1, 1}},
  };
  for (const auto& c : cases) {
    const Parsed p = Parse(c.text);
    EXPECT_EQ(p.name, c.expected.name) << c.text;
    EXPECT_EQ(p.value, c.expected.value) << c.text;
    EXPECT_EQ(p.index, c.expected.index) << c.text;
    EXPECT_EQ(p.query, c.expected.query) << c.text;
  }
}

// The second text is shorter and has no value, so characters left from the first would show up
// here.
TEST(ConfigSetting, ReparseClearsTheOldNameAndValue) {
  ConfigSetting s;
  ASSERT_EQ(s.Parse("LongName=LongValue"), 0);
  ASSERT_EQ(s.Parse("X"), 0);
  EXPECT_STREQ(s.Name.Data(), "X");
  EXPECT_STREQ(s.Value.Data(), "");
  EXPECT_EQ(s.Query, 1);
  EXPECT_TRUE(s.Is("x"));
  EXPECT_FALSE(s.Is("XY"));
}

// "0x1f" reads 1 because the small f ends the number, and "0X-10" reads -16 because the sign is
// looked for after the prefix. 4294967297 is 2^32 + 1, which wraps to 1; read as hexadecimal, only
// its last eight digits, 94967297, remain.
TEST(ConfigValues, Readers) {
  const struct {
    const char* text;
    int asInt, asHex, asHexOrInt;
  } cases[] = {
      {"-12abc", -12, -0x12, -12},  // small letters end a hex number,
      {"abc", 0, 0, 0},
      {"+5", 0, 0, 0},
      {"", 0, 0, 0},
      {"0x1F", 0, 0, 31},
      {"0x1f", 0, 0, 1},
      {"0X-10", 0, 0, -16},
      {"31", 31, 0x31, 31},
      {"4294967297", 1, std::int32_t(0x94967297u), 1},  // accumulated in 32 bits
      {"1E", 1, 0x1E, 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ConfigValueInt(c.text), c.asInt) << c.text;
    EXPECT_EQ(ConfigValueInt2(c.text), c.asInt) << c.text;
    EXPECT_EQ(ConfigValueHex(c.text), c.asHex) << c.text;
    EXPECT_EQ(ConfigValueHexOrInt(c.text), c.asHexOrInt) << c.text;
  }
  for (const char* yes : {"true", "TRUE", "Yes", "1"}) EXPECT_TRUE(ConfigValueFlag(yes)) << yes;
  // The whole text has to match: "yes " fails for its trailing blank.
  for (const char* no : {"false", "0", "", "2", "yes ", "on"}) EXPECT_FALSE(ConfigValueFlag(no)) << no;
}

TEST(StrSplitAt, CutsAtTheFirstOccurrence) {
  // An array and not a pointer to a literal, because the split writes a NUL into the text.
  char reply[] = "213 1024 extra";
  char* rest = StrSplitAt(reply, ' ');
  EXPECT_STREQ(reply, "213");
  EXPECT_STREQ(rest, "1024 extra");
  char whole[] = "213";
  rest = StrSplitAt(whole, ' ');
  EXPECT_STREQ(whole, "213");
  EXPECT_STREQ(rest, "");
  // Without a separator the result points at the text's own terminator, so a caller can go on
  // reading it without a null check.
  EXPECT_EQ(rest, whole + 3);
}

// The settings CCore knows and the end of the chain, through a component.
TEST(CCore, ConfigThroughTheComponent) {
  CCore core;
  EXPECT_EQ(core.Init(), 1);
  EXPECT_EQ(KIVCore::CoreConfig(core, "CodePage"), "0");
  EXPECT_EQ(KIVCore::CoreConfig(core, "CodePage=1252"), "");
  EXPECT_EQ(KIVCore::CoreConfig(core, "codepage"), "1252");
  EXPECT_EQ(KIVCore::CoreConfig(core, "CodePage="), "");
  EXPECT_EQ(KIVCore::CoreConfig(core, "CODEPAGE"), "0");
  EXPECT_EQ(KIVCore::CoreConfig(core, "CharsetMode"), "0");  // the 8-bit code page is 1252
  // The mode is kept in eight bits: 257 is 0x101, and the low byte 1 is what the query returns.
  EXPECT_EQ(KIVCore::CoreConfig(core, "CharsetMode=257"), "");
  EXPECT_EQ(KIVCore::CoreConfig(core, "charsetmode"), "1");

  // "CodePage = 5" is refused because nothing is trimmed: the name parsed is "CodePage " with its
  // blank. The empty text is a query for an empty name.
  for (const char* text : {"CodePage = 5", "NoSuchSetting", "NoSuchSetting=1", ""}) {
    try {
      KIVCore::CoreConfig(core, text);
      // Reached only when no exception came, so a setting accepted by mistake fails the test.
      ADD_FAILURE() << "accepted " << text;
    } catch (const EKIVCore& e) {
      EXPECT_EQ(e.Code(), -1);
      EXPECT_STREQ(e.what(), "-1: Unknown config setting.") << text;
    }
  }
}

// A derived class's Config handles its own names and hands the rest down.
class Derived : public CCore {
 public:
  int Config(ConfigSetting& setting, const char** result) override {
    if (setting.Is("Flag")) {
      // The query has to be answered before the assignment below: its Value is empty, which reads
      // as false and would clear the flag.
      if (setting.Query) return AnswerFlag(flag, result);
      flag = ConfigValueFlag(setting.Value.Data());
      return 0;
    }
    return CCore::Config(setting, result);
  }
  bool flag = false;
};

TEST(CCore, ConfigChainReachesTheBase) {
  Derived core;
  core.Init();
  EXPECT_EQ(KIVCore::CoreConfig(core, "Flag"), "False");
  EXPECT_EQ(KIVCore::CoreConfig(core, "flag=YES"), "");
  EXPECT_EQ(KIVCore::CoreConfig(core, "Flag"), "True");
  EXPECT_EQ(KIVCore::CoreConfig(core, "CodePage=932"), "");
  // Read from the member itself, which shows that the base stored the value passed down to it.
  EXPECT_EQ(core.CodePage, 932);
  EXPECT_THROW(KIVCore::CoreConfig(core, "Other"), EKIVCore);
}

TEST(CCore, ErrorTextAndSetError) {
  CCore core;
  core.Init();
  EXPECT_EQ(core.ErrorText(10061), 0);
  EXPECT_STREQ(core.Message.Data(), "[10061] Connection refused");
  EXPECT_EQ(core.ErrorText(12345), 1);
  EXPECT_STREQ(core.Message.Data(), "[12345] (no description available)");
  EXPECT_EQ(core.ErrorText(11002), 0);
  EXPECT_STREQ(core.Message.Data(),
               "[11002] Non-authoritative 'Host not found' (try again or check DNS setup)");

  const struct {
    const char* before;
    int code;
    const char* after;
  } cases[] = {
      {"", 0, ""},
      {"kept", 0, "kept"},
      {"Timeout.", 301, "Interrupted."},
      {"anything", 200, "Out of memory."},
      {"", 10054, "[10054] Connection reset by peer"},
      {"Unexpected server reply.", 141, "Unexpected server reply."},
      {"", 141, "[141] (no description available)"},
  };
  // The text set before each call matters: code 0 changes nothing, 301 and 200 replace what is
  // there, and other codes fill in only an empty text.
  for (const auto& c : cases) {
    core.Message.SetText(c.before);
    EXPECT_EQ(core.SetError(c.code), c.code);
    EXPECT_STREQ(core.Message.Data(), c.after) << c.code;
  }
  EXPECT_STREQ(WinsockErrorDescription(10066), "Directory not empt");
  EXPECT_EQ(WinsockErrorDescription(0), nullptr);
}

TEST(KIVCore, TreatErrRaisesWithCodeAndText) {
  CCore core;
  core.Init();
  EXPECT_NO_THROW(KIVCore::TreatErr(core, 0));

  try {
    KIVCore::TreatErr(core, 10049);
    ADD_FAILURE();
  } catch (const EKIVCore& e) {
    // The code appears twice in the text: the exception puts "10049: " in front, and the bracketed
    // one comes from the Winsock text filled in because Init left the message empty.
    EXPECT_EQ(e.Code(), 10049);
    EXPECT_STREQ(e.what(), "10049: [10049] Can't assign requested address");
  }

  // A text already present is kept for 143, so the exception carries it instead of a description
  // looked up by code.
  core.Message.SetText("Busy performing current action.");
  try {
    KIVCore::TreatErr(core, 143);
    ADD_FAILURE();
  } catch (const EKIVCore& e) {
    EXPECT_EQ(e.Code(), 143);
    EXPECT_STREQ(e.what(), "143: Busy performing current action.");
  }

  // Code 200 arrives as std::bad_alloc and not as EKIVCore, with the third argument as its text;
  // the message left from the step above does not show.
  try {
    KIVCore::TreatErr(core, 200, "Out of memory in the FTP component.");
    ADD_FAILURE();
  } catch (const std::bad_alloc& e) {
    EXPECT_STREQ(e.what(), "Out of memory in the FTP component.");
  }
}

TEST(EKIVCore, MessageIsCodeColonText) {
  const EKIVCore e(116, "The FirewallPort is invalid (0).");
  EXPECT_EQ(e.Code(), 116);
  EXPECT_STREQ(e.what(), "116: The FirewallPort is invalid (0).");
  const EKIVCore negative(-1, "Unknown config setting.");
  EXPECT_STREQ(negative.what(), "-1: Unknown config setting.");
}

}  // namespace
