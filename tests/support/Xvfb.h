#pragma once
// A display of its own for a test that shows the windows of another program (the
// word processor on a desktop): Xvfb on a display number of its own, with DISPLAY
// naming it (and WAYLAND_DISPLAY unset) for the fixture's life. Where Xvfb is not
// installed or does not start, Why() says so and the environment is left alone: the
// test skips or fails saying that.
//
// The number is drawn at random far above those that X servers searching from :0
// upwards take, and another is tried when that one is in use. The server never
// resets when its last client goes: a soffice that restarts itself (its first start
// with a new profile) would find no display meanwhile.
#include <optional>
#include <string>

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

 private:
  pid_t pid_ = -1;
  std::string display_;
  std::string why_;
  TempDir dir_;
  std::optional<ScopedEnv> displayEnv_, waylandEnv_;
};

}  // namespace tmtest
