// The status summary window filled by the status sync: the summary report of each tab
// against hand-written files, the sorts, the detail reports' selections, the start-up
// sorts and the server list's order after the sync.
#include <gtest/gtest.h>

#include <QApplication>

#include <memory>

#include "app/JobListView.h"
#include "app/Status.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "tests/support/AppTestEnv.h"

namespace {

// Adds one row to the main window's server list, ListView2. The second column is cut from the
// name: characters 2 to 9 of "C 0301-001-00012TRX0103 a.wav" give "0301-001". A name shorter than
// two characters makes substr throw.
void AddServerRow(const std::string& name, const std::string& status, const std::string& type,
                  const std::string& dictator, const std::string& transcriptionist, const std::string& location,
                  const std::string& size, const std::string& length) {
  jobs::JobRow r;
  r.caption = name;
  r.sub = {status, name.substr(2, 8), type, dictator, transcriptionist, location, size, length, "3/1/2024"};
  frmMainForm->ListView2.AddRow(std::move(r));
}

// Returns the captions in the list's present order, so comparing the result checks a sort as well
// as the contents.
std::vector<std::string> Captions(const jobs::JobList& list) {
  std::vector<std::string> out;
  for (const auto& r : list.Rows()) out.push_back(r.caption);
  return out;
}

class StatusWindowTest : public apptest::FormsTest {
 protected:
  // Four server jobs: 1.10 + 0.10 + 2.35 + 0.45 = 4 minutes, 250 KB.
  static void FillServer() {
    // The names have fixed positions that the tests rely on: the flag at 0, the job number from 2,
    // five dictator digits from 11, the transcriptionist part from 16 and the telling letter at
    // 24.
    AddServerRow("C 0301-001-00012TRX0103 a.wav", "Completed", "type3", "Dr Ada Quill", "Tess Rix", "North", "120KB",
                 "1.10min");
    AddServerRow("C 0301-002-00012TRX0103 b.wav", "Completed", "type10", "Dr Ada Quill", "Tess Rix", "South", "80KB",
                 "0.10min");
    AddServerRow("N 0301-003-00077TRX0103 c.wav", "New", "type3", "Dr Bo Vance", "Tess Rix", "North", "40KB",
                 "2.35min");
    // Five blanks stand where the other names have "TRX01", which gives the transcriptionist tab a
    // group with a blank caption. The blanks keep the "d" at position 24.
    AddServerRow("N 0301-004-00077     03 d.wav", "New", "type2", "Dr Bo Vance", "", "North", "10KB", "0.45min");
  }
};

TEST_F(StatusWindowTest, SummaryReportOfEachTab) {
  ASSERT_NE(frmStatus, nullptr);
  FillServer();
  frmMainForm->SyncUp();
  EXPECT_EQ(frmStatus->StatusBar1.text[0], "Total Records:  4");
  EXPECT_EQ(frmStatus->StatusBar1.text[1], "Total Size:  250KB");
  EXPECT_EQ(frmStatus->StatusBar1.text[2], "Total Minutes:  4");
  const char* files[] = {"status_summary_status.txt", "status_summary_jobtype.txt", "status_summary_dictator.txt",
                         "status_summary_transcriptionist.txt", "status_summary_location.txt"};
  for (int tab = 0; tab < statussum::kTabCount; ++tab) {
    frmStatus->SetCurrentTab(tab);
    frmStatus->btnSummaryReportClick();
    // Each tab's report goes to the same file, so it has to be read before the next pass writes
    // over it.
    EXPECT_EQ(tmtest::ReadFile("status_summary.txt"), apptest::Golden(files[tab])) << files[tab];
  }
  // The pop-up item writes the tab that is shown, in the order the list shows.
  frmStatus->SetCurrentTab(statussum::kTabLocation);
  frmStatus->ListView1ColumnClick(statussum::kTabLocation, 0);  // now descending
  auto* item = frmStatus->findChild<QAction*>("pmnuSummaryReport");
  ASSERT_NE(item, nullptr);
  item->trigger();
  const std::string text = tmtest::ReadFile("status_summary.txt");
  // The location list was ascending after the sync, so one click on column 0 turns it round and
  // South comes before North in the file too.
  EXPECT_LT(text.find("South"), text.find("North"));
  EXPECT_TRUE(dialogs.boxes.empty());
}

TEST_F(StatusWindowTest, EmptyServerList) {
  jobs::JobRow old;
  old.caption = "old";
  old.sub = {"row"};
  // A leftover row is planted by hand: the sync has to clear the lists even when the server list
  // gives it no rows to put in.
  frmStatus->List(0).AddRow(old);
  frmMainForm->SyncUp();
  for (int tab = 0; tab < statussum::kTabCount; ++tab) EXPECT_EQ(frmStatus->List(tab).Count(), 0);
  frmStatus->SetCurrentTab(0);
  frmStatus->btnSummaryReportClick();
  EXPECT_EQ(tmtest::ReadFile("status_summary.txt"), apptest::Golden("status_summary_empty.txt"));
}

TEST_F(StatusWindowTest, AReportThatCannotBeWrittenSaysSo) {
  // A folder takes the report's name, so opening the file for writing fails with a reason the test
  // can predict.
  platform::CreateFolders("status_summary.txt");
  frmStatus->btnSummaryReportClick();
  ASSERT_EQ(dialogs.boxes.size(), 1u);
  EXPECT_EQ(dialogs.boxes[0].text,
            "Error opening file " + platform::JoinPath(platform::CurrentDir(), "status_summary.txt") +
                ": Is a directory");
  EXPECT_EQ(dialogs.boxes[0].caption, "Error2");
}

TEST_F(StatusWindowTest, HeaderClicksToggleTheTabsDirection) {
  FillServer();
  frmMainForm->SyncUp();
  jobs::JobList& types = frmStatus->List(statussum::kTabJobType);
  // The job types sort by their number. Plain text order would put "type10" before "type2".
  EXPECT_EQ(Captions(types), (std::vector<std::string>{"type2", "type3", "type10"}));
  frmStatus->ListView1ColumnClick(statussum::kTabJobType, 0);
  EXPECT_EQ(Captions(types), (std::vector<std::string>{"type10", "type3", "type2"}));
  frmStatus->ListView1ColumnClick(statussum::kTabJobType, 0);
  EXPECT_EQ(Captions(types), (std::vector<std::string>{"type2", "type3", "type10"}));
  // After an ascending sort another column sorts descending: most minutes first.
  frmStatus->ListView1ColumnClick(statussum::kTabJobType, 2);
  // The minutes per group are 1.10 + 2.35 = 3.45 for type3, 0.45 for type2 and 0.10 for type10. An
  // ascending sort would have put type10 first.
  EXPECT_EQ(Captions(types)[0], "type3");
  // The direction belongs to the tab, not to the column: clicking a different column flips it as
  // well.
  EXPECT_FALSE(frmStatus->Sort.ascending[statussum::kTabJobType]);
  EXPECT_EQ(frmStatus->Sort.column[statussum::kTabJobType], 2);
  EXPECT_EQ(types.HeaderImage(2), 6);
  // The next sync sorts each list as its tab remembers.
  frmMainForm->SyncUp();
  EXPECT_EQ(Captions(types)[0], "type3");
  EXPECT_EQ(types.HeaderImage(2), 6);
  // The status tab starts descending by flag.
  EXPECT_EQ(Captions(frmStatus->List(statussum::kTabStatus)), (std::vector<std::string>{"N ", "C "}));
}

TEST_F(StatusWindowTest, DoubleClickSelectsTheGroupsServerJobsForTheDetailReport) {
  FillServer();
  frmMainForm->SyncUp();
  frmStatus->ListDblClick(statussum::kTabJobType);
  EXPECT_EQ(MessageTexts(), std::vector<std::string>{"No jobs have been selected."});
  // The expected refusal is removed here, so that the check for no boxes at the end covers just
  // the reports below.
  dialogs.boxes.clear();

  jobs::JobList& server = frmMainForm->ListView2;
  // Names the selected server jobs by the letter at position 24. They are sorted because the
  // server list's own order is of no interest here, while the expected letters are written
  // alphabetically.
  auto selectedNames = [&] {
    std::vector<std::string> out;
    for (int i : server.SelectedRows()) out.push_back(server.Row(i).caption.substr(24, 1));
    std::sort(out.begin(), out.end());
    return out;
  };
  // One group to pick and what its report must hold. staySelected tells whether the matching
  // server rows are still selected afterwards; the status tab is the case where the selection ends
  // up empty.
  struct Case {
    int tab;
    std::string group;             // caption of the group row to pick
    std::vector<std::string> jobs;  // last letters of the server jobs in the report
    bool staySelected;
  };
  const Case cases[] = {
      {statussum::kTabStatus, "C ", {"a", "b"}, false},
      {statussum::kTabJobType, "type3", {"a", "c"}, true},
      {statussum::kTabDictator, "00077", {"c", "d"}, true},
      {statussum::kTabTranscriptionist, "     ", {"d"}, true},
      {statussum::kTabLocation, "North", {"a", "c", "d"}, true},
  };
  for (const Case& c : cases) {
    jobs::JobList& groups = frmStatus->List(c.tab);
    groups.ClearSelection();
    for (int i = 0; i < groups.Count(); ++i)
      if (groups.Row(i).caption == c.group) groups.SetSelected(i, true);
    // A caption that matches no group would leave nothing selected, and the case would then test
    // the refusal instead of the report.
    ASSERT_EQ(groups.SelectedCount(), 1) << c.group;
    server.SetSelected(1, true);  // an earlier selection does not count
    // Without this, the report of the previous case could pass for the one expected now.
    platform::DeleteFile("report3.txt");
    frmStatus->ListDblClick(c.tab);
    const std::string report = tmtest::ReadFile("report3.txt");
    for (const char* letter : {"a", "b", "c", "d"}) {
      // A report line starts with the job column: a is 0301-001, b 0301-002 ...
      const std::string job = std::string("\r\n0301-00") + static_cast<char>('1' + (letter[0] - 'a')) + " ";
      // The line break before and the blank after tie the match to the first column. For "c" the
      // digit is '1' + 2, so the text sought is "0301-003 " at the start of a line.
      const bool listed = report.find(job) != std::string::npos;
      const bool wanted = std::find(c.jobs.begin(), c.jobs.end(), letter) != c.jobs.end();
      EXPECT_EQ(listed, wanted) << c.group << " " << letter;
    }
    EXPECT_EQ(selectedNames(), c.staySelected ? c.jobs : std::vector<std::string>{}) << c.group;
  }
  EXPECT_TRUE(dialogs.boxes.empty());
}

TEST_F(StatusWindowTest, DetailReportNeedsAConnectionAndHelpExplains) {
  // Nothing has connected in this test. The button checks for a connection first, whereas the
  // double click in the test above writes its report without one.
  frmStatus->btnDetailReportClick();
  frmStatus->btnHelpClick();
  ASSERT_EQ(dialogs.boxes.size(), 2u);
  EXPECT_EQ(dialogs.boxes[0].text, "You must be connected to the FTP site in order to create the detail report.");
  EXPECT_EQ(dialogs.boxes[0].flags, platform::MB_OK | platform::MB_ICONEXCLAMATION);
  EXPECT_EQ(dialogs.boxes[1].caption, "What is the Status Summary window?");
}

TEST_F(StatusWindowTest, SyncPutsTheServerListBackInItsOrder) {
  FillServer();
  frmComFunc->CurSort2 = jobs::kColFileName;
  // Zero means descending. The rows were added in ascending name order, so the expected list is
  // exactly the reverse of FillServer's.
  frmComFunc->Ascending2 = 0;
  frmMainForm->SyncUp();
  EXPECT_EQ(Captions(frmMainForm->ListView2),
            (std::vector<std::string>{"N 0301-004-00077     03 d.wav", "N 0301-003-00077TRX0103 c.wav",
                                      "C 0301-002-00012TRX0103 b.wav", "C 0301-001-00012TRX0103 a.wav"}));
  // The sync may reorder the server list while it works, but the user's chosen column and
  // direction must come out unchanged.
  EXPECT_EQ(frmComFunc->CurSort2, jobs::kColFileName);
  EXPECT_EQ(frmComFunc->Ascending2, 0);
}

TEST_F(StatusWindowTest, ACancelledSyncLeavesTheListsEmptyAndTheTotalsAsTheyWere) {
  FillServer();
  frmMainForm->SyncUp();
  // No sync writes this text, so finding it afterwards proves that the panel was left alone; a
  // recount would have shown a number.
  frmStatus->StatusBar1.Set(0, "Total Records:  earlier");
  // The flag is already set when the sync starts, so the expected result also depends on SyncUp
  // not resetting it on entry.
  frmMainForm->BusyCancelled = true;
  frmMainForm->SyncUp();
  frmMainForm->BusyCancelled = false;
  for (int tab = 0; tab < statussum::kTabCount; ++tab) EXPECT_EQ(frmStatus->List(tab).Count(), 0);
  EXPECT_EQ(frmStatus->StatusBar1.text[0], "Total Records:  earlier");
}

TEST_F(StatusWindowTest, ShownByTheCommandHiddenByClose) {
  FillServer();
  frmMainForm->SyncUp();
  frmMainForm->RunCommand("mnuStatusClick", "btnStatusSummary");
  EXPECT_TRUE(frmStatus->isVisible());
  EXPECT_FALSE(frmStatus->isModal());
  frmStatus->findChild<QAction*>("btnClose")->trigger();
  EXPECT_FALSE(frmStatus->isVisible());
  // Closing hides the window but keeps its contents: the status tab still has its two groups, "N "
  // and "C ".
  EXPECT_EQ(frmStatus->List(0).Count(), 2);
}

class StatusStartTest : public apptest::ProgramTest {};

TEST_F(StatusStartTest, StartUpSetsTheSortsAgain) {
  UseDataFolder("JobTypes=1\r\n");
  CreateForms();
  // Each value differs from the one expected after start-up, so an entry that FormShow failed to
  // reset would show.
  frmStatus->Sort.ascending = {true, false, false, false, false};
  frmStatus->Sort.column = {3, 2, 1, 4, 2};
  frmMainForm->FormShow();
  // The status tab starts descending and the other four ascending, all on column 0. That is why "N
  // " stands before "C " on the status tab after a first sync.
  EXPECT_EQ(frmStatus->Sort.ascending, (std::array<bool, 5>{false, true, true, true, true}));
  EXPECT_EQ(frmStatus->Sort.column, (std::array<int, 5>{0, 0, 0, 0, 0}));
}

}  // namespace
