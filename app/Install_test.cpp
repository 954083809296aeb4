// The program as `cmake --install` lays it out: the program with its companion,
// bridge and message template beside it, a desktop entry and an icon; the message
// command works from the build and from an install, and the installed program
// connects through the installed companion.
#include <gtest/gtest.h>

#include <QAction>
#include <QTimer>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/Attachments.h"
#include "tests/support/TlsTestPort.h"
#include "platform/fs.h"
#include "tests/support/AppTestEnv.h"
#include "tests/support/FtpServer.h"
#include "tests/support/TlsPeers.h"
#include "tests/support/fixtures.h"

namespace {

// Installs the build into `prefix`; empty when it worked, else what went wrong.
// (cmake from the system's folders: the program's tests run with a PATH of no programs.)
std::string Install(const std::string& prefix) {
  tmtest::RunOptions o;
  o.env = {{"PATH", "/usr/local/bin:/usr/bin:/bin"}};
  const tmtest::ProcessResult r =
      tmtest::RunProcess({"/usr/bin/env", "cmake", "--install", tmtest::BuildDir(), "--prefix", prefix}, o);
  if (r.exitCode != 0 || !platform::FileExists(prefix + "/bin/tallowmere")) return "install failed: " + r.out + r.err;
  return {};
}

bool Executable(const std::string& path) { return ::access(path.c_str(), X_OK) == 0; }

TEST(Install, LaysOutTheProgramItsCompanionsAndTheDesktopEntry) {
  ASSERT_FALSE(tmtest::BuildDir().empty()) << "run under CTest";
  tmtest::TempDir tmp;
  // A prefix with a blank and a letter beyond ASCII.
  const std::string prefix = tmp / "Programme f\xC3\xBCr mich";
  ASSERT_EQ(Install(prefix), "");
  for (const char* program : {"bin/tallowmere", "bin/linkrelay"})
    EXPECT_TRUE(Executable(prefix + "/" + program)) << program;
  EXPECT_EQ(tmtest::ReadFile(prefix + "/bin/msg.wav"), tmtest::ReadFile(tmtest::SourceDir() + "/app/share/msg.wav"));
  EXPECT_EQ(tmtest::ReadFile(prefix + "/bin/msg.wav").substr(0, 4), "RIFF");
  EXPECT_TRUE(platform::FileExists(prefix + "/share/icons/hicolor/scalable/apps/tallowmere.svg"));

  const std::string entry = prefix + "/share/applications/tallowmere.desktop";
  const std::string text = tmtest::ReadFile(entry);
  EXPECT_NE(text.find("\nExec=\"" + prefix + "/bin/tallowmere\"\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nIcon=tallowmere\n"), std::string::npos) << text;
  const tmtest::ProcessResult valid = tmtest::RunProcess({"desktop-file-validate", entry});
  EXPECT_TRUE(valid.started);
  EXPECT_EQ(valid.exitCode, 0) << valid.out << valid.err;
  EXPECT_EQ(valid.out + valid.err, "");
}

// ---- Create Message File (Ctrl+M) ------------------------------------------------------

class MessageFileTest : public apptest::ProgramTest {};

TEST_F(MessageFileTest, CtrlMAndYesMakeTheMessageJobFromTheBuildAndFromAnInstall) {
  ASSERT_FALSE(tmtest::BuildDir().empty()) << "run under CTest";
  const std::string prefix = tmp / "install";
  ASSERT_EQ(Install(prefix), "");
  struct Case {
    const char* name;
    std::string folder;  // where the program lies
  } cases[] = {{"build", tmtest::BuildDir() + "/app"}, {"installed", prefix + "/bin"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tmtest::ScopedEnv program("TM_PROGRAM_DIR", c.folder);
    std::filesystem::remove_all(data);
    UseDataFolder("JobTypes=1,5\r\nLocation=7\r\nImportID=1234\r\n");
    clock.Set(platform::DateTime{2024, 3, 12, 10, 30, 0, 0});
    EndForms();
    Start();
    dialogs.boxes.clear();

    auto* action = qobject_cast<QAction*>(frmMainForm->Control("mnuMessageFile"));
    ASSERT_NE(action, nullptr);
    EXPECT_EQ(action->shortcut(), QKeySequence("Ctrl+M"));
    // The new job's attachments window comes up; it is closed once seen.
    bool attachments = false;
    QTimer closer;
    QObject::connect(&closer, &QTimer::timeout, [&] {
      if (frmAttachments && frmAttachments->isVisible() && frmAttachments->isModal()) {
        attachments = true;
        frmAttachments->reject();
      }
    });
    closer.start(5);
    dialogs.QueueAnswer(platform::IDYES);
    action->trigger();
    closer.stop();

    const std::string job = "N 0312-001-1234 0000 07 message.wav";
    EXPECT_EQ(tmtest::ReadFile(data + "/type5/" + job), tmtest::ReadFile(c.folder + "/msg.wav"));
    ASSERT_EQ(MessageTexts().size(), 2u) << tmtest::ReadFile(data + "/log.txt");
    EXPECT_EQ(MessageTexts()[1], "Type5/" + job + " was successfully created.");
    const int row = RowOf(job);
    ASSERT_GE(row, 0);
    EXPECT_EQ(frmMainForm->ListView1.Row(row).Text(jobs::kColLength), "0.13min");  // 8044 bytes at 60 KB a minute
    EXPECT_TRUE(attachments);
  }
}

// ---- the installed program connects through the installed companion --------------------

// The web login's service: https on one loopback address, answering every GET with
// the reply file and noting the request's path.
constexpr char kLoginService[] = R"(import http.server, ssl, sys
address, cert, key, reply, requests = sys.argv[1:6]
class Handler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        with open(requests, "a") as f:
            f.write(self.path + "\n")
        body = open(reply, "rb").read()
        self.send_response(200)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)
    def log_message(self, *args):
        pass
server = http.server.HTTPServer((address, 0), Handler)
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(cert, key)
server.socket = context.wrap_socket(server.socket, server_side=True)
print("PORT %d" % server.server_address[1], flush=True)
server.serve_forever()
)";

TEST(InstalledProgram, ConnectsThroughTheInstalledCompanion) {
  ASSERT_FALSE(tmtest::BuildDir().empty()) << "run under CTest";
  const std::string address = "127.0.0.143";  // the FTP port is fixed: an address of this test's own
  tmtest::TempDir tmp;
  const std::string prefix = tmp / "install";
  ASSERT_EQ(Install(prefix), "");

  // The companion trusts the test root through a Root store of the test's own.
  tmtest::ScopedEnv stores("TM_CERTSTORE_DIR", tmp / "stores");
  tmtest::ScopedEnv bundle("SSL_CERT_FILE", tmp.Write("empty.pem", ""));
  tmtest::ScopedEnv bundleDir("SSL_CERT_DIR", tmp / "nocerts");
  ASSERT_TRUE(TrustTestRoot());
  const auto leaf = TlsTestMaker().LeafFor(address);
  tmp.Write("reply.ini", "[Startup]\r\nSuccess=1\r\nJobTypes=1\r\nUserName=fu\r\nPassword=fp\r\n");
  const std::string script = tmp.Write("service.py", kLoginService);
  tmtest::PeerProcess service({"/usr/bin/python3", script, address, leaf.chain, leaf.pair.key, tmp / "reply.ini",
                               tmp / "requests.txt"},
                              "PORT ");
  ASSERT_GT(service.Port(), 0) << service.Output();

  tmtest::TempDir ftpRoot;
  platform::CreateFolders(ftpRoot / "type1");
  // The installed program runs apart from the test, so the FTP server is on a port the
  // program keeps that an ordinary user may open: explicit TLS on 2500, showing a
  // certificate the test root issued.
  tmtest::FtpServer::Options o;
  o.host = address;
  o.port = 2500;
  o.root = ftpRoot.path();
  o.users = {{"fu", "fp", ""}};
  o.tls = tmtest::FtpServer::Tls::Explicit;
  o.certFile = leaf.chain;
  o.keyFile = leaf.pair.key;
  tmtest::FtpServer ftp(o);

  // An unattended run: with no FTP user known yet it logs on through the web login.
  const std::string data = tmp / "appdata/Corrimande/Tallowmere Dictator";
  platform::CreateFolders(data);
  for (const char* d : {"home", "run", "start"}) platform::CreateFolders(tmp / d);
  ::chmod((tmp / "run").c_str(), 0700);
  tmtest::WriteFile(data + "/ftp.ini", "[Startup]\r\nQuireledger=1\r\nSchedUpload=1\r\nJobTypes=1\r\n"
                                       "WebUser=ann\r\nWebPass=pw\r\nFTPPort=2500\r\nPassiveMode=1\r\n");
  tmtest::RunOptions run;
  run.limit = std::chrono::seconds(90);
  run.workDir = tmp / "start";
  run.env = {{"HOME", tmp / "home"},
             {"APPDATA", tmp / "appdata"},
             {"TM_REGISTRY_DIR", tmp / "registry"},
             {"XDG_RUNTIME_DIR", tmp / "run"},
             {"XDG_CONFIG_HOME", tmp / "config"},
             {"TM_PROGRAM_DIR", std::nullopt},
             {"QT_QPA_PLATFORM", "offscreen"},
             {"DISPLAY", std::nullopt},
             {"WAYLAND_DISPLAY", std::nullopt},
             {"PATH", tmp / "no-programs"},
             {"TM_LOGIN_SERVER", address + ":" + std::to_string(service.Port())}};
  const tmtest::ProcessResult result = tmtest::RunProcess({prefix + "/bin/tallowmere"}, run);
  const std::string log = tmtest::ReadFile(data + "/log.txt");
  ASSERT_FALSE(result.timedOut) << log << result.err;
  EXPECT_EQ(result.exitCode, 0) << log << result.err;

  EXPECT_EQ(tmtest::ReadFile(tmp / "requests.txt"), "/harbinlow21/plugin.php?usr=ann&pwd=pw&type=dictator\n") << log;
  const std::vector<std::string> users = ftp.Commands("USER");
  ASSERT_FALSE(users.empty()) << log;
  EXPECT_EQ(users[0], "USER fu");
  const std::vector<std::string> auth = ftp.Commands("AUTH");
  ASSERT_FALSE(auth.empty()) << log;
  EXPECT_EQ(auth[0], "AUTH TLS");
  EXPECT_NE(log.find("Logged into " + address), std::string::npos) << log;
}

}  // namespace
