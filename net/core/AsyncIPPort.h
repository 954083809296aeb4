// One outgoing TCP connection over IPv4 on a non-blocking socket whose events
// arrive as message 1125 on the object's hidden window. Received bytes go into a
// LineFIFO that cuts them into lines (or hands them on as blocks); every event
// passes through the connection's CFirewall first. Nothing here waits: the waiting
// callers pump messages until the event they need has arrived.
#pragma once

#include <cstdint>

#include "net/core/DynStr.h"
#include "net/core/Firewall.h"
#include "net/core/LineFIFO.h"
#include "net/core/Wsock.h"
#include "platform/msg/socket.h"

// The socket notification message (WM_USER + 101).
inline constexpr std::uint32_t kSocketMessage = 1125;

class CAsyncIPPort : public CWsock {
 public:
  CAsyncIPPort() = default;
  ~CAsyncIPPort() override;

  int Init();

  std::intptr_t WndProc(std::uint32_t message, std::uintptr_t first, std::intptr_t second) override;
  int Config(ConfigSetting& setting, const char** result) override;
  const char* LocalHost() override;
  // The receive loop. kind: 0 read notification, 1 drain before a disconnect,
  // 2 close notification, 3 reading switched on before the connection is made.
  virtual int ReceiveData(int kind);

  // The six events, in the order the derived classes implement them.
  virtual int OnConnected(int code) = 0;
  virtual int OnDisconnected(int code) = 0;
  virtual int OnDataIn(const char* bytes, std::uint32_t count, bool line) = 0;
  virtual int OnError(int code, const char* text) = 0;
  virtual int OnReadyToSend() = 0;
  virtual int OnStatus(const char* text, int code) = 0;

  // true connects (the result arrives as the connect notification), false disconnects.
  int Connect(bool connect);
  int Send(const char* bytes, std::uint32_t count, int flags, bool tunnelCheck);
  // The code's high 16 bits are the error reported with the disconnect.
  int Disconnect(std::uint32_t code);
  int CloseSocket();

  int SetRemoteHost(const char* text);
  const char* GetRemoteHost();
  int SetRemotePort(std::int32_t port);
  int SetEOL(const char* bytes, std::uint32_t length);
  // 1 to 65536 bytes (a smaller value gives 1, a larger 65536); only without a socket.
  int SetMaxLineLength(std::int32_t n);
  int SetAcceptData(bool flag);
  int SetLinger(bool flag);
  int SetKeepAlive(bool flag);
  int SetTcpNoDelay(bool flag);
  int SetInBufferSize(std::int32_t n);
  int SetOutBufferSize(std::int32_t n);
  int SetOOBInline(bool flag);

  // Gives received bytes back to the front of what is still to be read (the proxy
  // layer's bytes behind its reply) and asks for a read pass to hand them on.
  void ReturnReceived(const char* bytes, std::uint32_t count);

  bool IsSocketConnected() const { return Connected; }
  // The peer has ended its side (its close or reset has arrived), whether or not
  // bytes it sent before are still unread; true without a socket.
  bool PeerHasClosed() const;
  // Received bytes still held after the peer closed, not yet handed on.
  bool HasBufferedInput() const { return Buffer.Count() != 0 || Drained.Length() != 0; }

  std::int32_t InBufferSize = 2048;
  std::int32_t OutBufferSize = 2048;
  msg::SOCKET Socket = msg::INVALID_SOCKET;
  std::uint32_t RemoteAddress = 0;  // network byte order
  DynStr RemoteHost;
  std::int32_t RemotePort = 0;
  std::int32_t LocalPort = 0;
  std::uint32_t PendingDisconnectCode = 0;
  // A reset or abort that a read or a send met: the call took the socket's error
  // with it, so the close notice (or the end of stream) that follows carries none.
  int ResetCode = 0;
  std::int32_t BytesSent = 0;
  CFirewall Firewall;
  bool Connected = false;
  bool AcceptData = true;
  bool Receiving = false;
  bool Linger = true;
  bool KeepAlive = false;
  bool Closing = false;
  bool TcpNoDelay = false;
  bool ReadyToSend = true;
  // Every byte received or sent moves the deadline on (unless AbsoluteTimeout). The
  // command-and-reply protocols turn it off: there only what the caller sends moves
  // it (CIPPortMsg::SendAll), and a reply is timed as a whole from the moment it is
  // awaited, so a server that keeps sending without ever ending its reply (or keeps
  // the connection busy underneath it) still meets the time-out.
  bool TrafficMovesDeadline = true;
  LineFIFO Buffer;

 protected:
  // Hands on the bytes (moving the deadline on, see TrafficMovesDeadline) through the
  // firewall.
  int Deliver(const char* bytes, std::uint32_t count, bool line);
  // Reading is allowed: AcceptData, or a firewall negotiation that needs the replies.
  bool ReadingAllowed() const;
  // Hands on what a closed connection left behind, while reading is allowed:
  // complete lines, then (once nothing more can come) the unfinished rest.
  void DeliverLeftovers();

  // Bytes read after the peer closed that did not fit into the line buffer.
  DynStr Drained;

 private:
  // Reads everything the socket still holds into the buffer (and Drained), so that a
  // close while reading is paused loses nothing.
  void DrainSocket();
  void ApplySocketOptions();
};
