#include "app/PanelStrip.h"

#include <algorithm>

namespace {
constexpr int kGap = 2;
}

PanelStrip::PanelStrip(QWidget* parent, const std::vector<std::pair<int, const char*>>& panels) : QWidget(parent) {
  for (auto [width, text] : panels) {
    auto* l = new QLabel(QString::fromLatin1(text), this);
    l->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    // A caption wider than its panel in the desktop's font widens the panel.
    widths_.push_back(std::max(width, l->sizeHint().width()));
    l->resize(widths_.back(), l->height());
    labels_.push_back(l);
  }
}

void PanelStrip::SetText(std::size_t i, const QString& text) {
  if (i >= labels_.size()) return;
  labels_[i]->setText(text);
  labels_[i]->setToolTip(text);
}

QSize PanelStrip::sizeHint() const {
  int w = 0;
  for (int width : widths_) w += width + kGap;
  return {w, 17};
}

void PanelStrip::resizeEvent(QResizeEvent*) {
  int x = 0;
  for (std::size_t i = 0; i < labels_.size(); ++i) {
    const bool last = i + 1 == labels_.size();
    const int w = last ? std::max(widths_[i], width() - x) : widths_[i];
    labels_[i]->setGeometry(x, 0, w, height());
    x += w + kGap;
  }
}
