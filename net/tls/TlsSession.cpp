/*
 * Runs a TLS client session over a socket with the Windows security provider.
 * LoadSecurityInterface copies the provider's function table into g_table and registers g_core,
 * through which the socket core calls in. Received bytes enter at TlsOnDataIn, RunSteps feeds them
 * to Handshake or Decrypt, and plaintext leaves through HandOn; output goes through TlsEncrypt and
 * SendRaw, with unsent bytes in PendingOutput. TLSState is 1 during the first handshake, 2 once
 * the session is up and 0 after a disconnect, while Handshaking is also set for a renegotiation in
 * state 2. While StepDepth is above 0, reads and disconnects that arrive are held for later.
 */
#include "net/tls/TlsSession.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "net/core/IPPortMsg.h"
#include "net/core/TlsInterface.h"
#include "net/tls/CertLibrary.h"
#include "net/tls/ServerCert.h"

using namespace sspi;

namespace {

// ISC_REQ_ALLOCATE_MEMORY makes the provider allocate the output tokens, which is why they go back
// through FreeContextBuffer. ISC_REQ_EXTENDED_ERROR asks for an alert to send when a step fails.
constexpr ULONG kContextRequests = ISC_REQ_REPLAY_DETECT | ISC_REQ_SEQUENCE_DETECT | ISC_REQ_CONFIDENTIALITY |
                                   ISC_REQ_ALLOCATE_MEMORY | ISC_REQ_EXTENDED_ERROR | ISC_REQ_STREAM;  // 0xC11C

// A copy of the provider's table, all null until loading succeeds. A null entry means there is no
// such function, so it is tested before a call.
SecurityFunctionTableA g_table{};
// Kept once loaded, because the pointers in g_table lead into this module.
void* g_module = nullptr;

int Missing(CCore& core) {
  core.Message.SetText(tls_error::kNoSecurityLibraryText);
  return tls_error::kNoSecurityLibrary;
}

// The cast makes a negative status print as its usual code: -2146893048 gives "0x80090308".
std::string Hex(std::int32_t status) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%x", static_cast<unsigned>(status));
  return text;
}

// Sends handshake bytes; what the socket does not take now is queued behind
// PendingOutput instead of being lost (a renegotiation while records are unsent).
void SendToken(CInternalIPPort& port, const void* bytes, ULONG count) {
  const int pendingBefore = static_cast<int>(port.PendingOutput.Length());
  const int r = port.SendRaw(static_cast<const char*>(bytes), static_cast<std::int32_t>(count));
  // SendRaw gives WSAEWOULDBLOCK only when older output is still queued, and it has not touched
  // the new bytes then. With 300 bytes pending of which 100 go out, a token of 50 is added here
  // behind the remaining 200.
  if (r == msg::WSAEWOULDBLOCK && pendingBefore != 0 &&
      port.PendingOutput.Length() <= static_cast<std::uint32_t>(pendingBefore))
    port.PendingOutput.Append(bytes, count);
}

void ProcessHeld(CInternalIPPort& port);
int TlsOnDisconnected(CInternalIPPort& port, int code);

// Ends a connection whose handshake cannot go on: 276 and a close.
void FailHandshake(CInternalIPPort& port, std::int32_t status, const char* text) {
  // Goes first because DeleteContext looks for the peer's alert in the unread bytes, which closing
  // the connection could lose.
  port.DeleteContext();
  port.Handshaking = 0;
  port.LastHandshakeStatus = status;
  port.Message.SetText(text);
  port.FireError(tls_error::kHandshake, text);
  // Set again because a handler of the error event may have changed it.
  port.Message.SetText(text);
  port.Connect(false, tls_error::kHandshake);
}

// The received bytes the next step works on: what TLSInput holds untaken, then the
// block the receive call lent.
struct Unread {
  const char* bytes;
  std::uint32_t count;
  // True when bytes points into the block of the receive call, so that Take knows which position
  // to move.
  bool lent;
};
Unread UnreadInput(CInternalIPPort& port) {
  const std::uint32_t kept = port.TLSInput.Length() - port.TLSInputTaken;
  // Bytes in TLSInput came earlier than the lent block, so they have to be used up first.
  if (kept != 0) return {port.TLSInput.Data() + port.TLSInputTaken, kept, false};
  return {port.ReceivedBlock, port.ReceivedCount, true};
}
std::uint32_t UnreadCount(const CInternalIPPort& port) {
  return port.TLSInput.Length() - port.TLSInputTaken + port.ReceivedCount;
}
// Moves a position only; TLSInput itself stays where it is until TrimInput. n must not exceed
// from.count, and from must be fetched again once KeepReceived has moved the lent block.
void Take(CInternalIPPort& port, const Unread& from, std::uint32_t n) {
  if (from.lent) {
    port.ReceivedBlock += n;
    port.ReceivedCount -= n;
  } else {
    port.TLSInputTaken += n;
  }
}

// Drops the taken bytes at TLSInput's front: one move of what is left.
void TrimInput(CInternalIPPort& port) {
  // Shifts the bytes in TLSInput, so no pointer into it may be used across this call.
  if (port.TLSInputTaken == 0) return;
  if (port.TLSInputTaken >= port.TLSInput.Length())
    port.TLSInput.Clear();
  else
    port.TLSInput.DropFront(port.TLSInputTaken);
  port.TLSInputTaken = 0;
}

// False means that the error was reported and the connection closed, so the caller has to stop at
// once. A count of 0 succeeds without touching bytes.
bool AppendInput(CInternalIPPort& port, const char* bytes, std::uint32_t count) {
  if (count == 0 || port.TLSInput.Append(bytes, count) == 0) return true;
  port.FireError(core_error::kOutOfMemory, "Out of memory. Aborting connection...");
  port.Connect(false, core_error::kOutOfMemory);
  return false;
}

// What is left of the lent block moves behind TLSInput: the block is the socket's
// buffer. Before anything that may run a handler.
bool KeepReceived(CInternalIPPort& port) {
  if (!port.ReceivedBlock) return true;
  const char* bytes = port.ReceivedBlock;
  const std::uint32_t count = port.ReceivedCount;
  // Forgotten before the append, because a failed append fires an event and closes the connection,
  // and that path reads these two fields again.
  port.ReceivedBlock = nullptr;
  port.ReceivedCount = 0;
  return AppendInput(port, bytes, count);
}

// Completes a record begun in an earlier read from the front of the new bytes (its
// header first, then its body); the count taken.
std::uint32_t CompleteKeptRecord(CInternalIPPort& port, const char* bytes, std::uint32_t count) {
  std::uint32_t taken = 0;
  while (taken < count) {
    // Fetched anew in each round, since the append below may move the buffer.
    const auto* kept = reinterpret_cast<const unsigned char*>(port.TLSInput.Data() + port.TLSInputTaken);
    const std::uint32_t have = port.TLSInput.Length() - port.TLSInputTaken;
    // at walks over the whole records already kept and stops where the cut one begins.
    std::uint32_t at = 0, size = 0;
    int framed;
    while ((framed = FrameRecord(kept + at, have - at, &size)) == 1) at += size;
    if (framed < 0 || at == have) break;  // a bad record (the step says so), or none begun
    const std::uint32_t part = have - at;
    // Without the 5 header bytes the size is unknown, so those are fetched first. With 3 bytes
    // kept, 2 are taken; if the header then tells of a record of 105 bytes, the next round takes
    // 100, and the round after that finds nothing begun and stops.
    const std::uint32_t lacking = size != 0 ? size - part : 5 - part;
    const std::uint32_t n = std::min(lacking, count - taken);
    if (!AppendInput(port, bytes + taken, n)) break;
    taken += n;
  }
  return taken;
}

// Hands on the plaintext PlainFIFO holds and `count` bytes more behind it. The socket
// is not read while the user's handler runs; reads a handler's own wait brings in
// anyway are held by the receive loop.
void HandOn(CInternalIPPort& port, const char* bytes, std::uint32_t count) {
  // Cleared before the delivery, so that the same plaintext does not count as waiting again when
  // the handler returns.
  port.PlainWaiting = false;
  if (!KeepReceived(port)) return;
  port.SetAcceptData(false);
  port.DeliverData(bytes, count);
  // The handler may have closed the connection or turned receiving off; reading starts again only
  // if neither happened.
  if (port.ConnectionAcceptData && port.TLSState == 2) port.SetAcceptData(true);
}

// The receive loop: handshake steps or decryptions while a step asks for another
// or bytes arrived during one. A read, close or disconnect that a handler's wait
// brings in while a step runs is held and carried out once the step has returned.
void RunSteps(CInternalIPPort& port) {
  // Above 0, this tells TlsOnDataIn and TlsOnDisconnected to hold what a handler's wait brings in.
  ++port.StepDepth;
  for (;;) {
    int r = 0;
    if (port.Handshaking) {
      // Handshake reads from TLSInput alone, and its events may run handlers, so the lent block
      // has to move there first.
      if (!KeepReceived(port)) break;
      r = port.Handshake();
    } else if (port.TLSState == 2) {
      r = port.Decrypt();
    }
    if (r == tls_error::kNoSecurityLibrary) {
      // The step cannot run at all: never run it again.
      FailHandshake(port, 0, tls_error::kNoSecurityLibraryText);
      break;
    }
    // A step returns 1 when another can do something at once, and 0 when it needs more bytes or
    // the connection has ended.
    if (r == 1) continue;
    // No further record can be read now, so the plaintext collected from several records goes out
    // in one delivery. The loop then looks again, because the handler may have let new bytes in.
    if (port.PlainWaiting) {
      HandOn(port, nullptr, 0);
      continue;
    }
    // The held bytes are in TLSInput already; the flag only says that the last step may not have
    // seen them.
    if (port.HeldRead) {
      port.HeldRead = false;
      if (UnreadCount(port) != 0) continue;
    }
    break;
  }
  // The partial record behind the last whole one waits for the next read.
  KeepReceived(port);
  TrimInput(port);
  --port.StepDepth;
  // Only the outermost loop carries out a held close; an inner one would pull the session away
  // from the step still running.
  if (port.StepDepth == 0) ProcessHeld(port);
}

void ProcessHeld(CInternalIPPort& port) {
  // A loop, because the close carried out here runs handlers, and these may leave another one
  // held. Kind and code are copied and cleared first for the same reason.
  while (port.HeldClose != 0 && port.StepDepth == 0) {
    const int kind = port.HeldClose;
    const int code = port.HeldCloseCode;
    port.HeldClose = 0;
    port.HeldCloseCode = 0;
    // Kind 2 is the remote disconnect TlsOnDisconnected put off; another kind is a close through
    // Connect.
    if (kind == 2)
      TlsOnDisconnected(port, code);
    else
      port.Connect(false, code);
  }
}

// bytes belongs to the socket and is used only during this call. With TLS on the result is 0 even
// after a failure, which is reported through the events.
int TlsOnDataIn(CInternalIPPort& port, const char* bytes, int count) {
  if (!port.TLSEnabled) return port.NotifyDataIn(bytes, static_cast<std::uint32_t>(count), false);
  if (port.Handshaking) {
    char text[64];
    std::snprintf(text, sizeof text, "Receiving %d bytes of handshake data.", count);
    port.FireSSLStatus(text);
  }
  const std::uint32_t n = bytes && count > 0 ? static_cast<std::uint32_t>(count) : 0;
  // These cases need the bytes in TLSInput: a running step may be using the lent block, and a
  // handshake step wants its input in one piece.
  if (port.StepDepth > 0 || port.Handshaking || port.TLSState != 2) {
    if (!AppendInput(port, bytes, n)) return 0;
    if (port.StepDepth > 0) {
      port.HeldRead = true;
      return 0;
    }
  } else {
    // Records are read where they lie in the socket's buffer; only a record cut by
    // the read's end is kept, and completed from the front of the next read.
    TrimInput(port);
    // If the cut record lacks 60 bytes and 1000 arrive, 60 are copied behind it and the other 940
    // stay lent.
    const std::uint32_t taken = CompleteKeptRecord(port, bytes, n);
    if (port.TLSState != 2) return 0;  // out of memory: the connection is closing
    port.ReceivedBlock = bytes + taken;
    port.ReceivedCount = n - taken;
  }
  RunSteps(port);
  return 0;
}

int TlsOnDisconnected(CInternalIPPort& port, int code) {
  // RunSteps comes back here through ProcessHeld once the step has returned.
  if (port.StepDepth > 0) {
    port.HeldClose = 2;
    port.HeldCloseCode = code;
    return 0;
  }
  port.OnStatus("Remote host disconnected.", code);
  if (!port.TLSEnabled) return port.NotifyDisconnected(code);
  port.AcceptData = true;
  // Every whole record that arrived before the close is delivered first.
  if (port.TLSState == 2 && !port.Handshaking && UnreadCount(port) != 0) {
    // Raised so that a close made by a handler during these last deliveries is held until
    // ProcessHeld below.
    ++port.StepDepth;
    while (port.TLSState == 2 && !port.Handshaking && port.Decrypt() == 1) {
    }
    if (port.PlainWaiting) HandOn(port, nullptr, 0);
    TrimInput(port);
    --port.StepDepth;
  }
  port.DeliverData(nullptr, 0);
  int result;
  // State 1 means the first handshake never finished, so the application hears of a failed connect
  // and not of a disconnect. A renegotiation cut short is in state 2 and takes the other branch.
  if (port.TLSState == 1) {
    const std::string text = "Server disconnected before handshake completion [" + Hex(port.LastHandshakeStatus) + "].";
    port.Message.SetText(text.c_str());
    port.FireError(tls_error::kHandshake, text.c_str());
    port.Handshaking = 0;
    // Each event may run a handler that changes Message, so the text is set again before the next
    // one.
    port.Message.SetText(text.c_str());
    port.OnStatus("SSL handshake failed.", port.LastHandshakeStatus);
    port.Message.SetText(text.c_str());
    result = port.NotifyConnected(tls_error::kHandshake);
  } else {
    port.OnStatus("SSL connection terminated.", code);
    result = port.NotifyDisconnected(code);
  }
  port.TLSState = 0;
  port.Handshaking = 0;
  port.DeleteContext();
  port.FreeTLSBuffer();
  ProcessHeld(port);
  return result;
}

// BytesTaken tells how much of the plaintext was accepted. After WSAEWOULDBLOCK the caller offers
// only what lies behind it, and a call with count 0 just pushes out what is queued.
int TlsEncrypt(CInternalIPPort& port, const char* bytes, int count, int flags) {
  if (!port.TLSEnabled) return port.Send(bytes, static_cast<std::uint32_t>(count), flags, true);
  port.BytesTaken = 0;
  if (count <= 0) {
    if (port.PendingOutput.Length() == 0) return 0;
    const int r = port.SendRaw(nullptr, 0);
    if (r != 0 && r != msg::WSAEWOULDBLOCK) return r;
    // Given even when this send emptied the queue; the next call with count 0 finds nothing
    // pending and returns 0.
    msg::WSASetLastError(msg::WSAEWOULDBLOCK);
    return msg::WSAEWOULDBLOCK;
  }
  if (port.TLSState != 2) {
    msg::WSASetLastError(msg::WSAENOTCONN);
    return msg::WSAENOTCONN;
  }
  // During a renegotiation no application data is taken; the caller tries again later.
  if (port.Handshaking) {
    msg::WSASetLastError(msg::WSAEWOULDBLOCK);
    return msg::WSAEWOULDBLOCK;
  }
  // Records must leave in the order they were encrypted, so nothing new is encrypted while older
  // ones wait.
  if (port.PendingOutput.Length() != 0) {
    const int r = port.SendRaw(nullptr, 0);
    if (r != 0 && r != msg::WSAEWOULDBLOCK) return r;
    msg::WSASetLastError(msg::WSAEWOULDBLOCK);
    return msg::WSAEWOULDBLOCK;
  }
  const ULONG header = port.StreamSizes[0], trailer = port.StreamSizes[2];
  char* buffer = port.RecordBuffer;
  if (!buffer) {
    msg::WSASetLastError(msg::WSAENOTCONN);
    return msg::WSAENOTCONN;
  }
  if (!g_table.EncryptMessage) return Missing(port);
  // Whole records one after the other, as many as the buffer holds, then one send.
  const std::uint32_t records = std::max<std::uint32_t>(port.RecordSlots, 1);
  const auto total = static_cast<std::uint32_t>(count);
  std::uint32_t taken = 0;
  std::size_t out = 0;
  // With MaxMessageSize 16384 and 2 slots, a call with 40000 bytes takes 32768 in two records, and
  // the WSAEWOULDBLOCK below asks the caller to come back with the other 7232.
  for (std::uint32_t i = 0; i < records && taken < total; ++i) {
    const std::uint32_t take = std::min(total - taken, port.MaxMessageSize);
    char* record = buffer + out;
    // Encryption works in place, so the data is copied behind room for the header and the caller's
    // bytes stay unchanged.
    std::memcpy(record + header, bytes + taken, take);
    // The sizes go in as maximums and come back as what was really written. The next record starts
    // right behind them, so a shorter trailer leaves no gap in the stream.
    SecBuffer buffers[4] = {{header, SECBUFFER_STREAM_HEADER, record},
                            {take, SECBUFFER_DATA, record + header},
                            {trailer, SECBUFFER_STREAM_TRAILER, record + header + take},
                            {0, SECBUFFER_EMPTY, nullptr}};
    SecBufferDesc message{SECBUFFER_VERSION, 4, buffers};
    const SECURITY_STATUS status = g_table.EncryptMessage(port.SecurityContextPtr ? reinterpret_cast<PCtxtHandle>(port.SecurityContext) : nullptr, 0, &message, 0);
    if (status < 0) {
      // The send comes after the loop, so records finished before the failing one have not left
      // either.
      port.BytesTaken = 0;
      const std::string text = "error encrypting data " + Hex(status) + ".";
      port.Message.SetText(text.c_str());
      return tls_error::kEncrypt;
    }
    // The provider never writes past the record's slot (it refuses with too small a buffer).
    out += buffers[0].cbBuffer + buffers[1].cbBuffer + buffers[2].cbBuffer;
    taken += take;
  }
  // Counts the records as taken even if the socket accepts only a part: SendRaw queues the rest,
  // and offering the same plaintext again would send it twice.
  port.BytesTaken = static_cast<std::int32_t>(taken);
  if (const int r = port.SendRaw(buffer, static_cast<std::int32_t>(out))) return r;
  if (taken < total) {
    msg::WSASetLastError(msg::WSAEWOULDBLOCK);
    return msg::WSAEWOULDBLOCK;
  }
  return 0;
}

int TlsOnReadyToSend(CInternalIPPort& port) {
  if (!port.TLSEnabled) return port.FireReadyToSend();
  // Queued records go out before the application is told that it may send more.
  port.SendRaw(nullptr, 0);
  // During the first handshake the event stays back, since TlsEncrypt would refuse the data with
  // WSAENOTCONN.
  return port.TLSState == 2 ? port.FireReadyToSend() : 0;
}

// Blocks until the session is up, a result is set or the wait ends. A connected socket is upgraded
// in place; otherwise a connection is opened first.
int TlsStartTLS(CIPPortMsg& port) {
  CWsock::ActionScope scope(port);
  port.SetTLSMode(true);
  port.SetAcceptData(true);
  port.InterruptRequest = false;
  port.Reply.Clear();
  port.ConnectResult = 0;
  port.ConnectResultText.Clear();
  if (port.IsSocketConnected()) {
    if (int r = port.AcquireCredentials(SECPKG_CRED_OUTBOUND)) return r;
    // Stands until a failure stores its own status, so a server that hangs up midway is reported
    // with [0xffffffff].
    port.LastHandshakeStatus = -1;
    port.TLSState = 1;
    if (int r = port.StartHandshake()) return r;
  } else {
    if (int r = port.Connect(true, 0)) return r;
  }
  while (!port.IsConnected() && port.ConnectResult == 0) {
    if (!port.Wait(port.WaitStep, port.Window)) {
      // Keep the wait's "Interrupted." or "Timeout." over what the close reports.
      DynStr text;
      text.Set(port.Message.Length(), port.Message.Data());
      port.Connect(false, 0);
      port.Message.Set(text.Length(), text.Data());
      return core_error::kInterrupted;
    }
    // The socket is gone and no event has left a result; without one made up here the loop would
    // go on until the wait gives up.
    if (port.Socket == msg::INVALID_SOCKET && !port.IsConnected() && port.ConnectResult == 0) {
      port.Message.Clear();
      port.ErrorText(msg::WSAENOTCONN);
      port.ConnectResult = msg::WSAENOTCONN;
      port.ConnectResultText.Set(port.Message.Length(), port.Message.Data());
    }
  }
  port.ConnectionAcceptData = true;
  if (!port.TLSEnabled || port.IsConnected()) port.SetAcceptData(true);
  if (port.ConnectResult != 0) {
    port.Message.Set(port.ConnectResultText.Length(), port.ConnectResultText.Data());
    return port.ConnectResult;
  }
  return 0;
}

// Holds no state of its own: it passes the core's calls on to the port's methods and the functions
// above, so the core needs only the interface.
class TlsCore final : public TlsCoreInterface {
 public:
  int AcquireCredentials(CWsock& s) override { return s.AcquireCredentials(SECPKG_CRED_OUTBOUND); }
  void FreeCredentials(CWsock& s) override { s.FreeCredentials(); }
  void ReleaseSSL(CWsock& s) override { s.ReleaseSSL(); }
  int StartHandshake(CInternalIPPort& p) override { return p.StartHandshake(); }
  int SendCloseNotify(CInternalIPPort& p) override { return p.SendCloseNotify(); }
  int SendRaw(CInternalIPPort& p, const char* bytes, int count, int) override { return p.SendRaw(bytes, count); }
  void DeleteContext(CInternalIPPort& p) override { p.DeleteContext(); }
  int Encrypt(CInternalIPPort& p, const char* bytes, int count, int flags) override {
    return TlsEncrypt(p, bytes, count, flags);
  }
  int OnDataIn(CInternalIPPort& p, const char* bytes, int count, bool) override {
    return TlsOnDataIn(p, bytes, count);
  }
  int OnDisconnected(CInternalIPPort& p, int code) override { return TlsOnDisconnected(p, code); }
  int OnReadyToSend(CInternalIPPort& p) override { return TlsOnReadyToSend(p); }
  int StartTLS(CIPPortMsg& p) override { return TlsStartTLS(p); }
};

TlsCore g_core;

// A null pointer field means that the bytes in SecurityContext are not a live handle; the provider
// then gets null and not old contents.
PCtxtHandle ContextOf(CInternalIPPort& port) {
  return port.SecurityContextPtr ? reinterpret_cast<PCtxtHandle>(port.SecurityContext) : nullptr;
}
PCredHandle CredentialsOf(CWsock& socket) {
  return socket.CredentialsPtr ? reinterpret_cast<PCredHandle>(socket.Credentials) : nullptr;
}

}  // namespace

SecurityFunctionTableA& SecurityTable() { return g_table; }

SecurityFunctionTableA* LoadSecurityInterface() {
  LoadCrypt32();
  std::memset(&g_table, 0, sizeof g_table);
  // Registered before the modules are tried, so that after a failed load TLS calls still arrive
  // here and report the absent library.
  SetTlsCore(&g_core);
  if (!g_module) g_module = LoadSecurityModule("security.dll");
  if (!g_module) g_module = LoadSecurityModule("secur32.dll");
  if (!g_module) return nullptr;
  INIT_SECURITY_INTERFACE_A init = GetSecurityProcAddress(g_module, "InitSecurityInterfaceA");
  if (!init) return nullptr;
  SecurityFunctionTableA* table = init();
  if (!table) return nullptr;
  // Copied only after each earlier step worked; a null result leaves the table empty.
  std::memcpy(&g_table, table, sizeof g_table);
  return &g_table;
}

int CWsock::AcquireCredentials(std::uint32_t direction) {
  Message.Clear();
  // cred.paCred points at this array, so it has to live until the acquire call below.
  const void* certificates[1] = {ClientCert};
  SCHANNEL_CRED cred{};
  cred.dwVersion = SCHANNEL_CRED_VERSION;
  if (ClientCert) {
    cred.cCreds = 1;
    cred.paCred = certificates;
  }
  cred.grbitEnabledProtocols = static_cast<ULONG>(SSLEnabledProtocols);
  cred.dwMinimumCipherStrength = static_cast<ULONG>(MinCipherStrength);
  // Manual validation keeps Schannel from judging the server's certificate itself;
  // DecideOnServerCert does that at the end of the handshake. SCH_CRED_NO_DEFAULT_CREDS keeps it
  // from choosing a client certificate on its own.
  cred.dwFlags = SCH_CRED_NO_DEFAULT_CREDS | (direction == SECPKG_CRED_OUTBOUND ? SCH_CRED_MANUAL_CRED_VALIDATION : 0);
  // The old handle has to be released before Credentials is written again, or it would be lost.
  FreeCredentials();
  if (!g_table.AcquireCredentialsHandleA) return Missing(*this);
  // This pointer also marks the handle as valid, so it is taken back below when the call fails.
  CredentialsPtr = Credentials;
  TimeStamp expiry;
  const SECURITY_STATUS status =
      g_table.AcquireCredentialsHandleA(nullptr, ProviderName.Data(), direction, nullptr, &cred, nullptr, nullptr,
                                        reinterpret_cast<PCredHandle>(Credentials), &expiry);
  if (status == SEC_E_OK) return 0;
  CredentialsPtr = nullptr;
  const std::string text = "Could not acquire security credentials: error " + Hex(status) + ".";
  Message.SetText(text.c_str());
  return tls_error::kCredentials;
}

void CWsock::FreeCredentials() {
  if (CredentialsPtr && g_table.FreeCredentialsHandle) {
    g_table.FreeCredentialsHandle(reinterpret_cast<PCredHandle>(CredentialsPtr));
    CredentialsPtr = nullptr;
  }
}

// Also starts over on a used port: buffers and the old context go first. A failed first step
// returns 0, because FailHandshake has already reported it and closed the connection; a nonzero
// result means that a provider function is absent.
int CInternalIPPort::StartHandshake() {
  TLSInput.Clear();
  TLSInputTaken = 0;
  ReceivedBlock = nullptr;
  ReceivedCount = 0;
  PendingOutput.Clear();
  PlainFIFO.SetSize(PlainFIFO.Size());
  PlainWaiting = false;
  PartialText.Clear();
  FireSSLStatus("Starting secure channel handshake.");
  Handshaking = 1;
  DeleteContext();
  // Comes after DeleteContext, which may just have stored the old session's alert.
  TLSAlertText.Clear();
  if (!g_table.InitializeSecurityContextA) {
    FailHandshake(*this, 0, tls_error::kNoSecurityLibraryText);
    Message.SetText(tls_error::kNoSecurityLibraryText);
    return tls_error::kNoSecurityLibrary;
  }
  SetCredentialServerName(CredentialsOf(*this), TLSServerName.Data());
  SecBuffer token{0, SECBUFFER_TOKEN, nullptr};
  SecBufferDesc output{SECBUFFER_VERSION, 1, &token};
  ULONG attributes = 0;
  TimeStamp expiry;
  // The first call has no input and no old context. Schannel uses the target name to find an
  // earlier session to resume, and TLSSessionGroup takes the place of the host there when it is
  // set.
  const SECURITY_STATUS status =
      g_table.InitializeSecurityContextA(CredentialsOf(*this), nullptr,
                                         TLSSessionGroup.Length() ? TLSSessionGroup.Data() : GetRemoteHost(),
                                         kContextRequests, 0,
                                         SECURITY_NATIVE_DREP, nullptr, 0, reinterpret_cast<PCtxtHandle>(SecurityContext),
                                         &output, &attributes, &expiry);
  // The context counts as live only if the provider really made one, so DeleteContext does not
  // free an empty handle.
  if (status == SEC_I_CONTINUE_NEEDED || status == SEC_E_OK) SecurityContextPtr = SecurityContext;
  if (status != SEC_I_CONTINUE_NEEDED || token.cbBuffer == 0) {
    // A first step that gives nothing to send can never come to an end.
    if (token.pvBuffer && g_table.FreeContextBuffer) g_table.FreeContextBuffer(token.pvBuffer);
    const std::string text = "error during handshake[2]: " + Hex(status);
    FailHandshake(*this, status, text.c_str());
    return 0;
  }
  SendToken(*this, token.pvBuffer, token.cbBuffer);
  char text[64];
  std::snprintf(text, sizeof text, "Sending %d bytes of handshake data.", static_cast<int>(token.cbBuffer));
  FireSSLStatus(text);
  if (!g_table.FreeContextBuffer) return Missing(*this);
  g_table.FreeContextBuffer(token.pvBuffer);
  return 0;
}

// Does one step on the bytes in TLSInput. 1 asks RunSteps for another step, 0 waits for more bytes
// or follows a failure already reported, and kNoSecurityLibrary ends the loop.
int CInternalIPPort::Handshake() {
  if (!g_table.InitializeSecurityContextA) return Missing(*this);
  // Remembered because the events below may append to TLSInput. With have 500 and 120 extra bytes
  // reported, 380 are taken, however much has arrived behind them since.
  const std::uint32_t have = TLSInput.Length() - TLSInputTaken;
  SecBuffer in[2] = {{have, SECBUFFER_TOKEN, TLSInput.Data() + TLSInputTaken}, {0, SECBUFFER_EMPTY, nullptr}};
  SecBufferDesc input{SECBUFFER_VERSION, 2, in};
  SecBuffer token{0, SECBUFFER_TOKEN, nullptr};
  SecBufferDesc output{SECBUFFER_VERSION, 1, &token};
  ULONG attributes = 0;
  TimeStamp expiry;
  const SECURITY_STATUS status = g_table.InitializeSecurityContextA(
      CredentialsOf(*this), ContextOf(*this), nullptr, kContextRequests, 0, SECURITY_NATIVE_DREP, &input, 0,
      ContextOf(*this), &output, &attributes, &expiry);
  // A failed step may still leave an alert that tells the server why; it is sent before the
  // connection is closed.
  const bool send = status == SEC_E_OK || status == SEC_I_CONTINUE_NEEDED ||
                    (status < 0 && (attributes & ISC_RET_EXTENDED_ERROR));
  if (token.pvBuffer) {
    if (send && token.cbBuffer) {
      SendToken(*this, token.pvBuffer, token.cbBuffer);
      char text[64];
      std::snprintf(text, sizeof text, "Sending %d handshake bytes.", static_cast<int>(token.cbBuffer));
      FireSSLStatus(text);
    }
    if (!g_table.FreeContextBuffer) return Missing(*this);
    g_table.FreeContextBuffer(token.pvBuffer);
  }
  // Nothing is marked as taken, so the next step gets the same bytes again with the new ones
  // behind them.
  if (status == SEC_E_INCOMPLETE_MESSAGE) return 0;
  if (status < 0) {
    const std::string text = "error during handshake[2]: " + Hex(status);
    FailHandshake(*this, status, text.c_str());
    return 0;
  }
  // The step took its bytes from the front; a handler's wait may have added more behind.
  if (in[1].BufferType == SECBUFFER_EXTRA && in[1].cbBuffer != 0)
    TLSInputTaken += have - std::min(in[1].cbBuffer, have);
  else
    TLSInputTaken += have;
  if (status != SEC_E_OK) {
    if (status == SEC_I_INCOMPLETE_CREDENTIALS) {
      FireSSLStatus("Client certificate requested from server.");
      return 1;
    }
    return UnreadCount(*this) != 0 ? 1 : 0;
  }
  // The handshake is complete: decide on the server.
  bool accept = false;
  // Decided before TLSState becomes 2, since TlsEncrypt takes application data from then on.
  if (int r = DecideOnServerCert(*this, ContextOf(*this), &accept)) return r;
  if (!accept) {
    FireSSLStatus("Server certificate verification failed. Aborting connection...");
    DeleteContext();
    Handshaking = 0;
    Message.SetText("Server certificate verification failed. Connection aborted.");
    Connect(false, tls_error::kHandshake);
    return 0;
  }
  // TlsEncrypt and Decrypt need the sizes and the buffer as soon as the state is 2, so a failure
  // has to end the connection here.
  if (GetStreamSizes() != 0) {
    DeleteContext();
    Handshaking = 0;
    LastHandshakeStatus = 0;
    FireError(core_error::kOutOfMemory, "Out of memory. Aborting connection...");
    Message.SetText("Out of memory. Aborting connection...");
    Connect(false, core_error::kOutOfMemory);
    return 0;
  }
  // Has to be read before TLSState is set below, where both cases become the same.
  const bool renegotiated = TLSState == 2;
  Handshaking = 0;
  TLSState = 2;
  DynStr params;
  GetNegotiatedParams(ContextOf(*this), params);
  FireSSLStatus(params.Data());
  SetAcceptData(ConnectionAcceptData);
  Message.Clear();
  OnStatus("SSL handshake complete.", 0);
  NotifyConnected(0);
  FireReadyToSend();
  // After a renegotiation a decryption also hands out data that came during it.
  return UnreadCount(*this) != 0 || renegotiated ? 1 : 0;
}

int CInternalIPPort::GetStreamSizes() {
  if (!g_table.QueryContextAttributesA) return Missing(*this);
  SecPkgContext_StreamSizes sizes{};
  const SECURITY_STATUS status = g_table.QueryContextAttributesA(ContextOf(*this), SECPKG_ATTR_STREAM_SIZES, &sizes);
  if (status != SEC_E_OK) return status;
  StreamSizes[0] = sizes.cbHeader;
  StreamSizes[1] = sizes.cbMaximumMessage;
  StreamSizes[2] = sizes.cbTrailer;
  MaxMessageSize = sizes.cbMaximumMessage;
  // A renegotiation may bring other sizes, so the old buffer is not reused.
  FreeTLSBuffer();
  // 0 becomes 1 and 40 becomes 16.
  const std::uint32_t slots = std::clamp<std::uint32_t>(RecordsPerSend, 1, 16);
  // Each slot has room for the largest record: with a header of 5, a message of 16384 and a
  // trailer of 64, 4 slots take 65812 bytes. The sum is made in size_t so that it is not cut to 32
  // bits on a 64-bit build.
  RecordBuffer = static_cast<char*>(
      std::malloc(slots * (std::size_t{sizes.cbHeader} + sizes.cbMaximumMessage + sizes.cbTrailer)));
  if (!RecordBuffer) return SEC_E_INTERNAL_ERROR;
  // Set only once the buffer exists, because TlsEncrypt trusts it for how many records fit.
  RecordSlots = slots;
  return 0;
}

// Decrypts one record per call. 1 means that unread bytes remain or the mode has changed, 0 that
// more input is needed or the connection is ending.
int CInternalIPPort::Decrypt() {
  if (!g_table.DecryptMessage) return Missing(*this);
  Unread in = UnreadInput(*this);
  // The plaintext goes straight behind what PlainFIFO holds while it has room for
  // the record's (and nothing waits in PartialText before it); it is handed on
  // once the next record's would not fit, or the records received so far are read.
  char* area = nullptr;
  std::uint32_t room = 0;
  std::uint32_t size = 0;
  if (PartialText.Length() == 0 &&
      FrameRecord(reinterpret_cast<const unsigned char*>(in.bytes), in.count, &size) == 1) {
    // An upper bound for the plaintext: a record of 1029 bytes with a 5-byte header can give no
    // more than 1024, and the trailer makes it less.
    room = std::min(size - StreamSizes[0], MaxMessageSize);
    if (!PlainFIFO.WriteArea(&area, &room)) {
      area = nullptr;
      // Handing on the waiting plaintext makes room, and the next call tries this record again.
      // With nothing waiting, the record is decrypted in place instead.
      if (PlainWaiting) {
        HandOn(*this, nullptr, 0);
        return 1;
      }
    }
  }
  if (!area && ReceivedBlock) {
    // Decrypted in place: never over the socket's buffer, and TLSInput must not move
    // under the plaintext once it is there.
    if (!KeepReceived(*this)) return 0;
    in = UnreadInput(*this);
  }
  // The output area, if there is one, goes into the second buffer; where the plaintext really
  // landed is read from data->pvBuffer afterwards.
  SecBuffer buffers[4] = {{in.count, SECBUFFER_DATA, const_cast<char*>(in.bytes)},
                          {area ? room : 0, SECBUFFER_EMPTY, area},
                          {0, SECBUFFER_EMPTY, nullptr},
                          {0, SECBUFFER_EMPTY, nullptr}};
  SecBufferDesc message{SECBUFFER_VERSION, 4, buffers};
  const SECURITY_STATUS status = g_table.DecryptMessage(ContextOf(*this), &message, 0, nullptr);
  // The part of the record that is here stays unread until the rest arrives.
  if (status == SEC_E_INCOMPLETE_MESSAGE) return 0;
  SecBuffer* data = nullptr;
  SecBuffer* extra = nullptr;
  // Starts at 1 because the first buffer held the input; the provider marks the others with what
  // it put there.
  for (int i = 1; i < 4; ++i) {
    if (!data && buffers[i].BufferType == SECBUFFER_DATA) data = &buffers[i];
    if (!extra && buffers[i].BufferType == SECBUFFER_EXTRA && buffers[i].cbBuffer != 0) extra = &buffers[i];
  }
  // The bytes this record took; the rest (and anything held during the delivery) stays.
  Take(*this, in, in.count - (extra ? std::min(extra->cbBuffer, in.count) : 0));
  if (status == SEC_I_CONTEXT_EXPIRED) {
    // Plaintext from earlier records is delivered before the end of the session is announced.
    if (PlainWaiting) HandOn(*this, nullptr, 0);
    ReceivedBlock = nullptr;  // nothing after the close notification counts
    ReceivedCount = 0;
    FireSSLStatus("Server signaled end of session.");
    CloseNotifyReceived = true;
    TLSInput.Clear();
    TLSInputTaken = 0;
    // Otherwise the connection stays open until the server disconnects or the application closes
    // it.
    if (CloseAtCloseNotify) Connect(false, 0);
    return 0;
  }
  if (status == SEC_I_RENEGOTIATE) {
    if (PlainWaiting) HandOn(*this, nullptr, 0);
    if (!KeepReceived(*this)) return 0;
    // TLSState stays 2, so RunSteps turns to Handshake next while TlsEncrypt holds new data back.
    Handshaking = 1;
    return 1;
  }
  if (status != SEC_E_OK) {
    // Records that decrypted well before this one still reach the application.
    if (PlainWaiting) HandOn(*this, nullptr, 0);
    ReceivedBlock = nullptr;  // the connection ends
    ReceivedCount = 0;
    char text[64];
    std::snprintf(text, sizeof text, "error decrypting data (error 0x%x)", static_cast<unsigned>(status));
    FireError(tls_error::kDecrypt, text);
    Message.SetText(text);
    Connect(false, 0);
    return 0;
  }
  if (data && data->cbBuffer != 0) {
    // Commit is right only if the provider wrote to the offered area and kept within it.
    if (area && data->pvBuffer == area && data->cbBuffer <= room) {
      PlainFIFO.Commit(data->cbBuffer);
      PlainWaiting = true;
    } else {
      // In place in TLSInput (the lent block was kept before), or data the provider
      // held from a renegotiation: DeliverData copies it before any handler runs.
      HandOn(*this, static_cast<const char*>(data->pvBuffer), data->cbBuffer);
    }
  }
  return UnreadCount(*this) != 0 ? 1 : 0;
}

// With null bytes it only pushes out PendingOutput. 0 means that the new bytes were sent or
// queued, WSAEWOULDBLOCK that older output is still waiting and the new bytes were not taken.
int CInternalIPPort::SendRaw(const char* bytes, std::int32_t count) {
  if (!bytes) count = 0;
  if (PendingOutput.Length() != 0) {
    const int r = Send(PendingOutput.Data(), PendingOutput.Length(), 0, true);
    if (r == msg::WSAEWOULDBLOCK) {
      // Only what the socket accepted leaves the queue; a negative BytesSent counts as 0.
      PendingOutput.DropFront(static_cast<std::uint32_t>(std::max(BytesSent, 0)));
      if (PendingOutput.Length() != 0) return msg::WSAEWOULDBLOCK;
    } else if (r != 0) {
      if (count > 0) PendingOutput.Append(bytes, static_cast<std::uint32_t>(count));
      return r;
    } else {
      PendingOutput.Clear();
    }
  }
  if (count <= 0) return 0;
  const int r = Send(bytes, static_cast<std::uint32_t>(count), 0, true);
  if (r != msg::WSAEWOULDBLOCK) return r;
  const std::uint32_t sent = static_cast<std::uint32_t>(std::max(BytesSent, 0));
  // If 600 of 1000 bytes went out, the last 400 are queued and the call succeeds, because sending
  // them is now this port's business.
  PendingOutput.Append(bytes + sent, static_cast<std::uint32_t>(count) - sent);
  return 0;
}

int CInternalIPPort::SendCloseNotify() {
  if (!g_table.ApplyControlToken) return Missing(*this);
  int result;
  {
    ULONG type = SCHANNEL_SHUTDOWN;
    SecBuffer shutdown{4, SECBUFFER_TOKEN, &type};
    SecBufferDesc input{SECBUFFER_VERSION, 1, &shutdown};
    // Only marks the context for shutdown; the call to InitializeSecurityContextA below then
    // produces the close notification to send.
    result = g_table.ApplyControlToken(ContextOf(*this), &input);
  }
  if (result >= 0) {
    if (!g_table.InitializeSecurityContextA) return Missing(*this);
    SecBuffer token{0, SECBUFFER_TOKEN, nullptr};
    SecBufferDesc output{SECBUFFER_VERSION, 1, &token};
    ULONG attributes = 0;
    TimeStamp expiry;
    result = g_table.InitializeSecurityContextA(CredentialsOf(*this), ContextOf(*this), nullptr, kContextRequests, 0,
                                                SECURITY_NATIVE_DREP, nullptr, 0, ContextOf(*this), &output,
                                                &attributes, &expiry);
    if (result >= 0 && token.cbBuffer != 0) {
      result = SendRaw(static_cast<const char*>(token.pvBuffer), static_cast<std::int32_t>(token.cbBuffer));
    }
    if (token.pvBuffer) {
      if (!g_table.FreeContextBuffer) return Missing(*this);
      g_table.FreeContextBuffer(token.pvBuffer);
    }
  }
  DeleteContext();
  FreeTLSBuffer();
  return result;
}

void CInternalIPPort::DeleteContext() {
  if (SecurityContextPtr && g_table.DeleteSecurityContext) {
    // An alert that ended the session outlives it: the reset or close that follows
    // would otherwise be all a caller learns. It may still wait unread, here or in
    // the socket (a connection closed on a failed command before its reading).
    std::string unread;
    const Unread kept = UnreadInput(*this);
    unread.assign(kept.bytes ? kept.bytes : "", kept.count);
    // If kept came from TLSInput, the lent block still lies behind it and is added in arrival
    // order; if kept is the lent block, it is in already.
    if (!kept.lent && ReceivedCount != 0) unread.append(ReceivedBlock, ReceivedCount);
    if (Socket != msg::INVALID_SOCKET) {
      char peeked[4096];
      // MSG_PEEK leaves the bytes in the socket, so a later read still gets them.
      const int n = msg::recv(Socket, peeked, sizeof peeked, MSG_PEEK);
      if (n > 0) unread.append(peeked, static_cast<std::size_t>(n));
    }
    // Has to run while the context is alive, because it is handed that context along with the
    // unread bytes. An empty result leaves an alert stored earlier in place.
    const std::string alert = PeerAlertText(reinterpret_cast<PCtxtHandle>(SecurityContextPtr), unread.data(),
                                            static_cast<std::uint32_t>(unread.size()));
    if (!alert.empty()) TLSAlertText.SetText(alert.c_str());
    g_table.DeleteSecurityContext(reinterpret_cast<PCtxtHandle>(SecurityContextPtr));
    SecurityContextPtr = nullptr;
  }
}
