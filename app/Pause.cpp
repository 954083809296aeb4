/*
 * Builds the import's waiting window and switches its bar between idle and moving.
 */
#include "app/Pause.h"

#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>

#include "platform/qt/FileNames.h"

TfrmPause::TfrmPause(QWidget* parent) : QDialog(parent) {
  setObjectName("frmPause");
  setWindowTitle("File Transfer");
  // This replaces the whole set of window flags, and no close button is among those asked for.
  setWindowFlags(Qt::Dialog | Qt::WindowSystemMenuHint | Qt::WindowTitleHint | Qt::WindowStaysOnTopHint |
                 Qt::MSWindowsFixedSizeDialogHint);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(new QLabel("Importing files.  Please wait ...", this));
  anmPause = new QProgressBar(this);
  anmPause->setObjectName("anmPause");
  anmPause->setTextVisible(false);
  // An ordinary range keeps the bar still until PlayAnimation.
  anmPause->setRange(0, 1);
  layout->addWidget(anmPause);
  lblCurFile = new QLabel("File:", this);
  lblCurFile->setObjectName("lblCurFile");
  layout->addWidget(lblCurFile);
  setFixedSize(360, 110);
}

void TfrmPause::PlayAnimation() {
  // Qt shows a bar whose minimum and maximum are both 0 as busy, moving without a value;
  // StopAnimation restores the ordinary range.
  anmPause->setRange(0, 0);
  active_ = true;
}

void TfrmPause::StopAnimation() {
  anmPause->setRange(0, 1);
  active_ = false;
}

void TfrmPause::SetCurrentFile(const std::string& path) {
  // The path is the file system's bytes, not a Windows-1252 text.
  lblCurFile->setText("File:  " + platform::FileNameShown(path));
}
