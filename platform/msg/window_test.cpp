#include "platform/msg/window.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

using namespace msg;

namespace {

std::vector<MSG> g_seen;
thread_local int t_destroyCount = 0;

LRESULT RecordProc(HWND h, UINT m, WPARAM w, LPARAM l) {
  if (m == WM_DESTROY) {
    ++t_destroyCount;
    return 0;
  }
  g_seen.push_back(MSG{h, m, w, l});
  if (m == WM_USER + 7) return static_cast<LRESULT>(w * 2);  // SendMessage answer
  return DefWindowProc(h, m, w, l);
}

struct Windows : ::testing::Test {
  void SetUp() override {
    RegisterClass("test_record_wnd", RecordProc, 2);
    g_seen.clear();
    t_destroyCount = 0;
    MSG m;
    while (PeekMessage(&m, true)) {}  // nothing left over from an earlier test
  }
  static void PumpFor(int ms) {
    auto end = GetTickCount64() + static_cast<std::uint64_t>(ms);
    MSG m;
    while (GetTickCount64() < end) {
      while (PeekMessage(&m, true)) DispatchMessage(&m);
      WaitMessage(5);
    }
  }
};

TEST_F(Windows, HandlesAreNeverReusedAndDeadWindowsLoseTheirMessages) {
  HWND a = CreateWindow("test_record_wnd");
  ASSERT_NE(a, 0u);
  SetWindowLongPtr(a, 0, 42);
  EXPECT_EQ(GetWindowLongPtr(a, 0), 42);
  EXPECT_TRUE(PostMessage(a, WM_USER + 1, 1, 0));
  EXPECT_TRUE(PostMessage(a, WM_USER + 1, 2, 0));
  EXPECT_TRUE(DestroyWindow(a));
  EXPECT_EQ(t_destroyCount, 1);
  EXPECT_FALSE(IsWindow(a));
  EXPECT_FALSE(PostMessage(a, WM_USER + 1, 3, 0));

  // The slot comes back for the next window, but under a new handle.
  HWND b = CreateWindow("test_record_wnd");
  ASSERT_NE(b, 0u);
  EXPECT_NE(a, b);
  EXPECT_EQ(GetWindowLongPtr(b, 0), 0);
  EXPECT_EQ(GetWindowLongPtr(a, 0), 0);
  PostMessage(b, WM_USER + 2, 9, 0);
  PumpFor(20);
  ASSERT_EQ(g_seen.size(), 1u);
  EXPECT_EQ(g_seen[0].hwnd, b);
  EXPECT_EQ(g_seen[0].message, WM_USER + 2u);
  DestroyWindow(b);
}

TEST_F(Windows, WindowClosedWhileItsMessagesWaitDropsThemAtTheQueue) {
  HWND a = CreateWindow("test_record_wnd");
  HWND b = CreateWindow("test_record_wnd");
  PostMessage(a, WM_USER + 1, 1, 0);
  PostMessage(b, WM_USER + 1, 2, 0);
  PostMessage(a, WM_CLOSE, 0, 0);      // DefWindowProc destroys a ...
  PostMessage(a, WM_USER + 1, 3, 0);   // ... so this one must never be seen
  PumpFor(20);
  ASSERT_EQ(g_seen.size(), 3u);
  EXPECT_EQ(g_seen[0].wParam, 1u);
  EXPECT_EQ(g_seen[1].wParam, 2u);
  EXPECT_EQ(g_seen[2].message, WM_CLOSE);
  EXPECT_FALSE(IsWindow(a));
  DestroyWindow(b);
}

TEST_F(Windows, QuitComesAfterPostedMessagesAndEndsGetMessage) {
  HWND a = CreateWindow("test_record_wnd");
  PostQuitMessage(3);
  PostMessage(a, WM_USER + 1, 1, 0);
  MSG m;
  ASSERT_TRUE(GetMessage(&m));
  EXPECT_EQ(m.message, WM_USER + 1u);
  EXPECT_FALSE(GetMessage(&m));
  EXPECT_EQ(m.message, WM_QUIT);
  EXPECT_EQ(m.wParam, 3u);
  EXPECT_FALSE(PeekMessage(&m, true));  // taken once only
  DestroyWindow(a);
}

TEST_F(Windows, TimersRepeatUntilKilled) {
  HWND a = CreateWindow("test_record_wnd");
  // A 20 ms timer over 400 ms: at least 3 ticks even when a busy machine runs the pump
  // late, and never more than the 20 it is due.
  SetTimer(a, 5, 20);
  PumpFor(400);
  KillTimer(a, 5);
  std::size_t ticks = g_seen.size();
  EXPECT_GE(ticks, 3u);
  EXPECT_LE(ticks, 21u);
  for (auto& m : g_seen) {
    EXPECT_EQ(m.message, WM_TIMER);
    EXPECT_EQ(m.wParam, 5u);
  }
  PumpFor(60);
  EXPECT_EQ(g_seen.size(), ticks);
  DestroyWindow(a);
}

TEST_F(Windows, PostFromAnotherThreadWakesAWait) {
  HWND a = CreateWindow("test_record_wnd");
  std::thread poster([a] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // pacing: most likely while the wait sleeps
    PostMessage(a, WM_USER + 3, 0, 0);
  });
  auto t0 = GetTickCount64();
  bool woke = WaitMessage(5000);
  auto took = GetTickCount64() - t0;
  poster.join();
  EXPECT_TRUE(woke);
  EXPECT_LT(took, 2000u);
  MSG m;
  ASSERT_TRUE(PeekMessage(&m, true));
  EXPECT_EQ(m.message, WM_USER + 3u);
  DestroyWindow(a);
}

TEST_F(Windows, SendMessageToAnotherThreadRunsOnTheOwnerThread) {
  HWND a = CreateWindow("test_record_wnd");
  std::atomic<LRESULT> answer{0};
  std::thread sender([&] { answer = SendMessage(a, WM_USER + 7, 21, 0); });
  auto end = GetTickCount64() + 3000;
  MSG m;
  while (answer == 0 && GetTickCount64() < end) {
    while (PeekMessage(&m, true)) DispatchMessage(&m);
    WaitMessage(10);
  }
  sender.join();
  EXPECT_EQ(answer.load(), 42);
  EXPECT_EQ(SendMessage(a, WM_USER + 7, 5, 0), 10);  // same thread: direct call
  DestroyWindow(a);
  EXPECT_EQ(SendMessage(a, WM_USER + 7, 5, 0), 0);
}

TEST_F(Windows, IdleHookRunsBeforeSleeping) {
  int runs = 0;
  SetIdleHook([&] { ++runs; });
  WaitMessage(1);
  WaitMessage(1);
  SetIdleHook(nullptr);
  WaitMessage(1);
  EXPECT_EQ(runs, 2);
}

TEST_F(Windows, AHoldKeepsTheIdleHookFromRunningUntilItEnds) {
  int runs = 0;
  SetIdleHook([&] { ++runs; });
  {
    IdleHookHold outer;
    {
      IdleHookHold inner;
      WaitMessage(1);
    }
    WaitMessage(1);  // the outer one still holds
    RunIdleHookIfDue(0);
  }
  EXPECT_EQ(runs, 0);
  WaitMessage(1);
  EXPECT_EQ(runs, 1);
  SetIdleHook(nullptr);
}

TEST_F(Windows, IdleHookRunsAtMostOncePerIntervalWhenAsked) {
  // On a thread of its own: a queue whose hook never ran (this thread's ran in other tests).
  std::thread([] {
    int runs = 0;
    SetIdleHook([&] {
      ++runs;
      RunIdleHookIfDue(0);  // never from inside itself
    });
    RunIdleHookIfDue(10000);
    RunIdleHookIfDue(10000);
    EXPECT_EQ(runs, 1);
    WaitMessage(1);  // a wait about to sleep always runs it
    EXPECT_EQ(runs, 2);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));  // the rule is about time: 20 ms passed
    RunIdleHookIfDue(20);
    EXPECT_EQ(runs, 3);
    SetIdleHook(nullptr);
    RunIdleHookIfDue(0);
    EXPECT_EQ(runs, 3);
  }).join();
}

TEST_F(Windows, EmptyWaitSleepsAboutTheTimeGiven) {
  auto t0 = GetTickCount64();
  EXPECT_FALSE(WaitMessage(40));
  auto took = GetTickCount64() - t0;
  EXPECT_GE(took, 35u);
  EXPECT_LT(took, 500u);
}

}  // namespace
