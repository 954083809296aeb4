#pragma once
// The web login window: runs the companion program Linkrelay with the login
// address and reads its reply settings.ini (in the data folder). Whether the login
// succeeded is decided by that file alone.
#include <QDialog>

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "net/http/KivHttps.h"

class QLineEdit;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QStatusBar;
class QTimer;

namespace login {

// Query values travel percent-encoded: letters, digits and "-._~" as they are,
// every other byte as %XX.
std::string PercentEncode(const std::string& value);
// The login host table: the service operator's hosts, in section [LoginHosts] of
// loginhosts.ini in the program folder, one key per two-letter prefix of the web
// user name ("dr=ftp2.service.example") and "Default" for every other user.
inline constexpr char kHostTableName[] = "loginhosts.ini";
std::string HostTableFile();
// The service host for a web user name: the table's host for its first two letters
// (case ignored), else the table's default host, else `settingsHost` (the Host of
// Settings), which a clinic without the operator's table keeps. Tests move the whole
// service to loopback with the environment variable TM_LOGIN_SERVER ("host:port"):
// its host then serves every user (login and FTP), its port the login.
// A value of the table that is no host (IsHostAndPort) is refused with a log line,
// and the Host of Settings stays.
std::string LoginHost(const std::string& user, const std::string& settingsHost);
// A host name or address with an optional port (":1" to ":65535"): a DNS name, an
// IPv4 address in four decimal parts, or an IPv6 address in brackets. Nothing else
// (a user part, a path, a query, a fragment, blanks, a scheme, control bytes) can
// make the login address lead elsewhere.
bool IsHostAndPort(std::string_view value);
// Where the login request goes for that host: TM_LOGIN_SERVER when set, else the host.
std::string LoginAddress(const std::string& host);
// "https://<host>/harbinlow21/plugin.php?usr=<user>&pwd=<password>&type=<type>".
std::string LoginUrl(const std::string& host, const std::string& user, const std::string& password,
                     const std::string& accountType);
// The settings file and account type of an edition.
std::string SettingsFile(int programMode);
std::string AccountType(int programMode);

// The question about a server certificate that failed its check, as shown to the
// user (cut to 1999 characters, the size of its buffer).
std::string CertificateQuestion(const std::string& issuer, const std::string& subject, const std::string& status);

// The longest the window waits for the companion program; it is then ended and
// the login counts as refused.
inline constexpr std::chrono::seconds kCompanionLimit{90};

}  // namespace login

class TfrmLogin : public QDialog {
  Q_OBJECT

 public:
  explicit TfrmLogin(QWidget* owner = nullptr);
  ~TfrmLogin() override;

  // First paint: clears an old reply, shows the stored credentials and, when both
  // are there, logs in at once.
  void FormPaint();
  void btnRunClick();
  void FormClose();
  void Timer1Timer();

  QLineEdit* edtUser;
  QLineEdit* edtPass;
  QPushButton* btnRun;
  QPlainTextEdit* memoTrack;
  QStatusBar* StatusBar1;
  QLabel* StatusPanels[2];
  QTimer* Timer1;
  // The window's HTTP client: prepared for each login and interrupted on close; its
  // handlers show the progress of a request made on it.
  std::unique_ptr<TkivHTTPS> HTTPS1;

  // How long the companion may run (tests shorten it).
  std::chrono::milliseconds CompanionLimit = login::kCompanionLimit;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  // False, after a box that names the field and the letter, when the user name or
  // password holds a letter ftp.ini cannot keep.
  bool TextsStorable();

  bool painted_ = false;  // this window's own first-paint flag
};
