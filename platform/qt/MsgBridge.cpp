#include "platform/qt/MsgBridge.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <cstdint>

#include "platform/msg/window.h"

MsgBridge::MsgBridge(QObject* parent) : QObject(parent) {
  notifier_ = new QSocketNotifier(msg::QueueFd(), QSocketNotifier::Read, this);
  connect(notifier_, &QSocketNotifier::activated, this, &MsgBridge::Pump);
  msg::SetIdleHook([this] { RunQtEvents(); });
  Pump();  // whatever was queued before the bridge existed
}

MsgBridge::~MsgBridge() { msg::SetIdleHook(nullptr); }

void MsgBridge::Pump() {
  // A queue that never runs empty must not keep Qt's own events out: after 20 ms the
  // rest waits for the next turn of Qt's loop (the layer's descriptor was drained, so
  // the next turn is asked for here).
  const std::uint64_t until = msg::GetTickCount64() + 20;
  msg::MSG m;
  while (msg::PeekMessage(&m, true)) {
    if (m.message == msg::WM_QUIT) {
      QCoreApplication::exit(static_cast<int>(m.wParam));
      return;
    }
    msg::DispatchMessage(&m);
    if (msg::GetTickCount64() >= until) {
      QMetaObject::invokeMethod(this, &MsgBridge::Pump, Qt::QueuedConnection);
      return;
    }
  }
}

void MsgBridge::RunQtEvents() {
  // The wait that calls us pumps the layer itself: the notifier must not run a
  // second pump from inside Qt's event processing.
  notifier_->setEnabled(false);
  QCoreApplication::processEvents(QEventLoop::AllEvents);
  notifier_->setEnabled(true);
}
