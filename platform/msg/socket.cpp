/*
 * Offers the Winsock calls on top of non-blocking Linux sockets and delivers readiness as window
 * messages. A table guarded by one lock maps socket ids to descriptors and their notification
 * state. WSAAsyncSelect ties a socket to the queue of a window's thread; after that, epoll reports
 * enter through HandleSocketEvent, Evaluate turns them into messages, and UpdateInterest tells
 * epoll what is still wanted. A posted read, write or accept notice disarms its own kind until
 * recv, an incomplete send or accept arms it again. WSAStartup must come before the first socket
 * call, and failure codes are kept per thread.
 */
#include "platform/msg/socket.h"

#include "platform/msg/queue.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

namespace msg {
namespace {

// Connecting ends in Connected or Failed once Evaluate sees the outcome; an accepted socket starts
// as Connected. Fresh and Failed sockets ask nothing of epoll and post nothing from its reports.
enum class State { Fresh, Connecting, Connected, Listening, Failed };

struct Sock {
  int fd = -1;
  State state = State::Fresh;
  HWND hwnd = 0;
  UINT message = 0;
  long mask = 0;
  // An arm that is true allows one more message of its kind. Evaluate clears it when it posts, so
  // a window gets one FD_READ per recv, not one per arriving packet.
  bool armRead = true;
  bool armWrite = true;
  bool armAccept = true;
  bool closeSent = false;
  bool parked = false;  // an error or hang-up with nothing to post: off epoll until re-armed
  int heldError = 0;     // an error the close check took from the socket, owed to the next recv
  // Shared ownership keeps the queue object, and so its mutex and message list, in existence for
  // as long as a socket refers to it.
  std::shared_ptr<detail::Queue> queue;
  // Must mirror what epoll really holds, since UpdateInterest picks add, modify or delete from it;
  // whoever removes the descriptor by hand and keeps the entry has to zero this too.
  std::uint32_t registered = 0;  // events currently asked of epoll (0 = not in the set)
};

// A test's stand-in: connections to address:port go to address:to.
struct Redirect {
  std::uint32_t address;  // network byte order
  // Both in host byte order, unlike the address; connect converts when it compares and replaces.
  std::uint16_t port, to;
};

struct Table {
  std::mutex mu;
  std::map<SOCKET, Sock> socks;
  // Closing a socket does not give its id back, so a late epoll report finds no entry instead of
  // hitting a newer socket, as it could with reused descriptor numbers.
  SOCKET next = 1;
  std::vector<Redirect> redirects;  // none in the program
};

Table& Socks() {
  static Table* t = new Table;  // never destroyed: sockets may be closed during static teardown
  return *t;
}

std::atomic<bool> g_started{false};
// A successful call leaves the last code standing, so it means something only right after a call
// has failed.
thread_local int t_lastError = 0;

// Returns SOCKET_ERROR so that a caller can store the code and leave in one statement; functions
// that return a SOCKET put INVALID_SOCKET behind it with a comma.
int Fail(int code) {
  t_lastError = code;
  return SOCKET_ERROR;
}

int FailErrno() { return Fail(WsaErrorFromErrno(errno)); }

// Derives the wanted events from the socket's state alone. Example: Connected, mask FD_READ |
// FD_WRITE, write notice already posted: the result is EPOLLIN | EPOLLRDHUP, and once FD_READ is
// posted too it is 0.
std::uint32_t Interest(const Sock& s) {
  if (s.parked || !s.queue || s.mask == 0) return 0;
  switch (s.state) {
    case State::Connecting:
      return EPOLLOUT;
    case State::Listening:
      return (s.mask & FD_ACCEPT) && s.armAccept ? std::uint32_t(EPOLLIN) : 0u;
    case State::Connected: {
      std::uint32_t ev = 0;
      if (!s.closeSent) {
        if ((s.mask & FD_READ) && s.armRead) ev |= EPOLLIN | EPOLLRDHUP;
        else if ((s.mask & FD_CLOSE) && !(s.mask & FD_READ)) ev |= EPOLLRDHUP;
      }
      // Asked for only while armed: epoll is used level-triggered here, and an idle connection
      // nearly always has room, so it would report without end.
      if ((s.mask & FD_WRITE) && s.armWrite) ev |= EPOLLOUT;
      return ev;
    }
    default:
      return 0;
  }
}

void UpdateInterest(SOCKET id, Sock& s) {
  std::uint32_t want = Interest(s);
  if (want == s.registered || !s.queue) return;
  epoll_event ev{};
  ev.events = want;
  ev.data.u64 = id;
  // Removed rather than set to an empty event mask, because epoll reports errors and hang-ups even
  // when they are not asked for.
  if (want == 0) epoll_ctl(s.queue->epfd, EPOLL_CTL_DEL, s.fd, nullptr);
  else if (s.registered == 0) epoll_ctl(s.queue->epfd, EPOLL_CTL_ADD, s.fd, &ev);
  else epoll_ctl(s.queue->epfd, EPOLL_CTL_MOD, s.fd, &ev);
  s.registered = want;
}

// Drops the event silently when the window did not select it or no window is attached. The message
// carries the socket id in wParam, and the event (low word) and error code (high word) in lParam.
void Post(SOCKET id, Sock& s, long event, int error) {
  if (!(s.mask & event) || !s.queue) return;
  s.queue->Push(MSG{s.hwnd, s.message, id, WSAMAKESELECTREPLY(static_cast<int>(event), error)});
}

// Fetching SO_ERROR also resets it, so the result must be used or stored by the caller; a second
// call would normally give 0.
int SocketError(int fd) {
  int err = 0;
  socklen_t len = sizeof err;
  if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) return WsaErrorFromErrno(errno);
  return err ? WsaErrorFromErrno(err) : 0;
}

// Turns what holds now (`revents`, epoll or poll bits) into notifications; call with
// the table locked. Returns whether anything was posted.
bool Evaluate(SOCKET id, Sock& s, std::uint32_t revents) {
  bool posted = false;
  if (s.state == State::Connecting) {
    if (!(revents & (EPOLLOUT | EPOLLERR | EPOLLHUP))) return false;
    int err = SocketError(s.fd);
    s.state = err ? State::Failed : State::Connected;
    Post(id, s, FD_CONNECT, err);
    posted = true;
    if (err) return true;
    // Winsock reports room to send as soon as the connection is made.
    revents |= EPOLLOUT;
  }
  if (s.state == State::Listening) {
    if ((revents & EPOLLIN) && s.armAccept && (s.mask & FD_ACCEPT)) {
      s.armAccept = false;
      Post(id, s, FD_ACCEPT, 0);
      posted = true;
    }
    return posted;
  }
  // A connection completed above passes this test as well, so one report can post FD_CONNECT and
  // then FD_WRITE, in that order.
  if (s.state != State::Connected) return posted;

  if (!s.closeSent && (revents & (EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR))) {
    int pending = 0;
    if (ioctl(s.fd, FIONREAD, &pending) != 0) pending = 0;
    // Unread data goes before the close. If the peer sends 100 bytes and closes, FD_READ is posted
    // while bytes remain and recv re-arms it; only when the buffer is empty does the probe below
    // find the end and post FD_CLOSE.
    if (pending > 0 && (s.mask & FD_READ)) {
      if (s.armRead) {
        s.armRead = false;
        Post(id, s, FD_READ, 0);
        posted = true;
      }
    } else if (s.mask & FD_READ ? s.armRead : true) {
      // Nothing left to read (or nobody reads): has the peer gone?
      int closeError = -1;
      char c;
      // Peeking leaves the byte for the real reader. 0 means the peer has ended the stream, EAGAIN
      // that it is merely quiet, and other errors except EINTR that the connection is lost.
      ssize_t r = ::recv(s.fd, &c, 1, MSG_PEEK | MSG_DONTWAIT);
      if (r == 0) closeError = SocketError(s.fd);
      else if (r < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) closeError = WsaErrorFromErrno(errno);
      else if (r > 0 && !(s.mask & FD_READ) && (revents & (EPOLLRDHUP | EPOLLHUP | EPOLLERR))) closeError = SocketError(s.fd);
      // -1 still stands when no close was found; 0 is an orderly end, and a positive value is the
      // Winsock code that FD_CLOSE carries.
      if (closeError >= 0) {
        // Seen once, reported once; also when nobody asked for FD_CLOSE, so that a
        // readable end-of-file does not keep epoll reporting.
        s.closeSent = true;
        // Reading the error cleared it from the socket, so a recv would now see a plain
        // end of stream; like Winsock, the next recv still fails with it.
        s.heldError = closeError;
        if (s.mask & FD_CLOSE) {
          Post(id, s, FD_CLOSE, closeError);
          posted = true;
        }
      }
    }
  }
  if ((revents & EPOLLOUT) && s.armWrite && (s.mask & FD_WRITE)) {
    s.armWrite = false;
    Post(id, s, FD_WRITE, 0);
    posted = true;
  }
  return posted;
}

// The pointer is good only while the table stays locked, as closesocket on another thread erases
// the entry.
Sock* Find(Table& t, SOCKET id) {
  auto it = t.socks.find(id);
  return it == t.socks.end() ? nullptr : &it->second;
}

// Also takes the socket out of the parked state. As epoll is level-triggered, a condition that
// still holds is reported again after this, which is how leftover bytes lead to another FD_READ.
void Rearm(SOCKET id, Sock& s, bool read, bool write, bool acceptConn) {
  if (read) s.armRead = true;
  if (write) s.armWrite = true;
  if (acceptConn) s.armAccept = true;
  s.parked = false;
  UpdateInterest(id, s);
}

}  // namespace

void detail::HandleSocketEvent(Queue& q, std::uint64_t socketId, std::uint32_t events) {
  Table& t = Socks();
  std::lock_guard<std::mutex> lk(t.mu);
  Sock* s = Find(t, socketId);
  if (!s || s->queue.get() != &q) return;  // closed, or moved to another thread's queue
  bool posted = Evaluate(socketId, *s, events);
  if (!posted && (events & (EPOLLERR | EPOLLHUP))) s->parked = true;  // would report forever
  // Evaluate may have cleared arms or changed the state; without this step epoll would go on
  // reporting the same condition.
  UpdateInterest(socketId, *s);
}

int WsaErrorFromErrno(int err) {
  switch (err) {
    case 0: return 0;
    case EINTR: return WSAEINTR;
    case EBADF: return WSAEBADF;
    case EACCES: case EPERM: return WSAEACCES;
    case EFAULT: return WSAEFAULT;
    case EINVAL: return WSAEINVAL;
    case EMFILE: case ENFILE: return WSAEMFILE;
    // EWOULDBLOCK has the same value on Linux, so a second case label for it would not compile.
    case EAGAIN: return WSAEWOULDBLOCK;
    case EINPROGRESS: return WSAEINPROGRESS;
    case EALREADY: return WSAEALREADY;
    case ENOTSOCK: return WSAENOTSOCK;
    case EDESTADDRREQ: return 10039;
    case EMSGSIZE: return WSAEMSGSIZE;
    case EPROTOTYPE: return 10041;
    case ENOPROTOOPT: return 10042;
    case EPROTONOSUPPORT: return 10043;
    case ESOCKTNOSUPPORT: return 10044;
    case EOPNOTSUPP: return 10045;
    case EPFNOSUPPORT: return 10046;
    case EAFNOSUPPORT: return 10047;
    case EADDRINUSE: return WSAEADDRINUSE;
    case EADDRNOTAVAIL: return WSAEADDRNOTAVAIL;
    case ENETDOWN: return WSAENETDOWN;
    case ENETUNREACH: return WSAENETUNREACH;
    case ENETRESET: return 10052;
    case ECONNABORTED: return WSAECONNABORTED;
    case ECONNRESET: return WSAECONNRESET;
    case EPIPE: return WSAECONNRESET;  // the peer is gone; we never shut our own side down
    case ENOBUFS: case ENOMEM: return WSAENOBUFS;
    case EISCONN: return WSAEISCONN;
    case ENOTCONN: return WSAENOTCONN;
    case ESHUTDOWN: return WSAESHUTDOWN;
    case ETOOMANYREFS: return 10059;
    case ETIMEDOUT: return WSAETIMEDOUT;
    case ECONNREFUSED: return WSAECONNREFUSED;
    case ELOOP: return 10062;
    case ENAMETOOLONG: return 10063;
    case EHOSTDOWN: return 10064;
    case EHOSTUNREACH: return WSAEHOSTUNREACH;
    case ENOTEMPTY: return 10066;
    case EUSERS: return 10068;
    case EDQUOT: return 10069;
    case ESTALE: return 10070;
    case EREMOTE: return 10071;
    // An errno not listed must still give a nonzero code, since 0 means success to callers such as
    // SocketError.
    default: return WSAEINVAL;
  }
}

// The low byte is the major version and the high byte the minor: 0x0101 asks for 1.1 and gets it,
// 3.0 is lowered to 2.2, and 1.0 is refused. The code is returned directly and not stored for
// WSAGetLastError.
int WSAStartup(std::uint16_t version, WSADATA* data) {
  unsigned major = version & 0xff, minor = version >> 8;
  if (data) *data = WSADATA{};
  if (major == 0 || (major == 1 && minor == 0)) return WSAVERNOTSUPPORTED;
  std::uint16_t highest = MAKEWORD(2, 2);
  std::uint16_t given = (major > 2 || (major == 2 && minor > 2)) ? highest : version;
  if (data) {
    data->wVersion = given;
    data->wHighVersion = highest;
    std::strcpy(data->szDescription, "Tallowmere sockets over Linux TCP/IP");
    std::strcpy(data->szSystemStatus, "Running");
    data->iMaxSockets = 32767;
    data->iMaxUdpDg = 65467;
  }
  g_started = true;
  return 0;
}

int WSACleanup() { return 0; }  // like the program, the library stays up until the process ends
int WSAGetLastError() { return t_lastError; }
void WSASetLastError(int code) { t_lastError = code; }
bool WSAIsBlocking() { return false; }
int WSACancelBlockingCall() { return 0; }

SOCKET socket(int af, int type, int protocol) {
  if (!g_started) return Fail(WSANOTINITIALISED), INVALID_SOCKET;
  // Non-blocking from the start, because calls such as connect and accept run with the table
  // locked; one that waited would stop socket work on every other thread.
  int fd = ::socket(af, type | SOCK_NONBLOCK | SOCK_CLOEXEC, protocol);
  if (fd < 0) return FailErrno(), INVALID_SOCKET;
  Table& t = Socks();
  std::lock_guard<std::mutex> lk(t.mu);
  SOCKET id = t.next++;
  t.socks[id].fd = fd;
  return id;
}

int bind(SOCKET s, const sockaddr* addr, socklen_t len) {
  Table& t = Socks();
  std::lock_guard<std::mutex> lk(t.mu);
  Sock* k = Find(t, s);
  if (!k) return Fail(WSAENOTSOCK);
  // The lock is held across the system call so that closesocket cannot close the descriptor, and
  // the kernel hand its number to another file, between lookup and use. The other calls that look
  // up a socket keep to this as well.
  if (::bind(k->fd, addr, len) != 0) return FailErrno();
  return 0;
}

int connect(SOCKET s, const sockaddr* addr, socklen_t len) {
  Table& t = Socks();
  std::lock_guard<std::mutex> lk(t.mu);
  Sock* k = Find(t, s);
  if (!k) return Fail(WSAENOTSOCK);
  if (k->state == State::Connecting) return Fail(WSAEALREADY);
  if (k->state == State::Connected) return Fail(WSAEISCONN);
  sockaddr_in moved{};
  // Only a local copy is changed, so the caller's address keeps the port it asked for.
  if (!t.redirects.empty() && addr && addr->sa_family == AF_INET && len >= sizeof moved) {
    std::memcpy(&moved, addr, sizeof moved);
    for (const Redirect& d : t.redirects)
      if (d.address == moved.sin_addr.s_addr && d.port == ntohs(moved.sin_port)) {
        moved.sin_port = htons(d.to);
        addr = reinterpret_cast<const sockaddr*>(&moved);
        len = sizeof moved;
        break;
      }
  }
  int r = ::connect(k->fd, addr, len);
  int err = r == 0 ? 0 : errno;
  if (r == 0 || err == EINPROGRESS || err == EAGAIN) {
    // Also a connect that completed at once reports through FD_CONNECT, as on Winsock.
    k->state = State::Connecting;
    // Has no effect while no window is attached; a later WSAAsyncSelect finds the Connecting state
    // and polls for the outcome itself.
    UpdateInterest(s, *k);
    return Fail(WSAEWOULDBLOCK);
  }
  // These errors are results of the attempt itself, unlike a bad argument. Without FD_CONNECT in
  // the mask nobody would hear of them by message, so they are then returned directly.
  bool outcome = err == ECONNREFUSED || err == ETIMEDOUT || err == ENETUNREACH || err == EHOSTUNREACH ||
                 err == ECONNRESET;
  if (outcome && (k->mask & FD_CONNECT)) {
    // The attempt has ended already: report it the asynchronous way.
    k->state = State::Failed;
    Post(s, *k, FD_CONNECT, WsaErrorFromErrno(err));
    return Fail(WSAEWOULDBLOCK);
  }
  return Fail(WsaErrorFromErrno(err));
}

void RedirectPort(std::uint32_t address, std::uint16_t port, std::uint16_t to) {
  Table& t = Socks();
  std::lock_guard<std::mutex> lk(t.mu);
  // Dropping the old entry first keeps at most one per address and port; with `to` 0 that is all
  // that happens, and the redirect is gone.
  std::erase_if(t.redirects, [&](const Redirect& d) { return d.address == address && d.port == port; });
  if (to) t.redirects.push_back({address, port, to});
}

int listen(SOCKET s, int backlog) {
  Table& t = Socks();
  std::lock_guard<std::mutex> lk(t.mu);
  Sock* k = Find(t, s);
  if (!k) return Fail(WSAENOTSOCK);
  if (::listen(k->fd, backlog) != 0) return FailErrno();
  k->state = State::Listening;
  k->armAccept = true;
  UpdateInterest(s, *k);
  return 0;
}

SOCKET accept(SOCKET s, sockaddr* addr, socklen_t* len) {
  Table& t = Socks();
  std::lock_guard<std::mutex> lk(t.mu);
  Sock* k = Find(t, s);
  if (!k) return Fail(WSAENOTSOCK), INVALID_SOCKET;
  int fd = ::accept4(k->fd, addr, len, SOCK_NONBLOCK | SOCK_CLOEXEC);
  // Saved before Rearm, whose epoll_ctl may overwrite errno.
  int err = errno;
  // Done on failure too. With two connections waiting, this is what brings the second FD_ACCEPT
  // after the first accept.
  Rearm(s, *k, false, false, true);
  if (fd < 0) return Fail(WsaErrorFromErrno(err)), INVALID_SOCKET;
  SOCKET id = t.next++;
  Sock& n = t.socks[id];
  n.fd = fd;
  n.state = State::Connected;
  return id;
}

int send(SOCKET s, const char* buf, int len, int flags) {
  Table& t = Socks();
  std::lock_guard<std::mutex> lk(t.mu);
  Sock* k = Find(t, s);
  if (!k) return Fail(WSAENOTSOCK);
  if (len < 0) return Fail(WSAEINVAL);
  // MSG_NOSIGNAL turns a write to a broken connection into EPIPE; otherwise SIGPIPE would by
  // default end the process.
  ssize_t n = ::send(k->fd, buf, static_cast<std::size_t>(len), flags | MSG_NOSIGNAL | MSG_DONTWAIT);
  if (n < 0) {
    int err = errno;
    if (err == EAGAIN || err == EWOULDBLOCK) Rearm(s, *k, false, true, false);
    return Fail(WsaErrorFromErrno(err));
  }
  // A partial send means the buffer is full: room coming back is worth an FD_WRITE.
  if (n < len) Rearm(s, *k, false, true, false);
  return static_cast<int>(n);
}

int recv(SOCKET s, char* buf, int len, int flags) {
  Table& t = Socks();
  std::lock_guard<std::mutex> lk(t.mu);
  Sock* k = Find(t, s);
  if (!k) return Fail(WSAENOTSOCK);
  if (len < 0) return Fail(WSAEINVAL);
  ssize_t n = ::recv(k->fd, buf, static_cast<std::size_t>(len), flags | MSG_DONTWAIT);
  int err = errno;
  // Any recv arms reading again, even one that failed or only peeked, so FD_READ follows while
  // data is left.
  Rearm(s, *k, true, false, false);
  if (n < 0) {
    if (err != EAGAIN && err != EWOULDBLOCK) k->heldError = 0;
    return Fail(WsaErrorFromErrno(err));
  }
  // A held error replaces the end of stream once, after all data has been read; the next recv
  // returns 0. A peek leaves it in place, and a zero-length read does not count, since its 0 says
  // nothing about the stream.
  if (n == 0 && len > 0 && k->heldError && !(flags & MSG_PEEK)) {
    int held = k->heldError;
    k->heldError = 0;
    return Fail(held);
  }
  return static_cast<int>(n);
}

int shutdown(SOCKET s, int how) {
  Table& t = Socks();
  std::lock_guard<std::mutex> lk(t.mu);
  Sock* k = Find(t, s);
  if (!k) return Fail(WSAENOTSOCK);
  if (::shutdown(k->fd, how) != 0) return FailErrno();
  return 0;
}

int closesocket(SOCKET s) {
  Table& t = Socks();
  std::lock_guard<std::mutex> lk(t.mu);
  auto it = t.socks.find(s);
  if (it == t.socks.end()) return Fail(WSAENOTSOCK);
  Sock& k = it->second;
  if (k.queue) {
    if (k.registered) epoll_ctl(k.queue->epfd, EPOLL_CTL_DEL, k.fd, nullptr);
    HWND h = k.hwnd;
    UINT m = k.message;
    // Messages already queued would otherwise reach the window after its socket is gone. The id is
    // compared as well, because several sockets may share one window and message.
    k.queue->Purge([=](const MSG& x) { return x.hwnd == h && x.message == m && x.wParam == s; });
  }
  int r = ::close(k.fd);
  t.socks.erase(it);
  return r == 0 ? 0 : FailErrno();
}

int setsockopt(SOCKET s, int level, int name, const void* value, socklen_t len) {
  Table& t = Socks();
  std::lock_guard<std::mutex> lk(t.mu);
  Sock* k = Find(t, s);
  if (!k) return Fail(WSAENOTSOCK);
  if (::setsockopt(k->fd, level, name, value, len) != 0) return FailErrno();
  return 0;
}

int getsockopt(SOCKET s, int level, int name, void* value, socklen_t* len) {
  Table& t = Socks();
  std::lock_guard<std::mutex> lk(t.mu);
  Sock* k = Find(t, s);
  if (!k) return Fail(WSAENOTSOCK);
  if (::getsockopt(k->fd, level, name, value, len) != 0) return FailErrno();
  return 0;
}

int getsockname(SOCKET s, sockaddr* addr, socklen_t* len) {
  Table& t = Socks();
  std::lock_guard<std::mutex> lk(t.mu);
  Sock* k = Find(t, s);
  if (!k) return Fail(WSAENOTSOCK);
  if (::getsockname(k->fd, addr, len) != 0) return FailErrno();
  return 0;
}

// For a connection that RedirectPort moved, this gives the port really connected to, not the one
// passed to connect.
int getpeername(SOCKET s, sockaddr* addr, socklen_t* len) {
  Table& t = Socks();
  std::lock_guard<std::mutex> lk(t.mu);
  Sock* k = Find(t, s);
  if (!k) return Fail(WSAENOTSOCK);
  if (::getpeername(k->fd, addr, len) != 0) return FailErrno();
  return 0;
}

// 0 can mean a quiet connection as well as an ended one; only recv tells them apart.
int BytesReadable(SOCKET s) {
  Table& t = Socks();
  std::lock_guard<std::mutex> lk(t.mu);
  Sock* k = Find(t, s);
  if (!k) return Fail(WSAENOTSOCK);
  int n = 0;
  if (ioctl(k->fd, FIONREAD, &n) != 0) return FailErrno();
  return n;
}

// The table keeps ownership: the caller must not close the descriptor, and it is valid only until
// closesocket. An unknown id gives -1 without setting the last error.
int SocketFd(SOCKET s) {
  Table& t = Socks();
  std::lock_guard<std::mutex> lk(t.mu);
  Sock* k = Find(t, s);
  return k ? k->fd : -1;
}

int WSAAsyncSelect(SOCKET s, HWND hwnd, UINT message, long events) {
  std::shared_ptr<detail::Queue> q;
  if (events != 0) {
    q = detail::QueueOf(hwnd);
    if (!q) return Fail(WSAEINVAL);
  }
  Table& t = Socks();
  std::lock_guard<std::mutex> lk(t.mu);
  Sock* k = Find(t, s);
  if (!k) return Fail(WSAENOTSOCK);
  // Has to happen before k->queue is replaced, because UpdateInterest only knows the current queue
  // and would leave the descriptor in the old thread's epoll set.
  if (k->queue && k->registered && (events == 0 || k->queue != q)) {
    epoll_ctl(k->queue->epfd, EPOLL_CTL_DEL, k->fd, nullptr);
    k->registered = 0;
  }
  k->hwnd = hwnd;
  k->message = message;
  k->mask = events;
  k->queue = q;
  k->armRead = k->armWrite = k->armAccept = true;
  k->parked = false;
  if (events == 0) return 0;
  // Post at once what already holds.
  pollfd p{k->fd, POLLIN | POLLOUT | POLLRDHUP, 0};
  if (k->state != State::Fresh && k->state != State::Failed && ::poll(&p, 1, 0) > 0)
    Evaluate(s, *k, static_cast<std::uint32_t>(p.revents));
  UpdateInterest(s, *k);
  return 0;
}

std::uint32_t inet_addr(const char* text) {
  if (!text) return INADDR_NONE_VALUE;
  return ::inet_addr(text);
}

// Blocks the calling thread until the lookup ends, but takes no table lock, so other threads can
// go on using their sockets. The code is returned, not stored as the last error, and *address is 0
// on every failure.
int ResolveHostName(const char* name, std::uint32_t* address) {
  if (address) *address = 0;
  if (!name || !*name) return WSAHOST_NOT_FOUND;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  int r = ::getaddrinfo(name, nullptr, &hints, &res);
  if (r != 0) {
    switch (r) {
      case EAI_NONAME: return WSAHOST_NOT_FOUND;
      case EAI_AGAIN: return WSATRY_AGAIN;
#ifdef EAI_NODATA
      case EAI_NODATA: return WSANO_DATA;
#endif
#ifdef EAI_ADDRFAMILY
      case EAI_ADDRFAMILY: return WSANO_DATA;
#endif
      default: return WSANO_RECOVERY;
    }
  }
  // Stands if the list holds no IPv4 entry; otherwise the first one is used.
  int code = WSANO_DATA;
  for (addrinfo* a = res; a; a = a->ai_next) {
    if (a->ai_family == AF_INET) {
      if (address) *address = reinterpret_cast<sockaddr_in*>(a->ai_addr)->sin_addr.s_addr;
      code = 0;
      break;
    }
  }
  ::freeaddrinfo(res);
  return code;
}

int gethostname(char* buffer, int size) {
  if (!buffer || size <= 0) return Fail(WSAEFAULT);
  if (::gethostname(buffer, static_cast<std::size_t>(size)) != 0) return FailErrno();
  // A name cut to fit the buffer need not end in a zero byte, so the last byte is always set.
  buffer[size - 1] = 0;
  return 0;
}

}  // namespace msg
