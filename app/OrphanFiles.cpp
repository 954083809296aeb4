/*
 * Shows the orphan files in a memo and lets the user delete them on the server or download and
 * remove them. The memo is the window's only copy of the list: each command asks first, reads the
 * lines from it, passes them to the transfer engine and then shows what the engine left in them.
 * The engine belongs to frmComFunc, which must exist before a command is confirmed.
 */
#include "app/OrphanFiles.h"

#include <QBoxLayout>
#include <QFrame>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTextBlock>

#include "app/ComFunc.h"
#include "app/MainForm.h"
#include "app/Progress.h"
#include "platform/dialogs.h"
#include "platform/text.h"

TfrmOrphanFiles::TfrmOrphanFiles(QWidget* parent) : QDialog(parent) {
  setObjectName("frmOrphanFiles");
  setWindowTitle("Orphan Files");
  auto* layout = new QVBoxLayout(this);
  Memo1 = new QPlainTextEdit(this);
  Memo1->setObjectName("Memo1");
  // The lines are the names the commands act on, so they must not be edited by hand.
  Memo1->setReadOnly(true);
  Memo1->setLineWrapMode(QPlainTextEdit::NoWrap);
  Memo1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  Memo1->setMinimumHeight(121);
  layout->addWidget(Memo1, 1);
  Bevel1 = new QFrame(this);
  Bevel1->setObjectName("Bevel1");
  Bevel1->setFrameShape(QFrame::Box);
  auto* bevel = new QVBoxLayout(Bevel1);
  Label1 = new QLabel(
      "Listed above are stray files or attachments not linked with any voice file.  These files are located in "
      "the FTP folders.",
      Bevel1);
  Label1->setObjectName("Label1");
  Label1->setWordWrap(true);
  bevel->addWidget(Label1);
  layout->addWidget(Bevel1);
  auto* buttons = new QHBoxLayout;
  btnDownload = new QPushButton("Download and Remove", this);
  btnDownload->setObjectName("btnDownload");
  btnDelete = new QPushButton("Delete Files", this);
  btnDelete->setObjectName("btnDelete");
  CancelBtn = new QPushButton("Cancel", this);
  CancelBtn->setObjectName("CancelBtn");
  // Enter cancels unless another button has the focus, so it does not start a removal by default.
  CancelBtn->setDefault(true);
  for (QPushButton* b : {btnDownload, btnDelete, CancelBtn}) buttons->addWidget(b);
  layout->addLayout(buttons);
  // At least 314 by 249, and larger where the desktop's font needs more room.
  setFixedSize(QSize(314, 249).expandedTo(sizeHint()));
  connect(btnDownload, &QPushButton::clicked, this, [this] { btnDownloadClick(); });
  connect(btnDelete, &QPushButton::clicked, this, [this] { btnDeleteClick(); });
  connect(CancelBtn, &QPushButton::clicked, this, [this] { reject(); });
}

// Goes by text blocks, one per line. An empty memo still has one empty block; skipping it yields
// an empty list instead of one empty file name.
std::vector<std::string> TfrmOrphanFiles::Lines() const {
  std::vector<std::string> lines;
  for (QTextBlock b = Memo1->document()->begin(); b.isValid(); b = b.next())
    if (!b.text().isEmpty()) lines.push_back(b.text().toStdString());
  return lines;
}

void TfrmOrphanFiles::SetLines(const std::vector<std::string>& lines) {
  QStringList text;
  for (const auto& l : lines) text << QString::fromStdString(l);
  Memo1->setPlainText(text.join('\n'));
}

void TfrmOrphanFiles::btnDeleteClick() {
  // "No" is the default button, and any answer but Yes leaves the server and the list untouched.
  if (platform::dialogs().MessageBox("Do you wish to permanently delete the listed files from the FTP site?",
                                     "Delete Files",
                                     platform::MB_YESNO | platform::MB_DEFBUTTON2 | platform::MB_ICONQUESTION) !=
      platform::IDYES)
    return;
  // A named vector is needed because the list is shown again after the call, as the engine left
  // it.
  std::vector<std::string> lines = Lines();
  const int deleted = frmComFunc->TransferEngine()->DeleteOrphans(lines);
  SetLines(lines);
  platform::dialogs().MessageBox("Number of files deleted:  " + std::to_string(deleted), "Delete Files",
                                 platform::MB_OK | platform::MB_ICONINFORMATION);
}

void TfrmOrphanFiles::btnDownloadClick() {
  if (platform::dialogs().MessageBox("Do you wish to download and remove the listed files from the FTP site?",
                                     "Download Files",
                                     platform::MB_YESNO | platform::MB_DEFBUTTON2 | platform::MB_ICONQUESTION) !=
      platform::IDYES)
    return;
  // The main window and the progress window may be absent, so each is tested here and again when
  // hidden.
  if (frmMainForm && frmMainForm->ProgressBar1) frmMainForm->ProgressBar1->show();
  if (frmProgress) frmProgress->StartProgress();
  // While disabled, the window takes no clicks, so events handled during the transfer cannot start
  // a second command from it. It is enabled again before either message appears.
  setEnabled(false);
  std::vector<std::string> lines = Lines();
  std::string stuck;
  const int done = frmComFunc->TransferEngine()->DownloadOrphans(lines, stuck);
  // The list is refreshed before `stuck` is examined, so it is up to date on both ways out.
  SetLines(lines);
  if (frmProgress) frmProgress->hide();
  if (frmMainForm && frmMainForm->ProgressBar1) frmMainForm->ProgressBar1->hide();
  setEnabled(true);
  // A name in `stuck` is a file that could not be removed; its message takes the place of the
  // count.
  if (!stuck.empty()) {
    platform::dialogs().MessageBox("Could not remove " + platform::PathText(stuck), "Download Files",
                                   platform::MB_OK | platform::MB_ICONINFORMATION);
    return;
  }
  platform::dialogs().MessageBox("Number of files downloaded:  " + std::to_string(done), "Download Files",
                                 platform::MB_OK | platform::MB_ICONINFORMATION);
}
