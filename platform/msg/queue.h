// Internal to platform/msg: the per-thread queue shared by the window and socket units.
#pragma once

#include "platform/msg/window.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace msg::detail {

// epoll tags: socket ids are small counters, these two never collide with them.
constexpr std::uint64_t kTagWake = ~std::uint64_t(0);
constexpr std::uint64_t kTagTimer = ~std::uint64_t(0) - 1;

struct SentCall {
  MSG m;
  LRESULT result = 0;
  bool done = false;
  std::mutex mu;
  std::condition_variable cv;
};

struct Queue {
  Queue();
  ~Queue();
  Queue(const Queue&) = delete;
  Queue& operator=(const Queue&) = delete;

  void Push(const MSG& m);
  void PushSent(std::shared_ptr<SentCall> call);
  // Removes every queued message for which `drop` is true.
  void Purge(const std::function<bool(const MSG&)>& drop);
  void Wake();

  std::mutex mu;
  std::deque<MSG> posted;
  std::deque<std::shared_ptr<SentCall>> sent;
  bool quit = false;
  int quitCode = 0;

  struct Timer {
    HWND hwnd;
    std::uintptr_t id;
    std::uint32_t ms;
    std::uint64_t due;
  };
  std::vector<Timer> timers;  // under mu
  void ArmTimerFd();          // call with mu held

  int epfd = -1;
  int wakefd = -1;
  int timerfd = -1;
  std::uint64_t lastPeekPoll = 0;  // when a peek last asked epoll (µs, owner thread only)

  // Owner thread only.
  std::function<void()> idleHook;
  bool inIdleHook = false;
  int idleHolds = 0;           // IdleHookHold objects alive: the hook does not run
  std::uint64_t lastIdle = 0;  // when the hook last ran (GetTickCount64)
};

// The calling thread's queue (created on first use).
std::shared_ptr<Queue> ThisQueue();
// The queue of the thread that owns the window; null when the window does not exist.
std::shared_ptr<Queue> QueueOf(HWND hwnd);

// Implemented by the socket unit: turns one epoll report for a socket into
// notification messages according to Winsock's re-arming rules.
void HandleSocketEvent(Queue& q, std::uint64_t socketId, std::uint32_t events);

}  // namespace msg::detail
