/*
 * Turns the socket layer's events into Notify and Fire hooks and puts TLS in between while
 * TLSEnabled is set. Connect takes TLSState from 0 to 1, OnConnected hands the open socket to the
 * installed TLS core, and state 2 means the session is up. Decrypted bytes return through
 * DeliverData, which cuts lines in PlainFIFO and parks what does not fit in PartialText. Init must
 * run first, since it sizes PlainFIFO.
 */
#include "net/core/InternalIPPort.h"

#include <algorithm>
#include <climits>
#include <cstdlib>

#include "net/core/TlsInterface.h"

namespace {

// What a TLS operation answers while no TLS core is installed.
int NoTls(CCore& core) {
  // Set before returning, so that ResultText finds this text and does not look one up from the
  // code.
  core.Message.SetText(tls_error::kNoSecurityLibraryText);
  return tls_error::kNoSecurityLibrary;
}

}  // namespace

CInternalIPPort::~CInternalIPPort() {
  // The core gets the object while its fields still exist; the record buffer goes afterwards.
  if (TlsCoreInterface* tls = TlsCore()) tls->DeleteContext(*this);
  FreeTLSBuffer();
}

// Returns 1 on success, 0 when the base or the 2048-byte plaintext buffer fails. It leaves TLS on
// and PlainFIFO without a line end, so SetTLSMode and SetEOL belong after it.
int CInternalIPPort::Init() {
  if (!CAsyncIPPort::Init()) return 0;
  ConnectionAcceptData = true;
  TLSEnabled = true;
  SSLStartMode = 0;
  TLSState = 0;
  Handshaking = 0;
  LastHandshakeStatus = 0;
  MaxMessageSize = 0;
  BytesTaken = 0;
  SecurityContextPtr = nullptr;
  FreeTLSBuffer();
  SSLEnabledProtocols = 255;
  TLSInput.Clear();
  TLSInputTaken = 0;
  ReceivedBlock = nullptr;
  ReceivedCount = 0;
  PendingOutput.Clear();
  PartialText.Clear();
  PlainWaiting = false;
  PlainFIFO.SetEOL(nullptr, 0);
  return PlainFIFO.SetSize(2048) ? 1 : 0;
}

void CInternalIPPort::ForgetSessionBytes() {
  TLSInput.Clear();
  TLSInputTaken = 0;
  // Only a view into the socket's buffer, so it is dropped and not freed.
  ReceivedBlock = nullptr;
  ReceivedCount = 0;
  PendingOutput.Clear();
}

void CInternalIPPort::FreeTLSBuffer() {
  std::free(RecordBuffer);
  // Nulling the pointer makes repeated calls harmless: Init and the destructor both come through
  // here.
  RecordBuffer = nullptr;
  RecordSlots = 0;
}

// A text already in Message wins over the one for the code. The result points into Message, so use
// it before Message changes.
const char* CInternalIPPort::ResultText(int code) {
  if (code == 0) return "OK";
  if (Message.Length() == 0) ErrorText(code);
  return Message.Data();
}

bool CInternalIPPort::IsConnected() const { return TLSEnabled ? TLSState == 2 : Firewall.IsConnected(); }

int CInternalIPPort::SetTLSMode(bool flag) {
  // Without this return a repeated switch to TLS would copy Buffer's emptied line end over the one
  // PlainFIFO holds.
  if (TLSEnabled == flag) return 0;
  if (flag) {
    PlainFIFO.SetEOL(Buffer.EOL(), Buffer.EOLLength());
    Buffer.SetEOL(nullptr, 0);  // TLS records are not lines
  } else {
    Buffer.SetEOL(PlainFIFO.EOL(), PlainFIFO.EOLLength());
  }
  TLSEnabled = flag;
  return 0;
}

int CInternalIPPort::SetEOL(const char* bytes, std::uint32_t length) {
  if (!TLSEnabled) return CAsyncIPPort::SetEOL(bytes, length);
  Message.Clear();
  if (!PlainFIFO.SetEOL(bytes, length)) return core_error::kOutOfMemory;
  // Bytes already waiting are cut again with the new line end at once, not only when more data
  // arrives.
  if (TLSState == 2) DeliverData(nullptr, 0);
  return 0;
}

int CInternalIPPort::SetMaxLineLength(std::int32_t n) {
  if (!TLSEnabled) return CAsyncIPPort::SetMaxLineLength(n);
  Message.Clear();
  if (Socket != msg::INVALID_SOCKET) {
    Message.SetText("You cannot change MaxLineSize at this time. A connection is in progress.");
    return core_error::kMaxLineSizeBusy;
  }
  // A buffer without room would hand on nothing but empty pieces.
  n = std::clamp<std::int32_t>(n, 1, 65536);
  // The clamp comes before the cast, so a negative n cannot turn into a huge size: -5 arrives as
  // 1, 100000 as 65536.
  return PlainFIFO.SetSize(static_cast<std::uint32_t>(n)) ? 0 : core_error::kOutOfMemory;
}

int CInternalIPPort::Connect(bool connect, int code) {
  if (!TLSEnabled) return CAsyncIPPort::Connect(connect);
  TlsCoreInterface* tls = TlsCore();
  if (connect) {
    if (TLSState != 0) {
      Message.SetText("Already connected. If you want to reconnect, close the current connection first.");
      return core_error::kAlreadyConnected;
    }
    if (!tls) return NoTls(*this);
    // A failure here leaves TLSState at 0, so the caller can simply connect again.
    if (int r = tls->AcquireCredentials(*this)) return r;
    ForgetSessionBytes();
    LastHandshakeStatus = -1;
    TLSState = 1;
    CloseNotifyReceived = false;
    FireSSLStatus("Attempting to connect to server.");
    const int r = CAsyncIPPort::Connect(true);
    if (r != 0) {
      // No socket came of it: left at 1, the state would answer every later
      // connect with "Already connected".
      TLSState = 0;
      tls->FreeCredentials(*this);
    }
    return r;
  }
  if (StepDepth > 0) {
    // A handler's close inside a handshake step or a decryption: carried out when
    // the step has returned, never under it.
    if (HeldClose == 0 || (HeldCloseCode == 0 && code != 0)) {
      // The first nonzero code is kept: closes with 0, 5 and 7 in that order end up holding 5.
      HeldClose = 1;
      HeldCloseCode = code;
    }
    // 0 means the close was accepted; the connection is still open at this point.
    return 0;
  }
  if (TLSState == 2) {
    if (PendingOutput.Length() != 0 && Linger && tls) {
      // Sending nothing flushes PendingOutput. If bytes remain, the state stays 2 and the caller
      // has to ask for the close again.
      tls->SendRaw(*this, nullptr, 0, 0);
      if (PendingOutput.Length() != 0) {
        Message.SetText("Operation would block. (To force disconnection, set Linger false).");
        return msg::WSAEWOULDBLOCK;
      }
    }
    // From here on IsConnected answers false, also to handlers that run during the close.
    TLSState = 0;
    if (code == 0) {
      if (tls) tls->SendCloseNotify(*this);
      return CAsyncIPPort::Connect(false);
    }
    // The error travels in the upper 16 bits (5 becomes 0x50000), and no close notification is
    // sent.
    return CAsyncIPPort::Disconnect(static_cast<std::uint32_t>(code) << 16);
  }
  TLSState = 0;
  Handshaking = 0;
  if (code != 0) {
    OnStatus("SSL handshake failed.", code);
    // The session was not up yet, so the failure is reported as the result of the connect, cut to
    // its low 16 bits: 0x12345 arrives as 0x2345.
    NotifyConnected(code & 0xffff);
  }
  return CAsyncIPPort::Disconnect(0);
}

int CInternalIPPort::OnConnected(int code) {
  OnStatus(code ? "Remote host connection failed." : "Remote host connection complete.", code);
  if (TLSEnabled && code != 0) {
    if (TlsCoreInterface* tls = TlsCore()) tls->FreeCredentials(*this);
    TLSState = 0;
    OnStatus("Connection to host failed.", code);
  } else if (TLSEnabled) {
    FireSSLStatus("Socket connection established.");
    TlsCoreInterface* tls = TlsCore();
    if (!tls) return NoTls(*this);
    // NotifyConnected is not called on this path; a TLS connection counts as connected only once
    // the core says so.
    return tls->StartHandshake(*this);
  }
  return NotifyConnected(code);
}

int CInternalIPPort::OnDisconnected(int code) {
  if (TLSEnabled) {
    // The core takes over the reporting as well; the status and notification below are for plain
    // connections or a missing core.
    if (TlsCoreInterface* tls = TlsCore()) return tls->OnDisconnected(*this, code);
    TLSState = 0;
  }
  OnStatus("Remote host disconnected.", code);
  return NotifyDisconnected(code);
}

int CInternalIPPort::OnDataIn(const char* bytes, std::uint32_t count, bool line) {
  if (TLSEnabled) {
    if (TlsCoreInterface* tls = TlsCore()) return tls->OnDataIn(*this, bytes, static_cast<int>(count), line);
    return 0;  // no TLS core: nothing can be decrypted
  }
  return NotifyDataIn(bytes, count, line);
}

int CInternalIPPort::OnError(int code, const char* text) { return FireError(code, text); }

int CInternalIPPort::OnReadyToSend() {
  if (TLSEnabled) {
    // The core goes first, so that it can send queued records before the hook offers new data.
    if (TlsCoreInterface* tls = TlsCore()) return tls->OnReadyToSend(*this);
  }
  return FireReadyToSend();
}

int CInternalIPPort::OnStatus(const char* text, int code) {
  return FireConnectionStatus(text, code, ResultText(code));
}

int CInternalIPPort::NotifyConnected(int code) { return FireConnected(code, ResultText(code)); }
int CInternalIPPort::NotifyDataIn(const char* bytes, std::uint32_t count, bool line) {
  return DataIn(bytes, count, line);
}
int CInternalIPPort::NotifyDisconnected(int code) { return FireDisconnected(code, ResultText(code)); }

int CInternalIPPort::FireConnected(int, const char*) { return 0; }
int CInternalIPPort::DataIn(const char*, std::uint32_t, bool) { return 0; }
int CInternalIPPort::FireDisconnected(int, const char*) { return 0; }
int CInternalIPPort::FireError(int, const char*) { return 0; }
int CInternalIPPort::FireReadyToSend() { return 0; }
int CInternalIPPort::FireConnectionStatus(const char*, int, const char*) { return 0; }
int CInternalIPPort::FireSSLStatus(const char*) { return 0; }
// Leaves *accept as the caller set it.
int CInternalIPPort::FireSSLServerAuthentication(const char*, std::int32_t, const char*, const char*, const char*,
                                                 bool*) {
  return 0;
}

int CInternalIPPort::ReceiveData(int kind) {
  // Plaintext held back by a pause goes out before new bytes are read, which keeps the stream in
  // order.
  if (IsConnected() && ConnectionAcceptData) DeliverData(nullptr, 0);
  return CAsyncIPPort::ReceiveData(kind);
}

int CInternalIPPort::DeliverData(const char* bytes, std::uint32_t count) {
  // 1. Into the plaintext buffer, behind what is pending; else queue as pending.
  char* area = nullptr;
  std::uint32_t wanted = count + PartialText.Length();
  std::uint32_t room = wanted;
  // All or nothing: pending and new bytes go in together, or the new ones queue behind the pending
  // ones. 3000 bytes for an empty 2048-byte buffer all go to PartialText, and the loop below feeds
  // them in.
  if (PlainFIFO.WriteArea(&area, &room)) {
    if (PartialText.Length()) {
      PlainFIFO.Put(PartialText.Data(), PartialText.Length());
      PartialText.Clear();
    }
    if (count) PlainFIFO.Put(bytes, count);
  } else if (count && PartialText.Append(bytes, count) != 0) {
    FireError(core_error::kOutOfMemory, "Out of memory [ssllb]. Aborting connection.");
    Connect(false, 0);
    return 0;
  }
  // 2. Hand on lines while the reader wants them.
  while (ConnectionAcceptData) {
    const char* line;
    std::uint32_t length;
    if (PlainFIFO.GetLine(&line, &length)) {
      NotifyDataIn(line, length, true);
      // Back to the loop condition after each line, because the handler may have paused reading;
      // the rest then stays buffered.
      continue;
    }
    if (PartialText.Length() == 0) {
      // With 2048 bytes, 1700 unfinished ones leave 348 free and wait; 1800 leave 248 and go on as
      // a piece.
      if (!PlainFIFO.BlockMode() && PlainFIFO.Room() >= 256) break;  // an unfinished line waits
      // A CR at the very end stays for the LF that completes its line end.
      if (PlainFIFO.GetPiece(&line, &length)) NotifyDataIn(line, length, false);
      break;
    }
    std::uint32_t free = PlainFIFO.Room();
    if (free >= PartialText.Length()) {
      PlainFIFO.Put(PartialText.Data(), PartialText.Length());
      PartialText.Clear();
    } else if (free > 0) {
      // Fills the buffer to the brim. Of 3000 pending bytes 2048 go in, the next rounds find no
      // line and no room and hand them on as a piece, and the last 952 follow.
      PlainFIFO.Put(PartialText.Data(), free);
      PartialText.DropFront(free);
    } else if (PlainFIFO.GetPiece(&line, &length)) {
      NotifyDataIn(line, length, false);
    }
  }
  return 0;
}

int CInternalIPPort::Encrypt(const char* bytes, std::uint32_t count, int flags) {
  if (!TLSEnabled) return Send(bytes, count, flags, true);
  TlsCoreInterface* tls = TlsCore();
  if (!tls) return NoTls(*this);
  // The core counts in int, so a larger count is cut to INT_MAX; BytesTaken tells how much was
  // taken.
  return tls->Encrypt(*this, bytes, static_cast<int>(std::min<std::uint32_t>(count, INT_MAX)), flags);
}
