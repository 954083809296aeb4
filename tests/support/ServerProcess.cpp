#include "tests/support/ServerProcess.h"

#include <chrono>
#include <stdexcept>

#include "platform/launch.h"

namespace tmtest {

pid_t StartServerProcess(const std::string& what, const std::vector<std::string>& args, const std::string& outFile) {
  // A process group of its own (platform::Spawn): servers fork helpers or a
  // process per session, and StopServerProcess ends them all.
  platform::SpawnOptions options;
  options.outputFile = outFile;
  std::string error;
  const pid_t pid = platform::Spawn(args, options, &error);
  if (pid < 0) throw std::runtime_error(what + ": cannot start " + (args.empty() ? "" : args[0]) + ": " + error);
  return pid;
}

void StopServerProcess(pid_t& pid) {
  if (pid <= 0) return;
  platform::EndProcessGroup(pid, std::chrono::seconds(5));
  pid = -1;
}

}  // namespace tmtest
