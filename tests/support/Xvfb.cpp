#include "tests/support/Xvfb.h"

#include <unistd.h>

#include <cctype>
#include <chrono>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "tests/support/ServerProcess.h"

namespace tmtest {

namespace {
constexpr char kXvfb[] = "/usr/bin/Xvfb";
}  // namespace

Xvfb::Xvfb() {
  if (::access(kXvfb, X_OK) != 0) {
    why_ = std::string(kXvfb) + " is not installed (package xvfb)";
    return;
  }
  const std::string out = dir_ / "xvfb.out";
  try {
    // The server picks a free display and writes its number to -displayfd. It
    // never resets when its last client goes: a soffice that restarts itself
    // (its first start with a new profile) would find no display meanwhile.
    pid_ = StartServerProcess(
        "Xvfb", {kXvfb, "-displayfd", "1", "-noreset", "-nolisten", "tcp", "-screen", "0", "1280x1024x24"}, out);
  } catch (const std::exception& e) {
    why_ = e.what();
    return;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  std::string display;
  while (display.empty()) {
    std::istringstream lines(ReadFile(out));
    for (std::string line; std::getline(lines, line);)
      if (!line.empty() && line.find_first_not_of("0123456789") == std::string::npos) display = ":" + line;
    if (!display.empty()) break;
    std::string status;
    if (ServerExited(pid_, &status)) {
      why_ = "Xvfb ended (" + status + "): " + ReadFile(out);
      return;
    }
    if (std::chrono::steady_clock::now() > deadline) {
      StopServerProcess(pid_);
      why_ = "Xvfb named no display within 30 seconds";
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  display_.emplace("DISPLAY", display);
  wayland_.emplace("WAYLAND_DISPLAY", std::nullopt);
}

Xvfb::~Xvfb() {
  display_.reset();
  wayland_.reset();
  StopServerProcess(pid_);
}

}  // namespace tmtest
