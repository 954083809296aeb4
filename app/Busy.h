#pragma once
// The busy window of long loops: a memo of the latest status lines, three status
// panels and a Cancel button. It stands over the window whose command it serves,
// and is as large as its lines need.

#include "app/CancellableWindow.h"

#include <QPointer>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class QLabel;
class QPlainTextEdit;
class QPushButton;

// Its texts are Windows-1252; a file or folder name in them, as platform::PathText
// writes it, shows all its letters. Each line shows whole, wrapped where it is
// longer than the window is wide; the window's height follows its lines, and the
// status panels show only while one of them has a text.
//
// Whoever shows it, it is shown over the window the command came from: the modal
// window in use, else the program's active window, else the main window. It is a
// transient of that window (so a window manager keeps it above it and a modal
// window does not block it). While the program has the keyboard, it is raised and
// made active, and when it is hidden that window is active again.
class TfrmBusy : public TCancellableWindow {
  Q_OBJECT

 public:
  explicit TfrmBusy(QWidget* parent = nullptr);

  // Adds a line to Memo1 (at most the 10 latest lines stay).
  void AddLine(const std::string& line);
  // Adds the lines in order, as AddLine each, in one change of the memo: lines that
  // the 10 latest of the batch push out at once are never laid out.
  void AddLines(const std::vector<std::string>& lines);
  // Replaces the last line (or adds one when the memo is empty).
  void ReplaceLastLine(const std::string& line);
  std::string MemoText() const;
  int MemoLineCount() const;
  // Panel 0 "Folder:", 1 "Files:", 2 "Seconds:".
  void SetPanel(int panel, const std::string& text);
  std::string PanelText(int panel) const;

  void FormShow() override;
  void CancelBtnClick();
  void Memo1Change();
  void FormHide() override;
  // False while the memo holds any text: the window is in use.
  bool FormCloseQuery() override;
  void setVisible(bool visible) override;

  QPlainTextEdit* Memo1;
  QPushButton* CancelBtn;

  // What the window does to its owner, set by the owner (the main window): at
  // each show (its cancel flag cleared) and at each Cancel press (the flag set
  // and the running transfer interrupted).
  std::function<void()> OnShow;
  std::function<void()> OnCancel;

 protected:
  void reject() override;
  void showEvent(QShowEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  // The window's height fitted to the memo's lines and the panels shown.
  void FitToLines();

  QWidget* panelRow_;
  QLabel* panels_[3];
  QPointer<QWidget> over_;  // the window it was shown over
};

extern TfrmBusy* frmBusy;

// The busy window over a wait of `owner` on another program (the word processor)
// for the time of a scope: shown with `line` (the program's busy window where it
// exists and is not in use, else one of its own), its Cancel button off, and `owner` taking no
// commands. Both keep painting while the wait runs the message loop. At the end
// the window is hidden and emptied and `owner` takes commands again.
class TBusyWhile {
 public:
  TBusyWhile(QWidget* owner, const std::string& line);
  ~TBusyWhile();
  TBusyWhile(const TBusyWhile&) = delete;
  TBusyWhile& operator=(const TBusyWhile&) = delete;
  TfrmBusy* Window() const { return busy_; }

 private:
  QWidget* owner_;
  std::unique_ptr<TfrmBusy> own_;
  TfrmBusy* busy_;
  bool ownerWasEnabled_;
};
