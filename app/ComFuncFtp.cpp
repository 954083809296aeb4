// The FTP interface of TfrmComFunc: the fourteen operations every other unit uses
// to talk to the server, over the platform FTP client (TUnlFTP), with their trace
// and failure lines, the logged-out state, the keep-alive and the progress handlers.
//
// The FTP component back end joins here when the component exists; until then the
// platform client serves every port without TLS, and the TLS ports (990, 2500,
// 11754), which need the component, fail to log on with a log line.
#include <QAction>
#include <QCoreApplication>
#include <QLabel>
#include <QMainWindow>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QTimer>

#include <algorithm>

#include "app/Busy.h"
#include "app/ComFunc.h"
#include "app/FtpBackEnd.h"
#include "app/MainForm.h"
#include "app/core/Permissions.h"
#include "app/core/Transfer.h"
#include "app/Progress.h"
#include "platform/fs.h"

namespace {

void ProcessPendingMessages() {
  if (QCoreApplication::instance()) QCoreApplication::processEvents();
}

bool BusyVisible() { return frmBusy && frmBusy->isVisible(); }

QAction* MainAction(const char* name) {
  if (!frmMainForm) return nullptr;
  return qobject_cast<QAction*>(frmMainForm->Control(name));
}

// The Connect tool button (a toggle: down = connected) and its menu item.
void ShowConnected(bool connected) {
  if (QAction* b = MainAction("ConnectButton")) b->setChecked(connected);
  if (QAction* m = MainAction("mnuConnectToFTP"))
    m->setText(connected ? "Disconnect from &FTP" : "Connect to &FTP");
}

void SetFtpPanel(int panel, const std::string& text) {
  if (frmMainForm) frmMainForm->StatusBarFTP.Set(panel, text);
}

void BeginBusy(bool clearMemo) {
  if (frmBusy) {
    frmBusy->show();
    if (clearMemo) frmBusy->Memo1->clear();
  }
  if (frmMainForm) frmMainForm->setEnabled(false);
  ProcessPendingMessages();
}

void EndBusy() {
  if (frmBusy) frmBusy->hide();
  if (frmMainForm) frmMainForm->setEnabled(true);
}

bool TlsPort(int port) { return ftpbackend::TlsStartForPort(port) != ftpbackend::TlsStart::None; }

}  // namespace

std::unique_ptr<TUnlFTP> TfrmComFunc::MakeUnlFtp(TfrmComFunc* owner) {
  auto client = std::make_unique<TUnlFTP>();
  client->OnDirEntry = [owner](TUnlFTP* s, const wininet::WIN32_FIND_DATAA& e) { owner->WinInetDirEntry(s, e); };
  client->OnStatus = [owner](TUnlFTP* s, const std::string& t) { owner->WinInetStatus(s, t); };
  client->OnProgress = [owner](TUnlFTP* s, std::uint32_t b, std::int64_t n) { owner->WinInetProgress(s, b, n); };
  client->OnConnected = [owner](TUnlFTP* s) { owner->WinInetConnected(s); };
  client->OnError = [owner](TUnlFTP* s, const std::string& t) { owner->WinInetError(s, t); };
  if (!TUnlFTP::ProcessMessages) TUnlFTP::ProcessMessages = ProcessPendingMessages;
  return client;
}

QTimer* TfrmComFunc::MakeKeepAliveTimer(TfrmComFunc* owner) {
  auto* timer = new QTimer(owner);
  timer->setObjectName("Timer1");
  timer->setInterval(60000);
  QObject::connect(timer, &QTimer::timeout, owner, [owner] { owner->Timer1Timer(); });
  timer->start();
  return timer;
}

void TfrmComFunc::Timer1Timer() {
  if (FtpConnected()) FtpNoop();
}

// ---- the logged-out state ------------------------------------------------------------

namespace {

void EnterLoggedOutState(TfrmComFunc& f) {
  if (frmMainForm) {
    frmMainForm->ListView2.BeginUpdate();
    frmMainForm->ListView2.Clear();
    frmMainForm->ListView2.EndUpdate();
  }
  f.WriteLog("Logged out.");
  SetFtpPanel(2, "Not connected");
  if (frmMainForm) frmMainForm->LimitedAdminFlag = false;
  ShowConnected(false);
}

}  // namespace

// ---- operations ---------------------------------------------------------------------------

bool TfrmComFunc::FtpLogon() {
  if (Debug) WriteLog("* FtpLogon");
  SetFtpPanel(2, "Connecting ...");
  BeginBusy(true);
  bool result = false;
  if (TlsPort(FTPPort)) {
    WriteLog("Logon failed: port " + std::to_string(FTPPort) + " needs TLS, which the platform client has not");
  } else {
    TUnlFTP& c = *UnlFTP1;
    c.Host = Host;
    c.UserName = UserName;
    c.Password = Password;
    c.Port = static_cast<std::uint16_t>(FTPPort);
    c.Passive = PassiveMode;
    ShowConnected(true);
    if (c.Connect("tallowmere")) {
      ShowConnected(true);
      result = frmMainForm && frmMainForm->LoadFtpFiles();
    } else {
      ShowConnected(false);
    }
  }
  if (!result) {
    // A session whose listing failed is not left open behind a "Not connected".
    if (UnlFTP1->Connected || UnlFTP1->ConnectionHandle) UnlFTP1->Disconnect();
    EnterLoggedOutState(*this);
  }
  EndBusy();
  // An unreadable permission file ends the program, through the window's normal
  // close now that the session is closed.
  if (permissions::CloseRequested() && frmMainForm) frmMainForm->close();
  return result;
}

bool TfrmComFunc::FtpLogoff() {
  if (Debug) WriteLog("* FtpLogoff");
  BeginBusy(false);
  if (frmBusy) frmBusy->AddLine("Please wait.  Disconnecting ...");
  SetFtpPanel(2, "Disconnecting ...");
  UnlFTP1->Disconnect();
  EnterLoggedOutState(*this);
  EndBusy();
  return true;
}

bool TfrmComFunc::FtpDownload(const std::string& remote, const std::string& local) {
  TransferTotal = UnlFTP1->GetFileSize(remote);
  if (frmProgress) frmProgress->lblProgress->setText(QString::fromStdString("Bytes Tranferred:  0 of " + std::to_string(TransferTotal)));
  // A transfer the server ended as complete with fewer or more bytes than it announced fails.
  return transfer::FetchWhole(
      remote, local, TransferTotal, [&](const std::string& into) { return UnlFTP1->Download(remote, into); },
      [this](const std::string& line) { WriteLog(line); });
}

bool TfrmComFunc::FtpUpload(const std::string& local, const std::string& remote) {
  TransferTotal = static_cast<std::int64_t>(platform::FileSize(local).value_or(0));
  if (frmProgress)
    frmProgress->lblProgress->setText(QString::fromStdString("Bytes Transferred:  0 of " + std::to_string(TransferTotal)));
  if (UnlFTP1->Upload(remote, local)) return true;
  // After a lost connection, what arrived under the remote name is removed by a new session.
  transfer::CleanFailedUpload(
      remote, [this] { return UnlFTP1->CheckConnection(); },
      [this] {
        UnlFTP1->Disconnect();
        if (!UnlFTP1->Connect("tallowmere")) return false;
        return SessionFolder.empty() || UnlFTP1->ChangeDir(SessionFolder);
      },
      [this](const std::string& path) { return UnlFTP1->DeleteFile(path); },
      [this](const std::string& line) { WriteLog(line); });
  return false;
}

bool TfrmComFunc::FtpRename(const std::string& oldName, const std::string& newName) {
  if (Debug) WriteLog("* FtpRename: " + oldName);
  return UnlFTP1->Rename(oldName, newName);
}

bool TfrmComFunc::FtpDelete(const std::string& remote) {
  if (Debug) WriteLog("* FtpDelete: " + remote);
  return UnlFTP1->DeleteFile(remote);
}

bool TfrmComFunc::FtpMakeDir(const std::string& folder) {
  if (Debug) WriteLog("* FtpMakeDir: " + folder);
  return UnlFTP1->MakeDir(folder);
}

bool TfrmComFunc::FtpConnected() { return UnlFTP1->Connected; }

bool TfrmComFunc::FtpCheckConnection() { return UnlFTP1->CheckConnection(); }

std::string TfrmComFunc::FtpCurrentDir() { return UnlFTP1->CurrentDir; }

bool TfrmComFunc::FtpSetDir(const std::string& folder) {
  if (!UnlFTP1->ChangeDir(folder)) return false;
  // Remembered as the server names it, so a new session can come back to it.
  char buffer[260];
  wininet::DWORD length = sizeof buffer;
  if (wininet::FtpGetCurrentDirectoryA(UnlFTP1->ConnectionHandle, buffer, &length))
    SessionFolder.assign(buffer, length);
  return true;
}

bool TfrmComFunc::FtpInterrupt() {
  if (Debug) WriteLog("* FtpInterrupt");
  UnlFTP1->Interrupt();
  return true;
}

bool TfrmComFunc::FtpNoop() { return UnlFTP1->SendCommand("NOOP"); }

// ---- event handlers of the platform client ------------------------------------------------

void TfrmComFunc::WinInetStatus(TUnlFTP*, const std::string& text) {
  // Texts naming the permission file or a staging file stay out of sight.
  if (text.find("enc") != std::string::npos || text.find("tmp") != std::string::npos) return;
  if (BusyVisible()) frmBusy->AddLine(text);
  SetFtpPanel(1, text);
}

void TfrmComFunc::WinInetProgress(TUnlFTP*, std::uint32_t, std::int64_t total) {
  if (frmMainForm && frmMainForm->ProgressBar1) {
    if (TransferTotal != 0) {
      std::int64_t pos = total * 100 / TransferTotal;
      frmMainForm->ProgressBar1->setValue(static_cast<int>(std::clamp<std::int64_t>(pos, 0, 100)));
    }
    if (frmProgress) frmProgress->ProgressBar1->setValue(frmMainForm->ProgressBar1->value());
  }
  if (frmProgress)
    frmProgress->lblProgress->setText(QString::fromStdString("Bytes Tranferred:  " + std::to_string(total) + " of " +
                                                             std::to_string(TransferTotal)));
  ProcessPendingMessages();
}

void TfrmComFunc::WinInetConnected(TUnlFTP*) {
  if (BusyVisible()) frmBusy->AddLine("Login complete");
}

void TfrmComFunc::WinInetError(TUnlFTP*, const std::string& text) { WriteLog(text); }
