// The scheduler's tick on the main window: the run's steps are the window's own
// commands, looked up by name (app/core/Scheduler.h). Each step also says, in the run's
// report, what it failed to do: run-once mode ends with that as its exit code.
#include <QAction>
#include <QTimer>

#include <cstdio>

#include "app/Busy.h"
#include "app/ComFunc.h"
#include "app/MainForm.h"
#include "app/core/Transfer.h"
#include "platform/dialogs.h"
#include "platform/text.h"

namespace {

// The log lines written while it lives.
class StepLog {
 public:
  StepLog() {
    // The tap holds this object's address and there is a single LogTap, so two StepLogs must not
    // overlap: the second would take over the lines, and its end would clear the tap for both.
    if (frmComFunc) frmComFunc->LogTap = [this](const std::string& text) { lines.push_back(text); };
  }
  ~StepLog() {
    if (frmComFunc) frmComFunc->LogTap = nullptr;
  }
  // A copy's tap would still fill the original's lines, and the copy's destructor would end the
  // original's capture.
  StepLog(const StepLog&) = delete;
  StepLog& operator=(const StepLog&) = delete;
  std::vector<std::string> lines;
};

bool AnyLineBegins(const std::vector<std::string>& lines, const char* start) {
  // rfind with position 0 tests the start of the line only: "*** Error:  Upload Failed" matches
  // "*** Error", a line that has it further on does not.
  for (const std::string& line : lines)
    if (line.rfind(start, 0) == 0) return true;
  return false;
}

// Jobs Upload New would still send.
int JobsWaitingToGoUp(const jobs::JobList& local) {
  int waiting = 0;
  for (int i = 0; i < local.Count(); ++i)
    if (transfer::UploadNewTakes(local.Row(i).caption)) ++waiting;
  return waiting;
}

// The log-on steps' lines of the current run: they tell why no session came up.
std::vector<std::string> logOnLines;

// A session is up when a log-on made it and it still holds: a control connection alone
// is none (a NOOP after a refused log-on connects without logging on).
bool SessionWanted() { return frmComFunc->WinInet ? frmComFunc->UnlSessionWanted : frmComFunc->KivSessionWanted; }

}  // namespace

std::map<std::string, std::function<void()>> TfrmMainForm::SchedulerSteps() {
  return {
      {sched::kImport,
       [this] {
         const std::vector<std::string> problems = ImportFiles(true);
         if (!problems.empty()) RunOnceReport.Failed(runonce::kImport, "import: not every voice file was imported", problems);
       }},
      {sched::kLogOn,
       [this] {
         StepLog log;
         // setChecked does not emit triggered(), so the click handler is called by hand after it.
         if (auto* button = qobject_cast<QAction*>(Control("ConnectButton"))) button->setChecked(true);
         ConnectButtonClick();
         // Added to, not replaced: a run may log on and then reconnect, and the noSession hook
         // reports the lines of both.
         logOnLines.insert(logOnLines.end(), log.lines.begin(), log.lines.end());
       }},
      {sched::kReconnect,
       [] {
         StepLog log;
         frmComFunc->Reconnect();
         logOnLines.insert(logOnLines.end(), log.lines.begin(), log.lines.end());
       }},
      {sched::kLoadLocalJobs, [] { frmComFunc->LoadLocalJobs(""); }},
      {sched::kUploadNew,
       [this] {
         StepLog log;
         mnuUploadNewClick();
         // Counted after the upload, so what is left in the list is what did not go up.
         const int waiting = JobsWaitingToGoUp(ListView1);
         // Either sign is enough: a job can stay behind without an error line, and an error can be
         // logged with no job left waiting.
         if (waiting > 0 || AnyLineBegins(log.lines, "*** Error"))
           RunOnceReport.Failed(runonce::kUpload,
                                "upload failed: " + std::to_string(waiting) + " job(s) still waiting to go up",
                                runonce::FailureLines(log.lines));
       }},
      {sched::kDownloadNew,
       [this] {
         StepLog log;
         mnuDownloadNewClick();
         // A connection lost by the end counts as a failure even when no error line was logged.
         if (AnyLineBegins(log.lines, "*** Error") || !frmComFunc->FtpConnected())
           RunOnceReport.Failed(runonce::kDownload, "download failed", runonce::FailureLines(log.lines));
       }},
      {sched::kPurgeLocal,
       [this] {
         // Skipped without a report here: the archive step's message speaks for both.
         if (!ArchiveFolderMissing) PurgeLocalFiles();
       }},
      {sched::kPurgeFtp, [this] { PurgeFtpFiles(); }},
      {sched::kArchive,
       [this] {
         if (!ArchiveFolderMissing) return frmComFunc->ArchiveJobs();
         RunOnceReport.Failed(runonce::kHousekeeping, "purge and archive not run: the archive folder " +
                                                          platform::PathText(ArchiveDir) + " does not exist");
       }},
      {sched::kLogOff, [] { frmComFunc->FtpLogoff(); }},
      {sched::kClose,
       [this] {
         // Before close(), so that the exit code is set and the reasons are written while the
         // window is still open.
         FinishRunOnce();
         close();
       }},
  };
}

sched::Scheduler& TfrmMainForm::Scheduler() {
  // Built at the first call and kept; the hooks read the window's current fields each time they
  // run.
  if (Scheduler_) return *Scheduler_;
  sched::Hooks h;
  h.steps = SchedulerSteps();
  // With UserName=someone a run without a session goes straight to Reconnect; with one of these
  // two names LogOn comes first.
  h.needsLogOn = [] { return frmComFunc->UserName.empty() || frmComFunc->UserName == "fennel"; };
  // SessionWanted comes first, so the connection check, which may itself connect, is not made when
  // no log-on succeeded.
  h.checkConnection = [] { return SessionWanted() && frmComFunc->FtpCheckConnection(); };
  h.connected = [] { return SessionWanted() && frmComFunc->FtpConnected(); };
  h.cancelled = [this] { return BusyCancelled || TransferCancelled; };
  h.clearCancelled = [this] { BusyCancelled = TransferCancelled = false; };
  h.windowShowing = [this] { return (frmBusy && frmBusy->isVisible()) || ProgressWindowVisible(); };
  h.setTimer = [this](bool on) {
    if (on)
      Timer2->start();
    else
      Timer2->stop();
  };
  h.countdown = [this](const std::string& text) { StatusBar1.Set(3, text); };
  h.unattended = [this](bool on) {
    if (frmComFunc) frmComFunc->Unattended = on;
    // A run starts with a clean report.
    if (on) {
      RunOnceReport.Clear();
      logOnLines.clear();
    }
  };
  h.noSession = [this] {
    RunOnceReport.Failed(runonce::kLogOn, "log-on failed: no session, the server steps did not run",
                         runonce::FailureLines(logOnLines));
  };
  h.threw = [this](const std::string& step, const std::string& what) {
    frmComFunc->WriteLog("Scheduled step " + step + " failed: " + what);
    // Steps not named here, such as the purges or the log-off, fall to the housekeeping code.
    // Codes of different steps add up in the exit code: import and upload both failing gives
    // kImport + kUpload.
    const int code = step == sched::kImport        ? runonce::kImport
                     : step == sched::kUploadNew   ? runonce::kUpload
                     : step == sched::kDownloadNew ? runonce::kDownload
                     : step == sched::kLogOn || step == sched::kReconnect ? runonce::kLogOn
                                                                          : runonce::kHousekeeping;
    RunOnceReport.Failed(code, "scheduled step " + step + " failed: " + what);
  };
  Scheduler_ = std::make_unique<sched::Scheduler>(std::move(h));
  return *Scheduler_;
}

void TfrmMainForm::FinishRunOnce() {
  ExitCode = RunOnceReport.ExitCode();
  if (ExitCode != runonce::kDone) std::fputs(RunOnceReport.Text().c_str(), stderr);
}

namespace {

sched::Settings SchedulerSettings(const TfrmMainForm& f) {
  // The flags are matched by position, so their order must stay that of sched::Settings: two
  // swapped would still compile and turn on the wrong steps.
  return {{f.SchedImport, f.SchedRefresh, f.SchedUpload, f.SchedDnload, f.SchedPurge, f.SchedPurgeFTP},
          f.SchedMin,
          Quireledger};
}

}  // namespace

void TfrmMainForm::RestartScheduler() { Scheduler().Restart(SchedulerSettings(*this), SchedTickCount); }

// Settings are gathered anew at each tick, so a changed option counts from the next one. With
// SchedMin=2 the first tick shows 1 minute left and the second runs the steps.
void TfrmMainForm::Timer2Timer() { Scheduler().Tick(SchedulerSettings(*this), SchedTickCount); }
