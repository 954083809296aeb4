#pragma once
// The transfer progress window: a bar, three text lines and a Cancel button.
// While it shows, transfer commands only bring it to the front.

#include "app/CancellableWindow.h"

#include <functional>
#include <string>
#include <utility>

class QLabel;
class QProgressBar;
class QPushButton;

class TfrmProgress : public TCancellableWindow {
  Q_OBJECT

 public:
  explicit TfrmProgress(QWidget* parent = nullptr);

  // Bar of this window and of the main window to 0, lblProgress emptied, shown.
  void StartProgress();
  // "Transferring File:  %d of %d" from the main window's counters.
  void ShowFileNumber();
  void FormShow() override;
  void CancelBtnClick();
  // False while the bar is above 0: the window is in use.
  bool FormCloseQuery() override;
  void FormHide() override;

  QLabel* lblFileName;
  QProgressBar* ProgressBar1;
  QLabel* lblProgress;
  QLabel* lblFileNum;
  QPushButton* CancelBtn;

  // What the window needs of its owner, set by the owner (the main window): its
  // own progress bar set back at a start, the transfer's file number and count,
  // and a Cancel press (the cancel flag set, the running transfer interrupted).
  std::function<void()> OnStart;
  std::function<std::pair<int, int>()> FileNumbers;
  std::function<void()> OnCancel;

 protected:
  void reject() override;
};

extern TfrmProgress* frmProgress;
