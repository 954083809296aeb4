#pragma once
// The busy window of long loops: a memo of the latest status lines, three status
// panels and a Cancel button.

#include <QDialog>

#include <string>

class QLabel;
class QPlainTextEdit;
class QPushButton;

class TfrmBusy : public QDialog {
  Q_OBJECT

 public:
  explicit TfrmBusy(QWidget* parent = nullptr);

  // Adds a line to Memo1 (at most the 10 latest lines stay).
  void AddLine(const std::string& line);
  // Replaces the last line (or adds one when the memo is empty).
  void ReplaceLastLine(const std::string& line);
  std::string MemoText() const;
  int MemoLineCount() const;
  // Panel 0 "Folder:", 1 "Files:", 2 "Seconds:".
  void SetPanel(int panel, const std::string& text);
  std::string PanelText(int panel) const;

  void FormShow();
  void CancelBtnClick();
  void Memo1Change();
  void FormHide();
  // False while the memo holds any text: the window is in use.
  bool FormCloseQuery();

  QPlainTextEdit* Memo1;
  QPushButton* CancelBtn;

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void changeEvent(QEvent* event) override;
  void reject() override;

 private:
  QLabel* panels_[3];
  int cancelCount_ = 0;
};

extern TfrmBusy* frmBusy;
