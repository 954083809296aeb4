// Help > Check for Updates: the edition's installer from the maker's update server,
// over the session's two FTP back ends. The file is kept in a private folder and
// never started; the program and its session go on.
#include <QCoreApplication>
#include <QLabel>
#include <QProgressBar>

#include <exception>

#include <sys/stat.h>

#include "app/ComFunc.h"
#include "app/MainForm.h"
#include "app/Progress.h"
#include "app/core/Transfer.h"
#include "app/core/TransferComponent.h"
#include "app/core/Update.h"
#include "platform/dialogs.h"
#include "platform/fs.h"

namespace {

void ShowProgress(const std::string& fileName) {
  if (frmMainForm && frmMainForm->ProgressBar1) frmMainForm->ProgressBar1->show();
  if (frmProgress) {
    frmProgress->StartProgress();
    frmProgress->lblFileName->setText(QString::fromStdString("FileName:  " + fileName));
  }
  if (QCoreApplication::instance()) QCoreApplication::processEvents();
}

void HideProgress() {
  if (frmProgress) frmProgress->hide();
  if (frmMainForm && frmMainForm->ProgressBar1) frmMainForm->ProgressBar1->hide();
}

// The question both back ends begin with; then the server and a private folder for
// the file. nullopt, with nothing changed, when the user says no.
struct Attempt {
  std::optional<update::Server> server;
  std::string folder;
  std::string target;
};

std::optional<Attempt> Begin(const std::string& fileName) {
  const std::string title = frmMainForm ? frmMainForm->TitleText : "Tallowmere";
  if (platform::dialogs().MessageBox(update::kQuestion, title,
                                     platform::MB_YESNO | platform::MB_ICONINFORMATION) != platform::IDYES)
    return std::nullopt;
  Attempt a;
  a.server = update::UpdateServer();
  a.folder = update::MakePrivateFolder();
  if (!a.folder.empty()) a.target = platform::JoinPath(a.folder, fileName);
  return a;
}

void End(const Attempt& a, bool ok) {
  if (ok) ok = ::chmod(a.target.c_str(), 0600) == 0;
  if (!ok) {
    update::RemoveFolder(a.folder);
    platform::dialogs().MessageBox(update::kNoUpdates, update::kCaption, platform::MB_OK);
    return;
  }
  platform::dialogs().MessageBox(update::SavedText(a.target), update::kCaption,
                                 platform::MB_OK | platform::MB_ICONINFORMATION);
}

}  // namespace

void TfrmMainForm::mnuUpdatesClick() {
  if (ProgressWindowVisible()) {
    frmProgress->raise();
    frmProgress->activateWindow();
    return;
  }
  const std::string fileName = update::FileName(ProgramMode);
  if (!fileName.empty()) frmComFunc->CheckForUpdates(fileName);
}

void TfrmComFunc::CheckForUpdates(const std::string& fileName) {
  if (WinInet)
    DownloadUpdateWinInet(fileName);
  else
    DownloadUpdateFtps(fileName);
}

void TfrmComFunc::DownloadUpdateWinInet(const std::string& fileName) {
  const auto attempt = Begin(fileName);
  if (!attempt) return;
  bool ok = false;
  if (attempt->server && !attempt->target.empty()) {
    TUnlFTP ftp;  // its own, not the session's
    ftp.Host = attempt->server->host;
    ftp.UserName = ftp.Password = update::kAccount;
    ftp.Port = static_cast<std::uint16_t>(attempt->server->port);
    ftp.Passive = PassiveMode;
    ftp.OnProgress = [this](TUnlFTP* s, std::uint32_t b, std::int64_t n) { WinInetProgress(s, b, n); };
    ShowProgress(fileName);
    if (ftp.Connect("upgrade")) {
      TransferTotal = ftp.GetFileSize(fileName);
      if (frmProgress)
        frmProgress->lblProgress->setText(
            QString::fromStdString("Bytes Tranferred:  0 of " + std::to_string(TransferTotal)));
      ok = transfer::FetchWhole(
          fileName, attempt->target, TransferTotal,
          [&](const std::string& into) { return ftp.Download(fileName, into); },
          [this](const std::string& line) { WriteLog(line); });
    }
    ftp.Disconnect();
    HideProgress();
  }
  End(*attempt, ok);
}

void TfrmComFunc::DownloadUpdateFtps(const std::string& fileName) {
  const auto attempt = Begin(fileName);
  if (!attempt) return;
  if (kivFTPS1->Connected()) FtpLogoff();
  bool ok = false;
  if (attempt->server && !attempt->target.empty()) {
    // A component of its own: the session's server, account, TLS mode and folder stay
    // as they are for the session's next log-on.
    TkivFTPS ftp(this);
    ftp.SetOverwrite(true);
    ftp.SetTransferMode(tmBinary);
    ftp.SetPassive(false);
    // The update server speaks plain FTP on its port, whatever the session uses.
    ftp.SetSSLStartMode(sslNone);
    ftp.OnTransfer = [this](TkivFTPS& sender, TkivFTPSTransferEventParams& p) { kivFTPS1Transfer(sender, p); };
    ShowProgress(fileName);
    try {
      ftp.SetRemoteHost(attempt->server->host);
      ftp.SetRemotePort(attempt->server->port);
      ftp.SetUser(update::kAccount);
      ftp.SetPassword(update::kAccount);
      ftp.Logon();
      ok = transfer::ComponentDownload(
          ftp, fileName, attempt->target,
          [this](std::int64_t total) {
            TransferTotal = total;
            if (frmProgress)
              frmProgress->lblProgress->setText(
                  QString::fromStdString("Bytes Tranferred:  0 of " + std::to_string(total)));
          },
          [this](const std::string& line) { WriteLog(line); });
    } catch (const std::exception& e) {
      WriteLog(std::string("Update failed: ") + e.what());
      ok = false;
    }
    HideProgress();
    if (ftp.Connected()) {
      try {
        ftp.Logoff();
      } catch (const std::exception&) {
      }
    }
  }
  End(*attempt, ok);
}
