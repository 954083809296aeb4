#pragma once
// The attachments window: the documents of one local job (files in Documents and
// Documents/Done whose names carry the job's name), with the commands that open,
// print and sign them, add documents from disk or by drop, and the job-status
// rule applied when the window closes.
#include <QDialog>

#include <functional>
#include <string>
#include <vector>

#include "platform/word/automation.h"

class QDragEnterEvent;
class QDropEvent;
class QTreeWidget;
class QStatusBar;

// What the window needs of the job and of the main window, gathered by the opener.
struct AttachmentsJob {
  std::string dataFolder;    // ends in '/'
  std::string jobFileName;   // the local row's caption; empty when no row is selected
  std::string dictator;      // the row's "Dictator" column text
  bool hostRule = false;     // jobs::HostRule of the session's host (job identity)
  std::string titleText = "Tallowmere";
  std::string docExts = ".doc.doc_.wpd.wpd_.docx.docx_";
  std::string soundExts = ".wav.vox.dss.ds2.mp3.msv.dvf.m4a.mp4.mpg.wma.aif.wma";
  // The job's current status letter (read afresh: the close rule may change it).
  std::function<char()> status;
  // ChangeLocalStatus of the job's row to the letter (no transcriber ID).
  std::function<void(char)> changeStatus;
  // Refreshes the row's document-state image from its (new) letter.
  std::function<void()> refreshStateImage;
  // The main window's DocumentDir, kept for the next "Add External Document".
  std::string* documentDir = nullptr;
  // TfrmComFunc::MoveToArchive of a path relative to the data folder (true on success).
  std::function<bool(const std::string&)> moveToArchive;
  // TfrmComFunc::PlayVoiceFile and TfrmComFunc::ShowProperties for the job.
  std::function<void()> playVoiceFile;
  std::function<void()> showProperties;
  // TfrmComFunc::WriteLog: what stopped a signing is logged.
  std::function<void(const std::string&)> log;
};

// A word-processor document: its lower-case extension, dot included, occurs in
// `docExts`. A name without an extension is no document.
bool IsWordDocument(const std::string& fileName, const std::string& docExts);
// A sound file by the same rule against the voice extensions.
bool IsSoundFile(const std::string& fileName, const std::string& soundExts);
// The list image of an attachment file by its state letter: 11 pending upload
// ("P"), 7 signed ("S"), else 10 for a word-processor document and 3 for any
// other file. Rows carry it as their Qt::UserRole data.
int AttachmentImage(const std::string& fileName, const std::string& docExts);
// The name of a dropped file's attachment: "P", a blank, the job file name from
// its third character without its extension, a blank, the dropped file's name
// (control characters in it become "_").
std::string DroppedAttachmentName(const std::string& jobFileName, const std::string& fileName);
// The same for "Add External Document": the job file name without its last four
// characters, directly followed by the file's name.
std::string AddedAttachmentName(const std::string& jobFileName, const std::string& fileName);
// The text stamped into a signed document (two LF, the date and time in the
// short-date and long-time form, the dictator; "USER " before texts of at most
// six characters).
std::string SignatureStamp(const std::string& dictator);

class TfrmAttachments : public QDialog {
  Q_OBJECT

 public:
  // `wordBasic` is the main window's shared WordBasicObject.
  explicit TfrmAttachments(platform::word::ObjectRef& wordBasic, QWidget* parent = nullptr);
  ~TfrmAttachments() override;

  void SetJob(AttachmentsJob job);
  const AttachmentsJob& Job() const { return job_; }

  void FormShow();
  void FillList();
  // Runs the job-status rule; called whenever the window closes.
  void FormClose();

  void mnuEditClick();
  void mnuPrintClick();
  void mnuSignClick();
  void mnuAddClick();
  void mnuDeleteClick();
  void mnuSettingsClick();
  void mnuPlayClick();
  void mnuExitClick();
  void mnuPropClick();
  void pmnuShowFolderClick();
  // Enter opens, Esc closes, Up and Down refresh the status text.
  void ListView1KeyDown(int key);
  // The drop of files from the file manager, in the order given.
  void WMDropFiles(const std::vector<std::string>& paths);

  // How long Sign waits for the word processor to save or close a document before
  // it takes it to be stuck (a question in a window of its own), ends it and says so.
  int SaveSeconds = 60;
  // How long Print waits for the word processor's answer to each of its calls (the
  // print service's own waits are shorter) before it takes it to be stuck, ends it
  // and says so.
  int PrintSeconds = 60;

  // Test and opener access.
  QTreeWidget* ListView1 = nullptr;
  QStatusBar* StatusBar1 = nullptr;
  std::string StatusText() const;
  std::vector<std::string> Captions() const;
  // Selects the row with this caption (nothing when none).
  void SelectCaption(const std::string& caption);

 protected:
  void showEvent(QShowEvent* event) override;
  void done(int result) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  std::string SelectedCaption() const;
  std::string PathOf(const std::string& caption) const;
  std::string DocumentsFolder() const;
  void SetStatus(const std::string& text);
  int Message(const std::string& text, const std::string& caption, unsigned flags);
  void ListView1Click();
  // Logs that the document at `path` was not signed, and why.
  void LogNotSigned(const std::string& path, const std::string& why);

  void ShowPopup(const QPoint& at);

  platform::word::ObjectRef& wordBasic_;
  AttachmentsJob job_;
};

// The one attachments window of the program, created at start-up.
extern TfrmAttachments* frmAttachments;

// The window's view of local list row `row` of the main window, for the opener.
AttachmentsJob AttachmentsJobForRow(int row);
