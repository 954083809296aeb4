#pragma once
// The tips dialog: a few hints about the program and a "Show this window at
// startup" choice stored as ShowTips in ftp.ini.

#include <QDialog>

class QCheckBox;
class QLabel;
class QPushButton;

class TfrmTips : public QDialog {
  Q_OBJECT

 public:
  explicit TfrmTips(QWidget* parent = nullptr);

  void FormShow();
  void btnContinueClick();
  void Label7MouseDown();
  void Label7MouseUp();

  QLabel* Label1;
  QLabel* Label7;
  QLabel* Label8;
  QCheckBox* chkTips;
  QPushButton* btnContinue;

 protected:
  void showEvent(QShowEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
};

// The maker's web address behind the link label.
inline constexpr char kMakerWebAddress[] = "https://www.corrimande.example/";
