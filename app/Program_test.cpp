// The built program as a user starts it: one instance, a second start that hands
// over to the first, a close on SIGTERM that saves the window state, and an
// unattended run over TLS that uploads and downloads jobs.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <dirent.h>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/env.h"
#include "platform/fs.h"
#include "platform/ini.h"
#include "platform/registry.h"
#include "tests/support/CertMaker.h"
#include "tests/support/ClosedPort.h"
#include "tests/support/FtpServer.h"
#include "tests/support/ReadOnlyFolder.h"
#include "tests/support/fixtures.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;

// The program is built beside this test.
std::string TallowmerePath() {
  const std::string build = tmtest::BuildDir();
  return build.empty() ? platform::DirName(platform::ProgramPath()) + "/tallowmere"
                       : build + "/app/tallowmere";
}

// A private home for the program: its own APPDATA, registry, runtime folder and
// start folder, and no display.
struct Sandbox {
  tmtest::TempDir tmp;
  std::string startDir = tmp / "start";
  std::string dataDir = tmp / "appdata/Corrimande/Tallowmere Dictator";

  Sandbox() {
    platform::CreateFolders(startDir);
    platform::CreateFolders(tmp / "appdata");
    platform::CreateFolders(tmp / "run");
    chmod((tmp / "run").c_str(), 0700);  // as a session's runtime folder is
    platform::CreateFolders(tmp / "home");
  }

  std::vector<std::pair<std::string, std::optional<std::string>>> Env() const {
    std::vector<std::pair<std::string, std::optional<std::string>>> all = {{"HOME", tmp / "home"},
            {"APPDATA", tmp / "appdata"},
            {"TM_REGISTRY_DIR", tmp / "registry"},
            {"XDG_RUNTIME_DIR", tmp / "run"},
            {"XDG_CONFIG_HOME", tmp / "config"},
            {"TM_PROGRAM_DIR", std::nullopt},
            {"QT_QPA_PLATFORM", std::nullopt},
            {"DISPLAY", std::nullopt},
            {"WAYLAND_DISPLAY", std::nullopt},
            {"PATH", tmp / "no-programs"}};
    all.insert(all.end(), extra.begin(), extra.end());
    return all;
  }

  // More variables of the program's environment.
  std::vector<std::pair<std::string, std::optional<std::string>>> extra;
};

// The program running in the background, its standard error going to a file.
class Running {
 public:
  Running(const Sandbox& box, const std::string& name, std::string program = TallowmerePath())
      : errFile_(box.tmp / (name + ".err")) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) env.emplace_back(*e);
    for (const auto& [key, value] : box.Env()) {
      std::erase_if(env, [&](const std::string& s) { return s.rfind(key + "=", 0) == 0; });
      if (value) env.push_back(key + "=" + *value);
    }
    std::vector<char*> envp;
    for (std::string& s : env) envp.push_back(s.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, errFile_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addchdir_np(&actions, box.startDir.c_str());
    char* argv[] = {program.data(), nullptr};
    if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }

  ~Running() {
    if (pid_ > 0 && !exited_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }

  bool Started() const { return pid_ > 0; }
  // Whether its SIGTERM and SIGINT handlers are set (the caught signals that the kernel
  // lists in /proc); before that either signal ends it at once.
  bool CatchesCloseSignals() const {
    std::istringstream status(tmtest::ReadFile("/proc/" + std::to_string(pid_) + "/status"));
    for (std::string line; std::getline(status, line);) {
      if (line.rfind("SigCgt:", 0) != 0) continue;
      const unsigned long long caught = std::stoull(line.substr(7), nullptr, 16);
      const unsigned long long wanted = (1ULL << (SIGTERM - 1)) | (1ULL << (SIGINT - 1));
      return (caught & wanted) == wanted;
    }
    return false;
  }
  void Signal(int sig) const { kill(pid_, sig); }

  // The exit status once it ended within `limit`; nullopt while it still runs.
  std::optional<int> WaitExit(std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    do {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        exited_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(20ms);
    } while (std::chrono::steady_clock::now() < end);
    return std::nullopt;
  }

  std::string Stderr() const { return tmtest::ReadFile(errFile_); }

 private:
  std::string errFile_;
  pid_t pid_ = -1;
  bool exited_ = false;
};

// True once `condition` holds, polling until `limit`.
template <typename F>
bool Eventually(F condition, std::chrono::milliseconds limit = 15s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (condition()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return condition();
}

// The start-up has run once the data folder's last made folder exists.
bool StartedUp(const Sandbox& box) { return platform::FolderExists(box.dataDir + "/Headers"); }

// The program is in its event loop, its close signals handled, once a second start
// in the same box is answered: the first instance acknowledges the second's restore
// request from its event loop, which runs only after the signal handlers are set.
bool AnswersASecondStart(const Sandbox& box, const std::string& program = TallowmerePath()) {
  Running second(box, "second", program);
  return second.Started() && second.WaitExit(15s) == std::optional<int>(0);
}

class ProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(platform::FileExists(TallowmerePath())) << TallowmerePath();
  }
};

}  // namespace

TEST(ShippedProgram, CarriesNoTestFakes) {
  const tmtest::ProcessResult symbols = tmtest::RunProcess({"nm", "-C", TallowmerePath()});
  ASSERT_EQ(symbols.exitCode, 0) << symbols.err;
  for (const char* fake : {"FakeDialogs", "FakeClock", "apptest::"})
    EXPECT_EQ(symbols.out.find(fake), std::string::npos) << fake;
}

TEST_F(ProgramTest, AnInstallIsAWorkingProgramWithItsBridgeBesideIt) {
  ASSERT_FALSE(tmtest::BuildDir().empty());
  Sandbox box;
  const std::string prefix = box.tmp / "install";
  const tmtest::ProcessResult install =
      tmtest::RunProcess({"cmake", "--install", tmtest::BuildDir(), "--prefix", prefix});
  ASSERT_EQ(install.exitCode, 0) << install.out << install.err;
  const std::string bridge = tmtest::SourceDir() + "/platform/word/uno_bridge.py";
  EXPECT_TRUE(tmtest::ReadFile(prefix + "/bin/uno_bridge.py") == tmtest::ReadFile(bridge));
  // The program looks for the bridge beside itself, not at a path of the sources.
  EXPECT_EQ(tmtest::ReadFile(prefix + "/bin/tallowmere").find(bridge), std::string::npos);

  Running program(box, "installed", prefix + "/bin/tallowmere");
  ASSERT_TRUE(program.Started());
  ASSERT_TRUE(Eventually([&] { return StartedUp(box); })) << program.Stderr();
  ASSERT_TRUE(AnswersASecondStart(box, prefix + "/bin/tallowmere")) << program.Stderr();
  program.Signal(SIGTERM);
  EXPECT_EQ(program.WaitExit(15s), std::optional<int>(0)) << program.Stderr();
}

TEST_F(ProgramTest, SecondStartRestoresTheFirstUnlessSeveralInstancesAreAllowed) {
  struct Case {
    std::optional<std::string> multipleInstances;  // in ftp.ini of the start folder
    bool bothRun;
  };
  const std::vector<Case> cases = {
      {std::nullopt, false}, {"0", false}, {"x", false}, {"1", true}, {"2", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.multipleInstances.value_or("(no file)"));
    Sandbox box;
    if (c.multipleInstances)
      tmtest::WriteFile(box.startDir + "/ftp.ini", "[Startup]\r\nMultipleInstances=" + *c.multipleInstances + "\r\n");
    Running first(box, "first");
    ASSERT_TRUE(first.Started());
    ASSERT_TRUE(Eventually([&] { return StartedUp(box); }));
    Running second(box, "second");
    ASSERT_TRUE(second.Started());

    if (c.bothRun) {
      ASSERT_TRUE(Eventually([&] { return second.CatchesCloseSignals(); })) << second.Stderr();
      EXPECT_FALSE(second.WaitExit(2s).has_value()) << second.Stderr();
      EXPECT_EQ(first.Stderr().find("restore requested"), std::string::npos);
      second.Signal(SIGINT);
      EXPECT_EQ(second.WaitExit(15s), std::optional<int>(0));
    } else {
      EXPECT_EQ(second.WaitExit(15s), std::optional<int>(0)) << second.Stderr();
      EXPECT_TRUE(Eventually([&] {
        return first.Stderr().find("restore requested by a second start") != std::string::npos;
      })) << first.Stderr();
    }
    EXPECT_FALSE(first.WaitExit(10ms).has_value()) << "the first instance keeps running";
    first.Signal(SIGTERM);
    EXPECT_EQ(first.WaitExit(15s), std::optional<int>(0));
  }
}

TEST_F(ProgramTest, SigtermClosesLikeExitAndSavesTheWindowState) {
  Sandbox box;
  platform::CreateFolders(box.dataDir);
  tmtest::WriteFile(box.dataDir + "/ftp.ini",
                    "[Startup]\r\nTop=55\r\nLeft=66\r\nCurSort1=4\r\nDocumentDir=/srv/documents\r\n");
  Running program(box, "program");
  ASSERT_TRUE(program.Started());
  ASSERT_TRUE(Eventually([&] { return StartedUp(box); }));
  ASSERT_TRUE(AnswersASecondStart(box)) << program.Stderr();

  program.Signal(SIGTERM);
  ASSERT_EQ(program.WaitExit(15s), std::optional<int>(0)) << program.Stderr();

  EXPECT_NE(program.Stderr().find("offscreen"), std::string::npos)
      << "a headless start says that it runs offscreen";
  const std::string ini = box.dataDir + "/ftp.ini";
  auto value = [&](const char* key) {
    return platform::GetPrivateProfileString("Startup", key, "<missing>", 2048, ini);
  };
  EXPECT_EQ(value("Top"), "55");
  EXPECT_EQ(value("Left"), "66");
  EXPECT_EQ(value("DocumentDir"), "/srv/documents");
  EXPECT_EQ(value("CurSort1"), "4");
  EXPECT_EQ(value("Ascending1"), "0");
  EXPECT_EQ(value("CurSort2"), "9");
  EXPECT_EQ(value("Ascending2"), "0");
  // The window's size as it was: the settings' default size, widened to what its
  // controls ask for (the status bar's panels alone take 700 pixels).
  EXPECT_GE(std::stoi(value("Width")), 700) << value("Width");
  EXPECT_GE(std::stoi(value("Height")), 442) << value("Height");

  const std::string log = tmtest::ReadFile(box.dataDir + "/log.txt");
  const std::string ending = ": Program Closed.\r\n";
  ASSERT_GE(log.size(), ending.size());
  EXPECT_EQ(log.substr(log.size() - ending.size()), ending) << log;
}

// A scheduled run (Quireledger=1 in the start folder) with `folder` registered as its
// data folder: how it ended (nothing when it did not end within 30 s) and its standard
// error.
struct Ended {
  std::optional<int> exit;
  std::string err;
};
Ended ScheduledRun(const Sandbox& box, const std::string& folder) {
  {
    tmtest::ScopedEnv registry("TM_REGISTRY_DIR", box.tmp / "registry");  // the program's registry
    platform::RegIniFile(platform::Hive::CurrentUser, "Software\\Corrimande\\Tallowmere Dictator")
        .WriteString("Settings", "AppDataDir", folder);
  }
  tmtest::WriteFile(box.startDir + "/ftp.ini", "[Startup]\r\nQuireledger=1\r\n");
  Running program(box, "scheduled");
  if (!program.Started()) return {std::nullopt, "not started"};
  const std::optional<int> exit = program.WaitExit(30s);
  return {exit, program.Stderr()};
}

// A scheduled run whose data folder is gone (its disk not mounted) asks nobody: it
// says so on standard error, makes nothing anywhere and ends with a failure code.
TEST_F(ProgramTest, AScheduledRunWithoutItsDataFolderEndsWithAFailureAndMakesNothing) {
  Sandbox box;
  const std::string gone = box.tmp / "disk/Tallowmere";
  const Ended run = ScheduledRun(box, gone);
  ASSERT_TRUE(run.exit.has_value()) << run.err;
  EXPECT_NE(*run.exit, 0);
  EXPECT_NE(run.err.find("Tallowmere: the data folder \"" + gone + "/\" cannot be opened: No such file or directory."),
            std::string::npos)
      << run.err;
  EXPECT_FALSE(platform::PathExists(box.tmp / "disk"));
  EXPECT_EQ(tmtest::ReadFile(box.startDir + "/ftp.ini"), "[Startup]\r\nQuireledger=1\r\n");
  std::vector<std::string> made;
  for (const auto& e : std::filesystem::directory_iterator(box.startDir)) made.push_back(e.path().filename());
  EXPECT_EQ(made, std::vector<std::string>{"ftp.ini"});
}

// A scheduled run whose data folder cannot be written (a read-only mount) ends the same
// way, naming the folder and the system's reason, and leaves the folder as it was.
TEST_F(ProgramTest, AScheduledRunWhoseDataFolderCannotBeWrittenEndsWithAFailure) {
  Sandbox box;
  platform::CreateFolders(box.dataDir);
  tmtest::WriteFile(box.dataDir + "/ftp.ini", "[Startup]\r\nJobTypes=1\r\n");
  tmtest::ReadOnlyFolder readOnly(box.dataDir, box.tmp / "ro");
  if (!readOnly.Ready()) GTEST_SKIP() << "cannot make a read-only folder";
  const Ended run = ScheduledRun(box, readOnly.Path());
  ASSERT_TRUE(run.exit.has_value()) << run.err;
  EXPECT_NE(*run.exit, 0);
  EXPECT_NE(run.err.find("Tallowmere: the data folder \"" + readOnly.Path() + "/\" cannot be written: " +
                         readOnly.Reason() + ".  Nothing was done."),
            std::string::npos)
      << run.err;
  EXPECT_EQ(platform::ListNames(box.dataDir, "*", platform::EntryKind::Any), std::vector<std::string>{"ftp.ini"});
  EXPECT_EQ(platform::ListNames(box.startDir, "*", platform::EntryKind::Any), std::vector<std::string>{"ftp.ini"});
}

TEST_F(ProgramTest, RunOnceImportsUploadsArchivesLogsOffAndEnds) {
  Sandbox box;
  tmtest::TempDir serverRoot;
  platform::CreateFolders(serverRoot / "type1");
  tmtest::FtpServer::Options o;
  o.root = serverRoot.path();
  tmtest::FtpServer server(o);

  const std::string import = box.tmp / "recorder";
  const std::string archive = box.tmp / "archive";
  platform::CreateFolders(import);
  platform::CreateFolders(archive);
  tmtest::WriteFile(import + "/visit.wav", std::string(3000, 'v'));
  platform::CreateFolders(box.dataDir);
  tmtest::WriteFile(box.dataDir + "/ftp.ini",
                    "[Startup]\r\nQuireledger=1\r\nSchedImport=1\r\nSchedUpload=1\r\nJobTypes=1\r\n"
                    "Host=" + server.Host() + "\r\nFTPPort=" + std::to_string(server.Port()) +
                    "\r\nUserName=user\r\nPassword=pass\r\nPassiveMode=1\r\n"
                    "ImportDir=" + import + "\r\nImportType=1\r\nImportID=1234 \r\nDeleteImp=1\r\n"
                    "ArchiveDir=" + archive + "\r\n");

  Running program(box, "run-once");
  ASSERT_TRUE(program.Started());
  // The run comes at the first tick (five seconds), then the program closes itself.
  const std::optional<int> exit = program.WaitExit(60s);
  ASSERT_TRUE(exit.has_value()) << program.Stderr();
  EXPECT_EQ(*exit, 0) << program.Stderr();

  const std::string log = tmtest::ReadFile(box.dataDir + "/log.txt");
  // Imported: the recorder's file became a job, now uploaded and marked so.
  EXPECT_FALSE(platform::FileExists(import + "/visit.wav")) << log;
  const auto local = platform::ListNames(box.dataDir + "/type1", "*.wav", platform::EntryKind::File);
  ASSERT_EQ(local.size(), 1u) << log;
  EXPECT_EQ(local[0][0], 'T') << local[0];
  const auto remote = platform::ListNames(serverRoot / "type1", "*.wav", platform::EntryKind::File);
  ASSERT_EQ(remote.size(), 1u) << log;
  EXPECT_EQ(remote[0].substr(1), local[0].substr(1));
  EXPECT_EQ(tmtest::ReadFile(serverRoot / ("type1/" + remote[0])), std::string(3000, 'v'));
  // The archive run made its folder; nothing was old enough to move.
  EXPECT_TRUE(platform::FileExists(archive + "/ReadMe.txt")) << log;
  // Logged on and off again.
  const std::vector<std::string> commands = server.Commands();
  ASSERT_FALSE(commands.empty());
  EXPECT_EQ(commands.front(), "USER user");
  EXPECT_EQ(commands.back(), "QUIT");
  const std::string ending = ": Program Closed.\r\n";
  ASSERT_GE(log.size(), ending.size());
  EXPECT_EQ(log.substr(log.size() - ending.size()), ending) << log;
}

// A run-once start whose server refuses the connection ends with the log-on's code
// and says so on standard error, as a scheduled task sees it.
TEST_F(ProgramTest, RunOnceWhoseLogOnFailsEndsWithItsCode) {
  Sandbox box;
  tmtest::ClosedPort closed;
  platform::CreateFolders(box.dataDir + "/type1");
  tmtest::WriteFile(box.dataDir + "/type1/N 1212-001-1234 0000 01 a.wav", "RIFF");
  tmtest::WriteFile(box.dataDir + "/ftp.ini",
                    "[Startup]\r\nQuireledger=1\r\nSchedUpload=1\r\nJobTypes=1\r\nHost=127.0.0.1\r\nFTPPort=" +
                        std::to_string(closed.Port()) + "\r\nUserName=user\r\nPassword=pass\r\nImportID=1234 \r\n");
  Running program(box, "run-once-refused");
  ASSERT_TRUE(program.Started());
  const std::optional<int> exit = program.WaitExit(60s);
  ASSERT_TRUE(exit.has_value()) << program.Stderr();
  EXPECT_EQ(*exit, 4) << program.Stderr();
  const std::string err = program.Stderr();
  const std::size_t said = err.find("Tallowmere: log-on failed: no session, the server steps did not run\n");
  ASSERT_NE(said, std::string::npos) << err;
  EXPECT_NE(err.find("\n  Logon failed: 10061: ", said), std::string::npos) << err;
  EXPECT_TRUE(platform::FileExists(box.dataDir + "/type1/N 1212-001-1234 0000 01 a.wav"));
}

// A run-once start while the program runs (left open on the desktop) cannot run: it
// says so and fails, where a start by hand hands over to the running window.
TEST_F(ProgramTest, ARunOnceStartWhileTheProgramRunsFails) {
  Sandbox box;
  Running first(box, "first");
  ASSERT_TRUE(first.Started());
  ASSERT_TRUE(Eventually([&] { return StartedUp(box); })) << first.Stderr();
  tmtest::WriteFile(box.startDir + "/ftp.ini", "[Startup]\r\nQuireledger=1\r\n");
  Running second(box, "run-once");
  ASSERT_TRUE(second.Started());
  EXPECT_EQ(second.WaitExit(15s), std::optional<int>(1)) << second.Stderr();
  EXPECT_NE(second.Stderr().find("Tallowmere: the program is already running: this run-once start did nothing.\n"),
            std::string::npos)
      << second.Stderr();
  EXPECT_EQ(first.Stderr().find("restore requested"), std::string::npos);
  first.Signal(SIGTERM);
  EXPECT_EQ(first.WaitExit(15s), std::optional<int>(0)) << first.Stderr();
}

namespace {

// True when some process's argument list holds `text`.
bool InSomeArgumentList(const std::string& text) {
  DIR* proc = opendir("/proc");
  if (!proc) return false;
  bool found = false;
  while (dirent* e = readdir(proc)) {
    if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
    if (tmtest::ReadFile(std::string("/proc/") + e->d_name + "/cmdline").find(text) != std::string::npos) found = true;
  }
  closedir(proc);
  return found;
}

}  // namespace

// The scheduler's single run over explicit TLS (2500) to vsftpd: the session logs on
// with the server's certificate checked against the test root, uploads a new job with
// its header and document, downloads a typed job with its document, logs off and ends.
// The password shows nowhere: not in the log, not in any process's argument list.
TEST_F(ProgramTest, RunOnceOverTlsUploadsAJobAndDownloadsATypedOne) {
  Sandbox box;
  tmtest::CertMaker certs;
  const auto leaf = certs.LeafFor("127.0.0.68");
  box.extra = {{"SSL_CERT_FILE", certs.Ca().cert},
               {"SSL_CERT_DIR", box.tmp / "no-certs"},
               {"TM_CERTSTORE_DIR", box.tmp / "stores"}};
  tmtest::TempDir serverRoot;
  const std::string typed = "U 1212-002-1234 0000 01 b.wav";
  const std::string typedDoc = "U 1212-002-1234 0000 01 breport.doc";
  const std::string typedVoice(7000, 't');
  std::string letter;
  for (int i = 0; i < 40000; ++i) letter += static_cast<char>((i * 7919) % 251);
  serverRoot.Write("type1/" + typed, typedVoice);
  serverRoot.Write("type1/" + typedDoc, letter);
  tmtest::FtpServer::Options o;
  o.kind = tmtest::FtpServer::Kind::Vsftpd;  // its anonymous user takes any password
  o.host = "127.0.0.68";
  o.port = 2500;
  o.root = serverRoot.path();
  o.tls = tmtest::FtpServer::Tls::Explicit;
  o.certFile = leaf.chain;
  o.keyFile = leaf.pair.key;
  tmtest::FtpServer server(o);

  const std::string job = "N 1212-001-1234 0000 01 a.wav";
  const std::string header = "_ 1212-001-1234 0000 01 aDoe, Jo.hdr";
  const std::string doc = "P 1212-001-1234 0000 01 areport.doc";
  const std::string voice(12345, 'v');
  const std::string headerText = "\"Last\",\"First\"\r\n\"Doe\",\"Jo\"\r\n";
  const std::string docText(3000, 'p');
  for (const char* folder : {"/type1", "/Headers", "/Documents"}) platform::CreateFolders(box.dataDir + folder);
  tmtest::WriteFile(box.dataDir + "/type1/" + job, voice);
  tmtest::WriteFile(box.dataDir + "/Headers/" + header, headerText);
  tmtest::WriteFile(box.dataDir + "/Documents/" + doc, docText);
  tmtest::WriteFile(box.dataDir + "/ftp.ini",
                    "[Startup]\r\nQuireledger=1\r\nSchedUpload=1\r\nSchedDnload=1\r\nJobTypes=1\r\n"
                    "Host=127.0.0.68\r\nFTPPort=2500\r\nUserName=anonymous\r\nPassword=Wq7-secret-pw\r\n"
                    "PassiveMode=1\r\nImportID=1234 \r\n");

  Running program(box, "run-once-tls");
  ASSERT_TRUE(program.Started());
  bool passwordInArguments = false;
  std::optional<int> exit;
  const auto end = std::chrono::steady_clock::now() + 60s;
  while (!exit && std::chrono::steady_clock::now() < end) {
    passwordInArguments = passwordInArguments || InSomeArgumentList("Wq7-secret-pw");
    exit = program.WaitExit(50ms);
  }
  ASSERT_TRUE(exit.has_value()) << program.Stderr();
  EXPECT_EQ(*exit, 0) << program.Stderr();
  EXPECT_FALSE(passwordInArguments);
  const std::string log = tmtest::ReadFile(box.dataDir + "/log.txt");

  // Uploaded: the job, its header and its document, byte for byte; the job is "T" now.
  EXPECT_EQ(serverRoot.Read("type1/" + job), voice) << log;
  EXPECT_EQ(serverRoot.Read("type1/" + header), headerText);
  EXPECT_EQ(serverRoot.Read("type1/" + doc), docText);
  EXPECT_TRUE(platform::FileExists(box.dataDir + "/type1/T" + job.substr(1))) << log;
  // Downloaded: the typed job keeps its letter, its document is in Documents.
  EXPECT_EQ(tmtest::ReadFile(box.dataDir + "/type1/" + typed), typedVoice) << log;
  EXPECT_TRUE(tmtest::ReadFile(box.dataDir + "/Documents/" + typedDoc) == letter);

  for (const std::string& line : {std::string("Logged into 127.0.0.68"), "Uploaded: type1\\" + job,
                                  "Uploaded: Headers\\" + header, "Uploaded: Documents\\" + doc,
                                  "Downloaded: type1\\" + typed, std::string("Logged out.")})
    EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
  EXPECT_EQ(log.find("PASS"), std::string::npos) << log;
  EXPECT_EQ(log.find("Wq7-secret-pw"), std::string::npos) << log;

  // TLS from the start: AUTH, then protection, then the user; QUIT at the end.
  const std::vector<std::string> commands = server.Commands();
  ASSERT_GE(commands.size(), 4u);
  EXPECT_EQ(std::vector<std::string>(commands.begin(), commands.begin() + 4),
            (std::vector<std::string>{"AUTH TLS", "PBSZ 0", "PROT P", "USER anonymous"}));
  EXPECT_EQ(commands.back(), "QUIT");
}
