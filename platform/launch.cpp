#include "platform/launch.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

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

// Starts argv in its own process group with stdin from /dev/null (or a pipe that
// carries `input`) and default signal dispositions; the pid, or -1 with *error set.
pid_t Spawn(const std::vector<std::string>& argv, const std::string& workDir, std::string* error,
            const std::string* input = nullptr) {
  auto fail = [&](const std::string& why) {
    if (error) *error = why;
    return pid_t{-1};
  };
  if (argv.empty() || argv[0].empty()) return fail("no program given");
  if (!workDir.empty() && !FolderExists(workDir)) return fail("no such folder: " + workDir);

  std::vector<std::string> args = argv;
  std::vector<char*> cargs;
  for (auto& a : args) cargs.push_back(a.data());
  cargs.push_back(nullptr);

  posix_spawn_file_actions_t fa;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&fa);
  posix_spawnattr_init(&attr);
  int pipeFds[2] = {-1, -1};
  if (input) {
    if (pipe2(pipeFds, O_CLOEXEC) != 0) {
      posix_spawn_file_actions_destroy(&fa);
      posix_spawnattr_destroy(&attr);
      return fail(std::string("pipe: ") + std::strerror(errno));
    }
    posix_spawn_file_actions_adddup2(&fa, pipeFds[0], 0);
  } else {
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  }
  if (!workDir.empty()) posix_spawn_file_actions_addchdir_np(&fa, workDir.c_str());
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  for (int s : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGCHLD, SIGQUIT}) sigaddset(&defaults, s);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  pid_t pid = -1;
  int rc = posix_spawnp(&pid, cargs[0], &fa, &attr, cargs.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  if (input) {
    close(pipeFds[0]);
    if (rc == 0) {
      // The input is small (a line); a child that does not read it ends the write
      // (SIGPIPE held back in this thread and dropped, never the process's handling).
      sigset_t pipeSet, old;
      sigemptyset(&pipeSet);
      sigaddset(&pipeSet, SIGPIPE);
      pthread_sigmask(SIG_BLOCK, &pipeSet, &old);
      std::size_t done = 0;
      while (done < input->size()) {
        const ssize_t n = write(pipeFds[1], input->data() + done, input->size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
      }
      close(pipeFds[1]);
      pipeFds[1] = -1;
      const timespec zero{0, 0};
      while (sigtimedwait(&pipeSet, nullptr, &zero) > 0) {
      }
      pthread_sigmask(SIG_SETMASK, &old, nullptr);
    }
    if (pipeFds[1] >= 0) close(pipeFds[1]);
  }
  if (rc != 0) return fail(argv[0] + ": " + std::strerror(rc));
  return pid;
}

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

}  // namespace

bool StartProgram(const std::vector<std::string>& argv, const std::string& workDir, std::string* error) {
  pid_t pid = Spawn(argv, workDir, error);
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
  pid_t pid = Spawn(argv, workDir, &r.error, standardInput);
  if (pid < 0) return r;
  int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  const std::int64_t start = SystemClock().MonotonicMs();
  int status = 0;
  bool ended = false;
  for (;;) {
    std::int64_t waited = SystemClock().MonotonicMs() - start;
    if (limit.count() > 0 && waited >= limit.count()) break;
    int step = 20;
    if (limit.count() > 0) step = static_cast<int>(std::min<std::int64_t>(step, limit.count() - waited));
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
    kill(-pid, SIGTERM);
    for (int i = 0; i < 25 && !ended; ++i) ended = WaitFor(pid, pidfd, 20, &status);
    kill(-pid, SIGKILL);
    if (!ended)
      while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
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
  return StartProgram({"xdg-open", target}, {}, error);
}

std::optional<std::string> FindCompanion(const std::string& name, const std::string& folder) {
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
    for (const auto& p : paths)
      if (FileExists(p) && access(p.c_str(), X_OK) == 0) return p;
  }
  return std::nullopt;
}

}  // namespace platform
