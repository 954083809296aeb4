/*
 * Drives the scheduler inside a fake program whose steps write their names to a log, so that a
 * test can compare the order of a run with an expected list. The fixture's fields are the
 * program's state: the hooks read the connection, cancel and window flags from them and write the
 * timer, panel and unattended values back. Most tests set fields or replace hooks first, then send
 * ticks, directly or through RunOnce, and look at the log and the state left behind.
 */
#include "app/core/Scheduler.h"

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using sched::Flags;

// A program around the scheduler that records the steps it is asked to run.
class SchedulerTest : public ::testing::Test {
 protected:
  SchedulerTest() {
    for (const char* name : {sched::kImport, sched::kLogOn, sched::kReconnect, sched::kLoadLocalJobs,
                             sched::kUploadNew, sched::kDownloadNew, sched::kPurgeLocal, sched::kPurgeFtp,
                             sched::kArchive, sched::kLogOff, sched::kClose})
      hooks_.steps[name] = [this, name] {
        log.push_back(name);
        // A log-on or reconnect sets the connection to its scripted outcome, so the scheduler's
        // later questions see what the step achieved.
        if (name == std::string(sched::kLogOn)) connected = logOnConnects;
        if (name == std::string(sched::kReconnect)) connected = reconnectConnects;
        if (name == cancelAt) cancelled = true;
        // A tick from inside a step. Without the running_ guard the count would go from 1 to 2,
        // still reach a schedMin of 1, and start a run within the run.
        if (name == tickAt) scheduler().Tick(settings, ticks);
      };
    hooks_.needsLogOn = [this] { return needsLogOn; };
    hooks_.checkConnection = [this] { return connected; };
    hooks_.connected = [this] { return connected; };
    hooks_.cancelled = [this] { return cancelled; };
    hooks_.clearCancelled = [this] { cancelled = false; };
    hooks_.windowShowing = [this] { return windowShowing; };
    hooks_.setTimer = [this](bool on) { timer = on; };
    hooks_.countdown = [this](const std::string& text) { panel = text; };
    // Kept as a list, not a single flag, so a test can see that it went on and then off again
    // exactly once.
    hooks_.unattended = [this](bool on) { unattended.push_back(on); };
  }
  sched::Scheduler& scheduler() {
    // The scheduler gets a copy of hooks_, so a test must replace its hooks before the first tick
    // or restart; a later change to hooks_ would not reach it. The fields can change at any time,
    // as the hooks read them through this.
    if (!scheduler_) scheduler_.emplace(hooks_);
    return *scheduler_;
  }
  // One tick that reaches the run.
  std::vector<std::string> RunOnce(const Flags& flags) {
    settings.flags = flags;
    // With schedMin 1 a single tick takes the count from 0 to 1, which is not below 1, so the run
    // starts at once.
    settings.schedMin = 1;
    log.clear();
    scheduler().Tick(settings, ticks);
    return log;
  }

  sched::Hooks hooks_;
  std::optional<sched::Scheduler> scheduler_;
  sched::Settings settings;
  int ticks = 0;
  std::vector<std::string> log;
  bool needsLogOn = false, connected = true, logOnConnects = true, reconnectConnects = true;
  bool cancelled = false, windowShowing = false, timer = false;
  std::string cancelAt, tickAt, panel;
  std::vector<bool> unattended;
};

TEST_F(SchedulerTest, FlagsGiveTheStepOrder) {
  using V = std::vector<std::string>;
  // Archive hangs on no flag: with a session and no cancel it ends each of these runs. In the
  // upload and download case nothing has refreshed yet, so Reconnect comes before DownloadNew, and
  // LoadLocalJobs is not repeated because the upload loaded the list.
  struct Case {
    const char* what;
    Flags flags;
    bool connected, needsLogOn;
    V steps;
  } cases[] = {
      {"import only, signed on", {.import = true}, true, false, {"Import", "LoadLocalJobs", "Archive"}},
      {"upload and download: a reconnect between them", {.upload = true, .dnload = true}, true, false,
       {"LoadLocalJobs", "UploadNew", "Reconnect", "DownloadNew", "Archive"}},
      {"refresh lists once", {.refresh = true, .dnload = true}, true, false,
       {"Reconnect", "DownloadNew", "LoadLocalJobs", "Archive"}},
      {"purges, default user", {.purge = true, .purgeFtp = true}, true, true,
       {"LogOn", "PurgeLocal", "PurgeFtp", "LoadLocalJobs", "Archive"}},
      {"lost session reconnects and counts as refreshed", {.refresh = true, .dnload = true}, false, false,
       {"Reconnect", "DownloadNew", "LoadLocalJobs", "Archive"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Set afresh for each case, since LogOn and Reconnect overwrite the connection of the shared
    // fixture.
    connected = c.connected;
    needsLogOn = c.needsLogOn;
    EXPECT_EQ(RunOnce(c.flags), c.steps);
  }
}

TEST_F(SchedulerTest, NoSessionRunsNoServerOrStoreStep) {
  connected = false;
  logOnConnects = reconnectConnects = false;
  needsLogOn = true;
  int told = 0;
  hooks_.noSession = [&] { ++told; };
  // Import comes before the connection is looked at, so it runs even here; the upload, purge and
  // archive steps all lie behind the session check.
  EXPECT_EQ(RunOnce({.import = true, .upload = true, .purge = true}),
            (std::vector<std::string>{"Import", "LogOn", "Reconnect"}));
  EXPECT_EQ(told, 1) << "the run says that it had no session";
  EXPECT_TRUE(timer) << "the next run tries again";
  EXPECT_EQ(panel, "Next scheduled process in 1 minutes");

  // A log-on that failed but a reconnect that made the session is a session.
  logOnConnects = false;
  reconnectConnects = true;
  // The connection is still down from the first run and LogOn leaves it so; Reconnect then brings
  // it up before the session is asked for.
  EXPECT_EQ(RunOnce({.upload = true}), (std::vector<std::string>{"LogOn", "Reconnect", "LoadLocalJobs", "UploadNew",
                                                                 "Archive"}));
  // Still 1 from the first run: this one had a session.
  EXPECT_EQ(told, 1);
}

// A step that throws ends neither the run nor the program's schedule: the run goes
// on with the next step, says which step failed and why, and a run-once start still
// logs off and closes.
TEST_F(SchedulerTest, AStepThatThrowsIsToldAndTheRunGoesOn) {
  std::vector<std::string> threw;
  hooks_.threw = [&](const std::string& step, const std::string& what) { threw.push_back(step + ": " + what); };
  hooks_.steps[sched::kImport] = [this] {
    // Logged before the throw, so the step still shows in the order of the run.
    log.push_back("Import");
    throw std::runtime_error("disk gone");
  };
  settings.runOnce = true;
  EXPECT_EQ(RunOnce({.import = true}),
            (std::vector<std::string>{"Import", "LoadLocalJobs", "Archive", "LogOff", "Close"}));
  EXPECT_EQ(threw, std::vector<std::string>{"Import: disk gone"});
  // The exception is caught around the single step, so the end of the run is reached and its state
  // is reset.
  EXPECT_FALSE(scheduler().Running());
  EXPECT_EQ(unattended, (std::vector<bool>{true, false}));
}

TEST_F(SchedulerTest, CountdownAndAShowingWindow) {
  settings.flags.upload = true;
  settings.schedMin = 10;
  scheduler().Restart(settings, ticks);
  EXPECT_TRUE(timer);
  EXPECT_EQ(panel, "Next scheduled process in 10 minutes");
  // Nine ticks count the panel down from 9 to 1 without a run; the tenth would start one.
  for (int left = 9; left >= 1; --left) {
    scheduler().Tick(settings, ticks);
    EXPECT_EQ(panel, "Next scheduled process in " + std::to_string(left) + " minutes");
  }
  windowShowing = true;
  // This tenth tick makes the count 10, but the window puts it back to 0, so the panel shows 10 -
  // 0 minutes and nothing runs.
  scheduler().Tick(settings, ticks);
  EXPECT_EQ(panel, "Next scheduled process in 10 minutes") << "the count starts again";
  EXPECT_TRUE(log.empty());
  windowShowing = false;
  for (int i = 0; i < 10; ++i) scheduler().Tick(settings, ticks);
  EXPECT_FALSE(log.empty());

  settings.flags = {};
  scheduler().Tick(settings, ticks);
  EXPECT_EQ(panel, "");
  EXPECT_EQ(ticks, 0);
}

TEST_F(SchedulerTest, CancelSkipsTheRestAndTheRunStillResets) {
  cancelAt = sched::kUploadNew;
  // The cancel comes during UploadNew, which still finishes; download, purge and archive each ask
  // first and are skipped.
  EXPECT_EQ(RunOnce({.upload = true, .dnload = true, .purge = true}),
            (std::vector<std::string>{"LoadLocalJobs", "UploadNew"}));
  EXPECT_FALSE(cancelled);
  EXPECT_EQ(ticks, 0);
  EXPECT_TRUE(timer);
  EXPECT_EQ(unattended, (std::vector<bool>{true, false}));
}

TEST_F(SchedulerTest, ATickOrARestartInsideAStepDoesNothing) {
  tickAt = sched::kUploadNew;  // a tick arrives while the upload lets messages run
  // Starts as true, so false at the end proves that the Archive step ran and found the timer off.
  bool timerInStep = true;
  hooks_.steps[sched::kArchive] = [this, &timerInStep] {
    log.push_back("Archive");
    scheduler().Restart(settings, ticks);  // what a command does at its end
    timerInStep = timer;
  };
  // UploadNew appears once although a tick arrived during it.
  EXPECT_EQ(RunOnce({.upload = true}), (std::vector<std::string>{"LoadLocalJobs", "UploadNew", "Archive"}));
  EXPECT_FALSE(timerInStep) << "the timer stays off until the run ends";
  EXPECT_TRUE(timer);
}

TEST_F(SchedulerTest, RunOnceClosesAfterItsFirstRunOnly) {
  settings.runOnce = true;
  windowShowing = true;
  RunOnce({.import = true});
  // The window puts the count back to 0, below schedMin, so Tick returns before it gets to the
  // run-once steps.
  EXPECT_TRUE(log.empty()) << "a tick that ran nothing does not close";
  windowShowing = false;
  EXPECT_EQ(RunOnce({.import = true}),
            (std::vector<std::string>{"Import", "LoadLocalJobs", "Archive", "LogOff", "Close"}));
  // The run turns the timer off at its start, and the run-once path returns before the line that
  // would turn it on again.
  EXPECT_FALSE(timer);
}

}  // namespace
