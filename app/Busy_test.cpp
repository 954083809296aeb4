// The busy window's memo and panels show the names in their lines with all their
// letters and each line whole; whoever shows it, it stands over the window whose
// command it serves.
#include "app/Busy.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextCursor>
#include <QWindow>

#include <functional>
#include <vector>

#include "platform/text.h"
#include "tests/support/AppTestEnv.h"
#include "tests/support/WindowFit.h"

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

// Each line shows whole, wrapped where it is longer than the window is wide, in a
// window of its own width no higher than its lines need: no empty room below them,
// no status panels while they are all empty, a panel's text whole.
TEST_F(BusyTest, EachLineShowsWholeInAWindowNoLargerThanItsLinesNeed) {
  const std::string sign = apptest::SigningLine();
  std::vector<std::string> twelve;
  for (int i = 1; i <= 12; ++i) twelve.push_back(i % 3 ? "Purging job " + std::to_string(i) : sign);
  struct Case {
    const char* name;
    std::vector<std::string> lines;
    std::string folder;  // the listing's first panel, else none
  } cases[] = {
      {"one short line", {"Please wait.  Loading local files."}, ""},
      {"one line longer than the window", {sign}, ""},
      {"the ten latest of twelve lines, some long", twelve, ""},
      {"a folder's listing", {"Loading folder /srv/dictation/type1"}, "Folder:  /srv/dictation/type1"},
  };
  TfrmBusy busy;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    busy.show();
    busy.AddLines(c.lines);
    if (!c.folder.empty()) busy.SetPanel(0, c.folder);
    QApplication::processEvents();
    // Its own width, unless a panel's text needs more.
    if (c.folder.empty()) {
      EXPECT_EQ(busy.width(), 371);
    }
    EXPECT_EQ(apptest::WhatDoesNotFit(&busy), std::vector<std::string>{});
    QTextCursor end(busy.Memo1->document());
    end.movePosition(QTextCursor::End);
    const int below = busy.Memo1->viewport()->height() - busy.Memo1->cursorRect(end).bottom();
    EXPECT_LT(below, busy.Memo1->fontMetrics().lineSpacing()) << "empty room below the lines";
    for (QLabel* panel : busy.findChildren<QLabel*>())
      EXPECT_EQ(panel->isVisible(), !c.folder.empty()) << panel->text().toStdString();
    busy.hide();
  }
}

// Whoever shows it (a loop of the program's, or a wait on the word processor), the
// busy window is a transient of the window whose command it serves, so that a
// window manager keeps it above that window and a modal window does not block it;
// it is active while it shows, and that window is active again when it goes.
class BusyOverWindowsTest : public apptest::WindowsTest {};

TEST_F(BusyOverWindowsTest, TheBusyWindowStandsOverTheWindowWhoseCommandItServes) {
  StartWithTheJobSelected("JobTypes=1\r\n");
  if (HasFatalFailure()) return;
  for (const apptest::CommandingWindow& c : apptest::BusyCommandingWindows()) {
    for (const apptest::BusyShow& s : apptest::BusyShows()) {
      SCOPED_TRACE(c.name + ", " + s.name);
      c.open([&](QWidget* w) {
        ASSERT_TRUE(apptest::EventsUntil([&] { return w->isActiveWindow(); }));
        s.show(w, [&](QWidget* busy) {
          ASSERT_TRUE(busy->isVisible());
          ASSERT_NE(busy->windowHandle(), nullptr);
          EXPECT_EQ(busy->windowHandle()->transientParent(), w->windowHandle());
          EXPECT_TRUE(apptest::EventsUntil([&] { return QApplication::activeWindow() == busy; }));
        });
        EXPECT_TRUE(apptest::EventsUntil([&] { return QApplication::activeWindow() == w; }))
            << "active: " << QApplication::activeWindow();
      });
    }
  }
}

}  // namespace
