// The web login window driven by a fake companion program: a script in the program
// folder that records its argument and writes a canned reply.
#include "app/Login.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <optional>

#include "tests/support/AppTestEnv.h"
#include "app/Busy.h"
#include "app/ComFunc.h"
#include "app/MainForm.h"
#include "app/Progress.h"
#include "app/core/Session.h"
#include "platform/dialogs.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "platform/ini.h"
#include "tests/support/TlsTestPort.h"
#include "tests/support/FtpServer.h"
#include "tests/support/HttpPeers.h"
#include "tests/support/Nginx.h"
#include "tests/support/PortStandIn.h"
#include "tests/support/fixtures.h"

namespace {

TEST(LoginUrl, ValuesArePercentEncoded) {
  EXPECT_EQ(login::LoginUrl("svc.example.invalid", "dr ann", "p&ss w=x?#%", "dictator"),
            "https://svc.example.invalid/harbinlow21/plugin.php?usr=dr%20ann&pwd=p%26ss%20w%3Dx%3F%23%25&type=dictator");
  EXPECT_EQ(login::PercentEncode("Az09-._~"), "Az09-._~");
  EXPECT_EQ(login::PercentEncode("\xE9/+"), "%E9%2F%2B");
  EXPECT_EQ(login::AccountType(0), "transcriptionist");
  EXPECT_EQ(login::AccountType(1), "dictator");
  EXPECT_EQ(login::AccountType(2), "administrator");
  EXPECT_EQ(login::SettingsFile(0), "ftpb.ini");
  EXPECT_EQ(login::SettingsFile(3), "ftp.ini");
}

TEST(LoginCertificate, TheQuestionNamesTheCertificateAndIsCut) {
  EXPECT_EQ(login::CertificateQuestion("CN=i", "CN=s", "untrusted"),
            "Server provided the following certificate:\r\n\r\n    Issuer: CN=i\r\n    Subject: CN=s\r\n\r\n"
            "The following problems have been determined for this certificate: untrusted\r\n\r\n"
            "Would you like to continue or cancel the connection?");
  const std::string longText = login::CertificateQuestion("CN=i", "CN=s", std::string(3000, 'x'));
  EXPECT_EQ(longText.size(), 1999u);
  EXPECT_EQ(longText.substr(0, 50), login::CertificateQuestion("CN=i", "CN=s", "").substr(0, 50));
}

class LoginTest : public apptest::AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    env_ = std::make_unique<tmtest::ScopedEnv>("TM_PROGRAM_DIR", program_.path());
    CreateForms();
  }
  void TearDown() override {
    AppTest::TearDown();
    env_.reset();
  }
  // The companion: records how many arguments it got and the line on its standard
  // input, waits `delay` seconds, writes `reply`.
  void Companion(const std::string& reply, int delay = 0) {
    program_.Write("canned.ini", "[Startup]\r\n" + reply);
    std::string script = "#!/bin/sh\nIFS= read -r url\nprintf '%s\\n' \"$#\" \"$url\" > '" + (program_ / "args.txt") + "'\n";
    if (delay) script += "sleep " + std::to_string(delay) + "\n";
    script += "cp '" + (program_ / "canned.ini") + "' settings.ini\n";
    std::string path = program_.Write("Linkrelay.exe", script);
    ::chmod(path.c_str(), 0755);
  }
  std::string Args() { return program_.Read("args.txt"); }
  std::string Memo(TfrmLogin& w) { return w.memoTrack->toPlainText().toStdString(); }
  std::string Ini(const char* key) { return platform::GetPrivateProfileString("Startup", key, "<none>", 200, "ftp.ini"); }

  tmtest::TempDir program_;
  std::unique_ptr<tmtest::ScopedEnv> env_;
};

TEST_F(LoginTest, AcceptedLoginClosesTheWindowAndStoresTheCredentials) {
  Companion("Success=1\r\nUserName=ftpuser\r\n");
  TfrmLogin w;
  w.show();
  w.edtUser->setText("dr ann");
  w.edtPass->setText("p&ss w");
  w.btnRunClick();
  // The address carries the password: it comes on standard input, never as an argument.
  EXPECT_EQ(Args(), "0\nhttps://" + std::string(kDefaultFtpHost) +
                        "/harbinlow21/plugin.php?usr=dr%20ann&pwd=p%26ss%20w&type=dictator\n");
  EXPECT_FALSE(w.isVisible());
  EXPECT_EQ(Ini("WebUser"), "dr ann");
  EXPECT_EQ(Ini("WebPass"), "p&ss w");
}

// The operator's login host table (loginhosts.ini in the program folder) chooses the
// service's host by the user name's first two letters, then by its default; where it
// has neither for the user, or there is none, the host of Settings stays, and the
// login and the FTP session both go there.
TEST_F(LoginTest, TheHostOfSettingsStaysUnlessTheOperatorsTableNamesOne) {
  const std::string both = "[LoginHosts]\r\ndr=ftp-dr.clinic.test\r\nDefault=ftp.clinic.test\r\n";
  const std::string rowOnly = "[LoginHosts]\r\ndr=ftp-dr.clinic.test\r\n";
  const struct {
    std::optional<std::string> table;
    std::string user, host;
  } cases[] = {
      {std::nullopt, "Dr Ann", "127.0.0.1"},
      {"[LoginHosts]\r\n", "Dr Ann", "127.0.0.1"},
      {both, "DR Ann", "ftp-dr.clinic.test"},  // the prefix in any case
      {both, "ann", "ftp.clinic.test"},
      {both, "a", "ftp.clinic.test"},
      {rowOnly, "dr ann", "ftp-dr.clinic.test"},
      {rowOnly, "ann", "127.0.0.1"},
      {rowOnly, "d", "127.0.0.1"},
      // A user's row without a value does not hide the default.
      {"[LoginHosts]\r\ndr=\r\nDefault=ftp.clinic.test\r\n", "dr ann", "ftp.clinic.test"},
      {"[LoginHosts]\r\ndr=\r\n", "dr ann", "127.0.0.1"},
  };
  Companion("Success=1\r\n");
  for (const auto& c : cases) {
    SCOPED_TRACE((c.table ? *c.table : std::string("no table")) + " " + c.user);
    std::filesystem::remove(program_ / login::kHostTableName);
    if (c.table) program_.Write(login::kHostTableName, *c.table);
    platform::WritePrivateProfileString("Startup", "Host", "127.0.0.1", "ftp.ini");
    TfrmLogin w;
    w.show();
    w.edtUser->setText(QString::fromStdString(c.user));
    w.edtPass->setText("pw");
    w.btnRunClick();
    EXPECT_FALSE(w.isVisible());
    EXPECT_EQ(Ini("Host"), c.host);
    EXPECT_EQ(Args().substr(0, 10 + c.host.size() + 1), "0\nhttps://" + c.host + "/");
  }
}

// A value of the operator's table that is not a host name or address with a port is
// refused with a log line: the login address (which carries the password) and the
// FTP session stay with the Host of Settings, whatever the value holds.
TEST_F(LoginTest, ATableValueThatIsNoHostLeavesTheCredentialsWithTheHostOfSettings) {
  using namespace std::string_literals;
  const struct {
    std::string value;
    bool host;
  } cases[] = {
      {"ftp.clinic.test", true},
      {"FTP-2.Clinic.test:2121", true},
      {"127.0.0.2", true},
      {"127.0.0.2:990", true},
      {"[::1]", true},
      {"[::1]:990", true},
      {"evil.test@ftp.clinic.test", false},
      {"ftp.clinic.test@evil.test", false},
      {"user:pw@evil.test", false},
      {"evil.test/ftp.clinic.test", false},
      {"evil.test?ftp.clinic.test", false},
      {"evil.test#ftp.clinic.test", false},
      {"evil.test\\ftp.clinic.test", false},
      {"evil.test ftp.clinic.test", false},
      {"evil.test\tx", false},
      {"https://evil.test", false},
      {"//evil.test", false},
      {"evil.test\rHost: x", false},
      {"evil.test\0.clinic.test"s, false},
      {"evil.test%2f", false},
      {"evil.test;x", false},
      {"\xE9vil.test", false},
      {"evil_test", false},
      {"-evil.test", false},
      {"evil-.test", false},
      {"evil..test", false},
      {"evil.test.", false},
      {"evil.test:", false},
      {"evil.test:0", false},
      {"evil.test:65536", false},
      {"evil.test:21:22", false},
      {"evil.test:2x", false},
      {"1.2.3.999", false},
      {"1.2.3", false},
      {"01.2.3.4", false},
      {"::1", false},
      {"[::1", false},
      {"[::1]x", false},
      // After "]" only a port may follow.
      {"[::1]:21@evil.test", false},
      {"[::1]@evil.test", false},
      {"[::1]:21/evil.test", false},
      {"[::1]:21:22", false},
      {"[::1]:", false},
      {"[::1]:0", false},
      {"[::1]:65536", false},
      {"[::1]]:21", false},
      {"[::1]:21]", false},
      {"[::1]evil.test", false},
      {"[fe80::1%eth0]", false},
      {"[evil.test]", false},
      {std::string(64, 'a') + ".test", false},
  };
  Companion("Success=1\r\n");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    program_.Write(login::kHostTableName, "[LoginHosts]\r\ndr=" + c.value + "\r\nDefault=ftp.clinic.test\r\n");
    platform::WritePrivateProfileString("Startup", "Host", "127.0.0.1", "ftp.ini");
    std::filesystem::remove("log.txt");
    TfrmLogin w;
    w.show();
    w.edtUser->setText("dr ann");
    w.edtPass->setText("secret");
    w.btnRunClick();
    const std::string host = c.host ? c.value : "127.0.0.1";
    EXPECT_EQ(Ini("Host"), host);
    EXPECT_EQ(Args(), "0\nhttps://" + host + "/harbinlow21/plugin.php?usr=dr%20ann&pwd=secret&type=dictator\n");
    const std::string log = platform::FileExists("log.txt") ? tmtest::ReadFile("log.txt") : "";
    if (c.host) {
      EXPECT_EQ(log.find("loginhosts.ini"), std::string::npos) << log;
    } else {
      EXPECT_NE(log.find(": loginhosts.ini: \"dr\" is no host name or address; the Host of Settings stays.\r\n"),
                std::string::npos)
          << log;
      EXPECT_EQ(log.find("evil"), std::string::npos) << log;
    }
  }
  // Bytes a table line may not carry through the ini reader are refused all the same.
  for (const std::string& v : {"evil.test\rHost: x"s, "evil.test\0.clinic.test"s, "evil.test\n"s, "evil.test\x7f"s})
    EXPECT_FALSE(login::IsHostAndPort(v)) << v;
  EXPECT_FALSE(login::IsHostAndPort(""));
  EXPECT_FALSE(login::IsHostAndPort(std::string(250, 'a') + ".test"));
  EXPECT_TRUE(login::IsHostAndPort(std::string(63, 'a') + ".test"));
}

TEST_F(LoginTest, WindowHasItsClientAreaAndHidesThePassword) {
  TfrmLogin w;
  w.show();
  QApplication::processEvents();
  EXPECT_EQ(w.size(), QSize(323, 106));
  w.edtPass->setText("p\xc3\xa9w");
  EXPECT_EQ(w.edtPass->displayText().toStdString(), "***");
}

TEST_F(LoginTest, RefusedLoginShowsTheReasonAndStaysOpen) {
  Companion("Success=0\r\nReason=Unknown user or password\r\n");
  TfrmLogin w;
  w.show();
  w.edtUser->setText("ann");
  w.edtPass->setText("x");
  w.btnRunClick();
  EXPECT_TRUE(w.isVisible());
  EXPECT_EQ(Memo(w), "Login failed\nUnknown user or password");
  EXPECT_TRUE(w.btnRun->isEnabled());
}

// A run-once start: nobody reads the login window, so a refused login, or one without
// stored credentials, closes it at once (it would show for 30 seconds), and the log
// keeps why.
TEST_F(LoginTest, ARunOnceStartKeepsNoLoginWindowOpen) {
  Quireledger = true;
  Companion("Success=0\r\nReason=Unknown user or password\r\n");
  TfrmLogin nothingStored;
  nothingStored.show();
  nothingStored.FormPaint();
  QApplication::processEvents();
  EXPECT_FALSE(nothingStored.isVisible());
  TfrmLogin refused;
  refused.show();
  refused.edtUser->setText("ann");
  refused.edtPass->setText("x");
  refused.btnRunClick();
  EXPECT_FALSE(refused.isVisible());
  const std::string log = tmtest::ReadFile("log.txt");
  EXPECT_NE(log.find(": Login failed: Unknown user or password\r\n"), std::string::npos) << log;
  EXPECT_NE(log.find(": Login failed: no web user name and password are kept in ftp.ini\r\n"), std::string::npos)
      << log;
}

TEST_F(LoginTest, MissingOrSlowCompanionCountsAsRefused) {
  {
    TfrmLogin w;  // no companion at all
    w.show();
    w.edtUser->setText("ann");
    w.edtPass->setText("x");
    w.btnRunClick();
    // Said as for the other companions, in the window and in the log.
    const std::string missing = "Linkrelay was not found in " + program_.path() + ".";
    EXPECT_EQ(Memo(w), "Login failed\n" + missing);
    EXPECT_NE(tmtest::ReadFile("log.txt").find(": Login failed: " + missing + "\r\n"), std::string::npos);
  }
  {
    // One that is there but not executable is named so, not as missing.
    const std::string plain = program_.Write("Linkrelay.exe", "#!/bin/sh\n");
    ::chmod(plain.c_str(), 0644);
    TfrmLogin w;
    w.show();
    w.edtUser->setText("ann");
    w.edtPass->setText("x");
    w.btnRunClick();
    const std::string why = "Linkrelay could not be started: " + plain + ": present but not executable.";
    EXPECT_EQ(Memo(w), "Login failed\n" + why);
    // The log keeps the first 110 bytes of a message.
    EXPECT_NE(tmtest::ReadFile("log.txt").find(": " + ("Login failed: " + why).substr(0, 110) + "\r\n"),
              std::string::npos);
  }
  {
    // One that cannot be started (its interpreter is missing) says why.
    const std::string broken = program_.Write("Linkrelay.exe", "#!/nonexistent/sh\n");
    ::chmod(broken.c_str(), 0755);
    TfrmLogin w;
    w.show();
    w.edtUser->setText("ann");
    w.edtPass->setText("x");
    w.btnRunClick();
    const std::string why = "Linkrelay could not be started: " + broken + ": No such file or directory.";
    EXPECT_EQ(Memo(w), "Login failed\n" + why);
    EXPECT_NE(tmtest::ReadFile("log.txt").find(": Login failed: " + why.substr(0, 96)), std::string::npos);
  }
  Companion("Success=1\r\n", 5);
  TfrmLogin w;
  w.CompanionLimit = std::chrono::milliseconds(300);
  w.show();
  w.edtUser->setText("ann");
  w.edtPass->setText("x");
  auto start = std::chrono::steady_clock::now();
  w.btnRunClick();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
  EXPECT_TRUE(w.isVisible());
  EXPECT_EQ(Memo(w), "Login failed\nThe login service did not answer in time.");
  EXPECT_FALSE(platform::FileExists(session::kLoginReply));
}

TEST_F(LoginTest, FirstPaintDropsAnOldReplyAndLogsInWithStoredCredentials) {
  platform::WritePrivateProfileString("Startup", "WebUser", "ann", "ftp.ini");
  platform::WritePrivateProfileString("Startup", "WebPass", "pw", "ftp.ini");
  tmtest::WriteFile(session::kLoginReply, "[Startup]\r\nSuccess=1\r\n");  // left from an earlier run
  Companion("Success=0\r\nReason=no\r\n");
  TfrmLogin w;
  w.show();
  w.FormPaint();
  EXPECT_EQ(w.edtUser->text().toStdString(), "ann");
  QApplication::processEvents();  // the login runs right after the window is drawn
  EXPECT_EQ(Memo(w), "Login failed\nno");
  // Painting again does not log in again.
  w.FormPaint();
  QApplication::processEvents();
  EXPECT_EQ(Args().substr(0, 2), "0\n");
  // Nor after another login window closes, like the hidden one made at start-up
  // whose timer closes it every 30 seconds: each window has its own flag.
  std::filesystem::remove(program_ / "args.txt");
  TfrmLogin startup;
  startup.Timer1Timer();
  w.FormPaint();
  QApplication::processEvents();
  EXPECT_FALSE(std::filesystem::exists(program_ / "args.txt"));
  EXPECT_EQ(Memo(w), "Login failed\nno");
}

TEST_F(LoginTest, ConnectMergesTheReplyAndDeletesItOnBothPaths) {
  auto* button = qobject_cast<QAction*>(frmMainForm->Control("ConnectButton"));
  ASSERT_NE(button, nullptr);
  platform::WritePrivateProfileString("Startup", "WebUser", "ann", "ftp.ini");
  platform::WritePrivateProfileString("Startup", "WebPass", "pw", "ftp.ini");
  platform::WritePrivateProfileString("Startup", "JobTypes", "1,3", "ftp.ini");
  // The port needs TLS, which the platform client has not: the log-on after the
  // login fails at once, without any traffic.
  frmComFunc->FTPPort = 990;
  auto closeLater = [] {
    QTimer::singleShot(5000, [] {
      if (QWidget* w = QApplication::activeModalWidget()) w->close();
    });
  };

  Companion("Success=0\r\nReason=no\r\n");
  button->setChecked(true);
  closeLater();
  frmMainForm->ConnectButtonClick();
  EXPECT_FALSE(platform::FileExists(session::kLoginReply));
  EXPECT_EQ(Ini("JobTypes"), "1,3");
  EXPECT_FALSE(button->isChecked());

  Companion("Success=1\r\nImportID=00012\r\nJobTypes=12\r\nWavSize=61\r\nDoFilter=1\r\nUserName=fu\r\n"
            "Password=fp\r\nEncryptPassword=ep\r\n");
  button->setChecked(true);
  closeLater();
  frmMainForm->ConnectButtonClick();
  EXPECT_FALSE(platform::FileExists(session::kLoginReply));
  EXPECT_EQ(Ini("ImportID"), "00012");
  EXPECT_EQ(Ini("JobTypes"), "12");
  EXPECT_EQ(Ini("WavSize"), "61");
  EXPECT_EQ(Ini("Password"), "<none>");  // the FTP secrets stay in memory only
  EXPECT_EQ(frmComFunc->UserName, "fu");
  EXPECT_EQ(frmComFunc->Password, "fp");
  EXPECT_EQ(frmMainForm->EncryptPassword, "ep");
  EXPECT_EQ(frmMainForm->ImportID[0], "00012");
  EXPECT_EQ(frmMainForm->JobTypeCount, 12);
  EXPECT_EQ(frmMainForm->WavSize, 61);
  EXPECT_TRUE(frmMainForm->DoFilter);
  EXPECT_TRUE(platform::FolderExists("type12"));
  EXPECT_FALSE(frmComFunc->FtpConnected());
}

// A request on the window's HTTPS1 to a self-signed server: progress in the memo,
// and the certificate question, where only Yes lets the connection go on.
TEST_F(LoginTest, HTTPS1AsksAboutAnUnverifiedServer) {
  const auto self = TlsTestMaker().SelfSigned();
  for (const int answer : {platform::IDYES, platform::IDNO, platform::IDCANCEL}) {
    tmtest::PyHttpServer server(self.cert, self.key);
    ASSERT_GT(server.Port(), 0);
    TfrmLogin w;
    w.HTTPS1->SetTimeout(10);
    dialogs.boxes.clear();
    dialogs.QueueAnswer(answer);
    const std::string url = "https://localhost:" + std::to_string(server.Port()) + "/chunked";
    if (answer == platform::IDYES) {
      w.HTTPS1->Get(url);
      EXPECT_EQ(w.HTTPS1->TransferredData(), "ab\r\ncxyz");
      EXPECT_NE(Memo(w).find("Header: Transfer-Encoding:chunked"), std::string::npos) << Memo(w);
    } else {
      EXPECT_THROW(w.HTTPS1->Get(url), EKIVCore) << answer;
    }
    EXPECT_NE(Memo(w).find("SSL STATUS: "), std::string::npos) << Memo(w);
    EXPECT_NE(Memo(w).find("Connection STATUS: "), std::string::npos) << Memo(w);
    ASSERT_EQ(dialogs.boxes.size(), 1u) << answer;
    EXPECT_EQ(dialogs.boxes[0].caption, "Server Certificate Verification Failure");
    EXPECT_EQ(dialogs.boxes[0].flags, platform::MB_YESNOCANCEL);
    EXPECT_EQ(dialogs.boxes[0].text.rfind("Server provided the following certificate:\r\n\r\n    Issuer: ", 0), 0u);
  }
}

// Connect end to end: the real companion fetches the reply from nginx over TLS (the
// test root trusted through a Root store of the test's own), then the program logs on
// to pyftpdlib with the FTP user and password the reply named.
TEST_F(LoginTest, ConnectEndToEndThroughTheRealCompanion) {
  tmtest::TempDir certs;
  tmtest::ScopedEnv stores("TM_CERTSTORE_DIR", certs / "stores");
  tmtest::ScopedEnv bundle("SSL_CERT_FILE", certs.Write("empty.pem", ""));
  tmtest::ScopedEnv bundleDir("SSL_CERT_DIR", certs / "nocerts");
  ASSERT_TRUE(TrustTestRoot());
  tmtest::Nginx web(TlsTestMaker().LeafChain(), TlsTestMaker().Leaf().key);
  std::filesystem::create_directories(web.Root() + "/harbinlow21");
  tmtest::WriteFile(web.Root() + "/harbinlow21/plugin.php",
                    "[Startup]\r\nSuccess=1\r\nImportID=00012\r\nJobTypes=1\r\nUserName=fu\r\nPassword=fp\r\n");
  tmtest::TempDir ftpRoot;
  tmtest::FtpServer::Options o;
  o.root = ftpRoot.path();
  o.users = {{"fu", "fp", ""}};
  tmtest::FtpServer ftp(o);
  // It stands in for the plain FTP port the program keeps; "localhost" is 127.0.0.1.
  tmtest::PortStandIn port21("127.0.0.1", 21, ftp.Port());
  tmtest::ScopedEnv service("TM_LOGIN_SERVER", "localhost:" + std::to_string(web.Port()));
  ASSERT_EQ(::symlink((tmtest::BuildDir() + "/app/linkrelay").c_str(), (program_ / "linkrelay").c_str()), 0);

  platform::WritePrivateProfileString("Startup", "WebUser", "ann", "ftp.ini");
  platform::WritePrivateProfileString("Startup", "WebPass", "p w&#+%", "ftp.ini");
  frmComFunc->FTPPort = 21;
  auto* button = qobject_cast<QAction*>(frmMainForm->Control("ConnectButton"));
  ASSERT_NE(button, nullptr);
  button->setChecked(true);
  QTimer::singleShot(20000, [] {
    if (QWidget* w = QApplication::activeModalWidget()) w->close();
  });
  frmMainForm->ConnectButtonClick();
  EXPECT_FALSE(platform::FileExists(session::kLoginReply));
  EXPECT_EQ(Ini("ImportID"), "00012");
  EXPECT_EQ(Ini("Host"), "localhost");
  EXPECT_EQ(frmComFunc->UserName, "fu");
  const std::vector<std::string> users = ftp.Commands("USER");
  ASSERT_FALSE(users.empty());
  EXPECT_EQ(users[0], "USER fu");
  EXPECT_NE(web.AccessLog().find("/harbinlow21/plugin.php?usr=ann&pwd=p%20w%26%23%2B%25&type=dictator"),
            std::string::npos)
      << web.AccessLog();
}

}  // namespace
