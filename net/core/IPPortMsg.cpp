#include "net/core/IPPortMsg.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "net/core/TlsInterface.h"

CIPPortMsg::~CIPPortMsg() {
  Interrupt();
  CloseFile();
}

int CIPPortMsg::Init() {
  Reply.Clear();
  WaitingForReply = false;
  ConnectResult = 0;
  DisconnectCode = 0;
  StopReadingAfterReply = true;
  return CInternalIPPort::Init();
}

void CIPPortMsg::PauseReading() {
  if (!TLSEnabled || IsConnected()) SetAcceptData(false);
}

void CIPPortMsg::ResumeReading() {
  if (!TLSEnabled || IsConnected()) SetAcceptData(true);
}

int CIPPortMsg::NotifyConnected(int code) {
  ConnectResult = code;
  ConnectResultText.Set(Message.Length(), Message.Data());
  return CInternalIPPort::NotifyConnected(code);
}

int CIPPortMsg::NotifyDisconnected(int code) {
  DisconnectCode = code;
  CloseFile();
  return CInternalIPPort::NotifyDisconnected(code);
}

int CIPPortMsg::DataIn(const char* bytes, std::uint32_t count, bool line) {
  if (StopReadingAfterReply) {
    if (replyTooLong_) return 0;  // the connection is being closed: nothing more is kept
    const std::uint64_t size = std::uint64_t{replySize_} + count + (line ? 2 : 0);
    if (size > kMaxReplySize) {
      // Nothing more is read: the wait ends with the error and closes the connection.
      replyTooLong_ = true;
      ConnectionAcceptData = false;
      PauseReading();
      return 0;
    }
    replySize_ = static_cast<std::uint32_t>(size);
  }
  if (Reply.Append(bytes, count) != 0) FireError(core_error::kOutOfMemory, "Out of memory in DataIn [IPPMsg].");
  if (!line) return 0;
  WaitingForReply = false;
  if (StopReadingAfterReply) {
    ConnectionAcceptData = false;
    PauseReading();
  }
  return 0;
}

int CIPPortMsg::OnSendProgress(std::uint32_t) { return 0; }
int CIPPortMsg::OnWaitStep() { return 0; }

int CIPPortMsg::ConnectAndWait() {
  ActionScope scope(*this);
  InterruptRequest = false;
  if (IsConnected()) return 0;
  Reply.Clear();
  replySize_ = 0;
  replyTooLong_ = false;
  DropDecryptedInput();
  ConnectResult = 0;
  DisconnectCode = 0;
  ConnectionAcceptData = false;
  PauseReading();
  if (int r = Connect(true, 0)) {
    ConnectionAcceptData = true;
    return r;
  }
  while (!IsConnected() && ConnectResult == 0) {
    if (!Wait(WaitStep, Window)) {
      Connect(false, 0);  // abandon the half-made connection
      ConnectionAcceptData = true;
      return core_error::kInterrupted;
    }
    if (Socket == msg::INVALID_SOCKET && !IsConnected() && ConnectResult == 0) {
      // The socket went away without a connected event: never wait for one.
      Message.Clear();
      ConnectResult = msg::WSAENOTCONN;
      ErrorText(msg::WSAENOTCONN);
      ConnectResultText.Set(Message.Length(), Message.Data());
    }
  }
  ConnectionAcceptData = true;
  ResumeReading();
  if (ConnectResult != 0) {
    Message.Set(ConnectResultText.Length(), ConnectResultText.Data());
    return ConnectResult;
  }
  return 0;
}

namespace {
bool HasLineBreak(const char* text) { return text && std::strpbrk(text, "\r\n") != nullptr; }
}  // namespace

int CIPPortMsg::SendLine(const char* command, const char* argument, const char* eol) {
  ActionScope scope(*this);
  WaitingForReply = true;
  Reply.Clear();
  replySize_ = 0;
  replyTooLong_ = false;
  if (!TrafficMovesDeadline && !AbsoluteTimeout) SetDeadline();
  ConnectionAcceptData = false;
  PauseReading();
  int code = 0;
  if (command && *command) {
    if (HasLineBreak(command) || HasLineBreak(argument)) {
      Message.SetText("A command or its argument may not contain CR or LF.");
      code = msg::WSAEINVAL;
    } else {
      DynStr line;
      code = line.AppendText(command);
      if (!code && argument && *argument) {
        code = line.AppendChar(' ');
        if (!code) code = line.AppendText(argument);
      }
      if (!code && eol) code = line.AppendText(eol);
      if (!code) code = SendAll(line.Data(), line.Length(), true);
    }
  }
  if (code) {
    WaitingForReply = false;
    ConnectionAcceptData = true;
    ResumeReading();
    return code;
  }
  return WaitLine();
}

int CIPPortMsg::WaitLine() {
  ActionScope scope(*this);
  InterruptRequest = false;
  Reply.Clear();
  WaitingForReply = true;
  ConnectionAcceptData = true;
  ResumeReading();
  // A connection that has closed hands its buffered lines out at once (plain ones
  // come through ResumeReading, decrypted ones from the plaintext buffer).
  if (WaitingForReply && TLSEnabled && !IsConnected() && (PlainFIFO.Count() != 0 || PartialText.Length() != 0))
    DeliverData(nullptr, 0);
  if (replyTooLong_) return ReplyTooLong();
  if (!WaitingForReply) return 0;
  int passes = 0;
  for (;;) {
    const bool going = Wait(WaitStep, Window);
    if (replyTooLong_) return ReplyTooLong();
    if (!going) return core_error::kInterrupted;
    if (++passes > 1000) {
      if (!Receiving) ReceiveData(0);
      passes = 0;
    }
    if (replyTooLong_) return ReplyTooLong();
    if (!WaitingForReply) return 0;
    if (int r = OnWaitStep()) return r;
    if (!IsConnected()) return LostConnection();
  }
}

int CIPPortMsg::SendAll(const char* bytes, std::uint32_t count, bool reportProgress) {
  ActionScope scope(*this);
  InterruptRequest = false;
  if (count == 0) return 0;
  // Where the connection's own traffic does not move the deadline, what leaves of
  // the caller's bytes does.
  const auto progressed = [this] {
    if (!TrafficMovesDeadline && !AbsoluteTimeout) SetDeadline();
  };
  std::uint32_t remaining = count;
  for (;;) {
    int r = Encrypt(bytes, remaining, 0);
    if (r == 0) {
      progressed();
      return 0;
    }
    if (r != msg::WSAEWOULDBLOCK) return r;
    std::uint32_t taken = static_cast<std::uint32_t>(std::max(TLSEnabled ? BytesTaken : BytesSent, 0));
    taken = std::min(taken, remaining);
    remaining -= taken;
    bytes += taken;
    if (taken > 0) progressed();
    if (remaining == 0) {
      // TLS took everything but still holds records back. Reporting 10035 here
      // would let the caller wait for a reply to a command that has not left yet:
      // wait until the records are out.
      while (PendingOutput.Length() != 0) {
        const std::uint32_t pending = PendingOutput.Length();
        if (!Wait(WaitStep, Window)) return core_error::kInterrupted;
        if (!IsConnected()) return msg::WSAENOTCONN;
        if (PendingOutput.Length() < pending) progressed();
      }
      if (reportProgress) {
        if (int p = OnSendProgress(count)) return p;
      }
      return 0;
    }
    // A TLS record cut at the maximum message size was sent whole: only the
    // messages already queued are handled before the next one (a full wait step
    // per record would hold a transfer to 16 KB every 20 ms).
    const bool moving = TLSEnabled && taken > 0 && PendingOutput.Length() == 0;
    if (!Wait(moving ? 0 : WaitStep, Window)) return core_error::kInterrupted;
    if (moving) msg::RunIdleHookIfDue(20);
    if (reportProgress) {
      if (int p = OnSendProgress(count - remaining)) return p;
    }
  }
}

int CIPPortMsg::Interrupt() {
  InterruptRequest = true;
  return 0;
}

void CIPPortMsg::DropDecryptedInput() {
  PlainFIFO.SetSize(PlainFIFO.Size());
  PartialText.Clear();
  PlainWaiting = false;
}

int CIPPortMsg::ReplyTooLong() {
  WaitingForReply = false;
  // Closed at once, with a reset: whatever the server still sends is not read, nor
  // what its TLS session decrypted ahead.
  const bool linger = Linger;
  SetLinger(false);
  Connect(false, 0);
  DropDecryptedInput();
  Linger = linger;  // for the next connection
  Message.SetText(core_error::kReplyTooLongText);
  return core_error::kReplyTooLong;
}

int CIPPortMsg::LostConnection() {
  const int code = DisconnectCode != 0 ? DisconnectCode : msg::WSAENOTCONN;
  ErrorText(code);
  return code;
}

void CIPPortMsg::CloseFile() {
  if (File != -1) {
    ::close(File);
    File = -1;
  }
}

int CIPPortMsg::StartTLS() {
  if (TlsCoreInterface* tls = TlsCore()) return tls->StartTLS(*this);
  Message.SetText(tls_error::kNoSecurityLibraryText);
  return tls_error::kNoSecurityLibrary;
}

int CIPPortMsgPlusFile::OnSendProgress(std::uint32_t sent) { return OnUploadProgress(sent); }
int CIPPortMsgPlusFile::OnUploadProgress(std::uint32_t) { return 0; }
