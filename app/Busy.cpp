#include "app/Busy.h"

#include <QApplication>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextBlock>
#include <QTextCursor>
#include <QVBoxLayout>

#include "platform/text.h"

TfrmBusy* frmBusy = nullptr;

namespace {
constexpr int kMemoLines = 10;
}

TfrmBusy::TfrmBusy(QWidget* parent) : TCancellableWindow(parent) {
  setObjectName("frmBusy");
  setWindowTitle("In Progress");
  setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint);
  auto* layout = new QVBoxLayout(this);
  Memo1 = new QPlainTextEdit(this);
  Memo1->setObjectName("Memo1");
  Memo1->setReadOnly(true);
  Memo1->setLineWrapMode(QPlainTextEdit::NoWrap);
  layout->addWidget(Memo1, 1);
  auto* bar = new QHBoxLayout;
  const char* const initial[3] = {"Folder:", "Files:", "Seconds:"};
  const int widths[3] = {120, 120, 50};
  for (int i = 0; i < 3; ++i) {
    panels_[i] = new QLabel(initial[i], this);
    panels_[i]->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    panels_[i]->setMinimumWidth(widths[i]);
    bar->addWidget(panels_[i], i == 2 ? 1 : 0);
  }
  layout->addLayout(bar);
  CancelBtn = new QPushButton("Cancel", this);
  CancelBtn->setObjectName("CancelBtn");
  CancelBtn->setAutoDefault(false);
  layout->addWidget(CancelBtn, 0, Qt::AlignHCenter);
  connect(CancelBtn, &QPushButton::clicked, this, [this] { CancelBtnClick(); });
  connect(Memo1, &QPlainTextEdit::textChanged, this, [this] { Memo1Change(); });
  setFixedSize(QSize(371, 186).expandedTo(sizeHint()));
}

void TfrmBusy::AddLine(const std::string& line) {
  Memo1->appendPlainText(QString::fromStdString(platform::ShownText(line)));
}

void TfrmBusy::AddLines(const std::vector<std::string>& lines) {
  if (lines.empty()) return;
  const std::size_t keep = kMemoLines;
  const std::size_t first = lines.size() > keep ? lines.size() - keep : 0;
  std::string text;
  for (std::size_t i = first; i < lines.size(); ++i) {
    if (i > first) text += '\n';
    text += lines[i];
  }
  AddLine(text);
}

void TfrmBusy::ReplaceLastLine(const std::string& line) {
  if (Memo1->document()->isEmpty()) {
    AddLine(line);
    return;
  }
  QTextCursor c(Memo1->document()->lastBlock());
  c.select(QTextCursor::BlockUnderCursor);
  c.movePosition(QTextCursor::StartOfBlock);
  c.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
  c.insertText(QString::fromStdString(platform::ShownText(line)));
}

std::string TfrmBusy::MemoText() const { return platform::PathText(Memo1->toPlainText().toStdString()); }

int TfrmBusy::MemoLineCount() const {
  return Memo1->document()->isEmpty() ? 0 : Memo1->document()->blockCount();
}

void TfrmBusy::SetPanel(int panel, const std::string& text) {
  if (panel >= 0 && panel < 3) panels_[panel]->setText(QString::fromStdString(platform::ShownText(text)));
}

std::string TfrmBusy::PanelText(int panel) const {
  if (panel < 0 || panel >= 3) return {};
  return platform::PathText(panels_[panel]->text().toStdString());
}

void TfrmBusy::FormShow() {
  if (auto* main = parentWidget() ? parentWidget()->window() : nullptr) move(main->x() + 60, main->y() + 50);
  for (QLabel* p : panels_) p->clear();
  ResetCancelCount();
  if (OnShow) OnShow();
}

void TfrmBusy::CancelBtnClick() {
  AddLine("Terminating connection.  Please wait ...");
  if (OnCancel) OnCancel();
  CountCancelPress();
}

void TfrmBusy::Memo1Change() {
  QTextDocument* doc = Memo1->document();
  if (doc->blockCount() <= kMemoLines) return;
  QTextCursor c(doc->firstBlock());
  c.movePosition(QTextCursor::NextBlock, QTextCursor::KeepAnchor, doc->blockCount() - kMemoLines);
  c.removeSelectedText();  // changes the text again; the next call finds 10 lines
}

void TfrmBusy::FormHide() { Memo1->clear(); }

bool TfrmBusy::FormCloseQuery() { return Memo1->document()->isEmpty(); }

// Esc is the Cancel button of this window.
void TfrmBusy::reject() { CancelBtnClick(); }

TBusyWhile::TBusyWhile(QWidget* owner, const std::string& line)
    : owner_(owner), ownerWasEnabled_(owner && owner->isEnabled()) {
  // The program's busy window, unless it is busy with something else already.
  if (frmBusy && !frmBusy->isVisible()) {
    busy_ = frmBusy;
  } else {
    own_ = std::make_unique<TfrmBusy>();
    busy_ = own_.get();
  }
  busy_->Memo1->clear();
  busy_->AddLine(line);
  // Nothing of the owner's can be cancelled here: the wait has its own limit.
  busy_->CancelBtn->setEnabled(false);
  busy_->show();
  busy_->raise();
  if (owner_) owner_->setEnabled(false);
  QApplication::processEvents();
}

TBusyWhile::~TBusyWhile() {
  busy_->hide();
  busy_->Memo1->clear();
  busy_->CancelBtn->setEnabled(true);
  if (owner_) owner_->setEnabled(ownerWasEnabled_);
}
