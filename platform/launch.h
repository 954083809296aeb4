#pragma once
// Starting other programs: always by argument vector, never through a shell, so
// no argument is ever interpreted. argv[0] without a '/' is searched on PATH.
// Started programs run in their own process group; their standard input is
// /dev/null, their output goes where ours goes.
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <utility>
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

// How Spawn starts a program. Descriptors given here are the child's standard
// input, output and error (the parent keeps its own copies).
struct SpawnOptions {
  std::string workDir;     // empty: the current folder
  int stdinFd = -1;        // -1: /dev/null
  int stdoutFd = -1;       // -1: ours (or outputFile)
  int stderrFd = -1;       // -1: ours (or outputFile)
  std::string outputFile;  // when set: standard output and error go into it (made 0600)
  // Changes to our environment for the child: (name, value), nullopt removes it.
  std::vector<std::pair<std::string, std::optional<std::string>>> env;
};

// The one way this program starts another: argv (argv[0] without a '/' searched
// on the PATH the child gets) in a process group of its own, no signal blocked, the default action
// for the signals a parent may ignore, and no descriptor of ours but the three
// given (ours are all close-on-exec). The pid, or -1 with *error.
int Spawn(const std::vector<std::string>& argv, const SpawnOptions& options = {},
          std::string* error = nullptr);

// Ends a program started by Spawn together with its process group: SIGTERM, after
// `grace` SIGKILL, reaped; members that outlived it get SIGKILL too. Answers the
// status waitpid gave (-1 when it was not our child any more).
int EndProcessGroup(int pid, std::chrono::milliseconds grace);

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

// Opens a file, folder or address with the desktop's opener (xdg-open); this
// stands in for Notepad, Explorer and the shell's "open". It waits up to a few
// seconds for the opener's verdict: false with *error when the opener cannot be
// started or ends with a status other than 0 ("xdg-open ended with exit status 4");
// an opener still running then is left to run and counts as success.
bool OpenWithDesktop(const std::string& target, std::string* error = nullptr);

// A companion program in `folder` (default: ProgramDir()), found without regard to
// case, first as named ("Linkrelay.exe") and then without a ".exe" ending
// ("linkrelay"); only executable regular files count. When an entry of that name is
// there but cannot serve, *problem (when given) says what is wrong with the first one
// ("<path>: present but not executable", "<path>: a folder, not a program", ...);
// it is left empty when there is none at all.
std::optional<std::string> FindCompanion(const std::string& name,
                                         const std::string& folder = {},
                                         std::string* problem = nullptr);

}  // namespace platform
