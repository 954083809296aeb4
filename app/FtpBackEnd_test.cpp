// The session on the FTP component (WinInet off) against real servers on the ports
// that choose its TLS mode, the question about a server certificate the library
// refuses, and the session through proxies.
#include <gtest/gtest.h>

#include <QPlainTextEdit>
#include <QProgressBar>
#include <QTimer>

#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "app/Busy.h"
#include "app/ComFunc.h"
#include "app/MainForm.h"
#include "app/core/Permissions.h"
#include "app/core/ServerTrust.h"
#include "app/core/Transfer.h"
#include "app/core/Update.h"
#include "platform/crypt32/crypt32.h"
#include "platform/fs.h"
#include "platform/qt/MsgBridge.h"
#include "tests/support/AppTestEnv.h"
#include "tests/support/CertMaker.h"
#include "tests/support/FtpServer.h"
#include "tests/support/PortStandIn.h"
#include "tests/support/Proxies.h"
#include "tests/support/fixtures.h"

namespace {

using tmtest::FtpServer;

tmtest::CertMaker& Maker() {
  static tmtest::CertMaker maker;  // its folder, keys included, goes when the program ends
  return maker;
}

// A test whose TLS trusts only the test root, through a Root store of its own.
class FtpBackEndTest : public apptest::AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    platform::setClock(nullptr);  // the server's files carry real times
    permissions::ClearCloseRequest();
    crypt32::HCERTSTORE root = crypt32::CertOpenStore(crypt32::StoreProvider(crypt32::CERT_STORE_PROV_SYSTEM_A), 0, 0,
                                                      crypt32::CERT_SYSTEM_STORE_CURRENT_USER, "Root");
    ASSERT_NE(root, nullptr);
    const std::string der = Maker().Der(Maker().Ca().cert);
    ASSERT_TRUE(crypt32::CertAddEncodedCertificateToStore(
        root, crypt32::X509_ASN_ENCODING, reinterpret_cast<const crypt32::BYTE*>(der.data()),
        static_cast<crypt32::DWORD>(der.size()), crypt32::CERT_STORE_ADD_REPLACE_EXISTING, nullptr));
    crypt32::CertCloseStore(root, 0);
    CreateForms();
    frmMainForm->ProgramMode = 1;
    frmMainForm->ImportID[0] = "00012";
    frmComFunc->WinInet = false;
    frmComFunc->PassiveMode = true;
    platform::CreateFolders(root_ / "type9");
  }

  // A server on host:port (0: a free one); a TLS one shows `chain` (certificate file)
  // with `key`. On a port only root may open (21, 990) the server takes a free one, which
  // stands in for it: the program is given the port asked for.
  void Start(FtpServer::Kind kind, FtpServer::Tls tls, const std::string& host, int port,
             const std::string& chain = {}, const std::string& key = {}) {
    standIn_.reset();
    server_.reset();
    const bool wellKnown = port > 0 && port < 1024;
    FtpServer::Options o;
    o.kind = kind;
    o.host = host;
    o.port = wellKnown ? 0 : port;
    o.root = root_.path();
    o.users = {{"dict", "s3cret", ""}};
    o.tls = tls;
    o.certFile = chain;
    o.keyFile = key;
    server_ = std::make_unique<FtpServer>(o);
    if (wellKnown) standIn_ = std::make_unique<tmtest::PortStandIn>(host, port, server_->Port());
    frmComFunc->Host = host;
    frmComFunc->FTPPort = wellKnown ? port : server_->Port();
    // vsftpd knows only its anonymous user.
    frmComFunc->UserName = kind == FtpServer::Kind::Vsftpd ? "anonymous" : "dict";
    frmComFunc->Password = "s3cret";
  }

  void Touch(const std::string& rel, int daysAgo, std::size_t size) {
    const std::string p = root_.Write(rel, std::string(size, 'v'));
    platform::SetModifiedTime(p, std::time(nullptr) - static_cast<std::time_t>(daysAgo) * 86400);
  }

  std::vector<std::string> Boxes() {
    std::vector<std::string> texts;
    for (const auto& b : dialogs.boxes) texts.push_back(b.caption);
    dialogs.boxes.clear();
    return texts;
  }

  tmtest::TempDir root_, stores_;
  tmtest::ScopedEnv storeDir_{"TM_CERTSTORE_DIR", stores_ / "stores"};
  tmtest::ScopedEnv bundle_{"SSL_CERT_FILE", stores_.Write("empty.pem", "")};
  tmtest::ScopedEnv bundleDir_{"SSL_CERT_DIR", stores_ / "nocerts"};
  std::unique_ptr<FtpServer> server_;
  std::unique_ptr<tmtest::PortStandIn> standIn_;
};

// Where `line` first stands among the server's commands (-1: never).
int IndexOf(const std::vector<std::string>& commands, const std::string& line) {
  auto it = std::find(commands.begin(), commands.end(), line);
  return it == commands.end() ? -1 : static_cast<int>(it - commands.begin());
}

TEST_F(FtpBackEndTest, EveryPortLogsOnInItsTlsModeListsAsThePlatformClientAndTransfersWhole) {
  Touch("type9/C 0301-001-00012TRX0109 dictation.wav", 2, 120 * 1024);
  Touch("type9/C 0301-001-00012TRX0109 dictation.hdr_", 2, 100);
  Touch("type9/N 0301-003-00012TRX0109 waiting one.wav", 3, 50 * 1024);
  std::string big(300 * 1024 + 7, '\0');
  std::mt19937 gen(11);
  for (auto& c : big) c = static_cast<char>(gen());
  root_.Write("big.bin", big);

  // The platform client's rows of the same folder are the yardstick.
  Start(FtpServer::Kind::PyFtpd, FtpServer::Tls::None, "127.0.0.1", 0);
  frmComFunc->WinInet = true;
  ASSERT_TRUE(frmComFunc->FtpLogon());
  const auto platformRows = ServerRows();
  ASSERT_EQ(platformRows.size(), 2u);
  ASSERT_TRUE(frmComFunc->FtpLogoff());
  frmComFunc->WinInet = false;

  const auto leaf = [](const char* address) { return Maker().LeafFor(address); };
  struct Case {
    FtpServer::Kind kind;
    FtpServer::Tls tls;
    const char* host;
    int port;
    std::vector<std::string> order;  // these commands, in this order, before USER ("USER") or the first LIST
    std::vector<std::string> never;
  };
  const std::vector<Case> cases = {
      {FtpServer::Kind::PyFtpd, FtpServer::Tls::None, "127.0.0.62", 21, {"USER", "LIST"}, {"AUTH TLS", "PBSZ 0", "PROT P"}},
      {FtpServer::Kind::PyFtpd, FtpServer::Tls::Explicit, "127.0.0.63", 2500, {"AUTH TLS", "PBSZ 0", "PROT P", "USER", "LIST"}, {}},
      {FtpServer::Kind::Vsftpd, FtpServer::Tls::Explicit, "127.0.0.64", 2500, {"AUTH TLS", "PBSZ 0", "PROT P", "USER", "LIST"}, {}},
      {FtpServer::Kind::PyFtpd, FtpServer::Tls::Implicit, "127.0.0.65", 990, {"USER", "PBSZ 0", "PROT P", "LIST"}, {"AUTH TLS"}},
      {FtpServer::Kind::Vsftpd, FtpServer::Tls::Implicit, "127.0.0.66", 990, {"USER", "PBSZ 0", "PROT P", "LIST"}, {"AUTH TLS"}},
      {FtpServer::Kind::PyFtpd, FtpServer::Tls::Implicit, "127.0.0.67", 11754, {"USER", "LIST"}, {"AUTH TLS", "PBSZ 0", "PROT P"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.kind == FtpServer::Kind::Vsftpd ? "vsftpd " : "pyftpdlib ") + c.host + ":" +
                 std::to_string(c.port));
    const auto cert = leaf(c.host);
    Start(c.kind, c.tls, c.host, c.port, cert.chain, cert.pair.key);
    frmBusy->Memo1->clear();
    ASSERT_TRUE(frmComFunc->FtpLogon()) << tmtest::ReadFile("log.txt");
    EXPECT_TRUE(Boxes().empty());
    EXPECT_EQ(ServerRows(), platformRows);

    // The commands' order up to the listing, each verb by its first line.
    const auto commands = server_->Commands();
    int last = -1;
    for (const std::string& want : c.order) {
      auto it = std::find_if(commands.begin(), commands.end(),
                             [&](const std::string& l) { return l.rfind(want, 0) == 0; });
      ASSERT_NE(it, commands.end()) << want << "\n" << ::testing::PrintToString(commands);
      const int at = static_cast<int>(it - commands.begin());
      EXPECT_GT(at, last) << want << "\n" << ::testing::PrintToString(commands);
      last = at;
    }
    for (const std::string& no : c.never) EXPECT_EQ(IndexOf(commands, no), -1) << no;

    // A keep-alive while the transfer runs sends nothing; the bytes arrive whole both ways.
    server_->ClearCommands();
    int ticks = 0;
    frmComFunc->kivFTPS1->OnTransfer = [&](TkivFTPS& s, TkivFTPSTransferEventParams& p) {
      if (++ticks == 2) frmComFunc->Timer1Timer();
      frmComFunc->kivFTPS1Transfer(s, p);
    };
    ASSERT_TRUE(frmComFunc->FtpDownload("big.bin", "big.bin")) << tmtest::ReadFile("log.txt");
    EXPECT_EQ(tmtest::ReadFile("big.bin"), big);
    EXPECT_GE(ticks, 2);
    EXPECT_TRUE(server_->Commands("NOOP").empty());
    EXPECT_EQ(frmMainForm->ProgressBar1->value(), 100);
    ASSERT_TRUE(frmComFunc->FtpUpload("big.bin", "type9/copy.bin"));
    EXPECT_EQ(root_.Read("type9/copy.bin"), big);
    ASSERT_TRUE(frmComFunc->FtpDelete("type9/copy.bin"));
    frmComFunc->kivFTPS1->OnTransfer = [](TkivFTPS& s, TkivFTPSTransferEventParams& p) {
      frmComFunc->kivFTPS1Transfer(s, p);
    };
    // Idle, the keep-alive goes out.
    frmComFunc->Timer1Timer();
    EXPECT_EQ(server_->Commands("NOOP").size(), 1u);
    ASSERT_TRUE(frmComFunc->FtpLogoff());

    // The password line is shown nowhere: not in the log, the busy window or the status bar.
    const std::string log = tmtest::ReadFile("log.txt");
    for (const std::string& text : {log, frmBusy->MemoText(), frmMainForm->StatusBarFTP.text[1]}) {
      EXPECT_EQ(text.find("PASS"), std::string::npos);
      EXPECT_EQ(text.find("s3cret"), std::string::npos);
    }
  }
}

TEST_F(FtpBackEndTest, ARefusedCertificateIsAskedAboutOnceAndTrustedPerHostAndPort) {
  const char* host = "127.0.0.61";
  const int port = 2500;
  const auto good = Maker().LeafFor(host);
  auto start = [&](const std::string& chain, const std::string& key) {
    Start(FtpServer::Kind::PyFtpd, FtpServer::Tls::Explicit, host, port, chain, key);
  };

  // Issued by the trusted root for the host's address: no question.
  start(good.chain, good.pair.key);
  ASSERT_TRUE(frmComFunc->FtpLogon()) << tmtest::ReadFile("log.txt");
  EXPECT_TRUE(Boxes().empty());
  ASSERT_TRUE(frmComFunc->FtpLogoff());

  struct Case {
    const char* what;
    tmtest::CertMaker::Pair cert;
    int answer;  // 0: nobody may be asked
    bool loggedOn;
    int boxes;
  };
  const std::vector<Case> cases = {
      {"self-signed, refused", Maker().SelfSigned(), platform::IDCANCEL, false, 1},
      {"self-signed, trusted", Maker().SelfSigned(), platform::IDOK, true, 1},
      {"self-signed again: trusted before", Maker().SelfSigned(), platform::IDCANCEL, true, 0},
      {"changed: another name", Maker().WrongHost(), platform::IDCANCEL, false, 1},
      {"changed while unattended", Maker().UnknownCa(), 0, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    start(c.cert.cert, c.cert.key);
    frmComFunc->Unattended = c.answer == 0;
    if (c.answer) dialogs.QueueAnswer(c.answer);
    tmtest::WriteFile("log.txt", "");
    EXPECT_EQ(frmComFunc->FtpLogon(), c.loggedOn);
    ASSERT_EQ(dialogs.boxes.size(), static_cast<std::size_t>(c.boxes));
    const auto details = servertrust::Describe({frmComFunc->kivFTPS1->SSLServerCert(), "", "", ""});
    ASSERT_TRUE(details);
    if (c.boxes) {
      EXPECT_EQ(dialogs.boxes[0].caption, "Server Certificate");
      EXPECT_EQ(dialogs.boxes[0].flags, platform::MB_OKCANCEL | platform::MB_ICONWARNING | platform::MB_DEFBUTTON2);
      for (const std::string& part : {details->fingerprint, details->validTo, std::string("127.0.0.61:2500")})
        EXPECT_NE(dialogs.boxes[0].text.find(part), std::string::npos) << part << "\n" << dialogs.boxes[0].text;
    }
    dialogs.boxes.clear();
    // Refused, the user name never went out.
    EXPECT_EQ(server_->Commands("USER").empty(), !c.loggedOn);
    const std::string log = tmtest::ReadFile("log.txt");
    EXPECT_EQ(log.find("Server certificate refused: 127.0.0.61:2500\r\n") != std::string::npos, c.answer == 0) << log;
    if (c.answer == 0) {
      EXPECT_NE(log.find("SHA-256 " + details->fingerprint + "\r\n"), std::string::npos) << log;
    }
    if (c.loggedOn) {
      ASSERT_TRUE(frmComFunc->FtpLogoff());
    }
  }
  frmComFunc->Unattended = false;
  struct stat st {};
  ASSERT_EQ(stat(servertrust::kTrustFile, &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // The trust is not in the settings file.
  EXPECT_EQ(tmtest::ReadFile("ftp.ini").find("127.0.0.61"), std::string::npos);
}

// A session that ended under the user's log-on is opened again before the next
// action, with the data protection and the folder it had: after the server hung up,
// and after an interrupted command whose reply was still owed (the session closes
// then, so that late reply cannot answer the next command).
TEST_F(FtpBackEndTest, AnEndedSessionIsOpenedAgainProtectedAndInItsFolder) {
  MsgBridge bridge;  // as the program runs: the library's waits let Qt's timers run
  const auto cert = Maker().LeafFor("127.0.0.69");
  Start(FtpServer::Kind::PyFtpd, FtpServer::Tls::Implicit, "127.0.0.69", 990, cert.chain, cert.pair.key);
  root_.Write("type9/small.bin", "typed letter");
  // A NOOP lets nothing run until its answer is in: the interrupt (the Cancel buttons')
  // comes during a command of the kind that can take long.
  const auto noop = [] { return frmComFunc->FtpNoop(); };
  const auto remove = [] { return frmComFunc->FtpDelete("gone.bin"); };
  struct Case {
    const char* what;
    tmtest::FtpFault fault;
    bool interrupt;
    std::function<bool()> command;
  } cases[] = {
      {"the server hung up", tmtest::FtpFault::Close("NOOP", 1), false, noop},
      {"interrupted with the reply owed", tmtest::FtpFault::Delay("DELE", 1, 1.0), true, remove},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(frmComFunc->FtpLogon()) << tmtest::ReadFile("log.txt");
    ASSERT_TRUE(frmComFunc->FtpSetDir("type9"));
    server_->SetFaults({c.fault});
    server_->ClearCommands();
    if (c.interrupt) QTimer::singleShot(200, [] { frmComFunc->FtpInterrupt(); });
    EXPECT_FALSE(c.command());
    EXPECT_FALSE(frmComFunc->FtpConnected());
    EXPECT_TRUE(server_->Commands("QUIT").empty());
    server_->SetFaults({});
    server_->ClearCommands();
    platform::DeleteFile("small.bin");
    ASSERT_TRUE(frmComFunc->FtpDownload("small.bin", "small.bin")) << tmtest::ReadFile("log.txt");
    EXPECT_EQ(tmtest::ReadFile("small.bin"), "typed letter");
    const auto commands = server_->Commands();
    std::vector<std::string> head;
    for (const std::string& line : commands)
      if (line.rfind("PASS", 0) != 0 && line.rfind("TYPE", 0) != 0) head.push_back(line);
    head.resize(std::min<std::size_t>(head.size(), 4));
    EXPECT_EQ(head, (std::vector<std::string>{"USER dict", "PBSZ 0", "PROT P", "CWD /type9"}))
        << ::testing::PrintToString(commands);
    EXPECT_NE(tmtest::ReadFile("log.txt").find("Logging on again."), std::string::npos);
    ASSERT_TRUE(frmComFunc->FtpLogoff());
  }
}

// On the platform client too, a session the server ended is made again back in the
// folder the session was in before the next action runs there, also after an upload
// (which leaves the session in that folder): a file named within it is found.
TEST_F(FtpBackEndTest, APlatformSessionOpenedAgainIsBackInItsFolder) {
  frmComFunc->WinInet = true;
  Start(FtpServer::Kind::PyFtpd, FtpServer::Tls::None, "127.0.0.1", 0);
  root_.Write("type9/small.bin", "typed letter");
  tmtest::WriteFile("sent.bin", "sent before");
  ASSERT_TRUE(frmComFunc->FtpLogon()) << tmtest::ReadFile("log.txt");
  ASSERT_TRUE(frmComFunc->FtpSetDir("type9"));
  ASSERT_TRUE(frmComFunc->FtpUpload("sent.bin", "sent.bin")) << tmtest::ReadFile("log.txt");
  // The server hangs up at the probe of the session.
  server_->SetFaults({tmtest::FtpFault::Close("PWD", 1)});
  server_->ClearCommands();
  std::string lost;
  ASSERT_TRUE(frmComFunc->FtpSessionOpen(lost)) << lost << tmtest::ReadFile("log.txt");
  EXPECT_TRUE(lost.empty());
  platform::DeleteFile("small.bin");
  ASSERT_TRUE(frmComFunc->FtpDownload("small.bin", "small.bin", -1)) << tmtest::ReadFile("log.txt");
  EXPECT_EQ(tmtest::ReadFile("small.bin"), "typed letter");
  const auto commands = server_->Commands();
  const int again = IndexOf(commands, "USER dict"), cwd = IndexOf(commands, "CWD /type9");
  EXPECT_GE(again, 0) << ::testing::PrintToString(commands);
  EXPECT_GT(cwd, again) << ::testing::PrintToString(commands);
  for (std::size_t i = static_cast<std::size_t>(again) + 1; i < commands.size() && static_cast<int>(i) < cwd; ++i)
    EXPECT_TRUE(commands[i].rfind("PASS", 0) == 0 || commands[i].rfind("TYPE", 0) == 0 || commands[i] == "PWD")
        << "before the session was back in its folder: " << commands[i];
  EXPECT_NE(tmtest::ReadFile("log.txt").find("Logging on again."), std::string::npos);
  ASSERT_TRUE(frmComFunc->FtpLogoff());
}

// The log-on the program makes again after the server hung up, whose TYPE the server
// refuses, is no session: the action it came before fails with the reason in the log
// and moves nothing (in the server's ASCII a binary file's bytes would change); the
// next action logs on again and its file goes whole.
TEST_F(FtpBackEndTest, ARenewedLogOnWhoseTypeIsRefusedMovesNothing) {
  Start(FtpServer::Kind::PyFtpd, FtpServer::Tls::None, "127.0.0.1", 0);
  std::string bytes(300000, '\0');
  std::mt19937 gen(11);
  for (auto& c : bytes) c = static_cast<char>(gen());  // CR and LF among them
  root_.Write("type9/voice.bin", bytes);
  tmtest::WriteFile("letter.bin", bytes);
  ASSERT_TRUE(frmComFunc->FtpLogon()) << tmtest::ReadFile("log.txt");
  ASSERT_TRUE(frmComFunc->FtpSetDir("type9"));
  const std::string refusal = "504 Type not available.";
  for (const bool upload : {false, true}) {
    SCOPED_TRACE(upload ? "upload" : "download");
    server_->SetFaults({tmtest::FtpFault::Close("NOOP", 1), tmtest::FtpFault::Reply("TYPE", 1, refusal)});
    EXPECT_FALSE(frmComFunc->FtpNoop());
    server_->ClearCommands();
    platform::DeleteFile("log.txt");
    if (upload)
      EXPECT_FALSE(frmComFunc->FtpUpload("letter.bin", "letter.bin"));
    else
      EXPECT_FALSE(frmComFunc->FtpDownload("voice.bin", "voice.bin"));
    EXPECT_FALSE(frmComFunc->FtpConnected());
    EXPECT_TRUE(server_->Commands("RETR").empty());
    EXPECT_TRUE(server_->Commands("STOR").empty());
    EXPECT_FALSE(platform::PathExists(upload ? root_ / "type9/letter.bin" : std::string("voice.bin")));
    EXPECT_NE(tmtest::ReadFile("log.txt").find("Logon failed: 141: " + refusal), std::string::npos)
        << tmtest::ReadFile("log.txt");
    server_->SetFaults({});
    if (upload) {
      ASSERT_TRUE(frmComFunc->FtpUpload("letter.bin", "letter.bin")) << tmtest::ReadFile("log.txt");
      EXPECT_EQ(tmtest::ReadFile(root_ / "type9/letter.bin"), bytes);
    } else {
      ASSERT_TRUE(frmComFunc->FtpDownload("voice.bin", "voice.bin")) << tmtest::ReadFile("log.txt");
      EXPECT_EQ(tmtest::ReadFile("voice.bin"), bytes);
    }
  }
  ASSERT_TRUE(frmComFunc->FtpLogoff());
}

// A renewed log-on that fails where the session was (its folder cannot be entered
// again) leaves no session behind: every later action fails as well, and none of
// them stores, reads, deletes, renames, makes or lists anything in the log-on folder,
// which holds folders of the same names as the session's.
TEST_F(FtpBackEndTest, ARenewedLogOnThatFailsLeavesNoSessionBehind) {
  Start(FtpServer::Kind::PyFtpd, FtpServer::Tls::None, "127.0.0.1", 0);
  root_.Write("jobs/type9/voice.bin", "the session's job");
  root_.Write("type9/voice.bin", "outside the job folders");
  tmtest::WriteFile("letter.bin", "typed letter");
  ASSERT_TRUE(frmComFunc->FtpLogon()) << tmtest::ReadFile("log.txt");
  ASSERT_TRUE(frmComFunc->FtpSetDir("jobs"));
  const std::string refusal = "550 No such directory.";
  server_->SetFaults({tmtest::FtpFault::Close("NOOP", 1), tmtest::FtpFault::Reply("CWD", 0, refusal)});
  EXPECT_FALSE(frmComFunc->FtpNoop());  // the server hung up
  server_->ClearCommands();
  platform::DeleteFile("log.txt");
  TfrmComFunc& f = *frmComFunc;
  const std::vector<std::pair<const char*, std::function<bool()>>> actions = {
      {"upload", [&] { return f.FtpUpload("letter.bin", "type9/letter.bin"); }},
      {"download", [&] { return f.FtpDownload("type9/voice.bin", "voice.bin"); }},
      {"size", [&] { return f.FtpSize("type9/voice.bin") >= 0; }},
      {"rename", [&] { return f.FtpRename("type9/voice.bin", "type9/moved.bin"); }},
      {"delete", [&] { return f.FtpDelete("type9/voice.bin"); }},
      {"make folder", [&] { return f.FtpMakeDir("type10"); }},
      {"list", [&] { return f.FtpListFolder("type9"); }},
      {"keep-alive", [&] { return f.FtpNoop(); }},
  };
  for (const auto& [what, action] : actions) {
    SCOPED_TRACE(what);
    EXPECT_FALSE(action());
    EXPECT_FALSE(f.FtpConnected());
  }
  // Each action tried the log-on and stopped at the folder.
  const std::string log = tmtest::ReadFile("log.txt");
  std::size_t failures = 0;
  for (std::size_t at = log.find(refusal); at != std::string::npos; at = log.find(refusal, at + 1)) ++failures;
  EXPECT_EQ(failures, actions.size()) << log;
  std::vector<std::string> notLogOn;
  for (const std::string& line : server_->Commands()) {
    const std::string verb = line.substr(0, line.find(' '));
    if (verb != "USER" && verb != "PASS" && verb != "TYPE" && verb != "CWD" && verb != "PWD") notLogOn.push_back(line);
  }
  EXPECT_TRUE(notLogOn.empty()) << ::testing::PrintToString(notLogOn);
  EXPECT_EQ(root_.Read("type9/voice.bin"), "outside the job folders");
  EXPECT_EQ(root_.Read("jobs/type9/voice.bin"), "the session's job");
  for (const char* gone : {"type9/letter.bin", "type9/moved.bin", "type10"})
    EXPECT_FALSE(platform::PathExists(root_ / gone)) << gone;
  EXPECT_FALSE(platform::PathExists("voice.bin"));
  server_->SetFaults({});
  ASSERT_TRUE(frmComFunc->FtpLogoff());
}

// Cancel in the progress window interrupts the running transfer from inside the
// component's Transfer handler, which goes on to let events run: the transfer stops,
// the old local file stays, nothing is left under the upload's name.
TEST_F(FtpBackEndTest, AnInterruptFromTheProgressHandlerStopsTheTransfer) {
  const auto cert = Maker().LeafFor("127.0.0.69");
  Start(FtpServer::Kind::PyFtpd, FtpServer::Tls::Explicit, "127.0.0.69", 2500, cert.chain, cert.pair.key);
  const std::string big(3 << 20, 'b');
  root_.Write("big.bin", big);
  tmtest::WriteFile("big.bin", "good old content");
  tmtest::WriteFile("upload.bin", big);
  ASSERT_TRUE(frmComFunc->FtpLogon()) << tmtest::ReadFile("log.txt");
  int ticks = 0;
  frmComFunc->kivFTPS1->OnTransfer = [&](TkivFTPS& s, TkivFTPSTransferEventParams& p) {
    if (++ticks == 3) frmComFunc->FtpInterrupt();
    frmComFunc->kivFTPS1Transfer(s, p);
  };
  EXPECT_FALSE(frmComFunc->FtpDownload("big.bin", "big.bin"));
  EXPECT_EQ(tmtest::ReadFile("big.bin"), "good old content");
  ticks = 0;
  EXPECT_FALSE(frmComFunc->FtpUpload("upload.bin", "type9/upload.bin"));
  EXPECT_FALSE(platform::PathExists(root_ / "type9/upload.bin"));
  frmComFunc->kivFTPS1->OnTransfer = [](TkivFTPS& s, TkivFTPSTransferEventParams& p) {
    frmComFunc->kivFTPS1Transfer(s, p);
  };
  ASSERT_TRUE(frmComFunc->FtpDownload("big.bin", "big.bin"));
  EXPECT_TRUE(tmtest::ReadFile("big.bin") == big);
  ASSERT_TRUE(frmComFunc->FtpLogoff());
}

TEST_F(FtpBackEndTest, LogOnAndDownloadThroughProxies) {
  root_.Write("doc.bin", std::string(40000, 'd'));
  Start(FtpServer::Kind::PyFtpd, FtpServer::Tls::None, "127.0.0.1", 0);
  frmComFunc->PassiveMode = false;
  struct Case {
    const char* what;
    TFirewallTypes type;
    std::function<std::unique_ptr<tmtest::ProxyProcess>()> make;
    tmtest::ProxyCredentials credentials;
  };
  const std::vector<Case> cases = {
      {"tinyproxy", fwTunnel, [] { return std::make_unique<tmtest::TinyProxy>(); }, {}},
      {"microsocks with a user", fwSOCKS5,
       [] { return std::make_unique<tmtest::MicroSocks>(tmtest::ProxyCredentials{"proxyuser", "proxypass"}); },
       {"proxyuser", "proxypass"}},
      {"dante's SOCKS4", fwSOCKS4, [] { return std::make_unique<tmtest::DanteProxy>(); }, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto proxy = c.make();
    TkivFTPS& k = *frmComFunc->kivFTPS1;
    k.SetFirewallType(c.type);
    k.SetFirewallHost("127.0.0.1");
    k.SetFirewallPort(proxy->Port());
    k.SetFirewallUser(c.credentials.user);
    k.SetFirewallPassword(c.credentials.password);
    server_->ClearCommands();
    ASSERT_TRUE(frmComFunc->FtpLogon()) << tmtest::ReadFile("log.txt") << proxy->Log();
    EXPECT_TRUE(frmComFunc->FtpDownload("doc.bin", "doc.bin"));
    EXPECT_EQ(tmtest::ReadFile("doc.bin"), std::string(40000, 'd'));
    // Through a proxy the data connections stay passive.
    EXPECT_TRUE(server_->Commands("PORT").empty());
    EXPECT_TRUE(server_->Commands("EPRT").empty());
    ASSERT_TRUE(frmComFunc->FtpLogoff());
    platform::DeleteFile("doc.bin");
  }
}

// Check for Updates while the server had hung up the session: the update goes to the
// update server over a connection of its own, and the session's next actions log on
// again to the session's own server, as its user, under its TLS, in its folder. None
// of the patient's files reaches the update server.
TEST_F(FtpBackEndTest, TheUpdateCheckLeavesTheSessionItsServerAccountAndTls) {
  MsgBridge bridge;
  const auto cert = Maker().LeafFor("127.0.0.147");
  Start(FtpServer::Kind::PyFtpd, FtpServer::Tls::Explicit, "127.0.0.147", 2500, cert.chain, cert.pair.key);
  const std::string older = "N 0312-001-00012TRX0109 older.wav", newer = "N 0312-001-00012TRX0109 newer.wav";
  root_.Write("type9/" + older, "older voice");
  tmtest::TempDir updateRoot;
  updateRoot.Write("tmd_sp629.exe", "installer");
  FtpServer::Options o;
  o.root = updateRoot.path();
  o.users = {{update::kAccount, update::kAccount, ""}};
  FtpServer updates(o);
  tmtest::ScopedEnv updateServer("TM_UPDATE_SERVER", updates.Host() + ":" + std::to_string(updates.Port()));
  platform::CreateFolders(tmp / "tmpdir");
  tmtest::ScopedEnv tmpdir("TMPDIR", tmp / "tmpdir");

  ASSERT_TRUE(frmComFunc->FtpLogon()) << tmtest::ReadFile("log.txt");
  ASSERT_TRUE(frmComFunc->FtpSetDir("type9"));
  server_->SetFaults({tmtest::FtpFault::Close("NOOP", 1)});
  EXPECT_FALSE(frmComFunc->FtpNoop());
  ASSERT_FALSE(frmComFunc->FtpConnected());
  server_->SetFaults({});
  server_->ClearCommands();

  dialogs.QueueAnswer(platform::IDYES);
  frmMainForm->mnuUpdatesClick();
  ASSERT_FALSE(dialogs.boxes.empty());
  EXPECT_NE(dialogs.boxes.back().text.find("It has not been started."), std::string::npos)
      << dialogs.boxes.back().text << tmtest::ReadFile("log.txt");

  tmtest::WriteFile("x.tmp", "newer voice");
  EXPECT_TRUE(frmComFunc->FtpDelete(older)) << tmtest::ReadFile("log.txt");
  EXPECT_TRUE(frmComFunc->FtpUpload("x.tmp", newer)) << tmtest::ReadFile("log.txt");
  EXPECT_FALSE(platform::PathExists(root_ / ("type9/" + older)));
  EXPECT_EQ(tmtest::ReadFile(root_ / ("type9/" + newer)), "newer voice");

  EXPECT_EQ(updates.Commands("USER"), std::vector<std::string>{"USER lantern"});
  EXPECT_TRUE(updates.Commands("DELE").empty());
  EXPECT_TRUE(updates.Commands("STOR").empty());
  const auto commands = server_->Commands();
  ASSERT_FALSE(commands.empty());
  EXPECT_EQ(commands.front(), "AUTH TLS");
  EXPECT_EQ(server_->Commands("USER"), std::vector<std::string>{"USER dict"});
  const int cwd = IndexOf(commands, "CWD /type9"), dele = IndexOf(commands, "DELE " + older);
  EXPECT_GE(IndexOf(commands, "PROT P"), 0) << ::testing::PrintToString(commands);
  EXPECT_GE(cwd, 0) << ::testing::PrintToString(commands);
  EXPECT_GT(dele, cwd);
  EXPECT_GT(IndexOf(commands, "STOR " + newer), dele);
  ASSERT_TRUE(frmComFunc->FtpLogoff());
}

// A server that answers a STOR with 421 and closes: that upload fails, and the very
// next action logs on again and goes through.
// Needs the FTP component to see a control connection the server closed as closed at once.
TEST_F(FtpBackEndTest, AfterAStoreAnsweredWithAHangUpTheNextUploadLogsOnAgain) {
  Start(FtpServer::Kind::PyFtpd, FtpServer::Tls::None, "127.0.0.1", 0);
  ASSERT_TRUE(frmComFunc->FtpLogon()) << tmtest::ReadFile("log.txt");
  ASSERT_TRUE(frmComFunc->FtpSetDir("type9"));
  tmtest::FtpFault hangUp = tmtest::FtpFault::Reply("STOR", 1, "421 Service not available, closing control connection.");
  hangUp.close = true;
  server_->SetFaults({hangUp});
  server_->ClearCommands();
  for (const char* name : {"one", "two", "three"}) tmtest::WriteFile(std::string(name) + ".bin", name);
  EXPECT_FALSE(frmComFunc->FtpUpload("one.bin", "one.bin"));
  EXPECT_TRUE(frmComFunc->FtpUpload("two.bin", "two.bin")) << tmtest::ReadFile("log.txt");
  EXPECT_TRUE(frmComFunc->FtpUpload("three.bin", "three.bin")) << tmtest::ReadFile("log.txt");
  EXPECT_FALSE(platform::PathExists(root_ / "type9/one.bin"));
  EXPECT_EQ(tmtest::ReadFile(root_ / "type9/two.bin"), "two");
  EXPECT_EQ(tmtest::ReadFile(root_ / "type9/three.bin"), "three");
  const auto commands = server_->Commands();
  const int again = IndexOf(commands, "USER dict");
  EXPECT_GT(again, IndexOf(commands, "STOR one.bin")) << ::testing::PrintToString(commands);
  EXPECT_GT(IndexOf(commands, "STOR two.bin"), again);
  EXPECT_EQ(server_->Commands("USER").size(), 1u) << ::testing::PrintToString(commands);
  ASSERT_TRUE(frmComFunc->FtpLogoff());
}

// A store that fails once the server began to take the file, on both back ends: the
// log names the server's reply; nothing stays under the name, or the log warns of
// the file only when it may remain. (A server that says "550" to the delete and to
// the date query has no such file.)
TEST_F(FtpBackEndTest, AFailedStoreIsLoggedWithItsReplyAndWarnsOnlyOfAFileThatMayRemain) {
  using tmtest::FtpFault;
  Start(FtpServer::Kind::PyFtpd, FtpServer::Tls::None, "127.0.0.1", 0);
  const std::string name = "N 0312-001-00012TRX0109 big.wav";
  tmtest::WriteFile("x.tmp", std::string(200000, 'v'));
  const FtpFault quota = FtpFault::AfterData("STOR", 1, "552 Quota exceeded.");
  struct Case {
    const char* what;
    std::vector<FtpFault> faults;
    std::vector<std::string> reasons;  // one of them in the log: the server's reply, or
                                       // the connection's error when that came first
    bool remains;       // on the server, and warned of
  } cases[] = {
      {"refused after the data", {quota}, {"552 Quota exceeded"}, false},
      {"data connection dropped", {FtpFault::Drop("STOR", 1, 30000)}, {"426", "Connection reset"}, false},
      {"the server has no such file",
       {quota, FtpFault::Reply("DELE", 1, "550 No such file or directory."),
        FtpFault::Reply("MDTM", 0, "550 No such file or directory.")},
       {"552 Quota exceeded"},
       true},
      {"the server keeps the file", {quota, FtpFault::Reply("DELE", 1, "550 Permission denied.")},
       {"552 Quota exceeded"}, true},
  };
  for (const bool winInet : {true, false}) {
    frmComFunc->WinInet = winInet;
    ASSERT_TRUE(frmComFunc->FtpLogon()) << tmtest::ReadFile("log.txt");
    ASSERT_TRUE(frmComFunc->FtpSetDir("type9"));
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (winInet ? " (platform client)" : " (component)"));
      platform::DeleteFile("log.txt");
      server_->SetFaults(c.faults);
      EXPECT_FALSE(frmComFunc->FtpUpload("x.tmp", name));
      server_->SetFaults({});
      const std::string log = tmtest::ReadFile("log.txt");
      EXPECT_TRUE(std::any_of(c.reasons.begin(), c.reasons.end(),
                              [&](const std::string& r) { return log.find(r) != std::string::npos; }))
          << log;
      const bool warned = log.find("a partial file may remain on the server: " + name) != std::string::npos;
      const bool there = platform::PathExists(root_ / ("type9/" + name));
      const bool lie = c.faults.size() == 3;  // says "550" of a file it has
      EXPECT_EQ(warned, c.remains && !lie) << log;
      EXPECT_EQ(there, c.remains) << log;
      if (!c.remains || lie) {
        EXPECT_EQ(log.find("Error deleting"), std::string::npos) << log;
      }
      platform::DeleteFile(root_ / ("type9/" + name));
      // The session goes on.
      ASSERT_TRUE(frmComFunc->FtpNoop());
      ASSERT_TRUE(frmComFunc->FtpConnected() || frmComFunc->FtpCheckConnection());
    }
    ASSERT_TRUE(frmComFunc->FtpLogoff());
  }
}

// A store the server confirms and then does not hold is no upload, on both back ends:
// SIZE says "550" and the folder's whole listing lacks the name, which is not a server
// that tells no size. The store fails with a line that says so.
TEST_F(FtpBackEndTest, AStoreTheServerConfirmedButDoesNotHoldFails) {
  using tmtest::FtpFault;
  Start(FtpServer::Kind::PyFtpd, FtpServer::Tls::None, "127.0.0.1", 0);
  const std::string name = "~up-staged.part";
  tmtest::WriteFile("x.tmp", std::string(70000, 'v'));
  for (const bool winInet : {true, false}) {
    SCOPED_TRACE(winInet ? "platform client" : "component");
    frmComFunc->WinInet = winInet;
    ASSERT_TRUE(frmComFunc->FtpLogon()) << tmtest::ReadFile("log.txt");
    ASSERT_TRUE(frmComFunc->FtpSetDir("type9"));
    root_.Write("type9/other.wav", "another file in the folder");
    platform::DeleteFile("log.txt");
    server_->SetFaults({FtpFault::Vanish(1)});
    EXPECT_FALSE(frmComFunc->FtpUpload("x.tmp", name));
    server_->SetFaults({});
    const std::string log = tmtest::ReadFile("log.txt");
    EXPECT_NE(log.find("Upload failed: " + name + " is not on the server after its store"), std::string::npos) << log;
    EXPECT_EQ(frmComFunc->FtpSize(name), transfer::kNoSuchFile);
    EXPECT_EQ(frmComFunc->FtpSize("other.wav"), 26);
    ASSERT_TRUE(frmComFunc->FtpLogoff());
  }
}

// Under TLS a refused RETR or LIST opens no data connection: nothing about a handshake
// reaches the log, only the failure of the action.
TEST_F(FtpBackEndTest, ARefusedTransferUnderTlsLogsNoDataConnectionHandshake) {
  MsgBridge bridge;
  const auto cert = Maker().LeafFor("127.0.0.148");
  Start(FtpServer::Kind::PyFtpd, FtpServer::Tls::Explicit, "127.0.0.148", 2500, cert.chain, cert.pair.key);
  ASSERT_TRUE(frmComFunc->FtpLogon()) << tmtest::ReadFile("log.txt");
  platform::DeleteFile("log.txt");
  EXPECT_FALSE(frmComFunc->FtpDownload("type9/missing.wav", "missing.wav"));
  EXPECT_FALSE(frmComFunc->FtpListFolder("type77"));
  const std::string log = tmtest::ReadFile("log.txt");
  EXPECT_EQ(log.find("handshake"), std::string::npos) << log;
  EXPECT_NE(log.find("Download failed: "), std::string::npos) << log;
  // The component's listing failure names the error, not the folder.
  EXPECT_NE(log.find("Dir list failed: "), std::string::npos) << log;
  EXPECT_EQ(log.find("Dir listing failed"), std::string::npos) << log;
  ASSERT_TRUE(frmComFunc->FtpLogoff());
}

}  // namespace
