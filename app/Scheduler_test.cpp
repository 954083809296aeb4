// The scheduler on the started program: Timer2 drives it, panel 3 shows its
// countdown, and a run calls the window's steps by name.
#include <QTimer>

#include "tests/support/AppTestEnv.h"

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
