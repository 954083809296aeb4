// A server started for a test dies with the test process, however that ends.
#include "tests/support/ServerProcess.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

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

}  // namespace
