/*
 * Shows a modal dialog of hints, with a web link and a check box that decides whether it appears
 * at start-up. Showing the dialog centres it and reads the stored choice, and the Continue button
 * writes it back; closing it any other way leaves the stored value as it was. A QLabel has no
 * click signal, so an event filter turns mouse presses and releases on the link into the two
 * Label7 handlers. The menu command at the end belongs to the main window: it builds a new dialog
 * for each call, rewords it for one program mode and holds the schedule timer while it is open.
 */
#include "app/Tips.h"

#include <QCheckBox>
#include <QEvent>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

#include "app/Companions.h"
#include "app/MainForm.h"
#include "app/ScreenFit.h"
#include "platform/ini.h"
#include "platform/launch.h"

namespace {
// The read in FormShow and the write in btnContinueClick share this path, so both work on the same
// entry.
constexpr char kIniFile[] = "./ftp.ini";

// The parent widget owns the label, so the returned pointer is valid only as long as the dialog
// lives.
QLabel* Hint(QWidget* parent, QVBoxLayout* layout, const char* text) {
  auto* l = new QLabel(QString::fromLatin1(text), parent);
  l->setWordWrap(true);
  layout->addWidget(l);
  return l;
}
}  // namespace

TfrmTips::TfrmTips(QWidget* parent) : QDialog(parent) {
  setObjectName("frmTips");
  setWindowTitle("Tallowmere Administrator Tips");
  setWindowFlags(Qt::Dialog | Qt::WindowSystemMenuHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                 Qt::WindowStaysOnTopHint);
  setAutoFillBackground(true);
  // The hints scroll on a screen too low for them all (a scaled one), the button stays.
  auto* body = new QWidget(this);
  auto* layout = new QVBoxLayout(body);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* title = Hint(body, layout, "Did you know...");
  QFont bold = title->font();
  bold.setBold(true);
  title->setFont(bold);
  Label1 = Hint(body, layout,
                "You can up upload voice files and download documents from an FTP site using the Tallowmere "
                "Administrator.");
  Label1->setObjectName("Label1");
  Hint(body, layout, "You can automatically schedule functions like uploading, downloading, importing and purging.");
  Hint(body, layout, "You can import voice files from digital handheld recorders.");
  Hint(body, layout, "You can drag and drop files from one window to another to begin file transfer.");
  Label8 = Hint(body, layout,
                "You can import voice files from the file manager by dragging and dropping the files into the "
                "Tallowmere Administrator window.");
  Label8->setObjectName("Label8");
  Hint(body, layout, "Files can be transferred securely using 256 bit high level encryption.");
  Hint(body, layout, "You can visit Corrimande's web site at");
  Label7 = new QLabel(QString::fromLatin1(kMakerWebAddress), body);
  Label7->setObjectName("Label7");
  Label7->setStyleSheet("color: blue");
  Label7->setCursor(Qt::PointingHandCursor);
  Label7->installEventFilter(this);
  layout->addWidget(Label7);
  chkTips = new QCheckBox("Show this window at startup", body);
  chkTips->setObjectName("chkTips");
  layout->addWidget(chkTips);
  auto* top = new QVBoxLayout(this);
  top->addWidget(ScrollingBody(body, this), 1);
  btnContinue = new QPushButton("Continue...", this);
  btnContinue->setObjectName("btnContinue");
  top->addWidget(btnContinue, 0, Qt::AlignRight);
  connect(btnContinue, &QPushButton::clicked, this, [this] { btnContinueClick(); });
  // The width is fixed, which gives the word-wrapped hints their line length; the height stays
  // free to follow the screen.
  setFixedWidth(420);
}

void TfrmTips::FormShow() {
  // The default "1" ticks the box when ShowTips has not been stored yet. A stored number other
  // than 1 clears it.
  const std::string v = platform::GetPrivateProfileString("Startup", "ShowTips", "1", 2, kIniFile);
  chkTips->setChecked(platform::ParseProfileInt(v) == 1);
}

void TfrmTips::btnContinueClick() {
  platform::WritePrivateProfileString("Startup", "ShowTips", chkTips->isChecked() ? "1" : "0", kIniFile);
  accept();
}

void TfrmTips::Label7MouseDown() { Label7->setStyleSheet("color: red"); }

void TfrmTips::Label7MouseUp() {
  // The link stays red until the call returns and then goes back to blue.
  OpenOrReport(kMakerWebAddress);
  Label7->setStyleSheet("color: blue");
}

void TfrmTips::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // Centred on the screen, not over the main window.
  if (QScreen* s = screen()) move(s->availableGeometry().center() - rect().center());
  // The choice is read again at each show, so a tick that was changed but not confirmed does not
  // survive.
  FormShow();
}

bool TfrmTips::eventFilter(QObject* watched, QEvent* event) {
  if (watched == Label7) {
    if (event->type() == QEvent::MouseButtonPress) Label7MouseDown();
    if (event->type() == QEvent::MouseButtonRelease) Label7MouseUp();
  }
  // The clicks are watched, not consumed: the base class decides whether the label handles them as
  // well.
  return QDialog::eventFilter(watched, event);
}

void TfrmMainForm::mnuShowTipsClick() {
  // exec() runs its own event loop, in which Timer2 would go on firing and could start scheduled
  // work behind the dialog.
  Timer2->stop();
  {
    TfrmTips tips(this);
    if (ProgramMode == 1) {
      tips.setWindowTitle(QString::fromStdString(CaptionText + " Tips"));
      tips.Label1->setText(
          "You can up upload voice files and download documents from an FTP site using the Tallowmere Dictator.");
      tips.Label8->setText(
          "You can import voice files from the file manager by dragging and dropping the files into the Tallowmere "
          "Dictator window.");
    }
    tips.exec();
  }
  // The minute count goes on where it was.
  if (AnyScheduleFlag()) Timer2->start();
}
