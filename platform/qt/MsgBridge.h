// Joins the message layer (platform/msg) and Qt's event loop on the GUI thread, in
// both directions:
//  - Qt's exec() is the top loop: one QSocketNotifier on the thread's message-layer
//    descriptor runs the layer's messages, socket events and timers whenever it
//    becomes readable (also inside modal dialogs), at most 20 ms at a time so a
//    flooded queue cannot starve Qt. A WM_QUIT ends exec().
//  - Every wait step of the networking core that finds no message first lets Qt
//    handle its pending events, so Cancel buttons, timers and repaints work during
//    a transfer.
#pragma once

#include <QObject>

class QSocketNotifier;

class MsgBridge : public QObject {
  Q_OBJECT

 public:
  // Create once, on the thread that runs the QApplication, after it exists.
  explicit MsgBridge(QObject* parent = nullptr);
  ~MsgBridge() override;

 private:
  void Pump();
  void RunQtEvents();

  QSocketNotifier* notifier_;
};
