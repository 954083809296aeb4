#include "app/Attachments.h"

#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QKeyEvent>
#include <QHeaderView>
#include <QTreeWidget>
#include <QMenuBar>
#include <QMenu>
#include <QMimeData>
#include <QToolBar>
#include <QStatusBar>
#include <QUrl>
#include <QVBoxLayout>

#include <filesystem>
#include <memory>
#include <optional>

#include <sys/stat.h>
#include <unistd.h>

#include "app/Busy.h"
#include "app/ComFunc.h"
#include "app/Companions.h"
#include "app/core/JobName.h"
#include "app/core/Reviews.h"
#include "app/MainForm.h"
#include "app/Images.h"
#include "app/Pause.h"
#include "platform/clock.h"
#include "platform/dialogs.h"
#include "platform/fs.h"
#include "platform/ini.h"
#include "platform/launch.h"
#include "platform/locale.h"
#include "platform/qt/FileNames.h"
#include "platform/text.h"

namespace word = platform::word;

namespace {

constexpr char kDragDropText[] = "You can drag & drop files from the file manager";
constexpr char kOpeningText[] = "Opening the word processor.  Please wait ...";
constexpr char kNoWordText[] =
    "Unable to load the word processor.  Please make sure LibreOffice Writer is installed properly.";
constexpr char kDoneFolder[] = "done";
// The text-editor setting keeps "Notepad.exe" for the default, as it always has;
// the default is the desktop's own text editor, and is shown by that name.
constexpr char kStoredDefaultEditor[] = "Notepad.exe";
constexpr char kDesktopEditor[] = "Desktop text editor";

QString Q(const std::string& s) { return QString::fromStdString(platform::Cp1252ToUtf8(s)); }
std::string S(const QString& s) { return platform::Utf8ToCp1252(s.toStdString()); }
// File names are the file system's bytes, not Windows-1252 texts: shown as the file
// manager shows them, and each row keeps its name's bytes.
using platform::FileNameShown;
constexpr int kCaptionRole = Qt::UserRole + 1;
std::string CaptionOf(const QTreeWidgetItem* item) { return item->data(0, kCaptionRole).toByteArray().toStdString(); }

std::string LowerExtension(const std::string& fileName) {
  return platform::ToLowerAscii(platform::ExtensionOf(fileName));
}

// The setting names the desktop's text editor (so also when empty).
bool IsDesktopEditor(std::string_view editor) {
  editor = platform::TrimBlanks(editor);
  return editor.empty() || platform::EqualsNoCase(editor, kStoredDefaultEditor) ||
         platform::EqualsNoCase(editor, "Notepad") || platform::EqualsNoCase(editor, kDesktopEditor);
}

bool IsSignedCaption(const std::string& caption) { return !caption.empty() && caption[0] == 'S'; }

// The job file name from its third character, without its extension.
std::string JobStem(const std::string& jobFileName) {
  std::string stem = jobFileName.size() > 2 ? jobFileName.substr(2) : std::string();
  size_t dot = stem.rfind('.');
  if (dot != std::string::npos) stem.erase(dot);
  return stem;
}

}  // namespace

bool IsWordDocument(const std::string& fileName, const std::string& docExts) {
  std::string ext = LowerExtension(fileName);
  return !ext.empty() && docExts.find(ext) != std::string::npos;
}

bool IsSoundFile(const std::string& fileName, const std::string& soundExts) {
  std::string ext = LowerExtension(fileName);
  return !ext.empty() && soundExts.find(ext) != std::string::npos;
}

int AttachmentImage(const std::string& fileName, const std::string& docExts) {
  if (!fileName.empty() && fileName[0] == 'P') return 11;
  if (!fileName.empty() && fileName[0] == 'S') return 7;
  return IsWordDocument(fileName, docExts) ? 10 : 3;
}

std::string DroppedAttachmentName(const std::string& jobFileName, const std::string& fileName) {
  return "P " + JobStem(jobFileName) + " " + platform::SafeNamePart(fileName);
}

std::string AddedAttachmentName(const std::string& jobFileName, const std::string& fileName) {
  std::string base = jobFileName.size() > 4 ? jobFileName.substr(0, jobFileName.size() - 4) : "";
  base = base.size() > 2 ? base.substr(2) : std::string();
  return "P " + base + platform::SafeNamePart(fileName);
}

std::string SignatureStamp(const std::string& dictator) {
  platform::DateTime now = platform::clock().Now();
  return "\n\n***  DIGITALLY SIGNED ON " + platform::FormatShortDate(now) + " " +
         platform::FormatLongTime(now) + " BY " + (dictator.size() <= 6 ? "USER " : "") +
         platform::ToUpperAscii(dictator) + " ***";
}

TfrmAttachments::TfrmAttachments(word::ObjectRef& wordBasic, QWidget* parent)
    : QDialog(parent), wordBasic_(wordBasic) {
  setObjectName("frmAttachments");
  setAcceptDrops(true);
  auto* layout = new QVBoxLayout(this);
  auto* menuBar = new QMenuBar(this);
  QMenu* file = menuBar->addMenu("&File");
  file->addAction("&Add External Document", QKeySequence("Ctrl+A"), this,
                  [this] { mnuAddClick(); });
  file->addAction("&Edit Document", QKeySequence("Ctrl+E"), this, [this] { mnuEditClick(); });
  file->addAction("&Delete Document", QKeySequence(Qt::Key_Delete), this,
                  [this] { mnuDeleteClick(); });
  file->addAction("&Print", QKeySequence("Ctrl+P"), this, [this] { mnuPrintClick(); });
  file->addAction("P&roperties", QKeySequence("Ctrl+R"), this, [this] { mnuPropClick(); });
  file->addAction("E&xit", this, [this] { close(); });
  QMenu* tools = menuBar->addMenu("&Tools");
  tools->addAction("Play &Sound File", QKeySequence("Ctrl+S"), this, [this] { mnuPlayClick(); });
  tools->addAction("Sign &Electronically", QKeySequence("Ctrl+Alt+E"), this,
                   [this] { mnuSignClick(); });
  tools->addAction("&Settings", this, [this] { mnuSettingsClick(); });
  layout->setMenuBar(menuBar);
  auto* toolBar = new QToolBar(this);
  // Short captions, so that every button shows in the window's default width
  // (also on a scaled screen); the full texts are the tool tips.
  auto tool = [&](const char* caption, const char* hint, void (TfrmAttachments::*handler)()) {
    QAction* a = toolBar->addAction(caption, this, [this, handler] { (this->*handler)(); });
    a->setToolTip(hint);
  };
  tool("Edit", "Edit Document", &TfrmAttachments::mnuEditClick);
  tool("Delete", "Delete Document", &TfrmAttachments::mnuDeleteClick);
  tool("Print", "Print Document", &TfrmAttachments::mnuPrintClick);
  tool("Properties", "File Properties", &TfrmAttachments::mnuPropClick);
  tool("Play", "Play Sound File", &TfrmAttachments::mnuPlayClick);
  tool("Sign", "Sign Document Electronically", &TfrmAttachments::mnuSignClick);
  tool("Settings", "Settings", &TfrmAttachments::mnuSettingsClick);
  tool("Close", "Close Window", &TfrmAttachments::mnuExitClick);
  layout->addWidget(toolBar);
  // A report view with one column.
  ListView1 = new QTreeWidget(this);
  ListView1->setObjectName("ListView1");
  ListView1->setHeaderLabels({"File Name"});
  ListView1->setRootIsDecorated(false);
  ListView1->setSelectionBehavior(QAbstractItemView::SelectRows);
  ListView1->setEditTriggers(QAbstractItemView::NoEditTriggers);
  ListView1->header()->setStretchLastSection(true);
  ListView1->setSortingEnabled(true);
  ListView1->sortByColumn(0, Qt::AscendingOrder);
  ListView1->setAcceptDrops(false);
  layout->addWidget(ListView1);
  StatusBar1 = new QStatusBar(this);
  StatusBar1->setSizeGripEnabled(false);
  layout->addWidget(StatusBar1);
  connect(ListView1, &QTreeWidget::itemClicked, this, [this] { ListView1Click(); });
  connect(ListView1, &QTreeWidget::currentItemChanged, this, [this] { ListView1Click(); });
  connect(ListView1, &QTreeWidget::itemDoubleClicked, this, [this] { mnuEditClick(); });
  ListView1->installEventFilter(this);
  ListView1->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(ListView1, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& at) { ShowPopup(ListView1->viewport()->mapToGlobal(at)); });
  resize(520, 320);
}

TfrmAttachments::~TfrmAttachments() {
  if (frmAttachments == this) frmAttachments = nullptr;
}

void TfrmAttachments::SetJob(AttachmentsJob job) { job_ = std::move(job); }

std::string TfrmAttachments::DocumentsFolder() const {
  // Folder names are matched without regard to case, as everywhere in the store.
  std::string data = job_.dataFolder;
  if (data.size() > 1 && data.back() == '/') data.pop_back();
  return platform::FindNoCase(data, "Documents").value_or(job_.dataFolder + "Documents");
}

std::string TfrmAttachments::PathOf(const std::string& caption) const {
  std::string rel = caption;
  std::string folder = DocumentsFolder();
  const std::string donePrefix = std::string(kDoneFolder) + "\\";
  if (rel.compare(0, donePrefix.size(), donePrefix) == 0) {
    rel.erase(0, donePrefix.size());
    folder = platform::FindNoCase(folder, kDoneFolder).value_or(folder + "/Done");
  }
  return platform::JoinPath(folder, rel);
}

void TfrmAttachments::SetStatus(const std::string& text) { StatusBar1->showMessage(Q(text)); }

std::string TfrmAttachments::StatusText() const { return S(StatusBar1->currentMessage()); }

int TfrmAttachments::Message(const std::string& text, const std::string& caption,
                             unsigned flags) {
  return platform::dialogs().MessageBox(text, caption, flags);
}

std::vector<std::string> TfrmAttachments::Captions() const {
  std::vector<std::string> out;
  for (int i = 0; i < ListView1->topLevelItemCount(); ++i) out.push_back(CaptionOf(ListView1->topLevelItem(i)));
  return out;
}

void TfrmAttachments::SelectCaption(const std::string& caption) {
  for (int i = 0; i < ListView1->topLevelItemCount(); ++i)
    if (CaptionOf(ListView1->topLevelItem(i)) == caption) ListView1->setCurrentItem(ListView1->topLevelItem(i));
}

std::string TfrmAttachments::SelectedCaption() const {
  QTreeWidgetItem* item = ListView1->currentItem();
  return item && item->isSelected() ? CaptionOf(item) : std::string();
}

void TfrmAttachments::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  FormShow();
}

void TfrmAttachments::FormShow() {
  setWindowTitle(FileNameShown("Attachments for " + job_.jobFileName));
  FillList();
  SetStatus(kDragDropText);
}

void TfrmAttachments::FillList() {
  ListView1->clear();
  if (job_.jobFileName.empty()) return;
  const std::string mask = "??" + jobs::JobMask(job_.jobFileName, job_.hostRule) + "*.*";
  auto add = [&](const std::string& folder, const std::string& prefix) {
    for (const platform::DirEntry& e : platform::ListFolder(folder, mask, platform::EntryKind::File)) {
      if (e.name.compare(0, 2, "~$") == 0) continue;  // the word processor's lock files
      auto* item = new QTreeWidgetItem(QStringList{FileNameShown(prefix + e.name)});
      item->setData(0, kCaptionRole, QByteArray::fromStdString(prefix + e.name));
      const int image = AttachmentImage(e.name, job_.docExts);
      item->setData(0, Qt::UserRole, image);
      item->setIcon(0, CommandImageIcon(image));
      ListView1->addTopLevelItem(item);
    }
  };
  if (auto done = platform::FindNoCase(DocumentsFolder(), kDoneFolder))
    add(*done, std::string(kDoneFolder) + "\\");
  add(DocumentsFolder(), "");
  ListView1->sortItems(0, Qt::AscendingOrder);
}

void TfrmAttachments::ListView1Click() {
  std::string caption = SelectedCaption();
  if (caption.empty()) return;
  std::string path = PathOf(caption);
  auto size = platform::FileSize(path);
  auto times = platform::GetFileTimes(path);
  if (!size || !times) return;
  std::string lead = caption[0] == 'P' ? "Pending upload  Size: "
                     : caption[0] == 'S' ? "Signed document  Size: "
                                         : "Size: ";
  platform::DateTime when = platform::DateTime::FromTimeT(times->modified);
  SetStatus(lead + std::to_string(*size / 1024) + "KB  Date: " + platform::FormatShortDate(when) +
            " " + platform::FormatLongTime(when));
}

void TfrmAttachments::mnuEditClick() {
  std::string caption = SelectedCaption();
  if (caption.empty()) {
    Message("No jobs have been selected.", job_.titleText, platform::MB_OK | platform::MB_ICONINFORMATION);
    return;
  }
  const std::string path = PathOf(caption);
  if (!IsWordDocument(path, job_.docExts)) {
    std::string editor = platform::GetPrivateProfileString(
        "Startup", "TextEditor", kStoredDefaultEditor, 256, job_.dataFolder + "foliodesk.ini");
    // The desktop's text editor is reached through its opener; any other editor
    // is started by name with the file as its argument. Nothing waits for it.
    if (IsDesktopEditor(editor))
      OpenOrReport(path);
    else
      platform::StartProgram({platform::FileNameText(editor), path});  // the setting is Windows-1252
    SetStatus(kDragDropText);
    return;
  }
  SetStatus(kOpeningText);
  std::string notShown;  // why the word processor cannot show the document
  auto calls = [&](word::Object& wb) {
    wb.Invoke("FileOpen", {path});
    notShown = wb.Invoke("AppShow").AsText();
  };
  try {
    const word::WordBasicOutcome outcome = word::RunOnWordBasic(wordBasic_, calls);
    if (outcome != word::WordBasicOutcome::Unavailable && !notShown.empty()) {
      // Nobody can review it there: it is not left open (and so locked) in a word
      // processor no one sees.
      try {
        wordBasic_->Invoke("FileClose", {2});
      } catch (const std::exception&) {
      }
      Message("The document cannot be shown for review: " + notShown + ".\r\n\r\n" + platform::PathText(path),
              job_.titleText, platform::MB_OK | platform::MB_ICONEXCLAMATION);
      SetStatus(kDragDropText);
      return;
    }
    switch (outcome) {
      case word::WordBasicOutcome::FirstAttempt:
        SetStatus(kDragDropText);  // the document shows
        return;
      case word::WordBasicOutcome::Recreated:
        SetStatus(kDragDropText);
        // A new word processor: its window of this document, found by the
        // start of the file name, comes to the front.
        if (wordBasic_) word::RaiseEditorWindow(*wordBasic_, platform::BaseName(path).substr(0, 10));
        return;
      case word::WordBasicOutcome::Unavailable:
        Message(kNoWordText, job_.titleText, platform::MB_OK | platform::MB_ICONEXCLAMATION);
        SetStatus(kDragDropText);
        return;
    }
  } catch (const std::exception& e) {
    SetStatus(kDragDropText);
    Message(e.what(), job_.titleText, platform::MB_OK | platform::MB_ICONERROR);
  }
}

void TfrmAttachments::LogNotSigned(const std::string& path, const std::string& why) {
  if (!job_.log) return;
  // The log keeps 110 characters of a line: the reason goes on lines of its own,
  // broken at blanks.
  job_.log("Not signed: " + platform::PathText(platform::BaseName(path)));
  std::string rest = why;
  for (char& c : rest)
    if (c == '\r' || c == '\n') c = ' ';
  constexpr std::size_t kLine = 110;
  while (!rest.empty()) {
    std::size_t cut = rest.size();
    if (cut > kLine) {
      cut = rest.rfind(' ', kLine);
      if (cut == std::string::npos || cut == 0) cut = platform::PathTextCutLength(rest, kLine);
    }
    job_.log(rest.substr(0, cut));
    rest.erase(0, cut);
    rest.erase(0, rest.find_first_not_of(' ') == std::string::npos ? rest.size() : rest.find_first_not_of(' '));
  }
}

void TfrmAttachments::mnuPrintClick() {
  std::string caption = SelectedCaption();
  if (caption.empty()) {
    Message("No jobs have been selected.", job_.titleText, platform::MB_OK | platform::MB_ICONINFORMATION);
    return;
  }
  const std::string path = PathOf(caption);
  if (!IsWordDocument(path, job_.docExts)) {
    // The path alone would leave the user guessing whether anything was printed.
    Message(platform::PathText(path) + "\r\n\r\nThis file is not a word-processor document: it was not printed.",
            "Attachment", platform::MB_OK | platform::MB_ICONINFORMATION);
    return;
  }
  // Without a printer the word processor saves the printout and names the file.
  std::string savedAs;
  // This opening of the document is let go of again however the print went (a
  // review left open there stays open, with its changes); a failing close must not
  // print it again, so only the close is tried once more, without saving.
  auto letGo = [&](word::Object& wb) {
    try {
      wb.Invoke("FileClose");
    } catch (const std::exception&) {
      try {
        wb.Invoke("FileClose", {2});
      } catch (const std::exception&) {
      }
    }
  };
  // A print the word processor refused (a queue that did not take it, or took it
  // and then failed) is said once with its reason and never sent again; only one
  // that has gone before the document was handed over for printing is replaced for
  // it. One that went during the print may have printed it: it is not sent again.
  bool handedOver = false;
  // A word processor that does not answer within PrintSeconds is ended, and what
  // stopped the print is said at once: it is not tried again in a new one, and the
  // box names the reviews whose unsaved changes went with it.
  auto print = [&](word::Object& wb) {
    try {
      wb.Invoke("FileOpen", {path});
      try {
        wb.Invoke("AppShow");
        handedOver = true;
        savedAs = wb.Invoke("FilePrint", {0}).AsText();
      } catch (const word::WordProcessorGone&) {
        throw;
      } catch (const std::exception&) {
        letGo(wb);
        throw;
      }
      letGo(wb);
    } catch (const word::WordProcessorGone& e) {
      const auto* noAnswer = dynamic_cast<const word::WordProcessorNoAnswer*>(&e);
      if (!handedOver && !noAnswer) throw;  // gone before: a new word processor prints it
      const std::string lost = noAnswer ? reviews::LostChangesText(*noAnswer) : std::string();
      throw word::AutomationError(
          std::string(e.what()) + (lost.empty() ? "" : "\r\n" + lost) +
          (handedOver ? "\r\n\r\nThe document may have been printed: look at the printer before you print it again."
                      : "\r\n\r\nThe document was not printed."));
    }
  };
  std::optional<word::IdleWhileWaiting> idle(std::in_place);
  std::optional<TBusyWhile> busy(std::in_place, this,
                                 "Printing " + platform::PathText(platform::BaseName(path)) +
                                     ".  Waiting for the word processor ...");
  auto said = [&](const std::string& text, unsigned icon) {
    busy.reset();
    idle.reset();
    Message(text, job_.titleText, platform::MB_OK | icon);
  };
  try {
    word::AnswerWithin limit(PrintSeconds);
    if (word::RunOnWordBasic(wordBasic_, print) == word::WordBasicOutcome::Unavailable)
      said(kNoWordText, platform::MB_ICONEXCLAMATION);
    else if (!savedAs.empty())
      said("No printer is set up: the document was saved as " + platform::PathText(savedAs) + ".",
           platform::MB_ICONINFORMATION);
  } catch (const std::exception& e) {
    said(e.what(), platform::MB_ICONERROR);
  }
}

void TfrmAttachments::mnuSignClick() {
  const unsigned info = platform::MB_OK | platform::MB_ICONINFORMATION;
  std::string caption = SelectedCaption();
  if (caption.empty()) return (void)Message("No jobs have been selected.", job_.titleText, info);
  if (caption[0] == 'S') return (void)Message("Document has already been signed.", job_.titleText, info);
  if (caption[0] == 'P')
    return (void)Message("Attachments pending upload cannot be signed.", job_.titleText, info);
  if (caption[0] == 'd')
    return (void)Message("Attachments in the 'printed' folder cannot be signed.", job_.titleText, info);
  if (Message("Do you wish electronically sign the selected document?  Once the document has "
              "been signed, it cannot be unsigned.",
              job_.titleText, platform::MB_YESNO | platform::MB_ICONINFORMATION) != platform::IDYES)
    return;

  const std::string path = PathOf(caption);
  const std::string signedPath = PathOf("S" + caption.substr(1));
  // The signed name must be free before anything is changed: a rename that cannot
  // happen would otherwise leave a stamped document under its unsigned name.
  if (platform::PathExists(signedPath)) {
    Message("The document cannot be signed because the file " + platform::PathText(signedPath) + " already exists.",
            job_.titleText, platform::MB_OK | platform::MB_ICONEXCLAMATION);
    return;
  }

  // A copy of the document as it is, put back on any failure so a failed signing
  // leaves the file's content exactly as it was. It is patient data: it lies in a
  // folder of the user's own, which goes however the signing ends.
  platform::PrivateTempDir backupFolder("tm-sign-");
  std::string backup;
  auto restore = [&] {
    if (backup.empty()) return;
    if (platform::ReadWholeFile(backup) != platform::ReadWholeFile(path))
      platform::CopyFile(backup, path, platform::CopyMode::Replace);
  };
  auto dropBackup = [&] {
    if (!backup.empty()) platform::DeleteFile(backup);
  };

  if (IsWordDocument(path, job_.docExts)) {
    SetStatus(kOpeningText);
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // While the word processor works, the busy window shows and this window takes
    // no commands; both keep painting. The wait ends before anything is said.
    std::optional<word::IdleWhileWaiting> idle(std::in_place);
    std::optional<TBusyWhile> busy(std::in_place, this,
                                   "Signing " + platform::PathText(platform::BaseName(path)) +
                                       ".  Waiting for the word processor ...");
    auto endBusy = [&] {
      busy.reset();
      idle.reset();
    };
    auto endWait = [&](const std::string& status) {
      endBusy();
      SetStatus(status);
      QApplication::restoreOverrideCursor();
    };
    // The user reviews a document in the program's own word processor, which
    // keeps it open (and locked): the signature goes on what the user saw, so the
    // changes made there are saved and the document is closed there first. A
    // save that does not come back within seconds stops the signing.
    if (wordBasic_) {
      // A word processor ended for want of an answer takes every review's unsaved
      // changes with it: the box names them all.
      try {
        word::AnswerWithin limit(SaveSeconds);
        word::CloseHeldDocument(*wordBasic_, path);
      } catch (const std::exception& e) {
        endBusy();
        const auto* noAnswer = dynamic_cast<const word::WordProcessorNoAnswer*>(&e);
        const std::string lost = noAnswer ? reviews::LostChangesText(*noAnswer) : std::string();
        LogNotSigned(path, std::string("it could not be saved and closed in the word processor: ") + e.what() +
                               (lost.empty() ? "" : " " + lost));
        Message("The document is open for review in the word processor, and it could not be saved and closed "
                "there: " + std::string(e.what()) + (lost.empty() ? "" : "\r\n" + lost) +
                    "\r\nThe document has not been signed.",
                job_.titleText, platform::MB_OK | platform::MB_ICONEXCLAMATION);
        endWait(kDragDropText);
        return;
      }
    }
    word::ObjectRef app, docs;
    try {
      app = word::Create("Word.Application");
      app->Put("Visible", false);
      docs = app->Get("Documents").AsObject();
    } catch (const std::exception& e) {
      endBusy();
      LogNotSigned(path, std::string("the word processor could not be started: ") + e.what());
      Message(std::string(kNoWordText) + "\r\n\r\n" + e.what(), job_.titleText,
              platform::MB_OK | platform::MB_ICONEXCLAMATION);
      endWait(kDragDropText);
      return;
    }
    const std::string stamp = SignatureStamp(job_.dictator);
    std::string noBackup = "no private temporary folder could be made";
    if (!backupFolder.path().empty()) {
      backup = backupFolder.path() + "/" + platform::BaseName(path);
      if (std::error_code ec = platform::CopyFile(path, backup, platform::CopyMode::Replace)) {
        noBackup = ec.message();
        backup.clear();
      }
    }

    bool stamped = false;
    try {
      if (backup.empty()) throw word::AutomationError("The file cannot be copied aside before signing: " + noBackup);
      word::ObjectRef doc = docs->Invoke("Open", {word::Variant(path)}).AsObject();
      word::ObjectRef marks = doc->Get("BookMarks").AsObject();
      if (marks->Invoke("Exists", {"signature"}).AsBoolean()) {
        word::ObjectRef mark = marks->Invoke("Item", {"signature"}).AsObject();
        mark->Invoke("Select");
        mark->Get("Range");
        app->Get("Selection").AsObject()->Invoke("TypeText", {stamp});
      } else {
        doc->Invoke("Select");
        app->Get("Selection").AsObject()->Get("Range").AsObject()->Invoke("InsertAfter", {stamp});
      }
      doc->Invoke("Protect", {false});
      stamped = true;
    } catch (const std::exception& e) {
      endBusy();
      LogNotSigned(path, std::string("the signature could not be put in: ") + e.what());
      Message("Error reading file:  " + platform::PathText(path) + "\r\n\r\n" + e.what(), job_.titleText,
              platform::MB_OK);
    }
    bool closed = false;
    try {
      // Saved only when the stamp and the protection are both in place.
      word::AnswerWithin limit(SaveSeconds);
      docs->Invoke("Close", {stamped});
      app->Invoke("Quit", {false});
      closed = true;
    } catch (const std::exception& e) {
      endBusy();
      if (stamped) LogNotSigned(path, std::string("it could not be saved: ") + e.what());
      Message("Error closing file:  " + platform::PathText(path) + "\r\n\r\n" + e.what(), job_.titleText,
              platform::MB_OK);
    }
    docs.reset();
    app.reset();
    endBusy();
    if (!stamped || !closed) {
      restore();
      dropBackup();
      endWait(kDragDropText);
      return;
    }
    QApplication::restoreOverrideCursor();
  }

  // The signed document is the user's alone, whatever the file allowed before.
  std::string failed = "made private";
  std::error_code ec = platform::MakePrivate(path);
  if (!ec && (ec = platform::MoveNoReplace(path, signedPath))) failed = "renamed to " + platform::PathText(signedPath);
  if (ec) {
    restore();
    dropBackup();
    LogNotSigned(path, "it could not be " + failed + ": " + ec.message());
    Message("The document could not be " + failed + ": " + ec.message() + "\r\nThe document has not been signed.",
            job_.titleText, platform::MB_OK | platform::MB_ICONEXCLAMATION);
    SetStatus(kDragDropText);
    return;
  }
  dropBackup();
  FillList();
  SetStatus("Document has been digitally signed");
  if (ListView1->topLevelItemCount() == 1) close();
}

void TfrmAttachments::done(int result) {
  FormClose();
  QDialog::done(result);
}

void TfrmAttachments::FormClose() {
  if (job_.jobFileName.empty() || !job_.status) return;
  char letter = job_.status();
  if (letter == 'E') return;
  int signedRows = 0;
  const int rows = ListView1->topLevelItemCount();
  for (const std::string& c : Captions())
    if (IsSignedCaption(c)) ++signedRows;
  if (signedRows > 0 && signedRows == rows && letter != 'e') {
    if (job_.changeStatus) job_.changeStatus('e');
  } else if (signedRows > 0 && signedRows < rows) {
    Message("Not all attached documents have been electronically signed.  This file will not be "
            "marked for upload until all attachments have been electronically signed.",
            job_.titleText, platform::MB_OK | platform::MB_ICONEXCLAMATION);
  }
  if (job_.refreshStateImage) job_.refreshStateImage();
}

void TfrmAttachments::WMDropFiles(const std::vector<std::string>& paths) {
  if (job_.status && job_.status() == 'E') {
    Message("This file has been electronically signed.  New documents cannot be attached.",
            job_.titleText, platform::MB_OK | platform::MB_ICONEXCLAMATION);
    return;
  }
  activateWindow();
  if (Message("Do you wish to import attachments?", "Import Files",
              platform::MB_YESNO | platform::MB_ICONQUESTION) != platform::IDYES)
    return;
  int imported = 0;
  const std::string storeDocuments = DocumentsFolder();
  auto pause = std::make_unique<TfrmPause>(this);
  pause->show();
  pause->PlayAnimation();
  for (const std::string& dropped : paths) {
    QCoreApplication::processEvents();
    const std::string name = platform::BaseName(dropped);
    if (IsSoundFile(name, job_.soundExts)) {
      Message("File \"" + platform::PathText(dropped) +
                  "\" cannot be imported as an attachment because it is a sound file.",
              job_.titleText, platform::MB_OK | platform::MB_ICONINFORMATION);
      continue;
    }
    pause->SetCurrentFile(name);
    const std::string target =
        platform::JoinPath(DocumentsFolder(), DroppedAttachmentName(job_.jobFileName, name));
    if (dropped.find(storeDocuments) != std::string::npos) {
      Message("File \"" + platform::PathText(name) +
                  "\" cannot be imported.  The file already exists in the Documents folder.",
              job_.titleText, platform::MB_OK | platform::MB_ICONEXCLAMATION);
      break;
    }
    if (platform::PathExists(target) &&
        Message("File \"Documents/" + platform::PathText(platform::BaseName(target)) +
                    "\" already exists.  Do you wish to overwrite?",
                job_.titleText,
                platform::MB_YESNO | platform::MB_ICONINFORMATION) != platform::IDYES)
      continue;
    if (std::error_code ec = platform::CopyFile(dropped, target, platform::CopyMode::Replace)) {
      Message("File \"" + platform::PathText(dropped) + "\" could not be imported: " + ec.message(), job_.titleText,
              platform::MB_OK | platform::MB_ICONEXCLAMATION);
      continue;
    }
    ++imported;
    QCoreApplication::processEvents();
  }
  FillList();
  pause->StopAnimation();
  pause.reset();
  Message(std::to_string(imported) + " files imported.", job_.titleText, platform::MB_OK);
}

void TfrmAttachments::mnuAddClick() {
  if (job_.status && job_.status() == 'E') {
    Message("This file has been electronically signed.  New documents cannot be attached.",
            job_.titleText, platform::MB_OK | platform::MB_ICONEXCLAMATION);
    return;
  }
  std::string start = job_.documentDir ? *job_.documentDir : std::string();
  std::vector<std::string> chosen =
      platform::dialogs().OpenFiles("Open", start, "All files (*.*)|*.*", false);
  if (chosen.empty()) return;
  const std::string file = chosen.front();
  // The whole folder is kept: a folder name cut short would start the next
  // choice in a folder that does not exist.
  if (platform::FileExists(file) && job_.documentDir) *job_.documentDir = platform::DirName(file);
  const std::string name = platform::BaseName(file);
  if (IsSoundFile(name, job_.soundExts)) {
    Message("Cannot attach a file with a " + platform::PathText(LowerExtension(name)) + " extension.",
            "Error Attaching File", platform::MB_OK | platform::MB_ICONINFORMATION);
    return;
  }
  const std::string target =
      platform::JoinPath(DocumentsFolder(), AddedAttachmentName(job_.jobFileName, name));
  if (platform::PathExists(target) &&
      Message("File Documents/" + platform::PathText(platform::BaseName(target)) +
                  " already exists.  Do you wish to overwrite this file?",
              "Attach File",
              platform::MB_YESNO | platform::MB_DEFBUTTON2 | platform::MB_ICONEXCLAMATION) !=
          platform::IDYES)
    return;
  if (platform::CopyFile(file, target, platform::CopyMode::Replace))
    Message("Failed to attach file.", job_.titleText, platform::MB_OK | platform::MB_ICONINFORMATION);
  else
    FillList();
}

void TfrmAttachments::mnuSettingsClick() {
  const std::string ini = job_.dataFolder + "foliodesk.ini";
  const std::string stored = platform::GetPrivateProfileString("Startup", "TextEditor", kStoredDefaultEditor, 256, ini);
  std::string shown = IsDesktopEditor(stored) ? kDesktopEditor : stored;
  // Cancel leaves the setting as it is. An answer that cannot be saved is told, as
  // the Settings dialog tells it, and asked for again: nothing typed is lost. So is
  // one with a letter the 8-bit settings file cannot hold (the box gives such a
  // letter marked), refused as every dialog refuses it.
  constexpr char kPrompt[] = "Select alternate text editor to open documents";
  while (std::optional<std::string> answer = platform::dialogs().InputBox("Select text editor", kPrompt, shown)) {
    shown = *answer;
    const std::string typed = platform::ShownText(*answer);
    if (const std::optional<std::string> refusal = platform::Cp1252Refusal(kPrompt, typed)) {
      Message(*refusal, job_.titleText, platform::MB_OK | platform::MB_ICONINFORMATION);
      continue;
    }
    const std::string editor = platform::Utf8ToCp1252(typed);
    std::error_code ec;
    if (platform::WritePrivateProfileString("Startup", "TextEditor",
                                            IsDesktopEditor(editor) ? kStoredDefaultEditor : editor, ini, &ec))
      return;
    Message("Error saving settings to " + platform::PathText(ini) + ": " + ec.message(), "Error",
            platform::MB_OK | platform::MB_ICONERROR);
  }
}

void TfrmAttachments::dragEnterEvent(QDragEnterEvent* event) {
  if (event->mimeData()->hasUrls()) event->acceptProposedAction();
}

void TfrmAttachments::dropEvent(QDropEvent* event) {
  std::vector<std::string> paths;
  for (const QUrl& url : event->mimeData()->urls())
    if (url.isLocalFile()) paths.push_back(QFile::encodeName(url.toLocalFile()).toStdString());
  event->acceptProposedAction();
  if (!paths.empty()) WMDropFiles(paths);
}

TfrmAttachments* frmAttachments = nullptr;

void TfrmAttachments::mnuExitClick() { close(); }

void TfrmAttachments::ShowPopup(const QPoint& at) {
  QMenu menu(this);
  menu.addAction("&Edit Document", this, [this] { mnuEditClick(); });
  menu.addAction("&Delete Document", this, [this] { mnuDeleteClick(); });
  menu.addAction("&Print", this, [this] { mnuPrintClick(); });
  menu.addAction("P&roperties", this, [this] { mnuPropClick(); });
  menu.addAction("Play Sound &File", this, [this] { mnuPlayClick(); });
  menu.addAction("&Sign Electronically", this, [this] { mnuSignClick(); });
  menu.addAction("Show in &Folder", this, [this] { pmnuShowFolderClick(); });
  menu.addAction("E&xit", this, [this] { close(); });
  menu.exec(at);
}

bool TfrmAttachments::eventFilter(QObject* watched, QEvent* event) {
  if (watched == ListView1 && event->type() == QEvent::KeyPress) {
    int key = static_cast<QKeyEvent*>(event)->key();
    if (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Escape) {
      ListView1KeyDown(key);
      return true;
    }
  }
  return QDialog::eventFilter(watched, event);
}

void TfrmAttachments::ListView1KeyDown(int key) {
  if (key == Qt::Key_Return || key == Qt::Key_Enter) mnuEditClick();
  else if (key == Qt::Key_Escape) close();
  else if (key == Qt::Key_Up || key == Qt::Key_Down) ListView1Click();
}

void TfrmAttachments::mnuDeleteClick() {
  std::string caption = SelectedCaption();
  if (caption.empty()) {
    Message("Please select a file to delete.", job_.titleText,
            platform::MB_OK | platform::MB_ICONEXCLAMATION);
    return;
  }
  if (!platform::FileExists(PathOf(caption))) {
    Message("Word document not found.", job_.titleText, platform::MB_OK | platform::MB_ICONINFORMATION);
    reject();
    return;
  }
  // The store's own path of the file ("Documents/..."), relative to the data folder.
  std::string path = PathOf(caption);
  if (path.compare(0, job_.dataFolder.size(), job_.dataFolder) == 0) path.erase(0, job_.dataFolder.size());
  if (Message("Do you wish to delete the selected file \"" + platform::PathText(path) + "\"?", job_.titleText,
              platform::MB_YESNO | platform::MB_DEFBUTTON2 | platform::MB_ICONEXCLAMATION) ==
      platform::IDYES) {
    if (!job_.moveToArchive || !job_.moveToArchive(path))
      Message("Error deleting file: " + platform::PathText(path), job_.titleText,
              platform::MB_OK | platform::MB_ICONINFORMATION);
  }
  FillList();
}

void TfrmAttachments::mnuPlayClick() {
  if (job_.playVoiceFile) job_.playVoiceFile();
}

void TfrmAttachments::mnuPropClick() {
  if (job_.showProperties) job_.showProperties();
}

void TfrmAttachments::pmnuShowFolderClick() {
  std::string caption = SelectedCaption();
  if (caption.empty()) {
    Message("Please select a file to view.", "Show in Folder",
            platform::MB_OK | platform::MB_ICONEXCLAMATION);
    return;
  }
  // The desktop's file manager cannot be told to preselect a file: it opens the
  // folder that holds it.
  OpenOrReport(platform::DirName(PathOf(caption)));
}

AttachmentsJob AttachmentsJobForRow(int row) {
  AttachmentsJob job;
  TfrmMainForm* main = frmMainForm;
  TfrmComFunc* com = frmComFunc;
  if (!main || row < 0 || row >= main->ListView1.Count()) return job;
  const jobs::JobRow& r = main->ListView1.Row(row);
  job.dataFolder = main->DataFolder;
  job.jobFileName = r.caption;
  job.dictator = r.Text(jobs::kColDictator);
  job.titleText = main->TitleText.empty() ? "Tallowmere" : main->TitleText;
  job.docExts = main->DocExts;
  job.soundExts = main->VoiceExts + main->AddlExt1 + main->AddlExt2;
  job.documentDir = &main->DocumentDir;
  if (com) job.hostRule = jobs::HostRule(com->Host);
  // The row is found again each time by its name apart from the status letter:
  // a status change renames the job and may re-sort the list.
  auto find = [main, folder = r.folder, name = r.caption]() {
    for (int i = 0; i < main->ListView1.Count(); ++i) {
      const jobs::JobRow& row = main->ListView1.Row(i);
      if (row.folder == folder && row.caption.size() == name.size() && !name.empty() &&
          row.caption.compare(1, std::string::npos, name, 1, std::string::npos) == 0)
        return i;
    }
    return -1;
  };
  job.status = [main, find]() {
    int i = find();
    return i >= 0 ? main->ListView1.Row(i).caption[0] : '\0';
  };
  job.changeStatus = [com, find](char letter) {
    int i = find();
    if (i >= 0 && com) com->ChangeLocalStatus(letter, i, false, "");
  };
  job.moveToArchive = [com](const std::string& path) { return com && com->MoveToArchive(path); };
  job.playVoiceFile = [com] {
    if (com) com->PlayVoiceFile();
  };
  job.showProperties = [com] {
    if (com) com->ShowProperties();
  };
  job.log = [com](const std::string& line) {
    if (com) com->WriteLog(line);
  };
  job.refreshStateImage = [main, com, find]() {
    int i = find();
    if (i < 0 || !com) return;
    main->ListView1.MutableRow(i).stateImage =
        com->DocumentStateImage(main->ListView1.Row(i).caption[0], i, true);
    main->ListView1.NotifyRowChanged(i);
  };
  return job;
}
