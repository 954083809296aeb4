// Every window of the program at its default size on a 1280x800 screen: each
// label, button, column header and tool button shows its whole text.
#include "tests/support/WindowFit.h"

#include <QAction>

#include <filesystem>

namespace {

class WindowFitTest : public apptest::WindowsTest {
 protected:
  static void SetUpTestSuite() { apptest::UseScreen(1280, 800, 1); }
};

std::string Join(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& l : lines) out += l + "\n";
  return out;
}

TEST_F(WindowFitTest, EveryWindowShowsItsTextsWholeAtItsDefaultSize) {
  StartWithTheJobSelected("JobTypes=1\r\n");
  if (HasFatalFailure()) return;
  dialogs.boxes.clear();
  for (const apptest::WindowCase& c : apptest::ProgramWindows()) {
    SCOPED_TRACE(c.name);
    apptest::OpenWindow(c, [&](QWidget* w) {
      EXPECT_EQ(Join(apptest::WhatDoesNotFit(w)), "") << c.name;
      apptest::Photograph(w, "scale1 " + c.name);
    });
  }
  EXPECT_EQ(MessageTexts(), std::vector<std::string>{});
}

// Every text a window shows (captions, labels, buttons, menus, tabs, tool tips):
// names of this platform's programs, not of another platform's.
TEST_F(WindowFitTest, NoWindowNamesAnotherPlatformsPrograms) {
  StartWithTheJobSelected("JobTypes=1\r\n");
  if (HasFatalFailure()) return;
  const QStringList foreign = {"Microsoft", "MS Word", "Notepad", "Windows Explorer"};
  for (const apptest::WindowCase& c : apptest::ProgramWindows()) {
    SCOPED_TRACE(c.name);
    apptest::OpenWindow(c, [&](QWidget* w) {
      QStringList texts = {w->windowTitle()};
      for (QLabel* l : w->findChildren<QLabel*>()) texts << l->text() << l->toolTip();
      for (QAbstractButton* b : w->findChildren<QAbstractButton*>()) texts << b->text() << b->toolTip();
      for (QGroupBox* g : w->findChildren<QGroupBox*>()) texts << g->title();
      for (QAction* a : w->findChildren<QAction*>()) texts << a->text() << a->toolTip();
      for (QTabBar* bar : w->findChildren<QTabBar*>())
        for (int i = 0; i < bar->count(); ++i) texts << bar->tabText(i);
      for (const QString& text : texts)
        for (const QString& name : foreign) EXPECT_FALSE(text.contains(name)) << text.toStdString();
    });
  }
}

// A job of 600 MiB: the status bars show its size whole, as the list's total, as the
// selection's sum and as the Status Summary's total; the lists show its size and
// length whole.
TEST_F(WindowFitTest, TheStatusBarsShowLargeSizesWhole) {
  UseDataFolder("JobTypes=1\r\n");
  const std::string job = "N 1213-001-1234 0000 07 Consultation Smith Johnson.wav";
  // Sparse: the size without the disk space.
  std::filesystem::resize_file(tmp.Write("data/type1/" + job, ""), 600ull << 20);
  Start();
  frmMainForm->show();
  frmComFunc->LoadLocalJobs("");
  QApplication::processEvents();
  EXPECT_EQ(frmMainForm->StatusBar1.text[1], "Total Size:  614,400KB");
  EXPECT_EQ(Join(apptest::WhatDoesNotFit(frmMainForm)), "");
  frmMainForm->ListView1.SelectAll();
  frmMainForm->ListView1Click(frmMainForm->ListView1);
  QApplication::processEvents();
  EXPECT_EQ(frmMainForm->StatusBar1.text[1], "File Size:  614,400KB");
  EXPECT_EQ(Join(apptest::WhatDoesNotFit(frmMainForm)), "");
  apptest::Photograph(frmMainForm, "large sizes main window");

  jobs::JobRow r;
  r.caption = "C 1213-001-1234 0000 07 Consultation Smith Johnson.wav";
  r.sub = {"Completed", "1213-001", "type1", "1234", "", "", "614,400KB", "10,240.00min", "12/13/2024"};
  frmMainForm->ListView2.AddRow(std::move(r));
  QApplication::processEvents();
  EXPECT_EQ(Join(apptest::WhatDoesNotFit(frmMainForm)), "");
  frmMainForm->SyncUp();
  frmMainForm->RunCommand("mnuStatusClick", "mnuStatus");
  QApplication::processEvents();
  EXPECT_EQ(frmStatus->StatusBar1.text[1], "Total Size:  614,400KB");
  EXPECT_EQ(Join(apptest::WhatDoesNotFit(frmStatus)), "");
  apptest::Photograph(frmStatus, "large sizes status summary");
  frmStatus->hide();
}

}  // namespace
