/*
 * Gathers the failures of a run into one exit code and a list of lines for output, and picks from
 * a step's log the lines that explain a failure.
 */
#include "app/core/RunOnce.h"

#include <algorithm>

#include "platform/text.h"

namespace runonce {

void Report::Failed(int code, const std::string& what, const std::vector<std::string>& why) {
  // A bitwise or, not a sum, so a step that fails twice counts once: 2, 8 and 2 again give 10.
  code_ |= code;
  lines_.push_back("Tallowmere: " + what);
  for (const std::string& line : why) lines_.push_back("  " + line);
}

int Report::ExitCode() const { return code_; }

std::string Report::Text() const {
  std::string text;
  for (const std::string& line : lines_) text += platform::ShownText(line) + "\n";
  return text;
}

void Report::Clear() {
  code_ = kDone;
  lines_.clear();
}

std::vector<std::string> FailureLines(const std::vector<std::string>& stepLog, std::size_t limit) {
  // Lines are marked first and copied afterwards, so one chosen twice appears once, in log order.
  std::vector<bool> keep(stepLog.size(), false);
  for (std::size_t i = 0; i < stepLog.size(); ++i) {
    const std::string lower = platform::ToLowerAscii(stepLog[i]);
    if (stepLog[i].rfind("*** Error", 0) == 0) {
      keep[i] = true;
      if (i > 0) keep[i - 1] = true;
    } else if (lower.find("failed") != std::string::npos) {
      keep[i] = true;
    }
  }
  std::vector<std::string> lines;
  for (std::size_t i = 0; i < stepLog.size(); ++i)
    if (keep[i]) lines.push_back(stepLog[i]);
  if (lines.size() > limit) lines.erase(lines.begin(), lines.end() - static_cast<std::ptrdiff_t>(limit));
  return lines;
}

}  // namespace runonce
