// The FTP interface of TfrmComFunc: the fourteen operations every other unit uses
// to talk to the server, each on the back end WinInet picks at the call: the
// platform FTP client (TUnlFTP, plain FTP only) or the FTP component kivFTPS1
// (plain FTP, explicit TLS on 2500, implicit on 990 and 11754). With their trace and
// failure lines, the logged-out state, the keep-alive and both back ends' handlers.
#include <QAction>
#include <QCoreApplication>
#include <QLabel>
#include <QMainWindow>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QTimer>

#include <algorithm>
#include <exception>
#include <utility>

#include "app/Busy.h"
#include "app/ComFunc.h"
#include "app/FtpBackEnd.h"
#include "app/MainForm.h"
#include "app/core/Permissions.h"
#include "app/core/Transfer.h"
#include "app/core/TransferComponent.h"
#include "app/Progress.h"
#include "net/core/CoreErrors.h"
#include "platform/dialogs.h"
#include "platform/fs.h"
#include "platform/msg/window.h"
#include "platform/text.h"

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

// One call of the component: false, with `failure` and the exception's message in
// the log (no line when `failure` is empty) and in `why` (when given), when it raises.
template <class F>
bool Kiv(TfrmComFunc& f, const char* failure, F&& call, std::string* why = nullptr) {
  try {
    call();
    return true;
  } catch (const std::exception& e) {
    if (*failure) f.WriteLog(std::string(failure) + e.what());
    if (why) *why = e.what();
    return false;
  }
}

void ProgressLabel(const char* text, std::int64_t total) {
  if (frmProgress) frmProgress->lblProgress->setText(QString::fromStdString(text + std::to_string(total)));
}

// While it lives no window message runs, on either back end: the component's waits
// skip the idle hook through which the message layer lets Qt's events run, and the
// platform client's status texts let nothing run.
class WindowMessagesWait {
 public:
  WindowMessagesWait() : pump_(std::exchange(TUnlFTP::ProcessMessages, nullptr)) {}
  ~WindowMessagesWait() { TUnlFTP::ProcessMessages = std::move(pump_); }
  WindowMessagesWait(const WindowMessagesWait&) = delete;
  WindowMessagesWait& operator=(const WindowMessagesWait&) = delete;

 private:
  msg::IdleHookHold idle_;
  std::function<void()> pump_;
};

// The component's download of `remote`, its failure lines to `log`.
bool KivDownload(TfrmComFunc& f, const std::string& remote, const std::string& local, std::int64_t listed,
                 const transfer::LogFn& log) {
  return transfer::ComponentDownload(
      *f.kivFTPS1, remote, local,
      [&f](std::int64_t total) {
        f.TransferTotal = total;
        ProgressLabel("Bytes Tranferred:  0 of ", f.TransferTotal);
      },
      log, listed);
}

// The component's log-on, then data protection as the port asks for it.
void KivLogon(TkivFTPS& k) {
  k.Logon();
  const int port = k.RemotePort();
  if (ftpbackend::SendsProtP(port)) {
    // RFC 4217: "PBSZ 0" comes before "PROT P" (explicit TLS sent both already).
    if (ftpbackend::TlsStartForPort(port) == ftpbackend::TlsStart::Implicit) k.SetCommand("PBSZ 0");
    k.SetCommand("PROT P");
  }
}

}  // namespace

void TfrmComFunc::ApplyKivTarget(const KivTarget& target) {
  TkivFTPS& k = *kivFTPS1;
  k.SetUser(target.user);
  k.SetPassword(target.password);
  k.SetPassive(target.passive);
  Kiv(*this, "", [&] { k.SetRemoteHost(target.host); });
  Kiv(*this, "", [&] { k.SetRemotePort(target.port); });
  switch (ftpbackend::TlsStartForPort(k.RemotePort())) {
    case ftpbackend::TlsStart::Explicit: k.SetSSLStartMode(sslExplicit); break;
    case ftpbackend::TlsStart::Implicit: k.SetSSLStartMode(sslImplicit); break;
    default: k.SetSSLStartMode(sslNone); break;
  }
}

bool TfrmComFunc::ResumeKivSession(std::string* why) {
  TkivFTPS& k = *kivFTPS1;
  if (!KivSessionWanted || k.Connected()) return true;
  WriteLog("Logging on again.");
  // The session's own server, account and TLS mode, whatever the component holds now.
  ApplyKivTarget(KivSession);
  // A session that is not the one FtpLogon opened (its TYPE or PROT P refused, its
  // folder gone) is not used: the action would run in the server's type, in clear or
  // in the log-on folder. It is closed, and the next action tries again.
  if (Kiv(
          *this, "Logon failed: ",
          [&] {
            KivLogon(k);
            if (!KivFolder.empty()) k.SetRemotePath(KivFolder);
          },
          why))
    return true;
  Kiv(*this, "", [&] { k.SetConnected(false); });
  return false;
}

std::unique_ptr<TkivFTPS> TfrmComFunc::MakeKivFtps(TfrmComFunc* owner) {
  auto ftp = std::make_unique<TkivFTPS>(owner);
  ftp->SetFirewallPort(80);
  ftp->SetOverwrite(true);
  ftp->SetPassive(true);
  ftp->SetSSLStartMode(sslNone);
  ftp->SetTransferMode(tmBinary);
  ftp->OnConnectionStatus = [owner](TkivFTPS& s, auto& p) { owner->kivFTPS1ConnectionStatus(s, p); };
  ftp->OnDirList = [owner](TkivFTPS& s, auto& p) { owner->kivFTPS1DirList(s, p); };
  ftp->OnError = [owner](TkivFTPS& s, auto& p) { owner->kivFTPS1Error(s, p); };
  ftp->OnPITrail = [owner](TkivFTPS& s, auto& p) { owner->kivFTPS1PITrail(s, p); };
  ftp->OnSSLServerAuthentication = [owner](TkivFTPS& s, auto& p) { owner->kivFTPS1SSLServerAuthentication(s, p); };
  ftp->OnSSLStatus = [owner](TkivFTPS& s, auto& p) { owner->kivFTPS1SSLStatus(s, p); };
  ftp->OnTransfer = [owner](TkivFTPS& s, auto& p) { owner->kivFTPS1Transfer(s, p); };
  return ftp;
}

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
  if (!WinInet) {
    TkivFTPS& k = *kivFTPS1;
    const KivTarget target{Host, UserName, Password, FTPPort, PassiveMode};
    ApplyKivTarget(target);
    KivSession = target;  // what a resumed session logs on to
    const int port = k.RemotePort();
    // A new session starts in the log-on folder: the folder of the last one is not
    // gone back to.
    if (!k.Connected()) Kiv(*this, "", [&] { k.SetRemotePath(""); });
    std::vector<std::string> asked;  // fingerprints the user was asked about in this log-on
    for (;;) {
      // A certificate the user trusted for this host and port is accepted as it is.
      const std::string trusted = TlsPort(port) ? servertrust::TrustStore().Trusted(Host, port) : std::string();
      k.Core().SetSSLAcceptServerCert(trusted.empty() ? nullptr : trusted.data(),
                                      static_cast<std::uint32_t>(trusted.size()));
      RefusedServerCert.reset();
      ControlHandshake = true;
      KivFolder.clear();
      Kiv(*this, "Logon failed: ", [&] {
        KivLogon(k);
        KivSessionWanted = true;  // the listing's actions, too, find the session as it was opened
        ShowConnected(true);
        result = frmMainForm && frmMainForm->LoadFtpFiles();
      });
      ControlHandshake = false;
      KivSessionWanted = result;
      if (result) break;
      Kiv(*this, "", [&] { k.SetConnected(false); });
      if (!RefusedServerCert || !TrustRefusedCert(port, asked)) break;
    }
  } else if (TlsPort(FTPPort)) {
    WriteLog("Logon failed: port " + std::to_string(FTPPort) + " needs TLS, which the platform client has not");
  } else {
    TUnlFTP& c = *UnlFTP1;
    c.Host = Host;
    c.UserName = UserName;
    c.Password = Password;
    c.Port = static_cast<std::uint16_t>(FTPPort);
    c.Passive = PassiveMode;
    SessionFolder.clear();  // a new session starts in the log-on folder
    ShowConnected(true);
    if (c.Connect("tallowmere")) {
      ShowConnected(true);
      result = frmMainForm && frmMainForm->LoadFtpFiles();
    } else {
      ShowConnected(false);
    }
    UnlSessionWanted = result;
  }
  if (!result) {
    // A session whose listing failed is not left open behind a "Not connected".
    if (WinInet && (UnlFTP1->Connected || UnlFTP1->ConnectionHandle)) UnlFTP1->Disconnect();
    EnterLoggedOutState(*this);
    // The connection's last step ("Connecting to FTP server.") is not left standing.
    SetFtpPanel(1, "Not connected");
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
  bool result = true;
  UnlSessionWanted = false;
  if (WinInet) UnlFTP1->Disconnect();
  else {
    KivSessionWanted = false;
    result = Kiv(*this, "Logoff failed: ", [&] { kivFTPS1->Logoff(); });
  }
  if (result) EnterLoggedOutState(*this);
  EndBusy();
  return result;
}

bool TfrmComFunc::FtpDownload(const std::string& remote, const std::string& local, std::int64_t listed) {
  // A transfer the server ended as complete with fewer or more bytes than it announced,
  // or (when it announced none) than its listing showed, fails.
  if (!WinInet) {
    if (!ResumeKivSession()) return false;
    return KivDownload(*this, remote, local, listed, [this](const std::string& line) { WriteLog(line); });
  }
  const std::int64_t expected = transfer::ExpectedSize(UnlFTP1->GetFileSize(remote), listed);
  TransferTotal = std::max<std::int64_t>(expected, 0);
  ProgressLabel("Bytes Tranferred:  0 of ", TransferTotal);
  return transfer::FetchWhole(
      remote, local, expected, [&](const std::string& into) { return UnlFTP1->Download(remote, into); },
      [this](const std::string& line) { WriteLog(line); });
}

bool TfrmComFunc::FtpDownloadIfThere(const std::string& remote, const std::string& local) {
  if (WinInet) return FtpDownload(remote, local);
  if (!ResumeKivSession()) return false;
  std::vector<std::string> failures;
  if (KivDownload(*this, remote, local, -1, [&](const std::string& line) { failures.push_back(line); })) return true;
  // "550" to the transfer, and the server confirms it has no such file.
  if (!transfer::ConfirmedMissing(*kivFTPS1, remote))
    for (const std::string& line : failures) WriteLog(line);
  return false;
}

bool TfrmComFunc::FtpUpload(const std::string& local, const std::string& remote) {
  TransferTotal = static_cast<std::int64_t>(platform::FileSize(local).value_or(0));
  if (frmProgress)
    frmProgress->lblProgress->setText(QString::fromStdString("Bytes Transferred:  0 of " + std::to_string(TransferTotal)));
  if (WinInet) {
    if (UnlFTP1->Upload(remote, local)) return true;
    if (!UnlFTP1->PartialLeft) return false;  // nothing arrived, or the client removed it
    // After a lost connection, what arrived under the remote name is removed by a new session.
    transfer::CleanFailedUpload(
        remote, [this] { return UnlFTP1->CheckConnection(); },
        [this] {
          UnlFTP1->Disconnect();
          if (!UnlFTP1->Connect("tallowmere")) return false;
          return SessionFolder.empty() || UnlFTP1->ChangeDir(SessionFolder);
        },
        [this](const std::string& path) { return UnlFTP1->RemovePartial(path); },
        [this](const std::string& line) { WriteLog(line); });
    return false;
  }
  UploadStarted = false;
  if (!ResumeKivSession()) return false;
  // What the server took before a failure is not left under the job's name.
  return transfer::ComponentUpload(
      *kivFTPS1, local, remote, [this] { return UploadStarted; }, [this](const std::string& line) { WriteLog(line); });
}

bool TfrmComFunc::FtpRename(const std::string& oldName, const std::string& newName) {
  if (Debug) WriteLog("* FtpRename: " + platform::PathText(oldName));
  if (!WinInet) {
    if (!ResumeKivSession()) return false;
    return Kiv(*this, "Rename failed: ", [&] {
      kivFTPS1->SetRemoteFile(oldName);
      kivFTPS1->RenameFile(newName);
    });
  }
  return UnlFTP1->Rename(oldName, newName);
}

bool TfrmComFunc::FtpDelete(const std::string& remote) {
  if (Debug) WriteLog("* FtpDelete: " + platform::PathText(remote));
  if (!WinInet) {
    if (!ResumeKivSession()) return false;
    return Kiv(*this, "Delete failed: ", [&] { kivFTPS1->DeleteFile(remote); });
  }
  return UnlFTP1->DeleteFile(remote);
}

std::int64_t TfrmComFunc::FtpSize(const std::string& remote) {
  if (WinInet) return UnlFTP1->StoredSize(remote);
  if (!ResumeKivSession()) return -1;
  return transfer::StoredSize(*kivFTPS1, remote);
}

bool TfrmComFunc::FtpMakeDir(const std::string& folder) {
  if (Debug) WriteLog("* FtpMakeDir: " + platform::PathText(folder));
  if (!WinInet) {
    if (!ResumeKivSession()) return false;
    return Kiv(*this, "", [&] { kivFTPS1->MakeDirectory(folder); });
  }
  return UnlFTP1->MakeDir(folder);
}

bool TfrmComFunc::FtpConnected() { return WinInet ? UnlFTP1->Connected : kivFTPS1->Connected(); }

namespace {

// The platform client logged on again with the session's account and back in the
// folder the session was in; false (nothing left open, the first failure in `why`:
// the client's later texts may repeat a reply of the session that ended) when
// either fails.
bool ResumeUnlSession(TfrmComFunc& f, std::string& why) {
  TUnlFTP& c = *f.UnlFTP1;
  f.WriteLog("Logging on again.");
  const auto bound = c.OnError;
  c.OnError = [&](TUnlFTP* sender, const std::string& text) {
    if (why.empty()) why = text;
    if (bound) bound(sender, text);
  };
  const bool open = c.Connect("tallowmere") && (f.SessionFolder.empty() || c.ChangeDir(f.SessionFolder));
  c.OnError = bound;
  if (!open) c.Disconnect();
  return open;
}

}  // namespace

bool TfrmComFunc::FtpSessionOpen(std::string& lost) {
  lost.clear();
  if (!(WinInet ? UnlSessionWanted : KivSessionWanted)) return FtpConnected();
  // The platform client's flag stays up after the server hung up: only a probe tells.
  std::string why;
  if (WinInet ? UnlFTP1->CheckConnection() || ResumeUnlSession(*this, why) : ResumeKivSession(&why)) return true;
  // Not to be tried again at every later action: the user connects anew.
  UnlSessionWanted = KivSessionWanted = false;
  if (WinInet) UnlFTP1->Disconnect();
  EnterLoggedOutState(*this);
  SetFtpPanel(1, "Not connected");
  lost = "The connection to the FTP site " + (WinInet ? UnlFTP1->Host : KivSession.host) +
         " was lost and could not be made again:\r\n\r\n" + (why.empty() ? std::string("no reason was given") : why) +
         "\r\n\r\nYou are no longer connected.";
  return false;
}

bool TfrmComFunc::FtpCheckConnection() { return WinInet ? UnlFTP1->CheckConnection() : kivFTPS1->Connected(); }

std::string TfrmComFunc::FtpCurrentDir() { return WinInet ? UnlFTP1->CurrentDir : kivFTPS1->RemotePath(); }

bool TfrmComFunc::FtpSetDir(const std::string& folder) {
  if (!WinInet) {
    if (!ResumeKivSession()) return false;
    if (!Kiv(*this, "Set directory failed: ", [&] { kivFTPS1->SetRemotePath(folder); })) return false;
    // Remembered as the server names it, so a new session can come back to it.
    std::string named;
    Kiv(*this, "", [&] { named = kivFTPS1->RemotePath(); });
    KivFolder = named.empty() ? folder : named;
    return true;
  }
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
  if (!WinInet) return Kiv(*this, "Interrupt failed: ", [&] { kivFTPS1->Interrupt(); });
  UnlFTP1->Interrupt();
  return true;
}

bool TfrmComFunc::FtpNoop() {
  // A NOOP runs alone. Its answer comes in milliseconds, and until it is in, input, the
  // timers and the scheduler's tick wait: a command that started inside its wait would
  // find the session busy (the component refuses it, the platform client's connection
  // is in use) and fail, or drop the session under it. A server that took the NOOP and
  // does not answer (stalled, or a connection half dead) would hold the window still
  // for the back end's whole time-out: its answer is awaited a few seconds only.
  WindowMessagesWait alone;
  bool answered = false;
  bool timedOut = false;
  if (!WinInet) {
    if (!ResumeKivSession()) return false;
    TkivFTPS& k = *kivFTPS1;
    const int usual = k.Timeout();
    k.SetTimeout(kNoopAnswerSeconds);
    try {
      k.SetCommand("NOOP");
      answered = true;
    } catch (const EKIVCore& e) {
      // Nothing can interrupt the NOOP but its deadline.
      timedOut = e.Code() == core_error::kInterrupted;
    } catch (const std::exception&) {
    }
    k.SetTimeout(usual);
    // The component ends a session whose reply is owed; it is closed here all the same.
    if (timedOut && k.Connected()) Kiv(*this, "", [&] { k.SetConnected(false); });
  } else {
    timedOut = UnlFTP1->CommandTimedOut("NOOP", kNoopAnswerSeconds * 1000);
    answered = !timedOut;
    if (timedOut) UnlFTP1->Disconnect();
  }
  if (timedOut)
    WriteLog("No answer to NOOP within " + std::to_string(kNoopAnswerSeconds) +
             " s: connection closed, the next action logs on again.");
  return answered;
}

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

// ---- event handlers of the FTP component ------------------------------------------------

void TfrmComFunc::kivFTPS1ConnectionStatus(TkivFTPS&, TkivFTPSConnectionStatusEventParams& p) {
  SetFtpPanel(1, p.ConnectionEvent);
  WriteLog(p.ConnectionEvent);
}

void TfrmComFunc::kivFTPS1Error(TkivFTPS&, TkivFTPSErrorEventParams& p) {
  // Certificate lines, and the data connection that a refused RETR or LIST never
  // opened, stay out of the log (a control connection's failure is logged by the
  // action it failed).
  if (p.Description.find("certificate:") != std::string::npos) return;
  if (p.Description.find("disconnected before handshake completion") != std::string::npos) return;
  WriteLog(p.Description);
}

void TfrmComFunc::kivFTPS1PITrail(TkivFTPS& sender, TkivFTPSPITrailEventParams& p) {
  // The upload's preliminary reply: from here on a failure leaves a file behind.
  if (transfer::UploadBegan(sender, p)) UploadStarted = true;
  if (p.Direction == 0 && p.Message.compare(0, 5, "USER ") == 0) ControlHandshake = false;
  // The password line and the keep-alive are shown nowhere.
  if (p.Message.find("PASS") != std::string::npos || p.Message.find("NOOP") != std::string::npos) return;
  if (frmBusy) frmBusy->AddLine(p.Message);
  SetFtpPanel(1, p.Message);
}

void TfrmComFunc::kivFTPS1SSLServerAuthentication(TkivFTPS& sender, TkivFTPSSSLServerAuthenticationEventParams& p) {
  // The library's verdict stands (system trust, the ROOT store, the host's name or
  // address, or the certificate the user trusted for the host): a certificate it
  // refuses is not accepted here. The log-on asks about the control connection's;
  // a data connection's is refused with a log line, never a question.
  if (p.Accept) return;
  if (ControlHandshake) {
    if (!RefusedServerCert) RefusedServerCert = servertrust::Shown{p.CertEncoded, p.CertSubject, p.CertIssuer, p.Status};
    return;
  }
  if (auto d = servertrust::Describe({p.CertEncoded, p.CertSubject, p.CertIssuer, p.Status}))
    for (const std::string& line : servertrust::RefusedLogLines(sender.RemoteHost(), sender.RemotePort(), *d))
      WriteLog(line);
}

bool TfrmComFunc::TrustRefusedCert(int port, std::vector<std::string>& asked) {
  const auto d = servertrust::Describe(*RefusedServerCert);
  if (!d) return false;
  // Unattended nobody may be asked, and nobody is asked about a certificate whose
  // signature was refused: the log says what was refused.
  if (Unattended || !servertrust::MayBeTrusted(*d)) {
    for (const std::string& line : servertrust::RefusedLogLines(Host, port, *d)) WriteLog(line);
    return false;
  }
  // Each certificate is asked about once per log-on.
  if (std::find(asked.begin(), asked.end(), d->fingerprint) != asked.end()) return false;
  asked.push_back(d->fingerprint);
  const int answer = platform::dialogs().MessageBox(servertrust::QuestionText(Host, port, *d),
                                                    servertrust::kQuestionCaption,
                                                    platform::MB_OKCANCEL | platform::MB_ICONWARNING |
                                                        platform::MB_DEFBUTTON2);
  if (answer != platform::IDOK) return false;
  if (!servertrust::TrustStore().Trust(Host, port, RefusedServerCert->encoded)) {
    WriteLog("Unable to keep the server certificate in " + std::string(servertrust::kTrustFile));
    return false;
  }
  WriteLog("Server certificate trusted: " + Host + ":" + std::to_string(port));
  WriteLog("SHA-256 " + d->fingerprint);
  return true;
}

void TfrmComFunc::kivFTPS1SSLStatus(TkivFTPS&, TkivFTPSSSLStatusEventParams& p) {
  if (frmBusy) frmBusy->AddLine(p.Message);
}

void TfrmComFunc::kivFTPS1Transfer(TkivFTPS& sender, TkivFTPSTransferEventParams& p) {
  // The count is the low 32 bits of the position: past 2 GiB it is read unsigned.
  WinInetProgress(nullptr, 0, static_cast<std::int64_t>(static_cast<std::uint32_t>(p.BytesTransferred)));
  sender.DoEvents();
}
