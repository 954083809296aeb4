// The busy window on a real X display with no window manager, as the X server
// itself sees it: it is marked a transient of the window whose command it serves
// (what a window manager keeps it above), it lies above that window and has the
// keyboard while it shows, and that window has the keyboard again when it goes.
// With TM_WINDOW_SHOTS naming a folder the screen is photographed there.
#include <gtest/gtest.h>

#include <xcb/xcb.h>

#include <QApplication>
#include <QScreen>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/Busy.h"
#include "tests/support/WindowFit.h"
#include "tests/support/Xvfb.h"

namespace {

// The display's own view of the windows, over a connection of its own.
class XView {
 public:
  XView() : c_(xcb_connect(nullptr, &screen_)) {}
  ~XView() { xcb_disconnect(c_); }
  XView(const XView&) = delete;
  XView& operator=(const XView&) = delete;

  bool Ok() const { return !xcb_connection_has_error(c_); }

  // The window named by `window`'s WM_TRANSIENT_FOR, 0 for none.
  xcb_window_t TransientFor(xcb_window_t window) const {
    auto* reply = xcb_get_property_reply(
        c_, xcb_get_property(c_, 0, window, XCB_ATOM_WM_TRANSIENT_FOR, XCB_ATOM_WINDOW, 0, 1), nullptr);
    xcb_window_t parent = 0;
    if (reply && xcb_get_property_value_length(reply) >= 4)
      parent = *static_cast<xcb_window_t*>(xcb_get_property_value(reply));
    free(reply);
    return parent;
  }

  // The top-level windows, bottom first.
  std::vector<xcb_window_t> Stacking() const {
    std::vector<xcb_window_t> order;
    auto* reply = xcb_query_tree_reply(c_, xcb_query_tree(c_, Root()), nullptr);
    if (!reply) return order;
    const xcb_window_t* children = xcb_query_tree_children(reply);
    order.assign(children, children + xcb_query_tree_children_length(reply));
    free(reply);
    return order;
  }

  // Whether `upper` lies above `lower`.
  bool Above(xcb_window_t upper, xcb_window_t lower) const {
    const std::vector<xcb_window_t> order = Stacking();
    const auto u = std::find(order.begin(), order.end(), upper), l = std::find(order.begin(), order.end(), lower);
    return u != order.end() && l != order.end() && u > l;
  }

  xcb_window_t Focus() const {
    auto* reply = xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr);
    const xcb_window_t focus = reply ? reply->focus : 0;
    free(reply);
    return focus;
  }

  bool Viewable(xcb_window_t window) const {
    auto* reply = xcb_get_window_attributes_reply(c_, xcb_get_window_attributes(c_, window), nullptr);
    const bool viewable = reply && reply->map_state == XCB_MAP_STATE_VIEWABLE;
    free(reply);
    return viewable;
  }

 private:
  xcb_window_t Root() const {
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c_));
    for (int i = 0; i < screen_ && it.rem; ++i) xcb_screen_next(&it);
    return it.data->root;
  }

  int screen_ = 0;
  xcb_connection_t* c_;
};

std::unique_ptr<tmtest::Xvfb>& Display() {
  static std::unique_ptr<tmtest::Xvfb> display;
  return display;
}

class BusyOnADesktop : public apptest::WindowsTest {
 protected:
  static void SetUpTestSuite() {
    if (QApplication::instance()) return;
    Display() = std::make_unique<tmtest::Xvfb>();
    if (!Display()->Running()) return;
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    apptest::EnsureApplication();
  }
  void SetUp() override {
    if (!Display()->Running()) GTEST_SKIP() << "no display: " << Display()->Why();
    WindowsTest::SetUp();
  }
};

// Shown by a loop of the program's and over a wait on the word processor, from the
// main window and from its modal windows.
TEST_F(BusyOnADesktop, TheBusyWindowStandsAboveTheWindowWhoseCommandItServesAndHasTheKeyboard) {
  XView x;
  ASSERT_TRUE(x.Ok());
  StartWithTheJobSelected("JobTypes=1\r\n");
  if (HasFatalFailure()) return;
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
          EXPECT_TRUE(apptest::EventsUntil([&] { return x.Viewable(shown) && x.Focus() == shown; }))
              << "focus on " << x.Focus() << ", the busy window is " << shown;
          EXPECT_EQ(x.TransientFor(shown), over);
          EXPECT_TRUE(x.Above(shown, over));
          if (const char* folder = std::getenv("TM_WINDOW_SHOTS"); folder && *folder)
            QGuiApplication::primaryScreen()->grabWindow(0).save(
                QString::fromStdString(std::string(folder) + "/desktop busy over " + c.name + ", " + s.name + ".png"));
        });
        EXPECT_TRUE(apptest::EventsUntil([&] { return x.Focus() == over && w->isActiveWindow(); })) << "focus on " << x.Focus();
      });
    }
  }
}

}  // namespace
