#pragma once
// The pictures of the three image lists of the main window. Commands show the
// desktop's icon theme where a freedesktop icon name fits them (Adwaita when the
// desktop's theme has none); the rest, and the status and state pictures, are
// ours: coloured marks with a letter.

#include <QIcon>

// ImageList2: command pictures 0..26.
QIcon CommandImageIcon(int index);
// The icon names tried for a command picture, ending in nullptr; nullptr for a
// command no name fits.
const char* const* CommandIconNames(int index);
// ImageList1: status pictures 0..4 and the column sort marks 5 (ascending) and
// 6 (descending).
QIcon StatusImageIcon(int index);
// ImageList3: document state pictures 0..7.
QIcon StateImageIcon(int index);
