// Winsock-shaped TCP sockets with asynchronous selection on a window.
//
// Socket handles are our own ids, never reused: Linux hands out a closed fd number
// again at once, and a stale notification must never reach the next socket.
// WSAAsyncSelect is emulated over the window thread's epoll, level-triggered, with
// Winsock's re-arming rules:
//  - FD_READ is posted once and re-armed by every recv;
//  - FD_WRITE is posted once the connection is made, then again only after a send
//    that hit "would block" once room is back;
//  - FD_CONNECT is posted once, its error the connect's SO_ERROR as a WSA code
//    (a connect that completes or fails at once is still reported this way);
//  - FD_CLOSE is posted once, after pending data has been read (error 0 for an
//    orderly close, 10054 for a reset);
//  - FD_ACCEPT is posted once and re-armed by accept.
// Registering posts at once whatever already holds; closesocket drops queued
// notifications of the socket. Errors are WSA codes (WSAGetLastError), mapped from
// errno in one table.
#pragma once

#include "platform/msg/window.h"

#include <sys/socket.h>

#include <cstdint>

namespace msg {

using SOCKET = std::uintptr_t;
constexpr SOCKET INVALID_SOCKET = ~SOCKET(0);
constexpr int SOCKET_ERROR = -1;
constexpr std::uint32_t INADDR_NONE_VALUE = 0xffffffffu;

constexpr long FD_READ = 1;
constexpr long FD_WRITE = 2;
constexpr long FD_OOB = 4;
constexpr long FD_ACCEPT = 8;
constexpr long FD_CONNECT = 16;
constexpr long FD_CLOSE = 32;

constexpr int WSAEINTR = 10004;
constexpr int WSAEBADF = 10009;
constexpr int WSAEACCES = 10013;
constexpr int WSAEFAULT = 10014;
constexpr int WSAEINVAL = 10022;
constexpr int WSAEMFILE = 10024;
constexpr int WSAEWOULDBLOCK = 10035;
constexpr int WSAEINPROGRESS = 10036;
constexpr int WSAEALREADY = 10037;
constexpr int WSAENOTSOCK = 10038;
constexpr int WSAEMSGSIZE = 10040;
constexpr int WSAEADDRINUSE = 10048;
constexpr int WSAEADDRNOTAVAIL = 10049;
constexpr int WSAENETDOWN = 10050;
constexpr int WSAENETUNREACH = 10051;
constexpr int WSAECONNABORTED = 10053;
constexpr int WSAECONNRESET = 10054;
constexpr int WSAENOBUFS = 10055;
constexpr int WSAEISCONN = 10056;
constexpr int WSAENOTCONN = 10057;
constexpr int WSAESHUTDOWN = 10058;
constexpr int WSAETIMEDOUT = 10060;
constexpr int WSAECONNREFUSED = 10061;
constexpr int WSAEHOSTUNREACH = 10065;
constexpr int WSASYSNOTREADY = 10091;
constexpr int WSAVERNOTSUPPORTED = 10092;
constexpr int WSANOTINITIALISED = 10093;
constexpr int WSAHOST_NOT_FOUND = 11001;
constexpr int WSATRY_AGAIN = 11002;
constexpr int WSANO_RECOVERY = 11003;
constexpr int WSANO_DATA = 11004;

struct WSADATA {
  std::uint16_t wVersion = 0;      // low byte major, high byte minor
  std::uint16_t wHighVersion = 0;
  char szDescription[257] = {};
  char szSystemStatus[129] = {};
  std::uint16_t iMaxSockets = 0;
  std::uint16_t iMaxUdpDg = 0;
};

inline std::uint16_t MAKEWORD(unsigned low, unsigned high) {
  return static_cast<std::uint16_t>((low & 0xff) | ((high & 0xff) << 8));
}
inline int WSAGETSELECTEVENT(LPARAM l) { return static_cast<int>(l & 0xffff); }
inline int WSAGETSELECTERROR(LPARAM l) { return static_cast<int>((l >> 16) & 0xffff); }
inline LPARAM WSAMAKESELECTREPLY(int event, int error) {
  return static_cast<LPARAM>((static_cast<std::uint32_t>(error) << 16) | (static_cast<std::uint32_t>(event) & 0xffff));
}

// Starts the library: 0, or WSAVERNOTSUPPORTED when the version asked for is below 1.1.
// Socket calls before a start fail with WSANOTINITIALISED.
int WSAStartup(std::uint16_t version, WSADATA* data);
int WSACleanup();
int WSAGetLastError();
void WSASetLastError(int code);
// No call here ever blocks, so there is never a blocking call to cancel.
bool WSAIsBlocking();
int WSACancelBlockingCall();
// errno to WSA code: the one table of the layer.
int WsaErrorFromErrno(int err);

SOCKET socket(int af, int type, int protocol);  // always non-blocking
int bind(SOCKET s, const sockaddr* addr, socklen_t len);
int connect(SOCKET s, const sockaddr* addr, socklen_t len);
// For tests: from now on a connect to `address` (IPv4, network byte order) on `port` goes
// to port `to` of that address instead (0: as asked again), so that a test server on a
// port of its own stands in for one on a port only root may open (21, 990) while the
// program goes by the port it was given. The program sets none.
void RedirectPort(std::uint32_t address, std::uint16_t port, std::uint16_t to);
int listen(SOCKET s, int backlog);
SOCKET accept(SOCKET s, sockaddr* addr, socklen_t* len);
int send(SOCKET s, const char* buf, int len, int flags);  // never raises SIGPIPE
int recv(SOCKET s, char* buf, int len, int flags);
int shutdown(SOCKET s, int how);
int closesocket(SOCKET s);
int setsockopt(SOCKET s, int level, int name, const void* value, socklen_t len);
int getsockopt(SOCKET s, int level, int name, void* value, socklen_t* len);
int getsockname(SOCKET s, sockaddr* addr, socklen_t* len);
int getpeername(SOCKET s, sockaddr* addr, socklen_t* len);
// Bytes waiting to be read (FIONREAD).
int BytesReadable(SOCKET s);
// The socket's file descriptor, -1 for an unknown handle (for tests and TLS code).
int SocketFd(SOCKET s);
int WSAAsyncSelect(SOCKET s, HWND hwnd, UINT message, long events);

// A dotted quad (classic forms: "a.b.c.d", "a.b.c", hex and octal parts) in network
// byte order, INADDR_NONE_VALUE for anything else.
std::uint32_t inet_addr(const char* text);
// The first IPv4 address of a host name (network byte order): 0, or 11001 to 11004.
int ResolveHostName(const char* name, std::uint32_t* address);
// The machine's host name: 0 or SOCKET_ERROR with the WSA code set.
int gethostname(char* buffer, int size);

}  // namespace msg
