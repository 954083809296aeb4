#pragma once
// The test process's peak resident memory, for checks that a peer cannot make a
// client hold more than it should:
//
//   tmtest::PeakMemory peak;            // a new peak starts at what is resident now
//   ... run the client ...
//   EXPECT_LT(peak.Growth(), 16u << 20);
#include <cstddef>
#include <fstream>
#include <string>

namespace tmtest {

class PeakMemory {
 public:
  PeakMemory() {
    std::ofstream("/proc/self/clear_refs") << "5";  // the peak starts again here
    start_ = Read("VmHWM:");
  }
  // How far the peak rose above what was resident at the start, in bytes.
  std::size_t Growth() const {
    const std::size_t now = Read("VmHWM:");
    return now > start_ ? now - start_ : 0;
  }

 private:
  static std::size_t Read(const std::string& field) {
    std::ifstream in("/proc/self/status");
    std::string name;
    std::size_t kb = 0;
    while (in >> name) {
      if (name == field && in >> kb) return kb * 1024;
      in.ignore(1 << 16, '\n');
    }
    return 0;
  }
  std::size_t start_ = 0;
};

}  // namespace tmtest
