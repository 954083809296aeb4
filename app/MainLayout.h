#pragma once
// The main window's controls: tool bar, menus, the FTP status bar with its
// progress bar, the server list, the "Local Files" splitter, the local list and
// the main status bar (TfrmMainForm::BuildLayout and its helpers), and the
// pictures of the three image lists.

#include <QIcon>

// ImageList2: command pictures 0..26.
QIcon CommandImageIcon(int index);
// ImageList1: status pictures 0..4 and the column sort marks 5 (ascending) and
// 6 (descending).
QIcon StatusImageIcon(int index);
// ImageList3: document state pictures 0..7.
QIcon StateImageIcon(int index);
