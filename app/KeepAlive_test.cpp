// The session's NOOP (the keep-alive's, and the one after Refresh's log-on) meeting the
// program's other commands, on either back end, against a server that answers NOOP
// late so that the meeting is certain: whatever comes while a NOOP is out (the
// scheduler's run, Refresh, a transfer) runs once its answer is in, and neither fails
// nor drops the session. A NOOP the server never answers ends at its bound, and the
// next run opens the session again.
#include <gtest/gtest.h>

#include <QAction>
#include <QCoreApplication>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/ComFunc.h"
#include "app/MainForm.h"
#include "platform/fs.h"
#include "platform/qt/MsgBridge.h"
#include "tests/support/AppTestEnv.h"
#include "tests/support/FtpServer.h"
#include "tests/support/fixtures.h"

namespace {

using namespace std::chrono_literals;
using tmtest::FtpFault;
using tmtest::FtpServer;

// Lets window messages run until `done` answers true; false after 30 s.
bool RunUntil(const std::function<bool()>& done) {
  const auto end = std::chrono::steady_clock::now() + 30s;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    QCoreApplication::processEvents();
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// Starts `action` from a window message as soon as the server has received one more
// NOOP than it had: where the session lets window messages run inside a NOOP's wait,
// the action starts in the middle of it.
class WhenNoopArrives {
 public:
  WhenNoopArrives(const FtpServer& server, std::function<void()> action)
      : server_(server), before_(server.Commands("NOOP").size()), action_(std::move(action)) {
    poll_.setInterval(1);
    QObject::connect(&poll_, &QTimer::timeout, [this] {
      if (server_.Commands("NOOP").size() <= before_) return;
      poll_.stop();
      action_();
      done_ = true;
    });
    poll_.start();
  }
  bool Done() const { return done_; }

 private:
  const FtpServer& server_;
  std::size_t before_;
  std::function<void()> action_;
  QTimer poll_;
  bool done_ = false;
};

class KeepAliveTest : public apptest::ProgramTest {
 protected:
  void SetUp() override {
    ProgramTest::SetUp();
    // The server's files carry real times, which the download compares with today.
    clock.Set(platform::DateTime::FromTimeT(std::time(nullptr)));
  }

  // The program started on a data folder with one new job, its scheduler uploading and
  // downloading every minute, logged on to a fresh server that holds a typed job and
  // answers every NOOP half a second late (or as `faults` say).
  void StartLoggedOn(bool winInet, const std::string& name,
                     std::vector<FtpFault> faults = {FtpFault::Delay("NOOP", 0, 0.5)}) {
    EndForms();
    serverRoot_ = std::make_unique<tmtest::TempDir>();
    serverRoot_->Write("type1/" + kTyped, std::string(7000, 't'));
    FtpServer::Options o;
    o.root = serverRoot_->path();
    o.faults = std::move(faults);
    server_ = std::make_unique<FtpServer>(o);
    const std::string folder = tmp / name;
    UseDataFolder("SchedUpload=1\r\nSchedDnload=1\r\nSchedMin=1\r\nJobTypes=1\r\nImportID=1234 \r\n"
                  "Host=" + server_->Host() + "\r\nFTPPort=" + std::to_string(server_->Port()) +
                      "\r\nUserName=user\r\nPassword=pass\r\nPassiveMode=1\r\nWinInet=" + (winInet ? "1" : "0") +
                      "\r\n",
                  folder);
    platform::CreateFolders(folder + "/type1");
    tmtest::WriteFile(folder + "/type1/" + kNew, std::string(5000, 'n'));
    Start();
    ASSERT_EQ(frmComFunc->WinInet, winInet);
    ASSERT_TRUE(frmComFunc->FtpLogon()) << Log();
    logAtStart_ = Log().size();
  }

  static std::string Log() { return tmtest::ReadFile("log.txt"); }
  // The log's lines since the session was up.
  std::vector<std::string> NewLogLines() const {
    std::vector<std::string> lines;
    std::istringstream in(Log().substr(logAtStart_));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  static inline const std::string kNew = "N 1212-001-1234 0000 01 a.wav";
  static inline const std::string kTyped = "U 1212-002-1234 0000 01 b.wav";
  std::unique_ptr<tmtest::TempDir> serverRoot_;
  std::unique_ptr<FtpServer> server_;
  std::size_t logAtStart_ = 0;
};

void KeepAliveTick() { ASSERT_TRUE(QMetaObject::invokeMethod(frmComFunc->Timer1, "timeout")); }
void SchedulerTick() { ASSERT_TRUE(QMetaObject::invokeMethod(frmMainForm->Timer2, "timeout")); }
void Command(const char* action) {
  auto* a = qobject_cast<QAction*>(frmMainForm->Control(action));
  ASSERT_NE(a, nullptr) << action;
  a->trigger();
}

TEST_F(KeepAliveTest, WhatComesWhileANoopIsOutRunsWhenItsAnswerIsIn) {
  MsgBridge bridge;  // as the program runs: the waits of the session let window messages run
  enum class Comes { ScheduledRun, Refresh, UploadNew };
  struct Case {
    const char* what;
    bool afterRefresh;  // the NOOP is the one Refresh sends after its log-on, not the keep-alive's
    Comes comes;
  } cases[] = {
      {"the keep-alive meets the scheduled run", false, Comes::ScheduledRun},
      {"the keep-alive meets Refresh", false, Comes::Refresh},
      {"the keep-alive meets Upload New", false, Comes::UploadNew},
      {"Refresh's NOOP meets the scheduled run", true, Comes::ScheduledRun},
  };
  int n = 0;
  for (const bool winInet : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (winInet ? ", platform client" : ", component"));
      StartLoggedOn(winInet, "data" + std::to_string(++n));
      if (HasFatalFailure()) return;
      server_->ClearCommands();
      WhenNoopArrives meanwhile(*server_, [&] {
        switch (c.comes) {
          case Comes::ScheduledRun: SchedulerTick(); break;
          case Comes::Refresh: Command("pmnuRefresh2"); break;
          case Comes::UploadNew: Command("mnuUploadNew"); break;
        }
      });
      if (c.afterRefresh)
        Command("pmnuRefresh2");
      else
        KeepAliveTick();
      ASSERT_TRUE(RunUntil([&] { return meanwhile.Done(); })) << Log();

      std::vector<std::string> failures;
      for (const std::string& line : NewLogLines())
        for (const char* fault : {"failed", "Busy", "Error", "Logging on again."})
          if (line.find(fault) != std::string::npos) failures.push_back(line);
      EXPECT_TRUE(failures.empty()) << Log();
      EXPECT_TRUE(frmComFunc->FtpConnected()) << Log();
      EXPECT_TRUE(frmComFunc->FtpCheckConnection()) << Log();
      EXPECT_TRUE(qobject_cast<QAction*>(frmMainForm->Control("ConnectButton"))->isChecked());
      // Log-ons only where the commands make them: Refresh, and the scheduled run's
      // before its download. The session was not made again under them.
      const std::size_t logOns = (c.afterRefresh ? 1 : 0) + (c.comes == Comes::UploadNew ? 0 : 1);
      const std::vector<std::string> commands = server_->Commands();
      EXPECT_EQ(server_->Commands("USER").size(), logOns) << ::testing::PrintToString(commands);
      if (c.comes == Comes::ScheduledRun) {
        // The run found the session up: it uploads over it, and only then logs on anew.
        const auto noop = std::find(commands.begin(), commands.end(), "NOOP");
        const auto stor = std::find_if(noop, commands.end(), [](const std::string& l) { return l.rfind("STOR", 0) == 0; });
        EXPECT_LT(stor, std::find(noop, commands.end(), "QUIT")) << ::testing::PrintToString(commands);
      }
      if (c.comes != Comes::UploadNew) {
        EXPECT_EQ(ServerRows().size(), c.comes == Comes::ScheduledRun ? 2u : 1u) << ::testing::PrintToString(ServerRows());
      }
      if (c.comes != Comes::Refresh) {
        // Uploaded whole, and marked so.
        EXPECT_EQ(serverRoot_->Read("type1/" + kNew), std::string(5000, 'n')) << Log();
        EXPECT_TRUE(platform::FileExists("type1/T" + kNew.substr(1))) << Log();
      }
      if (c.comes == Comes::ScheduledRun) {
        EXPECT_EQ(tmtest::ReadFile("type1/" + kTyped), std::string(7000, 't')) << Log();
        EXPECT_TRUE(frmMainForm->Timer2->isActive());
      }
      ASSERT_TRUE(frmComFunc->FtpLogoff());
    }
  }
}

TEST_F(KeepAliveTest, AKeepAliveTheServerLeavesUnansweredEndsTheSessionWithinItsBound) {
  MsgBridge bridge;
  const auto bound = std::chrono::seconds(TfrmComFunc::kNoopAnswerSeconds);
  for (const bool winInet : {false, true}) {
    SCOPED_TRACE(winInet ? "platform client" : "component");
    // The server takes the keep-alive's NOOP and never answers it; later ones it answers.
    StartLoggedOn(winInet, winInet ? "platform" : "component", {FtpFault::Delay("NOOP", 1, 600)});
    if (HasFatalFailure()) return;
    server_->ClearCommands();
    const int usualTimeout = frmComFunc->kivFTPS1->Timeout();
    // The scheduled run comes while the NOOP is out.
    WhenNoopArrives meanwhile(*server_, [] { SchedulerTick(); });
    const auto start = std::chrono::steady_clock::now();
    KeepAliveTick();
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_GE(waited, bound - 100ms);
    EXPECT_LT(waited, bound + 3s);
    EXPECT_FALSE(frmComFunc->FtpConnected());
    EXPECT_EQ(frmComFunc->kivFTPS1->Timeout(), usualTimeout);  // later commands wait as long as before
    EXPECT_NE(Log().find("No answer to NOOP within " + std::to_string(TfrmComFunc::kNoopAnswerSeconds) + " s"),
              std::string::npos)
        << Log();

    // The run opens the session again, then uploads and downloads over it.
    ASSERT_TRUE(RunUntil([&] { return meanwhile.Done(); })) << Log();
    std::vector<std::string> failures;
    for (const std::string& line : NewLogLines())
      for (const char* fault : {"failed", "Busy", "Error"})
        if (line.find(fault) != std::string::npos) failures.push_back(line);
    EXPECT_TRUE(failures.empty()) << Log();
    EXPECT_EQ(server_->Commands("USER").size(), 1u) << ::testing::PrintToString(server_->Commands());  // one new log-on
    EXPECT_EQ(serverRoot_->Read("type1/" + kNew), std::string(5000, 'n')) << Log();
    EXPECT_TRUE(platform::FileExists("type1/T" + kNew.substr(1))) << Log();
    EXPECT_EQ(tmtest::ReadFile("type1/" + kTyped), std::string(7000, 't')) << Log();
    EXPECT_TRUE(frmComFunc->FtpConnected()) << Log();
    EXPECT_TRUE(frmComFunc->FtpCheckConnection()) << Log();
    EXPECT_TRUE(qobject_cast<QAction*>(frmMainForm->Control("ConnectButton"))->isChecked());
    EXPECT_TRUE(frmMainForm->Timer2->isActive());
    ASSERT_TRUE(frmComFunc->FtpLogoff());
  }
}

}  // namespace
