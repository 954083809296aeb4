/*
 * Gives tests scratch folders, scoped environment changes, file helpers, a loopback listener and a
 * way to run a child with its three standard streams on pipes. RunProcess works in two stages: a
 * poll loop feeds input and collects output until the pipes are done, then a wait loop collects
 * the exit status, both held to one deadline. The scoped classes act in their constructors and
 * undo it in their destructors. Environment, signal handling and the file size limit belong to the
 * whole process, so other threads see those changes too.
 */
#include "tests/support/fixtures.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <poll.h>
#include <sys/resource.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "platform/launch.h"

namespace tmtest {

namespace fs = std::filesystem;

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string tmpl = std::string(base && *base ? base : "/tmp") + "/tm-test-XXXXXX";
  // mkdtemp fills in the X's in place, so it needs a writable, null-terminated copy.
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  if (!mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed: " + std::string(std::strerror(errno)));
  path_ = buf.data();
}

TempDir::~TempDir() {
  std::error_code ec;
  // Folders a test made read-only must not keep their contents alive.
  for (auto it = fs::recursive_directory_iterator(path_, fs::directory_options::skip_permission_denied, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    // Kept apart from `ec`, which ends the loop: one folder that cannot be changed must not stop
    // the walk.
    std::error_code ignored;
    if (it->is_directory(ignored) && !it->is_symlink(ignored))
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
  }
  fs::remove_all(path_, ec);
}

std::string TempDir::operator/(std::string_view rel) const { return path_ + "/" + std::string(rel); }

std::string TempDir::Write(std::string_view rel, std::string_view content) const {
  std::string p = *this / rel;
  fs::create_directories(fs::path(p).parent_path());
  WriteFile(p, content);
  return p;
}

std::string TempDir::Read(std::string_view rel) const { return ReadFile(*this / rel); }

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
  // Copied before the change, which may invalidate getenv's pointer. A variable that was unset
  // leaves old_ without a value, so the destructor unsets it again; one that was set but empty
  // comes back empty.
  if (const char* v = std::getenv(name_.c_str())) old_ = v;
  if (value)
    setenv(name_.c_str(), value->c_str(), 1);
  else
    unsetenv(name_.c_str());
}

ScopedEnv::~ScopedEnv() {
  if (old_)
    setenv(name_.c_str(), old_->c_str(), 1);
  else
    unsetenv(name_.c_str());
}

ProcessResult RunProcess(const std::vector<std::string>& argv, const RunOptions& options) {
  ProcessResult r;
  if (argv.empty()) return r;
  int outPipe[2], errPipe[2], inPipe[2];
  // Close-on-exec keeps these ends out of the program that is started: holding the write end of
  // its own input, it would never see that input end.
  if (pipe2(outPipe, O_CLOEXEC) || pipe2(errPipe, O_CLOEXEC) || pipe2(inPipe, O_CLOEXEC)) return r;

  platform::SpawnOptions spawn;
  spawn.workDir = options.workDir;
  spawn.stdinFd = inPipe[0];
  spawn.stdoutFd = outPipe[1];
  spawn.stderrFd = errPipe[1];
  spawn.env = options.env;
  const pid_t pid = platform::Spawn(argv, spawn);
  if (pid < 0) {
    for (int fd : {outPipe[0], outPipe[1], errPipe[0], errPipe[1], inPipe[0], inPipe[1]}) close(fd);
    return r;
  }
  r.started = true;
  // The child's ends are closed here because a read reports end of file only once no write end is
  // left open.
  close(outPipe[1]);
  close(errPipe[1]);
  close(inPipe[0]);

  // The input is fed while the output is read: a child that writes more than a pipe
  // holds before it reads its input would otherwise wait on us while we wait on it.
  // A child that stops reading, or exits, leaves the rest of the input unwritten.
  struct sigaction ign {}, oldPipe {};
  // Writing to a child that has exited raises SIGPIPE, which would end the test program; ignored,
  // the write fails with EPIPE instead. This comes after the spawn because an ignored signal stays
  // ignored across exec.
  ign.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ign, &oldPipe);
  // A blocking write of more than the pipe has room for would stall here with the output unread.
  fcntl(inPipe[1], F_SETFL, fcntl(inPipe[1], F_GETFL) | O_NONBLOCK);
  std::size_t fed = 0;
  auto deadline = std::chrono::steady_clock::now() + options.limit;
  pollfd fds[3] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}, {inPipe[1], POLLOUT, 0}};
  auto endInput = [&] {
    close(fds[2].fd);
    // poll passes over negative descriptors and clears their revents, so -1 retires a slot.
    fds[2].fd = -1;
  };
  if (options.input.empty()) endInput();
  int open = 2;
  char buf[65536];
  while (open > 0 || fds[2].fd >= 0) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) {
      r.timedOut = true;
      // A negative pid signals the whole process group with that id, not just one process.
      kill(-pid, SIGKILL);
      break;
    }
    // Waits a second at most, then works out the rest again: with 2500 ms left and a silent child,
    // the waits are about 1000, 1000 and 500 ms.
    int n = poll(fds, 3, static_cast<int>(std::min<long long>(left, 1000)));
    if (n < 0 && errno != EINTR) break;
    if (n <= 0) continue;
    for (int i = 0; i < 2; ++i) {
      // A hang-up can arrive with bytes still in the pipe, so it leads to a read like any other
      // event; the slot closes only on end of file or a real error.
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t got = read(fds[i].fd, buf, sizeof buf);
      if (got > 0) {
        (i == 0 ? r.out : r.err).append(buf, static_cast<std::size_t>(got));
      } else if (got == 0 || errno != EINTR) {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      }
    }
    if (fds[2].fd >= 0 && (fds[2].revents & (POLLOUT | POLLERR | POLLHUP))) {
      ssize_t put = write(fds[2].fd, options.input.data() + fed, options.input.size() - fed);
      if (put > 0) fed += static_cast<std::size_t>(put);
      // Closed so the child sees its end; on a broken pipe the child is done reading.
      if (fed == options.input.size() || (put < 0 && errno != EAGAIN && errno != EINTR)) endInput();
    }
  }
  if (fds[2].fd >= 0) close(fds[2].fd);
  sigaction(SIGPIPE, &oldPipe, nullptr);
  for (int i = 0; i < 2; ++i)
    if (fds[i].fd >= 0) close(fds[i].fd);

  int status = 0;
  for (;;) {
    // Once SIGKILL has been sent the wait may block; until then it only looks, every 10 ms, so
    // that the deadline still counts.
    pid_t w = waitpid(pid, &status, r.timedOut ? 0 : WNOHANG);
    if (w == pid) break;
    if (w < 0 && errno != EINTR) return r;
    if (w == 0) {
      // Output closed but the child lives on (it passed its pipes to a grandchild,
      // or closed them): wait for it within the limit.
      if (std::chrono::steady_clock::now() >= deadline) {
        r.timedOut = true;
        kill(-pid, SIGKILL);
      } else {
        usleep(10000);
      }
    }
  }
  // Only one of the two applies: a child killed at the limit has signal 9 and keeps exitCode -1.
  if (WIFEXITED(status)) r.exitCode = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) r.signal = WTERMSIG(status);
  return r;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  // A file that could not be opened yields no characters, so it reads as empty.
  ss << in.rdbuf();
  return ss.str();
}

void WriteFile(const std::string& path, std::string_view content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}

namespace {

// A text as one single-quoted shell word.
std::string ShellQuoted(const std::string& s) {
  std::string q = "'";
  // A quote cannot be escaped inside single quotes, so the word is closed, an escaped quote added
  // and the word reopened: it's becomes 'it'\''s'.
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

}  // namespace

void WriteRecordingProgram(const std::string& path, const std::string& record) {
  const std::string out = ShellQuoted(record), part = ShellQuoted(record + ".part");
  // printf repeats its format for each argument, giving one line apiece. The part file lies beside
  // the record, so mv is a plain rename and WaitForFile cannot find the record half written.
  WriteFile(path, "#!/bin/sh\nprintf '%s\\n' \"$0\" \"$@\" > " + part + " && /bin/mv " + part + " " + out + "\n");
  std::filesystem::permissions(path, std::filesystem::perms::owner_all);
}

std::string WaitForFile(const std::string& path) {
  for (int i = 0; i < 500 && !std::filesystem::exists(path); ++i) usleep(10000);
  return ReadFile(path);
}

std::string BuildDir() {
  const char* v = std::getenv("TM_BUILD_DIR");
  return v ? v : "";
}

// Outside CTest (a benchmark run from the build folder) the source folder is the one
// the build was configured from.
std::string SourceDir() {
  const char* v = std::getenv("TM_SOURCE_DIR");
  return v && *v ? v : TM_CONFIGURED_SOURCE_DIR;
}

int ListenOnLoopback(int* port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // The port stays 0, which lets the kernel choose a free one; getsockname then tells which.
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 4) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    if (fd >= 0) ::close(fd);
    return -1;
  }
  *port = ntohs(a.sin_port);
  return fd;
}

void WithFileSizeLimit(unsigned long long bytes, const std::function<void()>& fn) {
  struct rlimit saved {};
  getrlimit(RLIMIT_FSIZE, &saved);
  auto previous = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = saved;
  // Only the soft limit is lowered: an unprivileged process may raise it again up to the hard
  // limit, but could not restore a lowered hard limit.
  small.rlim_cur = bytes;
  setrlimit(RLIMIT_FSIZE, &small);
  fn();
  setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, previous);
}

}  // namespace tmtest
