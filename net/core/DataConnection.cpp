#include "net/core/DataConnection.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#include "net/core/TlsInterface.h"

namespace {

// The REST position: optional "-", then digits up to the first other character,
// in 64 bits (past 2 GiB a transfer still resumes at the right byte).
std::int64_t StartPosition(const char* text) {
  if (!text) return 0;
  const bool negative = *text == '-';
  if (negative) ++text;
  std::uint64_t v = 0;
  for (; *text >= '0' && *text <= '9'; ++text) v = v * 10 + std::uint64_t(*text - '0');
  return negative ? -static_cast<std::int64_t>(v) : static_cast<std::int64_t>(v);
}

// Reads up to n bytes, going on after short reads: the count read, -1 on error.
long ReadFull(int fd, char* buffer, std::size_t n) {
  std::size_t done = 0;
  while (done < n) {
    ssize_t r = ::read(fd, buffer + done, n - done);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return -1;
    if (r == 0) break;
    done += static_cast<std::size_t>(r);
  }
  return static_cast<long>(done);
}

// Writes all n bytes: 0, or the system's reason why it could not (errno; EIO for a
// write that took nothing).
int WriteFull(int fd, const char* bytes, std::size_t n) {
  while (n > 0) {
    ssize_t r = ::write(fd, bytes, n);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return errno;
    if (r == 0) return EIO;
    bytes += r;
    n -= static_cast<std::size_t>(r);
  }
  return 0;
}

}  // namespace

// ---------------------------------------------------------------------------
// CListeningSocket

CListeningSocket::~CListeningSocket() { CloseListener(); }

int CListeningSocket::CloseListener() {
  if (Listener != msg::INVALID_SOCKET) {
    msg::WSAAsyncSelect(Listener, Window, 0, 0);
    msg::closesocket(Listener);
    Listener = msg::INVALID_SOCKET;
  }
  return 0;
}

int CListeningSocket::Listen(std::uint16_t port) {
  CloseListener();
  Listener = msg::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (Listener == msg::INVALID_SOCKET) return msg::WSAGetLastError();
  int on = 1;
  msg::setsockopt(Listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_ANY);
  a.sin_port = htons(port);
  int code = 0;
  if (msg::bind(Listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    code = msg::WSAGetLastError();
  } else {
    ListeningPort = port;
    socklen_t len = sizeof a;
    if (port == 0 && msg::getsockname(Listener, reinterpret_cast<sockaddr*>(&a), &len) == 0)
      ListeningPort = ntohs(a.sin_port);
    if (msg::listen(Listener, 1) != 0 || msg::WSAAsyncSelect(Listener, Window, kSocketMessage, msg::FD_ACCEPT) != 0)
      code = msg::WSAGetLastError();
  }
  if (code) CloseListener();
  return code;
}

std::uint16_t CListeningSocket::LocalPort() {
  sockaddr_in a{};
  socklen_t len = sizeof a;
  if (Listener == msg::INVALID_SOCKET || msg::getsockname(Listener, reinterpret_cast<sockaddr*>(&a), &len) != 0)
    return 0;
  return ntohs(a.sin_port);
}

int CListeningSocket::PortArgument(DynStr& text, msg::SOCKET controlSocket) {
  const std::uint16_t port = LocalPort();
  if (port == 0) return msg::WSAGetLastError() ? msg::WSAGetLastError() : msg::WSAENOTSOCK;
  sockaddr_in local{};
  socklen_t len = sizeof local;
  if (msg::getsockname(controlSocket, reinterpret_cast<sockaddr*>(&local), &len) != 0) return msg::WSAGetLastError();
  // Only the server we talk to may connect: anyone else reaching the port first
  // would otherwise feed a download or receive an upload.
  sockaddr_in peer{};
  len = sizeof peer;
  AcceptedPeer = msg::getpeername(controlSocket, reinterpret_cast<sockaddr*>(&peer), &len) == 0
                     ? peer.sin_addr.s_addr
                     : 0;
  const auto* b = reinterpret_cast<const unsigned char*>(&local.sin_addr.s_addr);
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%d,%d,%d,%d,%d,%d", b[0], b[1], b[2], b[3], port >> 8, port & 0xff);
  return text.SetText(buffer);
}

std::intptr_t CListeningSocket::WndProc(std::uint32_t message, std::uintptr_t first, std::intptr_t second) {
  if (message == kSocketMessage && Listener != msg::INVALID_SOCKET && first == Listener &&
      msg::WSAGETSELECTEVENT(second) == msg::FD_ACCEPT) {
    ActionScope scope(*this);
    return Accept();
  }
  return CInternalIPPort::WndProc(message, first, second);
}

int CListeningSocket::Accept() {
  sockaddr_in peer{};
  socklen_t len = sizeof peer;
  msg::SOCKET s = msg::accept(Listener, reinterpret_cast<sockaddr*>(&peer), &len);
  if (s == msg::INVALID_SOCKET) {
    CloseListener();
    FireError(core_error::kAcceptFailed, "Failed to accept new socket.");
    return 0;
  }
  if (AcceptedPeer != 0 && peer.sin_addr.s_addr != AcceptedPeer) {
    msg::closesocket(s);  // not the server: listening goes on
    return 0;
  }
  if (Socket != msg::INVALID_SOCKET) CloseSocket();
  CloseListener();
  tlsStartHeld_ = false;
  Socket = s;
  Buffer.SetSize(Buffer.Size());
  Drained.Clear();
  Closing = false;
  PendingDisconnectCode = 0;
  Connected = true;
  if (msg::WSAAsyncSelect(Socket, Window, kSocketMessage, msg::FD_READ | msg::FD_WRITE | msg::FD_CLOSE) != 0)
    FireError(core_error::kAsyncSelectFailed, "Error calling WSAAsyncSelect on new socket.");
  // A plain connection is announced at once, without the connect's status steps.
  if (!TLSEnabled) return FireConnected(0, "OK");
  // With TLS the client side of the session is negotiated as after a connect: a
  // server that connects to us still expects our handshake.
  TlsCoreInterface* tls = TlsCore();
  int code = tls ? tls->AcquireCredentials(*this) : tls_error::kNoSecurityLibrary;
  if (code != 0) {
    if (!tls) Message.SetText(tls_error::kNoSecurityLibraryText);
    FireError(code, ResultText(code));
    CAsyncIPPort::Connect(false);
    return code;
  }
  ForgetSessionBytes();
  TLSState = 1;
  LastHandshakeStatus = -1;
  CloseNotifyReceived = false;
  return OnConnected(0);
}

int CListeningSocket::OnConnected(int code) {
  if (code == 0 && TLSEnabled && HoldTlsStart && TLSState == 1) {
    tlsStartHeld_ = true;
    return 0;
  }
  return CInternalIPPort::OnConnected(code);
}

int CListeningSocket::StartHeldTls() {
  HoldTlsStart = false;
  if (!tlsStartHeld_) return 0;
  tlsStartHeld_ = false;
  if (Socket == msg::INVALID_SOCKET || TLSState != 1) return 0;
  ActionScope scope(*this);
  return OnConnected(0);
}

// ---------------------------------------------------------------------------
// CDataInterface

CDataInterface::~CDataInterface() {
  CloseLocalFile();
  StageLocalFile(-1);
}

int CDataInterface::Init() {
  if (!CListeningSocket::Init()) return 0;
  // A server that sends a file under TLS ends it with its close notification and
  // waits for ours before it closes.
  CloseAtCloseNotify = true;
  // An upload's records leave several to a send.
  RecordsPerSend = kRecordsPerSend;
  return Buffer.SetSize(kReceiveBlock) && PlainFIFO.SetSize(kReceiveBlock) ? 1 : 0;
}

void CDataInterface::StageLocalFile(int fd) {
  if (stagedFile_ != -1) ::close(stagedFile_);
  stagedFile_ = fd;
}

void CDataInterface::CloseLocalFile() {
  if (LocalFile != -1) {
    ::close(LocalFile);
    LocalFile = -1;
  }
  aheadStart_ = aheadEnd_ = 0;
  blockLeft_ = kBlockSize;
}

int CDataInterface::SetMode(std::uint8_t mode) {
  StageLocalFile(-1);  // a staging file the last transfer did not use
  Mode = mode;
  localError_ = 0;  // a new transfer
  localErrno_ = 0;
  connectionError_ = 0;
  connectionErrorText_.Clear();
  const bool lines = mode == kNameList || mode == kFullList;
  // Both buffers: with TLS the decrypted bytes are cut, without it the received ones.
  Buffer.SetAnyEOL(lines);
  PlainFIFO.SetAnyEOL(lines);
  return lines ? SetEOL("\r\n", 2) : SetEOL(nullptr, 0);
}

void CDataInterface::Abort(int code, const char* text) {
  if (localError_ == 0) localError_ = code;
  FireError(code, text);
  if (Socket == msg::INVALID_SOCKET) return;
  // A reset, never an orderly close: the server must not take the cut for the
  // file's end. Nothing more is read.
  SetAcceptData(false);
  const bool linger = Linger;
  SetLinger(false);
  if (TLSEnabled && TLSState == 2) {
    Connect(false, code);  // no close_notify
  } else {
    TLSState = 0;
    CAsyncIPPort::Connect(false);
  }
  Linger = linger;  // for the next connection; this socket keeps its reset
}

void CDataInterface::KeepConnectionError(int code, const char* text) {
  if (localError_ != 0 || connectionError_ != 0) return;
  connectionError_ = code;
  connectionErrorText_.SetText(text && *text ? text : "Data connection failed.");
  if (Socket == msg::INVALID_SOCKET) return;
  const bool linger = Linger;
  SetLinger(false);
  Linger = linger;  // for the next connection; this socket keeps its reset
  if (TLSState == 2) TLSState = 0;  // no close notification
}

bool CDataInterface::TransferUnderWay() const {
  // An upload is done once its file is closed (sent whole, or failed locally): the
  // server's reply, not the connection's end, decides about it then.
  if (Mode == kUpload) return LocalFile != -1;
  // Under TLS the server's close notification marks the end of all it sent: what
  // the connection does after it (a reset, when our own notification met a socket
  // the server had closed) cuts nothing short.
  return Mode != 0 && !(TLSEnabled && CloseNotifyReceived);
}

int CDataInterface::ReceiveData(int kind) {
  const int r = CListeningSocket::ReceiveData(kind);
  if ((r == msg::WSAECONNRESET || r == msg::WSAECONNABORTED) && TransferUnderWay()) {
    ErrorText(r);
    KeepConnectionError(r, Message.Data());
  }
  return r;
}

int CDataInterface::FireConnected(int code, const char* text) {
  // A connection that failed opens no file: a download from the start would
  // otherwise empty a good one.
  if (code != 0) {
    KeepConnectionError(code, text);
    return 0;
  }
  localError_ = 0;
  localErrno_ = 0;
  const std::int64_t start = StartPosition(Owner->DataStartByte());
  if (Owner->DataTcpNoDelay()) SetTcpNoDelay(true);
  Position = start;
  const char* name = Owner->DataLocalFile();
  int error = 0;
  if (Mode == kUpload) {
    CloseLocalFile();
    LocalFile = ::open(name, O_RDONLY | O_CLOEXEC);
    struct stat st{};
    if (LocalFile == -1) error = start != 0 ? 8 : 3;
    else if (start != 0 && ::lseek(LocalFile, start, SEEK_SET) == -1) error = 8;
    else uploadSize_ = ::fstat(LocalFile, &st) == 0 ? st.st_size : 0;
    const std::uint32_t size = TLSEnabled ? kReadAhead : kPlainReadAhead;
    if (!error && aheadSize_ != size) {
      ahead_ = std::make_unique_for_overwrite<char[]>(size);
      aheadSize_ = size;
    }
  } else if (Mode == kDownload) {
    // The file the owner opened when the transfer began (its staging file, or the
    // local file of a resume or a device), never a name opened again now: the name
    // may lead elsewhere by the time the data starts.
    CloseLocalFile();
    LocalFile = std::exchange(stagedFile_, -1);
    struct stat st{};
    if (LocalFile == -1) {
      error = 4;
    } else if (start != 0) {
      if (::lseek(LocalFile, start, SEEK_SET) == -1) error = 8;
    } else if (::fstat(LocalFile, &st) != 0 || (st.st_size != 0 && ::ftruncate(LocalFile, 0) != 0)) {
      // Emptied only when it is not empty yet: on ext4 any truncation makes the file's
      // close wait until the whole download has been allocated on the disk.
      error = 4;
    }
  }
  if (error) {
    CloseLocalFile();
    Abort(error, "Error opening local file.");
    return error;
  }
  return Owner->FireStartTransfer();
}

int CDataInterface::DataIn(const char* bytes, std::uint32_t count, bool) {
  if (!Owner->DataAbsoluteTimeout()) Owner->DataMoveDeadline();
  Position += count;
  switch (Mode) {
    case kToEvent:
      return Owner->FireTransfer(static_cast<std::int32_t>(Position), bytes, static_cast<std::int32_t>(count));
    case kDownload: {
      // After the first error the connection is being reset: nothing more is written.
      if (localError_ == 0) {
        int error = 0;
        if (LocalFile == -1) {
          error = 5;
        } else if ((localErrno_ = WriteFull(LocalFile, bytes, count)) != 0) {
          CloseLocalFile();
          error = 7;
        }
        if (error) Abort(error, "Error writing to local file.");
      }
      return Owner->FireTransfer(static_cast<std::int32_t>(Position), "", 0);
    }
    case kNameList:
      return Owner->ParseListLine(bytes, count, false);
    case kFullList:
      return Owner->ParseListLine(bytes, count, true);
    default:
      return 0;
  }
}

int CDataInterface::SendFileBlock() {
  std::uint32_t budget = blockLeft_;
  return SendFileBytes(budget);
}

int CDataInterface::ReadAhead() {
  struct stat st{};
  const std::uint32_t buffered = aheadEnd_ - aheadStart_;
  const std::int64_t offset = Position + buffered;  // where the file is read next
  const bool sized = ::fstat(LocalFile, &st) == 0;
  // A file that shrank under the upload no longer holds what was to be sent: the
  // same error as a short read, never an end the server takes for the whole file.
  const std::int64_t left = sized && st.st_size >= uploadSize_ ? st.st_size - offset : -1;
  long got = -1;
  std::uint32_t n = 0;
  if (left >= 0) {
    if (buffered != 0 && aheadStart_ != 0) std::memmove(ahead_.get(), ahead_.get() + aheadStart_, buffered);
    aheadStart_ = 0;
    aheadEnd_ = buffered;
    n = static_cast<std::uint32_t>(std::min<std::int64_t>(left, aheadSize_ - buffered));
    got = n != 0 ? ReadFull(LocalFile, ahead_.get() + buffered, n) : 0;
  }
  if (got != static_cast<long>(n)) {
    CloseLocalFile();
    Message.SetText("Error reading from local file.");
    return core_error::kReadLocalFile;
  }
  aheadEnd_ += n;
  sizeAtRead_ = st.st_size;
  return 0;
}

int CDataInterface::ReportSent(std::uint32_t sent, bool cut) {
  int r = 0;
  while (sent != 0) {
    const std::uint32_t step = std::min(sent, blockLeft_);
    Position += step;
    sent -= step;
    blockLeft_ -= step;
    // A block is complete, or cut short where the socket filled or the file ends:
    // the next one starts here.
    if (blockLeft_ != 0 && !cut) continue;
    blockLeft_ = kBlockSize;
    const int e = Owner->FireTransfer(static_cast<std::int32_t>(Position), "", 0);
    if (r == 0) r = e;
  }
  return r;
}

int CDataInterface::SendFileBytes(std::uint32_t& budget) {
  if (localError_ != 0) return localError_;
  // The connection failed meanwhile (a reset met while a Transfer handler pumped
  // messages): the upload stops as when the connection's end is seen, and the
  // server's reply, or its silence, decides as there.
  if (connectionError_ != 0 && LocalFile != -1) CloseLocalFile();
  if (Mode != kUpload || LocalFile == -1) {
    // Only a transfer under way keeps the owner's wait alive: before the server
    // connects (active mode) or after the close, the deadline holds.
    if (Mode == kUpload && Socket != msg::INVALID_SOCKET && !Owner->DataAbsoluteTimeout())
      Owner->DataMoveDeadline();
    return 0;
  }
  // Less than a whole record left: the file is read on (it may also have grown).
  if (aheadEnd_ - aheadStart_ < 16384) {
    if (int r = ReadAhead()) return r;
  }
  if (aheadEnd_ == aheadStart_) {
    // Everything is sent: close from this side. A TLS disconnect may first have to
    // get its last records out; the owner's wait ending (its interrupt or deadline)
    // ends that too.
    CloseLocalFile();
    if (TLSEnabled && TLSState == 2) return CloseUploadSession();
    while (Connect(false, 0) != 0) {
      if (!Owner->DataWait()) return core_error::kInterrupted;
    }
    return 0;
  }
  const std::uint32_t n = std::min(aheadEnd_ - aheadStart_, budget);
  const char* bytes = ahead_.get() + aheadStart_;
  // Under TLS one call takes at most a few records: while the socket takes
  // everything, the rest follows at once. Stopping there would leave the upload
  // waiting for a writability notice that a socket with room never sends.
  std::uint32_t sent = 0;
  int r = 0;
  while (sent < n) {
    r = Encrypt(bytes + sent, n - sent, 0);
    if (r == 0) {
      sent = n;
      break;
    }
    if (r != msg::WSAEWOULDBLOCK) return r;
    const std::uint32_t taken =
        static_cast<std::uint32_t>(std::clamp<std::int64_t>(TLSEnabled ? BytesTaken : BytesSent, 0, n - sent));
    sent += taken;
    if (taken == 0 || !TLSEnabled || PendingOutput.Length() != 0) break;
  }
  aheadStart_ += sent;
  budget -= std::min(budget, sent);
  if (sent == n) {
    // The file's end as far as it was read closes a block too.
    const bool end = aheadStart_ == aheadEnd_ && Position + sent == sizeAtRead_;
    return ReportSent(sent, end);
  }
  // The socket took only part: the rest stays buffered for the next step.
  if (sent != 0) ReportSent(sent, true);
  return msg::WSAEWOULDBLOCK;
}

int CDataInterface::SendPendingOutput(TlsCoreInterface& tls) {
  while (PendingOutput.Length() != 0) {
    const int r = tls.Encrypt(*this, nullptr, 0, 0);
    if (r != 0 && r != msg::WSAEWOULDBLOCK) return r;
    if (PendingOutput.Length() != 0 && !Owner->DataWait()) {
      Connect(false, 0);
      return core_error::kInterrupted;
    }
  }
  return 0;
}

int CDataInterface::CloseUploadSession() {
  TlsCoreInterface* tls = TlsCore();
  if (!tls) return Connect(false, 0);
  // The last records first.
  if (int r = SendPendingOutput(*tls)) return r;
  // Our close notification marks the file's end; then only our sending side closes.
  // The server answers with its own notification and closes the connection; what it
  // sends meanwhile (a TLS 1.3 session ticket) is read and dropped. Closing at once
  // would leave such bytes unread, and the reset the system then sends can reach the
  // server before it has read the file's end: it would refuse the upload.
  TLSState = 0;
  tls->SendCloseNotify(*this);
  // A socket still full of the file's last records queues the notification: it has
  // to leave before the sending side closes. A server that sees the end of the
  // stream without it takes the file for cut short and never closes (or refuses it).
  // A server already gone fails the send: as before, its reply tells how it ended.
  if (SendPendingOutput(*tls) == core_error::kInterrupted) return core_error::kInterrupted;
  if (Socket != msg::INVALID_SOCKET) msg::shutdown(Socket, 1);
  while (Socket != msg::INVALID_SOCKET) {
    if (!Owner->DataWait()) {
      Connect(false, 0);
      return core_error::kInterrupted;
    }
  }
  return 0;
}

int CDataInterface::SendFileBlocks(int steps) {
  // At most four reads' worth a round (so under TLS four sends of four records), and
  // never more than 30 blocks.
  const std::uint32_t reads = std::max(aheadSize_, kReadAhead) * 4;
  std::uint32_t budget = std::min(static_cast<std::uint32_t>(std::clamp(steps, 0, 30)) * kBlockSize, reads);
  while (budget != 0) {
    const std::uint32_t before = budget;
    const int r = SendFileBytes(budget);
    if (r == msg::WSAEWOULDBLOCK) {
      // FD_WRITE comes when there is room; but a step that sent part of its bytes
      // reported them, and a handler that pumped messages there may have taken that
      // notice already: the next wait step then must not sleep either (its send
      // finds out whether the socket is still full).
      if (budget != before && Socket != msg::INVALID_SOCKET)
        msg::PostMessage(Window, kSocketMessage, Socket, msg::FD_WRITE);
      return 0;
    }
    if (r != 0) return r;
    if (budget == before) break;  // nothing more to send (the upload has ended)
  }
  // The socket still takes more: without a message the wait step would sleep.
  if (LocalFile != -1 && Socket != msg::INVALID_SOCKET)
    msg::PostMessage(Window, kSocketMessage, Socket, msg::FD_WRITE);
  return 0;
}

int CDataInterface::FireDisconnected(int code, const char* text) {
  if (TransferUnderWay()) {
    if (code != 0) {
      KeepConnectionError(code, text);
    } else if (Mode == kUpload) {
      KeepConnectionError(msg::WSAECONNABORTED, "Data connection closed before the whole file was sent.");
    } else if (TLSEnabled && TLSState == 2 && !CloseNotifyReceived) {
      KeepConnectionError(msg::WSAECONNABORTED,
                          "Data connection closed without a TLS close notification: the transfer may be incomplete.");
    }
  }
  CloseLocalFile();
  return Owner->FireEndTransfer();
}

int CDataInterface::FireError(int code, const char* text) {
  // Only a failure of the connection that is up: the certificate check of a
  // handshake reports errors of its own that it may still overrule.
  const bool up = TLSEnabled ? TLSState == 2 && !Handshaking : Connected;
  if (up && TransferUnderWay()) KeepConnectionError(code, text);
  return Owner->FireError(code, text);
}

int CDataInterface::FireSSLStatus(const char* text) {
  DynStr s;
  s.AppendText("[DI] ");
  s.AppendText(text);
  return Owner->FireSSLStatus(s.Data());
}

int CDataInterface::FireSSLServerAuthentication(const char* certificate, std::int32_t length, const char* subject,
                                                const char* issuer, const char* status, bool* accept) {
  if (accept && *accept) return 0;
  return Owner->FireSSLServerAuthentication(certificate, length, subject, issuer, status, accept);
}
