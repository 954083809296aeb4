/*
 * Runs the msg socket calls against plain POSIX peers on the loopback interface and checks which
 * notifications reach a window, how often and with what error. Pumping messages dispatches them to
 * EventProc, which appends a record to g_events; the tests then count or look up records by socket
 * handle and event. Nothing is recorded unless a test pumps, so a check on g_events has to follow
 * a pump. The fixture starts the library and makes the window before a test body runs, and clears
 * the shared list. Two tests at the end need no window: one covers address parsing and name
 * lookup, the other the version check at startup.
 */
#include "platform/msg/socket.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

using namespace msg;

namespace {

constexpr UINT kNotify = WM_USER + 101;

// One notification as the window procedure received it, with lParam already split into its two
// halves.
struct Event {
  SOCKET s;
  int event;
  int error;
};
// Shared by the window procedure and the tests. An append may move the elements, so pointers into
// it don't outlive the next pump.
std::vector<Event> g_events;

// The socket handle arrives in wParam, the event in the low 16 bits of lParam and the error in the
// next 16. A refused connect is 10061 << 16 | 16, recorded as event 16 with error 10061.
LRESULT EventProc(HWND h, UINT m, WPARAM w, LPARAM l) {
  if (m == kNotify) g_events.push_back(Event{w, WSAGETSELECTEVENT(l), WSAGETSELECTERROR(l)});
  return DefWindowProc(h, m, w, l);
}

// Port 0 asks the kernel to pick a free port at bind; the caller then learns it through
// getsockname.
sockaddr_in Loopback(std::uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

// A plain POSIX listener: the peer of the socket under test.
struct PeerListener {
  int fd = -1;
  std::uint16_t port = 0;
  PeerListener() {
    fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = Loopback(0);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd, 8);
    // The bind used port 0, so the port in use has to be read back before a client can connect to
    // it.
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
  }
  // Closing the listener also gives tests a port number on which nobody listens any more.
  ~PeerListener() { ::close(fd); }
  // Blocks until a connection is pending, so call it after the connect was started. The returned
  // descriptor is the caller's to close.
  int Accept() { return ::accept(fd, nullptr, nullptr); }
};

struct Sockets : ::testing::Test {
  HWND wnd = 0;
  void SetUp() override {
    WSADATA d;
    ASSERT_EQ(WSAStartup(MAKEWORD(1, 1), &d), 0);
    // From the second test in a process on this returns false, because the class is still
    // registered. The result is ignored since the entry in place has the same procedure.
    RegisterClass("test_socket_wnd", EventProc, 1);
    wnd = CreateWindow("test_socket_wnd");
    g_events.clear();
  }
  // Destroying the window also purges its queued messages, so they can't turn up in the next test.
  void TearDown() override { DestroyWindow(wnd); }

  // Pumps until `done` holds or `ms` pass; true when it held.
  static bool PumpUntil(const std::function<bool()>& done, int ms = 3000) {
    // The queue is drained before `done` is asked, and `done` is asked before the clock, so it is
    // checked at least once even with ms at 0.
    auto end = GetTickCount64() + static_cast<std::uint64_t>(ms);
    MSG m;
    for (;;) {
      while (PeekMessage(&m, true)) DispatchMessage(&m);
      if (done()) return true;
      if (GetTickCount64() >= end) return false;
      // Short slices bound how late `done` and the deadline are looked at again when no message
      // arrives.
      WaitMessage(10);
    }
  }
  // The condition never holds, so this pumps for the full time. Tests use it to give an unwanted
  // extra notification the chance to show up.
  static void PumpFor(int ms) { PumpUntil([] { return false; }, ms); }
  static int Count(SOCKET s, int event) {
    int n = 0;
    for (auto& e : g_events) n += e.s == s && e.event == event;
    return n;
  }
  // Returns the first match, or null. The pointer is good until g_events next changes.
  static const Event* Find(SOCKET s, int event) {
    for (auto& e : g_events)
      if (e.s == s && e.event == event) return &e;
    return nullptr;
  }

  // The peer's close sends a reset (linger 0).
  static void ResetFrom(int peer) {
    // Linger on with a timeout of zero makes close drop the connection with a reset instead of the
    // orderly shutdown.
    linger lg{1, 0};
    ::setsockopt(peer, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
    ::close(peer);
  }

  // A connected pair: ours (async, all events) and the peer's plain fd.
  SOCKET ConnectTo(PeerListener& l, int* peer) {
    SOCKET s = msg::socket(AF_INET, SOCK_STREAM, 0);
    EXPECT_NE(s, INVALID_SOCKET);
    // Selected before the connect, so the outcome is reported as FD_CONNECT. FD_WRITE may still be
    // outstanding when this helper returns, which is why callers pump for it themselves.
    EXPECT_EQ(WSAAsyncSelect(s, wnd, kNotify, FD_READ | FD_WRITE | FD_CONNECT | FD_CLOSE), 0);
    sockaddr_in a = Loopback(l.port);
    EXPECT_EQ(msg::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a), SOCKET_ERROR);
    // Even on loopback, where the handshake can finish at once, the caller sees "would block" and
    // learns the result from the notification.
    EXPECT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);
    *peer = l.Accept();
    EXPECT_TRUE(PumpUntil([&] { return Find(s, FD_CONNECT) != nullptr; }));
    return s;
  }
};

TEST_F(Sockets, ConnectToAClosedPortReportsRefusedOnce) {
  std::uint16_t port;
  {
    // Binding and closing a listener yields a port that was free a moment ago, so a connect to it
    // is refused.
    PeerListener gone;
    port = gone.port;
  }
  SOCKET s = msg::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_EQ(WSAAsyncSelect(s, wnd, kNotify, FD_READ | FD_WRITE | FD_CONNECT | FD_CLOSE), 0);
  sockaddr_in a = Loopback(port);
  EXPECT_EQ(msg::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);
  ASSERT_TRUE(PumpUntil([&] { return Find(s, FD_CONNECT) != nullptr; }));
  // Further pumping after the first notification, so that a wrong second one would be in the list
  // by the time its size is checked.
  PumpFor(50);
  EXPECT_EQ(Find(s, FD_CONNECT)->error, WSAECONNREFUSED);
  EXPECT_EQ(g_events.size(), 1u);  // no FD_WRITE or FD_CLOSE for a connection never made
  closesocket(s);
}

// A test's stand-in port: a connect to the redirected address and port reaches the
// stand-in, one to another address or port does not, and none does once it ends.
TEST_F(Sockets, ARedirectedPortReachesItsStandInUntilTheRedirectEnds) {
  std::uint16_t closed;
  {
    PeerListener gone;
    closed = gone.port;
  }
  PeerListener standIn;
  const std::uint32_t loopback = htonl(INADDR_LOOPBACK);
  RedirectPort(loopback, closed, standIn.port);
  struct {
    const char* what;
    std::uint32_t address;  // host byte order
    // The order of the cases matters: the last one lifts the redirect that the first two run
    // under.
    int reached;            // WSA code of FD_CONNECT
  } cases[] = {
      {"redirected", INADDR_LOOPBACK, 0},
      {"another address", INADDR_LOOPBACK + 1, WSAECONNREFUSED},
      {"ended", INADDR_LOOPBACK, WSAECONNREFUSED},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (std::string(c.what) == "ended") RedirectPort(loopback, closed, 0);
    g_events.clear();
    SOCKET s = msg::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_EQ(WSAAsyncSelect(s, wnd, kNotify, FD_CONNECT), 0);
    sockaddr_in a = Loopback(closed);
    a.sin_addr.s_addr = htonl(c.address);
    EXPECT_EQ(msg::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a), SOCKET_ERROR);
    ASSERT_TRUE(PumpUntil([&] { return Find(s, FD_CONNECT) != nullptr; }));
    EXPECT_EQ(Find(s, FD_CONNECT)->error, c.reached);
    if (c.reached == 0) ::close(standIn.Accept());
    closesocket(s);
  }
}

TEST_F(Sockets, ConnectThenRoomToSendThenOneReadPerRecv) {
  PeerListener l;
  int peer;
  SOCKET s = ConnectTo(l, &peer);
  ASSERT_TRUE(PumpUntil([&] { return Count(s, FD_WRITE) == 1; }));
  EXPECT_EQ(Find(s, FD_CONNECT)->error, 0);
  // The connect result has to come before the first FD_WRITE.
  EXPECT_EQ(g_events[0].event, FD_CONNECT);

  ASSERT_EQ(::send(peer, "hello world", 11, 0), 11);
  ASSERT_TRUE(PumpUntil([&] { return Count(s, FD_READ) == 1; }));
  PumpFor(50);
  EXPECT_EQ(Count(s, FD_READ), 1);  // not re-posted while nobody reads

  char buf[64];
  // Takes "hello" of the 11 bytes and leaves 6, the " world" that the second recv must return.
  EXPECT_EQ(msg::recv(s, buf, 5, 0), 5);  // data remains: recv re-arms, FD_READ comes again
  ASSERT_TRUE(PumpUntil([&] { return Count(s, FD_READ) == 2; }));
  EXPECT_EQ(msg::recv(s, buf, sizeof buf, 0), 6);
  EXPECT_EQ(std::string(buf, 6), " world");
  PumpFor(50);
  EXPECT_EQ(Count(s, FD_READ), 2);  // nothing left: no further FD_READ
  EXPECT_EQ(msg::recv(s, buf, sizeof buf, 0), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);
  EXPECT_EQ(Count(s, FD_WRITE), 1);
  EXPECT_EQ(Count(s, FD_CLOSE), 0);
  ::close(peer);
  closesocket(s);
}

TEST_F(Sockets, WriteIsReportedAgainOnlyAfterASendThatWouldBlock) {
  PeerListener l;
  int peer;
  SOCKET s = ConnectTo(l, &peer);
  ASSERT_TRUE(PumpUntil([&] { return Count(s, FD_WRITE) == 1; }));
  // Small buffers on both sides make send run out of room after little data.
  int small = 4096;
  msg::setsockopt(s, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  ::setsockopt(peer, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);

  std::string block(8192, 'x');
  long total = 0;
  int r;
  // A send may take part of the block; the loop adds up what was accepted and goes on until a call
  // fails.
  while ((r = msg::send(s, block.data(), static_cast<int>(block.size()), 0)) > 0) {
    total += r;
    ASSERT_LT(total, 64L * 1024 * 1024) << "the peer never stopped taking data";
  }
  EXPECT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);
  PumpFor(50);
  EXPECT_EQ(Count(s, FD_WRITE), 1);  // the peer reads nothing yet: no room, no event

  std::vector<char> sink(1 << 16);
  long got = 0;
  // The peer's descriptor blocks, so the loop stops at exactly the number of bytes sent; one more
  // recv would hang.
  while (got < total) {
    ssize_t n = ::recv(peer, sink.data(), sink.size(), 0);
    ASSERT_GT(n, 0);
    got += n;
  }
  ASSERT_TRUE(PumpUntil([&] { return Count(s, FD_WRITE) == 2; }));
  PumpFor(50);
  EXPECT_EQ(Count(s, FD_WRITE), 2);
  ::close(peer);
  closesocket(s);
}

TEST_F(Sockets, OrderlyCloseIsReportedOnceAfterTheDataIsRead) {
  PeerListener l;
  int peer;
  SOCKET s = ConnectTo(l, &peer);
  ASSERT_EQ(::send(peer, "last", 4, 0), 4);
  ::close(peer);
  ASSERT_TRUE(PumpUntil([&] { return Count(s, FD_READ) == 1; }));
  PumpFor(50);
  EXPECT_EQ(Count(s, FD_CLOSE), 0);  // the data comes first
  char buf[16];
  EXPECT_EQ(msg::recv(s, buf, sizeof buf, 0), 4);
  ASSERT_TRUE(PumpUntil([&] { return Count(s, FD_CLOSE) == 1; }));
  EXPECT_EQ(Find(s, FD_CLOSE)->error, 0);
  // The recv that reports the end of the stream must not bring a second FD_CLOSE, which the pump
  // and count below check.
  EXPECT_EQ(msg::recv(s, buf, sizeof buf, 0), 0);
  PumpFor(50);
  EXPECT_EQ(Count(s, FD_CLOSE), 1);
  closesocket(s);
}

// The close check takes the reset from the socket; the next recv still fails with it.
TEST_F(Sockets, ResetIsReportedAsConnectionReset) {
  PeerListener l;
  int peer;
  SOCKET s = ConnectTo(l, &peer);
  ResetFrom(peer);
  ASSERT_TRUE(PumpUntil([&] { return Count(s, FD_CLOSE) == 1; }));
  EXPECT_EQ(Find(s, FD_CLOSE)->error, WSAECONNRESET);
  PumpFor(50);
  EXPECT_EQ(Count(s, FD_CLOSE), 1);
  char buf[16];
  EXPECT_EQ(msg::recv(s, buf, sizeof buf, 0), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAECONNRESET);
  EXPECT_EQ(msg::recv(s, buf, sizeof buf, 0), 0);  // reported once, then the end of the stream
  closesocket(s);
}

// Peeks in a busy loop ask epoll only now and then; a blocking wait that found
// something ready makes the very next peek take it.
TEST_F(Sockets, APeekRightAfterAWaitThatFoundDataTakesItsNotice) {
  PeerListener l;
  int peer;
  SOCKET s = ConnectTo(l, &peer);
  PumpFor(20);
  // Drops the connect and write records so that the counts in the loop start from zero.
  g_events.clear();
  for (int i = 0; i < 20; ++i) {
    MSG m;
    // Finds nothing, but may have just asked epoll, which puts the peek after the wait inside the
    // 200 µs in which a peek normally skips epoll.
    EXPECT_FALSE(PeekMessage(&m, true));
    ASSERT_EQ(::send(peer, "x", 1, 0), 1);
    // On finding something ready the wait resets the peek's time stamp, so the next peek asks
    // epoll again. Without that the peek below could miss the byte.
    ASSERT_TRUE(WaitMessage(3000));
    ASSERT_TRUE(PeekMessage(&m, true)) << i;
    DispatchMessage(&m);
    ASSERT_EQ(Count(s, FD_READ), 1) << i;
    char c;
    ASSERT_EQ(msg::recv(s, &c, 1, 0), 1);
    g_events.clear();
  }
  closesocket(s);
  ::close(peer);
}

TEST_F(Sockets, ClosedSocketsEventsNeverReachTheNextSocketOnTheSameFd) {
  PeerListener l;
  int peer1;
  SOCKET s1 = ConnectTo(l, &peer1);
  // Linux hands out the lowest free descriptor. ConnectTo opens our socket before it accepts the
  // peer, so fd1 is below peer1, and with both closed the next socket gets fd1.
  int fd1 = SocketFd(s1);
  PumpFor(20);
  g_events.clear();
  ASSERT_EQ(::send(peer1, "stale", 5, 0), 5);
  ::close(peer1);
  // Let the layer queue the notifications, but do not dispatch them.
  auto end = GetTickCount64() + 200;
  MSG m;
  while (GetTickCount64() < end && !PeekMessage(&m, false)) WaitMessage(5);
  // Peeking without removal leaves the stale notification in the queue, which is the state
  // closesocket has to deal with.
  ASSERT_TRUE(PeekMessage(&m, false));
  EXPECT_EQ(m.wParam, s1);
  ASSERT_EQ(closesocket(s1), 0);

  int peer2;
  SOCKET s2 = ConnectTo(l, &peer2);
  EXPECT_NE(s1, s2);
  EXPECT_EQ(SocketFd(s2), fd1) << "the kernel did not reuse the descriptor; the test proves less";
  PumpFor(100);
  for (auto& e : g_events) EXPECT_NE(e.s, s1) << "stale event " << e.event;
  // The second peer sends nothing and stays open, so a read or close reported here could only stem
  // from the first connection.
  EXPECT_EQ(Count(s2, FD_READ), 0);
  EXPECT_EQ(Count(s2, FD_CLOSE), 0);
  char c;
  EXPECT_EQ(msg::recv(s1, &c, 1, 0), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAENOTSOCK);
  ::close(peer2);
  closesocket(s2);
}

TEST_F(Sockets, RegisteringPostsWhatAlreadyHolds) {
  PeerListener l;
  SOCKET s = msg::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a = Loopback(l.port);
  msg::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  int peer = l.Accept();
  ASSERT_EQ(::send(peer, "x", 1, 0), 1);
  // No notifications are selected yet; this just gives the connection and the byte time to arrive.
  PumpFor(30);
  // Connected by now (no FD_CONNECT was asked for), data waiting.
  ASSERT_EQ(WSAAsyncSelect(s, wnd, kNotify, FD_READ | FD_WRITE | FD_CLOSE), 0);
  ASSERT_TRUE(PumpUntil([&] { return Count(s, FD_READ) == 1 && Count(s, FD_WRITE) == 1; }, 500));
  ::close(peer);
  closesocket(s);
}

TEST_F(Sockets, AcceptIsReportedOncePerAccept) {
  SOCKET ls = msg::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a = Loopback(0);
  ASSERT_EQ(msg::bind(ls, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(msg::listen(ls, 4), 0);
  socklen_t len = sizeof a;
  msg::getsockname(ls, reinterpret_cast<sockaddr*>(&a), &len);
  ASSERT_EQ(WSAAsyncSelect(ls, wnd, kNotify, FD_ACCEPT), 0);
  // The kernel completes both handshakes from the listen backlog, so these blocking connects
  // return before accept is called.
  int c1 = ::socket(AF_INET, SOCK_STREAM, 0), c2 = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_EQ(::connect(c1, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::connect(c2, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_TRUE(PumpUntil([&] { return Count(ls, FD_ACCEPT) == 1; }));
  PumpFor(50);
  EXPECT_EQ(Count(ls, FD_ACCEPT), 1);
  SOCKET n1 = msg::accept(ls, nullptr, nullptr);
  EXPECT_NE(n1, INVALID_SOCKET);
  ASSERT_TRUE(PumpUntil([&] { return Count(ls, FD_ACCEPT) == 2; }));  // c2 still waits
  SOCKET n2 = msg::accept(ls, nullptr, nullptr);
  EXPECT_NE(n2, INVALID_SOCKET);
  PumpFor(50);
  EXPECT_EQ(Count(ls, FD_ACCEPT), 2);
  // The backlog is empty and the listener doesn't block, so accept fails at once.
  EXPECT_EQ(msg::accept(ls, nullptr, nullptr), INVALID_SOCKET);
  EXPECT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);
  ::close(c1);
  ::close(c2);
  closesocket(n1);
  closesocket(n2);
  closesocket(ls);
}

TEST_F(Sockets, SendToAGonePeerFailsWithoutSignal) {
  PeerListener l;
  int peer;
  SOCKET s = ConnectTo(l, &peer);
  ResetFrom(peer);
  ASSERT_TRUE(PumpUntil([&] { return Count(s, FD_CLOSE) == 1; }));
  int r = 0;
  // Up to three tries, stopping at the first failure. SIGPIPE would by default end the process, so
  // getting past this loop is part of the test.
  for (int i = 0; i < 3 && r != SOCKET_ERROR; ++i) r = msg::send(s, "abc", 3, 0);  // would raise SIGPIPE
  EXPECT_EQ(r, SOCKET_ERROR);
  // Either code is accepted, as the failure may be reported as the reset itself or as a connection
  // already gone.
  EXPECT_TRUE(WSAGetLastError() == WSAECONNRESET || WSAGetLastError() == WSAECONNABORTED) << WSAGetLastError();
  closesocket(s);
}

TEST(Resolver, DottedQuadsThenNames) {
  struct Case {
    const char* text;
    // In the short form the last part fills the remaining bytes: in "127.1" the 1 covers 24 bits,
    // giving 0x7f000001.
    std::uint32_t host;  // host byte order; INADDR_NONE_VALUE = not an address
  } cases[] = {
      {"127.0.0.1", 0x7f000001}, {"10.1.2.3", 0x0a010203}, {"127.1", 0x7f000001},
      {"0x7f.0.0.1", 0x7f000001}, {"localhost", INADDR_NONE_VALUE}, {"1.2.3.4.5", INADDR_NONE_VALUE},
      {"", INADDR_NONE_VALUE},
  };
  for (auto& c : cases) {
    std::uint32_t a = msg::inet_addr(c.text);
    EXPECT_EQ(a == INADDR_NONE_VALUE ? a : ntohl(a), c.host) << c.text;
  }
  std::uint32_t addr = 1;
  EXPECT_EQ(ResolveHostName("localhost", &addr), 0);
  EXPECT_EQ(ntohl(addr) >> 24, 127u);
  int r = ResolveHostName("no-such-host.invalid", &addr);
  // The .invalid domain is reserved and doesn't resolve, but which of the four lookup codes comes
  // back depends on the resolver.
  EXPECT_GE(r, WSAHOST_NOT_FOUND);
  EXPECT_LE(r, WSANO_DATA);
  // The address held a 127.x value from the lookup before, so zero shows that a failed lookup
  // clears it.
  EXPECT_EQ(addr, 0u);
}

TEST(Startup, VersionsBelowOneOneAreRefused) {
  WSADATA d;
  // The major version is the low byte: 1.0 is 0x0001 and 1.1 is 0x0101.
  EXPECT_EQ(WSAStartup(MAKEWORD(1, 0), &d), WSAVERNOTSUPPORTED);
  ASSERT_EQ(WSAStartup(MAKEWORD(1, 1), &d), 0);
  EXPECT_EQ(d.wVersion, MAKEWORD(1, 1));
  EXPECT_STREQ(d.szSystemStatus, "Running");
}

}  // namespace
