// Every window of the program at its default size on a 1280x800 screen: each
// label, button, column header and tool button shows its whole text.
#include "tests/support/WindowFit.h"

#include <QAction>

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

}  // namespace
