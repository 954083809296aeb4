#pragma once
// What the windows of long steps (the transfer progress and the busy window) share:
// the program shows and hides them (a hide by the desktop, as when the main window
// is minimised, is no hide of the program's), they refuse to close while in use,
// they keep taking Cancel presses while a long step has disabled the main window,
// and the fourth Cancel press hides a window whose step is stuck.
#include <QDialog>

class TCancellableWindow : public QDialog {
 public:
  explicit TCancellableWindow(QWidget* parent = nullptr) : QDialog(parent) {}

  virtual void FormShow() = 0;
  virtual void FormHide() = 0;
  // False while the window is in use.
  virtual bool FormCloseQuery() = 0;
  int CancelCount() const { return cancelCount_; }

 protected:
  // Counts a Cancel press; the fourth since the window was shown hides it.
  void CountCancelPress();
  void ResetCancelCount() { cancelCount_ = 0; }

  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  // Long steps disable the main window while such a window shows, as the platform
  // disables an owner window, and Qt passes that on to the owner's child windows;
  // the window's Cancel must still take presses. Only a disable of the window
  // itself keeps it disabled.
  void changeEvent(QEvent* event) override;

 private:
  int cancelCount_ = 0;
};
