// Delete, the local and server purges, the archive run, Move Files To and Change
// Status To: the commands ask and hand the main window's lists to app/core/JobStore.h.
#include <QApplication>
#include <QPlainTextEdit>
#include <QTimer>

#include "app/Busy.h"
#include "app/ComFunc.h"
#include "app/MainForm.h"
#include "app/core/JobStore.h"
#include "app/core/Reviews.h"
#include "platform/clock.h"
#include "platform/dialogs.h"
#include "platform/ini.h"
#include "platform/text.h"

namespace {

int Box(const std::string& text, const std::string& caption, unsigned flags) {
  return platform::dialogs().MessageBox(text, caption, flags);
}

// Only IDYES counts as consent; whatever else the box returns is a refusal. MB_YESNO is added
// here, so callers pass just the icon and, for removals, MB_DEFBUTTON2 to make No the default.
bool Yes(const std::string& text, const std::string& caption, unsigned flags) {
  return Box(text, caption, platform::MB_YESNO | flags) == platform::IDYES;
}

bool NothingSelected(const TfrmMainForm& f) {
  if (f.ListView1.SelectedCount() > 0) return false;
  Box("No jobs have been selected.", f.TitleText, platform::MB_OK | platform::MB_ICONINFORMATION);
  return true;
}

}  // namespace

// ---- TfrmComFunc ---------------------------------------------------------------------------

namespace {

// After rows went: the view's selection (and with it the status panel's summary) follows
// the list.
void RowsRemoved(jobs::JobList& list) { list.NotifySelection(); }

// The first and last callbacks hold com by reference, so the result must not outlive the form;
// both callers use it up within one call. The reviewed list is not set here: PurgeLocalJobs fills
// it in, DeleteLocalJobs does not.
jobs::JobRemoval Removal(TfrmComFunc& com) {
  return {[&com](const std::string& path) { return com.MoveToArchive(path); },
          jobs::IndexedHeaderLookup(jobs::HostRule(com.Host)),
          [&com](const std::string& line) { com.WriteLog(line); }};
}

}  // namespace

void TfrmComFunc::DeleteLocalJobs() {
  if (!frmMainForm) return;
  jobs::DeleteLocalJobs(frmMainForm->ListView1, Removal(*this));
  RowsRemoved(frmMainForm->ListView1);
}

// The documents open for review in the program's word processor, whose jobs a purge
// or archive run leaves for a later run; nullopt (and a log line) when it cannot tell.
std::optional<std::vector<std::string>> Reviewed(TfrmComFunc& com, const char* run) {
  std::optional<std::vector<std::string>> reviewed = reviews::ReviewedDocuments(frmMainForm->WordBasicObject);
  if (!reviewed)
    com.WriteLog(std::string(run) + " left for a later run: the word processor did not tell which documents it "
                                    "holds open for review.");
  // An empty vector and nullopt differ: with the first no document is held and the run goes on,
  // with the second the caller stops before it has touched a job.
  return reviewed;
}

void TfrmComFunc::PurgeLocalJobs() {
  if (!frmMainForm) return;
  jobs::JobRemoval removal = Removal(*this);
  std::optional<std::vector<std::string>> reviewed = Reviewed(*this, "Purge");
  if (!reviewed) return;
  removal.reviewed = std::move(*reviewed);
  jobs::PurgeLocalJobs(frmMainForm->ListView1, removal, platform::clock().Now(), frmMainForm->FTPPurgeDays);
  RowsRemoved(frmMainForm->ListView1);
}

void TfrmComFunc::ArchiveJobs() {
  if (!frmMainForm) return;
  std::optional<std::vector<std::string>> reviewed = Reviewed(*this, "Archive run");
  if (!reviewed) return;
  jobs::ArchiveRunSettings settings{frmMainForm->ArchiveDir, frmMainForm->ArchiveDays, frmMainForm->JobTypeCount,
                                    std::move(*reviewed), [this](const std::string& line) { WriteLog(line); }};
  // The run is given settings and the time but not the list, so the rows have to be brought into
  // line afterwards.
  jobs::ArchiveJobs(settings, platform::clock().Now());
  // The list shows what the run left.
  if (jobs::RemoveRowsWithoutVoiceFile(frmMainForm->ListView1)) RowsRemoved(frmMainForm->ListView1);
}

void TfrmComFunc::MoveFilesMenuClick(int jobType) {
  if (!frmMainForm || NothingSelected(*frmMainForm)) return;
  const std::string target = "type" + std::to_string(jobType);
  if (!Yes("Do you wish to move the selected file(s) to " + target + "?", "Confirm", platform::MB_ICONQUESTION))
    return;
  jobs::MoveJobsToType(frmMainForm->ListView1, target);
}

// ---- TfrmMainForm ------------------------------------------------------------------------

void TfrmMainForm::pmnuDeleteFile1Click() {
  const std::string question =
      DoArchive ? "Selected files will be archived!  Do you wish to archive selected local files?"
                : "Selected files will be permanently deleted!  Do you wish to permanently delete selected local files?";
  if (!Yes(question, "Delete Files", platform::MB_ICONWARNING | platform::MB_DEFBUTTON2)) return;
  // The second question comes only after a Yes to the first and only when a New or Stat job is
  // selected. With a U, an N and an S job selected, Yes then No leaves the three files and rows as
  // they are.
  if (jobs::SelectionHasNewOrStat(ListView1) &&
      !Yes("The selected files include jobs that are marked New or Stat.  Are you sure you wish to permanently "
           "remove these files?",
           "Download Files", platform::MB_ICONWARNING | platform::MB_DEFBUTTON2))
    return;
  frmComFunc->DeleteLocalJobs();
}

void TfrmMainForm::mnuPurgeLocalFilesClick() {
  if (BringProgressToFront()) return;
  const std::string what = DoArchive ? "archive" : "permanently delete";
  if (!Yes("Do you wish to " + what +
               " all local files marked as 'Uploaded', 'Completed', 'Signed', or 'Transferred' that are older than " +
               std::to_string(FTPPurgeDays) + " days?",
           "Delete Files", platform::MB_ICONQUESTION | platform::MB_DEFBUTTON2))
    return;
  frmComFunc->PurgeLocalJobs();
}

// Purges without a question. The timer is stopped so that a scheduled run does not start
// meanwhile, and RestartScheduler follows once the purge is over.
void TfrmMainForm::PurgeLocalFiles() {
  if (Timer2) Timer2->stop();
  frmComFunc->PurgeLocalJobs();
  RestartScheduler();
}

void TfrmMainForm::StatusToClick(const std::string& sender) {
  // Only "Stat1" gives Stat; another sender gives New. The first letter, 'S' or 'N', is the new
  // status letter passed on below.
  const std::string word = sender == "Stat1" ? "Stat" : "New";
  if (NothingSelected(*this)) return;
  if (!Yes("Do you wish to change the status for the file(s) to " + word + "?", "Confirm",
           platform::MB_ICONQUESTION))
    return;
  for (int row : ListView1.SelectedRows()) frmComFunc->ChangeLocalStatus(word[0], row, false, "");
}

void TfrmMainForm::mnuPurgeFTPFilesClick() {
  if (BringProgressToFront()) return;
  if (LimitedAdminFlag) {
    Box("Permissions for this function denied.", TitleText, platform::MB_OK | platform::MB_ICONWARNING);
    return;
  }
  if (!SessionOpen("Purge Files", false, "You must be connected to the FTP site in order to purge files.")) return;
  if (Yes("Do you wish to permanently delete all files marked as 'Completed' or 'Uploaded' that are older than " +
              std::to_string(ServerPurgeDays) +
              " days from the FTP server?  Remember to download all attachments before purging.",
          "Delete FTP Files", platform::MB_ICONQUESTION | platform::MB_DEFBUTTON2))
    PurgeFtpFiles();
}

void TfrmMainForm::PurgeFtpFiles() {
  if (ProgramMode == 1) return;  // the author's edition has no server purge
  if (BringProgressToFront()) return;
  const bool purgeNew = platform::GetPrivateProfileString("Startup", "PurgeNewFiles", "0", 2, "./ftp.ini") == "1";
  // The loop below calls processEvents, which would also let a due timer start its work in the
  // middle of the purge.
  if (Timer2) Timer2->stop();
  // A true left from an earlier run would end the loop after its first job.
  BusyCancelled = false;
  if (frmBusy) {
    frmBusy->show();
    frmBusy->Memo1->clear();
  }
  // processEvents also delivers clicks and keys; with the main window disabled they cannot start
  // another of its commands or change ListView2 while its row numbers are in use.
  setEnabled(false);
  // Rows are marked by number and taken out after the loop, since removing one at once would shift
  // the numbers still to come. With rows 0 and 1 of 4 purged, gone is true, true, false, false and
  // two rows stay.
  std::vector<bool> gone(ListView2.Count(), false);
  for (int i : jobs::ServerPurgeRows(ListView2, platform::clock().Now(), ServerPurgeDays, purgeNew)) {
    const std::string name = ListView2.Row(i).caption;
    const std::string folder = ListView2.Row(i).Text(jobs::kColType);
    // The voice file first: when it cannot go, the job keeps its attachments too.
    if (frmComFunc->FtpDelete(folder + "/" + name)) {
      frmComFunc->DeleteFtpJob(name, folder);
      if (frmBusy) frmBusy->AddLine("Purging " + platform::PathText(name));
      frmComFunc->WriteLog("Purged:  " + platform::PathText(folder + "/" + name) + " from FTP site.");
      // Set only after the voice file went, so a job the server refused to delete keeps its row.
      gone[i] = true;
    }
    QApplication::processEvents();
    // Checked only between jobs; the break still leads to RemoveRows, so the rows purged before
    // the cancel go too.
    if (BusyCancelled) break;
  }
  jobs::RemoveRows(ListView2, gone);
  RowsRemoved(ListView2);
  if (frmBusy) {
    frmBusy->hide();
    frmBusy->Memo1->clear();
  }
  setEnabled(true);
  RestartScheduler();
}
