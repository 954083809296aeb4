#pragma once
// Run-once mode (Quireledger): one scheduled run after the start, then the program
// ends, with an exit code that tells a scheduled task (cron, a systemd timer) whether
// the run did all it was set to do. A failed step adds its own code, so several
// failures add up (10: the import and the upload failed); what failed also goes to
// standard error.
#include <string>
#include <vector>

namespace runonce {

inline constexpr int kDone = 0;
inline constexpr int kCannotRun = 1;     // nothing could be done: no data folder, no step turned on
inline constexpr int kImport = 2;        // a voice file was not imported (failed, or still being written)
inline constexpr int kLogOn = 4;         // no session: the server steps did not run
inline constexpr int kUpload = 8;        // a job did not go up
inline constexpr int kDownload = 16;     // a job did not come down
inline constexpr int kHousekeeping = 32; // the purge and the archive run did not run

// How one run went.
class Report {
 public:
  // A step failed: its code, a line that says what failed and the lines that say why.
  void Failed(int code, const std::string& what, const std::vector<std::string>& why = {});
  // kDone, or the sum of the codes of the failed steps (each counted once).
  int ExitCode() const;
  // For standard error: "Tallowmere: " + what, then each reason indented, one a line.
  std::string Text() const;
  void Clear();

 private:
  int code_ = kDone;
  std::vector<std::string> lines_;
};

// Of the log lines one step wrote, those that tell what failed: each line that says
// something failed, and each "*** Error" line of the transfer commands with the line
// before it (the transfer layer's own reason). At most `limit`, the last ones.
std::vector<std::string> FailureLines(const std::vector<std::string>& stepLog, std::size_t limit = 20);

}  // namespace runonce
