// Hidden windows, per-thread message queues, timers and single message-loop steps.
//
// The networking core is written around window messages: every core object owns a
// hidden window, socket readiness arrives as a posted message, and every wait is a
// loop of single message-loop steps. This unit gives Linux that model:
//  - window handles are a slot index plus a generation, so a handle is never reused
//    and a destroyed window's queued messages are dropped;
//  - each thread has one queue (deque + mutex + eventfd + epoll); PostMessage is
//    thread-safe, SendMessage to another thread's window blocks until that thread
//    handles it in its own loop;
//  - WM_QUIT is a flag that is returned only once the queue holds nothing else;
//  - timers are WM_TIMER messages made when they are due and nothing else is queued.
// The thread's epoll descriptor (QueueFd) becomes readable whenever the thread has
// something to handle, so an outer event loop (Qt) can drive the layer from it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

namespace msg {

namespace detail {
struct Queue;
}  // namespace detail

using HWND = std::uint64_t;  // 0 = no window
using UINT = std::uint32_t;
using WPARAM = std::uintptr_t;
using LPARAM = std::intptr_t;
using LRESULT = std::intptr_t;
using WNDPROC = LRESULT (*)(HWND, UINT, WPARAM, LPARAM);

constexpr UINT WM_NULL = 0x0000;
constexpr UINT WM_DESTROY = 0x0002;
constexpr UINT WM_CLOSE = 0x0010;
constexpr UINT WM_QUIT = 0x0012;
constexpr UINT WM_TIMER = 0x0113;
constexpr UINT WM_USER = 0x0400;

struct MSG {
  HWND hwnd = 0;
  UINT message = 0;
  WPARAM wParam = 0;
  LPARAM lParam = 0;
};

// Window classes: a name and the procedure of its windows; `slots` pointer-sized
// values per window (GetWindowLongPtr/SetWindowLongPtr index them from 0).
// Registering a name again keeps the first registration and returns false.
bool RegisterClass(const char* name, WNDPROC proc, int slots);
bool UnregisterClass(const char* name);
bool IsClassRegistered(const char* name);

// Creates a window of a registered class on the calling thread; 0 when the class is unknown.
HWND CreateWindow(const char* className);
// Sends WM_DESTROY, then removes the window: its handle never names a window again,
// its queued messages and its timers are dropped.
bool DestroyWindow(HWND hwnd);
bool IsWindow(HWND hwnd);
std::intptr_t GetWindowLongPtr(HWND hwnd, int index);
std::intptr_t SetWindowLongPtr(HWND hwnd, int index, std::intptr_t value);  // returns the old value
// WM_CLOSE destroys the window; everything else answers 0.
LRESULT DefWindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

// Posts to the queue of the window's thread (any thread may call it); hwnd 0 posts a
// thread message to the calling thread's queue. False when the window does not exist.
bool PostMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
// Calls the window procedure; for a window of another thread, waits until that
// thread's message loop has run it. 0 when the window does not exist.
LRESULT SendMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
void PostQuitMessage(int exitCode);

// One step: takes (remove = true) or looks at the next message of the calling
// thread, for any of its windows. False when nothing is pending.
bool PeekMessage(MSG* out, bool remove);
// Waits for the next message; false when it is WM_QUIT (out->wParam is the exit code).
bool GetMessage(MSG* out);
LRESULT DispatchMessage(const MSG* m);
// Sleeps until the thread has something to handle or `ms` milliseconds pass (the
// MsgWaitForMultipleObjects of the original). Runs the thread's idle hook first.
// True when something is pending.
bool WaitMessage(std::uint32_t ms);

// Timers post WM_TIMER (wParam = id) to the window every `ms` milliseconds.
std::uintptr_t SetTimer(HWND hwnd, std::uintptr_t id, std::uint32_t ms);
bool KillTimer(HWND hwnd, std::uintptr_t id);

// Milliseconds on a monotonic clock, 64 bits: deadlines never wrap.
std::uint64_t GetTickCount64();

// The calling thread's epoll descriptor: readable while the thread has messages,
// due timers or socket events to handle.
int QueueFd();
// A hook run by WaitMessage on this thread before it sleeps (the Qt bridge lets Qt
// handle its pending events here). An empty function removes it.
void SetIdleHook(std::function<void()> hook);
// Runs the idle hook now unless it ran less than `ms` milliseconds ago. A wait whose
// queue never runs empty (a transfer at full speed) calls it after each message, so
// the outer toolkit's input, timers and repaints still run.
void RunIdleHookIfDue(std::uint32_t ms);
// While one lives, the idle hook of the thread that made it does not run: a wait inside
// which nothing of the outer toolkit (its input, timers, repaints) may run.
class IdleHookHold {
 public:
  IdleHookHold();
  ~IdleHookHold();
  IdleHookHold(const IdleHookHold&) = delete;
  IdleHookHold& operator=(const IdleHookHold&) = delete;

 private:
  std::shared_ptr<detail::Queue> queue_;
};

}  // namespace msg
