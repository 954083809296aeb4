#include "tests/support/Xvfb.h"

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <random>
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
  std::random_device random;
  for (int attempt = 0; attempt < 10 && display_.empty(); ++attempt) {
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
  why_.clear();
  displayEnv_.emplace("DISPLAY", display_);
  waylandEnv_.emplace("WAYLAND_DISPLAY", std::nullopt);
}

Xvfb::~Xvfb() {
  displayEnv_.reset();
  waylandEnv_.reset();
  StopServerProcess(pid_);
}

}  // namespace tmtest
