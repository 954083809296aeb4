/*
 * Builds a fixed-size transfer window and links it to its owner through callbacks rather than
 * direct calls. The bar's value doubles as the in-use mark: FormCloseQuery refuses a close while
 * it is above 0, so StartProgress and FormHide put it back to 0. A Cancel press goes to OnCancel
 * first and is then counted by the base class.
 */
#include "app/Progress.h"

#include <QCloseEvent>

#include <algorithm>
#include <QFrame>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

#include <cstdio>


TfrmProgress* frmProgress = nullptr;

TfrmProgress::TfrmProgress(QWidget* parent) : TCancellableWindow(parent) {
  setObjectName("frmProgress");
  setWindowTitle("Transfer Progress");
  setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint);
  setFixedSize(313, 146);
  auto* bevel = new QFrame(this);
  bevel->setFrameStyle(QFrame::Box | QFrame::Sunken);
  bevel->setGeometry(8, 8, 297, 97);
  lblFileName = new QLabel("FileName:", bevel);
  lblFileName->setObjectName("lblFileName");
  lblFileName->setGeometry(8, 6, 281, 16);
  ProgressBar1 = new QProgressBar(bevel);
  ProgressBar1->setObjectName("ProgressBar1");
  ProgressBar1->setRange(0, 100);
  ProgressBar1->setGeometry(8, 26, 281, 16);
  lblProgress = new QLabel("Bytes Tranferred:", bevel);
  lblProgress->setObjectName("lblProgress");
  lblProgress->setGeometry(8, 48, 281, 16);
  lblFileNum = new QLabel("No. of Files Transferred:", bevel);
  lblFileNum->setObjectName("lblFileNum");
  lblFileNum->setGeometry(8, 70, 281, 16);
  CancelBtn = new QPushButton("Cancel", this);
  CancelBtn->setObjectName("CancelBtn");
  // A wide font or style can need more than 75 pixels; the button grows and stays centred, at x =
  // 119 when it is 75 wide.
  const int cancelWidth = std::max(75, CancelBtn->sizeHint().width());
  CancelBtn->setGeometry((313 - cancelWidth) / 2, 113, cancelWidth, 25);
  connect(CancelBtn, &QPushButton::clicked, this, [this] { CancelBtnClick(); });
}

void TfrmProgress::StartProgress() {
  ProgressBar1->setValue(0);
  if (OnStart) OnStart();
  lblProgress->clear();
  show();
}

void TfrmProgress::ShowFileNumber() {
  // Without the callback the label keeps its last text.
  if (!FileNumbers) return;
  const auto [number, count] = FileNumbers();
  char text[64];
  // Two ints of 11 characters each give at most 46 characters, so 64 bytes hold the text.
  std::snprintf(text, sizeof text, "Transferring File:  %d of %d", number, count);
  lblFileNum->setText(text);
}

void TfrmProgress::FormShow() {
  if (auto* main = parentWidget() ? parentWidget()->window() : nullptr) move(main->x() + 70, main->y() + 60);
  ResetCancelCount();
}

void TfrmProgress::CancelBtnClick() {
  lblFileNum->setText("Canceling.  Please wait ...");
  if (OnCancel) OnCancel();
  // A stuck transfer must not keep the window up for ever.
  CountCancelPress();
}

// A bar whose value was never set reads -1, hence <= 0 and not == 0.
bool TfrmProgress::FormCloseQuery() { return ProgressBar1->value() <= 0; }

void TfrmProgress::FormHide() { ProgressBar1->setValue(0); }

// Esc closes a dialog; it passes the same check as the close button.
void TfrmProgress::reject() {
  if (FormCloseQuery()) QDialog::reject();
}
