// The reports from the started program: written into the data folder, private,
// handed to the desktop's opener; a report that cannot be written says so.
#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <thread>

#include <sys/stat.h>

#include <QItemSelectionModel>
#include <QTreeView>

#include "tests/support/AppTestEnv.h"
#include "app/JobListView.h"
#include "app/Report.h"
#include "app/Status.h"
#include "platform/word/simulated.h"

namespace {

namespace word = platform::word;

class ReportsWindowTest : public apptest::ProgramTest {
 protected:
  void SetUp() override {
    ProgramTest::SetUp();
    // The desktop's opener: it writes down its arguments (renamed when complete).
    const std::string bin = tmp / "no-programs";
    platform::CreateFolders(bin);
    out_ = tmp / "xdg-open.args";
    std::ofstream(bin + "/xdg-open") << "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"" << out_ << ".part\" && /bin/mv \""
                                     << out_ << ".part\" \"" << out_ << "\"\n";
    chmod((bin + "/xdg-open").c_str(), 0700);
  }
  std::string Opened() const {
    for (int i = 0; i < 400 && !platform::FileExists(out_); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return tmtest::ReadFile(out_);
  }
  std::string out_;
};

TEST_F(ReportsWindowTest, QuickReportIsWrittenPrivateAndOpened) {
  UseDataFolder("JobTypes=1\r\n");
  tmp.Write("data/type1/U 0307-001-1234 0000 07 a.wav", std::string(2048, 'x'));
  Start();
  frmMainForm->RunCommand("mnuQuickReportClick", "btnQuickReport");
  EXPECT_EQ(MessageTexts(), std::vector<std::string>{"No jobs have been selected."});
  EXPECT_FALSE(platform::PathExists(data + "/summary.txt"));

  frmMainForm->ListView1.SelectAll();
  frmMainForm->RunCommand("mnuQuickReportClick", "btnQuickReport");
  EXPECT_EQ(Opened(), data + "/summary.txt\n");
  const std::string text = tmtest::ReadFile(data + "/summary.txt");
  EXPECT_NE(text.find("U 0307-001-1234 0000 07 a  Uploaded        2KB"), std::string::npos) << text;
  struct stat st {};
  ASSERT_EQ(stat((data + "/summary.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(ReportsWindowTest, AReportThatCannotBeWrittenSaysSo) {
  UseDataFolder("JobTypes=1\r\n");
  tmp.Write("data/type1/U 0307-001-1234 0000 07 a.wav", "RIFF");
  platform::CreateFolders(data + "/report3.txt");  // a folder in the report's way
  Start();
  frmMainForm->ListView1.SelectAll();
  dialogs.boxes.clear();
  frmMainForm->RunCommand("pmnuReport2Click", "pmnuReport1");
  ASSERT_EQ(dialogs.boxes.size(), 1u);
  EXPECT_EQ(dialogs.boxes[0].text, "Error opening file " + data + "/report3.txt: Is a directory");
  EXPECT_NE(tmtest::ReadFile(data + "/log.txt").find("Error opening file (Is a directory): " + data + "/report3.txt"),
            std::string::npos);
  EXPECT_EQ(dialogs.boxes[0].caption, "Error2");
  EXPECT_FALSE(platform::PathExists(out_));
}

// Every report opens through the desktop's opener as every other file does: one that
// cannot be opened shows the file and the cause in a box and in the log.
TEST_F(ReportsWindowTest, AReportTheOpenerCannotOpenShowsTheFileAndWhy) {
  word::SetProvider(std::make_shared<word::SimulatedWord>());
  tmp.Write("no-programs/xdg-open", "#!/bin/sh\nexit 4\n");
  const std::string folder = tmp / "Daten f\xC3\xBCr \xE4\xBE\x8B";  // shown as the file manager shows it
  UseDataFolder("JobTypes=1\r\n", folder);
  tmp.Write("Daten f\xC3\xBCr \xE4\xBE\x8B/type1/U 0307-001-1234 0000 07 a.wav", std::string(2048, 'x'));
  const std::pair<std::string, std::function<void()>> cases[] = {
      {"summary.txt", [] { frmMainForm->RunCommand("mnuQuickReportClick", "btnQuickReport"); }},
      {"report3.txt", [] { frmMainForm->RunCommand("pmnuReport2Click", "pmnuReport1"); }},
      {"report1.txt", [] { TfrmReport(frmMainForm).btnSearchClick(); }},
      {"status_summary.txt", [] { frmStatus->btnSummaryReportClick(); }},
      {"properties.txt", [] { frmMainForm->popupStatisticsClick(); }},  // "More ..." of the header dialog
  };
  for (const auto& [file, act] : cases) {
    SCOPED_TRACE(file);
    Start();
    frmMainForm->ListView1.SelectAll();
    platform::DeleteFile(folder + "/log.txt");
    dialogs.boxes.clear();
    act();
    const std::string why = "xdg-open ended with exit status 4.";
    EXPECT_EQ(ShownMessageTexts(), std::vector<std::string>{"Could not open " + folder + "/" + file + ":\r\n" + why});
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_EQ(dialogs.boxes[0].caption, "Tallowmere");
    EXPECT_EQ(dialogs.boxes[0].flags, platform::MB_OK | platform::MB_ICONINFORMATION);
    // One log line, the reason first; the status panel shows it whole.
    const std::string line =
        "Could not open (xdg-open ended with exit status 4): " + platform::PathText(folder) + "/" + file;
    EXPECT_EQ(frmMainForm->StatusBarFTP.text[2], line);
    EXPECT_NE(tmtest::ReadFile(folder + "/log.txt").find(": " + line.substr(0, platform::PathTextCutLength(line, 110))),
              std::string::npos);
    EXPECT_TRUE(platform::FileExists(folder + "/" + file));
    EndForms();
  }
  word::SetProvider(nullptr);
}

}  // namespace

namespace {

class FindWindowTest : public apptest::ProgramTest {};

TEST_F(FindWindowTest, FindAndFindNextWalkTheMatchesInTheShownList) {
  UseDataFolder("JobTypes=1\r\n");
  for (const char* name : {"N 0307-001-1234 0000 07 knee.wav", "N 0307-002-1234 0000 07 visit.wav",
                           "U 0307-003-1234 0000 07 Visit.wav"})
    tmp.Write(std::string("data/type1/") + name, "RIFF");
  Start();
  frmMainForm->show();
  std::vector<int> matches;
  for (int i = 0; i < frmMainForm->ListView1.Count(); ++i)
    if (frmMainForm->ListView1.Row(i).caption.find("isit") != std::string::npos) matches.push_back(i);
  ASSERT_EQ(matches.size(), 2u);
  // The rows the window shows as selected.
  auto shown = [] {
    std::vector<int> rows;
    for (const QModelIndex& i : frmMainForm->ListView1View->ReportView()->selectionModel()->selectedRows())
      rows.push_back(i.row());
    return rows;
  };
  const std::string& first = frmMainForm->ListView1.Row(matches[0]).caption;

  dialogs.boxes.clear();
  dialogs.QueueInput(std::string("VISIT"));
  dialogs.QueueAnswer(platform::IDNO);
  frmMainForm->RunCommand("mnuFindClick", "mnuFind");
  EXPECT_EQ(MessageTexts(), (std::vector<std::string>{"Enter search word.", "Item \"" + first +
                                                                                   "\" found.  Do you wish to continue search?"}));
  EXPECT_EQ(frmMainForm->ListView1.SelectedRows(), std::vector<int>{matches[0]});
  EXPECT_EQ(shown(), std::vector<int>{matches[0]});

  dialogs.boxes.clear();
  frmMainForm->RunCommand("mnuFindNextClick", "mnuFindNext");
  EXPECT_TRUE(dialogs.boxes.empty());
  EXPECT_EQ(shown(), std::vector<int>{matches[1]});

  frmMainForm->RunCommand("mnuFindNextClick", "mnuFindNext");
  EXPECT_EQ(MessageTexts(), std::vector<std::string>{"2 records found."});
  EXPECT_EQ(shown(), std::vector<int>{matches[1]});
}

// Jobs named beyond ASCII are found by the word typed for them, as the input box gives
// it (Windows-1252, a letter beyond it marked), and the question shows their names as
// the file manager does.
TEST_F(FindWindowTest, JobsNamedBeyondAsciiAreFoundByTheirLetters) {
  UseDataFolder("JobTypes=1\r\n");
  const std::string mueller = "N 0307-001-1234 0000 07 Brief M\xC3\xBCller.wav";
  const std::string example = "N 0307-002-1234 0000 07 \xE4\xBE\x8B Befund.wav";
  for (const std::string& name : {mueller, example, std::string("N 0307-003-1234 0000 07 knee.wav")})
    tmp.Write("data/type1/" + name, "RIFF");
  Start();
  const struct {
    std::string typed;  // UTF-8, as the user types it
    std::string found;
  } cases[] = {
      {"Brief M\xC3\xBC", mueller},
      {"brief m\xC3\xBCller", mueller},
      {"BRIEF M\xC3\x9C", mueller},  // case is ignored beyond ASCII too
      {"\xE4\xBE\x8B", example},
      {"\xE4\xBE\x8B befund", example},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    dialogs.boxes.clear();
    dialogs.QueueInput(platform::PathText(c.typed));
    dialogs.QueueAnswer(platform::IDYES);
    frmMainForm->RunCommand("mnuFindClick", "mnuFind");
    EXPECT_EQ(ShownMessageTexts(),
              (std::vector<std::string>{"Enter search word.",
                                        "Item \"" + c.found + "\" found.  Do you wish to continue search?",
                                        "1 records found."}));
    EXPECT_EQ(frmMainForm->ListView1.SelectedRows(), std::vector<int>{RowOf(c.found)});
  }
}

}  // namespace
