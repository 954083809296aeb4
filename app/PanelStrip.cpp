#include "app/PanelStrip.h"

namespace {
constexpr int kGap = 2;
}

PanelStrip::PanelStrip(QWidget* parent, const std::vector<std::pair<int, const char*>>& panels) : QWidget(parent) {
  for (auto [width, text] : panels) {
    auto* l = new QLabel(QString::fromLatin1(text), this);
    l->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    l->setFixedWidth(width);
    labels_.push_back(l);
  }
}

QSize PanelStrip::sizeHint() const {
  int w = 0;
  for (QLabel* l : labels_) w += l->width() + kGap;
  return {w, 17};
}

void PanelStrip::resizeEvent(QResizeEvent*) {
  int x = 0;
  for (QLabel* l : labels_) {
    l->setGeometry(x, 0, l->width(), height());
    x += l->width() + kGap;
  }
}
