/*
 * Exercises SingleInstance with real lock files and sockets in temporary folders. Where a second
 * process matters, helpers fork a child, and one of them keeps calling Poll in the parent
 * meanwhile, since a sending child gets no answer without it. Children report through exit codes
 * because their memory is separate, while handlers in the parent collect the delivered messages.
 * Other cases write raw frames from the same thread or hold the lock file directly.
 */
#include "platform/instance.h"

#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>

#include <gtest/gtest.h>

#include "tests/support/fixtures.h"

namespace platform {
namespace {

using namespace std::chrono_literals;

// Polls the primary until `done` holds or about two seconds pass.
template <typename F>
void PollUntil(SingleInstance& primary, F done) {
  // Up to 200 rounds of 10 ms. done is tested before each round, so it may do work of its own, as
  // SendRaw's reading does.
  for (int i = 0; i < 200 && !done(); ++i) {
    pollfd p{primary.Fd(), POLLIN, 0};
    poll(&p, 1, 10);
    primary.Poll();
  }
}

// Runs fn in a forked child and returns its exit code: a second process with
// its own lock file description, as a second start of the program has.
template <typename F>
int InChild(F fn) {
  pid_t pid = fork();
  if (pid == 0) _exit(fn());
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// A child that sends while the parent polls; the child's exit code after.
template <typename F>
int InChildWhilePolling(SingleInstance& primary, F fn) {
  pid_t pid = fork();
  // _exit keeps the child from returning into the test, where it would destroy its copy of the
  // parent's SingleInstance and so unlink the live socket.
  if (pid == 0) _exit(fn());
  int status = 0;
  // At most about 5 seconds of 10 ms rounds. A child still running then is killed and reaped, and
  // -1 cannot be mistaken for an exit code, which is 0 to 255.
  for (int i = 0; i < 500; ++i) {
    if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
    pollfd p{primary.Fd(), POLLIN, 0};
    poll(&p, 1, 10);
    primary.Poll();
  }
  kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
  return -1;
}

TEST(Instance, SecondProcessRestoresAndAddsJobsThroughTheFirst) {
  tmtest::TempDir dir;
  SingleInstance first("Corvella", dir / "run");
  ASSERT_TRUE(first.TryBecomePrimary()) << first.Error();
  EXPECT_TRUE(first.IsPrimary());
  std::vector<InstanceMessage> got;
  first.SetHandler([&](const InstanceMessage& m) { got.push_back(m); });

  struct stat st {};
  ASSERT_EQ(stat((dir / "run").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(stat(first.SocketPath().c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // 6 + 4090 = 4096 bytes, the longest path allowed, and not valid UTF-8, so it also shows that
  // the path travels as plain bytes.
  const std::string longPath = "/data/" + std::string(4090, '\xE9');
  // Each step has its own exit code, so a failure names the call. Every send waits for its answer
  // before the next, which fixes the order of got.
  int code = InChildWhilePolling(first, [&] {
    SingleInstance second("Corvella", dir / "run");
    if (second.TryBecomePrimary()) return 10;
    if (!second.SendRestore()) return 11;
    if (!second.SendAddJob("/home/u/My Jobs/9999_0001.dss")) return 12;
    if (!second.SendAddJob(longPath)) return 13;
    return 0;
  });
  EXPECT_EQ(code, 0);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].kind, InstanceMessage::Kind::Restore);
  EXPECT_EQ(got[1].kind, InstanceMessage::Kind::AddJob);
  EXPECT_EQ(got[1].path, "/home/u/My Jobs/9999_0001.dss");
  EXPECT_EQ(got[2].path, longPath);
}

TEST(Instance, OneProcessHoldsTheKey) {
  tmtest::TempDir dir;
  // flock conflicts between separate opens even inside one process, so a and b compete as two
  // processes would.
  SingleInstance a("Corvella", dir.path()), b("Corvella", dir.path()), other("Other", dir.path());
  ASSERT_TRUE(a.TryBecomePrimary());
  EXPECT_TRUE(a.TryBecomePrimary());  // asking again is harmless
  EXPECT_FALSE(b.TryBecomePrimary());
  EXPECT_FALSE(b.IsPrimary());
  EXPECT_EQ(b.Fd(), -1);
  EXPECT_TRUE(other.TryBecomePrimary());  // another key is another instance
  EXPECT_FALSE(a.SendRestore(100));       // the primary does not send to itself
}

TEST(Instance, CrashedPrimaryDoesNotBlockANewStart) {
  tmtest::TempDir dir;
  // The first instance dies without any clean-up: lock file and socket stay behind.
  int code = InChild([&] {
    // Never deleted, so ~SingleInstance does not run; the kernel still drops the lock when the
    // child ends.
    auto* leaked = new SingleInstance("Corvella", dir.path());
    return leaked->TryBecomePrimary() ? 0 : 1;
  });
  ASSERT_EQ(code, 0);
  struct stat st {};
  // Makes sure the stale socket is really there, since bind in next would fail on it if it were
  // not unlinked first.
  ASSERT_EQ(stat((dir / "Corvella.sock").c_str(), &st), 0);

  SingleInstance next("Corvella", dir.path());
  ASSERT_TRUE(next.TryBecomePrimary()) << next.Error();
  int restores = 0;
  next.SetHandler([&](const InstanceMessage& m) { restores += m.kind == InstanceMessage::Kind::Restore; });
  EXPECT_EQ(InChildWhilePolling(next, [&] {
              SingleInstance again("Corvella", dir.path());
              return !again.TryBecomePrimary() && again.SendRestore() ? 0 : 1;
            }),
            0);
  EXPECT_EQ(restores, 1);
}

TEST(Instance, EndedPrimaryHandsOver) {
  tmtest::TempDir dir;
  auto first = std::make_unique<SingleInstance>("Corvella", dir.path());
  ASSERT_TRUE(first->TryBecomePrimary());
  SingleInstance second("Corvella", dir.path());
  EXPECT_FALSE(second.TryBecomePrimary());
  first.reset();
  EXPECT_TRUE(second.TryBecomePrimary());
}

// Raw bytes to the primary, as a broken or hostile peer might send them; the
// answer byte if one came.
std::string SendRaw(SingleInstance& primary, const std::string& bytes, bool pauseMidway = false) {
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, primary.SocketPath().c_str(), sizeof addr.sun_path - 1);
  // connect succeeds as soon as the listener's queue takes it, before any Poll accepts, so one
  // thread can play both sides.
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return "connect failed";
  }
  std::size_t half = pauseMidway ? bytes.size() / 2 : bytes.size();
  send(fd, bytes.data(), half, MSG_NOSIGNAL);
  if (pauseMidway) {
    int polls = 0;
    PollUntil(primary, [&] { return ++polls > 10; });  // the primary sees only half for a while
    send(fd, bytes.data() + half, bytes.size() - half, MSG_NOSIGNAL);
  }
  // Signals the end of input, so a frame cut short is dropped at once; otherwise the peer would
  // keep its 5 seconds, longer than the 2 PollUntil waits.
  shutdown(fd, SHUT_WR);
  std::string answer;
  bool closed = false;
  PollUntil(primary, [&] {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 0) > 0) {
      char c;
      ssize_t n = read(fd, &c, 1);
      if (n == 1) answer += c;
      else closed = true;
    }
    return closed;
  });
  close(fd);
  return answer;
}

// length is written as given, whatever the size of body, so a test can claim 20 bytes and send 7.
std::string Frame(std::uint32_t length, const std::string& body) {
  std::string f;
  for (int shift : {24, 16, 8, 0}) f += static_cast<char>(length >> shift);
  return f + body;
}

TEST(Instance, MalformedFramesAreRefused) {
  tmtest::TempDir dir;
  SingleInstance primary("Corvella", dir.path());
  ASSERT_TRUE(primary.TryBecomePrimary());
  std::vector<InstanceMessage> got;
  primary.SetHandler([&](const InstanceMessage& m) { got.push_back(m); });

  // The rows reach different checks. One over the limit declares a true 4098 bytes and fails on
  // the length itself, unknown kinds and bad paths pass that and fail in Decode, and the last
  // three never complete a frame.
  struct { const char* what; std::string bytes; } bad[] = {
      {"empty body", Frame(0, "")},
      {"huge length", Frame(0xFFFFFFFFu, "\x01")},
      {"one over the limit", Frame(SingleInstance::kMaxBody + 1, "\x02" + std::string(4097, 'a'))},
      {"unknown kind", Frame(1, "\x03")},
      {"kind zero", Frame(1, std::string(1, '\0'))},
      {"restore with payload", Frame(2, "\x01x")},
      {"job without path", Frame(1, "\x02")},
      {"path with NUL", Frame(5, std::string("\x02/a\0b", 5))},
      {"cut short", Frame(20, "\x02/short")},
      {"half a length", std::string("\x00\x00", 2)},
      {"nothing", ""},
  };
  for (const auto& c : bad) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(SendRaw(primary, c.bytes), "");
  }
  EXPECT_TRUE(got.empty());

  // The primary still serves sound frames, also when they arrive in pieces.
  EXPECT_EQ(SendRaw(primary, Frame(1, "\x01")), "\x06");
  // 13 bytes split as 6 and 7: the first part holds the length, the kind and one byte of the path.
  EXPECT_EQ(SendRaw(primary, Frame(9, "\x02/x/y.wav"), true), "\x06");
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[1].path, "/x/y.wav");
}

TEST(Instance, SenderRefusesBadPathsAndGivesUpOnASilentPrimary) {
  tmtest::TempDir dir;
  SingleInstance sender("Corvella", dir.path());
  // These fail before any socket is opened; otherwise each would retry for the default 3 seconds.
  EXPECT_FALSE(sender.SendAddJob(""));
  EXPECT_FALSE(sender.SendAddJob(std::string("a\0b", 3)));
  EXPECT_FALSE(sender.SendAddJob(std::string(4097, 'a')));

  // Someone holds the lock but never listens: the sender stops at its time limit.
  int fd = open((dir / "Corvella.lock").c_str(), O_RDWR | O_CREAT, 0600);
  ASSERT_EQ(flock(fd, LOCK_EX), 0);
  EXPECT_FALSE(sender.TryBecomePrimary());
  auto t0 = std::chrono::steady_clock::now();
  // No socket file exists, so connect gives ENOENT and Send retries until 300 ms are over; 2
  // seconds leaves room for a slow machine.
  EXPECT_FALSE(sender.SendRestore(300));
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s);
  EXPECT_FALSE(sender.Error().empty());
  close(fd);
}

TEST(Instance, PeersOfAnotherUserAreRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  tmtest::TempDir dir;
  chmod(dir.path().c_str(), 0755);
  SingleInstance primary("Corvella", dir.path());
  ASSERT_TRUE(primary.TryBecomePrimary());
  chmod(primary.SocketPath().c_str(), 0666);  // even when the socket itself would let them in
  int calls = 0;
  primary.SetHandler([&](const InstanceMessage&) { ++calls; });
  int code = InChildWhilePolling(primary, [&] {
    // Group first: after setuid gives up root, setgid would no longer be allowed.
    if (setgid(65534) != 0 || setuid(65534) != 0) return 2;
    // A plain client: connect, send a sound frame, wait for an answer.
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, primary.SocketPath().c_str(), sizeof addr.sun_path - 1);
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return 3;
    std::string f = Frame(1, "\x01");
    send(fd, f.data(), f.size(), MSG_NOSIGNAL);
    pollfd p{fd, POLLIN, 0};
    char c = 0;
    // 1 means the primary answered; 0 covers both a closed connection and 2 seconds of silence.
    // connect itself succeeds, as the uid check comes only after accept.
    return poll(&p, 1, 2000) > 0 && read(fd, &c, 1) == 1 ? 1 : 0;
  });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(calls, 0);
}

}  // namespace
}  // namespace platform
