/*
 * Counts timer ticks and, once the count reaches schedMin, runs the enabled steps in a fixed order
 * through the hook table. The count belongs to the caller and is passed by reference; running_
 * turns away a Tick or Restart that a step causes during a run. An unset action hook is skipped,
 * and an unset question hook counts as no.
 */
#include "app/core/Scheduler.h"

#include <exception>

namespace sched {

namespace {

bool Ask(const std::function<bool()>& f) { return f && f(); }

}  // namespace

std::string CountdownText(int minutes) { return "Next scheduled process in " + std::to_string(minutes) + " minutes"; }

void Scheduler::Step(const char* name) {
  auto it = hooks_.steps.find(name);
  if (it == hooks_.steps.end() || !it->second) return;
  // A step that throws must not leave the run unfinished: the timer would stay off
  // and a run-once start would never end.
  try {
    it->second();
  } catch (const std::exception& e) {
    if (hooks_.threw) hooks_.threw(name, e.what());
  } catch (...) {
    if (hooks_.threw) hooks_.threw(name, "An unexpected error occurred.");
  }
}

void Scheduler::Restart(const Settings& s, int& tickCount) {
  if (running_) return;
  if (s.flags.Any()) {
    if (hooks_.setTimer) hooks_.setTimer(true);
    tickCount = 0;
    if (hooks_.countdown) hooks_.countdown(CountdownText(s.schedMin));
  } else if (hooks_.countdown) {
    hooks_.countdown("");
  }
}

void Scheduler::Tick(const Settings& s, int& tickCount) {
  if (running_) return;
  if (!s.flags.Any()) {
    tickCount = 0;
    if (hooks_.countdown) hooks_.countdown("");
    return;
  }
  ++tickCount;
  // With a window up the count falls back to 0, so the run waits a full schedMin after the last
  // tick that saw it.
  if (Ask(hooks_.windowShowing)) tickCount = 0;
  if (tickCount < s.schedMin) {
    if (hooks_.countdown) hooks_.countdown(CountdownText(s.schedMin - tickCount));
    return;
  }
  if (hooks_.countdown) hooks_.countdown("");
  Run(s);
  tickCount = 0;
  if (hooks_.countdown) hooks_.countdown(CountdownText(s.schedMin));
  if (s.runOnce) {
    // One run, then the program ends; the timer stays off.
    Step(kLogOff);
    Step(kClose);
    return;
  }
  if (hooks_.setTimer) hooks_.setTimer(true);
}

void Scheduler::Run(const Settings& s) {
  running_ = true;
  if (hooks_.unattended) hooks_.unattended(true);
  if (hooks_.setTimer) hooks_.setTimer(false);
  const Flags& f = s.flags;
  if (f.import) Step(kImport);
  if (Ask(hooks_.needsLogOn)) Step(kLogOn);
  bool refreshed = false;
  // Asked after the log-on, which may already have made the session. A Reconnect here also stands
  // for the refresh, so that step is not run twice.
  if (!Ask(hooks_.checkConnection)) {
    Step(kReconnect);
    refreshed = true;
  }
  const bool session = Ask(hooks_.connected);
  if (!session && hooks_.noSession) hooks_.noSession();
  if (session) {
    bool uploaded = false;
    // Asked anew before each step: a cancel skips the steps still to come, not the one under way.
    auto go = [this] { return !Ask(hooks_.cancelled); };
    if (f.refresh && !refreshed) {
      Step(kReconnect);
      refreshed = true;
    }
    if (f.upload && go()) {
      Step(kLoadLocalJobs);
      Step(kUploadNew);
      uploaded = true;
    }
    if (f.dnload && go()) {
      if (!refreshed) Step(kReconnect);
      Step(kDownloadNew);
    }
    if (f.purge && go()) Step(kPurgeLocal);
    if (f.purgeFtp && go()) Step(kPurgeFtp);
    // The upload branch has already loaded the local list; otherwise it is loaded here, ahead of
    // Archive.
    if (!uploaded && go()) Step(kLoadLocalJobs);
    if (go()) Step(kArchive);
  }
  // A cancel left standing would skip the steps of the next run as well.
  if (hooks_.clearCancelled) hooks_.clearCancelled();
  if (hooks_.unattended) hooks_.unattended(false);
  running_ = false;
}

}  // namespace sched
