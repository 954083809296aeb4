#include "platform/launch.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

#include "platform/clock.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "platform/text.h"

extern char** environ;

namespace platform {

namespace {

// How long the opener is given to say it could not open a target.
constexpr std::int64_t kOpenerVerdictMs = 3000;

LaunchResult FromStatus(int status) {
  LaunchResult r;
  if (WIFEXITED(status)) {
    r.status = LaunchResult::Status::Exited;
    r.exitCode = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    r.status = LaunchResult::Status::Signalled;
    r.signal = WTERMSIG(status);
  }
  return r;
}

// Waits up to ms for the child to end; true with *status when it did.
bool WaitFor(pid_t pid, int pidfd, int ms, int* status) {
  if (pidfd >= 0) {
    pollfd p{pidfd, POLLIN, 0};
    poll(&p, 1, ms);
  } else {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  }
  pid_t w;
  do w = waitpid(pid, status, WNOHANG);
  while (w < 0 && errno == EINTR);
  return w == pid;
}

// Writes a program's (small) standard input. A program that does not read it ends
// the write: SIGPIPE is held back in this thread and dropped, never the process's
// handling changed.
void WriteInput(int fd, const std::string& input) {
  sigset_t pipeSet, old;
  sigemptyset(&pipeSet);
  sigaddset(&pipeSet, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipeSet, &old);
  std::size_t done = 0;
  while (done < input.size()) {
    const ssize_t n = write(fd, input.data() + done, input.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  const timespec zero{0, 0};
  while (sigtimedwait(&pipeSet, nullptr, &zero) > 0) {
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

}  // namespace

int Spawn(const std::vector<std::string>& argv, const SpawnOptions& options, std::string* error) {
  auto fail = [&](const std::string& why) {
    if (error) *error = why;
    return -1;
  };
  if (argv.empty() || argv[0].empty()) return fail("no program given");
  if (!options.workDir.empty() && !FolderExists(options.workDir)) return fail("no such folder: " + options.workDir);

  std::vector<std::string> args = argv;
  std::vector<char*> cargs;
  for (auto& a : args) cargs.push_back(a.data());
  cargs.push_back(nullptr);
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) env.emplace_back(*e);
  for (const auto& [name, value] : options.env) {
    const std::string prefix = name + "=";
    std::erase_if(env, [&](const std::string& v) { return v.compare(0, prefix.size(), prefix) == 0; });
    if (value) env.push_back(prefix + *value);
  }
  std::vector<char*> cenv;
  for (auto& v : env) cenv.push_back(v.data());
  cenv.push_back(nullptr);

  posix_spawn_file_actions_t fa;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&fa);
  posix_spawnattr_init(&attr);
  if (options.stdinFd >= 0)
    posix_spawn_file_actions_adddup2(&fa, options.stdinFd, 0);
  else
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  if (!options.outputFile.empty()) {
    posix_spawn_file_actions_addopen(&fa, 1, options.outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
  }
  if (options.stdoutFd >= 0) posix_spawn_file_actions_adddup2(&fa, options.stdoutFd, 1);
  if (options.stderrFd >= 0) posix_spawn_file_actions_adddup2(&fa, options.stderrFd, 2);
  if (!options.workDir.empty()) posix_spawn_file_actions_addchdir_np(&fa, options.workDir.c_str());
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  for (int sig : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGCHLD, SIGQUIT}) sigaddset(&defaults, sig);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  // A bare name is looked for on the PATH the child gets.
  std::string program = argv[0];
  if (program.find('/') == std::string::npos) {
    std::string path = "/usr/local/bin:/usr/bin:/bin";
    for (const auto& v : env)
      if (v.compare(0, 5, "PATH=") == 0) path = v.substr(5);
    for (std::size_t from = 0; from <= path.size();) {
      std::size_t colon = path.find(':', from);
      if (colon == std::string::npos) colon = path.size();
      const std::string dir = colon == from ? "." : path.substr(from, colon - from);
      const std::string candidate = dir + "/" + argv[0];
      if (FileExists(candidate) && access(candidate.c_str(), X_OK) == 0) {
        program = candidate;
        break;
      }
      from = colon + 1;
    }
  }
  pid_t pid = -1;
  const int rc = program.find('/') == std::string::npos
                     ? ENOENT
                     : posix_spawn(&pid, program.c_str(), &fa, &attr, cargs.data(), cenv.data());
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return fail(argv[0] + ": " + std::strerror(rc));
  return pid;
}

int EndProcessGroup(int pid, std::chrono::milliseconds grace) {
  if (pid <= 0) return -1;
  kill(-pid, SIGTERM);
  const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  const std::int64_t end = SystemClock().MonotonicMs() + grace.count();
  // The leader is left unreaped until the group is killed: while it is a zombie its
  // number cannot be given to another process, so the kill reaches only this group.
  for (;;) {
    const std::int64_t left = end - SystemClock().MonotonicMs();
    if (left <= 0) break;
    if (pidfd >= 0) {
      pollfd p{pidfd, POLLIN, 0};
      poll(&p, 1, static_cast<int>(std::min<std::int64_t>(left, 20)));
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(std::min<std::int64_t>(left, 20)));
    }
    siginfo_t info{};
    errno = 0;
    if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) < 0) {
      if (errno == EINTR) continue;
      break;  // not our child (or already reaped)
    }
    if (info.si_pid == pid) break;
  }
  kill(-pid, SIGKILL);  // after a time-out, and helpers that outlived the leader
  int status = -1;
  pid_t w;
  do w = waitpid(pid, &status, 0);
  while (w < 0 && errno == EINTR);
  if (w != pid) status = -1;
  if (pidfd >= 0) close(pidfd);
  return status;
}

bool StartProgram(const std::vector<std::string>& argv, const std::string& workDir, std::string* error) {
  SpawnOptions options;
  options.workDir = workDir;
  const pid_t pid = Spawn(argv, options, error);
  if (pid < 0) return false;
  // Nobody waits for it, so a small thread reaps it when it ends.
  std::thread([pid] {
    int status;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return true;
}

LaunchResult RunProgram(const std::vector<std::string>& argv, std::chrono::milliseconds limit,
                        const std::string& workDir, const std::function<void()>& idle,
                        const std::string* standardInput) {
  LaunchResult r;
  SpawnOptions options;
  options.workDir = workDir;
  int pipeFds[2] = {-1, -1};
  if (standardInput) {
    if (pipe2(pipeFds, O_CLOEXEC) != 0) {
      r.error = std::string("pipe: ") + std::strerror(errno);
      return r;
    }
    options.stdinFd = pipeFds[0];
  }
  const pid_t pid = Spawn(argv, options, &r.error);
  if (standardInput) {
    close(pipeFds[0]);
    if (pid >= 0) WriteInput(pipeFds[1], *standardInput);
    close(pipeFds[1]);
  }
  if (pid < 0) return r;
  int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  const std::int64_t start = SystemClock().MonotonicMs();
  int status = 0;
  bool ended = false;
  for (;;) {
    // The clock counts whole milliseconds, so a difference of `limit` may be up to one
    // short of it: the limit is over only past it, never before.
    std::int64_t waited = SystemClock().MonotonicMs() - start;
    if (limit.count() > 0 && waited > limit.count()) break;
    int step = 20;
    if (limit.count() > 0) step = static_cast<int>(std::clamp<std::int64_t>(limit.count() + 1 - waited, 1, step));
    if (WaitFor(pid, pidfd, step, &status)) {
      ended = true;
      break;
    }
    if (idle) idle();
  }
  if (ended) {
    r = FromStatus(status);
  } else {
    // Too long: end it and whatever it started in its group.
    EndProcessGroup(pid, std::chrono::milliseconds(500));
    r = LaunchResult{};
    r.status = LaunchResult::Status::TimedOut;
    r.error = "did not end within " + std::to_string(limit.count()) + " ms";
  }
  if (pidfd >= 0) close(pidfd);
  return r;
}

bool OpenWithDesktop(const std::string& target, std::string* error) {
  if (target.empty()) {
    if (error) *error = "nothing to open";
    return false;
  }
  const pid_t pid = Spawn({"xdg-open", target}, {}, error);
  if (pid < 0) return false;
  // The opener hands the target to a handler and ends; one that ends at once with
  // a status other than 0 could not open it. One still running after a moment is
  // showing it (some handlers keep the opener waiting) and is left to run.
  int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  const std::int64_t start = SystemClock().MonotonicMs();
  int status = 0;
  bool ended = false;
  while (!ended && SystemClock().MonotonicMs() - start < kOpenerVerdictMs) ended = WaitFor(pid, pidfd, 20, &status);
  if (pidfd >= 0) close(pidfd);
  if (!ended) {
    std::thread([pid] {
      int s;
      while (waitpid(pid, &s, 0) < 0 && errno == EINTR) {
      }
    }).detach();
    return true;
  }
  const LaunchResult r = FromStatus(status);
  if (r.status == LaunchResult::Status::Exited && r.exitCode == 0) return true;
  if (error) {
    *error = r.status == LaunchResult::Status::Exited
                 ? "xdg-open ended with exit status " + std::to_string(r.exitCode)
                 : "xdg-open ended by signal " + std::to_string(r.signal);
  }
  return false;
}

namespace {

// What keeps an entry found under a companion's name from being started.
std::string CompanionProblem(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0)
    return path + (errno == ENOENT ? ": a link to nothing" : std::string(": ") + std::strerror(errno));
  if (S_ISDIR(st.st_mode)) return path + ": a folder, not a program";
  if (!S_ISREG(st.st_mode)) return path + ": not a regular file";
  return path + ": present but not executable";
}

}  // namespace

std::optional<std::string> FindCompanion(const std::string& name, const std::string& folder,
                                         std::string* problem) {
  if (problem) problem->clear();
  if (name.empty() || name.find('/') != std::string::npos) return std::nullopt;
  std::string dir = folder.empty() ? ProgramDir() : folder;
  std::vector<std::string> candidates{name};
  if (name.size() > 4 && EqualsNoCase(std::string_view(name).substr(name.size() - 4), ".exe"))
    candidates.push_back(name.substr(0, name.size() - 4));
  for (const auto& c : candidates) {
    // Every entry that matches without regard to case, the exact name first.
    std::vector<std::string> paths;
    if (auto exact = FindNoCase(dir, c)) paths.push_back(*exact);
    for (const auto& e : ListFolder(dir, "*", EntryKind::File))
      if (EqualsNoCase(e.name, c)) paths.push_back(JoinPath(dir, e.name));
    for (const auto& p : paths) {
      if (FileExists(p) && access(p.c_str(), X_OK) == 0) return p;
      if (problem && problem->empty()) *problem = CompanionProblem(p);
    }
  }
  return std::nullopt;
}

}  // namespace platform
