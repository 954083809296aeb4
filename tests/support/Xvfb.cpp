/*
 * Runs a private X server for tests on a randomly picked display number, points the environment at
 * it, and can start, swap or stop a window manager there. Failures come back as text: the
 * constructor keeps the reason in why_, and UseWindowManager() returns it, with an empty string
 * meaning success. The rest asks a display about stacking, focus, mapping and window manager state
 * over an xcb connection of its own. UseWindowManager() relies on that view to learn when a
 * manager has taken or left the display.
 */
#include "tests/support/Xvfb.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <thread>

#include "tests/support/ServerProcess.h"

namespace tmtest {

namespace {
constexpr char kXvfb[] = "/usr/bin/Xvfb";
}  // namespace

// A non-empty display_ is the mark of success. A missing program or a failed start gives up at
// once; a server that exits or stays silent for 30 seconds costs one of ten attempts, and why_
// keeps the latest reason.
Xvfb::Xvfb() {
  if (::access(kXvfb, X_OK) != 0) {
    why_ = std::string(kXvfb) + " is not installed (package xvfb)";
    return;
  }
  const std::string out = dir_ / "xvfb.out";
  std::random_device random;
  for (int attempt = 0; attempt < 10 && display_.empty(); ++attempt) {
    // Gives 300 to 3299, so test programs running side by side seldom pick the same display.
    const std::string number = std::to_string(300 + random() % 3000);
    std::filesystem::remove(out);
    try {
      // -displayfd: Xvfb writes the number to its standard output once it accepts
      // clients (it ends at once where the number is taken).
      pid_ = StartServerProcess("Xvfb",
                                {kXvfb, ":" + number, "-displayfd", "1", "-noreset", "-nolisten", "tcp", "-screen",
                                 "0", "1280x1024x24"},
                                out);
    } catch (const std::exception& e) {
      why_ = e.what();
      return;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    std::string status = "no display named within 30 seconds";
    while (!ServerExited(pid_, &status)) {
      // The newline proves the number is complete: for 1234, a half-written "123" does not match.
      if (ReadFile(out) == number + "\n") {
        display_ = ":" + number;
        break;
      }
      if (std::chrono::steady_clock::now() > deadline) {
        StopServerProcess(pid_);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (display_.empty()) why_ = "Xvfb on :" + number + ": " + status + ": " + ReadFile(out);
  }
  if (display_.empty()) return;
  // An earlier attempt may have left its reason here although a later one succeeded.
  why_.clear();
  displayEnv_.emplace("DISPLAY", display_);
  waylandEnv_.emplace("WAYLAND_DISPLAY", std::nullopt);
}

// The window manager goes first, while its display still exists, and the server last, after the
// environment entries are dropped.
Xvfb::~Xvfb() {
  StopServerProcess(windowManager_);
  displayEnv_.reset();
  waylandEnv_.reset();
  StopServerProcess(pid_);
}

// An empty `program` means no window manager at all. A program that is not installed is refused
// before the current manager is stopped, so that one keeps running.
std::string Xvfb::UseWindowManager(const std::string& program) {
  if (!Running()) return "no display: " + why_;
  const std::string path = "/usr/bin/" + program;
  if (!program.empty() && ::access(path.c_str(), X_OK) != 0)
    return path + " is not installed (package " + program + ")";
  StopServerProcess(windowManager_);
  const std::string out = dir_ / "window-manager.out";
  if (!program.empty()) {
    try {
      windowManager_ = StartServerProcess(program, {path}, out);
    } catch (const std::exception& e) {
      return e.what();
    }
  }
  // A window manager that ended leaves its check window behind until the server
  // has seen its connection close.
  const XView x(display_);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  std::string status = "it did not take the display within 30 seconds";
  for (;;) {
    if (!x.Ok()) return "cannot connect to " + display_;
    // One test serves both directions: with a program it waits for a manager to appear, without
    // one for the old manager to vanish.
    if (x.WindowManaged() == !program.empty()) return {};
    if (!program.empty() && ServerExited(windowManager_, &status)) break;
    if (std::chrono::steady_clock::now() > deadline) {
      if (program.empty()) return "a window manager still manages " + display_;
      StopServerProcess(windowManager_);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return program + " on " + display_ + ": " + status + ": " + ReadFile(out);
}

// A null name makes xcb take the display from DISPLAY; screen_ receives the screen number that the
// name carries.
XView::XView(const std::string& display) : c_(xcb_connect(display.empty() ? nullptr : display.c_str(), &screen_)) {}

XView::~XView() { xcb_disconnect(c_); }

// Steps to the connection's default screen: for ":5.1" screen_ is 1, so one step. Needs a working
// connection, as the roots come from its setup data.
xcb_window_t XView::Root() const {
  xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c_));
  for (int i = 0; i < screen_ && it.rem; ++i) xcb_screen_next(&it);
  return it.data->root;
}

// Reads one 32-bit unit. Gives 0 when the window is gone, or the property is absent or of another
// type.
xcb_window_t XView::WindowProperty(xcb_window_t window, xcb_atom_t atom, xcb_atom_t type) const {
  auto* reply = xcb_get_property_reply(c_, xcb_get_property(c_, 0, window, atom, type, 0, 1), nullptr);
  xcb_window_t named = 0;
  if (reply && xcb_get_property_value_length(reply) >= 4)
    named = *static_cast<xcb_window_t*>(xcb_get_property_value(reply));
  free(reply);
  return named;
}

xcb_window_t XView::TransientFor(xcb_window_t window) const {
  return WindowProperty(window, XCB_ATOM_WM_TRANSIENT_FOR, XCB_ATOM_WINDOW);
}

// The server lists children from bottom to top, an order Above() depends on. Empty when the query
// fails.
std::vector<xcb_window_t> XView::Stacking() const {
  std::vector<xcb_window_t> order;
  auto* reply = xcb_query_tree_reply(c_, xcb_query_tree(c_, Root()), nullptr);
  if (!reply) return order;
  const xcb_window_t* children = xcb_query_tree_children(reply);
  order.assign(children, children + xcb_query_tree_children_length(reply));
  free(reply);
  return order;
}

// A window manager may put a window inside a frame, and only the frame is then a child of the
// root. Climbs until the parent is the root; if a window vanishes meanwhile, the last one reached
// is returned.
xcb_window_t XView::TopLevel(xcb_window_t window) const {
  for (;;) {
    auto* reply = xcb_query_tree_reply(c_, xcb_query_tree(c_, window), nullptr);
    if (!reply) return window;
    const xcb_window_t parent = reply->parent, root = reply->root;
    free(reply);
    if (parent == root || parent == XCB_NONE) return window;
    window = parent;
  }
}

// False also when both windows share one top-level window, or either is missing from the stacking
// list.
bool XView::Above(xcb_window_t upper, xcb_window_t lower) const {
  const std::vector<xcb_window_t> order = Stacking();
  const auto u = std::find(order.begin(), order.end(), TopLevel(upper));
  const auto l = std::find(order.begin(), order.end(), TopLevel(lower));
  return u != order.end() && l != order.end() && u > l;
}

xcb_window_t XView::Focus() const {
  auto* reply = xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr);
  const xcb_window_t focus = reply ? reply->focus : 0;
  free(reply);
  return focus;
}

bool XView::Viewable(xcb_window_t window) const {
  auto* reply = xcb_get_window_attributes_reply(c_, xcb_get_window_attributes(c_, window), nullptr);
  const bool viewable = reply && reply->map_state == XCB_MAP_STATE_VIEWABLE;
  free(reply);
  return viewable;
}

xcb_atom_t XView::Atom(const std::string& name, bool create) const {
  auto* reply = xcb_intern_atom_reply(c_, xcb_intern_atom(c_, !create, name.size(), name.data()), nullptr);
  const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
  free(reply);
  return atom;
}

// The root's property can outlive its manager, so the window it names must exist and name itself
// too.
bool XView::WindowManaged() const {
  const xcb_atom_t check = Atom("_NET_SUPPORTING_WM_CHECK", false);
  if (check == XCB_ATOM_NONE) return false;
  const xcb_window_t named = WindowProperty(Root(), check, XCB_ATOM_WINDOW);
  return named != 0 && WindowProperty(named, check, XCB_ATOM_WINDOW) == named;
}

// True at once without a window manager; false when no answer comes within 30 seconds.
bool XView::WindowManagerCaughtUp() const {
  if (!WindowManaged()) return true;
  // The frame a window of its own (never shown) would get: the window manager
  // answers by setting _NET_FRAME_EXTENTS on it, after what it was asked before.
  const xcb_window_t probe = xcb_generate_id(c_);
  xcb_create_window(c_, XCB_COPY_FROM_PARENT, probe, Root(), 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                    XCB_COPY_FROM_PARENT, 0, nullptr);
  xcb_client_message_event_t ask{};
  ask.response_type = XCB_CLIENT_MESSAGE;
  ask.format = 32;
  ask.window = probe;
  ask.type = Atom("_NET_REQUEST_FRAME_EXTENTS", true);
  // These masks deliver the message to whoever handles substructure requests on the root, which is
  // the window manager.
  xcb_send_event(c_, 0, Root(), XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                 reinterpret_cast<const char*>(&ask));
  const xcb_atom_t extents = Atom("_NET_FRAME_EXTENTS", true);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  bool answered = false;
  while (!answered && std::chrono::steady_clock::now() < deadline) {
    auto* reply = xcb_get_property_reply(
        c_, xcb_get_property(c_, 0, probe, extents, XCB_GET_PROPERTY_TYPE_ANY, 0, 4), nullptr);
    answered = reply && xcb_get_property_value_length(reply) > 0;
    free(reply);
    if (!answered) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  xcb_destroy_window(c_, probe);
  // Destroying a window has no reply to wait for, so without the flush the request could stay in
  // the buffer.
  xcb_flush(c_);
  return answered;
}

}  // namespace tmtest
