// The library's one start of the socket layer, its description, and the window
// class of every core object's hidden socket window.
#pragma once

#include <cstdint>
#include <mutex>

#include "platform/msg/socket.h"

class CWinsock {
 public:
  // Back to "not started": description empty, status "Down", path "WSOCK32.DLL".
  // Nothing when the socket layer already runs at version 1.1.
  void Init();
  // Starts the socket layer asking for version 1.1: 1 when it runs at 1.1, 0 with
  // the reason in the description otherwise.
  int Load();
  // Once started, the socket layer stays up until the process ends.
  void Release() {}
  void SetPath(const char* text);
  char* PathBuffer() { return path_; }
  // Registers the hidden window class on first use and creates one window of it.
  msg::HWND CreateSocketWindow(msg::WNDPROC proc);
  void UnregisterWindowClass();

  const char* Description() const { return data_.szDescription; }
  const char* SystemStatus() const { return data_.szSystemStatus; }
  const char* Path() const { return path_; }
  int MaxSockets() const { return data_.iMaxSockets; }
  int MaxDatagramSize() const { return data_.iMaxUdpDg; }
  bool Running() const { return data_.wVersion == msg::MAKEWORD(1, 1); }

  static constexpr const char* kWindowClass = "__kiw_socket_wnd__";

 private:
  std::uint32_t classRegistered_ = 0;
  msg::WSADATA data_{};
  char path_[201] = {};
};

// The library's CWinsock, made by CreateUnitWinsock on first use; it lives until the
// process ends (hidden windows may outlive static teardown).
CWinsock& UnitWinsock();
// Makes and initialises the library's CWinsock (when the library is loaded).
CWinsock* CreateUnitWinsock();
// When the library is unloaded: unregisters the hidden windows' class. A later
// socket window registers it again.
void DestroyUnitWinsock();
// Called by every component constructor: (re)initialises the CWinsock unless it
// already runs, and loads the security interface (a no-op until a TLS core is set).
void InitNetworkLibraries();

// A component unit's use count (its Initialize and Finalize): the first use starts the
// library's CWinsock, the last unregisters its hidden window class. Thread-safe; a
// Finalize without a matching Initialize does nothing.
class UnitUses {
 public:
  void Initialize();
  void Finalize();
  int Count() const;

 private:
  mutable std::mutex lock_;
  int count_ = 0;
};
