#pragma once
// A display of its own for a test that shows the windows of another program (the
// word processor on a desktop): Xvfb on a free display number, with DISPLAY naming
// it (and WAYLAND_DISPLAY unset) for the fixture's life. Where Xvfb is not installed
// or does not start, Why() says so and the environment is left alone: the test skips
// saying that.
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
  // Why there is no display (empty while it runs).
  const std::string& Why() const { return why_; }

 private:
  pid_t pid_ = -1;
  std::string why_;
  TempDir dir_;
  std::optional<ScopedEnv> display_, wayland_;
};

}  // namespace tmtest
