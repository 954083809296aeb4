#pragma once
// A display of its own for a test that shows the windows of another program (the
// word processor on a desktop) or of the program itself: Xvfb on a display number
// of its own, with DISPLAY naming it (and WAYLAND_DISPLAY unset) for the fixture's
// life, without a window manager unless one is asked for. Where Xvfb is not
// installed or does not start, Why() says so and the environment is left alone:
// the test skips or fails saying that.
//
// The number is drawn at random far above those that X servers searching from :0
// upwards take, and another is tried when that one is in use. The server never
// resets when its last client goes: a soffice that restarts itself (its first start
// with a new profile) would find no display meanwhile.
#include <xcb/xcb.h>

#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

#include "tests/support/fixtures.h"

namespace tmtest {

class Xvfb {
 public:
  Xvfb();
  ~Xvfb();
  Xvfb(const Xvfb&) = delete;
  Xvfb& operator=(const Xvfb&) = delete;

  bool Running() const { return pid_ > 0; }
  // The display's name (":417"); empty when there is none.
  const std::string& Display() const { return display_; }
  // Why there is no display (empty while it runs).
  const std::string& Why() const { return why_; }

  // Runs the window manager `program` (of /usr/bin, such as "openbox") on the
  // display in place of the one it runs (none for ""), and waits until it manages
  // the display's windows, or until none does. Empty when so; else why not (the
  // program is not installed, or it ended or did not take the display within 30 s).
  std::string UseWindowManager(const std::string& program);

 private:
  pid_t pid_ = -1;
  pid_t windowManager_ = -1;
  std::string display_;
  std::string why_;
  TempDir dir_;
  std::optional<ScopedEnv> displayEnv_, waylandEnv_;
};

// An X display's own view of its windows, over a connection of its own (to the
// display DISPLAY names unless another is given).
class XView {
 public:
  explicit XView(const std::string& display = {});
  ~XView();
  XView(const XView&) = delete;
  XView& operator=(const XView&) = delete;

  bool Ok() const { return !xcb_connection_has_error(c_); }

  // The window named by `window`'s WM_TRANSIENT_FOR, 0 for none.
  xcb_window_t TransientFor(xcb_window_t window) const;
  // The top-level windows, bottom first.
  std::vector<xcb_window_t> Stacking() const;
  // The top-level window that holds `window`: the window itself, or the frame a
  // window manager put it in.
  xcb_window_t TopLevel(xcb_window_t window) const;
  // Whether `upper` (or the frame that holds it) lies above `lower` (or its frame).
  bool Above(xcb_window_t upper, xcb_window_t lower) const;
  // The window with the keyboard.
  xcb_window_t Focus() const;
  bool Viewable(xcb_window_t window) const;
  // Whether a window manager manages the display (the check window it names on
  // the root window names itself, as the desktop's window managers keep it).
  bool WindowManaged() const;
  // Whether the window manager, if any, has handled what it was asked before this
  // call (it answers a request of this view's within 30 s). A program's requests
  // count once that program's own connection has had an answer since.
  bool WindowManagerCaughtUp() const;

 private:
  xcb_window_t Root() const;
  // The atom named `name` (XCB_ATOM_NONE where it does not exist and is not made).
  xcb_atom_t Atom(const std::string& name, bool create) const;
  // The first window that `window`'s property `atom` names, 0 for none.
  xcb_window_t WindowProperty(xcb_window_t window, xcb_atom_t atom, xcb_atom_t type) const;

  int screen_ = 0;
  xcb_connection_t* c_;
};

}  // namespace tmtest
