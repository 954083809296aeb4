/*
 * Pins down how a job header is written as text, read back, named and replaced on disk. The text
 * cases work on strings alone: one exact layout, a table of round trips and a table of texts the
 * reader must refuse. The naming cases compare whole names without touching the disk. The disk
 * cases share a fixture that gives a test its own scratch folder, and the two that write count the
 * folder's entries afterwards, so a leftover temporary file shows up as a failure.
 */
#include "app/core/HeaderFile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <unistd.h>

#include "tests/support/fixtures.h"

namespace headers {
namespace {

namespace fs = std::filesystem;

// Spelled out here instead of being built from kFieldNames, so a renamed or reordered field fails
// the layout test instead of changing both sides at once.
const char kNamesLine[] =
    "\"Account\",\"ReportType\",\"PatientFirstName\",\"PatientLastName\",\"MedRecNo\","
    "\"PatientNo\",\"DictatingPhysician\",\"AttendingPhysician\",\"VisitDate\",\"ReportDate\","
    "\"MiscField1\",\"MiscField2\",\"TransInitials\"\r\n";

// Starts from thirteen empty strings and sets only the listed positions, so a case names just the
// fields it is about.
JobHeaderFields Fields(std::initializer_list<std::pair<Field, std::string>> set) {
  JobHeaderFields f;
  for (auto& [k, v] : set) f[k] = v;
  return f;
}

TEST(HeaderFile, WritesTheExactTwoLineLayout) {
  JobHeaderFields f = Fields({{kAccount, "ACME"}, {kPatientLastName, "Smith"},
                              {kPatientFirstName, "John"}, {kTransInitials, "jd"}});
  // Values follow the Field order and not the order of the list above, so John comes before Smith;
  // the eight empty fields after Smith still hold their places before the initials.
  EXPECT_EQ(FormatHeaderFile(f),
            std::string(kNamesLine) +
                "\"ACME\",\"\",\"John\",\"Smith\",\"\",\"\",\"\",\"\",\"\",\"\",\"\",\"\",\"jd\"\r\n");
}

// Written and expected values are kept apart because writing drops outer blanks and line breaks:
// an account of A between blanks comes back as A alone.
struct RoundTrip {
  const char* what;
  JobHeaderFields written;
  JobHeaderFields readBack;
};

class HeaderRoundTrip : public ::testing::TestWithParam<RoundTrip> {};

TEST_P(HeaderRoundTrip, ReadsBackWhatWasWritten) {
  const RoundTrip& c = GetParam();
  std::optional<JobHeaderFields> back = ParseHeaderFile(FormatHeaderFile(c.written));
  ASSERT_TRUE(back) << c.what;
  EXPECT_EQ(*back, c.readBack) << c.what;
}

// A value of one double quote is written as four: two around it and two for itself. A reader that
// took the second for the closing quote could shift the later fields, which the "end" in the last
// field would show.
INSTANTIATE_TEST_SUITE_P(
    Table, HeaderRoundTrip,
    ::testing::Values(
        RoundTrip{"all empty", {}, {}},
        RoundTrip{"quotes inside values keep the later columns in place",
                  Fields({{kAccount, "say \"hi\""}, {kReportType, "\""}, {kMedRecNo, "\"\""},
                          {kTransInitials, "end"}}),
                  Fields({{kAccount, "say \"hi\""}, {kReportType, "\""}, {kMedRecNo, "\"\""},
                          {kTransInitials, "end"}})},
        RoundTrip{"commas inside values",
                  Fields({{kPatientLastName, "Smith, Jr."}, {kVisitDate, "1,2,3"},
                          {kMiscField2, ","}}),
                  Fields({{kPatientLastName, "Smith, Jr."}, {kVisitDate, "1,2,3"},
                          {kMiscField2, ","}})},
        RoundTrip{"blanks are trimmed except in the report type",
                  Fields({{kAccount, "  A  "}, {kReportType, "  Op note "}, {kMiscField1, "\tx\t"}}),
                  Fields({{kAccount, "A"}, {kReportType, "  Op note "}, {kMiscField1, "x"}})},
        RoundTrip{"line breaks inside values are removed",
                  Fields({{kPatientFirstName, "Jo\r\nhn"}, {kReportType, "a\nb\r"}}),
                  Fields({{kPatientFirstName, "John"}, {kReportType, "ab"}})},
        RoundTrip{"8-bit bytes pass unchanged",
                  Fields({{kPatientLastName, "M\xfcller"}, {kMiscField1, "\xe9t\xe9"}}),
                  Fields({{kPatientLastName, "M\xfcller"}, {kMiscField1, "\xe9t\xe9"}})}));

struct Malformed {
  const char* what;
  std::string text;
};

class HeaderRejected : public ::testing::TestWithParam<Malformed> {};

TEST_P(HeaderRejected, IsNotTaken) {
  EXPECT_FALSE(ParseHeaderFile(GetParam().text)) << GetParam().what;
}

// Thirteen good values, so that a case built with them is refused for its line count or its first
// line, not for its values.
const std::string kValues = "\"a\",\"b\",\"c\",\"d\",\"e\",\"f\",\"g\",\"h\",\"i\",\"j\",\"k\",\"l\",\"m\"\r\n";

INSTANTIATE_TEST_SUITE_P(
    Table, HeaderRejected,
    ::testing::Values(Malformed{"empty file", ""},
                      Malformed{"one line", kNamesLine},
                      Malformed{"an empty third line", kNamesLine + kValues + "\r\n"},
                      Malformed{"three lines", kNamesLine + kValues + "\"x\"\r\n"},
                      Malformed{"first line without a quote",
                                std::string("Account,ReportType\r\n") + kValues},
                      Malformed{"first line begins with a blank",
                                std::string(" ") + kNamesLine + kValues},
                      Malformed{"empty first line", "\r\n" + kValues}));

// In the first text the two adjacent commas make an empty fourth item, so e lands in the fifth
// field, kMedRecNo. An unterminated quote takes the rest of the line, its comma included. Fourteen
// commas put the extra item fifteenth, past the last field, which leaves thirteen empty values.
TEST(HeaderFile, ReaderAcceptsOtherLineEndsAndLooseSeparators) {
  struct Case {
    std::string text;
    JobHeaderFields want;
  } cases[] = {
      {"\"Account\"\n\"a\" , \"b\",c ,, \"e\"", Fields({{kAccount, "a"}, {kReportType, "b"},
                                                       {kPatientFirstName, "c"},
                                                       {kPatientLastName, ""},
                                                       {kMedRecNo, "e"}})},
      {"\"x\"\r\"1\",\"2\"\r", Fields({{kAccount, "1"}, {kReportType, "2"}})},
      {"\"x\"\r\n\"unterminated, value", Fields({{kAccount, "unterminated, value"}})},
      {"\"x\"\r\n" + std::string(14, ',') + "\"extra\"", {}},
  };
  for (const Case& c : cases) {
    std::optional<JobHeaderFields> got = ParseHeaderFile(c.text);
    ASSERT_TRUE(got) << c.text;
    EXPECT_EQ(*got, c.want) << c.text;
  }
}

struct NameCase {
  const char* job;
  const char* last;
  const char* first;
  const char* want;
};

// Bad characters are replaced one for one: the six characters of ../../ become six underscores,
// while the single dot in St. John stays. The literal with \x01 is split before the b because
// \x01b would be read as one hex escape.
TEST(HeaderFile, NewFileNames) {
  const NameCase cases[] = {
      {"N 0923-004-123450000 01 visit.dss", "Smith", "John",
       "_ 0923-004-123450000 01 visitSmith, John.hdr"},
      {"N 0923-004-123450000 01 visit.dss", "", "", "_ 0923-004-123450000 01 visit, .hdr"},
      {"S~0923-004-123450000 01 visit.dss", " Smith ", " John", "_ 0923-004-123450000 01 visitSmith, John.hdr"},
      {"N 0923-004-123450000 01.wav", "../../etc", "x/y\\z", "_ 0923-004-123450000 01______etc, x_y_z.hdr"},
      {"N 0923-004-123450000 01.wav", "Lee\r\n", "A\x01" "b", "_ 0923-004-123450000 01Lee, A_b.hdr"},
      {"N 0923-004-123450000 01.wav", "St. John", "..", "_ 0923-004-123450000 01St. John, __.hdr"},
      // The patient's name is Windows-1252; the file's name is UTF-8.
      {"N 1213-001-1234 0000 00 Bericht M\xC3\xBCller.wav", "Wei\xDF", "\xC9va",
       "_ 1213-001-1234 0000 00 Bericht M\xC3\xBCllerWei\xC3\x9F, \xC3\x89va.hdr"},
  };
  for (const NameCase& c : cases)
    EXPECT_EQ(NewHeaderFileBaseName(c.job, c.last, c.first), c.want) << c.last << "/" << c.first;
  EXPECT_EQ(NewHeaderFileName("/data", "N 0923-004-123450000 01 visit.dss", "Smith", "John"),
            "/data/Headers/_ 0923-004-123450000 01 visitSmith, John.hdr");
}

class HeaderFileOnDisk : public ::testing::Test {
 protected:
  // The process ID and test name keep parallel runs apart; clearing first removes what an ended
  // process with the same ID may have left.
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("hdr_test_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "Headers");
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

TEST_F(HeaderFileOnDisk, RewriteKeepsTheExistingNameAndReplacesTheWholeFile) {
  const std::string path = (dir_ / "Headers" / "_ 0923-004-123450000 01 visitSmith, John.hdr").string();
  // The first version carries 200 extra characters, so a rewrite that left the old tail in place
  // would fail the byte comparison below.
  JobHeaderFields f = Fields({{kPatientLastName, "Smith"}, {kPatientFirstName, "John"},
                              {kMiscField1, std::string(200, 'x')}});
  ASSERT_TRUE(WriteHeaderFile(path, f));
  f[kPatientLastName] = "Jones";
  f[kMiscField1] = "short";
  std::string error;
  ASSERT_TRUE(WriteHeaderFile(path, f, &error)) << error;
  EXPECT_EQ(tmtest::ReadFile(path), FormatHeaderFile(f));
  std::optional<JobHeaderFields> back = ReadHeaderFile(path);
  ASSERT_TRUE(back);
  EXPECT_EQ((*back)[kPatientLastName], "Jones");
  // Only the one file: no temporary left behind, no second name for the patient.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_ / "Headers"), fs::directory_iterator()), 1);
}

TEST_F(HeaderFileOnDisk, FailedWriteReportsAndKeepsThePreviousFile) {
  JobHeaderFields good = Fields({{kAccount, "keep"}});
  std::string error;
  EXPECT_FALSE(WriteHeaderFile((dir_ / "NoSuchFolder" / "h.hdr").string(), good, &error));
  EXPECT_FALSE(error.empty());
  // A folder standing where the file should go cannot be replaced by it.
  const std::string path = (dir_ / "Headers" / "h.hdr").string();
  // The folder gets something inside it because a rename could otherwise replace an empty folder
  // on some systems.
  fs::create_directories(path + "/inside");
  error.clear();
  EXPECT_FALSE(WriteHeaderFile(path, good, &error));
  EXPECT_FALSE(error.empty());
  EXPECT_TRUE(fs::is_directory(path + "/inside"));
  // The one entry is the folder h.hdr itself, so no temporary file was left beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_ / "Headers"), fs::directory_iterator()), 1);
}

TEST_F(HeaderFileOnDisk, MissingFileReadsAsNothing) {
  EXPECT_FALSE(ReadHeaderFile((dir_ / "Headers" / "none.hdr").string()));
}

}  // namespace
}  // namespace headers
