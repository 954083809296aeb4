// A server started for a test dies with the test process, however that ends.
#include "tests/support/ServerProcess.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "tests/support/fixtures.h"

namespace {

// Whether the process ends within `ms` (it need not be our child).
bool EndsWithin(pid_t pid, int ms) {
  const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (fd < 0) return true;  // already gone
  pollfd p{fd, POLLIN, 0};
  const bool ended = ::poll(&p, 1, ms) == 1;
  ::close(fd);
  return ended;
}

TEST(ServerProcess, ServerDiesWithALauncherThatDiesWithoutStoppingIt) {
  for (const int how : {0, SIGKILL}) {
    SCOPED_TRACE(how ? "killed" : "_exit");
    tmtest::TempDir dir;
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const pid_t launcher = ::fork();
    ASSERT_GE(launcher, 0);
    if (launcher == 0) {
      ::close(fds[0]);
      pid_t server = -1;
      try {
        server = tmtest::StartServerProcess("sleeper", {"/bin/sleep", "300"}, dir / "out");
      } catch (...) {
      }
      (void)!::write(fds[1], &server, sizeof server);
      if (how) ::kill(::getpid(), how);
      ::_exit(0);  // no unwinding, no destructors
    }
    ::close(fds[1]);
    pid_t server = -1;
    ASSERT_EQ(::read(fds[0], &server, sizeof server), ssize_t(sizeof server));
    ::close(fds[0]);
    ASSERT_GT(server, 0);
    int status;
    ASSERT_EQ(::waitpid(launcher, &status, 0), launcher);
    const bool ended = EndsWithin(server, 10000);
    if (!ended) ::kill(-server, SIGKILL);
    EXPECT_TRUE(ended) << "server " << server << " outlived its launcher";
  }
}

TEST(ServerProcess, ExitAtStartIsReportedWithItsStatus) {
  tmtest::TempDir dir;
  pid_t pid = tmtest::StartServerProcess("failing", {"/bin/sh", "-c", "exit 3"}, dir / "out");
  const pid_t started = pid;
  std::string status;
  ASSERT_TRUE(EndsWithin(started, 10000));
  // Ended but not reaped: the launcher's check reaps it and says how it ended.
  EXPECT_TRUE(tmtest::ServerExited(pid, &status));
  EXPECT_EQ(status, "exit code 3");
  EXPECT_EQ(pid, -1);
}

// A connection waiting to be accepted on a listening socket.
bool Pending(int listener) {
  pollfd p{listener, POLLIN, 0};
  return ::poll(&p, 1, 0) == 1;
}

// A server listens when a process of its group holds the listening socket; a socket of
// another process on that port is not the server's, and the check never connects to it.
TEST(ServerProcess, ListeningIsSeenOnlyOnTheServersOwnSockets) {
  tmtest::TempDir dir;
  int heldPort = 0;
  const int held = tmtest::ListenOnLoopback(&heldPort);
  ASSERT_GE(held, 0);
  // The server listens in a process it forked (as vsftpd serves sessions, nginx works).
  const std::string script =
      "import socket, sys, time\n"
      "s = socket.socket()\n"
      "s.bind(('127.0.0.1', 0))\n"
      "s.listen(4)\n"
      "open(sys.argv[1] + '.tmp', 'w').write(str(s.getsockname()[1]))\n"
      "__import__('os').rename(sys.argv[1] + '.tmp', sys.argv[1])\n"
      "time.sleep(300)\n";
  const std::string portFile = dir / "port";
  pid_t server = tmtest::StartServerProcess(
      "listener", {"/bin/sh", "-c", "/usr/bin/python3 -c \"$0\" \"$1\" & wait", script, portFile}, dir / "out");
  int port = 0;
  for (int i = 0; i < 1000 && port == 0; ++i) {
    port = std::atoi(tmtest::ReadFile(portFile).c_str());
    if (port == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_NE(port, 0) << tmtest::ReadFile(dir / "out");
  EXPECT_TRUE(tmtest::ServerListens(server, "127.0.0.1", port));
  EXPECT_FALSE(tmtest::ServerListens(server, "127.0.0.2", port));
  EXPECT_FALSE(tmtest::ServerListens(server, "127.0.0.1", heldPort));
  EXPECT_FALSE(Pending(held));
  tmtest::StopServerProcess(server);
  EXPECT_FALSE(tmtest::ServerListens(server, "127.0.0.1", port));
  ::close(held);
}

}  // namespace
