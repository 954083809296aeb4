// The "Custom Report" window and "More ..." in the started program, on the
// offscreen platform with the simulated word processor.
#include "app/Report.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QWindow>
#include <QtTest/QTest>

#include <sys/stat.h>

#include <set>

#include "app/NewDoc.h"
#include "platform/ini.h"
#include "platform/word/simulated.h"
#include "tests/support/AppTestEnv.h"

namespace {

namespace word = platform::word;

const std::string kJob = "U 0307-001-1234500000 07 a.wav";
const std::string kDoc = "D 0307-001-1234500000 07 a.doc";
// Secrets of the settings that no report or log line may carry.
const std::string kPassword = "Pw-Zq81xK-secret", kEncryptPassword = "Ep-Vx92Lm-secret";

class ReportWindowTest : public apptest::ProgramTest {
 protected:
  void SetUp() override {
    ProgramTest::SetUp();
    word::SetProvider(sim_);
    UseDataFolder("JobTypes=1\r\nPassword=" + kPassword + "\r\nEncryptPassword=" + kEncryptPassword + "\r\n");
    tmp.Write("data/type1/" + kJob, std::string(1200, 'x'));
    tmp.Write("data/Documents/" + kDoc, "one two\n");
    tmp.Write("data/Templates/Consult.dot", "t");
    tmp.Write("data/Templates/.hidden", "t");
    platform::CreateFolders(data + "/Templates/Letters");
    tmp.Write("data/DocList.txt", "Dr Zed\r\nDr Ames\r\n");
    tmp.Write("data/AcctList.txt", "Acme\r\n");
  }
  void TearDown() override {
    word::SetProvider(nullptr);
    ProgramTest::TearDown();
  }
  static std::vector<std::string> Items(QComboBox* box) {
    std::vector<std::string> items;
    for (int i = 0; i < box->count(); ++i) items.push_back(box->itemText(i).toStdString());
    return items;
  }
  std::shared_ptr<word::SimulatedWord> sim_ = std::make_shared<word::SimulatedWord>();
};

TEST_F(ReportWindowTest, ListsPickersAndSettingsOfTheWindow) {
  platform::WritePrivateProfileString("Startup", "WordStats", "1", data + "/ftp.ini");
  Start();
  {
    TfrmReport report(frmMainForm);
    EXPECT_EQ(Items(report.cboReportType), (std::vector<std::string>{" ", "Consult.dot", "Letters"}));
    EXPECT_EQ(report.cboReportType->currentIndex(), -1);
    EXPECT_EQ(Items(report.cboDictatingPhysician), (std::vector<std::string>{" ", "Dr Ames", "Dr Zed"}));
    EXPECT_EQ(Items(report.cboAttendingPhysician), Items(report.cboDictatingPhysician));
    EXPECT_EQ(Items(report.cboAccount), (std::vector<std::string>{" ", "Acme"}));
    EXPECT_EQ(Items(report.cboRepFormat).size(), 7u);
    EXPECT_EQ(report.ReportFormat(), 0);
    // Today is 7 March 2024: 30 days back at midnight, today at 23:59:59, both unchecked.
    EXPECT_EQ(report.dtPick1->dateTime(), QDateTime(QDate(2024, 2, 6), QTime(0, 0, 0)));
    EXPECT_EQ(report.dtPick2->dateTime(), QDateTime(QDate(2024, 3, 7), QTime(23, 59, 59)));
    EXPECT_FALSE(report.chkPick1->isChecked());
    EXPECT_FALSE(report.SearchCriteria().from);

    report.FormShow();
    EXPECT_TRUE(report.chkWordStats->isChecked());
    EXPECT_FALSE(report.chkIncSpaces->isChecked());
    EXPECT_TRUE(report.chkIncSpaces->isEnabled());
    report.chkWordStats->setChecked(false);
    report.chkWordStatsClick();
    EXPECT_FALSE(report.chkIncSpaces->isEnabled());
    report.cboRepFormat->setCurrentIndex(3);
    EXPECT_TRUE(report.chkWordStats->isHidden());
    EXPECT_TRUE(report.chkIncSpaces->isHidden());
    report.cboRepFormat->setCurrentIndex(0);
    EXPECT_FALSE(report.chkWordStats->isHidden());

    // Clear Form: the criteria go, the format, check boxes and the pickers' dates stay.
    report.cboReportType->setCurrentIndex(1);
    report.txtJobType->setText("type1");
    report.cboAccount->setEditText("Ac");
    report.chkPick2->setChecked(true);
    report.chkIncSpaces->setChecked(true);
    report.btnClearClick();
    EXPECT_EQ(report.cboReportType->currentIndex(), -1);
    EXPECT_TRUE(report.txtJobType->text().isEmpty());
    EXPECT_TRUE(report.cboAccount->currentText().isEmpty());
    EXPECT_FALSE(report.chkPick2->isChecked());
    EXPECT_EQ(report.dtPick2->dateTime(), QDateTime(QDate(2024, 3, 7), QTime(23, 59, 59)));
    EXPECT_TRUE(report.chkIncSpaces->isChecked());

    report.btnCancelClick();
  }
  platform::IniFile ini(data + "/ftp.ini");
  EXPECT_FALSE(ini.ReadBool("Startup", "WordStats", true));
  EXPECT_TRUE(ini.ReadBool("Startup", "IncSpaces", false));
  // Hints.
  TfrmReport again(frmMainForm);
  dialogs.boxes.clear();
  again.bbtnHintsClick();
  ASSERT_EQ(dialogs.boxes.size(), 1u);
  EXPECT_EQ(dialogs.boxes[0].text.substr(0, 27), "You can change the font siz");
}

TEST_F(ReportWindowTest, ARunningReportKeepsItsWindowAndStartsNoSecond) {
  Start();
  TfrmReport report(frmMainForm);
  report.show();
  report.chkWordStats->setChecked(true);
  bool checked = false;
  // The busy window's turn for messages comes during the first job.
  QTimer::singleShot(0, &report, [&] {
    checked = true;
    EXPECT_TRUE(report.Running());
    EXPECT_FALSE(report.btnSearch->isEnabled());
    EXPECT_FALSE(report.btnCancel->isEnabled());
    EXPECT_FALSE(frmMainForm->isEnabled());
    report.btnSearchClick();  // a second Create
    report.close();
    report.reject();
    EXPECT_TRUE(report.isVisible());
  });
  report.btnSearchClick();
  EXPECT_TRUE(checked);
  EXPECT_FALSE(report.Running());
  EXPECT_TRUE(report.btnSearch->isEnabled());
  EXPECT_TRUE(frmMainForm->isEnabled());
  EXPECT_FALSE(frmBusy->isVisible());
  const std::vector<std::string> calls = sim_->Calls();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "FileExit"), 1);
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "FileOpen " + data + "/Documents/" + kDoc), 1);
  report.close();
  EXPECT_FALSE(report.isVisible());
}

// A clock whose milliseconds move on at every reading, so the busy window's memo gets
// its turn every few jobs.
class SteppingClock final : public platform::Clock {
 public:
  explicit SteppingClock(const platform::Clock& dates) : dates_(dates) {}
  platform::DateTime Now() const override { return dates_.Now(); }
  std::int64_t MonotonicMs() const override { return ms_ += 7; }

 private:
  const platform::Clock& dates_;
  mutable std::int64_t ms_ = 0;
};

// The memo shows every job's line, not one sampled each time messages get their turn.
TEST_F(ReportWindowTest, TheBusyMemoShowsEveryJobsLine) {
  std::vector<std::string> jobs;
  for (int i = 0; i < 40; ++i) {
    jobs.push_back("U 0307-" + std::to_string(100 + i) + "-1234500000 07 a.wav");
    tmp.Write("data/type1/" + jobs.back(), "RIFF");
  }
  Start();
  TfrmReport report(frmMainForm);
  std::set<std::string> shown;
  int turns = 0;
  QTimer watcher;
  QObject::connect(&watcher, &QTimer::timeout, [&] {
    if (!report.Running()) return;
    ++turns;
    const std::string memo = frmBusy->MemoText();
    std::size_t start = 0;
    while (start < memo.size()) {
      const std::size_t end = std::min(memo.find('\n', start), memo.size());
      shown.insert(memo.substr(start, end - start));
      start = end + 1;
    }
    EXPECT_LE(frmBusy->MemoLineCount(), 10);
  });
  watcher.start(0);
  SteppingClock stepping(clock);
  platform::setClock(&stepping);
  report.btnSearchClick();
  platform::setClock(&clock);
  watcher.stop();
  EXPECT_GT(turns, 5);
  EXPECT_LT(turns, 41) << "messages get their turn every few jobs, not after each";
  for (const std::string& job : jobs) EXPECT_EQ(shown.count("Getting info for " + job), 1u) << job;
  EXPECT_EQ(shown.count("Getting info for " + kJob), 1u);
}

// The busy window's Cancel, pressed as the user presses it while Create runs in the
// modal report window, stops the loop where it is: the report ends there with its
// totals and closing line over the jobs listed so far.
TEST_F(ReportWindowTest, CancelInTheBusyWindowStopsTheReportWithTotalsSoFar) {
  std::vector<std::string> jobs;
  for (int i = 0; i < 40; ++i) {
    jobs.push_back("U 0307-" + std::to_string(100 + i) + "-1234500000 07 a.wav");
    tmp.Write("data/type1/" + jobs.back(), "RIFF");
    tmp.Write("data/Documents/D" + jobs.back().substr(1, jobs.back().size() - 5) + ".doc", "one two three\n");
  }
  Start();
  bool pressed = false;
  QTimer watcher;
  QObject::connect(&watcher, &QTimer::timeout, [&] {
    if (pressed || !frmBusy->isVisible()) return;
    // Pressed once five jobs show, whichever they are: the list's order follows
    // the files' times, and writing them can cross a second.
    const std::string memo = frmBusy->MemoText();
    int shown = 0;
    for (std::size_t at = memo.find("Getting info for "); at != std::string::npos;
         at = memo.find("Getting info for ", at + 1))
      ++shown;
    if (shown < 5) return;
    pressed = true;
    // A press on the window system's side: where the window is blocked, it never arrives.
    QWindow* window = frmBusy->windowHandle();
    ASSERT_NE(window, nullptr);
    const QPoint at = frmBusy->CancelBtn->mapTo(frmBusy, frmBusy->CancelBtn->rect().center());
    QTest::mouseClick(window, Qt::LeftButton, {}, at);
  });
  watcher.start(0);
  SteppingClock stepping(clock);
  platform::setClock(&stepping);
  QTimer::singleShot(0, [&] {
    auto* report = qobject_cast<TfrmReport*>(QApplication::activeModalWidget());
    ASSERT_NE(report, nullptr);
    for (int format : {0, 1}) {
      pressed = false;
      report->cboRepFormat->setCurrentIndex(format);
      report->chkWordStats->setChecked(true);
      report->btnSearchClick();
      EXPECT_TRUE(pressed);
      const std::string text = tmtest::ReadFile(data + "/report1.txt");
      const std::size_t total = text.find("Total Jobs:  ");
      ASSERT_NE(total, std::string::npos) << text;
      const int listed = std::atoi(text.c_str() + total + 13);
      EXPECT_GE(listed, 5) << text;
      EXPECT_LT(listed, 15) << "Cancel stopped the loop within a few jobs";
    }
    report->btnCancelClick();
  });
  frmMainForm->RunCommand("mnuCustomReportClick", "mnuCustomReport");
  platform::setClock(&clock);
  watcher.stop();
}

// A review left open in the program's word processor with typing not saved, then
// each report and "More ...": the reports measure the file as it is on disk, in a
// word processor of their own, the job under review included; the review stays
// open there with its typing, the program keeps that word processor, and nothing
// asks anything.
TEST_F(ReportWindowTest, ReportsAndPropertiesLeaveAnOpenReviewAlone) {
  // The desktop's opener opens nothing here.
  tmp.Write("no-programs/xdg-open", "#!/bin/sh\nexit 0\n");
  ::chmod((tmp / "no-programs/xdg-open").c_str(), 0700);
  Start();
  const std::string doc = data + "/Documents/" + kDoc;
  word::ObjectRef& shared = frmMainForm->WordBasicObject;
  shared = word::Create("Word.Basic");
  shared->Invoke("FileOpen", {doc});
  shared->Invoke("AppShow");
  ASSERT_TRUE(sim_->TypeInto(doc, " three four five"));
  const word::Object* review = shared.get();
  struct Case {
    const char* what;
    std::function<void()> run;
    std::string found;  // in the report written
  };
  auto report = [&](int format, bool incSpaces) {
    return [&, format, incSpaces] {
      TfrmReport window(frmMainForm);
      window.cboRepFormat->setCurrentIndex(format);
      window.chkWordStats->setChecked(true);
      window.chkIncSpaces->setChecked(incSpaces);
      window.btnSearchClick();
    };
  };
  const Case cases[] = {
      // "one two" on disk: 2 words, 6 characters without spaces, 8 with the line end's space
      {"standard report", report(0, false), "    1      1      1        2        6  "},
      {"standard report with spaces", report(0, true), "    1      1      1        2        7  "},
      {"turn-around report", report(2, false), "Total Jobs:  1 "},
      {"More ...", [&] {
         frmMainForm->ListView1.ClearSelection();
         frmMainForm->ListView1.SetSelected(RowOf(kJob), true);
         NewDocJobForRow(RowOf(kJob)).showStatistics();
       },
       "    Words: 2\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    dialogs.boxes.clear();
    sim_->ClearCalls();
    c.run();
    EXPECT_TRUE(dialogs.boxes.empty()) << dialogs.boxes.back().text;
    const std::string written = tmtest::ReadFile(data + (std::string(c.what) == "More ..." ? "/properties.txt"
                                                                                           : "/report1.txt"));
    EXPECT_NE(written.find(c.found), std::string::npos) << written;
    EXPECT_EQ(shared.get(), review) << "the program kept its word processor";
    EXPECT_EQ(word::UnsavedNames(word::HeldDocuments(*shared)), std::vector<std::string>{doc});
    EXPECT_EQ(sim_->OpenCopies(doc), 1);
    EXPECT_EQ(sim_->LiveInstances(), 1);
    const std::vector<std::string> calls = sim_->Calls();
    for (const char* never : {"AppHide", "AppShow", "Visible True", "WindowState 2"})
      EXPECT_EQ(std::count(calls.begin(), calls.end(), never), 0) << never;
  }
}

// "File Name Contains" finds the word as Find does: any letters, any case, as typed.
TEST_F(ReportWindowTest, FileNameContainsMatchesAnyLettersInAnyCase) {
  const std::string mueller = "N 0307-002-1234500000 07 Brief M\xC3\xBCller \xE4\xBE\x8B.wav";
  tmp.Write("data/type1/" + mueller, "RIFF");
  Start();
  const struct {
    std::string typed;  // UTF-8, as the field holds it
    int jobs;
  } cases[] = {
      {"M\xC3\xBCller", 1}, {"m\xC3\xBCLLER", 1}, {"M\xC3\x9CLLER", 1}, {"\xE4\xBE\x8B", 1},
      {"Brief", 1},         {" brief m\xC3\xBC ", 1}, {"Mueller", 0},       {"0307-00", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    TfrmReport report(frmMainForm);
    report.txtFileName->setText(QString::fromStdString(c.typed));
    report.btnSearchClick();
    const std::string text = tmtest::ReadFile(data + "/report1.txt");
    EXPECT_NE(text.find("Total Jobs:  " + std::to_string(c.jobs) + " "), std::string::npos) << text;
    EXPECT_EQ(text.find("N 0307-002-1234500") != std::string::npos, c.jobs > 0) << text;
  }
}

// Notes what the busy window shows each time the word processor is started.
class WatchedStart final : public word::Provider {
 public:
  explicit WatchedStart(std::shared_ptr<word::Provider> inner) : inner_(std::move(inner)) {}
  word::ObjectRef Create(const std::string& progId) override {
    shown.push_back(progId + ": " + (frmBusy && frmBusy->isVisible() ? frmBusy->MemoText() : "<no busy window>"));
    return inner_->Create(progId);
  }
  word::ObjectRef CreateReader(const std::string& progId) override {
    shown.push_back("reader " + progId + ": " +
                    (frmBusy && frmBusy->isVisible() ? frmBusy->MemoText() : "<no busy window>"));
    return inner_->CreateReader(progId);
  }
  std::vector<std::string> shown;

 private:
  std::shared_ptr<word::Provider> inner_;
};

// The word processor takes seconds to start: the busy window says so meanwhile
// instead of showing an empty memo.
TEST_F(ReportWindowTest, TheBusyWindowSaysTheWordProcessorIsStarting) {
  auto watched = std::make_shared<WatchedStart>(sim_);
  word::SetProvider(watched);
  Start();
  const struct {
    int format;
    bool incSpaces;
    const char* started;
  } cases[] = {{0, true, "reader Word.Application"}, {0, false, "reader Word.Basic"}, {2, false, "reader Word.Basic"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.format);
    frmMainForm->WordBasicObject.reset();  // none running yet
    watched->shown.clear();
    TfrmReport report(frmMainForm);
    report.cboRepFormat->setCurrentIndex(c.format);
    report.chkWordStats->setChecked(true);
    report.chkIncSpaces->setChecked(c.incSpaces);
    report.btnSearchClick();
    EXPECT_EQ(watched->shown, std::vector<std::string>{std::string(c.started) + ": Starting the word processor ..."});
  }
}

TEST_F(ReportWindowTest, ReportsLeaveNoSecretAndArePrivate) {
  // Older copies that everybody could read, the settings with their secrets too.
  for (const char* name : {"/report1.txt", "/properties.txt", "/log.txt", "/ftp.ini"}) {
    if (std::string(name) != "/ftp.ini") tmp.Write(std::string("data") + name, "an older copy\r\n");
    ASSERT_EQ(chmod((data + name).c_str(), 0644), 0);
  }
  const std::string settings = tmtest::ReadFile(data + "/ftp.ini");
  Start();
  struct stat st {};
  ASSERT_EQ(stat((data + "/ftp.ini").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u) << "ftp.ini at start";
  EXPECT_EQ(tmtest::ReadFile(data + "/ftp.ini"), settings);
  {
    TfrmReport report(frmMainForm);
    report.chkWordStats->setChecked(true);
    report.btnSearchClick();
    report.cboRepFormat->setCurrentIndex(2);
    sim_->FailAt("CurValues");  // a log line for the left-out job
    report.btnSearchClick();
  }
  const std::string report1 = tmtest::ReadFile(data + "/report1.txt");
  EXPECT_NE(report1.find("Turn Around Time by Transcriptionist Detail Report"), std::string::npos);
  // "More ..." of the header dialog: the job properties report.
  const int row = RowOf(kJob);
  ASSERT_GE(row, 0);
  frmMainForm->ListView1.SetSelected(row, true);
  NewDocJob job = NewDocJobForRow(row);
  ASSERT_TRUE(job.showStatistics);
  job.showStatistics();
  const std::string properties = tmtest::ReadFile(data + "/properties.txt");
  EXPECT_NE(properties.find("Voice File Name:  " + kJob), std::string::npos);
  EXPECT_NE(properties.find("    Words: 2\r\n"), std::string::npos);
  const std::string log = tmtest::ReadFile(data + "/log.txt");
  // The left-out job's document by its name in the data folder, whole on a line, and
  // why at the start of the next.
  EXPECT_NE(log.find(": Turn-around report: left out Documents/" + kDoc + "\r\n"), std::string::npos) << log;
  EXPECT_NE(log.find(": Turn-around report: no creation date could be read: "), std::string::npos) << log;
  for (const std::string& text : {report1, properties, log}) {
    EXPECT_EQ(text.find(kPassword), std::string::npos);
    EXPECT_EQ(text.find(kEncryptPassword), std::string::npos);
  }
  for (const char* name : {"/report1.txt", "/properties.txt", "/log.txt"}) {
    ASSERT_EQ(stat((data + name).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << name;
  }
  EXPECT_EQ(log.rfind("an older copy\r\n", 0), 0u) << "the log is appended to";
}

// "More ..." shows the busy window (the main window disabled) while the word
// processor reads a document, and starts none for a job without one.
TEST_F(ReportWindowTest, MoreShowsTheBusyWindowWhileTheWordProcessorWorks) {
  const std::string lone = "U 0307-002-1234500000 07 b.wav";
  tmp.Write("data/type1/" + lone, "RIFF");
  Start();
  std::set<std::string> seen;  // "busy" with the main window's state, at each turn of the loop
  QTimer watcher;
  QObject::connect(&watcher, &QTimer::timeout, [&] {
    if (frmBusy->isVisible()) seen.insert(frmMainForm->isEnabled() ? "busy, main enabled" : "busy, main disabled");
  });
  watcher.start(0);
  for (const std::string& job : {lone, kJob}) {
    SCOPED_TRACE(job);
    seen.clear();
    const int row = RowOf(job);
    ASSERT_GE(row, 0);
    frmMainForm->ListView1.ClearSelection();
    frmMainForm->ListView1.SetSelected(row, true);
    NewDocJob nd = NewDocJobForRow(row);
    ASSERT_TRUE(nd.showStatistics);
    nd.showStatistics();
    const bool document = job == kJob;
    EXPECT_EQ(sim_->Created(), document ? 1 : 0);
    EXPECT_EQ(seen, document ? std::set<std::string>{"busy, main disabled"} : std::set<std::string>{});
    EXPECT_FALSE(frmBusy->isVisible());
    EXPECT_TRUE(frmMainForm->isEnabled());
    EXPECT_NE(tmtest::ReadFile(data + "/properties.txt").find("Voice File Name:  " + job), std::string::npos);
  }
}

TEST_F(ReportWindowTest, TheMenuCommandOpensTheWindowAndRefusesMonthNameDates) {
  Start();
  bool shown = false;
  QTimer::singleShot(0, [&] {
    auto* report = qobject_cast<TfrmReport*>(QApplication::activeModalWidget());
    ASSERT_NE(report, nullptr);
    shown = true;
    frmMainForm->MonthNameDateFlag = true;
    dialogs.boxes.clear();
    report->btnSearchClick();
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_EQ(dialogs.boxes[0].text,
              "The regional date format is not supported. Please change the regional date format");
    report->btnCancelClick();
  });
  frmMainForm->RunCommand("mnuCustomReportClick", "mnuCustomReport");
  EXPECT_TRUE(shown);
  EXPECT_FALSE(platform::PathExists(data + "/report1.txt"));
}

}  // namespace
