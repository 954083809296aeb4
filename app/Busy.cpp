#include "app/Busy.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QShowEvent>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextLayout>
#include <QVBoxLayout>
#include <QWindow>

#include <algorithm>
#include <cmath>
#include <iterator>

#include "platform/text.h"

TfrmBusy* frmBusy = nullptr;

namespace {
constexpr int kMemoLines = 10;
// The window's width; its height follows its lines.
constexpr int kWidth = 371;
// The memo grows with its lines up to this many rows, then scrolls.
constexpr int kMostRows = 16;
}

TfrmBusy::TfrmBusy(QWidget* parent) : TCancellableWindow(parent) {
  setObjectName("frmBusy");
  setWindowTitle("In Progress");
  setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint);
  auto* layout = new QVBoxLayout(this);
  // The window's size follows what it shows.
  layout->setSizeConstraint(QLayout::SetFixedSize);
  Memo1 = new QPlainTextEdit(this);
  Memo1->setObjectName("Memo1");
  Memo1->setReadOnly(true);
  Memo1->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  Memo1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  layout->addWidget(Memo1);
  panelRow_ = new QWidget(this);
  auto* bar = new QHBoxLayout(panelRow_);
  bar->setContentsMargins(0, 0, 0, 0);
  const char* const initial[3] = {"Folder:", "Files:", "Seconds:"};
  const int widths[3] = {120, 120, 50};
  for (int i = 0; i < 3; ++i) {
    panels_[i] = new QLabel(initial[i], panelRow_);
    panels_[i]->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    panels_[i]->setMinimumWidth(widths[i]);
    bar->addWidget(panels_[i], i == 2 ? 1 : 0);
  }
  layout->addWidget(panelRow_);
  CancelBtn = new QPushButton("Cancel", this);
  CancelBtn->setObjectName("CancelBtn");
  CancelBtn->setAutoDefault(false);
  layout->addWidget(CancelBtn, 0, Qt::AlignHCenter);
  connect(CancelBtn, &QPushButton::clicked, this, [this] { CancelBtnClick(); });
  connect(Memo1, &QPlainTextEdit::textChanged, this, [this] {
    Memo1Change();
    FitToLines();
  });
  FitToLines();
}

void TfrmBusy::FitToLines() {
  // The memo is as wide as the window's own width leaves it (or its panels, where
  // the desktop's font makes them wider), and as high as its lines wrapped at that
  // width, up to kMostRows rows; it scrolls only beyond that.
  QLayout* layout = this->layout();
  const QMargins m = layout->contentsMargins();
  panelRow_->setVisible(std::any_of(std::begin(panels_), std::end(panels_),
                                    [](const QLabel* p) { return !p->text().isEmpty(); }));
  const int width = std::max(kWidth - m.left() - m.right(), panelRow_->sizeHint().width());
  const int frame = 2 * Memo1->frameWidth();
  const QTextDocument* doc = Memo1->document();
  const qreal margin = doc->documentMargin();
  const qreal lineWidth = width - frame - 2 * margin;
  qreal height = 2 * margin;
  const QFontMetricsF fm(doc->defaultFont());
  const qreal most = 2 * margin + kMostRows * fm.lineSpacing();
  // The memo's own layout of its lines (as the text box lays them out: each line of
  // a paragraph with its leading).
  for (QTextBlock b = doc->firstBlock(); b.isValid(); b = b.next()) {
    QTextLayout text(b.text(), doc->defaultFont());
    text.setTextOption(doc->defaultTextOption());
    text.beginLayout();
    for (QTextLine line = text.createLine(); line.isValid(); line = text.createLine()) {
      line.setLeadingIncluded(true);
      line.setLineWidth(lineWidth);
      height += line.height();
      if (line.leading() < 0) height += std::ceil(line.leading());
    }
    text.endLayout();
  }
  // The text box takes a line for whole only with a pixel to spare below it.
  Memo1->setFixedSize(width, frame + static_cast<int>(std::ceil(std::min(height, most))) + 1);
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
  if (panel < 0 || panel >= 3) return;
  panels_[panel]->setText(QString::fromStdString(platform::ShownText(text)));
  FitToLines();
}

std::string TfrmBusy::PanelText(int panel) const {
  if (panel < 0 || panel >= 3) return {};
  return platform::PathText(panels_[panel]->text().toStdString());
}

void TfrmBusy::FormShow() {
  if (auto* main = parentWidget() ? parentWidget()->window() : nullptr) move(main->x() + 60, main->y() + 50);
  for (QLabel* p : panels_) p->clear();
  FitToLines();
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

namespace {

// The window whose command a window shown now serves: the modal window in use, else
// the program's active window, else `fallback`.
QWidget* CommandingWindow(const QWidget* shown, QWidget* fallback) {
  if (QWidget* modal = QApplication::activeModalWidget(); modal && modal != shown) return modal;
  QWidget* active = QApplication::activeWindow();
  if (active && active != shown && active->isVisible() &&
      (active->windowType() == Qt::Window || active->windowType() == Qt::Dialog))
    return active;
  return fallback;
}

}  // namespace

void TfrmBusy::showEvent(QShowEvent* event) {
  // A show by the program (not the desktop's, as when the main window comes back
  // from its icon): over the window the command came from, before the desktop
  // maps it. It takes the keyboard only from the program itself, never from
  // another program the user works in meanwhile.
  if (!event->spontaneous()) {
    over_ = CommandingWindow(this, parentWidget() ? parentWidget()->window() : nullptr);
    if (windowHandle()) windowHandle()->setTransientParent(over_ ? over_->windowHandle() : nullptr);
    if (QApplication::activeWindow()) {
      raise();
      activateWindow();
    }
  }
  TCancellableWindow::showEvent(event);
}

void TfrmBusy::setVisible(bool visible) {
  // The window it stood over takes the keyboard back before this one goes: once
  // it had gone, a desktop without a window manager would give it to no window.
  // Not where the keyboard went elsewhere meanwhile (a message box, another
  // program). The window itself is asked: to Qt it counts as active already
  // while its transient has the keyboard.
  const QWidget* active = QApplication::activeWindow();
  if (!visible && isVisible() && over_ && over_->isVisible() && over_->windowHandle() &&
      (active == this || active == over_))
    over_->windowHandle()->requestActivate();
  TCancellableWindow::setVisible(visible);
}

void TfrmBusy::changeEvent(QEvent* event) {
  TCancellableWindow::changeEvent(event);
  // Hidden before the desktop had mapped it (a short wait), the window's own request
  // for the keyboard may still come back after it went: the window it stood over
  // takes the keyboard again, not this hidden one.
  if (event->type() == QEvent::ActivationChange && !isVisible() && isActiveWindow() && over_ &&
      over_->isVisible() && over_->windowHandle()) {
    over_->windowHandle()->requestActivate();
    // Where the desktop had given it the keyboard already, no word of that comes.
    QApplication::setActiveWindow(over_);
  }
}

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
  if (owner_) owner_->setEnabled(false);
  QApplication::processEvents();
}

TBusyWhile::~TBusyWhile() {
  busy_->hide();
  busy_->Memo1->clear();
  busy_->CancelBtn->setEnabled(true);
  if (owner_) owner_->setEnabled(ownerWasEnabled_);
}
