// The custom reports, the job properties report and the job report against
// expected files laid out by hand, over a small store of four jobs and the
// simulated word processor.
#include "app/core/CustomReport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <ctime>
#include <functional>
#include <memory>

#include "app/core/Reports.h"
#include "platform/dialogs.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "platform/locale.h"
#include "platform/word/simulated.h"
#include "tests/support/FakeClock.h"
#include "tests/support/FakeDialogs.h"
#include "tests/support/fixtures.h"

namespace reports {
namespace {

using platform::DateTime;
namespace word = platform::word;

// B gives a run of blanks that leaves the line open, while D gives a run of dashes and also ends
// the line with CR LF. An expected text therefore never adds a line end after D.
std::string B(int n) { return std::string(static_cast<std::size_t>(n), ' '); }
std::string D(int n) { return std::string(static_cast<std::size_t>(n), '-') + "\r\n"; }

// ---------------------------------------------------------------- arithmetic

TEST(TurnAroundArithmetic, WholeWallClockSeconds) {
  // Each row is checked twice: once for the exact seconds, once for the hh:mm text made from them.
  // The dates cross a month, a year and 29 February, so a difference taken field by field would
  // fail.
  struct Case {
    DateTime start, end;
    std::int64_t seconds;
    std::string hhmm;  // whole minutes, truncated toward zero
  } cases[] = {
      {{2024, 3, 5, 8, 0, 0, 0}, {2024, 3, 5, 9, 0, 0, 0}, 3600, "01:00"},
      {{2024, 1, 31, 23, 0, 0, 0}, {2024, 2, 1, 1, 0, 0, 0}, 7200, "02:00"},
      {{2023, 12, 31, 23, 30, 0, 0}, {2024, 1, 1, 0, 15, 0, 0}, 2700, "00:45"},
      {{2024, 3, 5, 14, 30, 0, 0}, {2024, 3, 5, 10, 0, 59, 0}, -16141, "-04:29"},
      {{2024, 2, 28, 0, 0, 0, 0}, {2024, 3, 1, 0, 0, 0, 0}, 2 * 86400, "48:00"},
      {{2024, 3, 5, 10, 0, 0, 0}, {2024, 3, 5, 10, 0, 59, 0}, 59, "00:00"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SecondsBetween(c.start, c.end), c.seconds);
    // The division drops part minutes toward zero before formatting. From 14:30:00 back to
    // 10:00:59 is -16141 seconds, which gives -269 minutes and so "-04:29"; rounding down would
    // give -270 and "-04:30".
    EXPECT_EQ(MinutesToHHMM(SecondsBetween(c.start, c.end) / 60), c.hhmm);
  }
  // Hours do not wrap at 24 and may take three digits: 1565 minutes are 26 x 60 + 5, and 7380 are
  // 123 x 60.
  EXPECT_EQ(MinutesToHHMM(45), "00:45");
  EXPECT_EQ(MinutesToHHMM(1565), "26:05");
  EXPECT_EQ(MinutesToHHMM(7380), "123:00");
  // Averages: the seconds' sum over 60 x count, truncated toward zero.
  EXPECT_EQ(AverageMinutes(100 * 60, 3), 33);
  // Minus 6000 seconds over 180 is -33.3, so truncation gives -33 where rounding down would give
  // -34.
  EXPECT_EQ(AverageMinutes(-100 * 60, 3), -33);
  // 179 seconds over three jobs stay below the divisor of 180, so the average is 0 minutes.
  EXPECT_EQ(AverageMinutes(179, 3), 0);
  // With no jobs the divisor would be 0; the function must answer 0 instead of dividing.
  EXPECT_EQ(AverageMinutes(0, 0), 0);
}

// The job number holds a month and day but no year, so the year comes from the row's date, and the
// day counts at its last second, 23:59:59. The start is whichever of the two moments comes first.
TEST(TurnAroundArithmetic, StartIsTheEarlierOfFileDateAndJobNumberDay) {
  struct Case {
    std::string name;
    DateTime rowDate, start;
    // Tells whether the number names a real day in that year, not whether that day was chosen as
    // the start: the first row has true although the file's date wins.
    bool numberIsDay;
  } cases[] = {
      // 10:00 on the job-number day is before its 23:59:59.
      {"U 0305-001-D0001T0001 01 x.dss", {2024, 3, 5, 10, 0, 0, 0}, {2024, 3, 5, 10, 0, 0, 0}, true},
      {"U 0305-001-D0001T0001 01 x.dss", {2024, 3, 6, 8, 0, 0, 0}, {2024, 3, 5, 23, 59, 59, 0}, true},
      // 31 December of the row's own year lies after 2 January.
      {"U 1231-001-D0001T0001 01 x.dss", {2024, 1, 2, 9, 0, 0, 0}, {2024, 1, 2, 9, 0, 0, 0}, true},
      // No 29 February in 2025: the file's date.
      {"U 0229-001-D0001T0001 01 x.dss", {2025, 3, 1, 9, 0, 0, 0}, {2025, 3, 1, 9, 0, 0, 0}, false},
      {"U 0229-001-D0001T0001 01 x.dss", {2024, 3, 1, 9, 0, 0, 0}, {2024, 2, 29, 23, 59, 59, 0}, true},
      {"U 13xx", {2024, 3, 1, 9, 0, 0, 0}, {2024, 3, 1, 9, 0, 0, 0}, false},
  };
  for (const Case& c : cases) {
    // Preset to the opposite of the expected answer, so a call that forgets to write the flag
    // fails the check.
    bool numberIsDay = !c.numberIsDay;
    EXPECT_EQ(TurnAroundStart(c.name, c.rowDate, &numberIsDay), c.start) << c.name;
    EXPECT_EQ(numberIsDay, c.numberIsDay) << c.name;
  }
}

// One row is tested against many criteria, each case changing a single field of an otherwise empty
// Criteria. Text fields match the start of the job's value without regard to case, while the file
// name text may match anywhere in the caption.
TEST(ReportFilterRule, PrefixesCutsAndDates) {
  jobs::JobRow row;
  row.caption = "U 0305-001-D0001T0001 01 Visit.dss";
  row.SetText(jobs::kColType, "type10");
  row.SetText(jobs::kColDateModified, "3/5/2024 10:00:00 AM");
  // The first 30 characters are "Smithsonian-Whitfield-Longname". The search text ending in "zzzz"
  // agrees up to exactly there, so it passes once it is cut to 30.
  row.SetText(jobs::kColFirstHeader + 3, "Smithsonian-Whitfield-Longname-Extra");  // last name
  // The leading blanks are the point: the search text is stripped but this value is not, so "ann"
  // is compared with "  Ann" and fails. A search text of blanks only strips to nothing and filters
  // nothing.
  row.SetText(jobs::kColFirstHeader + 2, "  Ann");                                   // first name
  struct Case {
    std::function<void(Criteria&)> set;
    bool passes;
  } cases[] = {
      {[](Criteria&) {}, true},
      {[](Criteria& c) { c.fields[kJobType] = "type1"; }, true},  // type1 also finds type10
      {[](Criteria& c) { c.fields[kJobType] = "type2"; }, false},
      {[](Criteria& c) { c.fields[kPatientLastName] = "  SMI  "; }, true},
      {[](Criteria& c) { c.fields[kPatientLastName] = "smithsonian-x"; }, false},
      // Only the first 30 characters of the search text count.
      {[](Criteria& c) { c.fields[kPatientLastName] = "Smithsonian-Whitfield-Longnamezzzz"; }, true},
      // The job's value is not stripped: leading blanks do not match.
      {[](Criteria& c) { c.fields[kPatientFirstName] = "ann"; }, false},
      {[](Criteria& c) { c.fields[kPatientFirstName] = "  "; }, true},
      {[](Criteria& c) { c.fileName = " visit "; }, true},
      {[](Criteria& c) { c.fileName = "T0001 01"; }, true},
      {[](Criteria& c) { c.fileName = "letter"; }, false},
      {[](Criteria& c) { c.from = DateTime{2024, 3, 5, 0, 0, 0, 0}; }, true},
      {[](Criteria& c) { c.from = DateTime{2024, 3, 6, 0, 0, 0, 0}; }, false},
      {[](Criteria& c) { c.to = DateTime{2024, 3, 5, 23, 59, 59, 0}; }, true},
      {[](Criteria& c) { c.to = DateTime{2024, 3, 4, 23, 59, 59, 0}; }, false},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    // A new Criteria for each case keeps one case's settings from narrowing the next.
    Criteria c;
    cases[i].set(c);
    EXPECT_EQ(ReportFilter(c).Passes(row), cases[i].passes) << "case " << i;
  }
  // A date that does not read fails whenever a picker is checked.
  row.SetText(jobs::kColDateModified, "5 March");
  // Without a date limit the unreadable date is never needed, so the row still passes.
  EXPECT_TRUE(ReportFilter(Criteria{}).Passes(row));
  Criteria dated;
  // The limit lies years after the row's other dates, so only the failure to read "5 March" can
  // make the row fail.
  dated.to = DateTime{2030, 1, 1, 0, 0, 0, 0};
  EXPECT_FALSE(ReportFilter(dated).Passes(row));
}

// ---------------------------------------------------------------- golden reports

// The store: four jobs in list order; three have a document.
struct Job {
  // These are the texts shown in the list's columns. The size is text too, and the reports' total
  // length is worked out from it and the rate for the file type, not from the length text.
  std::string caption, job, type, dictator, transcriber, size, length, date;
  std::string reportType, first, last, medRec;
  // The document's name inside the Documents folder and its content. An empty name means the job
  // has no document, and none is written.
  std::string doc, docText;
  // The creation date the simulated word processor reports for the document; it is set apart from
  // the file's own times. The turn-around time ends at this moment.
  std::optional<DateTime> created;
};

// The fixture sorts the list by name, so positions differ: kJobs[2] (1231-001) becomes row 3 and
// kJobs[3] (0306-001) becomes row 2. Blanks around " MR100 " and "  Jones ", a missing last name,
// a date without a time and a job without a document are there on purpose. Each size comes to 2
// minutes at the default rates.
const Job kJobs[] = {
    {"U 0305-001-D0001T0001 01 x.dss", "0305-001", "type1", "Adams", "Baker", "204KB", "2.00min",
     "3/5/2024 10:00:00 AM", "Consult", "John", "Smith", " MR100 ", "D 0305-001-D0001T0001 01 x.doc",
     "one two three\n", DateTime{2024, 3, 5, 14, 30, 0, 0}},
    {"U 0305-002-D0001T0002 01 y.wav", "0305-002", "type10", "Adams", "Carter", "120KB", "2.00min",
     "3/6/2024 8:00:00 AM", "Letter", "Ann", "", "", "D 0305-002-D0001T0002 01 y.doc",
     "alpha beta\n\ngamma\fdelta\n", DateTime{2024, 3, 6, 9, 0, 0, 0}},
    {"U 1231-001-D0002T0001 01 z.mp3", "1231-001", "type2", "Brown", "Baker", "700KB", "2.00min",
     "1/2/2024 9:00:00 AM", "Op Note", "Mary", "  Jones ", "MR300", "D 1231-001-D0002T0001 01 z.docx", "x y\n",
     DateTime{2024, 1, 2, 8, 0, 0, 0}},
    {"U 0306-001-D0002T0002 01 w.vox", "0306-001", "type2", "Brown", "Carter", "360KB", "2.00min", "3/6/2024",
     "", "", "", "", "", "", std::nullopt},
};

// What a case changes before its report runs.
struct Given {
  // Left as it is, the criteria let every job of the store through.
  Criteria criteria;
  bool wordStats = false, incSpaces = false;
  // Run calls this just before the report starts, so an armed failure meets the report's own calls
  // and not the set-up of the store.
  std::function<void(word::SimulatedWord&)> word;  // failures to arm
  int cancelAt = -1;                               // the job whose memo line cancels (from 0)
  // The rates that turn a file's size into minutes. The default rates give each job 2 minutes; a
  // case may set one to 0.
  jobs::VoiceSizes sizes;
};

struct Case {
  std::string name;
  // 0 is the standard report. 1 to 6 are the turn-around reports in pairs of summary and detail:
  // by transcriptionist (1, 2), by dictator (3, 4) and by job type (5, 6).
  int format;
  std::function<void(Given&)> setup;
  std::string expected;  // report1.txt, byte for byte
};

// Fixture that builds the store in a temporary folder and puts fakes in place of the dialogs, the
// clock and the word processor. Run drives one report and records what it told its host. Tests
// that loop over cases call TearDown and then SetUp themselves, in that order.
class GoldenReports : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each case of a table starts from the same store.
    list_.Clear();
    // The recorders are members and outlive a case when a test repeats SetUp, so they are emptied
    // here and not only when the fixture is made.
    memo_.clear();
    log_.clear();
    opened_.clear();
    dialogs_.boxes.clear();
    wordBasic_.reset();
    // A new simulated word processor drops the armed failures, the recorded calls and the creation
    // dates of the case before.
    sim_ = std::make_shared<word::SimulatedWord>();
    // Dates are read and written in local time; fixing the zone to UTC makes the expected texts
    // the same on every machine. tzset must follow, because the C library picks up a changed TZ
    // there.
    tz_ = std::make_unique<tmtest::ScopedEnv>("TZ", "UTC");
    tzset();
    // Must be read before the folder is changed. A second SetUp without a TearDown between would
    // record the temporary folder here, and the real starting folder would be lost.
    start_ = platform::CurrentDir();
    // The closing slash is part of the value, so that file names can simply be appended to it.
    data_ = tmp_.path() + "/";
    ASSERT_TRUE(platform::SetCurrentDir(tmp_.path()));
    // Only the addresses of these members are handed over. TearDown has to take them back before
    // the fixture goes away.
    platform::setDialogs(&dialogs_);
    platform::setClock(&clock_);
    word::SetProvider(sim_);
    for (const Job& j : kJobs) {
      jobs::JobRow r;
      r.caption = j.caption;
      r.SetText(jobs::kColStatus, "Uploaded");
      r.SetText(jobs::kColJob, j.job);
      r.SetText(jobs::kColType, j.type);
      r.SetText(jobs::kColDictator, j.dictator);
      r.SetText(jobs::kColTranscriptionist, j.transcriber);
      r.SetText(jobs::kColSize, j.size);
      r.SetText(jobs::kColLength, j.length);
      r.SetText(jobs::kColDateModified, j.date);
      r.SetText(jobs::kColDateCreated, "3/7/2024 1:05:09 PM");
      // Offsets from kColFirstHeader follow the order in which the job properties list these
      // fields: 0 is the account, 1 the report type, 2 and 3 the first and last name, 4 the
      // medical record number.
      r.SetText(jobs::kColFirstHeader + 1, j.reportType);
      r.SetText(jobs::kColFirstHeader + 2, j.first);
      r.SetText(jobs::kColFirstHeader + 3, j.last);
      r.SetText(jobs::kColFirstHeader + 4, j.medRec);
      // The offset works out as 11, between the offsets 10 and 12 that the properties test fills;
      // it stays empty.
      r.SetText(jobs::kColFirstHeader + 22 - 11, "");
      list_.AddRow(r);
      if (!j.doc.empty()) {
        const std::string path = tmp_.Write("Documents/" + j.doc, j.docText);
        // The date is kept under the document's full path, so a test that changes it later has to
        // use the same path.
        sim_->SetCreationDate(path, j.created);
      }
    }
    list_.Sort(0, true, false);  // the list's order as the user left it: by name
  }
  // Undoes SetUp: first the fakes are withdrawn, then the folder and the time zone are put back.
  // The framework calls it once more at the end, which balances the SetUp a looping test made
  // last.
  void TearDown() override {
    word::SetProvider(nullptr);
    platform::setDialogs(nullptr);
    platform::setClock(nullptr);
    platform::SetCurrentDir(start_);
    // Destroying the object puts TZ back, and only then does tzset make the C library read the old
    // value again.
    tz_.reset();
    tzset();
  }

  // Runs one report; returns report1.txt.
  std::string Run(int format, Given& s) {
    ReportRequest rq;
    rq.format = format;
    rq.criteria = s.criteria;
    rq.wordStats = s.wordStats;
    rq.incSpaces = s.incSpaces;
    rq.dataFolder = data_;
    rq.sizes = s.sizes;
    ReportHost host;
    // Emptying memo_ here means it holds the lines of the latest busy window only.
    host.busyBegin = [&] { busy_ = true; memo_.clear(); };
    int jobs = 0;  // the jobs' lines, counted from 0 (a line of the word processor's start is none)
    host.busyLine = [&](const std::string& line) {
      memo_.push_back(line);
      // Returning true is the Cancel. The && counts only job lines, so cancelAt 0 cancels at the
      // first job even when the start of the word processor was announced before it. The default
      // of -1 never equals the count.
      return line.starts_with("Getting info for ") && jobs++ == s.cancelAt;
    };
    host.busyEnd = [&] { busy_ = false; };
    // The report sorts the real list through this call, which is why a test can check afterwards
    // that the order was put back.
    host.sortList = [&](int col, bool asc) { list_.Sort(col, asc, false); };
    host.log = [&](const std::string& line) { log_.push_back(line); };
    host.open = [&](const std::string& path) { opened_.push_back(path); };
    if (s.word) s.word(*sim_);
    const bool ok = format == kStandardFormat ? StandardReport(list_, rq, host) : TurnAroundReport(list_, rq, host);
    // The busy window must be closed again on every way out, including a cancel and a failure.
    EXPECT_FALSE(busy_);
    // A report is opened exactly when the call succeeds. opened_ is not emptied by Run, so within
    // one test a run that should fail must not follow one that succeeded.
    EXPECT_EQ(ok, !opened_.empty());
    // The text comes from the disk, not from the return value. It is empty when no file was made,
    // which the test for a missing word processor relies on.
    return tmp_.Read("report1.txt");
  }

  tmtest::TempDir tmp_;
  // data_ is the data folder with its closing slash; start_ is the folder the process was in
  // before SetUp.
  std::string data_, start_;
  // Held by pointer so that TearDown can end it at a chosen moment, before tzset, and SetUp can
  // make a new one for the next case.
  std::unique_ptr<tmtest::ScopedEnv> tz_;
  platform::FakeDialogs dialogs_;
  platform::FakeClock clock_{DateTime{2024, 3, 7, 13, 5, 9, 0}};
  std::shared_ptr<word::SimulatedWord> sim_ = std::make_shared<word::SimulatedWord>();
  word::ObjectRef wordBasic_;
  jobs::JobList list_{jobs::LocalColumns()};
  // True between busyBegin and busyEnd of the report that Run drives.
  bool busy_ = false;
  // memo_ holds the lines shown in the busy window, log_ the log lines, opened_ the paths of the
  // reports opened for the user.
  std::vector<std::string> memo_, log_, opened_;
};

// Pieces of the expected files, laid out from the report layouts.
const std::string kStdHead =
    "\r\n" + B(38) + "Custom Report\r\n" +
    "\r\nFile Name            Report Type      Patient Name     Len(min)  File Date    \r\n" + D(90);
// Title and column heads are separate pieces here because the Beginning and Ending lines go
// between them when dates are checked.
const std::string kStatsTitle = "\r\n" + B(51) + "Custom Report\r\n";
const std::string kStatsColumns =
    "\r\nFile Name            Report Type      Patient Name       Pgs  Paras  Lines    Words    Chars  File Date    \r\n" +
    D(116);
// List order (by name): the 0305 jobs, then 0306, then 1231.
const std::string kStdRow1 = "U 0305-001-D0001T000 Consult          Smith, John          2.00  3/5/2024 10:00:00 AM\r\n";
// The file name is cut to 20 characters, so "U 0305-002-D0001T0002 01 y.wav" ends at "T000". With
// only a first name there is no comma.
const std::string kStdRow2 = "U 0305-002-D0001T000 Letter           Ann                  2.00  3/6/2024 8:00:00 AM\r\n";
// The number in a row's name is the job's place in kJobs, not in the report: row 4 is 0306-001 and
// prints before row 3. Its report type and patient name are empty, so only their widths remain.
const std::string kStdRow4 = "U 0306-001-D0002T000" + B(17) + B(19) + "   2.00  3/6/2024\r\n";
// The blanks around "  Jones " are stripped before the name is joined as "Jones, Mary".
const std::string kStdRow3 = "U 1231-001-D0002T000 Op Note          Jones, Mary          2.00  1/2/2024 9:00:00 AM\r\n";
const std::string kStatRow1 =
    "U 0305-001-D0001T000 Consult          Smith, John          1      1      1        3       11  3/5/2024 10:00:00 AM\r\n";
// The row of the first job when its document cannot be read: the job stays in the report, with
// every count at 0.
const std::string kStatRow1Zero =
    "U 0305-001-D0001T000 Consult          Smith, John          0      0      0        0        0  3/5/2024 10:00:00 AM\r\n";
// The counts follow from the document's text: the form feed starts page 2, there are four words,
// and the letters alone are 5 + 4 + 5 + 5 = 19. With spaces it is 20, for the single blank in
// "alpha beta".
const std::string kStatRow2 =
    "U 0305-002-D0001T000 Letter           Ann                  2      2      2        4       19  3/6/2024 8:00:00 AM\r\n";
// Zeros here are no failure: this job has no document, so there is nothing to count.
const std::string kStatRow4 = "U 0306-001-D0002T000" + B(39) + "0      0      0        0        0  3/6/2024\r\n";
const std::string kStatRow3 =
    "U 1231-001-D0002T000 Op Note          Jones, Mary          1      1      1        2        2  1/2/2024 9:00:00 AM\r\n";
// "Totals: " has 8 characters and 51 blanks follow, so the sums start at position 59, the same
// place as the page count in a row (20 for the name and 39 up to the number).
std::string Totals(const std::string& numbers) { return D(116) + "Totals: " + B(51) + numbers + "   \r\n"; }
// The minutes are whole numbers and each job of the store gives 2, so four jobs close with 8 min.
std::string Closing(int jobs, int minutes) {
  return "\r\nTotal Jobs:  " + std::to_string(jobs) + "       Total Length:  " + std::to_string(minutes) + " min\r\n";
}

// The heading takes two lines, the second starting under "No. of". Reports by transcriptionist,
// dictator and job type share it.
const std::string kSummaryHead =
    "\r\nUser ID  Transcriptionist                      No. of            Length            TAT Avg\r\n" + B(47) +
    "Files              (Min)            (hh:mm)\r\n" + D(90);
const std::string kDetailHead =
    "\r\nJob    Stat Type Dictator      Transcr       Med Rec No.            Length        TAT Avg\r\n" + D(90);
// From 10:00 to 14:30 on the same day is 04:30. "type1" prints as 1, and the medical record number
// loses the blanks it has in the store.
const std::string kDetail1 = "0305-001 U   1   Adams         Baker         MR100" + B(17) + "2.00min" + B(10) + "04:30\r\n";
// The document was made at 8:00, an hour before the file's date of 9:00, so the time is negative.
// The minus sign takes one of the blanks before it, hence 9 and not 10.
const std::string kDetail3 = "1231-001 U   2   Brown         Baker         MR300" + B(17) + "2.00min" + B(9) + "-01:00\r\n";
// The file's date is 6 March 8:00, but the job number names 5 March, so the start is 23:59:59 of
// that day. To 9:00 on 6 March are 32401 seconds, which truncate to 540 minutes, or 09:00.
const std::string kDetail2 = "0305-002 U   10  Adams         Carter" + B(8) + B(22) + "2.00min" + B(10) + "09:00\r\n";
const std::string kFooterDashes = B(81) + "--------\r\n";
// The average is taken over the seconds of all jobs, not over the groups' averages: 16200 + 32401
// - 3600 = 45001 seconds, over 60 x 3 gives 250 minutes, printed as 04:10.
std::string TatTotals(int jobs, const std::string& avg) {
  return "\r\nTotal Jobs:  " + std::to_string(jobs) + "       Total Length:  " + std::to_string(2 * jobs) +
         " min       Avg TAT (hh:mm):  " + avg + " \r\n";
}

// Run and the case loop call the setup without testing it for being empty, so a case that changes
// nothing still needs a function.
void NoCriteria(Given&) {}

// Builds the table for the test below. The fixed cases come first; the loops then add one case for
// each call of the word processor that can fail, so a newly used call needs its name in a list
// here.
std::vector<Case> Cases() {
  std::vector<Case> cases = {
      {"standard", 0, NoCriteria, kStdHead + kStdRow1 + kStdRow2 + kStdRow4 + kStdRow3 + Closing(4, 8)},
      {"standard, a rate of 0 counts nothing", 0, [](Given& s) { s.sizes.wav = 0; },
       kStdHead + kStdRow1 + kStdRow2 + kStdRow4 + kStdRow3 + Closing(4, 6)},
      {"standard, dates checked", 0,
       [](Given& s) {
         s.criteria.from = DateTime{2024, 3, 5, 0, 0, 0, 0};
         // The end is the last second of the day, so jobs of any hour on 6 March are in. The job
         // of 2 January falls out, leaving three jobs and 6 minutes.
         s.criteria.to = DateTime{2024, 3, 6, 23, 59, 59, 0};
       },
       "\r\n" + B(38) + "Custom Report\r\n" + B(34) + "Beginning:  3/5/2024\r\n" + B(34) + "Ending:     3/6/2024\r\n" +
           "\r\nFile Name            Report Type      Patient Name     Len(min)  File Date    \r\n" + D(90) + kStdRow1 +
           kStdRow2 + kStdRow4 + Closing(3, 6)},
      {"standard, no matching job", 0, [](Given& s) { s.criteria.fields[kAccount] = "nobody"; },
       kStdHead + Closing(0, 0)},
      {"standard, cancelled at the first job", 0, [](Given& s) { s.cancelAt = 0; }, kStdHead + Closing(0, 0)},
      {"statistics, dates checked", 0,
       [](Given& s) {
         s.wordStats = true;
         s.criteria.from = DateTime{2024, 3, 5, 0, 0, 0, 0};
         s.criteria.to = DateTime{2024, 3, 6, 23, 59, 59, 0};
       },
       kStatsTitle + B(47) + "Beginning:  3/5/2024\r\n" + B(47) + "Ending:     3/6/2024\r\n" + kStatsColumns +
           kStatRow1 + kStatRow2 + kStatRow4 + Totals("3      3      3        7       30") + Closing(3, 6)},
      {"statistics with spaces, job type type1", 0,
       [](Given& s) {
         // Counting with spaces takes another route through the word processor: Open,
         // BuiltInDocumentProperties and Item instead of FileOpen and CurValues. That is why the
         // failure cases below come in two lists.
         s.wordStats = s.incSpaces = true;
         // The leading blank and the capital do not matter, and the text matches the start of the
         // job type, so type1 and type10 are both listed.
         s.criteria.fields[kJobType] = " Type1";
       },
       kStatsTitle + kStatsColumns +
           "U 0305-001-D0001T000 Consult          Smith, John          1      1      1        3       13  3/5/2024 10:00:00 AM\r\n" +
           "U 0305-002-D0001T000 Letter           Ann                  2      2      2        4       20  3/6/2024 8:00:00 AM\r\n" +
           Totals("3      3      3        7       33") + Closing(2, 4)},
      {"statistics, no matching job", 0,
       [](Given& s) {
         s.wordStats = true;
         // No job matches, yet the totals and the closing line are written with zeros. A missing
         // word processor, in the cases after this, leaves only the headings.
         s.criteria.fileName = "nothing";
       },
       kStatsTitle + kStatsColumns + Totals("0      0      0        0        0") + Closing(0, 0)},
      {"statistics, no word processor", 0,
       [](Given& s) {
         s.wordStats = true;
         s.word = [](word::SimulatedWord& w) { w.FailCreate(1); };
       },
       kStatsTitle + kStatsColumns},
      {"statistics with spaces, no word processor", 0,
       [](Given& s) {
         s.wordStats = s.incSpaces = true;
         s.word = [](word::SimulatedWord& w) { w.FailCreate(1); };
       },
       kStatsTitle + kStatsColumns},
  };
  // A failure at any call of the loop gives that job zero counts; the rest go on.
  for (const char* call : {"FileOpen", "DocumentStatistics", "CurValues", "FileSummaryInfo", "NumPages", "NumParas",
                           "NumLines", "NumWords", "NumChars", "FileClose"}) {
    // FailAt without a position hits the first such call, which belongs to the first job in list
    // order. Only its counts are lost: words 4 + 2 = 6 and characters 19 + 2 = 21, while all four
    // jobs still count in the closing line.
    cases.push_back({std::string("statistics, ") + call + " fails", 0,
                     [call](Given& s) {
                       s.wordStats = true;
                       // The name is captured by value in both lambdas, because they run long
                       // after the loop variable is gone.
                       s.word = [call](word::SimulatedWord& w) { w.FailAt(call); };
                     },
                     kStatsTitle + kStatsColumns + kStatRow1Zero + kStatRow2 + kStatRow4 + kStatRow3 +
                         Totals("3      3      3        6       21") + Closing(4, 8)});
  }
  for (const char* call : {"Open", "ActiveDocument", "BuiltInDocumentProperties", "Item", "Close"}) {
    // The same failure on the route that counts spaces: the totals are 20 + 3 = 23 characters.
    // Even a failing Close costs the job its counts.
    cases.push_back({std::string("statistics with spaces, ") + call + " fails", 0,
                     [call](Given& s) {
                       s.wordStats = s.incSpaces = true;
                       s.word = [call](word::SimulatedWord& w) { w.FailAt(call); };
                     },
                     kStatsTitle + kStatsColumns + kStatRow1Zero +
                         "U 0305-002-D0001T000 Letter           Ann                  2      2      2        4       20  3/6/2024 8:00:00 AM\r\n" +
                         kStatRow4 +
                         "U 1231-001-D0002T000 Op Note          Jones, Mary          1      1      1        2        3  1/2/2024 9:00:00 AM\r\n" +
                         Totals("3      3      3        6       23") + Closing(4, 8)});
  }
  const std::string title1 = "\r\n" + B(19) + "Turn Around Time by Transcriptionist Summary Report\r\n";
  // The average of Baker's two jobs is (04:30 - 01:00) / 2 = 01:45. The user ID T0001 is taken
  // from the job's file name.
  const std::string baker = "T0001" + B(4) + "Baker" + B(38) + "2" + B(14) + "4.00" + B(14) + "01:45\r\n";
  // Carter has two jobs in the store but one here: 0306-001 has no document, so it has no
  // turn-around time. For the same reason the totals speak of three jobs.
  const std::string carter = "T0002" + B(4) + "Carter" + B(37) + "1" + B(14) + "2.00" + B(14) + "09:00\r\n";
  // Job types are ordered by their number, so type10 comes after type2. With no job to report, the
  // turn-around reports end after the headings, without the totals line the standard report
  // writes.
  cases.insert(cases.end(), {
      {"turn-around by transcriptionist, summary", 1, NoCriteria, title1 + kSummaryHead + baker + carter + TatTotals(3, "04:10")},
      {"turn-around by transcriptionist, summary, dates checked", 1,
       [](Given& s) {
         s.criteria.from = DateTime{2024, 1, 1, 0, 0, 0, 0};
         // In these reports the two dates are padded to end in the same column: "Beginning:" with
         // 1/1/2024 and "Ending:" with 12/31/2024 both fill 21 characters. The standard report
         // aligns their beginnings instead.
         s.criteria.to = DateTime{2024, 12, 31, 23, 59, 59, 0};
       },
       title1 + B(34) + "Beginning:   1/1/2024\r\n" + B(34) + "Ending:    12/31/2024\r\n" + kSummaryHead + baker +
           carter + TatTotals(3, "04:10")},
      {"turn-around by transcriptionist, detail", 2, NoCriteria,
       "\r\n" + B(20) + "Turn Around Time by Transcriptionist Detail Report\r\n" + kDetailHead + kDetail1 + kDetail3 +
           kFooterDashes + "  User: T0001 Baker" + B(16) + "Jobs: 2" + B(12) + "4.00 min      TAT Avg:" + B(8) +
           "01:45\r\n\r\n\r\n" + kDetail2 + kFooterDashes + "  User: T0002 Carter" + B(15) + "Jobs: 1" + B(12) +
           "2.00 min      TAT Avg:" + B(8) + "09:00\r\n\r\n\r\n" + TatTotals(3, "04:10")},
      {"turn-around by dictator, summary", 3, NoCriteria,
       "\r\n" + B(23) + "Turn Around Time by Dictator Summary Report\r\n" + kSummaryHead + "D0001" + B(4) + "Adams" +
           B(38) + "2" + B(14) + "4.00" + B(14) + "06:45\r\n" + "D0002" + B(4) + "Brown" + B(38) + "1" + B(14) +
           "2.00" + B(13) + "-01:00\r\n" + TatTotals(3, "04:10")},
      {"turn-around by dictator, detail", 4, NoCriteria,
       "\r\n" + B(24) + "Turn Around Time by Dictator Detail Report\r\n" + kDetailHead + kDetail1 + kDetail2 +
           kFooterDashes + "  User: D0001 Adams" + B(16) + "Jobs: 2" + B(12) + "4.00 min      TAT Avg:" + B(8) +
           "06:45\r\n\r\n\r\n" + kDetail3 + kFooterDashes + "  User: D0002 Brown" + B(16) + "Jobs: 1" + B(12) +
           "2.00 min      TAT Avg:" + B(7) + "-01:00\r\n\r\n\r\n" + TatTotals(3, "04:10")},
      {"turn-around by job type, summary", 5, NoCriteria,
       "\r\n" + B(23) + "Turn Around Time by Job Type Summary Report\r\n" + kSummaryHead + "type1" + B(47) + "1" +
           B(14) + "2.00" + B(14) + "04:30\r\n" + "type2" + B(47) + "1" + B(14) + "2.00" + B(13) + "-01:00\r\n" +
           "type10" + B(46) + "1" + B(14) + "2.00" + B(14) + "09:00\r\n" + TatTotals(3, "04:10")},
      {"turn-around by job type, detail", 6, NoCriteria,
       "\r\n" + B(24) + "Turn Around Time by Job Type Detail Report\r\n" + kDetailHead + kDetail1 + kFooterDashes +
           "  Job Type:  type1 " + B(10) + "Jobs: 1" + B(15) + "2.00 min         TAT Avg:" + B(8) + "04:30\r\n\r\n\r\n" +
           kDetail3 + kFooterDashes + "  Job Type:  type2 " + B(10) + "Jobs: 1" + B(15) +
           "2.00 min         TAT Avg:" + B(7) + "-01:00\r\n\r\n\r\n" + kDetail2 + kFooterDashes +
           "  Job Type:  type10" + B(10) + "Jobs: 1" + B(15) + "2.00 min         TAT Avg:" + B(8) +
           "09:00\r\n\r\n\r\n" + TatTotals(3, "04:10")},
      {"turn-around, no matching job", 1, [](Given& s) { s.criteria.fields[kDictatingPhysician] = "x"; },
       title1 + kSummaryHead},
      {"turn-around, cancelled at the first job", 1, [](Given& s) { s.cancelAt = 0; }, title1 + kSummaryHead},
      {"turn-around, cancelled at the third job", 1, [](Given& s) { s.cancelAt = 2; },
       // Sorted by transcriptionist: Baker's two jobs, then Carter's.
       title1 + kSummaryHead + baker + TatTotals(2, "01:45")},
  });
  // A failure at any call of the loop leaves that job out of the report.
  for (const char* call : {"FileOpen", "DocumentStatistics", "CurValues", "FileSummaryInfo", "CreateDate", "FileClose"}) {
    // The first document read is Baker's 0305-001. Without its 04:30 Baker keeps one job at
    // -01:00, and the total average is (32401 - 3600) / 120 = 240 minutes, or 04:00.
    cases.push_back({std::string("turn-around, ") + call + " fails", 1,
                     [call](Given& s) { s.word = [call](word::SimulatedWord& w) { w.FailAt(call); }; },
                     title1 + kSummaryHead + "T0001" + B(4) + "Baker" + B(38) + "1" + B(14) + "2.00" + B(13) +
                         "-01:00\r\n" + carter + TatTotals(2, "04:00")});
  }
  return cases;
}

// Runs every case of the table in one test. Each starts from a rebuilt store, because a report
// sorts the list and an armed failure stays with the simulated word processor.
TEST_F(GoldenReports, Report1MatchesItsLayout) {
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.name);
    // TearDown has to come first: it puts back the folder and time zone that SetUp is about to
    // record again.
    GoldenReports::TearDown();
    GoldenReports::SetUp();
    Given s;
    c.setup(s);
    const std::string text = Run(c.format, s);
    EXPECT_EQ(text, c.expected);
    // The list has its order back: by name.
    for (int i = 1; i < list_.Count(); ++i) EXPECT_LT(list_.Row(i - 1).caption, list_.Row(i).caption);
    EXPECT_EQ(list_.SortColumn(), 0);
    // Whatever happened, no word processor is left running.
    wordBasic_.reset();
    EXPECT_EQ(sim_->LiveInstances(), 0);
  }
}

TEST_F(GoldenReports, WhatTheWordProcessorIsAskedAndToldAndTheLog) {
  Given s;
  s.wordStats = true;
  Run(0, s);
  const std::vector<std::string> calls = sim_->Calls();
  // front and back on an empty vector are undefined, so the test stops here if no call was made.
  ASSERT_FALSE(calls.empty());
  // The report's own reader, ended once at the end.
  EXPECT_EQ(calls.front(), "create reader Word.Basic");
  EXPECT_EQ(calls.back(), "FileExit");
  // Three of the four jobs have a document, and each one opened is closed before the reader ends.
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "FileClose 2"), 3);
  // The job without a document gets its line too: the busy window follows the jobs, not the
  // documents.
  EXPECT_EQ(memo_, (std::vector<std::string>{"Starting the word processor ...",
                                             "Getting info for U 0305-001-D0001T0001 01 x.dss",
                                             "Getting info for U 0305-002-D0001T0002 01 y.wav",
                                             "Getting info for U 0306-001-D0002T0002 01 w.vox",
                                             "Getting info for U 1231-001-D0002T0001 01 z.mp3"}));
  EXPECT_TRUE(log_.empty());
  EXPECT_EQ(opened_, std::vector<std::string>{data_ + "report1.txt"});
  struct stat st {};
  ASSERT_EQ(stat((data_ + "report1.txt").c_str(), &st), 0);
  // The report holds patients' names, so only the owner may read or write the file. The mask
  // leaves the permission bits and drops the file type.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // A document without a creation date is left out of a turn-around report, with a log line.
  sim_->SetCreationDate(data_ + "Documents/" + kJobs[1].doc, std::nullopt);
  log_.clear();
  Given tat;
  // Carter's only measurable job is gone, so Carter gets no row at all, and the totals fall to
  // Baker's two jobs.
  EXPECT_EQ(Run(1, tat), "\r\n" + B(19) + "Turn Around Time by Transcriptionist Summary Report\r\n" + kSummaryHead +
                             "T0001" + B(4) + "Baker" + B(38) + "2" + B(14) + "4.00" + B(14) + "01:45\r\n" +
                             TatTotals(2, "01:45"));
  // Two lines for one document: the first names it, the second gives the reason.
  ASSERT_EQ(log_.size(), 2u);
  EXPECT_EQ(log_[0], "Turn-around report: left out Documents/" + kJobs[1].doc);
}

// A file name beyond ASCII (the file system's UTF-8) shows as written, with the word
// processor's statistics and without: it is no 8-bit text to convert.
TEST_F(GoldenReports, FileNamesBeyondAsciiShowAsWritten) {
  jobs::JobRow r = list_.Row(0);
  // The bytes C3 BC are one letter in UTF-8. The cut at 20 has to count letters: counting bytes
  // would drop the "1" of "01" or, at another place, split a letter.
  r.caption = "U 0307-001-M\xC3\xBCller 01 a.wav";  // 20 letters, 21 bytes, up to " 01"
  list_.AddRow(r);
  // Both ways of writing a row are tried, since the text could be converted in either one.
  for (bool stats : {false, true}) {
    SCOPED_TRACE(stats ? "with statistics" : "without statistics");
    Given s;
    s.wordStats = stats;
    const std::string text = Run(kStandardFormat, s);
    EXPECT_NE(text.find("\r\nU 0307-001-M\xC3\xBCller 01 Consult "), std::string::npos) << text;
    EXPECT_EQ(text.find("\xC3\x83"), std::string::npos) << text;  // "Ã": converted twice
  }
}

TEST_F(GoldenReports, FailuresBeforeTheLoopTellTheUser) {
  // The report file cannot be made: nothing else happens.
  platform::CreateFolders(data_ + "report1.txt");
  // Format 0 stands for the standard report and 1 for the turn-around reports; both must give the
  // same box.
  for (int format : {0, 1}) {
    // Emptied for each format, so that the size check below counts the boxes of one run.
    dialogs_.boxes.clear();
    Given s;
    Run(format, s);
    ASSERT_EQ(dialogs_.boxes.size(), 1u);
    EXPECT_EQ(dialogs_.boxes[0].text, "Error opening file");
    EXPECT_EQ(dialogs_.boxes[0].caption, "Error2");
    EXPECT_TRUE(opened_.empty());
  }
  // No word processor for a turn-around report: the box, nothing written, the list as it was.
  platform::RemoveFolder(data_ + "report1.txt");
  dialogs_.boxes.clear();
  wordBasic_.reset();
  sim_->FailCreate(1);
  Given s;
  // Unlike the standard report with statistics, which keeps its headings, a turn-around report
  // without the word processor makes no file.
  EXPECT_EQ(Run(2, s), "");
  EXPECT_FALSE(platform::PathExists(data_ + "report1.txt"));
  ASSERT_EQ(dialogs_.boxes.size(), 1u);
  EXPECT_EQ(dialogs_.boxes[0].text, "Unable to load the word processor.  Please make sure LibreOffice Writer is installed properly.");
  EXPECT_EQ(dialogs_.boxes[0].flags, platform::MB_OK | platform::MB_ICONEXCLAMATION);
}

// A reader that stops answering ends the report where it is, with the totals and
// closing line over the jobs before it, and a box says what stopped it; the job
// properties list the remaining documents with their times only. Jobs a
// turn-around report leaves out are named on screen, and the log names each
// document by its name in the data folder, with the reason, at the line's start.
TEST_F(GoldenReports, WhatStopsOrLeavesOutAJobIsSaidOnScreen) {
  for (int format : {kStandardFormat, 1}) {
    SCOPED_TRACE(format);
    // The second document read: in list order, or Baker's second job.
    const std::string& second = (format == kStandardFormat ? kJobs[1] : kJobs[2]).doc;
    // The expected box text takes the reason from the same function the program uses, so only the
    // words around it are fixed here.
    const std::string stopped = "The word processor stopped while it read Documents/" + second + ":\r\n" +
                                word::AnswerWithin::NoAnswerText(60) + "\r\n\r\n";
    GoldenReports::TearDown();
    GoldenReports::SetUp();
    Given s;
    s.wordStats = true;
    // Positions count from 0, so 1 is the second FileOpen. The first document is read normally and
    // gives the report one finished job.
    s.word = [](word::SimulatedWord& w) { w.HangAt("FileOpen", 1); };
    const std::string text = Run(format, s);
    if (format == kStandardFormat) {
      EXPECT_NE(text.find(D(116) + "Totals: "), std::string::npos) << text;
      EXPECT_NE(text.find("\r\nTotal Jobs:  1       Total Length:  2 min\r\n"), std::string::npos) << text;
      // The job at which the reader stopped is not listed with zeros, as it would be after an
      // ordinary failure; it is left out.
      EXPECT_EQ(text.find("0305-002"), std::string::npos) << text;
    } else {
      EXPECT_NE(text.find("T0001" + B(4) + "Baker" + B(38) + "1" + B(14) + "2.00"), std::string::npos) << text;
      EXPECT_NE(text.find("Total Jobs:  1 "), std::string::npos) << text;
    }
    ASSERT_EQ(dialogs_.boxes.size(), 1u);
    EXPECT_EQ(dialogs_.boxes[0].text,
              stopped + (format == kStandardFormat ? "The report ends there: it lists the jobs before that one."
                                                   : "The report ends there: it measures the jobs before that one."));
    // A reader that hangs must be ended too, although it no longer answers.
    EXPECT_EQ(sim_->LiveInstances(), 0);
    ASSERT_EQ(log_.size(), 2u);
    const std::string report = format == kStandardFormat ? "Custom report" : "Turn-around report";
    EXPECT_EQ(log_[0], report + ": stopped at Documents/" + second);
    // rfind with position 0 tests whether the line starts with the text; what follows the fixed
    // part is left open.
    EXPECT_EQ(log_[1].rfind(report + ": The word processor did not answer", 0), 0u) << log_[1];
  }

  // Two documents without a creation date: the turn-around report names their jobs.
  GoldenReports::TearDown();
  GoldenReports::SetUp();
  sim_->SetCreationDate(data_ + "Documents/" + kJobs[0].doc, std::nullopt);
  // The second FileOpen is for Baker's 1231-001, as the turn-around report reads Baker's jobs
  // first. Together with the missing date above, this leaves out both of Baker's jobs, each for
  // another reason.
  sim_->FailAt("FileOpen", 1);
  Given tat;
  const std::string text = Run(1, tat);
  EXPECT_NE(text.find("Total Jobs:  1 "), std::string::npos) << text;
  ASSERT_EQ(dialogs_.boxes.size(), 1u);
  // The box names the jobs by their captions, in the order they were read, while the log names the
  // documents.
  EXPECT_EQ(dialogs_.boxes[0].text,
            "The report leaves out 2 jobs whose document could not be read (the log says more):\r\n    " +
                kJobs[0].caption + ": no creation date could be read\r\n    " + kJobs[2].caption +
                ": it could not be opened");
  // The name in the data folder on a line, the reason at the start of the next.
  ASSERT_EQ(log_.size(), 4u);
  EXPECT_EQ(log_[0], "Turn-around report: left out Documents/" + kJobs[0].doc);
  EXPECT_EQ(log_[1].rfind("Turn-around report: no creation date could be read: ", 0), 0u) << log_[1];
  EXPECT_EQ(log_[2], "Turn-around report: left out Documents/" + kJobs[2].doc);
  EXPECT_EQ(log_[3].rfind("Turn-around report: it could not be opened: ", 0), 0u) << log_[3];

  // The job properties: the remaining documents keep their times only.
  dialogs_.boxes.clear();
  // A second document of the same job. Its name sorts before "x.doc", because a blank comes before
  // a dot, so it is read first.
  const std::string note = tmp_.Write("Documents/D 0305-001-D0001T0001 01 x later.doc", "later\n");
  sim_->HangAt("Open");
  PropertiesRequest rq;
  rq.dataFolder = data_;
  std::optional<std::string> props = JobPropertiesText(list_.Row(0), rq);
  ASSERT_TRUE(props);
  // The hang at the first Open also costs the document after it its properties: neither one may
  // show a word count.
  EXPECT_EQ(props->find("    Words: "), std::string::npos) << *props;
  EXPECT_NE(props->find("Attachment Name: D 0305-001-D0001T0001 01 x later.doc\r\n\r\n    Last Write Time:  "),
            std::string::npos);
  ASSERT_EQ(dialogs_.boxes.size(), 1u);
  EXPECT_EQ(dialogs_.boxes[0].text.rfind("The word processor stopped while it read Documents/", 0), 0u);
  EXPECT_NE(dialogs_.boxes[0].text.find("\r\n\r\nThe remaining documents are listed with their times only."),
            std::string::npos);
  EXPECT_EQ(sim_->LiveInstances(), 0);
}

TEST_F(GoldenReports, JobNumberNamingNoDayStartsAtTheFileDate) {
  // The row is copied, since the list is emptied before the changed row goes in.
  jobs::JobRow r = list_.Row(0);
  r.caption = "U 0229-001-D0009T0009 01 q.dss";
  r.SetText(jobs::kColTranscriptionist, "Abbot");
  // 2025 has no 29 February, so the number 0229 names no day and the start falls back to this
  // date. From 9:00 to 10:30 gives the expected 01:30.
  r.SetText(jobs::kColDateModified, "3/1/2025 9:00:00 AM");
  list_.Clear();
  list_.AddRow(r);
  const std::string doc = tmp_.Write("Documents/D 0229-001-D0009T0009 01 q.doc", "x\n");
  sim_->SetCreationDate(doc, DateTime{2025, 3, 1, 10, 30, 0, 0});
  Given s;
  EXPECT_EQ(Run(1, s), "\r\n" + B(19) + "Turn Around Time by Transcriptionist Summary Report\r\n" + kSummaryHead +
                           "T0009" + B(4) + "Abbot" + B(38) + "1" + B(14) + "2.00" + B(14) + "01:30\r\n" +
                           TatTotals(1, "01:30"));
  // The job stays in the report, but a log line names the voice file whose number is no day.
  ASSERT_EQ(log_.size(), 1u);
  EXPECT_NE(log_[0].find("U 0229-001-D0009T0009 01 q.dss"), std::string::npos);
}

// ---------------------------------------------------------------- properties.txt and report3.txt

// The file's three times as the report writes them, read with the test's own statx.
std::string FileTimeLines(const std::string& path) {
  struct statx sx {};
  EXPECT_EQ(statx(AT_FDCWD, path.c_str(), 0, STATX_BTIME | STATX_CTIME, &sx), 0);
  // Some file systems keep no birth time; the mask tells whether it was filled in, and the time of
  // the last status change stands in when it was not. A test can set the write and access times
  // but not this one, so it is read back.
  const std::time_t born = (sx.stx_mask & STATX_BTIME) ? sx.stx_btime.tv_sec : sx.stx_ctime.tv_sec;
  return "    Last Write Time:  3/5/2024 3:00:00 PM\r\n    Creation Time:  " +
         platform::FormatDateTime(DateTime::FromTimeT(born)) + "\r\n    Last Access Time:  3/6/2024 7:15:00 AM\r\n";
}

// Replaces the first creation date found in the text. The date must be there: replace throws when
// find gives npos.
std::string ReplaceDate(std::string props, const std::string& date) {
  const std::string was = "3/5/2024 2:30:00 PM";
  return props.replace(props.find(was), was.size(), date);
}

void SetTimes(const std::string& path) {
  // 5 March 2024 15:00:00 and 6 March 07:15:00 UTC
  timespec times[2] = {{1709709300, 0}, {1709650800, 0}};
  // utimensat takes the access time first and the write time second, which is why 6 March stands
  // before 5 March in the array.
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// Compares the whole properties text for one job with a document and a text file, then for a job
// with none. All cases use the same simulated word processor, so a failure armed by one must be
// used up within it.
TEST_F(GoldenReports, PropertiesMatchTheirLayout) {
  jobs::JobRow row = list_.Row(0);  // U 0305-001-D0001T0001 01 x.dss
  row.SetText(jobs::kColFirstHeader + 0, "Acme");
  row.SetText(jobs::kColFirstHeader + 10, "North wing");
  row.SetText(jobs::kColFirstHeader + 12, "ab");
  const std::string doc = data_ + "Documents/" + kJobs[0].doc;
  // The note sorts before the document, so its block comes first in each expected text.
  const std::string note = tmp_.Write("Documents/D 0305-001-D0001T0001 01 x note.txt", "plain");
  SetTimes(doc);
  SetTimes(note);
  PropertiesRequest rq;
  rq.dataFolder = data_;
  // The name given to the first misc field replaces its label: "Clinic:  North wing" appears,
  // while "Misc Field 2" keeps the standard one.
  rq.miscField1 = "Clinic";
  // The properties show the columns as they are: " MR100 " keeps its blanks here, though the
  // reports strip them, and empty fields still get their line.
  const std::string head =
      "File Properties\r\n\r\nVoice File Name:  U 0305-001-D0001T0001 01 x.dss\r\n\r\n"
      "    Status:  Uploaded\r\n    Job Number:  0305-001\r\n    Job Type:  type1\r\n    Dictator:  Adams\r\n"
      "    Transcriptionist:  Baker\r\n    Size:  204KB\r\n    Length:  2.00min\r\n"
      "    Date Modified:  3/5/2024 10:00:00 AM\r\n    Date Creation:  3/7/2024 1:05:09 PM\r\n"
      "    Account:  Acme\r\n    Report Type:  Consult\r\n    Patient First Name:  John\r\n"
      "    Patient Last Name:  Smith\r\n    Medical Record Number:   MR100 \r\n    Patient Number:  \r\n"
      "    Dictating Physician:  \r\n    Attending Physician:  \r\n    Visit Date:  \r\n    Report Date:  \r\n"
      "    Clinic:  North wing\r\n    Misc Field 2:  \r\n    Transcriptionist's Initials:  ab\r\n";
  const std::string docBlock = "\r\n" + D(76) + "Attachment Name: D 0305-001-D0001T0001 01 x.doc\r\n\r\n" +
                               FileTimeLines(doc);
  // The text is "one two three" with a line end: 11 letters, 13 characters with the two blanks, 14
  // bytes with the line end.
  const std::string docProps =
      "    Creation Date: 3/5/2024 2:30:00 PM\r\n    Title: \r\n    Subject: \r\n    Keywords: \r\n"
      "    Pages: 1\r\n    Paragraphs: 1\r\n    Lines: 1\r\n    Words: 3\r\n    Characters: 11\r\n"
      "    Characters (with spaces): 13\r\n    Bytes in total: 14\r\n";
  const std::string noteBlock = "\r\n" + D(76) + "Attachment Name: D 0305-001-D0001T0001 01 x note.txt\r\n\r\n" +
                                FileTimeLines(note);
  // Properties are asked one by one through Item, counted from 0: creation date, title, subject,
  // keywords, pages, paragraphs, lines, words. Failing number 7 therefore keeps the lines before
  // "Words" and drops that one, the rest and the turn-around time.
  struct PCase {
    std::string name;
    std::function<void()> setup;
    std::string expected;
  } cases[] = {
      {"a document and a text file", [] {},
       head + noteBlock + docBlock + docProps + "    Turn around time (hh:mm): 04:30\r\n" +
           "\r\nNumber of attachments: 2\r\n"},
      {"a document made before the dictation",
       [&] { sim_->SetCreationDate(doc, DateTime{2024, 3, 5, 8, 29, 0, 0}); },
       head + noteBlock + docBlock + ReplaceDate(docProps, "3/5/2024 8:29:00 AM") +
           "    Turn around time (hh:mm): -01:31\r\n" + "\r\nNumber of attachments: 2\r\n"},
      {"a document without a creation date",
       [&] { sim_->SetCreationDate(doc, std::nullopt); },
       head + noteBlock + docBlock + "\r\nNumber of attachments: 2\r\n"},
      {"no word processor", [&] { sim_->FailCreate(1); },
       head + noteBlock + docBlock + "\r\nNumber of attachments: 2\r\n"},
      {"the document does not open", [&] { sim_->FailAt("Open"); },
       head + noteBlock + docBlock + "\r\nNumber of attachments: 2\r\n"},
      {"the word count fails", [&] { sim_->FailAt("Item", 7); },
       head + noteBlock + docBlock + docProps.substr(0, docProps.find("    Words:")) +
           "\r\nNumber of attachments: 2\r\n"},
  };
  for (const PCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A case may have changed or removed the date, and the simulated word processor is not made
    // anew in this loop.
    sim_->SetCreationDate(doc, kJobs[0].created);
    SetTimes(doc);  // the last case's reading moved the access time
    c.setup();
    std::optional<std::string> text = JobPropertiesText(row, rq);
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, c.expected);
    EXPECT_EQ(sim_->LiveInstances(), 0);  // the word processor was ended
  }
  // A reader of its own, which shows nothing; documents closed without saving; ended without saving.
  const std::vector<std::string> calls = sim_->Calls();
  // One for each of the six cases. The attempt that failed is recorded as well.
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "create reader Word.Application"), 6);
  EXPECT_EQ(std::find_if(calls.begin(), calls.end(), [](const std::string& c) { return c.starts_with("create Word"); }),
            calls.end());
  EXPECT_NE(std::find(calls.begin(), calls.end(), "Documents.Close False"), calls.end());
  EXPECT_EQ(calls.back(), "Quit False");

  // A job without documents.
  jobs::JobRow lone = list_.Row(2);  // 0306-001: no document
  std::optional<std::string> text = JobPropertiesText(lone, rq);
  ASSERT_TRUE(text);
  // The last 30 characters are two line ends, the 24 characters of the sentence and a final line
  // end, so nothing stands between the fields and the count.
  EXPECT_EQ(text->substr(text->size() - 30), "\r\n\r\nNumber of attachments: 0\r\n");
  EXPECT_EQ(text->find("Attachment Name"), std::string::npos);
  // A date that does not read: nothing.
  lone.SetText(jobs::kColDateModified, "someday");
  // The date is needed even though this job has no document: no text comes back at all.
  EXPECT_FALSE(JobPropertiesText(lone, rq));
}

// The word processor starts only for a word-processor document, with the busy
// window up from before its start to after its end; a Cancel in the busy window
// leaves the remaining documents with their times only.
TEST_F(GoldenReports, PropertiesStartTheWordProcessorOnlyForADocument) {
  PropertiesRequest rq;
  rq.dataFolder = data_;
  std::vector<std::string> busy;  // "begin"/"end" with the word processor's calls made so far
  // The host's lambda holds this by reference, so setting it later turns the same host into one
  // that cancels.
  bool cancel = false;
  ReportHost host;
  // The number of calls made so far places the busy window in time against the word processor's
  // own calls.
  host.busyBegin = [&] { busy.push_back("begin " + std::to_string(sim_->Calls().size())); };
  host.busyLine = [&](const std::string& line) {
    memo_.push_back(line);
    return cancel;
  };
  host.busyEnd = [&] { busy.push_back("end " + std::to_string(sim_->Calls().size())); };
  host.log = [&](const std::string& line) { log_.push_back(line); };

  // No document at all, then a text file only: no word processor, no busy window.
  const jobs::JobRow lone = list_.Row(2);  // 0306-001
  // An empty name stands for the round without any file; the second round writes the text file,
  // which stays for the rest of the test.
  for (const char* note : {"", "Documents/D 0306-001-D0002T0002 01 w note.txt"}) {
    SCOPED_TRACE(note);
    if (*note) tmp_.Write(note, "plain");
    std::optional<std::string> text = JobPropertiesText(lone, rq, host);
    ASSERT_TRUE(text);
    EXPECT_NE(text->find(*note ? "Number of attachments: 1" : "Number of attachments: 0"), std::string::npos);
    EXPECT_EQ(sim_->Created(), 0);
    EXPECT_TRUE(busy.empty());
  }

  // A document: the busy window shows before the word processor starts and goes
  // after it ended.
  std::optional<std::string> text = JobPropertiesText(list_.Row(0), rq, host);
  ASSERT_TRUE(text);
  EXPECT_NE(text->find("    Words: 3\r\n"), std::string::npos) << *text;
  const std::vector<std::string> calls = sim_->Calls();
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.front(), "create reader Word.Application");
  EXPECT_EQ(calls.back(), "Quit False");
  // "begin 0" shows the window was up before the first call, and the count at "end" equals the
  // full list of calls, so none came after it closed.
  EXPECT_EQ(busy, (std::vector<std::string>{"begin 0", "end " + std::to_string(calls.size())}));
  EXPECT_EQ(memo_, std::vector<std::string>{"Getting info for " + kJobs[0].doc});

  // Cancelled: the document keeps its times, and no word processor starts for it.
  cancel = true;
  // Without this the calls of the run before would hide whether the cancelled run made any.
  sim_->ClearCalls();
  text = JobPropertiesText(list_.Row(0), rq, host);
  ASSERT_TRUE(text);
  EXPECT_NE(text->find("Attachment Name: " + kJobs[0].doc + "\r\n\r\n    Last Write Time:  "), std::string::npos);
  EXPECT_EQ(text->find("    Words: "), std::string::npos) << *text;
  EXPECT_TRUE(sim_->Calls().empty());
  EXPECT_EQ(sim_->LiveInstances(), 0);
}

// The busy window and the log name a document beyond ASCII as the file manager shows
// it (the log keeps the letters Windows-1252 holds, the code points of the others).
TEST_F(GoldenReports, PropertiesNameDocumentsBeyondAsciiAsTheFileManagerShowsThem) {
  PropertiesRequest rq;
  rq.dataFolder = data_;
  // Only the two calls this test looks at are set; the others stay empty.
  ReportHost host;
  host.busyLine = [&](const std::string& line) {
    memo_.push_back(line);
    return false;
  };
  host.log = [&](const std::string& line) { log_.push_back(line); };
  const std::string doc = "D 0306-001-D0002T0002 01 w Befund M\xC3\xBCller \xE4\xBE\x8B.doc";
  // The letter that Windows-1252 holds becomes its single byte FC. The other has no place there
  // and is written as its code point, 4F8B, which the bytes E4 BE 8B encode in UTF-8.
  const std::string shown = "D 0306-001-D0002T0002 01 w Befund M\xFCller <U+4F8B>.doc";
  tmp_.Write("Documents/" + doc, "Body.");
  // The two failures write different log lines, and each has to show the converted name.
  for (const char* failing : {"Open", "Close"}) {
    SCOPED_TRACE(failing);
    memo_.clear();
    log_.clear();
    sim_->FailAt(failing);
    ASSERT_TRUE(JobPropertiesText(list_.Row(2), rq, host));  // 0306-001
    EXPECT_EQ(memo_, std::vector<std::string>{"Getting info for " + shown});
    ASSERT_EQ(log_.size(), 1u);
    const std::string said = std::string(failing) == "Open"
                                 ? "Job properties: no properties of Documents/" + shown + ", it could not be opened: "
                                 : "Job properties: Documents/" + shown + " did not close: ";
    // Only the start of the line is compared, since the reason after the colon comes from the word
    // processor.
    EXPECT_EQ(log_[0].substr(0, said.size()), said);
  }
}

// The custom reports that ask the word processor show the busy window before it starts.
TEST_F(GoldenReports, TheBusyWindowShowsBeforeTheWordProcessorStarts) {
  for (int format : {kStandardFormat, 1}) {
    SCOPED_TRACE(format);
    // The list of calls has to be empty before each round, or the second format would count the
    // calls of the first.
    sim_->ClearCalls();
    wordBasic_.reset();
    // Any value other than 0 would do: if busyBegin is never called, the check for 0 below fails.
    std::size_t callsAtBusy = 999;
    ReportRequest rq;
    rq.format = format;
    // The standard report asks the word processor only when statistics are wanted, so this must be
    // set for it to start.
    rq.wordStats = true;
    rq.dataFolder = data_;
    ReportHost host;
    host.busyBegin = [&] { callsAtBusy = sim_->Calls().size(); };
    host.sortList = [&](int col, bool asc) { list_.Sort(col, asc, false); };
    host.open = [&](const std::string& path) { opened_.push_back(path); };
    ASSERT_TRUE(format == kStandardFormat ? StandardReport(list_, rq, host) : TurnAroundReport(list_, rq, host));
    ASSERT_FALSE(sim_->Calls().empty());
    EXPECT_EQ(sim_->Calls().front(), "create reader Word.Basic");
    EXPECT_EQ(callsAtBusy, 0u);
  }
}

TEST_F(GoldenReports, JobReportMatchesItsLayout) {
  // Rows 0 and 3 in name order are 0305-001 and 1231-001. Only selected rows appear, and the total
  // of 4 min covers those two.
  list_.SetSelected(0, true);
  list_.SetSelected(3, true);
  const std::string expected =
      "\r\nJob    Stat Med Rec No.   Type Dictator    Transcriber  Length   Date / Time\r\n" + std::string(85, '-') +
      "\r\n"
      "0305-001 U 1 01 x          1   Adams       Baker        2.00min  3/5/2024 10:00:00 AM \r\n"
      "1231-001 U 1 01 z          2   Brown       Baker        2.00min  1/2/2024 9:00:00 AM  \r\n"
      "\r\n\r\nJobs:  2     Total length:  4 min ";
  // This report is returned as text and compared directly; it needs no host, no file and no word
  // processor.
  EXPECT_EQ(jobs::JobReportText(list_, jobs::VoiceSizes{}), expected);
}

}  // namespace
}  // namespace reports
