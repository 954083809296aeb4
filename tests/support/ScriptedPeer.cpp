/*
 * Plays a fixed conversation with one TCP client on a thread of its own, while the test's threads
 * look at the results. Received bytes are appended to one buffer that never shrinks, and the
 * Expect steps move an offset along it, so the whole stream stays available next to the pieces cut
 * from it. One mutex guards the buffer, the pieces and the names of the connection's ends; the
 * atomics carry the stop request and the outcome. Pacing rests on the kernel's socket table, where
 * the sending side looks up how much the client has left unread.
 */
#include "tests/support/ScriptedPeer.h"

#include "tests/support/fixtures.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <optional>
#include <sstream>

namespace tmtest {

// The listener is opened before the thread starts, so port_ is set once and Port() needs no lock.
ScriptedPeer::ScriptedPeer(std::vector<PeerStep> script) : script_(std::move(script)) {
  listener_ = ListenOnLoopback(&port_);
  thread_ = std::thread([this] { Run(); });
}

// Run polls and accepts on listener_, so the thread is told to stop and joined before the
// descriptor is closed.
ScriptedPeer::~ScriptedPeer() {
  stop_ = true;
  thread_.join();
  ::close(listener_);
}

std::vector<std::string> ScriptedPeer::Lines() {
  std::lock_guard<std::mutex> lk(mu_);
  return lines_;
}

std::string ScriptedPeer::Received() {
  std::lock_guard<std::mutex> lk(mu_);
  return received_;
}

namespace {

// The address of a socket's end as /proc/net/tcp lists it: the address's 32 bits as
// they lie in memory and the port, both in hex.
std::string ProcName(const sockaddr_in& a) {
  char name[16];
  std::snprintf(name, sizeof name, "%08X:%04X", static_cast<unsigned>(a.sin_addr.s_addr), ntohs(a.sin_port));
  return name;
}

// The receive queue of the socket whose local end is `local` and remote end `remote`:
// the bytes that arrived and its owner has not read. nullopt when no such socket is
// listed (it was closed).
std::optional<std::size_t> ReceiveQueue(const std::string& local, const std::string& remote) {
  std::ifstream in("/proc/net/tcp");
  std::string line;
  std::getline(in, line);  // the heading
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string slot, l, r, state, queues;
    fields >> slot >> l >> r >> state >> queues;  // queues: "<send queue>:<receive queue>"
    const auto colon = queues.find(':');
    // Both ends must match, because on loopback each connection is listed twice, once from either
    // side. A field "00000000:0000001A" answers 26.
    if (l == local && r == remote && colon != std::string::npos)
      return static_cast<std::size_t>(std::stoul(queues.substr(colon + 1), nullptr, 16));
  }
  return std::nullopt;
}

}  // namespace

std::size_t ScriptedPeer::Unread() {
  std::string client, peer;
  {
    // Copies the names under the lock, so the slow walk through /proc runs without holding up
    // readers of the results.
    std::lock_guard<std::mutex> lk(mu_);
    client = clientEnd_;
    peer = peerEnd_;
  }
  if (client.empty()) return 0;
  return ReceiveQueue(client, peer).value_or(0);
}

void ScriptedPeer::WaitUntilRead() {
  // A client that never reads (it stopped on an error, or the test does not let it
  // run) must not hold the script for ever: after a generous time the script goes on.
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!stop_ && Unread() > 0 && std::chrono::steady_clock::now() < limit)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

std::string ScriptedPeer::AllReceived() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<std::uint16_t>(port_));
  if (fd >= 0) {
    // Queued behind the client's connection, had it made one; closed at once.
    ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::close(fd);
  }
  // Waits about 10 s at most; after that the answer is whatever has arrived, even if the peer is
  // not done.
  for (int i = 0; i < 1000 && !finished_; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return Received();
}

// True means "carry on", not "bytes came": a time-out also answers true unless stop_ is set. False
// means the client closed, the read failed or the peer is stopping. Takes mu_ itself, so callers
// must not hold it.
bool ScriptedPeer::ReadSome(int fd, int timeoutMs, std::size_t bite) {
  pollfd p{fd, POLLIN, 0};
  if (::poll(&p, 1, timeoutMs) <= 0) return !stop_;
  std::string buf(bite, '\0');
  ssize_t n = ::recv(fd, buf.data(), buf.size(), 0);
  if (n < 0 && errno == ECONNRESET) reset_ = true;
  if (n <= 0) return false;
  std::lock_guard<std::mutex> lk(mu_);
  received_.append(buf.data(), static_cast<std::size_t>(n));
  return true;
}

void ScriptedPeer::Run() {
  pollfd p{listener_, POLLIN, 0};
  // Waits in 50 ms slices, so the destructor is noticed even when no client ever connects.
  while (!stop_ && ::poll(&p, 1, 50) <= 0) {}
  if (stop_) {
    finished_ = true;
    return;
  }
  int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  {
    sockaddr_in client{}, self{};
    socklen_t len = sizeof client;
    ::getpeername(fd, reinterpret_cast<sockaddr*>(&client), &len);
    len = sizeof self;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&self), &len);
    // Recorded before the first step runs, since WaitUntilRead sees nothing unread while the names
    // are empty.
    std::lock_guard<std::mutex> lk(mu_);
    clientEnd_ = ProcName(client);
    peerEnd_ = ProcName(self);
  }
  // Offset in received_ of the first byte no Expect step has taken. With "USER a\r\nPASS b\r\n"
  // arriving in one read, the first ExpectLine finds e = 6 and moves it to 8, the second finds 14
  // and moves it to 16.
  std::size_t consumed = 0;
  bool open = true;
  for (auto& s : script_) {
    if (stop_ || !open) break;
    switch (s.kind) {
      case PeerStep::Send:
        WaitUntilRead();
        // MSG_NOSIGNAL turns a write to a closed connection into an error; otherwise SIGPIPE would
        // by default end the whole test process.
        if (::send(fd, s.data.data(), s.data.size(), MSG_NOSIGNAL) < 0 && errno == ECONNRESET) reset_ = true;
        break;
      case PeerStep::Pause:
        for (int waited = 0; waited < s.ms && !stop_; waited += 10)
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
        break;
      case PeerStep::ExpectLine:
        // Searches before reading, as an earlier read may already have brought the line. The inner
        // block drops the lock before ReadSome takes it. If the client closes first, nothing is
        // added to lines_ and the script moves on.
        for (;;) {
          {
            std::lock_guard<std::mutex> lk(mu_);
            auto e = received_.find("\r\n", consumed);
            if (e != std::string::npos) {
              lines_.push_back(received_.substr(consumed, e - consumed));
              consumed = e + 2;
              break;
            }
          }
          if (stop_ || !ReadSome(fd, 50)) break;
        }
        break;
      case PeerStep::ExpectBytes:
        for (;;) {
          {
            std::lock_guard<std::mutex> lk(mu_);
            // Here s.ms is a byte count. The subtraction cannot wrap, because consumed never
            // passes the end of received_.
            if (received_.size() - consumed >= static_cast<std::size_t>(s.ms)) {
              lines_.push_back(received_.substr(consumed, static_cast<std::size_t>(s.ms)));
              consumed += static_cast<std::size_t>(s.ms);
              break;
            }
          }
          if (stop_ || !ReadSome(fd, 50)) break;
        }
        break;
      case PeerStep::ExpectText:
        for (;;) {
          {
            std::lock_guard<std::mutex> lk(mu_);
            auto e = received_.find(s.data, consumed);
            if (e != std::string::npos) {
              // The piece runs from the last taken byte through the end of the text: with consumed
              // = 8 and a 5-byte text found at 20, it is 17 bytes long and consumed becomes 25.
              lines_.push_back(received_.substr(consumed, e + s.data.size() - consumed));
              consumed = e + s.data.size();
              break;
            }
          }
          if (stop_ || !ReadSome(fd, 50)) break;
        }
        break;
      case PeerStep::Close:
        ::close(fd);
        open = false;
        break;
      case PeerStep::Reset: {
        WaitUntilRead();
        linger lg{1, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
        ::close(fd);
        open = false;
        break;
      }
      case PeerStep::Flood: {
        WaitUntilRead();
        std::size_t at = 0;  // where in the bytes the next send starts
        while (!stop_ && flooded_ < s.limit && !s.data.empty()) {
          pollfd w{fd, POLLOUT, 0};
          if (::poll(&w, 1, 50) <= 0) continue;  // the client reads nothing now
          // Sends the rest of the current copy, cut at the limit: 10 bytes with a limit of 25 go
          // out as 10, 10 and 5. After a partial send of 4, the next try offers the remaining 6.
          const std::size_t n = std::min(s.data.size() - at, s.limit - flooded_);
          const ssize_t sent = ::send(fd, s.data.data() + at, n, MSG_NOSIGNAL | MSG_DONTWAIT);
          if (sent < 0 && (errno == EAGAIN || errno == EINTR)) continue;
          if (sent <= 0) break;  // the client closed or reset
          flooded_ += static_cast<std::size_t>(sent);
          at = (at + static_cast<std::size_t>(sent)) % s.data.size();
          // The pause comes only when at has wrapped to 0, meaning a whole copy went out. For 25
          // ms it sleeps 10, 10 and 5, checking stop_ in between.
          for (int waited = 0; at == 0 && waited < s.ms && !stop_; waited += 10)
            std::this_thread::sleep_for(std::chrono::milliseconds(std::min(10, s.ms - waited)));
        }
        ::close(fd);
        open = false;
        break;
      }
      case PeerStep::ReadAtRate: {
        // With a large buffer the kernel would accept much of the data by itself, and the client
        // would hardly feel the slow reading.
        int small = 4096;
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        const auto begin = std::chrono::steady_clock::now();
        const auto size = [this] {
          std::lock_guard<std::mutex> lk(mu_);
          return received_.size();
        };
        std::size_t taken = 0;
        for (;;) {
          const auto elapsed = std::chrono::steady_clock::now() - begin;
          // Here s.ms is bytes per second, and the total due is counted from the start rather than
          // per round, so a late wake-up is made good. At 2000 a second, 500 bytes are due after
          // 250 ms; with 380 taken, the next read asks for at most 120.
          const auto due = static_cast<std::size_t>(
              std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count() * s.ms / 1000);
          if (due > taken) {
            // ReadSome does not tell how much it read, so the growth of received_ does; only this
            // thread appends to it.
            const std::size_t before = size();
            if (!ReadSome(fd, 50, std::min<std::size_t>(due - taken, 65536))) break;
            taken += size() - before;
          } else if (stop_) {
            break;
          }
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        break;
      }
      case PeerStep::SlowRead: {
        int small = 4096;
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        while (!stop_ && ReadSome(fd, 50, 1024)) std::this_thread::sleep_for(std::chrono::milliseconds(s.ms));
        break;
      }
    }
  }
  // Skipped after a step that closed fd, whose number may by then belong to another descriptor.
  while (open && !stop_ && ReadSome(fd, 50)) {}
  if (open) ::close(fd);
  // Set last, so whoever sees finished_ finds the received bytes complete.
  finished_ = true;
}

}  // namespace tmtest
