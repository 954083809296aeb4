// The wait loop of the socket window, and the socket settings.
#include "net/core/Wsock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include <unistd.h>

#include "net/core/IPPortMsg.h"
#include "net/core/KIVCore.h"
#include "net/core/Winsock.h"

namespace {

// Adds nothing to the base, so the tests exercise CWsock's own behaviour.
struct Object : CWsock {};

std::string MessageOf(CCore& c) { return std::string(c.Message.Data(), c.Message.Length()); }

// A window procedure receives no test context, hence a global counter; the test that uses it
// resets it first.
int g_closeSeen = 0;
msg::LRESULT OtherProc(msg::HWND h, msg::UINT m, msg::WPARAM w, msg::LPARAM l) {
  if (m == msg::WM_CLOSE) ++g_closeSeen;
  return msg::DefWindowProc(h, m, w, l);
}

// Each test starts with a live window and a drained queue. Without the draining, a message left by
// an earlier test could be taken by the first Wait and spoil its timing or result.
struct WaitLoop : ::testing::Test {
  Object o;
  void SetUp() override {
    ASSERT_EQ(o.Init(true), 1);
    ASSERT_NE(o.Window, 0u);
    msg::MSG m;
    while (msg::PeekMessage(&m, true)) {}
  }
};

TEST_F(WaitLoop, HiddenWindowIsOfTheSocketClass) {
  EXPECT_TRUE(msg::IsClassRegistered("__kiw_socket_wnd__"));
  EXPECT_EQ(msg::GetWindowLongPtr(o.Window, 0), reinterpret_cast<std::intptr_t>(&o));
  msg::HWND w;
  {
    Object gone;
    gone.Init(false);
    w = gone.Window;
    // Left undispatched on purpose, so that the destructor at the end of the block has a pending
    // message to discard.
    msg::PostMessage(w, 1125, 1, 1);
  }
  EXPECT_FALSE(msg::IsWindow(w));  // gone with its object, its message with it
  // Passing false only looks at the queue without removing anything.
  EXPECT_FALSE(msg::PeekMessage(nullptr, false));
}

// The bounds are loose around the 20 ms step: 15 allows for clock granularity, 200 for a busy
// machine.
TEST_F(WaitLoop, EmptyStepSleepsAboutTheStepAndGoesOn) {
  auto t0 = msg::GetTickCount64();
  EXPECT_EQ(o.Wait(20, o.Window), 1);
  auto took = msg::GetTickCount64() - t0;
  EXPECT_GE(took, 15u);
  EXPECT_LT(took, 200u);
}

TEST_F(WaitLoop, InterruptRequestStopsAtOnceAndIsCleared) {
  o.InterruptRequest = true;
  auto t0 = msg::GetTickCount64();
  EXPECT_EQ(o.Wait(20, o.Window), 0);
  EXPECT_LT(msg::GetTickCount64() - t0, 10u);
  EXPECT_EQ(MessageOf(o), "Interrupted.");
  EXPECT_FALSE(o.InterruptRequest);
  // A second step that goes on proves the request was consumed; with 0 it does not sleep on the
  // empty queue.
  EXPECT_EQ(o.Wait(0, o.Window), 1);
}

TEST_F(WaitLoop, QuitIsPostedAgainForTheEnclosingLoop) {
  // Unlike an interrupt or a timeout, a quit leaves Message alone, which this marker text shows.
  o.Message.SetText("kept");
  msg::PostQuitMessage(7);
  EXPECT_EQ(o.Wait(20, o.Window), 0);
  EXPECT_EQ(MessageOf(o), "kept");
  // The next (nested) wait stops too, and the application's loop still gets it.
  EXPECT_EQ(o.Wait(20, o.Window), 0);
  msg::MSG m;
  // GetMessage returns false for the quit message, and the exit code 7 has survived being posted
  // again by both waits.
  EXPECT_FALSE(msg::GetMessage(&m));
  EXPECT_EQ(m.wParam, 7u);
}

// The closed window is not the one passed to Wait, yet the step returns 0. The default handling
// destroys only that other window, so the next step on o.Window goes on.
TEST_F(WaitLoop, CloseOfAnyWindowOfTheThreadEndsTheWait) {
  msg::RegisterClass("test_other_wnd", OtherProc, 0);
  msg::HWND other = msg::CreateWindow("test_other_wnd");
  g_closeSeen = 0;
  msg::PostMessage(other, msg::WM_CLOSE, 0, 0);
  EXPECT_EQ(o.Wait(20, o.Window), 0);
  EXPECT_EQ(g_closeSeen, 1);  // dispatched first
  EXPECT_FALSE(msg::IsWindow(other));
  EXPECT_EQ(o.Wait(20, o.Window), 1);
}

TEST_F(WaitLoop, GoneWindowEndsTheWait) {
  msg::PostMessage(o.Window, msg::WM_CLOSE, 0, 0);  // the default handling destroys it
  EXPECT_EQ(o.Wait(20, o.Window), 0);
  EXPECT_FALSE(msg::IsWindow(o.Window));
  // No message is left this time; the final window check alone ends the step.
  EXPECT_EQ(o.Wait(20, o.Window), 0);
}

TEST_F(WaitLoop, DeadlineEndsTheWaitWithTimeout) {
  o.SetTimeout(1);
  EXPECT_EQ(o.GetTimeout(), 1);
  EXPECT_EQ(o.Deadline, 0u);  // setting the timeout disarms
  o.SetDeadline();
  // The clock is read after the deadline was armed, so the measured time can fall slightly short
  // of 1000 ms; the lower bound of 990 allows for that.
  auto t0 = msg::GetTickCount64();
  int steps = 0;
  while (o.Wait(20, o.Window)) ++steps;
  auto took = msg::GetTickCount64() - t0;
  EXPECT_EQ(MessageOf(o), "Timeout.");
  EXPECT_GE(took, 990u);
  EXPECT_LT(took, 1300u);
  // About 50 steps fit into one second at 20 ms each; 20 leaves room for sleeps that overrun.
  EXPECT_GE(steps, 20);  // steps of at most 20 ms
  o.SetTimeout(0);
  EXPECT_EQ(o.SetDeadline(), 0u);
  EXPECT_EQ(o.Wait(20, o.Window), 1);
  // A negative Timeout marks asynchronous use: a wait never blocks on it.
  o.SetTimeout(-1);
  EXPECT_EQ(o.GetTimeout(), -1);
  EXPECT_NE(o.SetDeadline(), 0u);
  o.Message.Clear();
  EXPECT_EQ(o.Wait(20, o.Window), 0);
  EXPECT_EQ(MessageOf(o), "Timeout.");
  o.SetTimeout(0);
}

TEST_F(WaitLoop, PostFromAnotherThreadWakesTheStep) {
  msg::HWND w = o.Window;
  std::thread t([w] {
    // The delay gives the main thread time to enter its sleep, so the post has to wake it.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    msg::PostMessage(w, msg::WM_USER + 5, 0, 0);
  });
  auto t0 = msg::GetTickCount64();
  // The step that is woken returns 1 without dispatching the message; a following Wait would take
  // it from the queue.
  EXPECT_EQ(o.Wait(5000, o.Window), 1);  // woken, not slept out
  EXPECT_LT(msg::GetTickCount64() - t0, 1000u);
  t.join();
}

TEST_F(WaitLoop, LocalAddressAndHost) {
  EXPECT_EQ(o.ResolveHost("127.0.0.1"), 0);
  EXPECT_STREQ(o.LocalHost(), "127.0.0.1");
  // An empty name resets the address to 0, which makes LocalHost fall back to the machine's host
  // name below.
  EXPECT_EQ(o.ResolveHost(""), 0);
  EXPECT_EQ(o.LocalAddress, 0u);
  char host[256];
  ::gethostname(host, sizeof host);
  // LocalHostText holds 100 characters and the terminator, so a longer name is compared by its
  // first 100.
  EXPECT_EQ(std::string(o.LocalHost()), std::string(host).substr(0, 100));
  int r = o.ResolveHost("no-such-host.invalid");
  // The exact lookup error depends on the resolver, so any of the Winsock host lookup codes 11001
  // to 11004 is accepted.
  EXPECT_GE(r, 11001);
  EXPECT_LE(r, 11004);
  EXPECT_EQ(o.LocalAddress, 0u);
}

// The cases run in order on one object, so a query sees what earlier entries set. An empty answer
// to an entry with a value means it was accepted.
TEST(SocketSettings, QueriesAndValues) {
  CIPPortMsg p;
  ASSERT_EQ(p.Init(), 1);
  struct Case {
    const char* text;
    const char* answer;  // nullptr: an unknown setting
  } cases[] = {
      {"SocketHandle", "-1"},
      {"SocketHandle=3", nullptr},
      {"sockethandle", "-1"},
      {"AbsoluteTimeout", "False"},
      {"AbsoluteTimeout=yes", ""},
      {"AbsoluteTimeout", "True"},
      {"SSLSecurityFlags=0x1F", ""},
      {"SSLSecurityFlags", "31"},
      {"SSLSecurityFlags=0x1f", ""},
      {"SSLSecurityFlags", "1"},
      {"SSLEnabledProtocols", "255"},
      {"TcpNoDelay=1", ""},
      {"TcpNoDelay", "True"},
      {"InBufferSize", "2048"},
      {"OutBufferSize=8192", ""},
      {"OutBufferSize", "8192"},
      {"MaxLineLength", "2048"},
      {"FirewallData=abc", ""},
      {"FirewallData", ""},
      {"WinsockLoaded", "True"},
      {"WinsockLoaded=false", nullptr},
      {"WinsockStatus", "Running"},
      {"WinsockPath", "WSOCK32.DLL"},
      {"WinsockInfo=x", nullptr},
      {"CodePage", "0"},
      {"codepage=1252", ""},
      {"CodePage", "1252"},
      {"NoSuchSetting", nullptr},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.text);
    if (c.answer) {
      EXPECT_EQ(KIVCore::CoreConfig(p, c.text), c.answer);
    } else {
      try {
        KIVCore::CoreConfig(p, c.text);
        // Reached only when the call did not throw, that is, when an unknown or read-only setting
        // was taken.
        ADD_FAILURE() << "accepted";
      } catch (const EKIVCore& e) {
        EXPECT_EQ(e.Code(), -1);
        EXPECT_STREQ(e.what(), "-1: Unknown config setting.");
      }
    }
  }
  EXPECT_TRUE(p.AbsoluteTimeout);
  // The query above answers with empty text even after a value was set, so the stored value is
  // checked in the field itself.
  EXPECT_EQ(std::string(p.Firewall.FirewallData.Data()), "abc");
  EXPECT_NE(std::string(p.WinsockInfo()), "");
}

// Init(false) does not ask for the socket layer, so the texts come without this object starting
// it. A code without a description keeps its number, while 301 has plain text with no bracketed
// code.
TEST(SocketSettings, ErrorTextsFromCodes) {
  Object o;
  o.Init(false);
  struct Case {
    int code;
    const char* text;
  } cases[] = {
      {10061, "[10061] Connection refused"},
      {11001, "[11001] Host not found"},
      {12345, "[12345] (no description available)"},
      {301, "Interrupted."},
  };
  for (auto& c : cases) {
    // Cleared each time so that a text left by the previous case cannot pass for this one.
    o.Message.Clear();
    EXPECT_EQ(o.SetError(c.code), c.code);
    EXPECT_EQ(MessageOf(o), c.text);
  }
}

}  // namespace

namespace {

TEST(Winsock, DescriptionStatusAndPathBeforeAndAfterTheStart) {
  CWinsock w;
  w.Init();
  EXPECT_STREQ(w.SystemStatus(), "Down");
  EXPECT_STREQ(w.Description(), "");
  EXPECT_STREQ(w.Path(), "WSOCK32.DLL");
  ASSERT_EQ(w.Load(), 1);
  EXPECT_STREQ(w.SystemStatus(), "Running");
  EXPECT_STRNE(w.Description(), "");
  EXPECT_GT(w.MaxSockets(), 0);
  w.Init();  // already running at 1.1: kept
  EXPECT_STREQ(w.SystemStatus(), "Running");

  struct Case {
    std::string given;
    std::string kept;
  } cases[] = {{"", "WSOCK32.DLL"}, {"ws2_32.dll", "ws2_32.dll"}, {std::string(300, 'p'), std::string(200, 'p')}};
  // An empty path selects the default name, and 300 characters are cut to 200.
  for (auto& c : cases) {
    w.SetPath(c.given.c_str());
    EXPECT_EQ(std::string(w.Path()), c.kept);
  }
}

TEST(Winsock, UnloadUnregistersTheWindowClassAndTheNextWindowRegistersItAgain) {
  Object before;
  ASSERT_EQ(before.Init(false), 1);
  // Called while an object still holds a window, to show that giving the class back does not take
  // existing windows along.
  DestroyUnitWinsock();
  EXPECT_FALSE(msg::IsClassRegistered(CWinsock::kWindowClass));
  EXPECT_TRUE(msg::IsWindow(before.Window));  // windows made before keep working
  Object after;
  ASSERT_EQ(after.Init(false), 1);
  EXPECT_TRUE(msg::IsClassRegistered(CWinsock::kWindowClass));
  // The class registered anew must again provide the slot that leads messages to their object.
  EXPECT_EQ(msg::GetWindowLongPtr(after.Window, 0), reinterpret_cast<std::intptr_t>(&after));
}

}  // namespace
