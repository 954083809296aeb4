#pragma once
// The pictures of the three image lists of the main window (the pictures
// themselves are ours: coloured marks with a letter).

#include <QIcon>

// ImageList2: command pictures 0..26.
QIcon CommandImageIcon(int index);
// ImageList1: status pictures 0..4 and the column sort marks 5 (ascending) and
// 6 (descending).
QIcon StatusImageIcon(int index);
// ImageList3: document state pictures 0..7.
QIcon StateImageIcon(int index);
