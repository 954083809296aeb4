/*
 * Lays out labels as a row of panels, again after each text change and each resize.
 */
#include "app/PanelStrip.h"

#include <algorithm>

namespace {
constexpr int kGap = 2;
}

PanelStrip::PanelStrip(QWidget* parent, const std::vector<std::pair<int, const char*>>& panels) : QWidget(parent) {
  for (auto [width, text] : panels) {
    auto* l = new QLabel(QString::fromLatin1(text), this);
    l->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    widths_.push_back(width);
    // The new label is not in labels_ yet, so its size is the new panel's index; widths_ must
    // already hold the width.
    l->resize(PanelWidth(labels_.size(), l), l->height());
    labels_.push_back(l);
  }
}

int PanelStrip::PanelWidth(std::size_t i, const QLabel* label) const {
  // A text wider than its panel in the desktop's font widens the panel.
  return std::max(widths_[i], label->sizeHint().width());
}

void PanelStrip::SetText(std::size_t i, const QString& text) {
  if (i >= labels_.size()) return;
  labels_[i]->setText(text);
  labels_[i]->setToolTip(text);
  updateGeometry();
  // A new size hint need not lead to a resize, so the panels are placed at once.
  Arrange();
}

QSize PanelStrip::sizeHint() const {
  int w = 0;
  for (std::size_t i = 0; i < labels_.size(); ++i) w += PanelWidth(i, labels_[i]) + kGap;
  return {w, 17};
}

void PanelStrip::resizeEvent(QResizeEvent*) { Arrange(); }

void PanelStrip::Arrange() {
  int x = 0;
  for (std::size_t i = 0; i < labels_.size(); ++i) {
    const int own = PanelWidth(i, labels_[i]);
    // With x at 104 in a row 300 wide, a last panel of 50 grows to 196; in a row 120 wide it keeps
    // 50 and is cut off.
    const int w = i + 1 == labels_.size() ? std::max(own, width() - x) : own;
    labels_[i]->setGeometry(x, 0, w, height());
    x += w + kGap;
  }
}
