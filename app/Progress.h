#pragma once
// The transfer progress window: a bar, three text lines and a Cancel button.
// While it shows, transfer commands only bring it to the front.

#include <QDialog>

#include <string>

class QLabel;
class QProgressBar;
class QPushButton;

// For the windows of long steps (this one and the busy window), from their
// changeEvent: long steps disable the main window while such a window shows, as the
// platform disables an owner window, and Qt passes that on to the owner's child
// windows; the window's Cancel must still take presses. Only a disable of the
// window itself keeps it disabled.
void StayEnabledWithDisabledOwner(QWidget* window, QEvent* event);

class TfrmProgress : public QDialog {
  Q_OBJECT

 public:
  explicit TfrmProgress(QWidget* parent = nullptr);

  // Bar of this window and of the main window to 0, lblProgress emptied, shown.
  void StartProgress();
  // "Transferring File:  %d of %d" from the main window's counters.
  void ShowFileNumber();
  void FormShow();
  void CancelBtnClick();
  // False while the bar is above 0: the window is in use.
  bool FormCloseQuery();
  void FormHide();
  int CancelCount() const { return cancelCount_; }

  QLabel* lblFileName;
  QProgressBar* ProgressBar1;
  QLabel* lblProgress;
  QLabel* lblFileNum;
  QPushButton* CancelBtn;

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void changeEvent(QEvent* event) override;
  void reject() override;

 private:
  int cancelCount_ = 0;
};

extern TfrmProgress* frmProgress;
