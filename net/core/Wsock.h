// The root of every core class that owns sockets: its hidden window, the wait loop
// with interruption and deadline, the local host and address, its settings, and
// the TLS settings it keeps for the TLS core.
#pragma once

#include <cstdint>

#include "net/core/Core.h"
#include "platform/msg/window.h"

class CWsock : public CCore {
 public:
  CWsock() = default;
  ~CWsock() override;

  // Creates the hidden window (unless one was given before: a data connection
  // shares its owner's) and, with the flag, starts the socket layer. 1, or 0 when
  // the window cannot be created.
  int Init(bool loadWinsock);

  std::intptr_t WndProc(std::uint32_t message, std::uintptr_t first, std::intptr_t second) override;
  int Config(ConfigSetting& setting, const char** result) override;
  virtual const char* LocalHost();
  // Sets the local address that sockets are bound to (empty name: any).
  virtual int ResolveHost(const char* name);
  // One step of a wait loop: 1 go on, 0 stop (the caller reports 301). Ends on an
  // interrupt request ("Interrupted."), the deadline ("Timeout."), a quit message
  // (posted again for the enclosing loop), a close message for any window of the
  // thread, or when `window` is gone.
  virtual int Wait(std::uint32_t ms, msg::HWND window);

  // Timeout in seconds; disarms the deadline.
  void SetTimeout(int seconds);
  int GetTimeout() const { return TimeoutMs / 1000; }
  // Deadline := now + Timeout (none with Timeout 0; already past with a negative
  // Timeout, the asynchronous mode); returns it.
  std::uint64_t SetDeadline();

  int SetWinsockLoaded(bool flag);
  bool WinsockLoaded() const { return winsockLoaded_; }
  const char* WinsockInfo() const;
  const char* WinsockStatus() const;
  const char* WinsockPath() const;
  int WinsockMaxSockets() const;
  int WinsockMaxDatagramSize() const;

  // Resolves a host name the way every connection does: a dotted quad, else the
  // first address of a lookup. 0 (address set, 0 for an empty name) or the WSA code;
  // a socket layer that is not started counts as success with address 0.
  static int ResolveAddress(std::uint32_t* address, const char* name);

  // Deferred deletion. A component may be deleted from a handler that runs inside
  // one of its own waits; deleting it there would pull the object out from under
  // the wait. Every action that waits holds an ActionScope; Delete deletes at once
  // when none runs, else interrupts the wait and deletes when the outermost scope ends.
  class ActionScope {
   public:
    explicit ActionScope(CWsock& o) : o_(o) { ++o_.actionDepth_; }
    ~ActionScope();
    ActionScope(const ActionScope&) = delete;
    ActionScope& operator=(const ActionScope&) = delete;

   private:
    CWsock& o_;
  };
  static void Delete(CWsock* object);
  bool DeletePending() const { return deletePending_; }

  msg::HWND Window = 0;
  std::int32_t TimeoutMs = 0;
  std::uint64_t Deadline = 0;  // 0 = none; monotonic milliseconds, never wraps
  char LocalHostText[101] = {};
  std::uint32_t WaitStep = 20;
  std::uint32_t LocalAddress = 0;  // network byte order
  bool AbsoluteTimeout = false;
  bool InterruptRequest = false;
  char AddressText[21] = {};

  // TLS settings: the TLS core sets and reads them.
  DynStr20 SSLProvider;
  DynStr20 SSLCertStore;
  DynStr20 SSLCertStorePassword;
  DynStr20 SSLCertSubject;
  std::int32_t SSLCertStoreType = 0;
  void* ClientCertificate = nullptr;
  DynStr SSLCertEncoded;
  std::int32_t SSLEnabledProtocols = 255;
  std::int32_t MinimumCipherStrength = 40;
  std::int32_t SSLSecurityFlags = 0;
  std::uintptr_t Credentials[2] = {0, 0};
  void* CurrentCertStore = nullptr;
  DynStr20 SSLServerCert;
  DynStr20 SSLServerCertStatus;
  DynStr20 SSLStatusText;
  void* SSLAcceptServerCert = nullptr;
  DynStr SSLAcceptServerCertText;

  // The TLS settings' defaults.
  int SetSSLDefaults();

 protected:
  // "%d.%d.%d.%d" of an address in network byte order, in AddressText.
  const char* FormatAddress(std::uint32_t address);

 private:
  bool winsockLoaded_ = false;
  bool ownsWindow_ = false;
  int actionDepth_ = 0;
  bool deletePending_ = false;
};

// The window procedure of every hidden socket window: hands the message to the
// object stored in the window's first slot.
msg::LRESULT SocketWindowProc(msg::HWND hwnd, msg::UINT message, msg::WPARAM first, msg::LPARAM second);
