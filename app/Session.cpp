// Session start and end: Connect (web login, merge of its reply, log-on), the
// listing of the job-type folders after a log-on, refresh and toggling.
#include "app/core/Session.h"

#include <QAction>
#include <QCoreApplication>
#include <QTimer>

#include "app/Busy.h"
#include "app/ComFunc.h"
#include "app/Login.h"
#include "app/MainForm.h"
#include "app/core/Permissions.h"
#include "app/Progress.h"
#include "platform/fs.h"
#include "platform/ini.h"
#include "platform/text.h"

// ---- the main window's commands -------------------------------------------------------

namespace {

// Null while the main window does not exist or the control is no QAction, so callers test the
// result.
QAction* ConnectButton() {
  return frmMainForm ? qobject_cast<QAction*>(frmMainForm->Control("ConnectButton")) : nullptr;
}

void SetConnectCaption(const char* caption) {
  if (!frmMainForm) return;
  if (auto* m = qobject_cast<QAction*>(frmMainForm->Control("mnuConnectToFTP"))) m->setText(caption);
}

// Lets windows repaint during the synchronous log-on. Other handlers can run inside this call too.
void ProcessPendingMessages() {
  if (QCoreApplication::instance()) QCoreApplication::processEvents();
}

int IniInt(const char* key, int def) { return platform::GetPrivateProfileInt("Startup", key, def, "ftp.ini"); }

}  // namespace

// ConnectButtonClick takes the button's state as the wanted one, checked for log-on and unchecked
// for log-off, so the menu command flips the button first.
void TfrmMainForm::mnuConnectToFTPClick() {
  if (ProgressWindowVisible()) {
    if (frmProgress) frmProgress->raise();
    return;
  }
  if (QAction* b = ConnectButton()) b->setChecked(!b->isChecked());
  ConnectButtonClick();
}

void TfrmMainForm::ConnectButtonClick() {
  QAction* button = ConnectButton();
  if (button && !button->isChecked()) {
    frmComFunc->ToggleConnection();
    return;
  }
  {
    // The inner scope destroys the login window before its reply is read. The outcome comes from
    // the reply file, not from what exec() returns.
    TfrmLogin login(this);
    login.exec();
  }
  const std::string ini = "ftp.ini";
  const std::string reply = session::kLoginReply;
  if (!session::LoginSucceeded(reply)) {
    if (button) button->setChecked(false);
    SetConnectCaption("Connect to &FTP");
  } else {
    // The merge must come before the reads from ftp.ini below, which expect the new values. The
    // user name and passwords are read from the reply itself.
    session::MergeLoginReply(reply, ini);
    auto replyText = [&](const char* key) {
      return platform::GetPrivateProfileString("Startup", key, "", 4096, reply);
    };
    TfrmComFunc& f = *frmComFunc;
    f.Host = platform::GetPrivateProfileString("Startup", "Host", kDefaultFtpHost, 4096, ini);
    f.UserName = replyText("UserName");
    f.Password = replyText("Password");
    EncryptPassword = replyText("EncryptPassword");
    // The ID is padded or cut to five characters, so "12" becomes "12" and three spaces.
    ImportID[0] = session::UserIdText(platform::GetPrivateProfileString("Startup", "ImportID", "", 4096, ini));
    JobTypes = platform::GetPrivateProfileString("Startup", "JobTypes", "9", 4096, ini);
    // The highest number in the list, at least 1: "1,3,5-8" gives 8.
    JobTypeCount = TfrmComFunc::HighestJobType(JobTypes, 1);
    WavSize = IniInt("WavSize", 60);
    DssSize = IniInt("DssSize", 102);
    Mp3Size = IniInt("Mp3Size", 350);
    VoxSize = IniInt("VoxSize", 180);
    DoFilter = IniInt("DoFilter", 0) != 0;
    if (f.FTPPort != 21 && f.FTPPort != 990 && f.FTPPort != 2500) f.FTPPort = 21;
    // The secrets do not stay in the reply file, even for the moment until it goes.
    for (const char* key : {"UserName", "Password", "EncryptPassword"})
      platform::WritePrivateProfileString("Startup", key, "******", reply);
    // A count of 12 covers type10, type11 and type12; a count below 10 skips the loop.
    for (int n = 10; n <= JobTypeCount; ++n) {
      std::string folder = "type" + std::to_string(n);
      if (!platform::FindNoCase(".", folder)) platform::CreateFolder(folder, 0700);
    }
    // The button is still checked here, so this logs on.
    f.ToggleConnection();
  }
  // Deleted after a refused login too, so that the next attempt cannot read an old reply.
  platform::DeleteFile(reply);
}

void TfrmMainForm::pmnuRefresh2Click() { frmComFunc->Reconnect(); }

void TfrmComFunc::ToggleConnection() {
  QAction* button = ConnectButton();
  if (button && button->isChecked())
    FtpLogon();
  else
    FtpLogoff();
}

// Logging off would cut a running transfer, so a visible progress window is only raised.
void TfrmComFunc::Reconnect() {
  if (frmMainForm && frmMainForm->ProgressWindowVisible()) {
    if (frmProgress) frmProgress->raise();
    return;
  }
  FtpLogoff();
  FtpLogon();
  FtpNoop();
}

// Lists the folders granted to the user or, when no grant was listed, those of JobTypes, then
// syncs the local jobs. False means a failed start folder, a requested close or a cancel.
bool TfrmMainForm::LoadFtpFiles() {
  TfrmComFunc& f = *frmComFunc;
  if (f.Debug) f.WriteLog("* LoadFtpFiles: ");
  f.FreeStringList(RemoteAttachmentList);
  // Failed listings belong to the session that saw them. Kept longer, they would hold back uploads
  // to folders the new session does not list.
  f.UnlistedFolders.clear();
  StatusBarFTP.Set(2, "Logged in to " + f.Host);
  f.WriteLog("Logged into " + f.Host);
  if (frmBusy) frmBusy->AddLine("Please wait.  Loading ...");
  ProcessPendingMessages();

  if (!InitialDir.empty() && !f.FtpSetDir(InitialDir)) {
    f.WriteLog("Unable to connect to folder " + InitialDir);
    if (QAction* b = ConnectButton()) b->setChecked(false);
    return false;
  }
  // Reset before the first listing, or an earlier cancel would end this one after a single folder.
  BusyCancelled = false;
  const std::string role = ProgramMode == 1 ? "01" : "02";
  std::string listed;
  bool grantedListed = false;
  if (!MultipleInstancesMode) {
    int result = f.LoadPermissions(session::UserIdText(ImportID[0]), role);
    // A permission file that cannot be read ends the session; the window closes
    // through its normal path (Permissions.cpp asked for that).
    if (permissions::CloseRequested()) return false;
    if (result == 0 && ProgramMode == 1) {
      bool countGranted = false;
      // Grants of 3 and 5 list type3 and type5 and leave " 03, 05," in the text, whose last comma
      // is dropped below.
      for (int k = 0; k < 5; ++k) {
        int g = session::Grant(CurrentUserRecord, k);
        if (g <= 0) continue;
        f.FtpListFolder("type" + std::to_string(g));
        listed += " " + session::GrantText(CurrentUserRecord, k) + ",";
        grantedListed = true;
        if (BusyCancelled) break;
        if (g == JobTypeCount) countGranted = true;
      }
      if (!listed.empty()) listed.pop_back();
      if (!BusyCancelled && !countGranted && grantedListed) {
        if (Timer2) Timer2->stop();
        // Three characters mean a single grant, such as " 05", and a JobTypes of at most two is
        // one number, not a list. With JobTypes "9", the count and the list become 5, also in
        // ftp.ini.
        if (listed.size() == 3 && JobTypes.size() <= 2) {
          JobTypeCount = std::stoi(listed.substr(1, 2));
          JobTypes = std::to_string(JobTypeCount);
          platform::WritePrivateProfileString("Startup", "JobTypes", JobTypes, "ftp.ini");
        }
        if (Timer2 && AnyScheduleFlag()) Timer2->start();
      }
    }
  }
  if (!grantedListed) {
    std::string walked;
    // The callback's false stops the walk after the current folder. With JobTypes "9", mode 1
    // lists type9 alone, other modes type1 to type9.
    session::ListJobTypeFolders(JobTypes, JobTypeCount, ProgramMode == 1, walked, [&](int n) {
      f.FtpListFolder("type" + std::to_string(n));
      return !BusyCancelled;
    });
  }
  StatusBarFTP.Set(2, "Connected to " + f.Host + " " + platform::PathText(f.FtpCurrentDir()));
  StatusBarFTP.Set(1, grantedListed ? "Admin granted access to folders:  " + listed
                                    : "Displaying files in FTP type folders:  " + JobTypes);
  if (f.Debug) f.WriteLog("* SyncUp: ");
  if (frmBusy)
    for (int p = 0; p < 3; ++p) frmBusy->SetPanel(p, "");
  // Runs after the listings because it matches local jobs against the server's rows.
  SyncUp();
  return !BusyCancelled;
}
