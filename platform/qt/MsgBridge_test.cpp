// The message layer under Qt: Qt's loop drives the layer, the core's waits run Qt.
#include "platform/qt/MsgBridge.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QMouseEvent>
#include <QPushButton>
#include <QTimer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "net/core/IPPortMsg.h"
#include "platform/msg/window.h"

// Under the leak checker: fontconfig, loaded by Qt's widgets, keeps a cache for the
// life of the process.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig\n"; }

namespace {

QApplication& App() {
  static int argc = 1;
  static char name[] = "msgbridge_test";
  static char* argv[] = {name, nullptr};
  static QApplication* app = new QApplication(argc, argv);
  return *app;
}

struct Object : CWsock {};

int g_seen = 0;
msg::LRESULT CountingProc(msg::HWND h, msg::UINT m, msg::WPARAM w, msg::LPARAM l) {
  if (m == msg::WM_USER + 1 || m == msg::WM_TIMER) {
    ++g_seen;
    if (g_seen == 3) msg::PostQuitMessage(5);
    return 0;
  }
  return msg::DefWindowProc(h, m, w, l);
}

TEST(MsgBridge, QtLoopRunsTheLayersMessagesTimersAndQuit) {
  App();
  MsgBridge bridge;
  msg::RegisterClass("test_bridge_wnd", CountingProc, 0);
  msg::HWND w = msg::CreateWindow("test_bridge_wnd");
  g_seen = 0;
  msg::PostMessage(w, msg::WM_USER + 1, 0, 0);
  msg::SetTimer(w, 1, 30);  // two ticks make three messages; the third posts WM_QUIT
  bool safety = false;
  QTimer::singleShot(3000, [&] {
    safety = true;
    QCoreApplication::exit(-1);
  });
  int code = App().exec();
  msg::KillTimer(w, 1);
  msg::DestroyWindow(w);
  EXPECT_FALSE(safety);
  EXPECT_EQ(code, 5);
  EXPECT_EQ(g_seen, 3);
}

TEST(MsgBridge, QtTimerFiresInsideACoreWait) {
  App();
  MsgBridge bridge;
  Object o;
  ASSERT_EQ(o.Init(false), 1);
  bool fired = false;
  QTimer::singleShot(50, [&] { fired = true; });
  auto end = msg::GetTickCount64() + 2000;
  while (!fired && msg::GetTickCount64() < end) ASSERT_EQ(o.Wait(o.WaitStep, o.Window), 1);
  EXPECT_TRUE(fired);
}

// A window that posts itself a new message for every one it handles: the queue of
// a wait never runs empty, as during a transfer at full speed.
msg::LRESULT BusyProc(msg::HWND h, msg::UINT m, msg::WPARAM w, msg::LPARAM l) {
  if (m == msg::WM_USER + 2) {
    msg::PostMessage(h, msg::WM_USER + 2, 0, 0);
    return 0;
  }
  return msg::DefWindowProc(h, m, w, l);
}

TEST(MsgBridge, QtRunsInsideAWaitWhoseQueueNeverEmpties) {
  App();
  MsgBridge bridge;
  Object o;
  ASSERT_EQ(o.Init(false), 1);
  msg::RegisterClass("test_busy_wnd", BusyProc, 0);
  msg::HWND busy = msg::CreateWindow("test_busy_wnd");
  msg::PostMessage(busy, msg::WM_USER + 2, 0, 0);
  bool fired = false;
  QTimer::singleShot(50, [&] { fired = true; });
  auto end = msg::GetTickCount64() + 2000;
  while (!fired && msg::GetTickCount64() < end) ASSERT_EQ(o.Wait(o.WaitStep, o.Window), 1);
  EXPECT_TRUE(fired) << "Qt's events starved while the layer had messages";
  msg::DestroyWindow(busy);
}

// The same at the top: Qt's own loop drives the layer, and a queue that never runs
// empty must not keep Qt's timers out until it does.
bool g_flooding = false;
std::uint64_t g_floodEnd = 0;
msg::LRESULT BoundedBusyProc(msg::HWND h, msg::UINT m, msg::WPARAM w, msg::LPARAM l) {
  if (m == msg::WM_USER + 3) {
    if (msg::GetTickCount64() < g_floodEnd) msg::PostMessage(h, msg::WM_USER + 3, 0, 0);
    else g_flooding = false;
    return 0;
  }
  return msg::DefWindowProc(h, m, w, l);
}

TEST(MsgBridge, QtLoopKeepsRunningWhileTheLayerIsFlooded) {
  App();
  MsgBridge bridge;
  msg::RegisterClass("test_bounded_busy_wnd", BoundedBusyProc, 0);
  msg::HWND busy = msg::CreateWindow("test_bounded_busy_wnd");
  // A flood for far longer than the timer's 50 ms, however fast the machine handles its
  // messages; it ends by itself after 5 s so a starving loop fails the test instead of
  // hanging it.
  g_flooding = true;
  g_floodEnd = msg::GetTickCount64() + 5000;
  msg::PostMessage(busy, msg::WM_USER + 3, 0, 0);
  bool floodingWhenFired = false;
  QTimer::singleShot(50, [&] {
    floodingWhenFired = g_flooding;
    QCoreApplication::exit(0);
  });
  App().exec();
  msg::DestroyWindow(busy);  // drops the flood's queued message
  EXPECT_TRUE(floodingWhenFired) << "the timer only ran once the layer's queue was empty";
}

TEST(MsgBridge, CancelClickEndsWaitLineWithInterrupted) {
  App();
  MsgBridge bridge;
  // A peer that accepts and never answers.
  int l = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(l, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::listen(l, 1);
  socklen_t len = sizeof a;
  ::getsockname(l, reinterpret_cast<sockaddr*>(&a), &len);

  CIPPortMsg port;
  ASSERT_EQ(port.Init(), 1);
  port.SetTLSMode(false);
  port.SetEOL("\r\n", 2);
  port.SetRemoteHost("127.0.0.1");
  port.SetRemotePort(ntohs(a.sin_port));
  ASSERT_EQ(port.ConnectAndWait(), 0);

  QPushButton cancel("Cancel");
  QObject::connect(&cancel, &QPushButton::clicked, [&] { port.Interrupt(); });
  cancel.show();
  // A real press and release through Qt's event queue: only a wait that keeps
  // running Qt's events delivers them.
  QTimer::singleShot(100, &cancel, [&] {
    const QPointF at(cancel.width() / 2.0, cancel.height() / 2.0);
    for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease})
      QCoreApplication::postEvent(&cancel, new QMouseEvent(type, at, cancel.mapToGlobal(at), Qt::LeftButton,
                                                           type == QEvent::MouseButtonPress ? Qt::LeftButton
                                                                                            : Qt::NoButton,
                                                           Qt::NoModifier));
  });
  auto t0 = msg::GetTickCount64();
  EXPECT_EQ(port.WaitLine(), 301);
  EXPECT_LT(msg::GetTickCount64() - t0, 2000u);
  EXPECT_EQ(std::string(port.Message.Data()), "Interrupted.");
  EXPECT_TRUE(port.IsConnected());
  port.Connect(false, 0);
  ::close(l);
}

}  // namespace
