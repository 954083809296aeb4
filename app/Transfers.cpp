// The transfer commands of the main window: Upload and Download, New and Selected,
// rows dragged between the lists, and the administrator's server commands. They ask,
// show the progress and busy windows and hand the work to the engines of
// app/core/Transfer, which reach the server only through TfrmComFunc's FTP interface.
#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QProgressBar>
#include <QSplitter>
#include <QTimer>

#include "app/Busy.h"
#include "app/ComFunc.h"
#include "app/JobListView.h"
#include "app/MainForm.h"
#include "app/OrphanFiles.h"
#include "app/Progress.h"
#include "app/core/Transfer.h"
#include "platform/clock.h"
#include "platform/dialogs.h"
#include "platform/text.h"

namespace {

// Transfers run on the window's own thread, so this is what lets repaints and a click on Cancel
// through meanwhile. It can also let another command in, which is why the transfer commands check
// ProgressShowing first.
void ProcessPendingMessages() { QApplication::processEvents(); }

// The engines' way to the server: the FtpBackEnd operations of TfrmComFunc.
class ComFuncOps : public transfer::FtpOps {
 public:
  bool Download(const std::string& remote, const std::string& local, std::int64_t listed) override {
    return frmComFunc->FtpDownload(remote, local, listed);
  }
  bool Upload(const std::string& local, const std::string& remote) override {
    return frmComFunc->FtpUpload(local, remote);
  }
  bool Rename(const std::string& from, const std::string& to) override { return frmComFunc->FtpRename(from, to); }
  bool Delete(const std::string& remote) override { return frmComFunc->FtpDelete(remote); }
  std::int64_t Size(const std::string& remote) override { return frmComFunc->FtpSize(remote); }
};

// Holds no state and looks up frmComFunc at each call, so it can exist before that form is
// created.
ComFuncOps gOps;

// A QAction is not a QWidget, so both casts are tried. A null control fails both and is skipped,
// which lets callers pass on the result of a lookup unchecked.
void SetEnabled(QObject* control, bool enabled) {
  if (auto* a = qobject_cast<QAction*>(control)) a->setEnabled(enabled);
  if (auto* w = qobject_cast<QWidget*>(control)) w->setEnabled(enabled);
}

// A transfer command while another runs only brings the progress window to the front.
bool ProgressShowing(const TfrmMainForm& f) { return f.BringProgressToFront(); }

void Refuse(const TfrmMainForm& f) {
  platform::dialogs().MessageBox("Permissions for this function denied.", f.TitleText,
                                 platform::MB_OK | platform::MB_ICONWARNING);
}

// True only for Yes. The extra flags are added to the box's own; deleting passes MB_DEFBUTTON2, so
// that pressing Enter answers No.
bool Ask(const std::string& text, const std::string& caption, unsigned extra = 0) {
  return platform::dialogs().MessageBox(text, caption, platform::MB_YESNO | platform::MB_ICONQUESTION | extra) ==
         platform::IDYES;
}

// The transfer progress window and the controls a run disables, for one run.
class TransferRun {
 public:
  TransferRun(TfrmMainForm& f, JobListView* list) : f_(f), list_(list) {
    // A cancel left over from an earlier run would otherwise stop this one at once, because the
    // engine's cancelled hook reads this flag.
    f_.TransferCancelled = false;
    f_.TransferFileNumber = 0;
    if (f_.ProgressBar1) f_.ProgressBar1->show();
    if (frmProgress) frmProgress->StartProgress();
    SetEnabled(list_, false);
    SetEnabled(f_.Control("ConnectButton"), false);
  }
  // Runs on each way out of the scope, exceptions included, so the list and the connect button
  // cannot stay disabled after a failed transfer.
  ~TransferRun() {
    if (frmProgress) frmProgress->hide();
    if (f_.ProgressBar1) f_.ProgressBar1->hide();
    SetEnabled(list_, true);
    SetEnabled(f_.Control("ConnectButton"), true);
    f_.TransferFileNumber = 0;
  }

 private:
  TfrmMainForm& f_;
  JobListView* list_;
};

// The busy window over a disabled main window, for a preparation step.
class BusyStep {
 public:
  BusyStep(TfrmMainForm& f, const std::string& line) : f_(f) {
    // The flag is reset here but not in the destructor, so the caller can still read it once the
    // busy window is gone.
    f_.BusyCancelled = false;
    if (frmBusy) frmBusy->show();
    f_.setEnabled(false);
    // Gives the busy window a chance to paint before the preparation takes over the thread.
    ProcessPendingMessages();
    if (frmBusy) frmBusy->AddLine(line);
  }
  void Percent(const std::string& text, int index, int count) {
    // Whole-number percentages that replace the line before: row 20 of 45 gives 2000 / 45 = 44%.
    // The check on count keeps an empty list from dividing by zero.
    if (frmBusy && count > 0) frmBusy->ReplaceLastLine(text + std::to_string(index * 100 / count) + "%");
    ProcessPendingMessages();
  }
  ~BusyStep() {
    if (frmBusy) frmBusy->hide();
    f_.setEnabled(true);
    f_.StatusBarFTP.Set(2, "");
    ProcessPendingMessages();
  }

 private:
  TfrmMainForm& f_;
};

}  // namespace

// ---- the session a command needs ------------------------------------------------------------

bool TfrmMainForm::SessionOpen(const std::string& caption, bool quiet, const std::string& notConnected,
                               unsigned notConnectedFlags) {
  // Stays empty when there was no session to lose. When a session was lost and could not be made
  // again, FtpSessionOpen puts the reason here, and that text replaces the caller's "not
  // connected" message.
  std::string lost;
  if (frmComFunc && frmComFunc->FtpSessionOpen(lost)) return true;
  // Scheduled runs pass quiet, since nobody may be there to close a box; they learn of the failure
  // from the return value alone.
  if (!quiet) {
    if (lost.empty())
      platform::dialogs().MessageBox(notConnected, caption, notConnectedFlags);
    else
      platform::dialogs().MessageBox(lost, caption, platform::MB_OK | platform::MB_ICONWARNING);
  }
  return false;
}

// ---- the engines ------------------------------------------------------------------------

std::unique_ptr<transfer::Engine> TfrmComFunc::TransferEngine() {
  // The engine is built anew from the main window's present settings at each call, so a changed
  // setting takes effect with the next command. Its hooks capture this form, so it must not
  // outlive it; the callers here use it within one statement.
  TfrmMainForm& m = *frmMainForm;
  transfer::Settings s;
  s.encrypt = m.EncryptFiles;
  s.passPhrase = m.EncryptPassword;
  s.exts = jobs::ServerExts{m.AddlExt1, m.AddlExt2};
  s.voiceExts = m.VoiceExts;
  s.store = m.JobStoreSettings();
  s.list = ListingSettings();
  transfer::Hooks h;
  h.log = [this](const std::string& t) { WriteLog(t); };
  h.status = [](const std::string& t) { frmMainForm->StatusBarFTP.Set(2, t); };
  h.fileName = [](const std::string& t) {
    if (frmProgress) frmProgress->lblFileName->setText(QString::fromStdString(platform::ShownText(t)));
  };
  h.fileNum = [](const std::string& t) {
    if (frmProgress) frmProgress->lblFileNum->setText(QString::fromStdString(t));
  };
  // The flag can only change while the pump hook below lets events through, so cancelling needs
  // both hooks.
  h.cancelled = [] { return frmMainForm->TransferCancelled; };
  h.pump = ProcessPendingMessages;
  h.stateImage = [this](char letter, int row, bool local) { return DocumentStateImage(letter, row, local); };
  h.moveToArchive = [this](const std::string& path) { return MoveToArchive(path); };
  h.addLocalJob = [this](const std::string& path) {
    LoadLocalJobs(path);
    return -1;
  };
  // Sorts the server list again by the user's current column. Ascending2 is a number, and anything
  // but zero means ascending.
  h.sortServerList = [this] { SetSortColumn(frmMainForm->ListView2, Ascending2 != 0, CurSort2); };
  h.warn = [](const std::string& text, const std::string& caption) {
    platform::dialogs().MessageBox(text, caption, platform::MB_OK | platform::MB_ICONWARNING);
  };
  h.now = [] { return platform::clock().Now(); };
  return std::make_unique<transfer::Engine>(
      transfer::Lists{m.ListView1, m.ListView2, m.RemoteAttachmentList, &UnlistedFolders}, gOps, m.Rijndael1, std::move(s),
      std::move(h), m.TransferFileNumber, m.TransferFileCount);
}

bool TfrmComFunc::SendFile(const std::string& local, const std::string& remote) {
  return TransferEngine()->SendFile(local, remote);
}

void TfrmComFunc::DeleteFtpJob(const std::string& name, const std::string& folder) {
  TransferEngine()->DeleteFtpJob(name, folder);
}

// ---- upload --------------------------------------------------------------------------------

void TfrmMainForm::mnuUploadNewClick() {
  if (ProgressShowing(*this)) return;
  {
    // The inner block closes the busy window and enables the main window again before any message
    // box or the upload itself follows.
    BusyStep busy(*this, "Please wait.  Preparing upload.");
    const int count = ListView1.Count();
    // The rows are picked before the session is checked, so this also works offline; the missing
    // connection is reported afterwards by mnuUploadSelClick.
    transfer::SelectNewUploads(ListView1,
                               [&](int i) { busy.Percent("Please wait.  Preparing upload: ", i, count); });
  }
  if (BusyCancelled) return RestartScheduler();
  // Nothing waits to go: said, not asked about.
  if (ListView1.SelectedCount() == 0) {
    // A scheduled run with nothing to send ends without a word.
    if (!SchedUpload)
      platform::dialogs().MessageBox("No new files were found to upload.", "Upload Files",
                                     platform::MB_OK | platform::MB_ICONINFORMATION);
    return RestartScheduler();
  }
  mnuUploadSelClick();
}

void TfrmMainForm::mnuUploadSelClick() {
  if (ProgressShowing(*this)) return;
  if (Timer2) Timer2->stop();
  // The order matters: without a session nothing is asked, and a scheduled run skips the question.
  // The run starts only if rows are selected as well.
  if (SessionOpen("Tallowmere Administrator", SchedUpload) &&
      (SchedUpload || Ask("Do you wish to upload the selected file(s)", "Upload Files")) &&
      ListView1.SelectedCount() > 0) {
    // Needs a name: an unnamed object would be destroyed at the end of its own statement, before
    // the engine starts.
    TransferRun run(*this, ListView1View);
    frmComFunc->TransferEngine()->UploadSelected();
  }
  RestartScheduler();
}

// ---- download -----------------------------------------------------------------------------

void TfrmMainForm::mnuDownloadNewClick() {
  if (ProgressShowing(*this)) return;
  // From here on the timer is stopped, so each early return has to go through RestartScheduler.
  // DownloadSelected does so itself.
  if (Timer2) Timer2->stop();
  if (!SessionOpen("Tallowmere Administrator", SchedDnload)) {
    RestartScheduler();
    return;
  }
  if (!SchedDnload && !Ask("Do you wish to download all new attachments?", "Download Files")) {
    RestartScheduler();
    return;
  }
  {
    BusyStep busy(*this, "Please wait.  Preparing download.");
    platform::DateTime today = platform::clock().Now();
    // The selection gets today's date at midnight, so 14:30 becomes 00:00 and two runs on the same
    // day pass the same value.
    today.hour = today.minute = today.second = today.millisecond = 0;
    const int count = ListView2.Count();
    transfer::SelectNewDownloads(
        ListView2, ListView1, today, DnldDays, jobs::HostRule(frmComFunc->Host),
        [&](int i) { busy.Percent("Please wait.  Preparing download: ", i, count); }, [this] { return BusyCancelled; });
  }
  // Rows picked before the cancel may still be selected, so this has to come before the count
  // below.
  if (BusyCancelled) return RestartScheduler();
  // Nothing new on the server: said, as Upload New says it.
  if (ListView2.SelectedCount() == 0) {
    if (!SchedDnload)
      platform::dialogs().MessageBox("No new files were found to download.", "Download Files",
                                     platform::MB_OK | platform::MB_ICONINFORMATION);
    return RestartScheduler();
  }
  DownloadSelected();
}

void TfrmMainForm::mnuDownloadSelClick() {
  if (ProgressShowing(*this)) return;
  if (!SessionOpen(TitleText)) return;
  // Rows that cannot be fetched lose their selection first, so the question concerns only the
  // rest. If nothing is left, the command ends without a message.
  transfer::DeselectNotDownloadable(ListView2);
  if (ListView2.SelectedCount() == 0) return;
  if (!Ask("Do you wish to download the selected attachments?", "Download Files")) return;
  // Stopped only after the last early return, so that none of the returns above has to start the
  // timer again.
  if (Timer2) Timer2->stop();
  DownloadSelected();
}

void TfrmMainForm::DownloadSelected() {
  {
    // The block ends the run, hiding the progress window and enabling the controls, before the
    // scheduler is restarted.
    TransferRun run(*this, ListView2View);
    frmComFunc->TransferEngine()->DownloadSelected();
  }
  RestartScheduler();
}

// ---- dragging rows between the lists ------------------------------------------------------

bool TfrmMainForm::AcceptsJobDrag(const JobListView* target, const JobListView* source) const {
  // Only the two crossings between the local and the server list count. A null source, or a list
  // dropped on itself, is refused.
  return source && target && source != target &&
         ((target == ListView2View && source == ListView1View) || (target == ListView1View && source == ListView2View));
}

void TfrmMainForm::JobDragDrop(JobListView* target) {
  if (ListView1View) ListView1View->update();
  if (ListView2View) ListView2View->update();
  if (Splitter1) Splitter1->update();
  // The list dropped on decides the direction: the server list means upload, the local list
  // download. Both go through RunCommand, so the menu commands' checks and questions apply to a
  // drag as well.
  if (target == ListView2View)
    RunCommand("mnuUploadSelClick", "ListView2");
  else if (target == ListView1View)
    RunCommand("mnuDownloadSelClick", "ListView1");
}

// ---- server administration ------------------------------------------------------------------

void TfrmMainForm::ListView2KeyDown(int key) {
  if (key == Qt::Key_Delete) RunCommand("pmnuDeleteFile2Click", "ListView2");
}

void TfrmMainForm::pmnuDeleteFile2Click() {
  if (ProgressShowing(*this)) return;
  // Refused before the selection is looked at or anything is sent. The Delete key comes through
  // here too, so it cannot get round this check.
  if (ProgramMode == 1 || LimitedAdminFlag) return Refuse(*this);
  const std::vector<int> rows = ListView2.SelectedRows();
  if (rows.empty()) {
    platform::dialogs().MessageBox("No job has been selected.", TitleText, platform::MB_OK | platform::MB_ICONINFORMATION);
    return;
  }
  // Only the first selected row is deleted, however many are selected. The name is copied because
  // the row may be gone when it is needed again.
  const std::string name = ListView2.Row(rows[0]).caption;
  if (!Ask("Do you wish to delete file " + platform::PathText(name), "Delete File", platform::MB_DEFBUTTON2)) return;
  if (!frmComFunc->TransferEngine()->DeleteServerJob(rows[0]))
    platform::dialogs().MessageBox("Could not delete " + platform::PathText(name) +
                                       ".  Please check connection and permissions.",
                                   "Delete File", platform::MB_OK | platform::MB_ICONWARNING);
}

void TfrmMainForm::mnuCreateFoldersClick() {
  if (ProgramMode == 1 || LimitedAdminFlag) return Refuse(*this);
  if (!SessionOpen(TitleText)) return;
  std::string question = "Do you wish to create folders on the FTP server named \"type1\" through \"type" +
                         std::to_string(JobTypeCount);
  // The first part leaves the quotation mark after the last number open, and both endings close
  // it. With 12 job types and the folder "jobs" the text ends: through "type12" in the current
  // folder "jobs"?
  question += InitialDir.empty() ? "\" ?" : "\" in the current folder \"" + InitialDir + "\"?";
  if (!Ask(question, "Create Folders")) return;
  for (int t = 1; t <= JobTypeCount; ++t) frmComFunc->FtpMakeDir("type" + std::to_string(t));
  platform::dialogs().MessageBox("Operation successful.", TitleText, platform::MB_OK | platform::MB_ICONINFORMATION);
}

void TfrmMainForm::pmnuMoveFilesClick() {
  if (ProgressShowing(*this)) return;
  auto answer = platform::dialogs().InputBox("Move Files", "Move selected file(s) to job type (enter number):", "");
  // No answer means the box was cancelled, which ends the command silently; an empty text goes on
  // to the number check.
  if (!answer) return;
  const int target = serverlist::LeadingNumber(*answer);
  // With three job types, 1 to 3 are accepted, while 0 and 4 bring up the warning.
  if (target < 1 || target > JobTypeCount) {
    platform::dialogs().MessageBox("Invalid Job Type.  A valid number was not entered.", "Move Files",
                                   platform::MB_OK | platform::MB_ICONWARNING);
    return;
  }
  TransferRun run(*this, ListView2View);
  frmComFunc->TransferEngine()->MoveSelected(target);
}

void TfrmMainForm::mnuOrphanFilesClick() {
  if (ProgressShowing(*this)) return;
  // Unlike deleting and creating folders, this tests only the limited flag, so program mode 1 may
  // use it.
  if (LimitedAdminFlag) return Refuse(*this);
  if (!SessionOpen(TitleText)) return;
  if (Timer2) Timer2->stop();
  {
    // Created before the lines are fetched, but shown only if there are any. The block destroys it
    // before the timer goes on.
    TfrmOrphanFiles window(this);
    window.SetLines(frmComFunc->TransferEngine()->OrphanLines());
    if (window.Lines().empty())
      platform::dialogs().MessageBox("No orphan files were found.", "Orphan Files",
                                     platform::MB_OK | platform::MB_ICONINFORMATION);
    else
      window.exec();
  }
  // The timer was stopped above for the whole time the window is open. It starts again only if
  // some schedule is switched on.
  if (AnyScheduleFlag() && Timer2) Timer2->start();
}
