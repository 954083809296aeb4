// Status sync: local job files take the server's letter and transcriber; server rows
// get the picture of their documents.
#include <gtest/gtest.h>

#include <QApplication>

#include "tests/support/AppTestEnv.h"
#include "app/Busy.h"
#include "app/ComFunc.h"
#include "app/MainForm.h"
#include "app/Progress.h"
#include "app/core/ServerList.h"
#include "platform/dialogs.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "tests/support/fixtures.h"

namespace {

// Runs the sync against real files in a test folder and server rows added directly to the main
// form, so no connection is needed. A test writes its local files first, then loads them, then
// adds server entries and syncs, because the sync sees only local jobs already in ListView1.
class StatusSyncTest : public apptest::AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    CreateForms();
    platform::CreateFolders("type3");
  }
  void Local(const std::string& name) { tmtest::WriteFile("type3/" + name, "x"); }
  // The folder matters as well as the name: an attachment counts for a row only if its job type
  // matches the row's type folder. Job recordings become rows, while documents and header files go
  // to the attachment list.
  void Server(const std::string& name, const std::string& folder = "type3") {
    serverlist::Settings s;
    platform::DateTime now = platform::clock().Now();
    serverlist::AddEntry(frmMainForm->ListView2, frmMainForm->RemoteAttachmentList, s,
                         serverlist::Handler::Platform, folder, name, 2048, now, now);
  }
  bool Exists(const std::string& name) { return platform::FileExists("type3/" + name); }

};

// The sync compares column 1, the letter, and columns 17 to 21, the transcriber. In the fourth
// pair the letter is C on both sides, but "0000 " differs from "TRZ02", so the file is still
// renamed. The third pair is skipped because N is not among the letters the sync acts on.
TEST_F(StatusSyncTest, LocalJobsTakeTheServersLetterAndTranscriber) {
  Local("T 0301-001-00012TRX0103 a.wav");   // completed on the server
  Local("e 0301-002-00012TRX0103 b.wav");   // signature pending: keeps its letter
  Local("T 0301-003-00012TRX0103 c.wav");   // the server copy is still new
  Local("C 0301-004-000120000 03 d.wav");   // same letter, other transcriber
  Local("D 0301-005-00012TRX0103 e.wav");   // nothing differs
  frmComFunc->LoadLocalJobs("");
  ASSERT_EQ(frmMainForm->ListView1.Count(), 5);
  Server("C 0301-001-00012TRX0103 a.wa_");
  Server("C 0301-002-00012TRX0103 b.wav");
  Server("N 0301-003-00012TRX0103 c.wav");
  Server("C 0301-004-00012TRZ0203 d.wav");
  Server("D 0301-005-00012TRX0103 e.wav");
  frmMainForm->SyncUp();
  EXPECT_TRUE(Exists("C 0301-001-00012TRX0103 a.wav"));
  EXPECT_TRUE(Exists("e 0301-002-00012TRX0103 b.wav"));
  EXPECT_TRUE(Exists("T 0301-003-00012TRX0103 c.wav"));
  EXPECT_TRUE(Exists("C 0301-004-00012TRZ0203 d.wav"));
  EXPECT_FALSE(Exists("C 0301-004-000120000 03 d.wav"));
  EXPECT_TRUE(Exists("D 0301-005-00012TRX0103 e.wav"));
  // Still five files, so the changes were renames and left no old copies behind.
  EXPECT_EQ(platform::ListFolder("type3", "*.*").size(), 5u);
  // Progress is written at every twentieth row starting with row 0, so five rows give just the 0%
  // line.
  EXPECT_NE(frmBusy->MemoText().find("Please wait.  Syncing files: 0%"), std::string::npos);
}

// Both folders hold a job matching the same server row, and the sync stops after the first match
// in list order.
TEST_F(StatusSyncTest, OnlyTheFirstLocalCopyChanges) {
  Local("T 0301-001-00012TRX0103 a.wav");
  platform::CreateFolders("type4");
  tmtest::WriteFile("type4/T 0301-001-00012TRX0103 a.wav", "x");
  frmComFunc->LoadLocalJobs("");
  ASSERT_EQ(frmMainForm->ListView1.Count(), 2);
  // Read before the sync and taken from the list itself, so the test does not depend on which
  // folder is loaded first.
  std::string first = frmMainForm->ListView1.Row(0).folder;
  Server("C 0301-001-00012TRX0103 a.wav");
  frmMainForm->SyncUp();
  int changed = 0;
  for (const char* f : {"type3", "type4"})
    changed += platform::FileExists(std::string(f) + "/C 0301-001-00012TRX0103 a.wav");
  EXPECT_EQ(changed, 1);
  EXPECT_TRUE(platform::FileExists(platform::JoinPath(first, "C 0301-001-00012TRX0103 a.wav"))) << first;
}

TEST_F(StatusSyncTest, DocumentStateOfServerRows) {
  Server("C 0301-001-00012TRX0103 a.wav");
  Server("C 0301-001-00012TRX0103 a.doc_");
  Server("C 0301-001-00012TRX0103 a.hdr_");
  Server("C 0301-002-00012TRX0103 b.wav");
  Server("C 0301-002-00012TRX0103 b1.doc_");
  Server("C 0301-002-00012TRX0103 b2.doc");
  Server("C 0301-003-00012TRX0103 c.wav");
  Server("C 0301-003-00012TRX0103 c.txt");
  Server("C 0301-003-00012TRX0103 c.doc", "type5");  // another folder: not this job's
  Server("C 0301-004-00012TRX0103 d.wav");
  ASSERT_EQ(frmMainForm->ListView2.Count(), 4);
  // The first job has one document once its header file is left out, giving -1. The second has
  // two, so the plain count is returned even though both are documents. The third has a single
  // file that is no document, giving 1, and the fourth has none.
  EXPECT_EQ(frmComFunc->RemoteDocumentState(0), -1);
  EXPECT_EQ(frmComFunc->RemoteDocumentState(1), 2);
  EXPECT_EQ(frmComFunc->RemoteDocumentState(2), 1);
  EXPECT_EQ(frmComFunc->RemoteDocumentState(3), 0);
  // The sync finds attachments through an index, whereas RemoteDocumentState walks the whole list;
  // both must reach the same state for each row.
  frmMainForm->SyncUp();
  for (int i = 0; i < 4; ++i)
    EXPECT_EQ(frmMainForm->ListView2.Row(i).stateImage,
              jobs::DocumentStateImage('C', frmComFunc->RemoteDocumentState(i)));

  // The attachments of the selected row, header files left out.
  frmMainForm->ListView2.SetSelected(1, true);
  frmComFunc->ShowRemoteAttachments();
  ASSERT_EQ(dialogs.boxes.size(), 1u);
  EXPECT_EQ(dialogs.boxes[0].caption, "Attachment(s) Found");
  EXPECT_EQ(dialogs.boxes[0].text, "C 0301-002-00012TRX0103 b1.doc_\r\nC 0301-002-00012TRX0103 b2.doc\r\n");
  // Only the first selected row is looked at, so row 1 has to be deselected or it would be
  // reported again in place of row 3.
  frmMainForm->ListView2.SetSelected(1, false);
  frmMainForm->ListView2.SetSelected(3, true);
  frmComFunc->ShowRemoteAttachments();
  EXPECT_EQ(dialogs.boxes.back().text, "No attachment found.");
  frmMainForm->ListView2.SetSelected(3, false);
  frmComFunc->ShowRemoteAttachments();
  EXPECT_EQ(dialogs.boxes.back().text, "No jobs have been selected.");
}

// The flag is set beforehand and the sync does not reset it, so it returns at the first row,
// before the rename to C that this pair would otherwise cause.
TEST_F(StatusSyncTest, CancelStopsTheSync) {
  Local("T 0301-001-00012TRX0103 a.wav");
  frmComFunc->LoadLocalJobs("");
  Server("C 0301-001-00012TRX0103 a.wav");
  frmMainForm->BusyCancelled = true;
  frmMainForm->SyncUp();
  EXPECT_TRUE(Exists("T 0301-001-00012TRX0103 a.wav"));
}

}  // namespace
