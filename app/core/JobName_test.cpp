/*
 * Pins down how a job's file name is taken apart, rebuilt, compared, renamed, sent to a server and
 * found again on disk. The first tests are tables over plain strings and touch no files. The
 * JobFilesTest group then makes a temporary folder the current one, because the functions under
 * test use relative paths such as Headers and type1. The last group follows names to their server
 * form and back. Through all of them runs one fixed column layout, so most expected values can be
 * checked by counting characters.
 */
#include "app/core/JobName.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "app/core/LocalJobList.h"
#include "platform/env.h"
#include "tests/support/fixtures.h"

using namespace jobs;

namespace {

// Counted from zero: status letter at 0, blank or '~' at 1, date at 2-5, day number at 7-9,
// dictator at 11-15, transcriber at 16-20, location at 21-22, a blank at 23 and the tail from 24
// up to the extension.
const std::string kJob = "N 0312-004-1234 0000 07 dictation1.wav";

// Each name is parsed and then built again, so a field that Parse reads but Build writes
// differently fails here even if the single values look right.
TEST(JobFileNameTest, ParsesColumnsAndBuildsTheSameName) {
  struct Case {
    std::string name;
    char status;
    bool stat;
    int seq;
    // Both ID columns keep their full five characters. "1234 " therefore carries its blank, while
    // in "123455678100" the columns touch and split as 12345, 56781 and 00.
    std::string dictator, transcriber, location, tail, ext;
  };
  const Case cases[] = {
      {kJob, 'N', false, 4, "1234 ", "0000 ", "07", "dictation1", ".wav"},
      {"S~0312-004-1234 0000 07 src J-5 W-Op.dss", 'S', true, 4, "1234 ", "0000 ", "07", "src J-5 W-Op", ".dss"},
      {"T 0312-004-123455678100 x.wav", 'T', false, 4, "12345", "56781", "00", "x", ".wav"},
      {"U 1231-999-1234 5678 07 a.wa_", 'U', false, 999, "1234 ", "5678 ", "07", "a", ".wa_"},
      {"N 0312-004-1234 0000 07 .wav", 'N', false, 4, "1234 ", "0000 ", "07", "", ".wav"},
      {"S 0101-012-9999 0000 00 message.wav", 'S', false, 12, "9999 ", "0000 ", "00", "message", ".wav"},
      // More than three digits: the whole run is the number and the columns after it move on.
      {"N 0312-1000-1234 0000 07 a.wav", 'N', false, 1000, "1234 ", "0000 ", "07", "a", ".wav"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto j = JobFileName::Parse(c.name);
    // A fatal check, because the lines below read through the optional and would have nothing to
    // read if parsing had failed.
    ASSERT_TRUE(j.has_value());
    EXPECT_EQ(j->status, c.status);
    EXPECT_EQ(j->statMark, c.stat);
    EXPECT_EQ(j->sequence, c.seq);
    EXPECT_EQ(j->dictator, c.dictator);
    EXPECT_EQ(j->transcriber, c.transcriber);
    EXPECT_EQ(j->location, c.location);
    EXPECT_EQ(j->tail, c.tail);
    EXPECT_EQ(j->ext, c.ext);
    // The round trip also shows that a set statMark comes back as '~' and that the number 1000 is
    // written in full, not cut to three digits.
    EXPECT_EQ(j->Build(), c.name);
  }
}

TEST(JobFileNameTest, RejectsNamesOutsideTheLayout) {
  // Apart from the first two, these names break the layout in one place each: a letter in the
  // date, a number of two digits, a '+' for a dash, an end before the location, no blank after the
  // location, and a second character that is neither blank nor '~'.
  for (const char* bad : {"", "note.txt", "N 03a2-004-1234 0000 07 a.wav", "N 0312-04-1234 0000 07 a.wav",
                          "N 0312-004+1234 0000 07 a.wav", "N 0312-004-1234 00", "N 0312-004-1234 0000 07x.wav", "NX0312-004-1234 0000 07 a.wav"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(JobFileName::Parse(bad).has_value());
  }
}

// Fields set by hand need not have their column width. Build pads "12" with three blanks and cuts
// "1234567" to 12345, so that the later columns stay in place.
TEST(JobFileNameTest, BuildPadsAndCutsFields) {
  // Transcriber and mark are not set in this test, so the expected names also fix their defaults:
  // "0000 " and a blank.
  JobFileName j;
  j.status = 'S';
  j.date = "0704";
  j.sequence = 7;
  j.dictator = "12";
  j.location = "03";
  j.tail = "J-12 W-Cardio";
  j.ext = ".dss";
  EXPECT_EQ(j.Build(), "S 0704-007-12   0000 03 J-12 W-Cardio.dss");
  j.dictator = "1234567";
  // With no tail, the blank after the location is still written. The parse table reads that same
  // form back as an empty tail.
  j.tail.clear();
  EXPECT_EQ(j.Build(), "S 0704-007-123450000 03 .dss");
}

TEST(JobStatusTest, TextsAndImages) {
  struct Case {
    const char* first;
    const char* text;
    int image;
  };
  // A '~' puts "Stat" before most texts and leaves the image alone, as in D and D~, which both
  // give 2. N~ and both forms of S become plain "Stat" with image 0, and L~ stays "Locked". Case
  // matters: e and E have different texts, and n is unknown. A lone letter reads as unmarked, and
  // an empty string gives "Other" and -1.
  const Case cases[] = {
      {"N ", "New", 1}, {"N~", "Stat", 0}, {"S ", "Stat", 0}, {"S~", "Stat", 0},
      {"D ", "Downloaded", 2}, {"D~", "Stat Downloaded", 2}, {"C ", "Completed", 3},
      {"U~", "Stat Uploaded", 3}, {"Q ", "Sent for QA", 3}, {"R~", "Stat Being Review", 3},
      {"A ", "Attachment", 3}, {"M~", "Stat Marked for QA", 3}, {"T ", "Transferred", 2},
      {"T~", "Stat Transferred", 2}, {"e ", "Signature Pending", 3}, {"E ", "Signed Electronically", 3},
      {"e~", "Stat Signature Pending", 3}, {"L~", "Locked", 4}, {"X ", "Other", -1},
      {"n ", "Other", -1}, {"T", "Transferred", 2}, {"N", "New", 1}, {"", "Other", -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first);
    EXPECT_EQ(StatusText(c.first), c.text);
    EXPECT_EQ(StatusImage(c.first), c.image);
  }
}

TEST(JobStatusTest, DocumentStateImages) {
  // columns: d = 0, -1, 1, 2, 5
  struct Case {
    char letter;
    int img[5];
  };
  // For A, N and T the number chooses the image: -1 gives 6, 1 gives 0, and 2 or 5 give 1. For E,
  // M, Q, R and e the letter alone decides once the number is not 0. An unknown letter, or a
  // number of 0, gives -1.
  const Case cases[] = {
      {'A', {-1, 6, 0, 1, 1}}, {'N', {-1, 6, 0, 1, 1}}, {'T', {-1, 6, 0, 1, 1}},
      {'E', {-1, 7, 7, 7, 7}}, {'M', {-1, 2, 2, 2, 2}}, {'Q', {-1, 3, 3, 3, 3}},
      {'R', {-1, 4, 4, 4, 4}}, {'e', {-1, 5, 5, 5, 5}}, {'X', {-1, -1, -1, -1, -1}},
  };
  // Must keep the order of the img columns, since the loop pairs the two by index.
  const int ds[5] = {0, -1, 1, 2, 5};
  for (const auto& c : cases)
    for (int i = 0; i < 5; ++i) {
      SCOPED_TRACE(std::string(1, c.letter) + " d=" + std::to_string(ds[i]));
      EXPECT_EQ(DocumentStateImage(c.letter, ds[i]), c.img[i]);
    }
}

TEST(JobNameLookupTest, UserNamesAndLocations) {
  // A record is an ID of five characters followed directly by the name. "12345Bob Stone" has no
  // blank between them, and the blanks and text behind a name must not come back with it.
  const std::vector<std::string> users = {
      "1234 Dr. Ann Hale              rest-of-record",
      "12345Bob Stone                 xx",
      "5678 ",
  };
  EXPECT_EQ(LookupUserName(users, "1234 "), "Dr. Ann Hale");
  EXPECT_EQ(LookupUserName(users, "12345"), "Bob Stone");
  EXPECT_EQ(LookupUserName(users, "1234"), "Dr. Ann Hale");  // first line that starts with it
  EXPECT_EQ(LookupUserName(users, "5678 "), "");
  // An ID without a record is returned unchanged, blank included. That differs from "5678 " above,
  // which has a record with an empty name and so gives an empty answer.
  EXPECT_EQ(LookupUserName(users, "9999 "), "9999 ");
  EXPECT_EQ(LookupUserName(users, "0000 "), "0000 ");
  // An empty ID would match the beginning of whichever record came first, yet the answer has to be
  // empty and not that user's name.
  EXPECT_EQ(LookupUserName(users, ""), "");
  EXPECT_EQ(LookupUserName({}, ""), "");
  // The index of the records answers as the walk does: the first record of an
  // ID wins, and IDs of other lengths still match records that begin with them.
  const std::vector<std::string> many = {"1234 Dr. Ann Hale", "12345Bob Stone", "1234 Second Ann", "5678 ",
                                         "567", "9999 Last"};
  const UserNames index(many);
  // "1234 " has two records, "56" only begins longer ones, and "567" has its own record but the
  // earlier "5678 " also begins with it. A lookup by exact key alone would answer the last two
  // differently from the walk.
  for (const char* id : {"1234 ", "12345", "1234", "5678 ", "567", "56", "9999 ", "0000 ", "", "12345 6"}) {
    SCOPED_TRACE(id);
    EXPECT_EQ(index.Lookup(id), LookupUserName(many, id));
  }
  // The loop would also pass if both lookups were wrong in the same way, so this line fixes the
  // actual name and shows that "Second Ann" does not win.
  EXPECT_EQ(index.Lookup("1234 "), "Dr. Ann Hale");

  // The text is the location itself when it is two digits. One digit with a blank, a letter in the
  // pair or an empty string all give an empty text.
  EXPECT_EQ(LocationText("07"), "07");
  EXPECT_EQ(LocationText("7 "), "");
  EXPECT_EQ(LocationText(""), "");
  EXPECT_EQ(LocationText("a1"), "");
}

TEST(SameJobTest, Table) {
  struct Case {
    const char* a;
    const char* b;
    bool hostRule;
    bool same;
  };
  // Without the host rule, date, number, dictator, location and tail must agree, while status,
  // transcriber and extension may differ, as they do when a job is transcribed or encrypted. With
  // the host rule the location and the tail no longer count, so "07 a" and "07 b" are one job, but
  // dictators 1234 and 1235 still part them. Names too short to hold the columns are compared
  // without failing.
  const Case cases[] = {
      {"U 0312-004-1234 5678 07 a.wa_", "N 0312-004-1234 0000 07 a.wav", false, true},
      {"U 0312-004-1234 5678 07 a.wa_", "N 0312-004-1234 0000 08 a.wav", false, false},
      {"U 0312-004-1234 5678 07 a.wa_", "N 0312-004-1234 0000 08 a.wav", true, true},
      {"N 0312-004-1234 0000 07 a.wav", "N 0312-005-1234 0000 07 a.wav", false, false},
      {"N 0312-004-1234 0000 07 a.wav", "N 0312-004-1235 0000 07 a.wav", true, false},
      {"N 0312-004-1234 0000 07 a.wav", "N 0313-004-1234 0000 07 a.wav", true, false},
      {"S~0312-004-1234 9876 07 a.dss", "E 0312-004-1234 0000 07 a.ds_", false, true},
      {"N 0312-004-1234 0000 07 a.wav", "N 0312-004-1234 0000 07 b.wav", false, false},
      {"N 0312-004-1234 0000 07 a.wav", "N 0312-004-1234 0000 07 b.wav", true, true},
      // no tail: only positions 3-16 count
      {"N 0312-004-1234 0000.wav", "T 0312-004-1234 5555 99 x.wav", false, true},
      {"N 0312", "N 0312", false, true},
      {"", "", false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " | " + c.b + (c.hostRule ? " host" : ""));
    EXPECT_EQ(SameJob(c.a, c.b, c.hostRule), c.same);
  }
}

TEST(SameJobTest, HostMarker) {
  // The marker counts in upper or lower case and wherever it stands in the host name. Hosts
  // without it, and an empty host, leave the ordinary identity rule in force.
  EXPECT_TRUE(HostRule("ftp3.HARBINLOW.example"));
  EXPECT_TRUE(HostRule("harbinlow"));
  EXPECT_FALSE(HostRule("ftp.example.com"));
  EXPECT_FALSE(HostRule(""));
}

TEST(JobMaskTest, Table) {
  struct Case {
    const char* name;
    bool hostRule;
    const char* mask;
  };
  // The mask drops status, mark and extension, and puts five question marks over the transcriber,
  // so it stays the same when those change. The host rule ends it there. The question marks appear
  // only if the name goes on past the transcriber: "N 0312-004-1234 00000" is exactly 21
  // characters without its extension and gets none.
  const Case cases[] = {
      {"N 0312-004-1234 0000 07 a.wav", false, "0312-004-1234 ?????07 a"},
      {"N 0312-004-1234 0000 07 a.wav", true, "0312-004-1234 ?????"},
      {"U 0312-004-123455678 07 long tail.wa_", false, "0312-004-12345?????07 long tail"},
      {"N 0312-004-1234 0000 07.wav", false, "0312-004-1234 ?????07"},
      {"N 0312-004-1234 0000 0.wav", true, "0312-004-1234 ?????"},
      {"N 0312-004-1234 00000.wav", true, "0312-004-1234 "},
      {"N 0312-004-1234 0000 07 .wav", false, "0312-004-1234 ?????07 "},
      {"N 0312", false, "0312"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(JobMask(c.name, c.hostRule), c.mask);
  }
}

TEST(ChangeStatusNameTest, Table) {
  struct Case {
    const char* name;
    char letter;
    // Decides what happens to the urgency that the letter S carries. When true, S turns into a '~'
    // beside the new letter; when false it is lost. A '~' already in the name survives even with
    // false, as D~ to C~ shows.
    bool keep;
    // Empty leaves the transcriber column as it is; otherwise these five characters replace it.
    const char* transcriber;
    const char* result;
  };
  const Case cases[] = {
      {"S 0312-004-1234 0000 07 a.wav", 'T', true, "", "T~0312-004-1234 0000 07 a.wav"},
      {"N 0312-004-1234 0000 07 a.wav", 'T', true, "", "T 0312-004-1234 0000 07 a.wav"},
      {"S 0312-004-1234 0000 07 a.wav", 'T', false, "", "T 0312-004-1234 0000 07 a.wav"},
      {"D~0312-004-1234 0000 07 a.wav", 'C', false, "", "C~0312-004-1234 0000 07 a.wav"},
      {"N 0312-004-1234 0000 07 a.wav", 'D', false, "5678 ", "D 0312-004-1234 5678 07 a.wav"},
      {"N 0312-004-1234 0000 07 a.wav", 'S', false, "", "S 0312-004-1234 0000 07 a.wav"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ChangedStatusName(c.name, c.letter, c.keep, c.transcriber), c.result);
  }
}

TEST(DaySequenceTest, Table) {
  struct Case {
    const char* name;
    int seq;
  };
  // The whole run of digits is read, so 1000 and 1234 do not shrink to three digits, and the name
  // may end right after the run. Fewer than three digits, a letter in the run or nothing at all
  // gives 1, where Parse would refuse the name.
  const Case cases[] = {
      {"N 0312-004-1234 0000 07 a.wav", 4},
      {"N 0312-999-1234 0000 07 a.wav", 999},
      {"N 0312-1000-1234 0000 07 a.wav", 1000},
      {"N 0312-1234-1234 0000 07 a.wav", 1234},
      {"N 0312-x04-1234 0000 07 a.wav", 1},
      {"N 0312-04-1234 0000 07 a.wav", 1},
      {"N 0312-", 1},
      {"N 0312-017", 17},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(DaySequence(c.name), c.seq);
  }
}

TEST(VoiceSizesTest, KilobytesPerMinuteByExtension) {
  // The four figures are, in order, for wav, for dss and ds2, for mp3, and for everything else,
  // including names without an extension. Upper case and the endings with '_' must find the same
  // figure as the plain extension.
  VoiceSizes v{60, 102, 350, 180};
  struct Case {
    const char* name;
    int kb;
  };
  const Case cases[] = {{"a.wav", 60}, {"a.WAV", 60}, {"a.wa_", 60}, {"a.dss", 102}, {"a.ds2", 102},
                        {"a.ds_", 102}, {"a.ds2_", 102}, {"a.mp3", 350}, {"a.mp_", 350},
                        {"a.vox", 180}, {"a.wma", 180}, {"noext", 180}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(v.PerMinute(c.name), c.kb);
  }
  const std::string exts = ".wav.vox.dss.ds2.mp3.msv.dvf.m4a.mp4.mpg.wma.aif.wma";
  // The list has no ".wa" of its own. It matches because the listed ".wav" begins with it.
  EXPECT_TRUE(ExtensionListed("x.wa", exts));
  EXPECT_TRUE(ExtensionListed("X.DSS", exts));
  EXPECT_FALSE(ExtensionListed("note.txt", exts));
  EXPECT_FALSE(ExtensionListed("noext", exts));
  // The list is read as the settings wrote it: only its lower-case extensions match.
  EXPECT_FALSE(ExtensionListed("x.wav", ".WAV.DSS"));
  // Even equal spelling fails here: the file's extension is lowered to ".wav" before the search,
  // and the list is not.
  EXPECT_FALSE(ExtensionListed("x.WAV", ".WAV.DSS"));
  EXPECT_TRUE(ExtensionListed("x.DSS", ".WAV.dss"));
}

// ---------------------------------------------------------------- on disk

class JobFilesTest : public ::testing::Test {
 protected:
  // The current folder belongs to the whole process, so the old one is remembered before the
  // change and put back by TearDown for the tests that follow.
  void SetUp() override {
    oldCwd_ = platform::CurrentDir();
    // Fatal, because otherwise the test body would use its relative paths in whatever folder the
    // process was started in.
    ASSERT_TRUE(platform::SetCurrentDir(dir_.path()));
  }
  // Runs before dir_ is destroyed, so the process no longer stands in the temporary folder at that
  // point.
  void TearDown() override { platform::SetCurrentDir(oldCwd_); }
  // The content "x" is what the rename test reads back to tell a moved file from one that was
  // there before.
  void Touch(const std::string& rel) { dir_.Write(rel, "x"); }

  tmtest::TempDir dir_;
  std::string oldCwd_;
};

TEST_F(JobFilesTest, FindJobFile) {
  const std::string job = "T 0312-004-1234 5678 07 a.wav";
  Touch("Headers/~ 0312-004-1234 0000 07 aLock.hdr");    // lock files are passed over
  Touch("Headers/_ 0312-004-1234 0000 07 aSmith, J.hdr");
  Touch("Headers/_ 0312-005-1234 0000 07 aOther.hdr");
  Touch("Documents/P 0312-004-1234 0000 07 anotes.txt");
  Touch("Documents/S 0312-004-1234 0000 07 areport.doc");
  Touch("Documents/P 0312-009-1234 0000 07 areport.doc");
  struct Case {
    std::string name, ext;
    bool hostRule;
    std::string path;
  };
  // ".hdr" is looked for in Headers and the others in Documents. ".*" stands for the document
  // extensions handed in, so the notes file is passed over although it comes first by name.
  // Location 08 finds nothing until the host rule ignores the location. No match gives an empty
  // path.
  const Case cases[] = {
      {job, ".hdr", false, "Headers/_ 0312-004-1234 0000 07 aSmith, J.hdr"},
      {"U 0312-004-1234 0000 07 a.wa_", ".hdr", false, "Headers/_ 0312-004-1234 0000 07 aSmith, J.hdr"},
      {"N 0312-004-1234 0000 08 a.wav", ".hdr", false, ""},
      {"N 0312-004-1234 0000 08 a.wav", ".hdr", true, "Headers/_ 0312-004-1234 0000 07 aSmith, J.hdr"},
      {job, ".txt", false, "Documents/P 0312-004-1234 0000 07 anotes.txt"},
      {job, ".*", false, "Documents/S 0312-004-1234 0000 07 areport.doc"},
      {"N 0312-006-1234 0000 07 a.wav", ".*", false, ""},
      {"N 0312-006-1234 0000 07 a.wav", ".hdr", false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name + " " + c.ext);
    EXPECT_EQ(FindJobFile(c.name, c.ext, c.hostRule, ".doc.doc_.wpd.wpd_.docx.docx_"), c.path);
  }
}

TEST_F(JobFilesTest, FindJobFileFindsFoldersWhateverTheirCase) {
  Touch("headers/_ 0312-004-1234 0000 07 aX.hdr");
  // The path comes back with the folder's spelling on disk, "headers", which is what a
  // case-sensitive file system needs to open it.
  EXPECT_EQ(FindJobFile("N 0312-004-1234 0000 07 a.wav", ".hdr", false, ".doc"),
            "headers/_ 0312-004-1234 0000 07 aX.hdr");
}

// The index of a Headers folder that a full load reads once finds for every job the
// file FindJobFile finds by listing the folder: the first match in name order, lock
// files and other jobs' and locations' files passed over, either identity rule.
TEST_F(JobFilesTest, HeaderIndexFindsWhatFindJobFileFinds) {
  // Besides plain headers, the set holds an upper-case extension, a backup ending, tails that
  // differ only in case, names too short for the columns and one with a letter where the blank
  // belongs. They are not written in name order, so an index that kept the order of creation would
  // answer Smith where Jones comes first.
  for (const char* header : {"_ 0312-004-1234 0000 07 aSmith, J.hdr", "_ 0312-004-1234 0000 07 aJones.hdr",
                             "_ 0312-004-1234 0000 08 aAdams.hdr",  // location 08
                             "~ 0312-004-1234 0000 07 aLock.hdr", "_ 0312-004-1234 9999 07 aabc.HDR",
                             "_ 0312-005-1234 0000 07 bBrown.hdr", "_ 0312-005-1234 0000 07 b.hdr.bak",
                             "_ 0312-006-1234 0000 07 cZed.hdr", "_ 0312-006-1234 0000 07 CAllen.hdr",
                             "_ 0312-007-9999 0000 07 dWest.hdr", "_ 03.hdr", "_x.hdr",
                             "_z0312-003-1234 0000 07 fFox.hdr"})  // after others of later jobs in name order
    Touch(std::string("Headers/") + header);
  // Thirty more matches for one job, sorting between Jones and Smith, so the first must be found
  // within a long run of equal keys.
  for (int i = 10; i < 40; ++i) Touch("Headers/_ 0312-004-1234 0000 07 aPatient" + std::to_string(i) + ".hdr");
  // Not all of these have a header: 008 has none at all, and 007 has one only for another
  // dictator.
  const std::string jobs[] = {"N 0312-004-1234 0000 07 a.wav", "T 0312-004-1234 5678 07 a.wav",
                              "N 0312-004-1234 0000 08 a.wav", "U 0312-004-1234 0000 09 a.wa_",
                              "N 0312-005-1234 0000 07 b.wav", "N 0312-006-1234 0000 07 c.wav",
                              "N 0312-006-1234 0000 07 C.wav", "N 0312-007-1234 0000 07 d.wav",
                              "N 0312-008-1234 0000 07 e.wav", "N 0312-003-1234 0000 07 f.wav"};
  // Made after all the files are in place, since it answers from its own reading of the folder.
  // The same index then serves both identity rules.
  const HeaderIndex index("Headers");
  for (bool hostRule : {false, true}) {
    for (const std::string& job : jobs) {
      SCOPED_TRACE(job + (hostRule ? " (host rule)" : ""));
      EXPECT_EQ(index.Find(job, hostRule), FindJobFile(job, ".hdr", hostRule, ".doc"));
    }
  }
  // Fixed answers beside the comparison above. In the last one the host rule ignores location 08,
  // and "0000 07 aJones" sorts before "0000 08 aAdams".
  EXPECT_EQ(index.Find("T 0312-004-1234 5678 07 a.wav", false), "Headers/_ 0312-004-1234 0000 07 aJones.hdr");
  EXPECT_EQ(index.Find("N 0312-004-1234 0000 08 a.wav", false), "Headers/_ 0312-004-1234 0000 08 aAdams.hdr");
  EXPECT_EQ(index.Find("N 0312-004-1234 0000 08 a.wav", true), "Headers/_ 0312-004-1234 0000 07 aJones.hdr");
}

TEST_F(JobFilesTest, NextJobNumberAcrossTypeFolders) {
  // The result is the highest number already used on that day, not the next free one, so an empty
  // store gives 0 and the caller adds one.
  EXPECT_EQ(NextJobNumber("0312", 12), 0);  // no folders at all
  Touch("type1/N 0312-004-1234 0000 07 a.wav");
  Touch("Type12/T 0312-017-1234 0000 07 b.dss");
  Touch("type3/N 0313-900-1234 0000 07 c.wav");   // another day
  Touch("type2/N 0312-x12-1234 0000 07 d.wav");   // not a number: counts as 1
  Touch("type20/N 0312-500-1234 0000 07 e.wav");  // beyond the count
  struct Case {
    const char* date;
    int count;
    int n;
  };
  // With a count of 12, Type12 is read and gives 17. A count of 9 leaves it out, so the 4 in type1
  // is the highest. A count of 20 also brings in type20 with its 500. A day without jobs gives 0.
  const Case cases[] = {
      {"0312", 12, 17}, {"0312", 9, 4}, {"0312", 1, 4}, {"0313", 9, 900},
      {"0314", 12, 0},  {"0312", 20, 500},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.date) + " count " + std::to_string(c.count));
    EXPECT_EQ(NextJobNumber(c.date, c.count), c.n);
  }
  // A job of a later folder than the configured count still counts (type5 with count 3).
  Touch("type5/N 0314-033-1234 0000 07 f.wav");
  EXPECT_EQ(NextJobNumber("0314", 3), 33);
  // A name past the 999th job reads its whole number, so the next one is never a repeat.
  Touch("type1/N 0315-1000-1234 0000 07 g.wav");
  Touch("type1/N 0315-999-1234 0000 07 h.wav");
  // The numbers are compared as numbers; as text, "999" would sort after "1000".
  EXPECT_EQ(NextJobNumber("0315", 9), 1000);
  // The check takes only a number and no date, so it tells whether the number still fits the day's
  // range, up to 999. It is true for 999 even though a job with that number exists here.
  EXPECT_FALSE(DaySequenceFree(NextJobNumber("0315", 9) + 1));
  EXPECT_FALSE(DaySequenceFree(1000));
  EXPECT_TRUE(DaySequenceFree(999));
  EXPECT_TRUE(DaySequenceFree(1));
}

TEST_F(JobFilesTest, RenameJobNeverReplaces) {
  Touch("type1/N 0312-004-1234 0000 07 a.wav");
  // Different content, so the checks below can tell whether this file was overwritten.
  dir_.Write("type1/T 0312-004-1234 0000 07 a.wav", "other");
  std::string error;
  EXPECT_FALSE(RenameJob("type1", "N 0312-004-1234 0000 07 a.wav", "T 0312-004-1234 0000 07 a.wav", error));
  EXPECT_FALSE(error.empty());
  // After a refused rename both files must still be there with their own content, not just the
  // target.
  EXPECT_EQ(dir_.Read("type1/N 0312-004-1234 0000 07 a.wav"), "x");
  EXPECT_EQ(dir_.Read("type1/T 0312-004-1234 0000 07 a.wav"), "other");

  // Renaming a job to its present name succeeds, although a file of that name exists: it is the
  // same file and not a clash.
  EXPECT_TRUE(RenameJob("type1", "N 0312-004-1234 0000 07 a.wav", "N 0312-004-1234 0000 07 a.wav", error));
  EXPECT_TRUE(RenameJob("type1", "N 0312-004-1234 0000 07 a.wav", "U 0312-004-1234 0000 07 a.wav", error));
  EXPECT_EQ(dir_.Read("type1/U 0312-004-1234 0000 07 a.wav"), "x");
  EXPECT_FALSE(std::filesystem::exists(dir_ / "type1/N 0312-004-1234 0000 07 a.wav"));
  // A source that does not exist is a failure too.
  EXPECT_FALSE(RenameJob("type1", "gone.wav", "T gone.wav", error));
}

}  // namespace

namespace {

// The server name of a job's files, both ways: one table for the upload's names, the
// listing's reading of them and the download's way back.
// The name an older server copy takes while the new one is renamed onto its name:
// bounded whatever the target, a staging name of the target's job (and no job's name),
// and it tells which file of the job it held. An upload's staging names, also those
// older versions left, stay staging names of their job and are no moved-aside copy.
TEST(TransferNameTest, MovedAsideNames) {
  const std::string job = "N 0312-004-1234 0000 07 dictation1.wav";
  const std::string header = "_ 0312-004-1234 0000 07 dictation1Doe, Jo.hdr";
  // This name is 24 + 225 + 4 = 253 characters long, which leaves almost no room for a suffix
  // under the usual limit of 255. That is why the moved-aside name cannot simply extend the
  // target's.
  const std::string longest = "N 0312-004-1234 0000 07 " + std::string(225, 'y') + ".wav";
  for (const std::string& target : {job, header, longest}) {
    const std::string aside = ServerAsideName(target);
    // "~up", sixteen digits, a dash, sixteen digits and ".old" add up to 40, whatever the length
    // of the target.
    EXPECT_EQ(aside.size(), 40u) << target;
    EXPECT_TRUE(IsServerAsideName(aside)) << aside;
    EXPECT_TRUE(IsServerStagingName(aside)) << aside;
    EXPECT_TRUE(IsServerStagingOf(aside, job)) << aside;
    EXPECT_TRUE(IsServerAsideOf(aside, target)) << aside;
    // Neither identity rule may take the copy for the job, or a leftover would pass for the job
    // itself.
    EXPECT_FALSE(SameJob(aside, target, false) || SameJob(aside, target, true)) << aside;
    EXPECT_FALSE(JobFileName::Parse(aside)) << aside;
    // The new copy waits beside it under a staging name of the job that tells the same
    // file: the moved-aside name's digits, the staging form's end.
    const std::string waiting = ServerWaitingName(target);
    EXPECT_EQ(waiting, aside.substr(0, 36) + ".part");
    EXPECT_TRUE(IsServerStagingName(waiting)) << waiting;
    EXPECT_TRUE(IsServerStagingOf(waiting, job)) << waiting;
    EXPECT_FALSE(IsServerAsideName(waiting)) << waiting;
  }
  // Both targets belong to one job, so only the part of the name that tells the file can keep them
  // apart.
  EXPECT_NE(ServerWaitingName(job), ServerWaitingName(header));
  // The tie is to one exact file: the job's header, or the same voice file under its encrypted
  // extension, is already another one. The staging check looks at the job alone and refuses number
  // 005.
  EXPECT_FALSE(IsServerAsideOf(ServerAsideName(job), header));
  EXPECT_FALSE(IsServerAsideOf(ServerAsideName(job), "N 0312-004-1234 0000 07 dictation1.wa_"));
  EXPECT_FALSE(IsServerStagingOf(ServerAsideName(job), "N 0312-005-1234 0000 07 dictation1.wav"));
  const std::string staged = ServerStagingName(job, 0xfedcba9876543210ull);
  EXPECT_TRUE(IsServerStagingName(staged));
  // A staging name answers for the job as a whole, so one made from the voice file is also
  // recognised from the header's name.
  EXPECT_TRUE(IsServerStagingOf(staged, header));
  EXPECT_FALSE(IsServerAsideName(staged));
  const std::string aside = ServerAsideName(job);
  // Near misses: one character short, one too many, the waiting form's ending, and a name of the
  // right length whose first sixteen characters are g, which is no hexadecimal digit.
  for (const std::string& name : {aside.substr(0, 39), aside + "x", aside.substr(0, 36) + ".part",
                                  "~up" + std::string(16, 'g') + "-" + std::string(16, '0') + ".old"})
    EXPECT_FALSE(IsServerAsideName(name)) << name;
}

TEST(TransferNameTest, VoiceNamesBothWays) {
  // The second entry has mixed case to show that extensions from the settings are given back
  // exactly as written there.
  const ServerExts addl{".aif", ".AbC"};
  struct Case {
    std::string local;
    bool encrypted;
    // On the server, e and E become E and the other letters here become N, with '~' if the job was
    // urgent. Encryption replaces the last character of the extension, but ds2, m4a, mp4, mpg and
    // wma get '_' appended: cut short, wma would collide with wav in ".wa_", and mp4 and mpg with
    // mp3 in ".mp_".
    std::string server;
    // Not always the local name again. The server form has dropped the finer status letters, so T
    // comes back as N.
    std::string back;  // the name the download stores it under
  } cases[] = {
      {"N 0312-004-1234 0000 07 a.wav", false, "N 0312-004-1234 0000 07 a.wav", "N 0312-004-1234 0000 07 a.wav"},
      {"T 0312-004-1234 0000 07 a.wav", false, "N 0312-004-1234 0000 07 a.wav", "N 0312-004-1234 0000 07 a.wav"},
      {"S 0312-004-1234 0000 07 a.wav", true, "N~0312-004-1234 0000 07 a.wa_", "N~0312-004-1234 0000 07 a.wav"},
      {"T~0312-004-1234 0000 07 a.dss", true, "N~0312-004-1234 0000 07 a.ds_", "N~0312-004-1234 0000 07 a.dss"},
      {"e 0312-004-1234 5678 07 a.m4a", true, "E 0312-004-1234 5678 07 a.m4a_", "E 0312-004-1234 5678 07 a.m4a"},
      {"E 0312-004-1234 5678 07 a.DS2", true, "E 0312-004-1234 5678 07 a.ds2_", "E 0312-004-1234 5678 07 a.ds2"},
      {"U 0312-004-1234 5678 07 a.WMA", true, "N 0312-004-1234 5678 07 a.wma_", "N 0312-004-1234 5678 07 a.wma"},
      {"N 0312-004-1234 0000 07 a.mp4", true, "N 0312-004-1234 0000 07 a.mp4_", "N 0312-004-1234 0000 07 a.mp4"},
      {"N 0312-004-1234 0000 07 a.mpg", true, "N 0312-004-1234 0000 07 a.mpg_", "N 0312-004-1234 0000 07 a.mpg"},
      {"N 0312-004-1234 0000 07 a.mp3", true, "N 0312-004-1234 0000 07 a.mp_", "N 0312-004-1234 0000 07 a.mp3"},
      {"N 0312-004-1234 0000 07 a.vox", true, "N 0312-004-1234 0000 07 a.vo_", "N 0312-004-1234 0000 07 a.vox"},
      {"N 0312-004-1234 0000 07 a.msv", true, "N 0312-004-1234 0000 07 a.ms_", "N 0312-004-1234 0000 07 a.msv"},
      {"N 0312-004-1234 0000 07 a.dvf", true, "N 0312-004-1234 0000 07 a.dv_", "N 0312-004-1234 0000 07 a.dvf"},
      // The further extensions of the settings: the last character replaced, and back.
      {"N 0312-004-1234 0000 07 a.aif", true, "N 0312-004-1234 0000 07 a.ai_", "N 0312-004-1234 0000 07 a.aif"},
      {"N 0312-004-1234 0000 07 a.AbC", true, "N 0312-004-1234 0000 07 a.Ab_", "N 0312-004-1234 0000 07 a.AbC"},
      // An upper-case extension is read back in its plain lower-case form.
      {"N 0312-004-1234 0000 07 a.WAV", true, "N 0312-004-1234 0000 07 a.WA_", "N 0312-004-1234 0000 07 a.wav"},
      // An unknown marked extension stays under its server name.
      {"N 0312-004-1234 0000 07 a.xyz", true, "N 0312-004-1234 0000 07 a.xy_", "N 0312-004-1234 0000 07 a.xy_"},
      {"X 0312-004-1234 0000 07 a.wav", false, "N 0312-004-1234 0000 07 a.wav", "N 0312-004-1234 0000 07 a.wav"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(VoiceTransferName(c.local, c.encrypted), c.server) << c.local;
    EXPECT_EQ(LocalVoiceName(c.server, addl), c.back) << c.server;
    // Whatever the trip does to status and extension, the name must still count as the same job,
    // or a downloaded file would not be matched to it.
    EXPECT_TRUE(SameJob(c.local, c.back, false)) << c.local;
  }
  // An extension without the '_' mark passes through unchanged, and so do names with no extension
  // at all.
  EXPECT_EQ(LocalVoiceName("N 0312-004-1234 0000 07 a.aif", addl), "N 0312-004-1234 0000 07 a.aif");
  EXPECT_EQ(LocalVoiceName("_", addl), "_");
  EXPECT_EQ(LocalVoiceName("", addl), "");
}

TEST(TransferNameTest, AttachmentsAndNamesMatch) {
  // Attachments keep their own first letter, and '_' is always added at the end, never put in
  // place of a character.
  EXPECT_EQ(AttachmentTransferName("_ 0312-004-1234 0000 07 a Doe, Jo.hdr", true), "_ 0312-004-1234 0000 07 a Doe, Jo.hdr_");
  EXPECT_EQ(AttachmentTransferName("P 0312-004-1234 0000 07 a.doc", false), "P 0312-004-1234 0000 07 a.doc");
  // Names match as if one trailing '_' were dropped from each. "x.doc__" is then still "x.doc_"
  // and fits neither "x.doc" nor "x.doc_". Case counts.
  struct {
    const char* a;
    const char* b;
    bool match;
  } cases[] = {
      {"x.doc", "x.doc_", true}, {"x.doc_", "x.doc", true}, {"x.doc_", "x.doc_", true}, {"x.doc", "x.doc", true},
      {"x.doc__", "x.doc", false}, {"x.doc__", "x.doc_", false}, {"X.doc", "x.doc", false}, {"x.doc", "x.docx", false},
      {"", "_", true}, {"", "", true},
  };
  for (auto& c : cases) EXPECT_EQ(NamesMatch(c.a, c.b), c.match) << c.a << " / " << c.b;
}

}  // namespace
