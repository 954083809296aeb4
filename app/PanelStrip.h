#pragma once
// A row of status panels side by side, 2 pixels apart, as the status bars of the
// main and login windows show them. Like a status bar of the original it asks for
// no width of its own: a narrow window cuts the last panels off instead of being
// held at the panels' total width. Each panel is at least as wide as the text it
// shows (a total size of six figures widens its panel, the panels after it move
// right), and the last one reaches to the end of the row, so a long message shows
// whole where the window has room for it.
#include <QLabel>
#include <QWidget>

#include <utility>
#include <vector>

class PanelStrip : public QWidget {
 public:
  // (width, initial text) of each panel, left to right.
  PanelStrip(QWidget* parent, const std::vector<std::pair<int, const char*>>& panels);
  const std::vector<QLabel*>& Labels() const { return labels_; }
  // Shows `text` in panel `i`; the panel's tool tip holds the whole text, for a
  // text longer than the row has room for.
  void SetText(std::size_t i, const QString& text);
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return {0, 0}; }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  // Panel `i` (shown by `label`) as wide as its own width, or its text where that is wider.
  int PanelWidth(std::size_t i, const QLabel* label) const;
  // Places the panels side by side.
  void Arrange();

  std::vector<QLabel*> labels_;
  std::vector<int> widths_;  // each panel's own width; the last one may be drawn wider
};
