/*
 * Starts the socket layer, keeps its state and failure texts in one CWinsock, and creates the
 * hidden windows. Init only resets the fields; Load makes the actual start. UnitUses counts
 * component units under a mutex: the first use runs Init, the last unregisters the window class,
 * while the CWinsock itself stays.
 */
#include "net/core/Winsock.h"

#include <cstring>

void CWinsock::Init() {
  if (Running()) return;
  classRegistered_ = 0;
  data_.szDescription[0] = 0;
  std::strcpy(data_.szSystemStatus, "Down");
  std::strcpy(path_, "WSOCK32.DLL");
}

int CWinsock::Load() {
  // Cleared first, so that Running() below reflects this start and not an earlier one.
  data_.wVersion = 0;
  int r = msg::WSAStartup(msg::MAKEWORD(1, 1), &data_);
  if (r == msg::WSAEINVAL || r == msg::WSAVERNOTSUPPORTED) {
    std::strcpy(data_.szDescription, "Version not supported.");
    return 0;
  }
  if (r == msg::WSASYSNOTREADY) {
    std::strcpy(data_.szDescription, "Network subsystem not ready.");
    Release();
    return 0;
  }
  if (Running()) return 1;
  std::strcpy(data_.szDescription, "Incompatible Winsock version.");
  Release();
  return 0;
}

void CWinsock::SetPath(const char* text) {
  if (!text || !*text) text = "WSOCK32.DLL";
  std::strncpy(path_, text, 200);
  // strncpy writes no NUL when the text has 200 characters or more.
  path_[200] = 0;
}

msg::HWND CWinsock::CreateSocketWindow(msg::WNDPROC proc) {
  if (!classRegistered_) {
    msg::RegisterClass(kWindowClass, proc, 3);  // also fine when the class exists
    classRegistered_ = 1;
  }
  return msg::CreateWindow(kWindowClass);
}

void CWinsock::UnregisterWindowClass() {
  msg::UnregisterClass(kWindowClass);
  classRegistered_ = 0;
}

CWinsock* CreateUnitWinsock() {
  auto* w = new CWinsock;  // never destroyed: hidden windows may outlive static teardown
  w->Init();
  return w;
}

CWinsock& UnitWinsock() {
  static CWinsock* w = CreateUnitWinsock();
  return *w;
}

void DestroyUnitWinsock() { UnitWinsock().UnregisterWindowClass(); }

void InitNetworkLibraries() { UnitWinsock().Init(); }

void UnitUses::Initialize() {
  std::lock_guard<std::mutex> hold(lock_);
  if (count_++ == 0) UnitWinsock().Init();
}

void UnitUses::Finalize() {
  std::lock_guard<std::mutex> hold(lock_);
  // Testing the count first keeps an unmatched Finalize from taking it below zero.
  if (count_ > 0 && --count_ == 0) DestroyUnitWinsock();
}

int UnitUses::Count() const {
  std::lock_guard<std::mutex> hold(lock_);
  return count_;
}
