// The built program as a user starts it: one instance, a second start that hands
// over to the first, and a close on SIGTERM that saves the window state.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/env.h"
#include "platform/fs.h"
#include "platform/ini.h"
#include "tests/support/FtpServer.h"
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
    return {{"HOME", tmp / "home"},
            {"APPDATA", tmp / "appdata"},
            {"TM_REGISTRY_DIR", tmp / "registry"},
            {"XDG_RUNTIME_DIR", tmp / "run"},
            {"XDG_CONFIG_HOME", tmp / "config"},
            {"TM_PROGRAM_DIR", std::nullopt},
            {"QT_QPA_PLATFORM", std::nullopt},
            {"DISPLAY", std::nullopt},
            {"WAYLAND_DISPLAY", std::nullopt},
            {"PATH", tmp / "no-programs"}};
  }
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
  std::this_thread::sleep_for(200ms);  // into the event loop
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
  std::this_thread::sleep_for(200ms);  // into the event loop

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
  // The window's size as it was: the settings' default size.
  EXPECT_EQ(value("Width"), "604");
  EXPECT_EQ(value("Height"), "442");

  const std::string log = tmtest::ReadFile(box.dataDir + "/log.txt");
  const std::string ending = ": Program Closed.\r\n";
  ASSERT_GE(log.size(), ending.size());
  EXPECT_EQ(log.substr(log.size() - ending.size()), ending) << log;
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
