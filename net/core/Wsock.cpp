/*
 * Gives socket-owning objects a hidden window, a message-pumping wait step, settings and address
 * lookup. Init stores the object's pointer in the window it creates, and SocketWindowProc reads it
 * back to reach the virtual WndProc. An action arms the deadline and then repeats Wait until it
 * returns 0. Handlers dispatched inside Wait can stop that loop through InterruptRequest, or
 * through Delete, which postpones the destruction while an ActionScope is open.
 */
#include "net/core/Wsock.h"

#include <cstdio>
#include <cstring>

#include "net/core/TlsInterface.h"
#include "net/core/Winsock.h"
#include "platform/msg/socket.h"

msg::LRESULT SocketWindowProc(msg::HWND hwnd, msg::UINT message, msg::WPARAM first, msg::LPARAM second) {
  // Slot 0 is still zero while the window is being created, since Init fills it only afterwards,
  // and zero again once the destructor has cleared it. Messages in both phases get the default
  // handling.
  auto* object = reinterpret_cast<CWsock*>(msg::GetWindowLongPtr(hwnd, 0));
  if (object) return object->WndProc(message, first, second);
  return msg::DefWindowProc(hwnd, message, first, second);
}

// Inner scopes only count down; the outermost may destroy the object, so nothing after it may
// touch a member.
CWsock::ActionScope::~ActionScope() {
  if (--o_.actionDepth_ == 0 && o_.deletePending_) delete &o_;
}

void CWsock::Delete(CWsock* object) {
  if (!object) return;
  if (object->actionDepth_ == 0) {
    delete object;
    return;
  }
  // The interrupt makes the running Wait return 0, so the action unwinds to its outermost scope,
  // where the deletion happens.
  object->deletePending_ = true;
  object->InterruptRequest = true;
}

CWsock::~CWsock() {
  if (winsockLoaded_) UnitWinsock().Release();
  // A window that was set before Init belongs to another object and stays alive.
  if (ownsWindow_ && Window) {
    msg::SetWindowLongPtr(Window, 0, 0);  // no message reaches a half-destroyed object
    msg::DestroyWindow(Window);
  }
  Window = 0;
  if (TlsCoreInterface* tls = TlsCore()) tls->ReleaseSSL(*this);
}

int CWsock::Init(bool loadWinsock) {
  CCore::Init();
  winsockLoaded_ = false;
  WaitStep = 20;
  Deadline = 0;
  TimeoutMs = 0;
  LocalAddress = 0;
  AbsoluteTimeout = false;
  InterruptRequest = false;
  if (!Window) {
    Window = UnitWinsock().CreateSocketWindow(SocketWindowProc);
    if (!Window) return 0;
    ownsWindow_ = true;
    msg::SetWindowLongPtr(Window, 0, reinterpret_cast<std::intptr_t>(this));
  }
  // A failed start does not change Init's result; WinsockLoaded() tells whether it worked.
  if (loadWinsock) SetWinsockLoaded(true);
  SetSSLDefaults();
  return 1;
}

int CWsock::SetSSLDefaults() {
  ProviderName.SetText("Microsoft Unified Security Protocol Provider");
  SSLCertStore.SetText("MY");
  SSLCertStorePassword.Clear();
  SSLCertSubject.Clear();
  SSLCertStoreType = 0;
  ClientCert = nullptr;
  ClientCertText.Clear();
  CurrentStore = nullptr;
  SSLEnabledProtocols = 255;
  MinCipherStrength = 40;
  SSLSecurityFlags = 0;
  Credentials[0] = Credentials[1] = 0;
  CredentialsPtr = nullptr;
  SSLServerCert.Clear();
  SSLServerCertStatus.Clear();
  AcceptedServerCert = nullptr;
  AcceptedServerCertText.Clear();
  return 1;
}

std::intptr_t CWsock::WndProc(std::uint32_t message, std::uintptr_t first, std::intptr_t second) {
  if (!Window) return 0;
  return msg::DefWindowProc(Window, message, first, second);
}

int CWsock::Config(ConfigSetting& setting, const char** result) {
  const bool q = setting.Query;
  const char* value = setting.Value.Data();
  if (setting.Is("AbsoluteTimeout")) {
    if (q) return AnswerFlag(AbsoluteTimeout, result);
    AbsoluteTimeout = ConfigValueFlag(value);
    return 0;
  }
  if (setting.Is("SSLSecurityFlags")) {
    if (q) return AnswerNumber(SSLSecurityFlags, result);
    SSLSecurityFlags = ConfigValueHexOrInt(value);
    return 0;
  }
  if (setting.Is("SSLEnabledProtocols")) {
    if (q) return AnswerNumber(SSLEnabledProtocols, result);
    SSLEnabledProtocols = ConfigValueHexOrInt(value);
    return 0;
  }
  // Read-only: a value given to them is an unknown setting.
  if (q) {
    if (setting.Is("WinsockLoaded")) return AnswerFlag(winsockLoaded_, result);
    if (setting.Is("WinsockInfo")) return AnswerText(WinsockInfo(), result);
    if (setting.Is("WinsockMaxDatagramSize")) return AnswerNumber(WinsockMaxDatagramSize(), result);
    if (setting.Is("WinsockMaxSockets")) return AnswerNumber(WinsockMaxSockets(), result);
    if (setting.Is("WinsockPath")) return AnswerText(WinsockPath(), result);
    if (setting.Is("WinsockStatus")) return AnswerText(WinsockStatus(), result);
  }
  return CCore::Config(setting, result);
}

const char* CWsock::WinsockInfo() const { return UnitWinsock().Description(); }
const char* CWsock::WinsockStatus() const { return UnitWinsock().SystemStatus(); }
const char* CWsock::WinsockPath() const { return UnitWinsock().Path(); }
int CWsock::WinsockMaxSockets() const { return UnitWinsock().MaxSockets(); }
int CWsock::WinsockMaxDatagramSize() const { return UnitWinsock().MaxDatagramSize(); }

int CWsock::SetWinsockLoaded(bool flag) {
  // The flag limits each object to one Load, paired with one Release, however often the setting is
  // repeated.
  if (flag && !winsockLoaded_) {
    winsockLoaded_ = UnitWinsock().Load() == 1;
  } else if (!flag && winsockLoaded_) {
    UnitWinsock().Release();
    winsockLoaded_ = false;
  }
  return 0;
}

void CWsock::SetTimeout(int seconds) {
  // Multiplying in 64 bits lets the clamp see the true value: 3000000 seconds is 3000000000 ms,
  // which is cut to 2147483647.
  long long ms = static_cast<long long>(seconds) * 1000;
  if (ms > INT32_MAX) ms = INT32_MAX;
  if (ms < INT32_MIN) ms = INT32_MIN;
  TimeoutMs = static_cast<std::int32_t>(ms);
  Deadline = 0;
}

std::uint64_t CWsock::SetDeadline() {
  if (TimeoutMs == 0) {
    Deadline = 0;
  } else {
    // A negative Timeout (asynchronous use) puts the deadline in the past: a wait
    // then ends at once instead of hanging. 0 would mean "none", so at least 1.
    const std::int64_t due = static_cast<std::int64_t>(msg::GetTickCount64()) + TimeoutMs;
    // With the clock at 5000 and a Timeout of -1 second, due is 4000, already past; with the clock
    // at 500 it would be -500 and becomes 1.
    Deadline = static_cast<std::uint64_t>(due > 1 ? due : 1);
  }
  return Deadline;
}

// Handles at most one queued message per call and sleeps only when the queue is empty, so callers
// must loop.
int CWsock::Wait(std::uint32_t ms, msg::HWND window) {
  if (InterruptRequest) {
    InterruptRequest = false;
    Message.SetText("Interrupted.");
    return 0;
  }
  msg::MSG m;
  if (msg::PeekMessage(&m, true)) {
    if (m.message == msg::WM_QUIT) {
      msg::PostQuitMessage(static_cast<int>(m.wParam));  // the application's own loop must see it too
      return 0;
    }
    msg::DispatchMessage(&m);
    if (m.message == msg::WM_CLOSE) return 0;
    // The handler just run may have destroyed the window the caller is waiting on.
    if (!msg::IsWindow(window)) return 0;
    // A queue that never runs empty must not starve the toolkit's own events.
    msg::RunIdleHookIfDue(20);
  } else if (ms != 0) {
    msg::WaitMessage(ms);
  }
  // Checked again because a handler or the sleep may have let a request in since the first check.
  if (InterruptRequest) {
    InterruptRequest = false;
    Message.SetText("Interrupted.");
    return 0;
  }
  // Reached after a dispatched message too, so a busy queue cannot postpone the timeout.
  if (Deadline != 0 && msg::GetTickCount64() > Deadline) {
    Message.SetText("Timeout.");
    return 0;
  }
  // The interrupt set by Delete is used up by the first Wait that sees it; this keeps later waits
  // under the same scope from going on.
  if (deletePending_) return 0;
  return msg::IsWindow(window) ? 1 : 0;
}

const char* CWsock::FormatAddress(std::uint32_t address) {
  const auto* b = reinterpret_cast<const unsigned char*>(&address);
  std::snprintf(AddressText, sizeof AddressText, "%d.%d.%d.%d", b[0], b[1], b[2], b[3]);
  return AddressText;
}

const char* CWsock::LocalHost() {
  if (LocalAddress != 0) {
    std::strncpy(LocalHostText, FormatAddress(LocalAddress), 100);
    LocalHostText[100] = 0;
    return LocalHostText;
  }
  if (msg::gethostname(LocalHostText, 100) != 0) {
    LocalHostText[0] = 0;
    ErrorText(msg::WSAGetLastError());
    return "";
  }
  return LocalHostText;
}

int CWsock::ResolveAddress(std::uint32_t* address, const char* name) {
  *address = 0;
  if (!name || !*name) return 0;
  // Winsock 1.1 allows one blocking call at a time per thread, so a pending one is cancelled
  // before the lookup.
  if (msg::WSAIsBlocking()) msg::WSACancelBlockingCall();
  std::uint32_t a = msg::inet_addr(name);
  if (a != msg::INADDR_NONE_VALUE) {
    *address = a;
    return 0;
  }
  int r = msg::ResolveHostName(name, address);
  return r == msg::WSANOTINITIALISED ? 0 : r;
}

int CWsock::ResolveHost(const char* name) {
  Message.Clear();
  // ResolveAddress zeroes its target first, so a failed lookup also drops the former local
  // address.
  return ResolveAddress(&LocalAddress, name);
}
