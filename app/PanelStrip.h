#pragma once
// A row of fixed-width status panels side by side, 2 pixels apart, as the status
// bars of the main and login windows show them. Like a status bar of the original
// it asks for no width of its own: a narrow window cuts the last panels off
// instead of being held at the panels' total width.
#include <QLabel>
#include <QWidget>

#include <utility>
#include <vector>

class PanelStrip : public QWidget {
 public:
  // (width, initial text) of each panel, left to right.
  PanelStrip(QWidget* parent, const std::vector<std::pair<int, const char*>>& panels);
  const std::vector<QLabel*>& Labels() const { return labels_; }
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return {0, 0}; }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  std::vector<QLabel*> labels_;
};
