// The users editor on perm.ini: the report against hand-written files, the add and
// edit dialog, deletion, the program-wide sort flag, a failed write and the import.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QTimer>

#include <algorithm>
#include <memory>

#include <sys/stat.h>

#include "app/NewUser.h"
#include "app/Users.h"
#include "app/core/Users.h"
#include "tests/support/AppTestEnv.h"

namespace {

// Works in bytes, which are letters in Windows-1252, and would also cut a text longer than `n`.
std::string Pad(std::string s, std::size_t n) {
  s.resize(n, ' ');
  return s;
}

// A record is 45 letters: ID 5, name 25, first job type 2, file limit 2, user type 2, four more
// job types 2 each, QA 1. Here "030501" is job type 3, limit 5 and user type 1.
const std::string kAnn = "1234 " + Pad("Ann Lee", 25) + "030501" + std::string(8, ' ') + " ";
// First job type and file limit are blank, user type is 0, the next two job types are 1 and 2, and
// QA is set.
const std::string kBob = "54321" + Pad("Bob Ray", 25) + "    00" + "0102    " + "Y";
// The name with its comma is exactly 25 letters, so "12" follows with no blank between: the fields
// can be told apart by position alone.
const std::string kKon = "0042 Konstantinopoulou-Smythe,129903" + std::string("13141516") + " ";

class UsersEditorTest : public apptest::FormsTest {
 protected:
  // Calls FormShow directly, so the list is loaded without a visible window; a test that wants the
  // file written calls FormClose itself. The log lambda refers to the fixture, which outlives the
  // window.
  std::unique_ptr<TfrmUsers> Open(int jobTypes = 9) {
    auto w = std::make_unique<TfrmUsers>(jobTypes, "Tallowmere", [this](const std::string& l) { log.push_back(l); });
    w->FormShow();
    return w;
  }
  static void WritePermIni(const std::vector<std::string>& records) {
    std::string text = "[Startup]\r\n";
    for (std::size_t i = 0; i < records.size(); ++i) text += "U" + std::to_string(i) + "=" + records[i] + "\r\n";
    tmtest::WriteFile("perm.ini", text);
  }
  std::vector<std::string> log;
};

TEST_F(UsersEditorTest, UsersReportIsTheListInItsOrder) {
  // kKon already fills the 45 letters, so the added tail must not reach the report.
  WritePermIni({kAnn, kBob, kKon + "ignored beyond 45"});
  auto w = Open();
  ASSERT_EQ(w->ListView1.Count(), 3);
  w->Preview1Click();
  EXPECT_EQ(tmtest::ReadFile("users.txt"), apptest::Golden("users.txt"));
  struct stat st {};
  ASSERT_EQ(::stat("users.txt", &st), 0);
  // The report holds user data: its owner may read and write it, nobody else.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  while (w->ListView1.Count()) w->ListView1.RemoveRow(0);
  // The second report must replace the first one wholly, though it is shorter by all the rows.
  w->Preview1Click();
  EXPECT_EQ(tmtest::ReadFile("users.txt"), apptest::Golden("users_empty.txt"));
}

// The report is UTF-8 as every report, a name beyond ASCII (Windows-1252 in perm.ini)
// converted, its columns still counted in letters.
TEST_F(UsersEditorTest, UsersReportIsUtf8) {
  // The name is 11 bytes here and 13 in UTF-8. Padding it after the conversion would move the
  // later columns two letters to the left.
  WritePermIni({"2345 " + Pad("J\xF6rg M\xFCller", 25) + "030501" + std::string(8, ' ') + " ", kAnn});
  auto w = Open();
  w->Preview1Click();
  const std::string text = tmtest::ReadFile("users.txt");
  EXPECT_TRUE(platform::IsValidUtf8(text)) << text;
  const std::string golden = apptest::Golden("users.txt");
  // Takes Ann's row from her name up to and including its line end, so the expected row is built
  // from the golden file's own column widths.
  const std::string ann = golden.substr(golden.find("Ann Lee"), golden.find("\r\n", golden.find("Ann Lee")) + 2 -
                                                                 golden.find("Ann Lee"));
  std::string joerg = ann;
  joerg.replace(0, 11, "J\xC3\xB6rg M\xC3\xBCller");  // "Ann Lee    " and "Jörg Müller" are 11 letters each
  joerg.replace(joerg.find("1234"), 4, "2345");
  // The blank line in front pins the row as the first one under the heading.
  EXPECT_NE(text.find("\r\n\r\n" + joerg), std::string::npos) << text;
}

TEST_F(UsersEditorTest, AddingAnnLeeThroughTheDialog) {
  // There is no perm.ini yet, and a missing file gives an empty list.
  auto w = Open();
  EXPECT_EQ(w->ListView1.Count(), 0);
  std::vector<int> results;
  // Stands in for the modal dialog: the lambda fills the fields, presses OK itself and returns, so
  // no event loop has to run.
  w->ShowNewUser = [&] {
    TfrmNewUser& d = *w->frmNewUser;
    EXPECT_EQ(d.windowTitle().toStdString(), "Add New User");
    EXPECT_EQ(d.cboJobTypes[0]->itemText(0).toStdString(), "All types");
    EXPECT_EQ(d.cboJobTypes[4]->itemText(0).toStdString(), " ");
    // Nine job types and the entry for none.
    EXPECT_EQ(d.cboJobTypes[1]->count(), 10);
    d.txtName->setText(" Ann Lee ");
    // The length of four is right and the "a" is not a digit, so this ID tests the digits rule by
    // itself.
    d.txtUserID->setText("12a4");
    d.txtMaxFiles->setText("5");
    // Checked while the box is still enabled. The user type chosen next disables it, and the saved
    // record must end in a blank, not "Y".
    d.chkQA->setChecked(true);
    d.cboPermis->setCurrentIndex(1);  // Dictator: the QA box is disabled
    EXPECT_FALSE(d.chkQA->isEnabled());
    d.cboJobTypes[0]->setCurrentIndex(3);
    d.btnOKClick();  // refused: the dialog stays open with the trimmed texts
    results.push_back(d.result());
    EXPECT_EQ(d.txtName->text().toStdString(), "Ann Lee");
    d.txtUserID->setText("1234");
    d.btnOKClick();
    results.push_back(d.result());
    // The file limit takes two places in the record, so "5" is filled up to "05".
    EXPECT_EQ(d.txtMaxFiles->text().toStdString(), "05");
    return d.result();
  };
  w->mnuAddClick();
  ASSERT_EQ(dialogs.boxes.size(), 1u);
  EXPECT_EQ(dialogs.boxes[0].text, "User ID must be 4 or 5 numeric digits.");
  EXPECT_EQ(dialogs.boxes[0].caption, "Error");
  // The result stays 0 after the refused OK and becomes Accepted after the second.
  EXPECT_EQ(results, (std::vector<int>{0, QDialog::Accepted}));
  ASSERT_EQ(w->ListView1.Count(), 1);
  EXPECT_EQ(w->ListView1.SelectedRows(), std::vector<int>{0});
  w->FormClose();
  // Matches kAnn letter by letter: name trimmed and padded again, job type 3, limit 05, user type
  // 01, QA blank.
  EXPECT_EQ(tmtest::ReadFile("perm.ini"), "[Startup]\r\nU0=" + kAnn + "\r\n");
  struct stat st {};
  ASSERT_EQ(::stat("perm.ini", &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(UsersEditorTest, EditingKeepsAGrantAboveTheJobTypes) {
  // A record of 40 letters, ending after the third job type; what is missing reads as blank. Types
  // 12 and 14 lie above the nine offered.
  const std::string hal = "54321" + Pad("Hal", 25) + "12" + "  " + "00" + "14" + "02";
  WritePermIni({hal});
  auto w = Open(9);
  // Nothing is selected yet, so the click ends in a message and the dialog does not open.
  w->mnuEditClick();
  ASSERT_EQ(dialogs.boxes.size(), 1u);
  EXPECT_EQ(dialogs.boxes[0].text, "Please select a user to edit.");
  w->ListView1.SetSelected(0, true);
  w->ShowNewUser = [&] {
    TfrmNewUser& d = *w->frmNewUser;
    EXPECT_EQ(d.windowTitle().toStdString(), "Edit User");
    EXPECT_EQ(d.txtName->text().toStdString(), "Hal");
    EXPECT_EQ(d.cboJobTypes[0]->currentIndex(), -1);  // type12 is not offered
    EXPECT_EQ(d.cboJobTypes[2]->currentIndex(), 2);
    EXPECT_TRUE(d.chkQA->isEnabled());
    d.txtMaxFiles->setText("7");
    d.cboJobTypes[2]->setCurrentIndex(0);  // type2 taken away
    d.btnOKClick();
    return d.result();
  };
  w->mnuEditClick();
  w->FormClose();
  // Types 12 and 14 come back although no box could show them, while type 2, set to the blank
  // entry, is gone. The seven blanks are the last three job types and QA, so the record now has
  // its full 45 letters.
  EXPECT_EQ(tmtest::ReadFile("perm.ini"),
            "[Startup]\r\nU0=54321" + Pad("Hal", 25) + "12" + "07" + "00" + "14" + std::string(7, ' ') + "\r\n");
}

TEST_F(UsersEditorTest, DeletingEveryUserRemovesThePermissionFile) {
  WritePermIni({kAnn, kBob});
  auto w = Open();
  w->mnuDeleteClick();
  EXPECT_EQ(MessageTexts(), std::vector<std::string>{"Please select a user to delete."});
  dialogs.boxes.clear();
  w->ListView1.SetSelected(1, true);
  // Cancel must leave both users in the list.
  dialogs.QueueAnswer(platform::IDCANCEL);
  w->mnuDeleteClick();
  EXPECT_EQ(w->ListView1.Count(), 2);
  // Deletes from the end, so that index 0 still means Ann after Bob has gone.
  for (int row : {1, 0}) {
    // Bob's row is still selected after the cancelled question, and the handler insists on exactly
    // one selection.
    w->ListView1.ClearSelection();
    w->ListView1.SetSelected(row, true);
    dialogs.QueueAnswer(platform::IDOK);
    w->mnuDeleteClick();
  }
  // Bob is asked about twice: once for the cancelled delete and once for the confirmed one.
  EXPECT_EQ(MessageTexts(), (std::vector<std::string>{"Do you wish to delete user Bob Ray?", "Do you wish to delete user Bob Ray?",
                                                       "Do you wish to delete user Ann Lee?"}));
  w->FormClose();
  // With no users left the file itself goes, rather than staying as an empty section.
  EXPECT_FALSE(platform::PathExists("perm.ini"));
}

TEST_F(UsersEditorTest, SortDirectionIsKeptAcrossOpeningsAndRecordsFollowTheOrder) {
  WritePermIni({kAnn, kBob, kKon});
  // The flag lives as long as the program, so an earlier sort may have left it either way. The
  // test notes the first direction and compares with that instead of assuming one.
  bool first = false;
  {
    auto w = Open();
    w->ListView1ColumnClick(users::kColId);
    first = w->ListView1.Ascending();
    w->FormClose();
  }
  auto w = Open();
  w->ListView1ColumnClick(users::kColName);
  EXPECT_NE(w->ListView1.Ascending(), first) << "the flag flips across windows";
  // The third sort makes an even number of turns since the first, so the direction is the first
  // one again.
  w->ListView1ColumnClick(users::kColId);
  EXPECT_EQ(w->ListView1.Ascending(), first);
  w->FormClose();
  // The IDs as text: "0042 " < "1234 " < "54321", renumbered U0, U1, U2 in that order.
  const std::vector<std::string> ids = first ? std::vector<std::string>{"0042 ", "1234 ", "54321"}
                                             : std::vector<std::string>{"54321", "1234 ", "0042 "};
  const std::string text = tmtest::ReadFile("perm.ini");
  for (int i = 0; i < 3; ++i)
    EXPECT_NE(text.find("U" + std::to_string(i) + "=" + ids[i]), std::string::npos) << text;
}

TEST_F(UsersEditorTest, AFailedWriteKeepsTheOldFileAndSaysSo) {
  WritePermIni({kAnn, kBob});
  const std::string before = tmtest::ReadFile("perm.ini");
  auto w = Open();
  // 42 records of about 50 bytes each come to some 2,100 bytes, well over the 600 allowed below,
  // while the old file of 111 bytes fits.
  for (int i = 0; i < 40; ++i) w->ListView1.AddRow(users::RowOfRecord(kKon));
  // Sorted, because a folder listing comes in no promised order and the two lists are compared as
  // wholes.
  const auto names = [&] {
    std::vector<std::string> out;
    for (const platform::DirEntry& e : platform::ListFolder(tmp.path(), "*")) out.push_back(e.name);
    std::sort(out.begin(), out.end());
    return out;
  };
  const std::vector<std::string> entries = names();

  tmtest::WithFileSizeLimit(600, [&] { w->FormClose(); });

  EXPECT_EQ(tmtest::ReadFile("perm.ini"), before);
  ASSERT_EQ(dialogs.boxes.size(), 1u);
  EXPECT_NE(dialogs.boxes[0].text.find("The earlier permission file was kept."), std::string::npos);
  EXPECT_EQ(dialogs.boxes[0].flags, platform::MB_OK | platform::MB_ICONWARNING);
  ASSERT_EQ(log.size(), 1u);
  // rfind from position 0 tests the beginning alone; the reason after it is the system's wording
  // and may differ.
  EXPECT_EQ(log[0].rfind("Error writing perm.ini: ", 0), 0u) << log[0];
  EXPECT_EQ(names(), entries) << "no temporary file is left behind";
}

TEST_F(UsersEditorTest, ImportAsksForTheUsersFolder) {
  // The line has ID, name and job type 03 in front and a "D" as its 77th letter.
  tmp.Write("kestrel/Users/a.vox", Pad("2002 " + Pad("Dr Ada Quill", 25) + "03", 76) + "D\r\n");
  auto w = Open();
  // No value stands for Cancel: the prompt is recorded and nothing follows it.
  dialogs.QueueInput(std::nullopt);
  w->mnuImportUsersClick();
  dialogs.QueueInput(tmp / "kestrel");
  w->mnuImportUsersClick();
  dialogs.QueueInput(tmp / "kestrel/Users");
  w->mnuImportUsersClick();
  // MessageTexts lists the input prompts along with the boxes, hence three prompts for the three
  // tries.
  EXPECT_EQ(MessageTexts(), (std::vector<std::string>{"Enter path to User's folder on Kestrel System:",
                                                       "Enter path to User's folder on Kestrel System:",
                                                       "Path to the Kestrel System \"Users\" folder is not valid.",
                                                       "Enter path to User's folder on Kestrel System:",
                                                       "1 users imported."}));
  w->FormClose();
  // The imported user gets job type 03, a blank file limit and user type 01, with the remaining
  // nine letters blank.
  EXPECT_EQ(tmtest::ReadFile("perm.ini"),
            "[Startup]\r\nU0=2002 " + Pad("Dr Ada Quill", 25) + "03  01" + std::string(9, ' ') + "\r\n");
}

// A folder named beyond ASCII is found by its letters as typed (the input box gives
// them as a text, the letters beyond Windows-1252 marked).
TEST_F(UsersEditorTest, ImportFindsAFolderNamedBeyondAscii) {
  // The folder name has one letter that Windows-1252 knows and one that it does not, so both ways
  // of carrying a letter are covered.
  const std::string folder = tmp / "Kestrel M\xC3\xBCller \xE4\xBE\x8B/Users";
  tmp.Write("Kestrel M\xC3\xBCller \xE4\xBE\x8B/Users/a.vox", Pad("2002 " + Pad("Dr Ada Quill", 25) + "03", 76) + "D\r\n");
  auto w = Open();
  // PathText makes the form the input box would give; the import has to turn it back to find the
  // folder.
  dialogs.QueueInput(platform::PathText(folder));
  w->mnuImportUsersClick();
  EXPECT_EQ(MessageTexts(), (std::vector<std::string>{"Enter path to User's folder on Kestrel System:",
                                                       "1 users imported."}));
  EXPECT_EQ(w->ListView1.Count(), 1);
}

// At 10,000 users (U0 ... U9999) the list is full: the add dialog does not open and an
// import adds what fits; both say so, in a box and in the log, and no user is lost.
TEST_F(UsersEditorTest, AFullListRefusesMoreUsersAndLosesNone) {
  std::vector<std::string> records;
  // IDs run from 10000 to 19998, all five digits wide, and leave room for exactly one more user.
  for (int i = 0; i < 9999; ++i) records.push_back(std::to_string(10000 + i) + Pad("User", 25) + "01  00");
  WritePermIni(records);
  tmp.Write("kestrel/Users/a.vox", Pad("2002 " + Pad("Dr Ada Quill", 25) + "03", 76) + "D\r\n");
  tmp.Write("kestrel/Users/b.vox", Pad("2003 " + Pad("Dr Bo Quill", 25) + "03", 76) + "D\r\n");
  auto w = Open();
  ASSERT_EQ(w->ListView1.Count(), 9999);
  dialogs.QueueInput(tmp / "kestrel/Users");
  w->mnuImportUsersClick();
  ASSERT_EQ(w->ListView1.Count(), 10000);
  int opened = 0;
  // Counts openings; it must stay 0, since the refusal comes before the dialog.
  w->ShowNewUser = [&] { return ++opened; };
  w->mnuAddClick();
  EXPECT_EQ(opened, 0);
  const std::string full = "The user list is full: the permission file holds at most 10,000 users.";
  // The boxes put two blanks between the sentences, the log lines one.
  EXPECT_EQ(MessageTexts(), (std::vector<std::string>{"Enter path to User's folder on Kestrel System:",
                                                       "1 users imported.", full + "  1 users were not imported.",
                                                       full + "  No user was added."}));
  EXPECT_EQ(log, (std::vector<std::string>{full + " 1 users were not imported.", full + " No user was added."}));
  w->FormClose();
  const std::vector<jobs::JobRow> back = users::ReadUsers("perm.ini");
  ASSERT_EQ(back.size(), 10000u);
  // Reading the file again shows that the last number, U9999, is still read. The name comes back
  // with its padding.
  EXPECT_EQ(back.back().caption, Pad("Dr Ada Quill", 25));
}

TEST_F(UsersEditorTest, UsersCommandOpensTheEditorAndReloadsTheUserList) {
  frmMainForm->LimitedAdminFlag = true;
  frmMainForm->RunCommand("Users1Click");
  EXPECT_EQ(MessageTexts(), std::vector<std::string>{"Permissions for this function denied."});
  frmMainForm->LimitedAdminFlag = false;
  dialogs.boxes.clear();
  // Two files with different users tell the readers apart: the editor must show Ann from perm.ini,
  // and the main window's UserList must hold Bob from perm.dat.
  WritePermIni({kAnn});
  tmtest::WriteFile("perm.dat", "[Startup]\r\nU0=" + kBob + "\r\n");
  QTimer closer;
  std::string shown;
  // RunCommand does not return while the editor is open, so the timer acts from inside the modal
  // loop. It checks every 10 ms until the active window is the editor, notes its title and row
  // count, and closes it.
  QObject::connect(&closer, &QTimer::timeout, [&] {
    if (auto* w = qobject_cast<TfrmUsers*>(QApplication::activeModalWidget())) {
      shown = w->windowTitle().toStdString() + ":" + std::to_string(w->ListView1.Count());
      w->close();
    }
  });
  closer.start(10);
  frmMainForm->RunCommand("Users1Click");
  closer.stop();
  EXPECT_EQ(shown, "Tallowmere Users:1");
  EXPECT_EQ(MessageTexts(), std::vector<std::string>{
                                "Use the \"Security | Set Permissions\" menu option to copy any new permissions to "
                                "the FTP site."});
  // Closing the window unchanged writes the same record back.
  EXPECT_EQ(tmtest::ReadFile("perm.ini"), "[Startup]\r\nU0=" + kAnn + "\r\n");
  EXPECT_EQ(frmMainForm->UserList, std::vector<std::string>{kBob});
}

}  // namespace
