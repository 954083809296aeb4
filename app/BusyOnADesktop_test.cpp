// The busy window on a real X display, as the X server itself sees it, with no
// window manager and under one, at scale 1 and 2: it is marked a transient of the
// window whose command it serves (what a window manager keeps it above), it lies
// above that window, has the keyboard and shows its lines whole while it shows,
// and that window has the keyboard again when it goes. With TM_WINDOW_SHOTS naming
// a folder the screen is photographed there.
#include <gtest/gtest.h>

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>

#include <cstdlib>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "app/Busy.h"
#include "tests/support/WindowFit.h"
#include "tests/support/Xvfb.h"

namespace {

// A desktop the program runs on: its window manager (none for "") and its scale.
struct Desktop {
  const char* name;
  const char* windowManager;
  int scale;
};

void PrintTo(const Desktop& d, std::ostream* out) { *out << d.name; }

// Whether the desktop has handled what the program asked of it so far: the
// program's requests have reached the X server, and the window manager has
// answered one asked after them.
bool DesktopCaughtUp(const tmtest::XView& x) {
  auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
  if (!x11) return false;
  xcb_connection_t* program = x11->connection();
  free(xcb_get_input_focus_reply(program, xcb_get_input_focus(program), nullptr));
  return x.WindowManagerCaughtUp();
}

std::unique_ptr<tmtest::Xvfb>& Display() {
  static std::unique_ptr<tmtest::Xvfb> display;
  return display;
}

// The display and the application are made at the first row's set-up and kept for
// the test program's life; each row runs its own window manager on the display.
// The scale is the application's for its life, so a row at another scale runs in a
// test program of its own (as ctest runs each row).
class BusyOnADesktop : public apptest::WindowsTest, public testing::WithParamInterface<Desktop> {
 protected:
  // Not the offscreen application of the other window tests: the first row's set-up
  // makes one on the display.
  static void SetUpTestSuite() {}
  void SetUp() override {
    const Desktop& d = GetParam();
    if (!QApplication::instance()) Display() = std::make_unique<tmtest::Xvfb>();
    if (!Display() || !Display()->Running())
      GTEST_SKIP() << "no display: " << (Display() ? Display()->Why() : "the application was made without one");
    if (const std::string why = Display()->UseWindowManager(d.windowManager); !why.empty()) GTEST_SKIP() << why;
    if (!QApplication::instance()) {
      setenv("QT_QPA_PLATFORM", "xcb", 1);
      apptest::UseScreen(1280, 1024, d.scale);
    }
    if (QGuiApplication::primaryScreen()->devicePixelRatio() != d.scale)
      GTEST_SKIP() << "the application is at scale " << QGuiApplication::primaryScreen()->devicePixelRatio()
                   << " for its life: run this row in a test program of its own";
    WindowsTest::SetUp();
  }
};

// Shown by a loop of the program's and over a wait on the word processor, from the
// main window and from its modal windows.
TEST_P(BusyOnADesktop, TheBusyWindowStandsAboveTheWindowWhoseCommandItServesAndHasTheKeyboard) {
  const tmtest::XView x;
  ASSERT_TRUE(x.Ok());
  StartWithTheJobSelected("JobTypes=1\r\n");
  if (HasFatalFailure()) return;
  // The start shows and hides the busy window at once (loading the local list);
  // the window manager may map it after that hide, and only then take the hide.
  ASSERT_TRUE(DesktopCaughtUp(x));
  frmMainForm->activateWindow();
  const xcb_window_t main = frmMainForm->winId();
  ASSERT_TRUE(apptest::EventsUntil([&] { return x.Viewable(main) && x.Focus() == main && frmMainForm->isActiveWindow(); }));

  for (const apptest::CommandingWindow& c : apptest::BusyCommandingWindows()) {
    for (const apptest::BusyShow& s : apptest::BusyShows()) {
      SCOPED_TRACE(c.name + ", " + s.name);
      c.open([&](QWidget* w) {
        const xcb_window_t over = w->winId();
        ASSERT_TRUE(apptest::EventsUntil([&] { return x.Viewable(over) && x.Focus() == over && w->isActiveWindow(); }))
            << "the window's own focus";
        s.show(w, [&](QWidget* busy) {
          const xcb_window_t shown = busy->winId();
          EXPECT_TRUE(apptest::EventsUntil([&] { return x.Viewable(shown) && x.Focus() == shown && x.Above(shown, over); }))
              << "focus on " << x.Focus() << ", the busy window is " << shown
              << (x.Above(shown, over) ? "" : ", below the window it serves");
          EXPECT_EQ(x.TransientFor(shown), over);
          EXPECT_EQ(apptest::WhatDoesNotFit(busy), std::vector<std::string>{});
          if (const char* folder = std::getenv("TM_WINDOW_SHOTS"); folder && *folder) {
            QApplication::processEvents();
            QGuiApplication::primaryScreen()->grabWindow(0).save(QString::fromStdString(
                std::string(folder) + "/desktop " + GetParam().name + ", busy over " + c.name + ", " + s.name + ".png"));
          }
        });
        EXPECT_TRUE(apptest::EventsUntil([&] { return x.Focus() == over && w->isActiveWindow(); }))
            << "focus on " << x.Focus() << ", active: "
            << (QApplication::activeWindow() ? QApplication::activeWindow()->windowTitle().toStdString() : "none");
      });
    }
  }
}

const Desktop kDesktops[] = {
    {"NoWindowManager", "", 1},
    {"Openbox", "openbox", 1},
    {"NoWindowManagerAtScale2", "", 2},
    {"OpenboxAtScale2", "openbox", 2},
};
INSTANTIATE_TEST_SUITE_P(Desktops, BusyOnADesktop, testing::ValuesIn(kDesktops),
                         [](const testing::TestParamInfo<Desktop>& info) { return std::string(info.param.name); });

}  // namespace
