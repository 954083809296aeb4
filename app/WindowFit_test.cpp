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
      apptest::Photograph("scale1 " + c.name);
    });
  }
  EXPECT_EQ(MessageTexts(), std::vector<std::string>{});
}

}  // namespace
