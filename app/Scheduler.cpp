// The scheduler's tick on the main window: the run's steps are the window's own
// commands, looked up by name (app/core/Scheduler.h).
#include <QAction>
#include <QTimer>

#include "app/Busy.h"
#include "app/ComFunc.h"
#include "app/MainForm.h"

std::map<std::string, std::function<void()>> TfrmMainForm::SchedulerSteps() {
  return {
      {sched::kImport, [this] { ImportFiles(true); }},
      {sched::kLogOn,
       [this] {
         if (auto* button = qobject_cast<QAction*>(Control("ConnectButton"))) button->setChecked(true);
         ConnectButtonClick();
       }},
      {sched::kReconnect, [] { frmComFunc->Reconnect(); }},
      {sched::kLoadLocalJobs, [] { frmComFunc->LoadLocalJobs(""); }},
      {sched::kUploadNew, [this] { mnuUploadNewClick(); }},
      {sched::kDownloadNew, [this] { mnuDownloadNewClick(); }},
      {sched::kPurgeLocal, [this] { PurgeLocalFiles(); }},
      {sched::kPurgeFtp, [this] { PurgeFtpFiles(); }},
      {sched::kArchive, [] { frmComFunc->ArchiveJobs(); }},
      {sched::kLogOff, [] { frmComFunc->FtpLogoff(); }},
      {sched::kClose, [this] { close(); }},
  };
}

sched::Scheduler& TfrmMainForm::Scheduler() {
  if (Scheduler_) return *Scheduler_;
  sched::Hooks h;
  h.steps = SchedulerSteps();
  h.needsLogOn = [] { return frmComFunc->UserName.empty() || frmComFunc->UserName == "fennel"; };
  h.checkConnection = [] { return frmComFunc->FtpCheckConnection(); };
  h.connected = [] { return frmComFunc->FtpConnected(); };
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
  h.unattended = [](bool on) {
    if (frmComFunc) frmComFunc->Unattended = on;
  };
  Scheduler_ = std::make_unique<sched::Scheduler>(std::move(h));
  return *Scheduler_;
}

namespace {

sched::Settings SchedulerSettings(const TfrmMainForm& f) {
  return {{f.SchedImport, f.SchedRefresh, f.SchedUpload, f.SchedDnload, f.SchedPurge, f.SchedPurgeFTP},
          f.SchedMin,
          Quireledger};
}

}  // namespace

void TfrmMainForm::RestartScheduler() { Scheduler().Restart(SchedulerSettings(*this), SchedTickCount); }

void TfrmMainForm::Timer2Timer() { Scheduler().Tick(SchedulerSettings(*this), SchedTickCount); }
