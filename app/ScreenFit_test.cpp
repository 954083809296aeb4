// Windows fitted into the screen that shows them: the fitting rule on a table of
// rectangles, and every window of the program on a 1280x800 screen at scale 2
// (640x400 in the program's units), a saved 2000x1300 main window included.
#include "app/ScreenFit.h"

#include <QAbstractScrollArea>
#include <QScrollArea>
#include <QScrollBar>
#include <QScreen>

#include "tests/support/WindowFit.h"

namespace {

TEST(FitIntoScreen, SizeCutAndPositionMovedSoAllOfItShows) {
  const QRect screen(0, 0, 1280, 800);
  struct Case {
    QRect frame, want;
  } cases[] = {
      {{100, 100, 600, 400}, {100, 100, 600, 400}},   // inside: unchanged
      {{0, 0, 1280, 800}, {0, 0, 1280, 800}},         // exactly the screen
      {{900, 600, 600, 400}, {680, 400, 600, 400}},   // past the right and bottom edges
      {{-300, -50, 600, 400}, {0, 0, 600, 400}},      // past the left and top edges
      {{20, 20, 2000, 1300}, {0, 0, 1280, 800}},      // larger than the screen
      {{3000, 2000, 300, 200}, {980, 600, 300, 200}}, // on a screen that is gone
      {{100, -500, 300, 1300}, {100, 0, 300, 800}},   // taller only
  };
  for (const Case& c : cases) {
    const QRect got = FitIntoScreen(c.frame, screen);
    EXPECT_EQ(got, c.want) << c.frame.x() << "," << c.frame.y() << " " << c.frame.width() << "x" << c.frame.height();
  }
  // A second screen to the right: its own available area counts.
  EXPECT_EQ(FitIntoScreen({2500, 100, 600, 400}, QRect(1280, 0, 1920, 1040)), QRect(2500, 100, 600, 400));
  EXPECT_EQ(FitIntoScreen({2900, 900, 600, 400}, QRect(1280, 0, 1920, 1040)), QRect(2600, 640, 600, 400));
}

class ScaledScreenTest : public apptest::WindowsTest {
 protected:
  static void SetUpTestSuite() { apptest::UseScreen(1280, 800, 2); }
};

// What lies outside the screen's available area: the window's frame, or a
// button that is not inside a scrolling area.
std::string OffScreen(QWidget* w) {
  const QRect available = w->screen()->availableGeometry();
  std::string out;
  if (!available.contains(w->frameGeometry()))
    out += "window frame " + std::to_string(w->frameGeometry().width()) + "x" +
           std::to_string(w->frameGeometry().height()) + " at " + std::to_string(w->frameGeometry().x()) + "," +
           std::to_string(w->frameGeometry().y()) + "\n";
  for (QAbstractButton* b : w->findChildren<QAbstractButton*>()) {
    if (!b->isVisibleTo(w) || b->text().isEmpty()) continue;
    bool scrolled = false;
    for (QWidget* p = b->parentWidget(); p && p != w; p = p->parentWidget())
      if (qobject_cast<QAbstractScrollArea*>(p)) scrolled = true;
    if (scrolled) continue;
    const QRect r(b->mapToGlobal(QPoint(0, 0)), b->size());
    if (!available.contains(r)) out += "button \"" + b->text().toStdString() + "\" off the screen\n";
  }
  // A label that wraps its text shows all of its lines (a window squeezed to the
  // screen's height must scroll them instead).
  for (QLabel* l : w->findChildren<QLabel*>()) {
    if (!l->isVisibleTo(w) || !l->wordWrap() || l->text().isEmpty()) continue;
    if (l->height() < l->heightForWidth(l->width()))
      out += "label \"" + l->text().toStdString() + "\" is " + std::to_string(l->height()) + " px high, its lines need " +
             std::to_string(l->heightForWidth(l->width())) + "\n";
  }
  // A text box shows its lines whole (the busy window's).
  for (const std::string& cut : apptest::TextBoxesCut(w)) out += cut + "\n";
  // A body cut in height scrolls up and down only: sideways it would hide the right
  // end of its fields, the arrows of its lists and date pickers.
  for (QScrollArea* area : w->findChildren<QScrollArea*>("ScrollingBody")) {
    if (!area->isVisibleTo(w) || !area->horizontalScrollBar()->isVisible()) continue;
    out += "a sideways scroll bar in a window " + std::to_string(w->frameGeometry().width()) + " wide on a screen " +
           std::to_string(available.width()) + " wide\n";
  }
  return out;
}

TEST_F(ScaledScreenTest, EveryWindowLiesWithinTheScaledScreen) {
  ASSERT_EQ(QGuiApplication::primaryScreen()->availableGeometry(), QRect(0, 0, 640, 400));
  StartWithTheJobSelected("JobTypes=1\r\nWidth=2000\r\nHeight=1300\r\nTop=300\r\nLeft=500\r\n");
  if (HasFatalFailure()) return;
  for (const apptest::WindowCase& c : apptest::ProgramWindows()) {
    SCOPED_TRACE(c.name);
    apptest::OpenWindow(c, [&](QWidget* w) {
      EXPECT_EQ(OffScreen(w), "") << c.name;
      apptest::Photograph(w, "scale2 " + c.name);
    });
  }
}

}  // namespace
