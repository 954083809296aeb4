// The scheduler on the started program: Timer2 drives it, panel 3 shows its
// countdown, and a run calls the window's steps by name.
#include <QApplication>
#include <QTimer>

#include <filesystem>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/AppTestEnv.h"
#include "tests/support/ClosedPort.h"
#include "tests/support/FileHolder.h"
#include "tests/support/FtpServer.h"

namespace {

class SchedulerWindowTest : public apptest::ProgramTest {
 protected:
  void Start(const std::string& ftpIni) {
    UseDataFolder(ftpIni);
    ProgramTest::Start();
    for (auto& [name, step] : frmMainForm->Scheduler().Steps()) {
      const std::string n = name;
      step = [this, n] {
        steps.push_back(n);
        unattended.push_back(frmComFunc->Unattended);
      };
    }
  }
  // One tick of Timer2, as its time-out delivers it.
  static void Tick() { ASSERT_TRUE(QMetaObject::invokeMethod(frmMainForm->Timer2, "timeout")); }
  std::string Countdown() const { return frmMainForm->StatusBar1.text[3]; }

  std::vector<std::string> steps;
  std::vector<bool> unattended;
};

TEST_F(SchedulerWindowTest, TheTimerCountsDownAndRunsTheSteps) {
  Start("SchedPurge=1\r\nSchedMin=2\r\n");
  EXPECT_TRUE(frmMainForm->Timer2->isActive());
  EXPECT_EQ(frmMainForm->Timer2->interval(), 60000);
  EXPECT_EQ(Countdown(), "Next scheduled process in 2 minutes");
  Tick();
  EXPECT_EQ(Countdown(), "Next scheduled process in 1 minutes");
  EXPECT_TRUE(steps.empty());
  Tick();
  // No session: the default user logs on, the lost connection is tried once, and
  // the purge waits for a session.
  EXPECT_EQ(steps, (std::vector<std::string>{"LogOn", "Reconnect"}));
  EXPECT_EQ(unattended, (std::vector<bool>{true, true}));
  EXPECT_FALSE(frmComFunc->Unattended);
  EXPECT_TRUE(frmMainForm->Timer2->isActive());
  EXPECT_EQ(Countdown(), "Next scheduled process in 2 minutes");
}

TEST_F(SchedulerWindowTest, RunOnceRunsAtTheFirstTickThenLogsOffAndCloses) {
  Start("Quireledger=1\r\nSchedImport=1\r\nUserName=someone\r\n");
  EXPECT_EQ(frmMainForm->Timer2->interval(), 5000);
  Tick();
  EXPECT_EQ(steps, (std::vector<std::string>{"Import", "Reconnect", "LogOff", "Close"}));
  EXPECT_FALSE(frmMainForm->Timer2->isActive());
}

}  // namespace

// ---- run-once mode -----------------------------------------------------------------------

namespace {

// A run-once start (Quireledger=1) against a real FTP server: one tick runs the whole
// run (the real steps), which logs off and closes the window; standard error is kept.
class RunOnceTest : public apptest::ProgramTest {
 protected:
  void SetUp() override {
    ProgramTest::SetUp();
    platform::setClock(nullptr);  // the server's files carry real times
    platform::CreateFolders(root / "type1");
  }
  void StartServer(std::vector<tmtest::FtpFault> faults = {}) {
    tmtest::FtpServer::Options o;
    o.root = root.path();
    o.faults = std::move(faults);
    server = std::make_unique<tmtest::FtpServer>(o);
  }
  std::string Session(const std::string& password = "pass", int port = 0) const {
    return "Host=127.0.0.1\r\nFTPPort=" + std::to_string(port ? port : server->Port()) +
           "\r\nUserName=user\r\nPassword=" + password + "\r\nPassiveMode=1\r\nJobTypes=1\r\nImportID=1234 \r\n";
  }
  // Starts the program on `ftpIni` (Quireledger=1 added) and runs its first tick.
  void Run(const std::string& ftpIni) {
    UseDataFolder("Quireledger=1\r\n" + ftpIni);
    ::testing::internal::CaptureStderr();
    ProgramTest::Start();
    if (frmMainForm->ExitCode == 0) QMetaObject::invokeMethod(frmMainForm->Timer2, "timeout");
    QApplication::processEvents();
    // The program's own lines and the reasons under them; the toolkit may add lines of
    // its own (the offscreen platform's notes), which are not the program's to say.
    std::istringstream all(::testing::internal::GetCapturedStderr());
    err.clear();
    for (std::string line; std::getline(all, line);)
      if (line.rfind("Tallowmere:", 0) == 0 || line.rfind("  ", 0) == 0) err += line + "\n";
  }
  std::string Log() const { return tmtest::ReadFile(data + "/log.txt"); }
  // The program closed itself (its last log line).
  bool Closed() const {
    const std::string log = Log();
    const std::string last = "Program Closed.\r\n";
    return log.size() >= last.size() && log.compare(log.size() - last.size(), last.size(), last) == 0;
  }

  tmtest::TempDir root;
  std::unique_ptr<tmtest::FtpServer> server;
  std::string err;
};

}  // namespace

// The exit code says whether the run did all it was set to do, with a code of its own
// for each step that failed; what failed is also on standard error.
TEST_F(RunOnceTest, TheExitCodeSaysWhichStepFailed) {
  const std::string job = "N 0307-001-1234 0000 00 a.wav";
  const std::string typed = "U 0307-002-1234 0000 00 b.wav";
  struct Case {
    const char* what;
    std::vector<tmtest::FtpFault> faults;
    std::string password;
    bool refused;  // nothing listens on the port
    int code;
    std::string said;  // on standard error
  } cases[] = {
      {"everything done", {}, "pass", false, 0, ""},
      {"the port refuses the connection", {}, "pass", true, runonce::kLogOn,
       "Tallowmere: log-on failed: no session, the server steps did not run\n"},
      {"the log-on is refused", {}, "wrong", false, runonce::kLogOn,
       "Tallowmere: log-on failed: no session, the server steps did not run\n"},
      {"the server drops the upload midway", {tmtest::FtpFault::Drop("STOR", 1, 4000)}, "pass", false,
       runonce::kUpload, "Tallowmere: upload failed: 1 job(s) still waiting to go up\n"},
      {"the download arrives cut", {tmtest::FtpFault::Cut(0, 100)}, "pass", false, runonce::kDownload,
       "Tallowmere: download failed\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    tmp.Write("data/type1/" + job, std::string(20000, 'v'));
    root.Write("type1/" + typed, std::string(3000, 't'));
    StartServer(c.faults);
    std::optional<tmtest::ClosedPort> closed;
    if (c.refused) closed.emplace();
    Run("SchedUpload=1\r\nSchedDnload=1\r\n" + Session(c.password, closed ? closed->Port() : 0));
    EXPECT_EQ(frmMainForm->ExitCode, c.code) << err << Log();
    EXPECT_TRUE(Closed()) << Log();
    EXPECT_TRUE(dialogs.boxes.empty());
    // The other steps ran: the typed job came unless the session or its download failed.
    EXPECT_EQ(platform::FileExists(data + "/type1/" + typed), c.code != runonce::kLogOn && c.code != runonce::kDownload)
        << Log();
    if (c.said.empty()) {
      EXPECT_EQ(err.find("Tallowmere:"), std::string::npos) << err;
    } else {
      EXPECT_EQ(err.rfind(c.said, 0), 0u) << err;
    }
    // The reasons follow, as the log has them.
    if (c.refused) {
      EXPECT_NE(err.find("  Logon failed: "), std::string::npos) << err;
    }
    if (c.code == runonce::kUpload) {
      EXPECT_NE(err.find("  *** Error:  Upload Failed - " + job), std::string::npos) << err;
    }
    if (c.code == runonce::kDownload) {
      EXPECT_NE(err.find("  *** Error:  Download Failed - " + typed), std::string::npos) << err;
    }
    EndForms();
    server.reset();
    for (const std::string& folder : {data + "/type1", root / "type1"})
      for (const std::string& name : platform::ListNames(folder, "*", platform::EntryKind::Any))
        std::filesystem::remove_all(folder + "/" + name);
    platform::DeleteFile(data + "/log.txt");
  }
}

// A start box nobody can answer: its text goes to standard error and the log, and the
// run goes on without the steps it is about. Here the archive folder lies on a disk
// that is not mounted: the purge (which would archive) and the archive run do not run,
// and nothing is made where the folder should be.
TEST_F(RunOnceTest, AMissingArchiveFolderIsToldAndThePurgeAndArchiveWait) {
  StartServer();
  const std::string archive = tmp / "disk/Archive";
  const std::string old = "U 0120-001-1234 0000 00 old.wav";
  const std::string oldPath = tmp.Write("data/type1/" + old, "v");
  ASSERT_EQ(platform::SetModifiedTime(oldPath, platform::clock().Now().AddDays(-40).ToTimeT()), std::error_code());
  Run("SchedPurge=1\r\nDoArchive=1\r\nFTPPurgeDays=21\r\nDnldDays=14\r\nArchiveDays=30\r\nArchiveDir=" + archive +
      "\r\n" + Session());
  EXPECT_TRUE(dialogs.boxes.empty()) << "no box waits";
  EXPECT_EQ(err,
            "Tallowmere: The archive folder does not exist or is invalid.  Please check the settings.\n"
            "Tallowmere: purge and archive not run: the archive folder " + archive + " does not exist\n");
  EXPECT_NE(Log().find(": The archive folder does not exist or is invalid.  Please check the settings.\r\n"),
            std::string::npos)
      << Log();
  EXPECT_EQ(frmMainForm->ExitCode, runonce::kHousekeeping);
  EXPECT_TRUE(Closed()) << Log();
  EXPECT_TRUE(platform::FileExists(oldPath));
  EXPECT_FALSE(platform::PathExists(tmp / "disk"));
}

// A run-once start with no step turned on would wait for a tick that never comes: it
// says so and ends at once with the code of a run that could not run.
TEST_F(RunOnceTest, NothingTurnedOnEndsAtOnce) {
  Run("");
  EXPECT_EQ(frmMainForm->ExitCode, runonce::kCannotRun);
  EXPECT_TRUE(Closed()) << Log();
  EXPECT_TRUE(dialogs.boxes.empty());
  EXPECT_NE(err.find("Tallowmere: Run-once mode (Quireledger=1) has no scheduled step turned on"), std::string::npos)
      << err;
}

// A recording still being written when the run comes is left where it is, whole: the
// run goes on with its other steps and ends with the codes of each step that failed
// (the import's and, here, the upload's), naming the recording on standard error.
TEST_F(RunOnceTest, ARecordingStillBeingWrittenIsLeftAndItsCodeAddsToTheOthers) {
  StartServer({tmtest::FtpFault::Drop("STOR", 1, 4000)});
  const std::string job = "N 0307-001-1234 0000 00 a.wav";
  tmp.Write("data/type1/" + job, std::string(20000, 'v'));
  const std::string source = tmp.Write("rec/dict01.wav", "RIFF started");
  tmtest::FileHolder recorder(source, O_WRONLY | O_APPEND);
  ASSERT_TRUE(recorder.Started());
  Run("SchedImport=1\r\nSchedUpload=1\r\nDeleteImp=1\r\nImportDir=" + tmp / "rec" + "\r\n" + Session());
  EXPECT_EQ(frmMainForm->ExitCode, runonce::kImport + runonce::kUpload) << err << Log();
  EXPECT_TRUE(Closed()) << Log();
  EXPECT_TRUE(dialogs.boxes.empty());
  EXPECT_EQ(err.rfind("Tallowmere: import: not every voice file was imported\n"
                      "  still being written, not imported: " + source + "\n"
                      "Tallowmere: upload failed: 1 job(s) still waiting to go up\n",
                      0),
            0u)
      << err;
  EXPECT_EQ(tmtest::ReadFile(source), "RIFF started");
  EXPECT_EQ(platform::ListNames(data + "/type1", "*", platform::EntryKind::Any), std::vector<std::string>{job});
}
