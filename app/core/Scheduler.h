#pragma once
// The scheduler: every SchedMin ticks (minutes) one unattended run imports, makes
// sure a session is up, then uploads, downloads, purges and archives, each step
// only when its setting is on. The steps are named entries of one table, so that a
// test can record the order of a run; the program fills it with its commands.
#include <functional>
#include <map>
#include <string>

namespace sched {

struct Flags {
  bool import = false, refresh = false, upload = false, dnload = false, purge = false, purgeFtp = false;
  bool Any() const { return import || refresh || upload || dnload || purge || purgeFtp; }
};

struct Settings {
  Flags flags;
  int schedMin = 10;     // SchedMin: ticks between runs
  bool runOnce = false;  // Quireledger: one run, then close
};

// The names of the steps a run calls.
inline constexpr const char* kImport = "Import";                // mnuImportFilesClick
inline constexpr const char* kLogOn = "LogOn";                  // ConnectButton down + ConnectButtonClick
inline constexpr const char* kReconnect = "Reconnect";          // TfrmComFunc::Reconnect
inline constexpr const char* kLoadLocalJobs = "LoadLocalJobs";  // the whole local list
inline constexpr const char* kUploadNew = "UploadNew";          // mnuUploadNewClick
inline constexpr const char* kDownloadNew = "DownloadNew";      // mnuDownloadNewClick
inline constexpr const char* kPurgeLocal = "PurgeLocal";        // PurgeLocalFiles
inline constexpr const char* kPurgeFtp = "PurgeFtp";            // PurgeFtpFiles
inline constexpr const char* kArchive = "Archive";              // TfrmComFunc::ArchiveJobs
inline constexpr const char* kLogOff = "LogOff";                // TfrmComFunc::FtpLogoff (run-once)
inline constexpr const char* kClose = "Close";                  // closes the main window (run-once)

// What the scheduler asks and sets of the program.
struct Hooks {
  std::map<std::string, std::function<void()>> steps;  // by the names above
  std::function<bool()> needsLogOn;        // the session's user name is empty or the default
  std::function<bool()> checkConnection;   // TfrmComFunc::FtpCheckConnection
  std::function<bool()> connected;         // TfrmComFunc::FtpConnected
  std::function<bool()> cancelled;         // BusyCancelled or TransferCancelled
  std::function<void()> clearCancelled;    // both := false
  std::function<bool()> windowShowing;     // the busy or the transfer progress window
  std::function<void(bool)> setTimer;      // Timer2 on / off
  std::function<void(const std::string&)> countdown;  // status bar panel 3
  std::function<void(bool)> unattended;    // set during a run: nothing may ask
  // After the log-on steps of a run: no session came up (its server steps do not run).
  std::function<void()> noSession;
  // A step ended with an exception (its name, the exception's text); the run goes on.
  std::function<void(const std::string&, const std::string&)> threw;
};

// "Next scheduled process in <n> minutes".
std::string CountdownText(int minutes);

class Scheduler {
 public:
  explicit Scheduler(Hooks hooks) : hooks_(std::move(hooks)) {}

  // RestartScheduler: with a flag on, the timer runs and the count starts again.
  // Inside a run it does nothing: the run starts the timer again at its end.
  void Restart(const Settings& s, int& tickCount);
  // Timer2Timer. A tick that arrives inside a run (the steps let window messages
  // run) does nothing.
  void Tick(const Settings& s, int& tickCount);
  bool Running() const { return running_; }
  // The table of steps (a test may record or replace them).
  std::map<std::string, std::function<void()>>& Steps() { return hooks_.steps; }

 private:
  void Run(const Settings& s);
  void Step(const char* name);

  Hooks hooks_;
  bool running_ = false;
};

}  // namespace sched
