/*
 * Elects one process per key by an exclusive flock and lets later processes hand it short messages
 * over a Unix-domain socket. On the primary, Poll drains one epoll set holding the listener and
 * its peers, AcceptAll and Read turn bytes into messages, and the handler runs after the I/O. On
 * the other side, Send checks its frame with the same Decode the receiver uses, connects and waits
 * for the answer byte. The lock is taken before the socket path is touched and released after its
 * removal, so only the lock holder creates or unlinks the socket file.
 */
#include "platform/instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <thread>

#include "platform/clock.h"
#include "platform/env.h"
#include "platform/fs.h"

namespace platform {

namespace {

constexpr char kAck = 0x06;
// SingleInstance::kMaxBody is this plus one kind byte, so the two must change together.
constexpr std::uint32_t kMaxPath = 4096;
constexpr std::int64_t kPeerPatienceMs = 5000;

std::int64_t NowMs() { return SystemClock().MonotonicMs(); }

bool FillAddress(const std::string& path, sockaddr_un& addr) {
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  // At least one NUL must remain after the path, so a path that fills sun_path exactly is refused
  // as well.
  if (path.size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, path.data(), path.size());
  return true;
}

// The message a complete body holds, or nullopt when it breaks the rules.
std::optional<InstanceMessage> Decode(std::string_view body) {
  if (body.empty()) return std::nullopt;
  InstanceMessage m;
  switch (static_cast<std::uint8_t>(body[0])) {
    case static_cast<std::uint8_t>(InstanceMessage::Kind::Restore):
      if (body.size() != 1) return std::nullopt;
      m.kind = InstanceMessage::Kind::Restore;
      return m;
    case static_cast<std::uint8_t>(InstanceMessage::Kind::AddJob): {
      std::string_view path = body.substr(1);
      if (path.empty() || path.size() > kMaxPath || path.find('\0') != std::string_view::npos)
        return std::nullopt;
      m.kind = InstanceMessage::Kind::AddJob;
      m.path = std::string(path);
      return m;
    }
    default:
      return std::nullopt;
  }
}

// AddJob with "/x/y.wav" (8 bytes) gives n = 9, so 00 00 00 09 02 and then the path. Limits are
// not checked here; Send leaves that to Decode.
std::string Encode(InstanceMessage::Kind kind, std::string_view payload) {
  std::uint32_t n = static_cast<std::uint32_t>(1 + payload.size());
  std::string frame;
  frame += static_cast<char>(n >> 24);
  frame += static_cast<char>(n >> 16);
  frame += static_cast<char>(n >> 8);
  frame += static_cast<char>(n);
  frame += static_cast<char>(kind);
  frame += payload;
  return frame;
}

}  // namespace

// State behind both roles. A descriptor of -1 means not open, and primary can be true while
// listenFd and epollFd are -1: the lock is held, but no message can arrive.
struct SingleInstance::Impl {
  std::string key, folder, error;
  int lockFd = -1, listenFd = -1, epollFd = -1;
  bool primary = false;
  std::function<void(const InstanceMessage&)> handler;
  struct Peer {
    std::string data;
    std::int64_t deadline = 0;
  };
  std::map<int, Peer> peers;

  std::string LockPath() const { return JoinPath(folder, key + ".lock"); }
  std::string SocketPath() const { return JoinPath(folder, key + ".sock"); }

  void Drop(int fd) {
    epoll_ctl(epollFd, EPOLL_CTL_DEL, fd, nullptr);
    close(fd);
    peers.erase(fd);
  }

  void AcceptAll() {
    for (;;) {
      // Accepted sockets do not inherit O_NONBLOCK on Linux, and Read relies on EAGAIN to know
      // when to stop.
      int fd = accept4(listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (fd < 0) {
        if (errno == EINTR) continue;
        return;  // EAGAIN, or a peer that vanished
      }
      ucred cred{};
      socklen_t len = sizeof cred;
      // The kernel supplies these credentials, so the check holds even if the modes of the folder
      // or socket file let other users in.
      if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != geteuid()) {
        close(fd);
        continue;
      }
      epoll_event ev{};
      ev.events = EPOLLIN | EPOLLRDHUP;
      ev.data.fd = fd;
      if (epoll_ctl(epollFd, EPOLL_CTL_ADD, fd, &ev) != 0) {
        close(fd);
        continue;
      }
      // The deadline is set once and Read does not extend it: accepted at 10000 ms, a peer with an
      // unfinished frame falls to the first DropStalled after 15000, however steadily it trickles
      // bytes.
      peers[fd] = Peer{{}, NowMs() + kPeerPatienceMs};
    }
  }

  // Reads what the peer sent; a message when its frame is complete and sound.
  // The peer is dropped once it has a verdict (or closed, or broke the rules).
  std::optional<InstanceMessage> Read(int fd) {
    Peer& p = peers[fd];
    char buf[8192];
    bool closed = false;
    for (;;) {
      ssize_t n = read(fd, buf, sizeof buf);
      if (n > 0) {
        p.data.append(buf, static_cast<std::size_t>(n));
        // A sound frame has at most 4 + 4097 = 4101 bytes, so more than that is enough for a
        // verdict below. Stopping here keeps a peer that writes without pause from holding the
        // loop.
        if (p.data.size() > 4 + SingleInstance::kMaxBody) break;
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      closed = n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
      break;
    }
    if (p.data.size() >= 4) {
      // Unsigned bytes keep values from 0x80 up from being sign-extended in the shifts; 00 00 10
      // 01 reads as 4097, the largest length let through.
      const auto* b = reinterpret_cast<const unsigned char*>(p.data.data());
      std::uint32_t len = (std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) |
                          (std::uint32_t{b[2]} << 8) | std::uint32_t{b[3]};
      if (len < 1 || len > SingleInstance::kMaxBody) {
        Drop(fd);
        return std::nullopt;
      }
      // len is bounded by now, so 4 + len cannot wrap. Bytes after the first frame are ignored:
      // one connection carries one message.
      if (p.data.size() >= 4 + len) {
        // Decode copies the path, so m outlives the buffer that Drop erases. The answer goes out
        // before the handler runs and therefore means accepted, not acted upon.
        auto m = Decode(std::string_view(p.data).substr(4, len));
        if (m) send(fd, &kAck, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
        Drop(fd);
        return m;
      }
    }
    if (closed) Drop(fd);  // ended before its frame was complete
    return std::nullopt;
  }

  void DropStalled() {
    std::int64_t now = NowMs();
    std::vector<int> late;
    for (const auto& [fd, p] : peers)
      if (now > p.deadline) late.push_back(fd);
    for (int fd : late) Drop(fd);
  }

  bool Send(InstanceMessage::Kind kind, std::string_view payload, int timeoutMs) {
    if (primary) {
      error = "this process is the primary instance";
      return false;
    }
    std::string frame = Encode(kind, payload);
    // Applies the receiver's rules up front, so an empty, over-long or NUL-bearing path fails at
    // once instead of after a round trip.
    if (!Decode(std::string_view(frame).substr(4))) {
      error = "message refused before sending";
      return false;
    }
    sockaddr_un addr;
    if (!FillAddress(SocketPath(), addr)) {
      error = "socket path too long: " + SocketPath();
      return false;
    }
    const std::int64_t deadline = NowMs() + timeoutMs;
    for (;;) {
      int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      if (fd < 0) {
        error = std::strerror(errno);
        return false;
      }
      if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
        bool ok = true;
        std::size_t off = 0;
        while (ok && off < frame.size()) {
          ssize_t n = send(fd, frame.data() + off, frame.size() - off, MSG_NOSIGNAL);
          if (n < 0 && errno == EINTR) continue;
          if (n <= 0) ok = false;
          else off += static_cast<std::size_t>(n);
        }
        char answer = 0;
        while (ok) {
          std::int64_t left = deadline - NowMs();
          if (left <= 0) {
            ok = false;
            break;
          }
          pollfd pf{fd, POLLIN, 0};
          int r = poll(&pf, 1, static_cast<int>(left));
          if (r < 0 && errno == EINTR) continue;
          ok = r > 0 && read(fd, &answer, 1) == 1 && answer == kAck;
          break;
        }
        close(fd);
        if (!ok) error = "the running instance did not accept the message";
        return ok;
      }
      // Saved first, because close may overwrite errno.
      int e = errno;
      close(fd);
      // A primary that has just taken the lock may not listen yet.
      if ((e != ENOENT && e != ECONNREFUSED && e != EAGAIN) || NowMs() >= deadline) {
        error = std::string("cannot reach the running instance: ") + std::strerror(e);
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
};

SingleInstance::SingleInstance(std::string key, std::string folder) : impl_(std::make_unique<Impl>()) {
  impl_->key = std::move(key);
  impl_->folder = folder.empty() ? RuntimeDir() : std::move(folder);
}

SingleInstance::~SingleInstance() {
  // A secondary holds no descriptors, and the socket file at this path is the primary's, so it
  // must not be unlinked here.
  if (!impl_->primary) return;
  for (auto it = impl_->peers.begin(); it != impl_->peers.end(); it = impl_->peers.erase(it)) close(it->first);
  if (impl_->listenFd >= 0) {
    unlink(impl_->SocketPath().c_str());
    close(impl_->listenFd);
  }
  if (impl_->epollFd >= 0) close(impl_->epollFd);
  close(impl_->lockFd);  // last: only now may another process take over
}

bool SingleInstance::TryBecomePrimary() {
  Impl& m = *impl_;
  if (m.primary) return true;
  if (m.key.empty() || m.key.find('/') != std::string::npos) {
    m.error = "bad instance key";
    return false;
  }
  if (!FolderExists(m.folder)) {
    if (std::error_code ec = CreateFolders(m.folder)) {
      m.error = "cannot create " + m.folder + ": " + ec.message();
      return false;
    }
    chmod(m.folder.c_str(), 0700);
  }
  // flock belongs to the open file description, so without O_CLOEXEC a program started from here
  // would inherit the descriptor and could keep the lock after this process ends.
  int fd = open(m.LockPath().c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) {
    m.error = "cannot open " + m.LockPath() + ": " + std::strerror(errno);
    return false;
  }
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    m.error = errno == EWOULDBLOCK ? "another instance is running" : std::strerror(errno);
    close(fd);
    return false;
  }
  m.lockFd = fd;
  m.primary = true;
  m.error.clear();
  std::string pid = std::to_string(getpid()) + "\n";
  if (ftruncate(fd, 0) == 0 && write(fd, pid.data(), pid.size()) < 0) {
    // Only informative; the lock is what counts.
  }

  // Whatever socket is there belongs to an instance that has ended.
  unlink(m.SocketPath().c_str());
  sockaddr_un addr;
  if (!FillAddress(m.SocketPath(), addr)) {
    // Holding the lock is enough to be primary, so the result is true with Error() set and Fd() at
    // -1.
    m.error = "socket path too long: " + m.SocketPath();
    return true;
  }
  m.listenFd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  m.epollFd = epoll_create1(EPOLL_CLOEXEC);
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.fd = m.listenFd;
  // bind creates the file under the umask, and connections are refused until listen, so chmod in
  // between leaves no moment when a peer can connect under wider modes.
  if (m.listenFd < 0 || m.epollFd < 0 || bind(m.listenFd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      chmod(m.SocketPath().c_str(), 0600) != 0 || listen(m.listenFd, 16) != 0 ||
      epoll_ctl(m.epollFd, EPOLL_CTL_ADD, m.listenFd, &ev) != 0) {
    // Still the one instance, only unreachable for later starts.
    m.error = std::string("cannot listen on ") + m.SocketPath() + ": " + std::strerror(errno);
    if (m.listenFd >= 0) close(m.listenFd);
    if (m.epollFd >= 0) close(m.epollFd);
    m.listenFd = m.epollFd = -1;
    unlink(m.SocketPath().c_str());
  }
  return true;
}

bool SingleInstance::IsPrimary() const { return impl_->primary; }
const std::string& SingleInstance::Error() const { return impl_->error; }
int SingleInstance::Fd() const { return impl_->primary ? impl_->epollFd : -1; }

void SingleInstance::SetHandler(std::function<void(const InstanceMessage&)> handler) {
  impl_->handler = std::move(handler);
}

int SingleInstance::Poll() {
  Impl& m = *impl_;
  if (m.epollFd < 0) return 0;
  int delivered = 0;
  std::vector<InstanceMessage> ready;
  for (;;) {
    epoll_event events[16];
    int n = epoll_wait(m.epollFd, events, 16, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    for (int i = 0; i < n; ++i) {
      int fd = events[i].data.fd;
      if (fd == m.listenFd) {
        m.AcceptAll();
      } else if (m.peers.count(fd)) {
        // Read looks the peer up with operator[], which would create an entry for an unknown
        // descriptor, so the count check must come first.
        if (auto msg = m.Read(fd)) ready.push_back(std::move(*msg));
      }
    }
  }
  m.DropStalled();
  // Handlers run last, so one that opens a modal dialog cannot stall the peers.
  for (const auto& msg : ready) {
    ++delivered;
    if (m.handler) m.handler(msg);
  }
  return delivered;
}

bool SingleInstance::SendRestore(int timeoutMs) {
  return impl_->Send(InstanceMessage::Kind::Restore, {}, timeoutMs);
}

bool SingleInstance::SendAddJob(const std::string& path, int timeoutMs) {
  return impl_->Send(InstanceMessage::Kind::AddJob, path, timeoutMs);
}

std::string SingleInstance::LockPath() const { return impl_->LockPath(); }
std::string SingleInstance::SocketPath() const { return impl_->SocketPath(); }

}  // namespace platform
