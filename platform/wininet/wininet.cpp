#include "platform/wininet/wininet.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/fs.h"
#include "platform/ftplist.h"
#include "platform/wininet/ftpreply.h"

namespace wininet {
namespace {

thread_local DWORD tLastError = NO_ERROR;
thread_local std::string tLastResponse;

using Clock = std::chrono::steady_clock;

struct Session;
struct Connection;

enum class Kind { Session, Connection, File, Find };

struct Object {
  explicit Object(Kind k) : kind(k) {}
  virtual ~Object() = default;
  Kind kind;
  HINTERNET handle = nullptr;
  DWORD_PTR context = 0;
};

struct Session : Object {
  Session() : Object(Kind::Session) {}
  INTERNET_STATUS_CALLBACK callback = nullptr;
  DWORD connectTimeoutMs = 60000;
  DWORD sendTimeoutMs = 60000;
  DWORD receiveTimeoutMs = 60000;
  std::vector<HINTERNET> children;
};

struct Connection : Object {
  Connection() : Object(Kind::Connection) {}
  HINTERNET session = nullptr;
  INTERNET_STATUS_CALLBACK callback = nullptr;
  DWORD connectTimeoutMs = 60000, sendTimeoutMs = 60000, receiveTimeoutMs = 60000;
  bool passive = true;
  int fd = -1;
  bool dead = false;
  bool inCall = false;       // a call on this connection is running
  HINTERNET child = nullptr;  // the open file or search handle
  sockaddr_storage peer{};
  socklen_t peerLen = 0;
  std::string input;  // received control bytes not yet consumed
};

// Data moves through a buffer of the handle's own, so that the program's small
// blocks cost a copy and not a system call each: a read takes from the socket all
// that has arrived (up to the buffer's size) and later reads are served from it;
// writes gather until the buffer is full and go out in one send, the rest when the
// handle is closed. A read or write at least as large as the buffer bypasses it.
constexpr std::size_t kDataBufferSize = 256 * 1024;

struct File : Object {
  File() : Object(Kind::File) {}
  HINTERNET connection = nullptr;
  bool writing = false;
  int dataFd = -1;
  bool finished = false;  // data ended and the final reply was read
  bool failed = false;
  std::optional<std::uint64_t> size;
  std::unique_ptr<char[]> buffer;  // kDataBufferSize bytes, made at the first use
  std::size_t begin = 0, end = 0;  // reading: the bytes received, not yet handed out
                                   // writing: the bytes accepted, not yet sent (begin 0)
};

// A search keeps the listing's text and reads it entry by entry, so its memory is
// the listing's size (bounded) and not a record per line.
struct Find : Object {
  Find() : Object(Kind::Find) {}
  HINTERNET connection = nullptr;
  std::string listing;
  std::size_t next = 0;  // where the next line starts
  std::string mask;
  platform::DateTime today;
};

// The most a folder listing may take (one reply: ftpreply::kMaxReplySize).
constexpr std::size_t kMaxListingSize = 64 * 1024 * 1024;

// Never destroyed: handles may be closed by objects that outlive this file's statics
// at program exit.
std::mutex& gMutex = *new std::mutex;
std::map<std::uintptr_t, std::shared_ptr<Object>>& gHandles = *new std::map<std::uintptr_t, std::shared_ptr<Object>>;
std::uintptr_t gNextId = 0x1000;  // never reused: a stale handle stays invalid

HINTERNET Register(std::shared_ptr<Object> o) {
  std::lock_guard lock(gMutex);
  gNextId += 4;
  o->handle = reinterpret_cast<HINTERNET>(gNextId);
  gHandles[gNextId] = o;
  return o->handle;
}

template <class T>
std::shared_ptr<T> Lookup(HINTERNET h, Kind kind) {
  std::lock_guard lock(gMutex);
  auto it = gHandles.find(reinterpret_cast<std::uintptr_t>(h));
  if (it == gHandles.end()) {
    tLastError = ERROR_INVALID_HANDLE;
    return nullptr;
  }
  if (it->second->kind != kind) {
    tLastError = ERROR_INTERNET_INCORRECT_HANDLE_TYPE;
    return nullptr;
  }
  return std::static_pointer_cast<T>(it->second);
}

void Unregister(HINTERNET h) {
  std::lock_guard lock(gMutex);
  gHandles.erase(reinterpret_cast<std::uintptr_t>(h));
}

BOOL Fail(DWORD error) {
  tLastError = error;
  return 0;
}

// ---- status callback ---------------------------------------------------------

void Notify(Connection& c, HINTERNET handle, DWORD_PTR context, DWORD status,
            const std::string& info = {}) {
  if (!c.callback || c.callback == INTERNET_INVALID_STATUS_CALLBACK) return;
  if (!context) context = c.context;
  if (!context) return;
  std::string copy = info;  // the callback gets its own NUL-terminated text
  c.callback(handle, context, status, copy.empty() ? nullptr : copy.data(),
             static_cast<DWORD>(copy.empty() ? 0 : copy.size() + 1));
}

// ---- sockets -------------------------------------------------------------------

// Whole milliseconds, rounded up: a wait never ends before its deadline.
int RemainingMs(Clock::time_point deadline) {
  auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left < 0 ? 0 : static_cast<int>(std::min<long long>(left, 1 << 30));
}

// 0 ready, else a wininet error code.
DWORD WaitFd(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    pollfd p{fd, events, 0};
    int r = ::poll(&p, 1, RemainingMs(deadline));
    if (r > 0) return NO_ERROR;
    if (r == 0) return ERROR_INTERNET_TIMEOUT;
    if (errno != EINTR) return ERROR_INTERNET_CONNECTION_ABORTED;
  }
}

DWORD ErrnoToError(int e) {
  switch (e) {
    case ECONNRESET:
    case EPIPE:
      return ERROR_INTERNET_CONNECTION_RESET;
    case ETIMEDOUT:
      return ERROR_INTERNET_TIMEOUT;
    default:
      return ERROR_INTERNET_CONNECTION_ABORTED;
  }
}

void SetNonBlocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

// Connects a non-blocking socket with a time limit; returns the fd or -1 with *error.
int ConnectTo(const sockaddr* addr, socklen_t len, DWORD timeoutMs, DWORD* error) {
  int fd = ::socket(addr->sa_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    *error = ERROR_INTERNET_CANNOT_CONNECT;
    return -1;
  }
  SetNonBlocking(fd);
  int r = ::connect(fd, addr, len);
  if (r != 0 && errno != EINPROGRESS) {
    ::close(fd);
    *error = ERROR_INTERNET_CANNOT_CONNECT;
    return -1;
  }
  if (r != 0) {
    DWORD w = WaitFd(fd, POLLOUT, Clock::now() + std::chrono::milliseconds(timeoutMs));
    int soerr = 0;
    socklen_t sl = sizeof soerr;
    ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soerr, &sl);
    if (w != NO_ERROR || soerr != 0) {
      ::close(fd);
      *error = w == ERROR_INTERNET_TIMEOUT ? ERROR_INTERNET_TIMEOUT : ERROR_INTERNET_CANNOT_CONNECT;
      return -1;
    }
  }
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

DWORD SendAll(int fd, const char* data, std::size_t size, DWORD timeoutMs) {
  auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  while (size > 0) {
    ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
    if (n > 0) {
      data += n;
      size -= static_cast<std::size_t>(n);
      deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (DWORD e = WaitFd(fd, POLLOUT, deadline)) return e;
      continue;
    }
    return ErrnoToError(errno);
  }
  return NO_ERROR;
}

// Reads up to `size` bytes, waiting until `deadline` at most; 0 bytes with NO_ERROR
// is the end of the stream.
DWORD RecvBefore(int fd, char* buf, std::size_t size, Clock::time_point deadline, std::size_t* got) {
  for (;;) {
    ssize_t n = ::recv(fd, buf, size, 0);
    if (n >= 0) {
      *got = static_cast<std::size_t>(n);
      return NO_ERROR;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      if (DWORD e = WaitFd(fd, POLLIN, deadline)) return e;
      continue;
    }
    return ErrnoToError(errno);
  }
}

// The same with `timeoutMs` from now.
DWORD RecvSome(int fd, char* buf, std::size_t size, DWORD timeoutMs, std::size_t* got) {
  return RecvBefore(fd, buf, size, Clock::now() + std::chrono::milliseconds(timeoutMs), got);
}

std::string AddressText(const sockaddr* a) {
  char buf[INET6_ADDRSTRLEN] = {};
  if (a->sa_family == AF_INET)
    ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(a)->sin_addr, buf, sizeof buf);
  else if (a->sa_family == AF_INET6)
    ::inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(a)->sin6_addr, buf, sizeof buf);
  return buf;
}

void SetPort(sockaddr_storage& a, std::uint16_t port) {
  if (a.ss_family == AF_INET)
    reinterpret_cast<sockaddr_in&>(a).sin_port = htons(port);
  else
    reinterpret_cast<sockaddr_in6&>(a).sin6_port = htons(port);
}

bool SameHost(const sockaddr_storage& a, const sockaddr_storage& b) {
  if (a.ss_family != b.ss_family) return false;
  if (a.ss_family == AF_INET)
    return reinterpret_cast<const sockaddr_in&>(a).sin_addr.s_addr ==
           reinterpret_cast<const sockaddr_in&>(b).sin_addr.s_addr;
  return std::memcmp(&reinterpret_cast<const sockaddr_in6&>(a).sin6_addr,
                     &reinterpret_cast<const sockaddr_in6&>(b).sin6_addr, 16) == 0;
}

// ---- control channel -------------------------------------------------------------

void Kill(Connection& c) {
  if (c.fd >= 0) ::close(c.fd);
  c.fd = -1;
  c.dead = true;
}

// When a reply awaited from now must be whole: the receive time-out is the time one
// reply may take, all its lines together, however its bytes trickle in.
Clock::time_point ReplyDeadline(const Connection& c) {
  return Clock::now() + std::chrono::milliseconds(c.receiveTimeoutMs);
}

// One reply (multi-line replies included), whole before `deadline`; its code, or 0
// with *error set (the connection then ends).
int ReadReply(Connection& c, Clock::time_point deadline, DWORD* error) {
  for (;;) {
    int code = 0;
    std::string text;
    switch (ftpreply::TakeReply(c.input, &code, &text)) {
      case ftpreply::Take::Reply:
        tLastResponse = std::move(text);
        return code;
      case ftpreply::Take::TooLong:  // a reply without end: not an FTP server
        tLastResponse = std::move(text);
        Kill(c);
        *error = ERROR_INTERNET_CONNECTION_ABORTED;
        return 0;
      case ftpreply::Take::More:
        break;
    }
    char buf[4096];
    std::size_t got = 0;
    // Past the deadline nothing more is read, also from a server that never pauses.
    DWORD e = Clock::now() >= deadline ? ERROR_INTERNET_TIMEOUT : RecvBefore(c.fd, buf, sizeof buf, deadline, &got);
    if (e == NO_ERROR && got == 0) e = ERROR_INTERNET_CONNECTION_ABORTED;
    if (e != NO_ERROR) {
      Kill(c);
      *error = e;
      return 0;
    }
    c.input.append(buf, got);
  }
}

// Sends one command line and reads its reply; the code, or 0 with *error.
int Command(Connection& c, HINTERNET h, DWORD_PTR ctx, const std::string& line, DWORD* error) {
  if (c.dead || c.fd < 0) {
    *error = ERROR_INTERNET_CONNECTION_ABORTED;
    return 0;
  }
  Notify(c, h, ctx, INTERNET_STATUS_SENDING_REQUEST);
  const Clock::time_point deadline = ReplyDeadline(c);  // the reply is timed from its command
  std::string wire = line + "\r\n";
  if (DWORD e = SendAll(c.fd, wire.data(), wire.size(), c.sendTimeoutMs)) {
    Kill(c);
    *error = e;
    return 0;
  }
  Notify(c, h, ctx, INTERNET_STATUS_REQUEST_SENT);
  Notify(c, h, ctx, INTERNET_STATUS_RECEIVING_RESPONSE);
  int code = ReadReply(c, deadline, error);
  if (code) Notify(c, h, ctx, INTERNET_STATUS_RESPONSE_RECEIVED);
  return code;
}

bool SafeArgument(const char* s) {
  if (!s) return false;
  for (; *s; ++s)
    if (*s == '\r' || *s == '\n') return false;
  return true;
}

// Holds a connection for the length of one call: refuses (12110) while a file or
// search handle is open or another call runs (a status callback re-entering).
class CallGuard {
 public:
  explicit CallGuard(HINTERNET h) : conn_(Lookup<Connection>(h, Kind::Connection)) {
    if (!conn_) return;
    if (conn_->child || conn_->inCall) {
      tLastError = ERROR_FTP_TRANSFER_IN_PROGRESS;
      conn_.reset();
      return;
    }
    if (conn_->dead) {
      tLastError = ERROR_INTERNET_CONNECTION_ABORTED;
      conn_.reset();
      return;
    }
    conn_->inCall = true;
  }
  ~CallGuard() {
    if (conn_) conn_->inCall = false;
  }
  explicit operator bool() const { return conn_ != nullptr; }
  Connection& operator*() const { return *conn_; }
  Connection* operator->() const { return conn_.get(); }

 private:
  std::shared_ptr<Connection> conn_;
};

// A simple command that must answer `expect` (first digit). TRUE/FALSE with last error.
BOOL SimpleCommand(HINTERNET h, const std::string& verb, const char* arg, char expect) {
  if (!SafeArgument(arg)) return Fail(ERROR_INVALID_PARAMETER);
  CallGuard c(h);
  if (!c) return 0;
  DWORD err = NO_ERROR;
  int code = Command(*c, h, 0, verb + " " + arg, &err);
  if (!code) return Fail(err);
  if (std::to_string(code)[0] != expect) return Fail(ERROR_INTERNET_EXTENDED_ERROR);
  tLastError = NO_ERROR;
  return 1;
}

// Opens a data connection and sends `command` on it; the data fd or -1 with *error.
// On success the server has answered 1xx; *immediate is set when it answered 2xx at
// once (nothing to transfer).
int OpenData(Connection& c, HINTERNET h, const std::string& command, DWORD* error, bool* immediate,
             std::string* preliminary) {
  *immediate = false;
  int listenFd = -1;
  int dataFd = -1;
  if (c.passive) {
    bool v6 = c.peer.ss_family == AF_INET6;
    int code = Command(c, h, 0, v6 ? "EPSV" : "PASV", error);
    if (!code) return -1;
    if (code / 100 != 2) {
      *error = ERROR_INTERNET_EXTENDED_ERROR;
      return -1;
    }
    auto port = ftpreply::PortFromPassiveReply(tLastResponse, v6);
    if (!port) {
      *error = ERROR_INTERNET_EXTENDED_ERROR;
      return -1;
    }
    // Always the control connection's host: a PASV reply naming another address is
    // not followed.
    sockaddr_storage target = c.peer;
    SetPort(target, *port);
    dataFd = ConnectTo(reinterpret_cast<sockaddr*>(&target), c.peerLen, c.connectTimeoutMs, error);
    if (dataFd < 0) return -1;
  } else {
    sockaddr_storage local{};
    socklen_t len = sizeof local;
    ::getsockname(c.fd, reinterpret_cast<sockaddr*>(&local), &len);
    SetPort(local, 0);
    listenFd = ::socket(local.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listenFd < 0 || ::bind(listenFd, reinterpret_cast<sockaddr*>(&local), len) != 0 ||
        ::listen(listenFd, 1) != 0) {
      if (listenFd >= 0) ::close(listenFd);
      *error = ERROR_INTERNET_CANNOT_CONNECT;
      return -1;
    }
    ::getsockname(listenFd, reinterpret_cast<sockaddr*>(&local), &len);
    std::string port;
    if (local.ss_family == AF_INET) {
      auto& a = reinterpret_cast<sockaddr_in&>(local);
      unsigned ip = ntohl(a.sin_addr.s_addr), p = ntohs(a.sin_port);
      port = "PORT " + std::to_string(ip >> 24) + "," + std::to_string((ip >> 16) & 255) + "," +
             std::to_string((ip >> 8) & 255) + "," + std::to_string(ip & 255) + "," +
             std::to_string(p >> 8) + "," + std::to_string(p & 255);
    } else {
      port = "EPRT |2|" + AddressText(reinterpret_cast<sockaddr*>(&local)) + "|" +
             std::to_string(ntohs(reinterpret_cast<sockaddr_in6&>(local).sin6_port)) + "|";
    }
    int code = Command(c, h, 0, port, error);
    if (code / 100 != 2) {
      ::close(listenFd);
      if (code) *error = ERROR_INTERNET_EXTENDED_ERROR;
      return -1;
    }
  }
  int code = Command(c, h, 0, command, error);
  if (code / 100 == 1) {
    *preliminary = tLastResponse;
  } else {
    if (dataFd >= 0) ::close(dataFd);
    if (listenFd >= 0) ::close(listenFd);
    if (code / 100 == 2) {  // nothing to transfer
      *immediate = true;
      return -1;
    }
    if (code) *error = ERROR_INTERNET_EXTENDED_ERROR;
    return -1;
  }
  if (listenFd >= 0) {
    auto deadline = Clock::now() + std::chrono::milliseconds(c.connectTimeoutMs);
    SetNonBlocking(listenFd);
    for (;;) {
      if (DWORD e = WaitFd(listenFd, POLLIN, deadline)) {
        ::close(listenFd);
        *error = e;
        return -1;
      }
      sockaddr_storage from{};
      socklen_t fl = sizeof from;
      int fd = ::accept4(listenFd, reinterpret_cast<sockaddr*>(&from), &fl, SOCK_CLOEXEC);
      if (fd < 0) continue;
      if (!SameHost(from, c.peer)) {  // only the server may connect
        ::close(fd);
        continue;
      }
      ::close(listenFd);
      dataFd = fd;
      break;
    }
  }
  SetNonBlocking(dataFd);
  return dataFd;
}

// The final reply of a transfer, timed from the end of its data; true for 2xx.
// *error set on failure.
bool FinalReply(Connection& c, DWORD* error) {
  int code = ReadReply(c, ReplyDeadline(c), error);
  if (!code) return false;
  if (code / 100 == 2) return true;
  *error = ERROR_INTERNET_EXTENDED_ERROR;
  return false;
}

// Sends what a write handle holds back; 0, or the error (the handle then failed).
DWORD FlushWrites(File& f, const Connection& c) {
  std::size_t pending = f.end;
  f.end = 0;
  if (pending == 0) return NO_ERROR;
  DWORD e = SendAll(f.dataFd, f.buffer.get(), pending, c.sendTimeoutMs);
  if (e != NO_ERROR) f.failed = true;
  return e;
}

void CloseFileObject(File& f, Connection* c) {
  if (f.dataFd >= 0) {
    ::close(f.dataFd);
    f.dataFd = -1;
  }
  if (c && c->child == f.handle) c->child = nullptr;
}

void CloseConnection(Connection& c, HINTERNET h);

}  // namespace

// ---- session -------------------------------------------------------------------

HINTERNET InternetOpenA(const char*, DWORD, const char*, const char*, DWORD) {
  auto s = std::make_shared<Session>();
  tLastError = NO_ERROR;
  return Register(s);
}

BOOL InternetSetOptionA(HINTERNET handle, DWORD option, void* buffer, DWORD length) {
  if (!buffer || length < sizeof(DWORD)) return Fail(ERROR_INVALID_PARAMETER);
  DWORD value;
  std::memcpy(&value, buffer, sizeof value);
  if (option != INTERNET_OPTION_CONNECT_TIMEOUT && option != INTERNET_OPTION_SEND_TIMEOUT &&
      option != INTERNET_OPTION_RECEIVE_TIMEOUT)
    return Fail(ERROR_INTERNET_INVALID_OPTION);
  auto set = [&](DWORD& connect, DWORD& send, DWORD& receive) {
    (option == INTERNET_OPTION_CONNECT_TIMEOUT ? connect
     : option == INTERNET_OPTION_SEND_TIMEOUT  ? send
                                               : receive) = value;
  };
  if (auto s = Lookup<Session>(handle, Kind::Session)) {
    set(s->connectTimeoutMs, s->sendTimeoutMs, s->receiveTimeoutMs);
    return 1;
  }
  if (auto c = Lookup<Connection>(handle, Kind::Connection)) {
    set(c->connectTimeoutMs, c->sendTimeoutMs, c->receiveTimeoutMs);
    return 1;
  }
  return 0;
}

INTERNET_STATUS_CALLBACK InternetSetStatusCallback(HINTERNET handle, INTERNET_STATUS_CALLBACK cb) {
  if (auto s = Lookup<Session>(handle, Kind::Session)) {
    auto old = s->callback;
    s->callback = cb;
    return old;
  }
  if (auto c = Lookup<Connection>(handle, Kind::Connection)) {
    auto old = c->callback;
    c->callback = cb;
    return old;
  }
  return INTERNET_INVALID_STATUS_CALLBACK;
}

HINTERNET InternetConnectA(HINTERNET session, const char* server, INTERNET_PORT port, const char* user,
                           const char* password, DWORD service, DWORD flags, DWORD_PTR context) {
  auto s = Lookup<Session>(session, Kind::Session);
  if (!s) return nullptr;
  if (service != INTERNET_SERVICE_FTP || !server || !*server) {
    Fail(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::string userText = user && *user ? user : "anonymous";
  std::string passText = password ? password : "";
  if (!SafeArgument(userText.c_str()) || !SafeArgument(passText.c_str())) {
    Fail(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto c = std::make_shared<Connection>();
  c->session = session;
  c->callback = s->callback;
  c->context = context;
  c->connectTimeoutMs = s->connectTimeoutMs;
  c->sendTimeoutMs = s->sendTimeoutMs;
  c->receiveTimeoutMs = s->receiveTimeoutMs;
  c->passive = (flags & INTERNET_FLAG_PASSIVE) != 0;
  if (!port) port = INTERNET_DEFAULT_FTP_PORT;

  Notify(*c, nullptr, context, INTERNET_STATUS_RESOLVING_NAME, server);
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  if (::getaddrinfo(server, std::to_string(port).c_str(), &hints, &list) != 0 || !list) {
    Fail(ERROR_INTERNET_NAME_NOT_RESOLVED);
    return nullptr;
  }
  DWORD err = ERROR_INTERNET_CANNOT_CONNECT;
  for (addrinfo* a = list; a && c->fd < 0; a = a->ai_next) {
    std::string addr = AddressText(a->ai_addr);
    Notify(*c, nullptr, context, INTERNET_STATUS_NAME_RESOLVED, addr);
    Notify(*c, nullptr, context, INTERNET_STATUS_CONNECTING_TO_SERVER, addr);
    c->fd = ConnectTo(a->ai_addr, a->ai_addrlen, c->connectTimeoutMs, &err);
    if (c->fd >= 0) {
      std::memcpy(&c->peer, a->ai_addr, a->ai_addrlen);
      c->peerLen = a->ai_addrlen;
      Notify(*c, nullptr, context, INTERNET_STATUS_CONNECTED_TO_SERVER, addr);
    }
  }
  ::freeaddrinfo(list);
  if (c->fd < 0) {
    Fail(err);
    return nullptr;
  }
  auto fail = [&](DWORD e) -> HINTERNET {
    if (c->fd >= 0) ::close(c->fd);
    c->fd = -1;
    Fail(e);
    return nullptr;
  };
  // The greeting, with any preliminary replies before it, within one time-out.
  const Clock::time_point greeted = ReplyDeadline(*c);
  int code = ReadReply(*c, greeted, &err);
  while (code / 100 == 1) code = ReadReply(*c, greeted, &err);
  if (!code) return fail(err);
  if (code / 100 != 2) return fail(ERROR_INTERNET_EXTENDED_ERROR);
  code = Command(*c, nullptr, context, "USER " + userText, &err);
  if (!code) return fail(err);
  if (code == 331 || code == 332) {
    code = Command(*c, nullptr, context, "PASS " + passText, &err);
    if (!code) return fail(err);
    if (code / 100 != 2) return fail(code == 332 ? ERROR_INTERNET_LOGIN_FAILURE : ERROR_INTERNET_INCORRECT_PASSWORD);
  } else if (code / 100 != 2) {
    return fail(ERROR_INTERNET_INCORRECT_USER_NAME);
  }
  HINTERNET h = Register(c);
  {
    std::lock_guard lock(gMutex);
    s->children.push_back(h);
  }
  tLastError = NO_ERROR;
  return h;
}

BOOL InternetGetLastResponseInfoA(DWORD* error, char* buffer, DWORD* length) {
  if (!length) return Fail(ERROR_INVALID_PARAMETER);
  if (error) *error = 0;
  std::size_t need = tLastResponse.size() + 1;
  if (!buffer || *length < need) {
    *length = static_cast<DWORD>(need);
    return Fail(ERROR_INSUFFICIENT_BUFFER);
  }
  std::memcpy(buffer, tLastResponse.c_str(), need);
  *length = static_cast<DWORD>(tLastResponse.size());
  return 1;
}

// ---- folders and files ---------------------------------------------------------

BOOL FtpGetCurrentDirectoryA(HINTERNET connection, char* buffer, DWORD* length) {
  if (!buffer || !length) return Fail(ERROR_INVALID_PARAMETER);
  CallGuard c(connection);
  if (!c) return 0;
  DWORD err = NO_ERROR;
  int code = Command(*c, connection, 0, "PWD", &err);
  if (!code) return Fail(err);
  if (code != 257) return Fail(ERROR_INTERNET_EXTENDED_ERROR);
  auto folder = ftpreply::FolderFromReply(tLastResponse);
  if (!folder) return Fail(ERROR_INTERNET_EXTENDED_ERROR);
  const std::string& path = *folder;
  if (*length < path.size() + 1) {
    *length = static_cast<DWORD>(path.size() + 1);
    return Fail(ERROR_INSUFFICIENT_BUFFER);
  }
  std::memcpy(buffer, path.c_str(), path.size() + 1);
  *length = static_cast<DWORD>(path.size());
  tLastError = NO_ERROR;
  return 1;
}

BOOL FtpSetCurrentDirectoryA(HINTERNET connection, const char* directory) {
  return SimpleCommand(connection, "CWD", directory, '2');
}

BOOL FtpCreateDirectoryA(HINTERNET connection, const char* directory) {
  return SimpleCommand(connection, "MKD", directory, '2');
}

BOOL FtpDeleteFileA(HINTERNET connection, const char* file) {
  return SimpleCommand(connection, "DELE", file, '2');
}

BOOL FtpRenameFileA(HINTERNET connection, const char* existing, const char* renamed) {
  if (!SafeArgument(existing) || !SafeArgument(renamed)) return Fail(ERROR_INVALID_PARAMETER);
  CallGuard c(connection);
  if (!c) return 0;
  DWORD err = NO_ERROR;
  int code = Command(*c, connection, 0, std::string("RNFR ") + existing, &err);
  if (!code) return Fail(err);
  if (code != 350) return Fail(ERROR_INTERNET_EXTENDED_ERROR);
  code = Command(*c, connection, 0, std::string("RNTO ") + renamed, &err);
  if (!code) return Fail(err);
  if (code / 100 != 2) return Fail(ERROR_INTERNET_EXTENDED_ERROR);
  tLastError = NO_ERROR;
  return 1;
}

HINTERNET FtpOpenFileA(HINTERNET connection, const char* file, DWORD access, DWORD flags,
                       DWORD_PTR context) {
  if (!SafeArgument(file) || !*file || (access != GENERIC_READ && access != GENERIC_WRITE)) {
    Fail(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  CallGuard c(connection);
  if (!c) return nullptr;
  DWORD err = NO_ERROR;
  bool ascii = (flags & 3) == FTP_TRANSFER_TYPE_ASCII;
  int code = Command(*c, connection, context, ascii ? "TYPE A" : "TYPE I", &err);
  if (!code) {
    Fail(err);
    return nullptr;
  }
  // Refused: the transfer would run in whatever type the server is in, and an ASCII
  // transfer changes the bytes of a binary file.
  if (code / 100 != 2) {
    Fail(ERROR_INTERNET_EXTENDED_ERROR);
    return nullptr;
  }
  auto f = std::make_shared<File>();
  f->connection = connection;
  f->context = context;
  f->writing = access == GENERIC_WRITE;
  if (!f->writing) {
    // The size must be asked before the transfer occupies the control connection.
    code = Command(*c, connection, context, std::string("SIZE ") + file, &err);
    if (!code) {
      Fail(err);
      return nullptr;
    }
    if (code == 213) f->size = ftpreply::SizeFromReply(tLastResponse);
  }
  bool immediate = false;
  std::string preliminary;
  f->dataFd = OpenData(*c, connection, std::string(f->writing ? "STOR " : "RETR ") + file, &err,
                       &immediate, &preliminary);
  if (f->dataFd < 0) {
    Fail(immediate ? ERROR_INTERNET_EXTENDED_ERROR : err);
    return nullptr;
  }
  if (!f->writing && !f->size) f->size = ftpreply::SizeFromReply(preliminary);
  HINTERNET h = Register(f);
  c->child = h;
  tLastError = NO_ERROR;
  return h;
}

DWORD FtpGetFileSize(HINTERNET file, DWORD* sizeHigh) {
  auto f = Lookup<File>(file, Kind::File);
  if (!f) return INVALID_FILE_SIZE;
  if (!f->size) {
    tLastError = ERROR_INTERNET_EXTENDED_ERROR;
    if (sizeHigh) *sizeHigh = 0;
    return INVALID_FILE_SIZE;
  }
  if (sizeHigh) *sizeHigh = static_cast<DWORD>(*f->size >> 32);
  tLastError = NO_ERROR;
  return static_cast<DWORD>(*f->size & 0xFFFFFFFFu);
}

BOOL InternetReadFile(HINTERNET file, void* buffer, DWORD toRead, DWORD* read) {
  if (!read || (!buffer && toRead)) return Fail(ERROR_INVALID_PARAMETER);
  *read = 0;
  auto f = Lookup<File>(file, Kind::File);
  if (!f) return 0;
  if (f->writing) return Fail(ERROR_INTERNET_INCORRECT_HANDLE_TYPE);
  auto c = Lookup<Connection>(f->connection, Kind::Connection);
  if (!c) return 0;
  if (f->failed) return Fail(ERROR_INTERNET_CONNECTION_ABORTED);
  char* out = static_cast<char*>(buffer);
  DWORD total = 0;
  // Fill the whole buffer unless the data ends first: from what was read ahead,
  // then from the socket. The end of the data (and with it the final reply) is
  // looked for only when the caller wants more than has arrived.
  while (total < toRead) {
    if (f->begin < f->end) {
      std::size_t n = std::min<std::size_t>(f->end - f->begin, toRead - total);
      std::memcpy(out + total, f->buffer.get() + f->begin, n);
      f->begin += n;
      total += static_cast<DWORD>(n);
      continue;
    }
    if (f->finished) break;
    char* into = out + total;
    std::size_t room = toRead - total;
    if (room < kDataBufferSize) {  // read ahead into the handle's buffer
      if (!f->buffer) f->buffer = std::make_unique<char[]>(kDataBufferSize);
      f->begin = f->end = 0;
      into = f->buffer.get();
      room = kDataBufferSize;
    }
    std::size_t got = 0;
    DWORD e = RecvSome(f->dataFd, into, room, c->receiveTimeoutMs, &got);
    if (e != NO_ERROR) {
      // A broken data connection: take the server's word on it too, to keep the
      // control connection in step, and fail the read.
      f->failed = true;
      CloseFileObject(*f, nullptr);
      DWORD ignored = NO_ERROR;
      FinalReply(*c, &ignored);
      *read = total;
      return Fail(e);
    }
    if (got == 0) {
      ::close(f->dataFd);
      f->dataFd = -1;
      DWORD err = NO_ERROR;
      if (!FinalReply(*c, &err)) {
        f->failed = true;
        *read = total;
        return Fail(err);
      }
      f->finished = true;
      break;
    }
    if (into == f->buffer.get())
      f->end = got;
    else
      total += static_cast<DWORD>(got);
  }
  *read = total;
  tLastError = NO_ERROR;
  return 1;
}

BOOL InternetWriteFile(HINTERNET file, const void* buffer, DWORD toWrite, DWORD* written) {
  if (!written || (!buffer && toWrite)) return Fail(ERROR_INVALID_PARAMETER);
  *written = 0;
  auto f = Lookup<File>(file, Kind::File);
  if (!f) return 0;
  if (!f->writing) return Fail(ERROR_INTERNET_INCORRECT_HANDLE_TYPE);
  auto c = Lookup<Connection>(f->connection, Kind::Connection);
  if (!c) return 0;
  if (f->failed || f->dataFd < 0) return Fail(ERROR_INTERNET_CONNECTION_ABORTED);
  const char* in = static_cast<const char*>(buffer);
  std::size_t left = toWrite;
  while (left > 0) {
    if (f->end == 0 && left >= kDataBufferSize) {  // large writes go out as they are
      if (DWORD e = SendAll(f->dataFd, in, left, c->sendTimeoutMs)) {
        f->failed = true;
        return Fail(e);
      }
      break;
    }
    if (!f->buffer) f->buffer = std::make_unique<char[]>(kDataBufferSize);
    std::size_t n = std::min(left, kDataBufferSize - f->end);
    std::memcpy(f->buffer.get() + f->end, in, n);
    f->end += n;
    in += n;
    left -= n;
    if (f->end == kDataBufferSize) {
      if (DWORD e = FlushWrites(*f, *c)) return Fail(e);
    }
  }
  *written = toWrite;
  tLastError = NO_ERROR;
  return 1;
}

namespace {

// The next entry of a search that matches its mask; false at the end.
bool NextEntry(Find& f, WIN32_FIND_DATAA* data) {
  while (f.next < f.listing.size()) {
    auto eol = f.listing.find('\n', f.next);
    if (eol == std::string::npos) eol = f.listing.size();
    auto entry = platform::ParseFtpListLine(std::string_view(f.listing).substr(f.next, eol - f.next), f.today);
    f.next = eol + 1;
    if (!entry || entry->name.size() >= sizeof(WIN32_FIND_DATAA::cFileName)) continue;
    if (!platform::WildcardMatch(f.mask, entry->name)) continue;
    if (!data) return true;
    WIN32_FIND_DATAA d;
    d.dwFileAttributes = entry->isFolder ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_NORMAL;
    d.ftLastWriteTime = DateTimeToFileTime(entry->modified);
    d.ftCreationTime = d.ftLastWriteTime;
    d.ftLastAccessTime = d.ftLastWriteTime;
    d.nFileSizeHigh = static_cast<DWORD>(entry->size >> 32);
    d.nFileSizeLow = static_cast<DWORD>(entry->size & 0xFFFFFFFFu);
    std::memcpy(d.cFileName, entry->name.c_str(), entry->name.size() + 1);
    *data = d;
    return true;
  }
  return false;
}

}  // namespace

HINTERNET FtpFindFirstFileA(HINTERNET connection, const char* pattern, WIN32_FIND_DATAA* data,
                            DWORD, DWORD_PTR context) {
  std::string text = pattern ? pattern : "";
  if (!SafeArgument(text.c_str())) {
    Fail(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto f = std::make_shared<Find>();
  std::string folder = text;
  f->mask = "*";
  auto slash = text.rfind('/');
  std::string last = slash == std::string::npos ? text : text.substr(slash + 1);
  if (last.find_first_of("*?") != std::string::npos) {
    f->mask = last;
    folder = slash == std::string::npos ? "" : text.substr(0, slash);
  }
  CallGuard c(connection);
  if (!c) return nullptr;
  DWORD err = NO_ERROR;
  if (!Command(*c, connection, context, "TYPE A", &err)) {
    Fail(err);
    return nullptr;
  }
  bool immediate = false;
  std::string preliminary;
  int fd = OpenData(*c, connection, folder.empty() ? "LIST" : "LIST " + folder, &err, &immediate,
                    &preliminary);
  if (fd < 0 && !immediate) {
    Fail(err);
    return nullptr;
  }
  if (fd >= 0) {
    char buf[16384];
    DWORD failure = NO_ERROR;
    for (;;) {
      std::size_t got = 0;
      failure = RecvSome(fd, buf, sizeof buf, c->receiveTimeoutMs, &got);
      if (failure != NO_ERROR || !got) break;
      if (f->listing.size() + got > kMaxListingSize) {  // more than any folder of ours
        failure = ERROR_NOT_ENOUGH_MEMORY;
        break;
      }
      f->listing.append(buf, got);
    }
    ::close(fd);
    if (failure != NO_ERROR) {
      // The server answers the broken transfer; its reply keeps the connection in step.
      DWORD ignored;
      FinalReply(*c, &ignored);
      Fail(failure);
      return nullptr;
    }
    if (!FinalReply(*c, &err)) {
      Fail(err);
      return nullptr;
    }
  }
  f->connection = connection;
  f->context = context;
  f->today = platform::clock().Now();
  if (!NextEntry(*f, data)) {
    Fail(ERROR_NO_MORE_FILES);
    return nullptr;
  }
  HINTERNET h = Register(f);
  c->child = h;
  tLastError = NO_ERROR;
  return h;
}

BOOL InternetFindNextFileA(HINTERNET find, void* data) {
  auto f = Lookup<Find>(find, Kind::Find);
  if (!f) return 0;
  if (!NextEntry(*f, static_cast<WIN32_FIND_DATAA*>(data))) return Fail(ERROR_NO_MORE_FILES);
  tLastError = NO_ERROR;
  return 1;
}

BOOL FtpCommandA(HINTERNET connection, BOOL expectResponse, DWORD, const char* command, DWORD_PTR context,
                 HINTERNET* ftpCommand) {
  if (ftpCommand) *ftpCommand = nullptr;
  if (expectResponse || !SafeArgument(command) || !*command) return Fail(ERROR_INVALID_PARAMETER);
  CallGuard c(connection);
  if (!c) return 0;
  DWORD err = NO_ERROR;
  int code = Command(*c, connection, context, command, &err);
  if (!code) return Fail(err);
  if (code >= 400) return Fail(ERROR_INTERNET_EXTENDED_ERROR);
  tLastError = NO_ERROR;
  return 1;
}

// ---- closing -------------------------------------------------------------------

namespace {

void CloseConnection(Connection& c, HINTERNET h) {
  if (c.child) {
    HINTERNET child = c.child;
    InternetCloseHandle(child);
  }
  Notify(c, h, 0, INTERNET_STATUS_HANDLE_CLOSING);
  if (c.fd >= 0 && !c.dead) {
    Notify(c, h, 0, INTERNET_STATUS_CLOSING_CONNECTION);
    // QUIT politely, without waiting long for the goodbye.
    c.receiveTimeoutMs = std::min<DWORD>(c.receiveTimeoutMs, 2000);
    c.sendTimeoutMs = std::min<DWORD>(c.sendTimeoutMs, 2000);
    DWORD ignored;
    Command(c, h, 0, "QUIT", &ignored);
  }
  if (c.fd >= 0) ::close(c.fd);
  c.fd = -1;
  c.dead = true;
  Notify(c, h, 0, INTERNET_STATUS_CONNECTION_CLOSED);
}

}  // namespace

BOOL InternetCloseHandle(HINTERNET handle) {
  std::shared_ptr<Object> o;
  {
    std::lock_guard lock(gMutex);
    auto it = gHandles.find(reinterpret_cast<std::uintptr_t>(handle));
    if (it == gHandles.end()) return Fail(ERROR_INVALID_HANDLE);
    o = it->second;
    gHandles.erase(it);
  }
  switch (o->kind) {
    case Kind::Session: {
      auto& s = static_cast<Session&>(*o);
      for (HINTERNET child : s.children) {
        if (auto c = Lookup<Connection>(child, Kind::Connection)) {
          Unregister(child);
          CloseConnection(*c, child);
        }
      }
      tLastError = NO_ERROR;
      return 1;
    }
    case Kind::Connection: {
      auto& c = static_cast<Connection&>(*o);
      CloseConnection(c, handle);
      tLastError = NO_ERROR;
      return 1;
    }
    case Kind::Find: {
      auto& f = static_cast<Find&>(*o);
      if (auto c = Lookup<Connection>(f.connection, Kind::Connection); c && c->child == handle) c->child = nullptr;
      tLastError = NO_ERROR;
      return 1;
    }
    case Kind::File: {
      auto& f = static_cast<File&>(*o);
      auto c = Lookup<Connection>(f.connection, Kind::Connection);
      bool open = f.dataFd >= 0;
      // What a write handle still holds goes out before the data connection closes;
      // a failure there fails the close below, after the server's reply.
      if (c && open && f.writing && !f.failed) FlushWrites(f, *c);
      CloseFileObject(f, c.get());
      if (!c) return 1;
      if (f.writing) {
        if (!open) return Fail(ERROR_INTERNET_CONNECTION_ABORTED);  // already failed
        // The upload counts only when the server confirms it.
        DWORD err = NO_ERROR;
        if (!FinalReply(*c, &err)) return Fail(err);
        if (f.failed) return Fail(ERROR_INTERNET_CONNECTION_ABORTED);
        tLastError = NO_ERROR;
        return 1;
      }
      if (open) {
        // A read stopped early: the server answers the broken transfer (426 or 226).
        DWORD ignored;
        FinalReply(*c, &ignored);
      }
      tLastError = NO_ERROR;
      return 1;
    }
  }
  return 1;
}

DWORD GetLastError() { return tLastError; }
void SetLastError(DWORD error) { tLastError = error; }

// ---- file times --------------------------------------------------------------------

namespace {
constexpr std::int64_t kDaysFrom1601To1970 = 134774;
constexpr std::int64_t kTicksPerSecond = 10000000;
}  // namespace

FILETIME DateTimeToFileTime(const platform::DateTime& t) {
  std::int64_t days = t.DayNumber() + kDaysFrom1601To1970;
  std::int64_t ticks = (days * 86400 + t.hour * 3600 + t.minute * 60 + t.second) * kTicksPerSecond +
                       static_cast<std::int64_t>(t.millisecond) * 10000;
  if (ticks < 0) ticks = 0;
  FILETIME ft;
  ft.dwLowDateTime = static_cast<DWORD>(static_cast<std::uint64_t>(ticks) & 0xFFFFFFFFu);
  ft.dwHighDateTime = static_cast<DWORD>(static_cast<std::uint64_t>(ticks) >> 32);
  return ft;
}

platform::DateTime FileTimeToDateTime(const FILETIME& ft) {
  std::int64_t ticks = static_cast<std::int64_t>((static_cast<std::uint64_t>(ft.dwHighDateTime) << 32) |
                                                 ft.dwLowDateTime);
  std::int64_t seconds = ticks / kTicksPerSecond;
  std::int64_t days = seconds / 86400;
  std::int64_t rest = seconds % 86400;
  platform::DateTime t = platform::DateTime::FromDayNumber(days - kDaysFrom1601To1970);
  t.hour = static_cast<int>(rest / 3600);
  t.minute = static_cast<int>(rest / 60 % 60);
  t.second = static_cast<int>(rest % 60);
  t.millisecond = static_cast<int>(ticks % kTicksPerSecond / 10000);
  return t;
}

}  // namespace wininet
