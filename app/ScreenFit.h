#pragma once
// Windows kept on the screen that shows them: a saved position and size, or a
// dialog larger than a small (or scaled) screen, never leaves part of the window,
// its buttons included, out of reach.
#include <QRect>

class QHeaderView;
class QScrollArea;
class QWidget;

// `frame` (a window's outer rectangle) fitted into `available`: its size cut to
// the available size, then moved as little as needed for all of it to lie inside.
QRect FitIntoScreen(const QRect& frame, const QRect& available);

// Fits `window`'s frame into the available geometry of the screen that shows it
// (the screen under the frame's centre, else the window's own screen).
void FitToScreen(QWidget* window);

// Widens each column narrower than its caption to the caption's width.
void WidenColumnsToCaptions(QHeaderView* header);

// An area holding `body` (a dialog's fields, its buttons stay outside) that
// scrolls when the screen has no room for all of it; at its size hint it shows
// all of the body.
QScrollArea* ScrollingBody(QWidget* body, QWidget* parent);

// Fits every top-level window as it is shown (installed once on the application).
void InstallScreenFit();
