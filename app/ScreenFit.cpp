#include "app/ScreenFit.h"

#include <QApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QHeaderView>
#include <QPointer>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QWidget>

#include <algorithm>

QRect FitIntoScreen(const QRect& frame, const QRect& available) {
  if (!available.isValid()) return frame;
  QRect fitted(frame.topLeft(), frame.size().boundedTo(available.size()));
  fitted.moveLeft(std::clamp(fitted.left(), available.left(), available.right() - fitted.width() + 1));
  fitted.moveTop(std::clamp(fitted.top(), available.top(), available.bottom() - fitted.height() + 1));
  return fitted;
}

void FitToScreen(QWidget* window) {
  if (!window || !window->isWindow()) return;
  const QRect frame = window->frameGeometry();
  QScreen* screen = QGuiApplication::screenAt(frame.center());
  if (!screen) screen = window->screen();
  if (!screen) screen = QGuiApplication::primaryScreen();
  if (!screen) return;
  const QRect fitted = FitIntoScreen(frame, screen->availableGeometry());
  if (fitted == frame) return;
  // The frame's margins (title bar, borders) stay as the desktop draws them.
  const QRect inner = window->geometry();
  const QMargins margins(inner.left() - frame.left(), inner.top() - frame.top(), frame.right() - inner.right(),
                         frame.bottom() - inner.bottom());
  window->setGeometry(fitted.marginsRemoved(margins));
}

void WidenColumnsToCaptions(QHeaderView* header) {
  if (!header) return;
  for (int i = 0; i < header->count(); ++i) {
    if (header->isSectionHidden(i)) continue;
    const int need = header->sectionSizeHint(i);
    if (header->sectionSize(i) < need) header->resizeSection(i, need);
  }
}

namespace {

// QScrollArea caps its size hint at a few dozen lines; this one asks for the
// whole body and leaves the cut to the screen. Once the screen has cut its height,
// the vertical scroll bar takes part of its width: it then asks for that much more
// width, as far as the screen has room, so the body never scrolls sideways.
class BodyScrollArea : public QScrollArea {
 public:
  using QScrollArea::QScrollArea;
  QSize sizeHint() const override {
    const int f = 2 * frameWidth();
    return widget() ? widget()->sizeHint() + QSize(f + BarWidth(), f) : QScrollArea::sizeHint();
  }
  QSize minimumSizeHint() const override {
    QSize least = QScrollArea::minimumSizeHint();
    if (!widget() || !tall_) return least;
    const int need = widget()->minimumSizeHint().width() + 2 * frameWidth() + BarWidth();
    // The rest of the window (its frame included) stays beside the area on the screen.
    const QWidget* w = window();
    const QScreen* screen = w->screen();
    const int room = screen ? screen->availableGeometry().width() - (w->frameGeometry().width() - width()) : need;
    least.setWidth(std::max(least.width(), std::min(need, room)));
    return least;
  }

 protected:
  void resizeEvent(QResizeEvent* event) override {
    QScrollArea::resizeEvent(event);
    const bool tall = widget() && widget()->minimumSizeHint().height() > maximumViewportSize().height();
    if (tall == tall_) return;
    tall_ = tall;
    updateGeometry();  // the window takes the new minimum width on its next layout
  }

 private:
  int BarWidth() const { return tall_ ? verticalScrollBar()->sizeHint().width() : 0; }
  bool tall_ = false;  // the body is taller than the area: the vertical scroll bar shows
};

}  // namespace

QScrollArea* ScrollingBody(QWidget* body, QWidget* parent) {
  auto* area = new BodyScrollArea(parent);
  area->setObjectName("ScrollingBody");
  area->setFrameShape(QFrame::NoFrame);
  area->setWidgetResizable(true);
  area->setWidget(body);
  return area;
}

namespace {

class ScreenFitFilter : public QObject {
 public:
  using QObject::QObject;
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Show && watched->isWidgetType()) {
      auto* w = static_cast<QWidget*>(watched);
      const Qt::WindowType type = w->windowType();
      if (w->isWindow() && (type == Qt::Window || type == Qt::Dialog)) {
        FitToScreen(w);
        // Again once shown: the frame is known then, and a window may have sized
        // itself to its contents in its own show handling.
        QTimer::singleShot(0, w, [w] { FitToScreen(w); });
      }
    }
    return false;
  }
};

}  // namespace

void InstallScreenFit() {
  static QPointer<QObject> installed;
  if (!qApp || installed) return;
  installed = new ScreenFitFilter(qApp);
  qApp->installEventFilter(installed);
}
