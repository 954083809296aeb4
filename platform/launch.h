#pragma once
// Starting other programs: always by argument vector, never through a shell, so
// no argument is ever interpreted. argv[0] without a '/' is searched on PATH.
// Started programs run in their own process group; their standard input is
// /dev/null, their output goes where ours goes.
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace platform {

struct LaunchResult {
  enum class Status {
    Exited,         // ended by itself; exitCode holds its code
    Signalled,      // ended by a signal; signal holds it
    TimedOut,       // did not end within the limit; it (and its group) was killed
    FailedToStart,  // could not be started; error says why
  };
  Status status = Status::FailedToStart;
  int exitCode = -1;
  int signal = 0;
  std::string error;
};

// Starts the program and does not wait for it (the child is never left as a
// zombie). An empty workDir keeps the current folder. False with *error on
// failure to start (program not found, not executable, bad folder).
bool StartProgram(const std::vector<std::string>& argv, const std::string& workDir = {},
                  std::string* error = nullptr);

// Starts the program and waits until it ends or `limit` passes (limit 0 = no
// limit); on time-out the child's process group is killed (SIGTERM, then SIGKILL
// after a short grace) and reaped. `idle`, when given, is called about every
// 20 ms while waiting so a message loop can keep running. `standardInput`, when
// given, is what the program reads on its standard input (secrets go this way,
// never in the argument list, which every local user can read).
LaunchResult RunProgram(const std::vector<std::string>& argv,
                        std::chrono::milliseconds limit = std::chrono::milliseconds{0},
                        const std::string& workDir = {},
                        const std::function<void()>& idle = {},
                        const std::string* standardInput = nullptr);

// Opens a file, folder or address with the desktop's opener (xdg-open), without
// waiting; this stands in for Notepad, Explorer and the shell's "open".
bool OpenWithDesktop(const std::string& target, std::string* error = nullptr);

// A companion program in `folder` (default: ProgramDir()), found without regard to
// case, first as named ("Linkrelay.exe") and then without a ".exe" ending
// ("linkrelay"); only executable regular files count.
std::optional<std::string> FindCompanion(const std::string& name,
                                         const std::string& folder = {});

}  // namespace platform
