/*
 * Logs a user in to the web service and picks the FTP host that goes with the account. The helpers
 * in the login namespace choose and check the host, then build the request address. The dialog
 * starts work on its first paint: it loads the stored name and password and, if both are there,
 * queues the login as though the button had been clicked. The button handler saves the credentials
 * and host, hands the address to a companion program, and judges the outcome by the reply file
 * that session reads. A timer closes the window, and closing it rearms the first-paint step for
 * the next showing.
 */
#include "app/Login.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QTimer>
#include <QVBoxLayout>
#include <QGridLayout>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <string_view>
#include <utility>

#include "app/ComFunc.h"
#include "app/MainForm.h"
#include "app/PanelStrip.h"
#include "app/core/Companions.h"
#include "app/core/Session.h"
#include "platform/dialogs.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "platform/ini.h"
#include "platform/launch.h"
#include "platform/text.h"

namespace login {
namespace {

constexpr const char* kHostSection = "LoginHosts";

// Widgets hold Unicode while the settings files and the request hold Windows-1252 bytes, so text
// crosses between them only through this pair.
QString Ui(const std::string& s) { return QString::fromStdString(platform::Cp1252ToUtf8(s)); }
std::string FromUi(const QString& s) { return platform::Utf8ToCp1252(s.toStdString()); }

}  // namespace

// Works byte by byte on Windows-1252 text, so an e with acute accent (0xE9) becomes "%E9" and not
// the two-byte UTF-8 form. A space becomes "%20", never "+".
std::string PercentEncode(const std::string& value) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  // The bytes must be unsigned: with a signed char, 0xE9 would be negative and the shift below
  // would index outside kHex.
  for (unsigned char c : value) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::string HostTableFile() { return platform::JoinPath(platform::ProgramDir(), kHostTableName); }

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
// True for an empty text as well, so callers test for emptiness themselves.
bool IsDigits(std::string_view s) { return std::all_of(s.begin(), s.end(), IsDigit); }

bool IsPort(std::string_view p) {
  // The length limit comes before the conversion, which keeps std::stoul from throwing on an
  // overlong number. Five digits still allow 65536 to 99999, which the range test then refuses.
  if (p.empty() || p.size() > 5 || !IsDigits(p)) return false;
  const unsigned long n = std::stoul(std::string(p));
  return n >= 1 && n <= 65535;
}

// Four decimal parts of 0 to 255, without leading zeros.
bool IsIpv4(std::string_view h) {
  int parts = 0;
  for (std::size_t from = 0;; ++parts) {
    const std::size_t dot = h.find('.', from);
    const std::string_view part = h.substr(from, dot == std::string_view::npos ? std::string_view::npos : dot - from);
    // The order matters: std::stoi runs only on one to three digits, so it can neither throw nor
    // overflow.
    if (part.empty() || part.size() > 3 || !IsDigits(part) || (part.size() > 1 && part[0] == '0') ||
        std::stoi(std::string(part)) > 255)
      return false;
    if (dot == std::string_view::npos) return parts == 3;
    from = dot + 1;
  }
}

// Labels of 1 to 63 letters, digits and hyphens, neither beginning nor ending with a
// hyphen, at most 253 bytes in all; the last label is not a number (that would be a
// malformed address).
bool IsDnsName(std::string_view h) {
  if (h.empty() || h.size() > 253) return false;
  std::string_view label;
  for (std::size_t from = 0;;) {
    const std::size_t dot = h.find('.', from);
    label = h.substr(from, dot == std::string_view::npos ? std::string_view::npos : dot - from);
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
    for (char c : label)
      if (!IsDigit(c) && !(c >= 'a' && c <= 'z') && !(c >= 'A' && c <= 'Z') && c != '-') return false;
    if (dot == std::string_view::npos) break;
    from = dot + 1;
  }
  return !IsDigits(label);
}

// The address between the brackets: hexadecimal digits, colons and dots only (no zone).
bool IsIpv6(std::string_view h) {
  // 45 characters is the longest text form of an IPv6 address, the one ending in a dotted IPv4
  // part.
  if (h.empty() || h.size() > 45) return false;
  for (char c : h)
    if (!IsDigit(c) && !(c >= 'a' && c <= 'f') && !(c >= 'A' && c <= 'F') && c != ':' && c != '.') return false;
  in6_addr address{};
  // inet_pton needs a terminated string, which a view into a longer value does not give, hence the
  // copy.
  return ::inet_pton(AF_INET6, std::string(h).c_str(), &address) == 1;
}

}  // namespace

bool IsHostAndPort(std::string_view value) {
  if (!value.empty() && value.front() == '[') {
    const std::size_t close = value.find(']');
    if (close == std::string_view::npos) return false;
    const std::string_view rest = value.substr(close + 1);
    return IsIpv6(value.substr(1, close - 1)) && (rest.empty() || (rest.front() == ':' && IsPort(rest.substr(1))));
  }
  const std::size_t colon = value.find(':');
  if (colon != std::string_view::npos && !IsPort(value.substr(colon + 1))) return false;
  const std::string_view host = value.substr(0, colon);
  return IsIpv4(host) || IsDnsName(host);
}

// Sources in falling order: the environment redirect without its port, the row for the user's
// first two characters, the "default" row, then the Host of Settings. A chosen row that fails the
// host check leads straight to Settings, without trying "default".
std::string LoginHost(const std::string& user, const std::string& settingsHost) {
  const std::string redirected = platform::GetEnvOr("TM_LOGIN_SERVER", "");
  if (!redirected.empty()) return redirected.substr(0, redirected.rfind(':'));
  // One reading of the table serves the user's row and the default alike.
  const auto rows = platform::IniFile(HostTableFile()).ReadSectionValues(kHostSection);
  // The key passed in must already be lower case, as only the table's side is lowered here. The
  // first matching row decides: if its value is empty the search ends as if there were no row,
  // even when a later duplicate has one.
  const auto row = [&rows](const std::string& key) -> const std::pair<std::string, std::string>* {
    for (const auto& r : rows)
      if (platform::ToLowerAscii(r.first) == key) return r.second.empty() ? nullptr : &r;
    return nullptr;
  };
  // "Smith" looks for the row "sm". A name shorter than two characters goes directly to the
  // default row.
  const auto* chosen = user.size() >= 2 ? row(platform::ToLowerAscii(user.substr(0, 2))) : nullptr;
  if (!chosen) chosen = row("default");
  if (!chosen) return settingsHost;
  if (IsHostAndPort(chosen->second)) return chosen->second;
  // The value goes into the login address and becomes the FTP host: anything but a
  // host (a user part, a path, a scheme, blanks, control bytes) could carry the
  // credentials elsewhere. It is not written to the log, which it could break.
  if (frmComFunc)
    frmComFunc->WriteLog(std::string(kHostTableName) + ": \"" + chosen->first +
                         "\" is no host name or address; the Host of Settings stays.");
  return settingsHost;
}

// Unlike LoginHost, this keeps the redirect's port, since the result is used to connect and not
// stored as the FTP host.
std::string LoginAddress(const std::string& host) {
  const std::string redirected = platform::GetEnvOr("TM_LOGIN_SERVER", "");
  return redirected.empty() ? host : redirected;
}

// The host goes in unencoded because encoding would turn the colon before a port into "%3A". The
// other three are encoded, so an "&" in a password becomes "%26" and cannot begin a new parameter.
std::string LoginUrl(const std::string& host, const std::string& user, const std::string& password,
                     const std::string& accountType) {
  return "https://" + host + "/harbinlow21/plugin.php?usr=" + PercentEncode(user) + "&pwd=" + PercentEncode(password) +
         "&type=" + PercentEncode(accountType);
}

// Mode 0 has a settings file of its own; every other mode shares ftp.ini.
std::string SettingsFile(int programMode) { return programMode == 0 ? "ftpb.ini" : "ftp.ini"; }

std::string AccountType(int programMode) {
  if (programMode == 0) return "transcriptionist";
  if (programMode == 1) return "dictator";
  return "administrator";
}

std::string CertificateQuestion(const std::string& issuer, const std::string& subject, const std::string& status) {
  std::string text = "Server provided the following certificate:\r\n\r\n    Issuer: " + issuer +
                     "\r\n    Subject: " + subject +
                     "\r\n\r\nThe following problems have been determined for this certificate: " + status +
                     "\r\n\r\nWould you like to continue or cancel the connection?";
  if (text.size() > 1999) text.resize(1999);
  return text;
}

}  // namespace login

TfrmLogin::TfrmLogin(QWidget* owner) : QDialog(owner) {
  setObjectName("frmLogin");
  setWindowTitle("Harbinlow Login");
  resize(323, 106);
  auto* grid = new QGridLayout;
  edtUser = new QLineEdit(this);
  edtUser->setObjectName("edtUser");
  edtPass = new QLineEdit(this);
  edtPass->setObjectName("edtPass");
  edtPass->setEchoMode(QLineEdit::Password);
  edtPass->setStyleSheet("QLineEdit { lineedit-password-character: 42; }");  // each character as "*"
  btnRun = new QPushButton("Login", this);
  btnRun->setObjectName("btnRun");
  btnRun->setDefault(true);
  grid->addWidget(new QLabel("User name", this), 0, 0);
  grid->addWidget(edtUser, 0, 1);
  grid->addWidget(new QLabel("Password", this), 1, 0);
  grid->addWidget(edtPass, 1, 1);
  grid->addWidget(btnRun, 1, 2);
  memoTrack = new QPlainTextEdit(this);
  memoTrack->setObjectName("memoTrack");
  memoTrack->setReadOnly(true);
  // Height 0 keeps the trace out of sight until btnRunClick lifts the limit and enlarges the
  // window.
  memoTrack->setMaximumHeight(0);
  StatusBar1 = new QStatusBar(this);
  StatusBar1->setObjectName("StatusBar1");
  StatusBar1->setSizeGripEnabled(false);
  auto* panels = new PanelStrip(StatusBar1, {{150, ""}, {200, ""}});
  StatusBar1->addWidget(panels, 1);
  StatusPanels[0] = panels->Labels()[0];
  StatusPanels[1] = panels->Labels()[1];
  auto* box = new QVBoxLayout(this);
  box->addLayout(grid);
  box->addWidget(memoTrack, 1);
  box->addWidget(StatusBar1);
  connect(btnRun, &QPushButton::clicked, this, [this] { btnRunClick(); });
  Timer1 = new QTimer(this);
  // The 30 seconds run from construction, not from showing, and the timer repeats for as long as
  // the object lives.
  Timer1->setInterval(30000);
  connect(Timer1, &QTimer::timeout, this, [this] { Timer1Timer(); });
  Timer1->start();

  HTTPS1 = std::make_unique<TkivHTTPS>(this);
  HTTPS1->SetFirewallPort(80);
  HTTPS1->SetSSLCertStore("MY");
  // The handlers below hold copies of this lambda and, through it, the form's pointer. The form
  // owns HTTPS1, so the form has to outlive any event it raises.
  auto add = [this](const std::string& line) { memoTrack->appendPlainText(login::Ui(line)); };
  HTTPS1->OnTransfer = [this](TkivHTTPS&, TkivHTTPSTransferEventParams& e) {
    StatusPanels[0]->setText(QString::number(e.BytesTransferred) + " bytes written");
  };
  HTTPS1->OnSSLStatus = [add](TkivHTTPS&, TkivHTTPSSSLStatusEventParams& e) { add("SSL STATUS: " + e.Message); };
  HTTPS1->OnHeader = [add](TkivHTTPS&, TkivHTTPSHeaderEventParams& e) { add("Header: " + e.Field + ":" + e.Value); };
  HTTPS1->OnConnectionStatus = [add](TkivHTTPS&, TkivHTTPSConnectionStatusEventParams& e) {
    add("Connection STATUS: " + e.Description);
  };
  HTTPS1->OnSSLServerAuthentication = [](TkivHTTPS&, TkivHTTPSSSLServerAuthenticationEventParams& e) {
    // A certificate already accepted raises no question. For the others only Yes accepts; No and
    // Cancel both leave the refusal standing.
    if (e.Accept) return;
    e.Accept = platform::dialogs().MessageBox(login::CertificateQuestion(e.CertIssuer, e.CertSubject, e.Status),
                                              "Server Certificate Verification Failure",
                                              platform::MB_YESNOCANCEL) == platform::IDYES;
  };
}

TfrmLogin::~TfrmLogin() = default;

// Starting from the paint event means the window is on screen before any login begins.
void TfrmLogin::paintEvent(QPaintEvent* event) {
  QDialog::paintEvent(event);
  if (!painted_) FormPaint();
}

void TfrmLogin::FormPaint() {
  // Each window has its own flag: a hidden window closed by its timer must not make
  // another window run the login again.
  if (painted_) return;
  // Set before the work below, which changes widgets and so causes further paint events.
  painted_ = true;
  StatusBar1->hide();
  platform::DeleteFile(session::kLoginReply);  // a reply of an earlier login never counts
  const std::string ini = login::SettingsFile(frmMainForm ? frmMainForm->ProgramMode : 1);
  edtUser->setText(login::Ui(platform::GetPrivateProfileString("Startup", "WebUser", "", 4096, ini)));
  edtPass->setText(login::Ui(platform::GetPrivateProfileString("Startup", "WebPass", "", 4096, ini)));
  StatusPanels[0]->clear();
  StatusPanels[1]->clear();
  if (!edtUser->text().isEmpty() && !edtPass->text().isEmpty()) {
    // Drawn first, then the login runs without a click.
    QMetaObject::invokeMethod(this, [this] { btnRunClick(); }, Qt::QueuedConnection);
  } else if (Quireledger) {
    // A run-once start: nobody will type them.
    if (frmComFunc) frmComFunc->WriteLog("Login failed: no web user name and password are kept in " + ini);
    // Queued because this runs inside a paint event; the window closes once that event has been
    // handled.
    QMetaObject::invokeMethod(this, [this] { close(); }, Qt::QueuedConnection);
  }
}

// Checks the name, then the password, and stops at the first refusal with the focus in that field.
// btnRunClick calls this before it writes anything, so a refused text leaves the stored
// credentials unchanged.
bool TfrmLogin::TextsStorable() {
  // The credentials are kept in ftp.ini, an 8-bit file: a letter it cannot hold would
  // be saved, and sent, as "?".
  for (const auto& [edit, label] : {std::pair{edtUser, "User name"}, std::pair{edtPass, "Password"}}) {
    const auto refusal = platform::Cp1252Refusal(label, edit->text().toStdString());
    if (!refusal) continue;
    platform::dialogs().MessageBox(*refusal, frmMainForm ? frmMainForm->TitleText : std::string("Tallowmere"),
                                   platform::MB_OK | platform::MB_ICONINFORMATION);
    edit->setFocus();
    return false;
  }
  return true;
}

// Runs on a click or from FormPaint's queued call. The companion's launch status only supplies an
// explanation for a failure; whether the login succeeded is read from the reply file.
void TfrmLogin::btnRunClick() {
  if (!TextsStorable()) return;
  const int mode = frmMainForm ? frmMainForm->ProgramMode : 1;
  const std::string ini = login::SettingsFile(mode);
  const std::string user = login::FromUi(edtUser->text());
  const std::string pass = login::FromUi(edtPass->text());
  // Saved before the attempt, so the credentials stay in the file after a failed login and the
  // next first paint tries them again.
  platform::WritePrivateProfileString("Startup", "WebUser", user, ini);
  platform::WritePrivateProfileString("Startup", "WebPass", pass, ini);
  // Without a row of the operator's table for the user, the Host of Settings stays.
  const std::string settingsHost = platform::GetPrivateProfileString("Startup", "Host", kDefaultFtpHost, 4096, ini);
  const std::string host = login::LoginHost(user, settingsHost);
  // Written only when the table or the redirect gave another host, which then becomes the Host of
  // Settings that the next login starts from.
  if (host != settingsHost) platform::WritePrivateProfileString("Startup", "Host", host, ini);

  resize(width(), 300);
  memoTrack->setMaximumHeight(QWIDGETSIZE_MAX);
  // Stays disabled while the companion runs, so that a second click cannot start another one. The
  // last line of this method enables it again on success and failure alike.
  btnRun->setEnabled(false);
  StatusBar1->show();
  memoTrack->clear();

  HTTPS1->SetLocalFile(session::kLoginReply);
  // The address carries the password: the companion reads it on its standard input
  // (an argument list is readable by every local user).
  const std::string url = login::LoginUrl(login::LoginAddress(host), user, pass, login::AccountType(mode)) + "\n";
  // Why the companion gave no reply, when it could not run to its end.
  std::string failure, problem;
  if (auto program = platform::FindCompanion("Linkrelay.exe", {}, &problem)) {
    platform::LaunchResult r = platform::RunProgram({*program}, CompanionLimit, {}, {}, &url);
    if (r.status == platform::LaunchResult::Status::TimedOut) {
      // A reply the ended companion may have begun never counts.
      platform::DeleteFile(session::kLoginReply);
      failure = "The login service did not answer in time.";
    } else if (r.status == platform::LaunchResult::Status::FailedToStart) {
      failure = "Linkrelay could not be started: " + platform::PathText(r.error) + ".";
    }
  } else if (!problem.empty()) {
    // A problem text means the search itself reported why the companion cannot be used; with none,
    // the message says it was not found.
    failure = "Linkrelay could not be started: " + platform::PathText(problem) + ".";
  } else {
    failure = companions::NotFoundText("Linkrelay", platform::ProgramDir());
  }
  if (session::LoginSucceeded(session::kLoginReply)) {
    close();
  } else {
    memoTrack->clear();
    memoTrack->appendPlainText("Login failed");
    std::string reason = platform::GetPrivateProfileString("Startup", "Reason", "", 4096, session::kLoginReply);
    if (!failure.empty() && frmComFunc) frmComFunc->WriteLog("Login failed: " + failure);
    // A reason given in the reply takes precedence over the local explanation. The two need
    // different conversions: the reply is Windows-1252 text, while the failure text goes through
    // ShownText.
    memoTrack->appendPlainText(reason.empty() ? QString::fromStdString(platform::ShownText(failure)) : login::Ui(reason));
    if (Quireledger) {
      // A run-once start: nobody reads the window; the log keeps why.
      if (failure.empty() && frmComFunc)
        frmComFunc->WriteLog("Login failed: " + (reason.empty() ? std::string("the login service refused it") : reason));
      close();
    }
  }
  btnRun->setEnabled(true);
}

void TfrmLogin::Timer1Timer() { close(); }

// Clearing the flag lets the same window run FormPaint again when it is next shown.
void TfrmLogin::FormClose() {
  if (HTTPS1) HTTPS1->Interrupt();
  painted_ = false;
}

// close() arrives here whether a successful login, a failed run-once start or the timer asked for
// it, so the cleanup needs no call of its own in those places.
void TfrmLogin::closeEvent(QCloseEvent* event) {
  FormClose();
  QDialog::closeEvent(event);
}
