// The busy window's memo and panels show the names in their lines with all their
// letters.
#include "app/Busy.h"

#include <gtest/gtest.h>

#include <QApplication>

#include <vector>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>

#include "platform/text.h"
#include "tests/support/AppTestEnv.h"

namespace {

class BusyTest : public apptest::AppTest {};

TEST_F(BusyTest, NamesInItsLinesShowAllTheirLetters) {
  TfrmBusy busy;
  const std::string name = "Brief M\xC3\xBCller \xE4\xBE\x8B.wav";
  const QString shown = QString::fromUtf8("Getting info for Brief M\xC3\xBCller \xE4\xBE\x8B.wav");
  busy.AddLine("Getting info for " + platform::PathText(name));
  EXPECT_EQ(busy.Memo1->toPlainText(), shown);
  EXPECT_EQ(busy.MemoText(), "Getting info for Brief M\xFCller <U+4F8B>.wav");
  busy.AddLines({"Purging " + platform::PathText(name), "Caf\xE9"});
  busy.ReplaceLastLine("Loading folder " + platform::PathText("/srv/\xE4\xBE\x8B"));
  EXPECT_EQ(busy.Memo1->toPlainText(),
            shown + QString::fromUtf8("\nPurging Brief M\xC3\xBCller \xE4\xBE\x8B.wav\nLoading folder /srv/\xE4\xBE\x8B"));
  busy.SetPanel(0, "Folder: " + platform::PathText("\xE4\xBE\x8B"));
  EXPECT_EQ(busy.PanelText(0), "Folder: <U+4F8B>");
}

// While another program works for a window, the busy window shows the line with its
// Cancel button off, and the window takes no commands; afterwards all is as before:
// the program's busy window where it has one not in use, else one of the scope's own.
TEST_F(BusyTest, TheBusyWindowOverAWaitOnAnotherProgram) {
  QWidget owner;
  owner.show();
  auto busyShown = [] {
    std::vector<TfrmBusy*> shown;
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* b = qobject_cast<TfrmBusy*>(w); b && b->isVisible()) shown.push_back(b);
    return shown;
  };
  TfrmBusy program;
  for (TfrmBusy* shared : {static_cast<TfrmBusy*>(nullptr), &program}) {
    frmBusy = shared;
    {
      TBusyWhile busy(&owner, "Signing report.docx.  Waiting for the word processor ...");
      EXPECT_EQ(busyShown(), std::vector<TfrmBusy*>{busy.Window()});
      if (shared) {
        EXPECT_EQ(busy.Window(), shared);
      }
      EXPECT_EQ(busy.Window()->MemoText(), "Signing report.docx.  Waiting for the word processor ...");
      EXPECT_FALSE(busy.Window()->CancelBtn->isEnabled());
      EXPECT_FALSE(owner.isEnabled());
    }
    EXPECT_TRUE(busyShown().empty());
    EXPECT_TRUE(owner.isEnabled());
    EXPECT_TRUE(program.CancelBtn->isEnabled());
    EXPECT_EQ(program.MemoLineCount(), 0);
  }
  // The program's busy window in use already (a transfer) keeps its lines.
  program.show();
  program.AddLine("Uploading job.wav");
  {
    TBusyWhile busy(&owner, "Signing report.docx.  Waiting for the word processor ...");
    EXPECT_NE(busy.Window(), &program);
  }
  EXPECT_TRUE(program.isVisible());
  EXPECT_EQ(program.MemoText(), "Uploading job.wav");
  program.hide();
  frmBusy = nullptr;
}

}  // namespace
