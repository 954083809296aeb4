#include "net/core/InternalIPPort.h"

#include <algorithm>
#include <climits>
#include <cstdlib>

#include "net/core/TlsInterface.h"

namespace {

// What a TLS operation answers while no TLS core is installed.
int NoTls(CCore& core) {
  core.Message.SetText(tls_error::kNoSecurityLibraryText);
  return tls_error::kNoSecurityLibrary;
}

}  // namespace

CInternalIPPort::~CInternalIPPort() {
  if (TlsCoreInterface* tls = TlsCore()) tls->DeleteContext(*this);
  FreeTLSBuffer();
}

int CInternalIPPort::Init() {
  if (!CAsyncIPPort::Init()) return 0;
  DeliverFlag = true;
  TLS = true;
  SSLStartMode = 0;
  TLSState = 0;
  Handshaking = false;
  HandshakeError = 0;
  MaximumMessage = 0;
  BytesAccepted = 0;
  SecurityContextPtr = nullptr;
  FreeTLSBuffer();
  SSLEnabledProtocols = 255;
  TLSInput.Clear();
  TLSPendingOutput.Clear();
  PendingPlaintext.Clear();
  Plaintext.SetEOL(nullptr, 0);
  return Plaintext.SetSize(2048) ? 1 : 0;
}

void CInternalIPPort::FreeTLSBuffer() {
  std::free(RecordBuffer);
  RecordBuffer = nullptr;
}

const char* CInternalIPPort::ResultText(int code) {
  if (code == 0) return "OK";
  if (Message.Length() == 0) ErrorText(code);
  return Message.Data();
}

bool CInternalIPPort::IsConnected() const { return TLS ? TLSState == 2 : Firewall.IsConnected(); }

int CInternalIPPort::SetTLSMode(bool flag) {
  if (TLS == flag) return 0;
  if (flag) {
    Plaintext.SetEOL(Buffer.EOL(), Buffer.EOLLength());
    Buffer.SetEOL(nullptr, 0);  // TLS records are not lines
  } else {
    Buffer.SetEOL(Plaintext.EOL(), Plaintext.EOLLength());
  }
  TLS = flag;
  return 0;
}

int CInternalIPPort::SetEOL(const char* bytes, std::uint32_t length) {
  if (!TLS) return CAsyncIPPort::SetEOL(bytes, length);
  Message.Clear();
  if (!Plaintext.SetEOL(bytes, length)) return core_error::kOutOfMemory;
  if (TLSState == 2) DeliverData(nullptr, 0);
  return 0;
}

int CInternalIPPort::SetMaxLineLength(std::int32_t n) {
  if (!TLS) return CAsyncIPPort::SetMaxLineLength(n);
  Message.Clear();
  if (Socket != msg::INVALID_SOCKET) {
    Message.SetText("You cannot change MaxLineSize at this time. A connection is in progress.");
    return core_error::kMaxLineSizeBusy;
  }
  // A buffer without room would hand on nothing but empty pieces.
  n = std::clamp<std::int32_t>(n, 1, 65536);
  return Plaintext.SetSize(static_cast<std::uint32_t>(n)) ? 0 : core_error::kOutOfMemory;
}

int CInternalIPPort::Connect(bool connect, int code) {
  if (!TLS) return CAsyncIPPort::Connect(connect);
  TlsCoreInterface* tls = TlsCore();
  if (connect) {
    if (TLSState != 0) {
      Message.SetText("Already connected. If you want to reconnect, close the current connection first.");
      return core_error::kAlreadyConnected;
    }
    if (!tls) return NoTls(*this);
    if (int r = tls->AcquireCredentials(*this)) return r;
    HandshakeError = -1;
    TLSState = 1;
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
  if (TLSState == 2) {
    if (TLSPendingOutput.Length() != 0 && Linger && tls) {
      tls->SendRaw(*this, nullptr, 0, 0);
      if (TLSPendingOutput.Length() != 0) {
        Message.SetText("Operation would block. (To force disconnection, set Linger false).");
        return msg::WSAEWOULDBLOCK;
      }
    }
    TLSState = 0;
    if (code == 0) {
      if (tls) tls->SendCloseNotify(*this);
      return CAsyncIPPort::Connect(false);
    }
    return CAsyncIPPort::Disconnect(static_cast<std::uint32_t>(code) << 16);
  }
  TLSState = 0;
  if (code != 0) {
    OnStatus("SSL handshake failed.", code);
    NotifyConnected(code & 0xffff);
  }
  return CAsyncIPPort::Disconnect(0);
}

int CInternalIPPort::OnConnected(int code) {
  SSLStatusText.Clear();
  OnStatus(code ? "Remote host connection failed." : "Remote host connection complete.", code);
  if (TLS && code != 0) {
    if (TlsCoreInterface* tls = TlsCore()) tls->FreeCredentials(*this);
    TLSState = 0;
    OnStatus("Connection to host failed.", code);
  } else if (TLS) {
    FireSSLStatus("Socket connection established.");
    TlsCoreInterface* tls = TlsCore();
    if (!tls) return NoTls(*this);
    return tls->StartHandshake(*this);
  }
  return NotifyConnected(code);
}

int CInternalIPPort::OnDisconnected(int code) {
  if (TLS) {
    if (TlsCoreInterface* tls = TlsCore()) return tls->OnDisconnected(*this, code);
    TLSState = 0;
  }
  OnStatus("Remote host disconnected.", code);
  return NotifyDisconnected(code);
}

int CInternalIPPort::OnDataIn(const char* bytes, std::uint32_t count, bool line) {
  if (TLS) {
    if (TlsCoreInterface* tls = TlsCore()) return tls->OnDataIn(*this, bytes, static_cast<int>(count), line);
    return 0;  // no TLS core: nothing can be decrypted
  }
  return NotifyDataIn(bytes, count, line);
}

int CInternalIPPort::OnError(int code, const char* text) { return FireError(code, text); }

int CInternalIPPort::OnReadyToSend() {
  if (TLS) {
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
int CInternalIPPort::FireSSLServerAuthentication(const char*, std::int32_t, const char*, const char*, const char*,
                                                 bool*) {
  return 0;
}

int CInternalIPPort::ReceiveData(int kind) {
  if (IsConnected() && DeliverFlag) DeliverData(nullptr, 0);
  return CAsyncIPPort::ReceiveData(kind);
}

int CInternalIPPort::DeliverData(const char* bytes, std::uint32_t count) {
  // 1. Into the plaintext buffer, behind what is pending; else queue as pending.
  char* area = nullptr;
  std::uint32_t wanted = count + PendingPlaintext.Length();
  std::uint32_t room = wanted;
  if (Plaintext.WriteArea(&area, &room)) {
    if (PendingPlaintext.Length()) {
      Plaintext.Put(PendingPlaintext.Data(), PendingPlaintext.Length());
      PendingPlaintext.Clear();
    }
    if (count) Plaintext.Put(bytes, count);
  } else if (count && PendingPlaintext.Append(bytes, count) != 0) {
    FireError(core_error::kOutOfMemory, "Out of memory [ssllb]. Aborting connection.");
    Connect(false, 0);
    return 0;
  }
  // 2. Hand on lines while the reader wants them.
  while (DeliverFlag) {
    const char* line;
    std::uint32_t length;
    if (Plaintext.GetLine(&line, &length)) {
      NotifyDataIn(line, length, true);
      continue;
    }
    if (PendingPlaintext.Length() == 0) {
      if (!Plaintext.BlockMode() && Plaintext.Room() >= 256) break;  // an unfinished line waits
      // A CR at the very end stays for the LF that completes its line end.
      if (Plaintext.GetPiece(&line, &length)) NotifyDataIn(line, length, false);
      break;
    }
    std::uint32_t free = Plaintext.Room();
    if (free >= PendingPlaintext.Length()) {
      Plaintext.Put(PendingPlaintext.Data(), PendingPlaintext.Length());
      PendingPlaintext.Clear();
    } else if (free > 0) {
      Plaintext.Put(PendingPlaintext.Data(), free);
      PendingPlaintext.DropFront(free);
    } else if (Plaintext.GetPiece(&line, &length)) {
      NotifyDataIn(line, length, false);
    }
  }
  return 0;
}

int CInternalIPPort::Encrypt(const char* bytes, std::uint32_t count, int flags) {
  if (!TLS) return Send(bytes, count, flags, true);
  TlsCoreInterface* tls = TlsCore();
  if (!tls) return NoTls(*this);
  return tls->Encrypt(*this, bytes, static_cast<int>(std::min<std::uint32_t>(count, INT_MAX)), flags);
}
