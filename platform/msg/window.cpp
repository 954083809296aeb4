/*
 * Implements windows, messages and timers over one queue per thread, with an epoll descriptor as
 * the single place where a thread waits. A process-wide registry maps handles to a window
 * procedure, its stored values and the queue of the thread that created it. Posting or sending
 * from another thread appends under the queue's lock and then writes an eventfd, which ends the
 * owner's wait. Peeking runs sent calls, turns ready descriptors into messages, and then looks at
 * posted messages, due timers and the quit flag in that order. The registry lock may be taken
 * while a queue lock is held, so don't lock a queue while holding the registry. Window procedures
 * are called here with neither lock held.
 */
#include "platform/msg/window.h"

#include "platform/msg/queue.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <map>
#include <string>
#include <strings.h>

namespace msg {
namespace detail {

// The wake and timer descriptors carry fixed tags in the epoll data, by which PollReady tells them
// from sockets.
Queue::Queue() {
  epfd = epoll_create1(EPOLL_CLOEXEC);
  wakefd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  timerfd = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.u64 = kTagWake;
  epoll_ctl(epfd, EPOLL_CTL_ADD, wakefd, &ev);
  ev.data.u64 = kTagTimer;
  epoll_ctl(epfd, EPOLL_CTL_ADD, timerfd, &ev);
}

Queue::~Queue() {
  // Wake any thread still blocked in SendMessage to this (dying) thread.
  for (auto& c : sent) {
    std::lock_guard<std::mutex> lk(c->mu);
    c->done = true;
    c->cv.notify_all();
  }
  close(timerfd);
  close(wakefd);
  close(epfd);
}

// The eventfd keeps a count, so a wake sent while the owner isn't waiting still ends its next
// wait.
void Queue::Wake() {
  std::uint64_t one = 1;
  ssize_t r = write(wakefd, &one, sizeof one);
  (void)r;  // a full counter already means "awake"
}

void Queue::Push(const MSG& m) {
  {
    std::lock_guard<std::mutex> lk(mu);
    posted.push_back(m);
  }
  // Wakes after the lock is released, so the owner doesn't wake just to block on it.
  Wake();
}

void Queue::PushSent(std::shared_ptr<SentCall> call) {
  {
    std::lock_guard<std::mutex> lk(mu);
    sent.push_back(std::move(call));
  }
  Wake();
}

// Takes the queue lock itself and runs `drop` under it, so callers must not hold that lock.
void Queue::Purge(const std::function<bool(const MSG&)>& drop) {
  std::lock_guard<std::mutex> lk(mu);
  posted.erase(std::remove_if(posted.begin(), posted.end(), drop), posted.end());
}

// Programs one shot for the earliest due time; with no timers the zeroed value disarms the
// descriptor. Due at 2500 with the clock at 1000 gives 1500 ms: 1 s and 500000000 ns. Callers hold
// the queue lock, as this reads the timer list.
void Queue::ArmTimerFd() {
  itimerspec its{};
  if (!timers.empty()) {
    std::uint64_t due = timers.front().due;
    for (auto& t : timers) due = std::min(due, t.due);
    std::uint64_t now = GetTickCount64();
    std::uint64_t wait = due > now ? due - now : 0;
    if (wait == 0) wait = 1;  // zero would disarm
    its.it_value.tv_sec = static_cast<time_t>(wait / 1000);
    its.it_value.tv_nsec = static_cast<long>((wait % 1000) * 1000000);
  }
  timerfd_settime(timerfd, 0, &its, nullptr);
}

// Created on a thread's first use. Windows share ownership, so a queue can outlive the thread's
// own reference.
std::shared_ptr<Queue> ThisQueue() {
  thread_local std::shared_ptr<Queue> q = std::make_shared<Queue>();
  return q;
}

}  // namespace detail

using detail::Queue;

namespace {

struct ClassInfo {
  WNDPROC proc;
  int slots;
};

// One registry entry, reused after its window is destroyed. The generation tells successive
// windows in the same slot apart.
struct Slot {
  std::uint32_t gen = 0;
  bool alive = false;
  WNDPROC proc = nullptr;
  std::vector<std::intptr_t> longs;
  std::shared_ptr<Queue> queue;
};

// Class names compare without regard to ASCII case, so "Edit" and "EDIT" are the same key.
struct CaseLess {
  bool operator()(const std::string& a, const std::string& b) const {
    return strcasecmp(a.c_str(), b.c_str()) < 0;
  }
};

struct Registry {
  std::mutex mu;
  std::map<std::string, ClassInfo, CaseLess> classes;
  std::vector<Slot> slots;
  std::vector<std::uint32_t> freeSlots;
};

Registry& Reg() {
  static Registry* r = new Registry;  // never destroyed: windows may outlive static teardown
  return *r;
}

// The generation goes in the high half and index + 1 in the low half, so that 0 is no window. Slot
// 0 in generation 1 is 0x100000001.
HWND MakeHandle(std::uint32_t index, std::uint32_t gen) {
  return (static_cast<HWND>(gen) << 32) | (static_cast<HWND>(index) + 1);
}

// Returns the slot of a live window; call with the registry lock held.
Slot* Find(Registry& r, HWND h) {
  if (h == 0) return nullptr;
  std::uint32_t low = static_cast<std::uint32_t>(h & 0xffffffffu);
  if (low == 0) return nullptr;
  std::uint32_t index = low - 1;
  std::uint32_t gen = static_cast<std::uint32_t>(h >> 32);
  if (index >= r.slots.size()) return nullptr;
  Slot& s = r.slots[index];
  // A handle kept after its window was destroyed fails here, even when the slot holds a new
  // window.
  if (!s.alive || s.gen != gen) return nullptr;
  return &s;
}

// Copies the pointer out under the lock, so the caller runs the procedure unlocked and the
// procedure may itself create or destroy windows.
WNDPROC ProcOf(HWND h) {
  Registry& r = Reg();
  std::lock_guard<std::mutex> lk(r.mu);
  Slot* s = Find(r, h);
  return s ? s->proc : nullptr;
}

void RunSentCalls(Queue& q) {
  for (;;) {
    std::shared_ptr<detail::SentCall> call;
    {
      std::lock_guard<std::mutex> lk(q.mu);
      if (q.sent.empty()) return;
      call = q.sent.front();
      // Removed before it runs, so a procedure that pumps messages doesn't start the same call
      // again.
      q.sent.pop_front();
    }
    LRESULT res = 0;
    // If the window is gone the result is 0, and the sender is still released below.
    if (WNDPROC p = ProcOf(call->m.hwnd)) res = p(call->m.hwnd, call->m.message, call->m.wParam, call->m.lParam);
    std::lock_guard<std::mutex> lk(call->mu);
    call->result = res;
    call->done = true;
    call->cv.notify_all();
  }
}

// Takes everything epoll reports without blocking: clears the wake and timer
// descriptors and turns socket readiness into notification messages.
void PollReady(Queue& q) {
  epoll_event evs[64];
  for (;;) {
    int n = epoll_wait(q.epfd, evs, 64, 0);
    if (n <= 0) return;
    for (int i = 0; i < n; ++i) {
      std::uint64_t tag = evs[i].data.u64;
      if (tag == detail::kTagWake || tag == detail::kTagTimer) {
        std::uint64_t v;
        // Reading resets the descriptor. Left unread it would stay ready and waits would return at
        // once.
        ssize_t r = read(tag == detail::kTagWake ? q.wakefd : q.timerfd, &v, sizeof v);
        (void)r;
      } else {
        detail::HandleSocketEvent(q, tag, evs[i].events);
      }
    }
    // A full batch may mean that more is waiting, so ask again; a shorter one held everything that
    // was ready.
    if (n < 64) return;
  }
}

}  // namespace

std::shared_ptr<Queue> detail::QueueOf(HWND h) {
  Registry& r = Reg();
  std::lock_guard<std::mutex> lk(r.mu);
  Slot* s = Find(r, h);
  return s ? s->queue : nullptr;
}

bool RegisterClass(const char* name, WNDPROC proc, int slots) {
  if (!name || !proc) return false;
  Registry& r = Reg();
  std::lock_guard<std::mutex> lk(r.mu);
  // emplace leaves an existing class untouched and yields false, so a second registration doesn't
  // replace the procedure.
  return r.classes.emplace(name, ClassInfo{proc, std::max(slots, 0)}).second;
}

bool UnregisterClass(const char* name) {
  if (!name) return false;
  Registry& r = Reg();
  std::lock_guard<std::mutex> lk(r.mu);
  return r.classes.erase(name) > 0;
}

bool IsClassRegistered(const char* name) {
  if (!name) return false;
  Registry& r = Reg();
  std::lock_guard<std::mutex> lk(r.mu);
  return r.classes.count(name) > 0;
}

HWND CreateWindow(const char* className) {
  if (!className) return 0;
  auto q = detail::ThisQueue();
  Registry& r = Reg();
  std::lock_guard<std::mutex> lk(r.mu);
  auto it = r.classes.find(className);
  if (it == r.classes.end()) return 0;
  std::uint32_t index;
  if (!r.freeSlots.empty()) {
    index = r.freeSlots.back();
    r.freeSlots.pop_back();
  } else {
    index = static_cast<std::uint32_t>(r.slots.size());
    r.slots.emplace_back();
  }
  Slot& s = r.slots[index];
  // Skips 0 when the counter wraps. With the bump in DestroyWindow a slot's first window has
  // generation 1 and its second 3.
  s.gen += 1;
  if (s.gen == 0) s.gen = 1;
  s.alive = true;
  // The procedure and slot count are copied from the class, so unregistering it later doesn't
  // affect this window.
  s.proc = it->second.proc;
  s.longs.assign(static_cast<std::size_t>(it->second.slots), 0);
  s.queue = q;
  return MakeHandle(index, s.gen);
}

bool DestroyWindow(HWND hwnd) {
  WNDPROC proc = ProcOf(hwnd);
  if (!proc) return false;
  // Runs while the window is still alive, so the handler can read its stored values and use the
  // handle.
  proc(hwnd, WM_DESTROY, 0, 0);
  std::shared_ptr<Queue> q;
  {
    Registry& r = Reg();
    std::lock_guard<std::mutex> lk(r.mu);
    // Looked up again because the handler ran unlocked and the earlier result may no longer hold.
    Slot* s = Find(r, hwnd);
    if (!s) return false;  // destroyed by its own WM_DESTROY handler
    q = std::move(s->queue);
    s->alive = false;
    s->proc = nullptr;
    s->longs.clear();
    // Bumping the generation now (not at the next creation) makes the old handle
    // dead even if the slot is reused.
    s->gen += 1;
    r.freeSlots.push_back(static_cast<std::uint32_t>((hwnd & 0xffffffffu) - 1));
  }
  if (q) {
    // Purge locks the queue itself, so it has to finish before the lock below is taken.
    q->Purge([hwnd](const MSG& m) { return m.hwnd == hwnd; });
    std::lock_guard<std::mutex> lk(q->mu);
    auto& t = q->timers;
    // PeekMessage doesn't check that a timer's window exists, so a timer left here would go on
    // producing WM_TIMER for a dead handle.
    t.erase(std::remove_if(t.begin(), t.end(), [hwnd](const Queue::Timer& x) { return x.hwnd == hwnd; }), t.end());
    q->ArmTimerFd();
  }
  return true;
}

bool IsWindow(HWND hwnd) {
  Registry& r = Reg();
  std::lock_guard<std::mutex> lk(r.mu);
  return Find(r, hwnd) != nullptr;
}

std::intptr_t GetWindowLongPtr(HWND hwnd, int index) {
  Registry& r = Reg();
  std::lock_guard<std::mutex> lk(r.mu);
  Slot* s = Find(r, hwnd);
  // The index counts stored values, not bytes. Out of range gives 0, which can't be told from a
  // stored 0.
  if (!s || index < 0 || static_cast<std::size_t>(index) >= s->longs.size()) return 0;
  return s->longs[static_cast<std::size_t>(index)];
}

std::intptr_t SetWindowLongPtr(HWND hwnd, int index, std::intptr_t value) {
  Registry& r = Reg();
  std::lock_guard<std::mutex> lk(r.mu);
  Slot* s = Find(r, hwnd);
  if (!s || index < 0 || static_cast<std::size_t>(index) >= s->longs.size()) return 0;
  std::intptr_t old = s->longs[static_cast<std::size_t>(index)];
  s->longs[static_cast<std::size_t>(index)] = value;
  return old;
}

LRESULT DefWindowProc(HWND hwnd, UINT message, WPARAM, LPARAM) {
  if (message == WM_CLOSE) DestroyWindow(hwnd);
  return 0;
}

bool PostMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  // Without a window the message goes to the calling thread's own queue; DispatchMessage ignores
  // such messages, so the loop has to handle them.
  std::shared_ptr<Queue> q = hwnd == 0 ? detail::ThisQueue() : detail::QueueOf(hwnd);
  if (!q) return false;
  q->Push(MSG{hwnd, message, wParam, lParam});
  return true;
}

LRESULT SendMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  auto q = detail::QueueOf(hwnd);
  if (!q) return 0;
  // On the window's own thread the procedure is called directly. Queueing the call and waiting
  // would block the one thread able to run it.
  if (q == detail::ThisQueue()) {
    WNDPROC p = ProcOf(hwnd);
    return p ? p(hwnd, message, wParam, lParam) : 0;
  }
  auto call = std::make_shared<detail::SentCall>();
  call->m = MSG{hwnd, message, wParam, lParam};
  q->PushSent(call);
  q.reset();  // the target thread's queue may die while we wait; it then completes the call
  std::unique_lock<std::mutex> lk(call->mu);
  call->cv.wait(lk, [&] { return call->done; });
  return call->result;
}

void PostQuitMessage(int exitCode) {
  auto q = detail::ThisQueue();
  {
    std::lock_guard<std::mutex> lk(q->mu);
    // Quit is a flag and not a queued message, so posted messages and due timers are still
    // delivered first. A second call before delivery replaces the exit code.
    q->quit = true;
    q->quitCode = exitCode;
  }
  q->Wake();
}

bool PeekMessage(MSG* out, bool remove) {
  auto qp = detail::ThisQueue();
  Queue& q = *qp;
  RunSentCalls(q);
  // A loop that peeks after every piece of work (a transfer handing its progress to a
  // handler that pumps messages) asks epoll at most every 200 µs; a wait that blocks
  // always asks at once.
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  const std::uint64_t micros = std::uint64_t(ts.tv_sec) * 1000000u + std::uint64_t(ts.tv_nsec) / 1000u;
  // Descriptors are drained before the posted list is examined. A message posted in between is
  // then either found in the list or leaves the eventfd ready for the next wait.
  if (micros - q.lastPeekPoll >= 200) {
    q.lastPeekPoll = micros;
    PollReady(q);
  }
  std::lock_guard<std::mutex> lk(q.mu);
  while (!q.posted.empty()) {
    MSG m = q.posted.front();
    if (m.hwnd != 0 && !IsWindow(m.hwnd)) {  // its window is gone: drop it
      q.posted.pop_front();
      continue;
    }
    if (remove) q.posted.pop_front();
    if (out) *out = m;
    return true;
  }
  std::uint64_t now = GetTickCount64();
  for (auto& t : q.timers) {
    if (t.due <= now) {
      if (out) *out = MSG{t.hwnd, WM_TIMER, t.id, 0};
      if (remove) {
        // Counts from now, so missed ticks are not made up: a 10 ms timer due at 10 but taken at
        // 35 fires once and is next due at 45.
        t.due = now + t.ms;
        q.ArmTimerFd();
      }
      return true;
    }
  }
  if (!q.timers.empty()) q.ArmTimerFd();  // the wake-up was early or consumed: keep one armed
  if (q.quit) {
    if (out) *out = MSG{0, WM_QUIT, static_cast<WPARAM>(q.quitCode), 0};
    if (remove) q.quit = false;
    return true;
  }
  return false;
}

// Returns false for WM_QUIT, which is what ends a message loop. A wait that ends without a message
// just leads to another peek.
bool GetMessage(MSG* out) {
  MSG m;
  while (!PeekMessage(&m, true)) WaitMessage(60000);
  if (out) *out = m;
  return m.message != WM_QUIT;
}

LRESULT DispatchMessage(const MSG* m) {
  if (!m || m->hwnd == 0) return 0;
  WNDPROC p = ProcOf(m->hwnd);
  return p ? p(m->hwnd, m->message, m->wParam, m->lParam) : 0;
}

namespace {

void RunIdleHook(Queue& q) {
  // The hook may pump messages and so come back here; the flag stops it from nesting, and a hold
  // suspends it altogether.
  if (!q.idleHook || q.inIdleHook || q.idleHolds > 0) return;
  q.inIdleHook = true;
  auto hook = q.idleHook;  // the hook may replace itself
  hook();
  q.inIdleHook = false;
  q.lastIdle = GetTickCount64();
}

}  // namespace

void RunIdleHookIfDue(std::uint32_t ms) {
  auto qp = detail::ThisQueue();
  if (qp->idleHook && GetTickCount64() - qp->lastIdle >= ms) RunIdleHook(*qp);
}

// True means something is ready, not that a message is certain: a wake-up may have been for a sent
// call. The event isn't consumed here; the next peek handles it.
bool WaitMessage(std::uint32_t ms) {
  auto qp = detail::ThisQueue();
  Queue& q = *qp;
  RunIdleHook(q);
  if (PeekMessage(nullptr, false)) return true;
  if (ms == 0) return false;
  epoll_event ev;
  int n;
  do {
    // Capped at the largest int, because a negative timeout would make epoll_wait wait without
    // limit.
    n = epoll_wait(q.epfd, &ev, 1, static_cast<int>(std::min<std::uint32_t>(ms, 0x7fffffff)));
  } while (n < 0 && errno == EINTR);
  if (n > 0) q.lastPeekPoll = 0;  // something is ready: the next peek takes it
  return n > 0;
}

// The same window and id restart the existing timer instead of adding a second. Re-arming the
// descriptor also takes effect on an owner thread already waiting.
std::uintptr_t SetTimer(HWND hwnd, std::uintptr_t id, std::uint32_t ms) {
  auto q = detail::QueueOf(hwnd);
  if (!q || id == 0) return 0;
  if (ms == 0) ms = 1;
  std::lock_guard<std::mutex> lk(q->mu);
  std::uint64_t due = GetTickCount64() + ms;
  bool found = false;
  for (auto& t : q->timers)
    if (t.hwnd == hwnd && t.id == id) {
      t.ms = ms;
      t.due = due;
      found = true;
    }
  if (!found) q->timers.push_back(Queue::Timer{hwnd, id, ms, due});
  q->ArmTimerFd();
  return id;
}

bool KillTimer(HWND hwnd, std::uintptr_t id) {
  auto q = detail::QueueOf(hwnd);
  if (!q) return false;
  std::lock_guard<std::mutex> lk(q->mu);
  auto& t = q->timers;
  // Ticks are made during a peek and not queued, so removing the entry leaves no WM_TIMER behind
  // to purge.
  auto it = std::remove_if(t.begin(), t.end(), [&](const Queue::Timer& x) { return x.hwnd == hwnd && x.id == id; });
  bool had = it != t.end();
  t.erase(it, t.end());
  q->ArmTimerFd();
  return had;
}

std::uint64_t GetTickCount64() {
  using namespace std::chrono;
  // A steady clock, so setting the system time doesn't shift timers that are due.
  return static_cast<std::uint64_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

// An epoll descriptor can itself be polled by an outer loop. The queue owns it and closes it.
int QueueFd() { return detail::ThisQueue()->epfd; }

void SetIdleHook(std::function<void()> hook) { detail::ThisQueue()->idleHook = std::move(hook); }

// Holds are counted, so they may overlap. The queue is remembered so that the destructor lowers
// the same counter that was raised.
IdleHookHold::IdleHookHold() : queue_(detail::ThisQueue()) { ++queue_->idleHolds; }

IdleHookHold::~IdleHookHold() { --queue_->idleHolds; }

}  // namespace msg
