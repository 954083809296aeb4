// Check for Updates against a loopback FTP server standing in for the maker's, over
// both back ends: the installer is kept in a private folder and never started.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "app/core/Update.h"
#include "tests/support/AppTestEnv.h"
#include "tests/support/FtpServer.h"

namespace {

using tmtest::FtpServer;

const std::string kInstaller = std::string("MZ\x90\0\x03installer", 14) + std::string(70000, 'i');

class UpdateFixture : public apptest::ProgramTest {
 protected:
  void SetUp() override {
    ProgramTest::SetUp();
    platform::CreateFolders(tmp / "tmpdir");
    platform::CreateFolders(tmp / "bin");
    // A desktop opener that leaves a mark when anything is opened.
    tmtest::WriteFile(tmp / "bin/xdg-open", "#!/bin/sh\necho \"$@\" > \"" + (tmp / "opened") + "\"\n");
    ::chmod((tmp / "bin/xdg-open").c_str(), 0700);
    env_.push_back(std::make_unique<tmtest::ScopedEnv>("TMPDIR", tmp / "tmpdir"));
    env_.push_back(std::make_unique<tmtest::ScopedEnv>("PATH", tmp / "bin"));
    serverRoot_.Write("tmd_sp629.exe", kInstaller);
  }
  void TearDown() override {
    ProgramTest::TearDown();
    env_.clear();
  }

  void StartServer(const std::string& password = update::kAccount, const std::string& alsoUser = "",
                   const std::vector<tmtest::FtpFault>& faults = {}) {
    FtpServer::Options o;
    o.root = serverRoot_.path();
    o.faults = faults;
    o.users = {{update::kAccount, password, ""}};
    if (!alsoUser.empty()) o.users.push_back({alsoUser, "s3cret", ""});
    server_ = std::make_unique<FtpServer>(o);
    env_.push_back(std::make_unique<tmtest::ScopedEnv>(
        "TM_UPDATE_SERVER", server_->Host() + ":" + std::to_string(server_->Port())));
  }
  void StartProgram(bool winInet) {
    UseDataFolder(std::string("WinInet=") + (winInet ? "1" : "0") + "\r\nPassiveMode=1\r\n");
    Start();
    ASSERT_EQ(frmComFunc->WinInet, winInet);
  }
  // The temporary folder's entries but the test server's own ("tm-...").
  std::vector<std::string> TempEntries() const {
    std::vector<std::string> names;
    for (auto& n : platform::ListNames(tmp / "tmpdir", "*"))
      if (n.rfind("tm-", 0) != 0) names.push_back(n);
    return names;
  }
  // Whether the desktop opener was started. The program starts programs with
  // posix_spawn, which returns once the child runs its program: an opener that the
  // menu command started is our child by the time the command returns, and has
  // written its mark once no child of ours runs it any more.
  bool Opened() const {
    const std::string opener = tmp / "bin/xdg-open";
    for (int i = 0; i < 1000 && ChildRuns(opener); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return platform::PathExists(tmp / "opened");
  }
  // Whether a child process of this one has `path` in its command line.
  static bool ChildRuns(const std::string& path) {
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
      const std::string pid = entry.path().filename();
      if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
      const std::string stat = tmtest::ReadFile("/proc/" + pid + "/stat");
      int parent = 0;
      char state = 0;
      const auto close = stat.rfind(')');  // after the program's name, which may hold blanks
      if (close == std::string::npos || std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &parent) != 2 ||
          parent != ::getpid())
        continue;
      if (tmtest::ReadFile("/proc/" + pid + "/cmdline").find(path) != std::string::npos) return true;
    }
    return false;
  }

  tmtest::TempDir serverRoot_;
  std::unique_ptr<FtpServer> server_;
  std::vector<std::unique_ptr<tmtest::ScopedEnv>> env_;
};

// On the platform client (true) and on the FTP component (false).
class UpdateTest : public UpdateFixture, public ::testing::WithParamInterface<bool> {
 protected:
  void StartProgram() { UpdateFixture::StartProgram(GetParam()); }
};

TEST_P(UpdateTest, TheInstallerIsSavedPrivatelyAndNotStarted) {
  StartServer();
  StartProgram();
  // Links planted where the download used to go lead elsewhere and stay as they are.
  const std::string victim = tmp.Write("victim", "precious");
  ASSERT_EQ(::symlink(victim.c_str(), (tmp / "tmpdir/tmd_sp629.exe").c_str()), 0);
  ASSERT_EQ(::symlink(victim.c_str(), (tmp / "tmpdir/tmd_sp629.exe.partial").c_str()), 0);
  dialogs.QueueAnswer(platform::IDYES);
  frmMainForm->mnuUpdatesClick();

  ASSERT_EQ(dialogs.boxes.size(), 2u);
  EXPECT_EQ(dialogs.boxes[0].text, "Do you wish to check online for product updates?");
  EXPECT_EQ(dialogs.boxes[0].caption, "Tallowmere");
  std::vector<std::string> entries = TempEntries();
  ASSERT_EQ(entries.size(), 3u) << ::testing::PrintToString(entries);
  const auto folder = std::find_if(entries.begin(), entries.end(),
                                   [](const std::string& n) { return n.rfind("tallowmere-update-", 0) == 0; });
  ASSERT_NE(folder, entries.end());
  const std::string saved = tmp / ("tmpdir/" + *folder + "/tmd_sp629.exe");
  EXPECT_EQ(dialogs.boxes[1].text, "The update was saved as " + saved + ".  It has not been started.");
  EXPECT_EQ(dialogs.boxes[1].caption, "Product Updates");
  EXPECT_EQ(tmtest::ReadFile(saved), kInstaller);
  EXPECT_EQ(platform::ListNames(tmp / ("tmpdir/" + *folder), "*"), std::vector<std::string>{"tmd_sp629.exe"});
  struct stat st{};
  ASSERT_EQ(::stat((tmp / ("tmpdir/" + *folder)).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat(saved.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(tmtest::ReadFile(victim), "precious");
  for (const char* link : {"tmpdir/tmd_sp629.exe", "tmpdir/tmd_sp629.exe.partial"}) {
    ASSERT_EQ(::lstat((tmp / link).c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode)) << link;
  }
  EXPECT_EQ(server_->Commands("USER"), std::vector<std::string>{"USER lantern"});
  EXPECT_FALSE(Opened());
  // The program goes on: its close (which writes the sort state) did not run.
  EXPECT_TRUE(frmMainForm);
  EXPECT_EQ(tmtest::ReadFile(data + "/ftp.ini").find("CurSort1="), std::string::npos);
}

TEST_P(UpdateTest, NoChangesNothing) {
  StartServer();
  StartProgram();
  dialogs.QueueAnswer(platform::IDNO);
  frmMainForm->mnuUpdatesClick();
  EXPECT_EQ(dialogs.boxes.size(), 1u);
  EXPECT_TRUE(TempEntries().empty());
  EXPECT_TRUE(server_->Commands().empty());
}

TEST_P(UpdateTest, NoUpdateWhenTheServerRefusesCutsTheFileShortOrHasNone) {
  const tmtest::FtpFault cut = tmtest::FtpFault::Cut(0, 1000);  // then "226" as if whole
  struct Case {
    const char* what;
    std::string password;
    std::vector<tmtest::FtpFault> faults;
    bool removeFile;
  } cases[] = {{"wrong password", "other", {}, false},
               {"cut short", update::kAccount, {cut}, false},
               {"no file", update::kAccount, {}, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.removeFile) platform::DeleteFile(serverRoot_ / "tmd_sp629.exe");
    StartServer(c.password, "", c.faults);
    StartProgram();
    dialogs.boxes.clear();
    dialogs.QueueAnswer(platform::IDYES);
    frmMainForm->mnuUpdatesClick();
    ASSERT_EQ(dialogs.boxes.size(), 2u);
    EXPECT_EQ(dialogs.boxes[1].text, "No updates available at this time.");
    EXPECT_EQ(dialogs.boxes[1].caption, "Product Updates");
    EXPECT_TRUE(TempEntries().empty());
    EXPECT_FALSE(Opened());
    EndForms();
    server_.reset();
  }
}

INSTANTIATE_TEST_SUITE_P(BothBackEnds, UpdateTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "PlatformClient" : "Component"; });

// The component serves the update too: a session on it ends first, whatever the outcome.
using UpdateOnComponentTest = UpdateFixture;

TEST_F(UpdateOnComponentTest, TheSessionEndsBeforeTheUpdateServerIsAsked) {
  StartServer(update::kAccount, "dict");
  StartProgram(false);
  TkivFTPS& k = *frmComFunc->kivFTPS1;
  k.SetRemoteHost(server_->Host());
  k.SetRemotePort(server_->Port());
  k.SetUser("dict");
  k.SetPassword("s3cret");
  k.Logon();
  ASSERT_TRUE(k.Connected());

  dialogs.QueueAnswer(platform::IDNO);
  frmMainForm->mnuUpdatesClick();
  EXPECT_TRUE(k.Connected());  // No: the session stays

  dialogs.QueueAnswer(platform::IDYES);
  frmMainForm->mnuUpdatesClick();
  EXPECT_FALSE(k.Connected());
  EXPECT_EQ(server_->Commands("USER"), (std::vector<std::string>{"USER dict", "USER lantern"}));
  EXPECT_EQ(dialogs.boxes.back().caption, "Product Updates");
  EXPECT_NE(dialogs.boxes.back().text.find("It has not been started."), std::string::npos);
}

}  // namespace
