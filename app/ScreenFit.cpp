#include "app/ScreenFit.h"

#include <QApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QHeaderView>
#include <QScreen>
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

class ScreenFitFilter : public QObject {
 public:
  using QObject::QObject;
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Show && watched->isWidgetType()) {
      auto* w = static_cast<QWidget*>(watched);
      const Qt::WindowType type = w->windowType();
      if (w->isWindow() && (type == Qt::Window || type == Qt::Dialog)) FitToScreen(w);
    }
    return false;
  }
};

}  // namespace

void InstallScreenFit() {
  if (!qApp || qApp->findChild<ScreenFitFilter*>(QString(), Qt::FindDirectChildrenOnly)) return;
  qApp->installEventFilter(new ScreenFitFilter(qApp));
}
