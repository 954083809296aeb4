/*
 * Drives one TCP connection from socket notifications: WndProc turns them into reads, a
 * ready-to-send signal, a connect result or a disconnect. Incoming bytes go through ReceiveData
 * into Buffer and out through Deliver as lines or pieces; Drained holds what Buffer had no room
 * for, and its bytes come later in the stream than Buffer's. Handlers run inside these loops and
 * may pause reading, interrupt or close the socket, so that state is tested again after a
 * delivery. A Disconnect made while Receiving is set only records its code and is carried out once
 * the loop ends.
 */
#include "net/core/AsyncIPPort.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>

namespace {

// These codes go back to the caller without an error event. Would-block just means that the socket
// is empty for now, and a reset or abort is kept in ResetCode and reported with the disconnect
// instead.
bool QuietReceiveError(int code) {
  return code == msg::WSAEWOULDBLOCK || code == msg::WSAENOTSOCK || code == msg::WSAECONNABORTED ||
         code == msg::WSAECONNRESET;
}

}  // namespace

// Closes the socket directly, not through Disconnect: the derived part that implements the events
// is already destroyed here, so none may be raised.
CAsyncIPPort::~CAsyncIPPort() {
  if (msg::WSAIsBlocking()) msg::WSACancelBlockingCall();
  if (Socket != msg::INVALID_SOCKET) {
    msg::WSAAsyncSelect(Socket, Window, 0, 0);
    msg::closesocket(Socket);
    Socket = msg::INVALID_SOCKET;
  }
}

// Returns 1 on success and 0 on failure, unlike the setters below, where 0 means success.
int CAsyncIPPort::Init() {
  if (!CWsock::Init(true)) return 0;
  InBufferSize = 2048;
  OutBufferSize = 2048;
  Socket = msg::INVALID_SOCKET;
  RemoteAddress = 0;
  RemotePort = 0;
  LocalPort = 0;
  PendingDisconnectCode = 0;
  ResetCode = 0;
  BytesSent = 0;
  Connected = false;
  AcceptData = true;
  Receiving = false;
  Linger = true;
  KeepAlive = false;
  Closing = false;
  TcpNoDelay = false;
  ReadyToSend = true;
  // The firewall passes events on through its owner, so this link must stand before a notification
  // can arrive.
  Firewall.Owner = this;
  Buffer.SetEOL(nullptr, 0);
  return Buffer.SetSize(2048) ? 1 : 0;
}

bool CAsyncIPPort::ReadingAllowed() const {
  return AcceptData || (Firewall.FirewallType != fwNone && Firewall.Negotiating);
}

int CAsyncIPPort::Deliver(const char* bytes, std::uint32_t count, bool line) {
  if (!AbsoluteTimeout && TrafficMovesDeadline) SetDeadline();
  return Firewall.OnDataIn(bytes, count, line);
}

std::intptr_t CAsyncIPPort::WndProc(std::uint32_t message, std::uintptr_t first, std::intptr_t second) {
  // A notification still queued for a socket that has since been closed or replaced carries the
  // old handle in first, and must not act on the present connection.
  if (message != kSocketMessage || Socket == msg::INVALID_SOCKET || first != Socket)
    return CWsock::WndProc(message, first, second);
  ActionScope scope(*this);  // a handler below may delete the component
  const int event = msg::WSAGETSELECTEVENT(second);
  const int error = msg::WSAGETSELECTERROR(second);
  switch (event) {
    case msg::FD_READ:
      // A handler that pumps messages can bring a second read notification in here while the first
      // is still in its loop. That one is dropped, because the outer loop goes on receiving by
      // itself; a nested loop would deliver bytes out of order.
      if (!ReadingAllowed() || Receiving) break;
      Receiving = true;
      ReceiveData(0);
      Receiving = false;
      // A disconnect asked for inside the loop that ended early (reading paused or
      // interrupted) is still owed: without it the socket would stay open, silent.
      if (Closing && Socket != msg::INVALID_SOCKET) Disconnect(PendingDisconnectCode);
      break;
    case msg::FD_WRITE:
      ReadyToSend = true;
      Firewall.ForwardReadyToSend();
      break;
    case msg::FD_CONNECT:
      Connected = true;
      SetOOBInline(true);
      if (error) {
        // Cleared before the event, so that the handler already finds the connection marked as not
        // made.
        Connected = false;
        Firewall.OnConnected(error);
        CloseSocket();
      } else {
        Firewall.OnConnected(0);
      }
      break;
    case msg::FD_CLOSE: {
      // Hands on what it can while reading is allowed, and returns at once when reading is paused.
      // DrainSocket then collects the rest without delivering it, and only after that may
      // Disconnect close the socket.
      ReceiveData(2);
      // Whatever the reader has not taken yet (it may have paused after a line)
      // must survive the close.
      DrainSocket();
      // A reset is a reset whether the close notice or a read saw it first.
      std::uint32_t code = static_cast<std::uint32_t>(second);
      // The reply macro puts the error into the high 16 bits and the event into the low ones. With
      // ResetCode 10054 (0x2746) the high half becomes 0x2746, and Disconnect shifts it down again
      // to report 10054.
      if (error == 0 && ResetCode != 0)
        code = static_cast<std::uint32_t>(msg::WSAMAKESELECTREPLY(event, ResetCode));
      Disconnect(code);
      break;
    }
    default:
      break;
  }
  return 0;
}

// Ends when recv reports no more data, the end of the stream or an error. No handler is called for
// the bytes, so this works while reading is paused.
void CAsyncIPPort::DrainSocket() {
  while (Socket != msg::INVALID_SOCKET) {
    char* area = nullptr;
    std::uint32_t room = 0;
    // Once Drained holds anything, later bytes must go there too, even if Buffer has room again;
    // otherwise they would overtake the ones already waiting.
    if (Drained.Length() == 0) Buffer.WriteArea(&area, &room);
    if (room > 0) {
      int got = msg::recv(Socket, area, static_cast<int>(std::min<std::uint32_t>(room, INT_MAX)), 0);
      if (got <= 0) return;
      Buffer.Commit(static_cast<std::uint32_t>(got));
    } else {
      char block[4096];
      int got = msg::recv(Socket, block, sizeof block, 0);
      if (got <= 0) return;
      if (Drained.Append(block, static_cast<std::uint32_t>(got)) != 0) {
        OnError(core_error::kOutOfMemory, "Out of memory.");
        return;
      }
    }
  }
}

// Returns 0, a socket error code or the result of a delivery or disconnect. Kinds 2 and 3 read on
// until the socket has nothing more, while kind 1 makes a single receive and leaves any repeating
// to Disconnect.
int CAsyncIPPort::ReceiveData(int kind) {
  while (Socket != msg::INVALID_SOCKET) {
    // 1. Nothing while reading is paused or an interrupt waits.
    if (!ReadingAllowed() || InterruptRequest) return 0;
    // 2. Every complete line (in block mode: everything) already buffered.
    const char* bytes;
    std::uint32_t count;
    bool stopped = false;
    while (Buffer.GetLine(&bytes, &count)) {
      Deliver(bytes, count, true);
      if (Socket == msg::INVALID_SOCKET) return 0;
      if (!ReadingAllowed() || InterruptRequest) {
        // The flag is needed because break leaves only the inner loop. What is still buffered
        // stays for the next pass.
        stopped = true;
        break;
      }
    }
    if (stopped) return 0;
    // 3. A buffer full of one unfinished line goes up as a piece (a CR at its very
    // end stays: the LF that completes the line end is still to come).
    char* area = nullptr;
    std::uint32_t room = 0;
    Buffer.WriteArea(&area, &room);
    if (room == 0) {
      if (Buffer.GetPiece(&bytes, &count)) {
        // A non-zero result from the handler ends the pass here, while the result of a complete
        // line is ignored above.
        if (int r = Deliver(bytes, count, false)) return r;
      }
      continue;
    }
    // 4. A disconnect asked for by a handler during this loop.
    if (Closing && kind == 0) {
      // With Receiving still set, Disconnect would only postpone itself once more.
      Receiving = false;
      return Disconnect(PendingDisconnectCode);
    }
    // 5. Receive in place; bytes kept from a close come before the socket's.
    int got;
    if (Drained.Length() != 0) {
      // Takes no more than fits: with 3000 bytes kept and room for 2048, this pass takes 2048 and
      // leaves 952 for the next one.
      got = static_cast<int>(std::min(room, Drained.Length()));
      std::memcpy(area, Drained.Data(), static_cast<std::size_t>(got));
      Drained.DropFront(static_cast<std::uint32_t>(got));
    } else {
      got = msg::recv(Socket, area, static_cast<int>(std::min<std::uint32_t>(room, INT_MAX)), 0);
    }
    // 6. While negotiating with a proxy, bytes go up at once, unbuffered.
    if (got > 0 && Firewall.Negotiating) return Deliver(area, static_cast<std::uint32_t>(got), false);
    // 7. Errors.
    if (got < 0) {
      int code = msg::WSAGetLastError();
      // Remembered because the socket reports such an error once; the disconnect that follows
      // takes its code from here.
      if (code == msg::WSAECONNRESET || code == msg::WSAECONNABORTED) ResetCode = code;
      if (QuietReceiveError(code)) return code;
      char text[64];
      std::snprintf(text, sizeof text, "socket error in recv: %d", code);
      Firewall.ForwardError(code, text);
      return code;
    }
    // 8. A read notification: buffer the bytes and cut lines.
    if (got > 0 && kind == 0) {
      Buffer.Commit(static_cast<std::uint32_t>(got));
      continue;
    }
    // 9. The peer closed, or a drain, close or early read: hand on everything
    // (while more may follow, a line end cut in two keeps its first half).
    if (got > 0) Buffer.Commit(static_cast<std::uint32_t>(got));
    // Kind 0 gets here only at the end of the stream (got is 0), as its received bytes went back
    // to the top in step 8.
    while (ReadingAllowed() && Buffer.GetLine(&bytes, &count)) {
      Deliver(bytes, count, true);
      if (Socket == msg::INVALID_SOCKET) return 0;
    }
    // Kind 1 counts as the end even when bytes came, because the socket is about to be closed and
    // an unfinished line has no later chance.
    const bool more = got > 0 && kind != 1;
    if (ReadingAllowed() && (more ? Buffer.GetPiece(&bytes, &count) : Buffer.GetAll(&bytes, &count))) {
      Deliver(bytes, count, false);
      if (Socket == msg::INVALID_SOCKET) return 0;
    }
    if (kind == 1) return 0;
    if (got > 0) continue;
    // Cleared first so that the Disconnect below really closes the socket instead of leaving a
    // request behind.
    Receiving = false;
    if (kind != 0) return 0;
    // The end of a stream whose reset an earlier read or send already met is that reset.
    std::uint32_t code = PendingDisconnectCode;
    if (code == 0 && ResetCode != 0)
      code = static_cast<std::uint32_t>(msg::WSAMAKESELECTREPLY(msg::FD_CLOSE, ResetCode));
    return Disconnect(code);
  }
  return 0;
}

// Fills Buffer first and keeps the excess in Drained: 10 bytes with room for 6 put 6 into Buffer
// and 4 into Drained. If Drained already holds bytes, Buffer is left alone and all of these go in
// front of them.
void CAsyncIPPort::ReturnReceived(const char* bytes, std::uint32_t count) {
  if (count == 0) return;
  // Whatever is kept in Drained came later than these bytes: they go in front.
  if (Drained.Length() == 0) {
    std::uint32_t n = std::min(count, Buffer.Room());
    if (n != 0 && Buffer.Put(bytes, n)) {
      bytes += n;
      count -= n;
    }
  }
  if (count != 0) {
    // Holds the old content while Drained is rewritten as the returned bytes followed by it.
    DynStr later;
    if (later.Set(Drained.Length(), Drained.Data()) != 0 || Drained.Set(count, bytes) != 0 ||
        Drained.Append(later.Data(), later.Length()) != 0) {
      OnError(core_error::kOutOfMemory, "Out of memory.");
      return;
    }
  }
  // Posted and not called directly, so the handlers run from the message loop and not inside the
  // caller. The bytes have already left the socket, so it would not announce them again.
  if (Socket != msg::INVALID_SOCKET) msg::PostMessage(Window, kSocketMessage, Socket, msg::FD_READ);
}

// The conditions are tested on every round, since a handler may pause reading, interrupt or start
// a new connection, and in the last case the old bytes must not mix with the new stream.
void CAsyncIPPort::DeliverLeftovers() {
  while (Socket == msg::INVALID_SOCKET && ReadingAllowed() && !InterruptRequest) {
    const char* bytes;
    std::uint32_t count;
    if (Buffer.GetLine(&bytes, &count)) {
      Deliver(bytes, count, true);
      continue;
    }
    if (Drained.Length() != 0) {
      std::uint32_t room = Buffer.Room();
      if (room == 0) {
        if (Buffer.GetPiece(&bytes, &count)) Deliver(bytes, count, false);
        continue;
      }
      // Moves the next part of Drained behind what Buffer holds, so that a line split between the
      // two is put together before it is cut.
      std::uint32_t n = std::min(room, Drained.Length());
      Buffer.Put(Drained.Data(), n);
      Drained.DropFront(n);
      continue;
    }
    // Nothing more can come: the unfinished rest goes up as a piece.
    if (Buffer.GetAll(&bytes, &count)) Deliver(bytes, count, false);
    return;
  }
}

// A return of 0 means only that the attempt has started. A failure found here closes the socket
// again and comes back as the result, without an event.
int CAsyncIPPort::Connect(bool connect) {
  if (!connect) return Disconnect(0);
  Message.Clear();
  PendingDisconnectCode = 0;
  if (Socket != msg::INVALID_SOCKET) {
    Message.SetText("Already connected. If you want to reconnect, close the current connection first.");
    return core_error::kAlreadyConnected;
  }
  Closing = false;
  ResetCode = 0;
  Buffer.SetSize(Buffer.Size());
  // Unread bytes of the previous connection end here; whoever wants them must take them before
  // connecting again.
  Drained.Clear();
  const bool viaFirewall = Firewall.FirewallType != fwNone;
  const std::uint32_t address = viaFirewall ? Firewall.FirewallAddress : RemoteAddress;
  const std::int32_t port = viaFirewall ? Firewall.FirewallPort : RemotePort;
  if (address == 0) {
    Message.SetText(viaFirewall ? "The FirewallHost address is invalid (0.0.0.0)."
                                : "The RemoteHost address is invalid (0.0.0.0).");
    return core_error::kInvalidAddress;
  }
  if (port == 0) {
    Message.SetText(viaFirewall ? "The FirewallPort is invalid (0)."
                                : "RemotePort can't be zero. Please specify a valid service port number.");
    return core_error::kInvalidPort;
  }
  Connected = false;
  Socket = msg::socket(AF_INET, SOCK_STREAM, 0);
  if (Socket == msg::INVALID_SOCKET) return msg::WSAGetLastError();

  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = LocalAddress;
  // Port 0 lets the system choose a free local port.
  local.sin_port = 0;
  int code = 0;
  if (msg::bind(Socket, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) code = msg::WSAGetLastError();
  if (!code) {
    ApplySocketOptions();
    // Must come before connect: it makes the socket non-blocking and registers for the
    // notification that brings the result.
    if (msg::WSAAsyncSelect(Socket, Window, kSocketMessage,
                            msg::FD_READ | msg::FD_WRITE | msg::FD_CONNECT | msg::FD_CLOSE) != 0)
      code = msg::WSAGetLastError();
  }
  if (!code) {
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_addr.s_addr = address;
    target.sin_port = htons(static_cast<std::uint16_t>(port));
    if (msg::connect(Socket, reinterpret_cast<sockaddr*>(&target), sizeof target) != 0) {
      int e = msg::WSAGetLastError();
      // Would-block is the normal answer of a non-blocking connect and means that the attempt is
      // under way.
      if (e != msg::WSAEWOULDBLOCK) code = e;
    }
  }
  if (code) {
    CloseSocket();
    return code;
  }
  return 0;
}

void CAsyncIPPort::ApplySocketOptions() {
  int on = KeepAlive ? 1 : 0;
  msg::setsockopt(Socket, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
  // The option works the other way round from the field: with Linger false it is switched on with
  // a time of 0, which makes close drop unsent data and reset the connection. With Linger true the
  // system's ordinary close applies.
  linger lg{Linger ? 0 : 1, 0};
  msg::setsockopt(Socket, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
  // Sizes up to 2048 are not passed on, so the default of 2048 leaves the system's own buffer size
  // in force.
  if (InBufferSize > 2048) msg::setsockopt(Socket, SOL_SOCKET, SO_RCVBUF, &InBufferSize, sizeof InBufferSize);
  if (OutBufferSize > 2048) msg::setsockopt(Socket, SOL_SOCKET, SO_SNDBUF, &OutBufferSize, sizeof OutBufferSize);
  SetOOBInline(true);
  if (TcpNoDelay) {
    int one = 1;
    msg::setsockopt(Socket, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  }
}

// Returns 0 only when all the bytes were taken. With tunnelCheck the firewall decides whether the
// connection is up; without it the bare socket connection is enough, as it is before a proxy
// negotiation has finished.
int CAsyncIPPort::Send(const char* bytes, std::uint32_t count, int flags, bool tunnelCheck) {
  Message.Clear();
  const bool connected = tunnelCheck ? Firewall.IsConnected() : Connected;
  if (!connected) {
    msg::WSASetLastError(msg::WSAENOTCONN);
    return msg::WSAENOTCONN;
  }
  if (count == 0) return 0;
  const int asked = static_cast<int>(std::min<std::uint32_t>(count, INT_MAX));
  int n = msg::send(Socket, bytes, asked, flags);
  if (n < 0) {
    BytesSent = 0;
    const int code = msg::WSAGetLastError();
    if (code == msg::WSAECONNRESET || code == msg::WSAECONNABORTED) ResetCode = code;
    return code;
  }
  if (!AbsoluteTimeout && TrafficMovesDeadline) SetDeadline();
  BytesSent = n;
  // A partial send is reported as would-block with the progress in BytesSent: if 3000 of 5000
  // bytes were taken, the caller has to send the remaining 2000 from offset 3000.
  if (static_cast<std::uint32_t>(n) < count) {
    msg::WSASetLastError(msg::WSAEWOULDBLOCK);
    return msg::WSAEWOULDBLOCK;
  }
  return 0;
}

// Without a socket this only resets the flags. Otherwise it stops notifications, delivers what is
// still readable, raises the disconnect event if the connection had been made, and closes.
int CAsyncIPPort::Disconnect(std::uint32_t code) {
  if (Socket == msg::INVALID_SOCKET) {
    CloseSocket();
    return 0;
  }
  msg::WSAAsyncSelect(Socket, Window, 0, 0);
  // The caller is a handler inside the receive loop, which still uses the socket and Buffer.
  // Notifications are already off, so the loop or WndProc has to finish the job.
  if (Receiving) {
    Closing = true;
    PendingDisconnectCode = code;
    return 0;
  }
  if (AcceptData) {
    ReceiveData(1);
    // Each call takes one bufferful. With 5000 bytes in Drained and room for 2048 each time, the
    // calls take 2048, 2048 and 904. A pause or an interrupt ends the loop and leaves the rest for
    // DeliverLeftovers.
    while (Socket != msg::INVALID_SOCKET && ReadingAllowed() && !InterruptRequest && Drained.Length() != 0)
      ReceiveData(1);
  }
  if (Connected) {
    // Cleared before the event: a handler that calls Disconnect again then closes the socket
    // without raising a second event.
    Connected = false;
    Firewall.OnDisconnected(static_cast<int>((code >> 16) & 0xffff));
  }
  int result = 0;
  // Tested again because the handlers above may already have closed it.
  if (Socket != msg::INVALID_SOCKET) {
    if (msg::closesocket(Socket) != 0) result = msg::WSAGetLastError();
    Socket = msg::INVALID_SOCKET;
  }
  CloseSocket();
  return result;
}

bool CAsyncIPPort::PeerHasClosed() const {
  const int fd = Socket == msg::INVALID_SOCKET ? -1 : msg::SocketFd(Socket);
  if (fd < 0) return true;
  pollfd p{fd, POLLRDHUP, 0};
  // The time-out of 0 makes poll answer at once. POLLHUP and POLLERR are reported without being
  // asked for, so only POLLRDHUP is in the request.
  return ::poll(&p, 1, 0) == 1 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

// Closes without an event and makes reading allowed for the next connection. Buffer and Drained
// are left as they are, so input held back by a pause can still be fetched through SetAcceptData.
int CAsyncIPPort::CloseSocket() {
  if (Socket != msg::INVALID_SOCKET) {
    msg::closesocket(Socket);
    Socket = msg::INVALID_SOCKET;
  }
  Connected = false;
  BytesSent = 0;
  AcceptData = true;
  Receiving = false;
  return 0;
}

int CAsyncIPPort::SetRemoteHost(const char* text) {
  Message.Clear();
  // Behind a firewall the name is only stored, not resolved: Connect goes to the firewall's
  // address, and RemoteAddress stays unchanged.
  if (Firewall.FirewallType != fwNone) return RemoteHost.SetText(text) ? core_error::kOutOfMemory : 0;
  if (Socket != msg::INVALID_SOCKET) {
    Message.SetText("You cannot change the RemoteHost at this time. A connection is in progress.");
    return core_error::kRemoteHostBusy;
  }
  if (RemoteHost.SetText(text)) return core_error::kOutOfMemory;
  return ResolveAddress(&RemoteAddress, text);
}

const char* CAsyncIPPort::GetRemoteHost() {
  if (Firewall.FirewallType != fwNone) return RemoteHost.Data();
  if (RemoteAddress == 0) return "";
  return FormatAddress(RemoteAddress);
}

int CAsyncIPPort::SetRemotePort(std::int32_t port) {
  Message.Clear();
  if (Socket != msg::INVALID_SOCKET) {
    Message.SetText("You cannot change the RemotePort at this time. A connection is in progress.");
    return core_error::kRemotePortBusy;
  }
  RemotePort = port;
  return 0;
}

int CAsyncIPPort::SetEOL(const char* bytes, std::uint32_t length) {
  Message.Clear();
  if (!Buffer.SetEOL(bytes, length)) return core_error::kOutOfMemory;
  // Bytes already buffered may contain complete lines under the new line end, and the socket sends
  // no new notification for them.
  if (Connected) msg::PostMessage(Window, kSocketMessage, Socket, msg::FD_READ);
  return 0;
}

int CAsyncIPPort::SetMaxLineLength(std::int32_t n) {
  Message.Clear();
  if (Socket != msg::INVALID_SOCKET) {
    Message.SetText("You cannot change MaxLineSize at this time. A connection is in progress.");
    return core_error::kMaxLineSizeBusy;
  }
  // A buffer without room could never take a byte: at least 1, at most 64 KB.
  n = std::clamp<std::int32_t>(n, 1, 65536);
  return Buffer.SetSize(static_cast<std::uint32_t>(n)) ? 0 : core_error::kOutOfMemory;
}

// Switching off only sets the flag. Switching on has to start a pass itself, because bytes
// buffered during the pause raise no notification: by message when connected, directly before
// that, and from the leftovers once the socket is gone.
int CAsyncIPPort::SetAcceptData(bool flag) {
  AcceptData = flag;
  if (!flag) return 0;
  if (Connected) {
    msg::PostMessage(Window, kSocketMessage, Socket, msg::FD_READ);
  } else if (Socket != msg::INVALID_SOCKET) {
    if (TimeoutMs >= 0) ReceiveData(3);
  } else if (HasBufferedInput()) {
    ActionScope scope(*this);
    DeliverLeftovers();
  }
  return 0;
}

int CAsyncIPPort::SetLinger(bool flag) {
  Message.Clear();
  if (Socket != msg::INVALID_SOCKET) {
    linger lg{flag ? 0 : 1, 0};
    if (msg::setsockopt(Socket, SOL_SOCKET, SO_LINGER, &lg, sizeof lg) != 0) return msg::WSAGetLastError();
  }
  // Stored only after the socket has accepted it, so after a failure the field still matches the
  // socket.
  Linger = flag;
  return 0;
}

int CAsyncIPPort::SetKeepAlive(bool flag) {
  Message.Clear();
  KeepAlive = flag;
  if (Socket == msg::INVALID_SOCKET) return 0;
  int on = flag ? 1 : 0;
  if (msg::setsockopt(Socket, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on) != 0) {
    int code = msg::WSAGetLastError();
    socklen_t len = sizeof on;
    // After a refusal the field takes the socket's actual state instead of the requested one.
    if (msg::getsockopt(Socket, SOL_SOCKET, SO_KEEPALIVE, &on, &len) == 0) KeepAlive = on != 0;
    return code;
  }
  return 0;
}

int CAsyncIPPort::SetTcpNoDelay(bool flag) {
  Message.Clear();
  if (Socket != msg::INVALID_SOCKET) {
    int on = flag ? 1 : 0;
    if (msg::setsockopt(Socket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) != 0) return msg::WSAGetLastError();
  }
  TcpNoDelay = flag;
  return 0;
}

// The value is kept even without a socket, and Connect then applies it through ApplySocketOptions.
// One of 2048 or less leaves an open socket's size as it is.
int CAsyncIPPort::SetInBufferSize(std::int32_t n) {
  Message.Clear();
  InBufferSize = n;
  if (n > 2048 && Socket != msg::INVALID_SOCKET &&
      msg::setsockopt(Socket, SOL_SOCKET, SO_RCVBUF, &n, sizeof n) != 0)
    return msg::WSAGetLastError();
  return 0;
}

int CAsyncIPPort::SetOutBufferSize(std::int32_t n) {
  Message.Clear();
  OutBufferSize = n;
  if (n > 2048 && Socket != msg::INVALID_SOCKET &&
      msg::setsockopt(Socket, SOL_SOCKET, SO_SNDBUF, &n, sizeof n) != 0)
    return msg::WSAGetLastError();
  return 0;
}

// Inline urgent data arrives in the ordinary stream, so ReceiveData needs no separate path for it.
int CAsyncIPPort::SetOOBInline(bool flag) {
  int on = flag ? 1 : 0;
  if (msg::setsockopt(Socket, SOL_SOCKET, SO_OOBINLINE, &on, sizeof on) != 0) return msg::WSAGetLastError();
  return 0;
}

const char* CAsyncIPPort::LocalHost() {
  if (Connected) {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    // On a connected socket this is the address of the interface in use, which can differ from the
    // general answer on a machine with several.
    if (msg::getsockname(Socket, reinterpret_cast<sockaddr*>(&a), &len) == 0) return FormatAddress(a.sin_addr.s_addr);
  }
  return CWsock::LocalHost();
}

// A query writes its answer through result, while an assignment uses the matching setter and
// returns its code. Names not handled here go on to the base class.
int CAsyncIPPort::Config(ConfigSetting& setting, const char** result) {
  const bool q = setting.Query;
  const char* value = setting.Value.Data();
  if (setting.Is("FirewallData")) {
    // The stored data is never given out: a query gets the empty text.
    if (q) return AnswerText("", result);
    return Firewall.FirewallData.SetText(value) ? core_error::kOutOfMemory : 0;
  }
  if (setting.Is("MaxLineLength")) {
    if (q) return AnswerNumber(static_cast<std::int32_t>(Buffer.Size()), result);
    return SetMaxLineLength(ConfigValueInt(value));
  }
  // Can only be queried; an assignment falls through to the base class.
  if (setting.Is("SocketHandle") && q)
    return AnswerNumber(Socket == msg::INVALID_SOCKET ? -1 : static_cast<std::int32_t>(Socket), result);
  if (setting.Is("InBufferSize")) {
    if (q) return AnswerNumber(InBufferSize, result);
    return SetInBufferSize(ConfigValueInt(value));
  }
  if (setting.Is("OutBufferSize")) {
    if (q) return AnswerNumber(OutBufferSize, result);
    return SetOutBufferSize(ConfigValueInt(value));
  }
  if (setting.Is("TcpNoDelay")) {
    if (q) return AnswerFlag(TcpNoDelay, result);
    return SetTcpNoDelay(ConfigValueFlag(value));
  }
  return CWsock::Config(setting, result);
}
