/*
 * Runs real shells and small scripts through the launch functions and checks what comes back:
 * result fields, files the children wrote, elapsed time and process states read from /proc. Where
 * a script has something to report, it writes it to a file in a temporary folder for the test to
 * read. Waits for such a file or for a process to go are polling loops with a bound, so trouble
 * shows as a failed expectation and not as a hang. ZombieChildren counts over the whole test
 * process, so it also sees children that earlier tests left unreaped.
 */
#include "platform/launch.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "tests/support/fixtures.h"

namespace platform {
namespace {

using namespace std::chrono_literals;
using Status = LaunchResult::Status;

// Zombie children of this process: a started program nobody reaped.
int ZombieChildren() {
  int n = 0;
  for (const auto& e : std::filesystem::directory_iterator("/proc")) {
    std::ifstream in(e.path() / "stat");
    std::string line;
    // A process can end between the listing and this read; an entry without a readable stat line
    // is passed over.
    if (!std::getline(in, line)) continue;
    // The program name stands in parentheses and may itself hold blanks or a ')', so the fields
    // are counted from the last one: in "12 (a) b) Z 7" close + 2 lands on the state Z, and the
    // parent's id 7 follows.
    auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    char state = 0;
    int ppid = 0;
    if (sscanf(line.c_str() + close + 2, "%c %d", &state, &ppid) == 2 && ppid == getpid() && state == 'Z') ++n;
  }
  return n;
}

// True while the process exists and is not a zombie.
bool Alive(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  // No stat line means the process is gone and reaped. A zombie counts as ended too: a killed
  // grandchild is reaped by whoever adopted it, at a time the test does not control.
  if (!std::getline(in, line)) return false;
  auto close = line.rfind(')');
  return close != std::string::npos && line[close + 2] != 'Z';
}

TEST(Launch, EndingsAreReported) {
  // Fields that do not belong to an ending keep their defaults: the signalled shell leaves
  // exitCode at -1, and a plain exit leaves signal at 0. The empty argv is refused before any
  // process is made.
  struct { std::vector<std::string> argv; Status status; int code; int signal; } cases[] = {
      {{"true"}, Status::Exited, 0, 0},
      {{"sh", "-c", "exit 3"}, Status::Exited, 3, 0},
      {{"sh", "-c", "kill -TERM $$"}, Status::Signalled, -1, SIGTERM},
      {{"no-such-program-tm"}, Status::FailedToStart, -1, 0},
      {{}, Status::FailedToStart, -1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.argv.empty() ? "(empty)" : c.argv.back());
    LaunchResult r = RunProgram(c.argv, 10s);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.exitCode, c.code);
    EXPECT_EQ(r.signal, c.signal);
    if (c.status == Status::FailedToStart) {
      EXPECT_FALSE(r.error.empty());
    }
  }
  // Spawn checks the folder before it starts anything, so a bad one is a failure to start and not
  // an exit status of the child.
  EXPECT_EQ(RunProgram({"true"}, 10s, "/no/such/folder").status, Status::FailedToStart);
}

TEST(Launch, ArgumentsReachTheProgramUntouched) {
  tmtest::TempDir dir;
  // The lone byte E9 is not valid UTF-8, so the comparison also shows that the argument is passed
  // on as bytes, without conversion.
  const std::string tricky = "a b; touch pwned $(touch pwned2) `touch pwned3` \"q\" 'x' * \xE9";
  // The second "sh" becomes $0 and the tricky text $1. The script expands "$1" in quotes, which
  // never runs its contents, so only a shell between us and the program could create the files
  // looked for below.
  LaunchResult r = RunProgram({"sh", "-c", "printf '%s|%s' \"$1\" \"$(pwd)\" > out", "sh", tricky}, 10s, dir.path());
  ASSERT_EQ(r.status, Status::Exited);
  EXPECT_EQ(dir.Read("out"), tricky + "|" + dir.path());
  EXPECT_FALSE(std::filesystem::exists(dir / "pwned"));
  EXPECT_FALSE(std::filesystem::exists(dir / "pwned2"));
  EXPECT_FALSE(std::filesystem::exists(dir / "pwned3"));
}

TEST(Launch, StandardInputIsEmpty) {
  tmtest::TempDir dir;
  // On /dev/null cat meets the end of input at once. With an inherited terminal it could sit there
  // until the 5 s limit and come back as TimedOut.
  LaunchResult r = RunProgram({"sh", "-c", "cat > got"}, 5s, dir.path());
  EXPECT_EQ(r.status, Status::Exited);
  EXPECT_EQ(dir.Read("got"), "");
}

TEST(Launch, TimeLimitKillsTheProgramAndWhatItStarted) {
  tmtest::TempDir dir;
  // The first script dies from SIGTERM. In the second the ignored signal is inherited by sleep as
  // well, so the group ends only through the SIGKILL that follows the grace.
  struct { const char* script; } cases[] = {
      {"sleep 30 & echo $! > pid; wait"},
      {"trap '' TERM; sleep 30 & echo $! > pid; wait; wait"},  // ignores the polite request
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    // The id left by the previous case would otherwise pass for this one's.
    std::filesystem::remove(dir / "pid");
    auto t0 = std::chrono::steady_clock::now();
    LaunchResult r = RunProgram({"sh", "-c", c.script}, 300ms, dir.path());
    auto took = std::chrono::steady_clock::now() - t0;
    EXPECT_EQ(r.status, Status::TimedOut);
    EXPECT_GE(took, 300ms);
    // The limit of 300 ms and the grace of 500 ms make about 0.8 s at worst, while waiting for
    // sleep itself would take 30 s.
    EXPECT_LT(took, 3s);
    std::string pid = dir.Read("pid");
    ASSERT_FALSE(pid.empty());
    pid_t grandchild = std::stoi(pid);
    // The grandchild is not our child and cannot be waited for, so its state is polled for up to
    // 100 * 10 ms = 1 s.
    for (int i = 0; i < 100 && Alive(grandchild); ++i) std::this_thread::sleep_for(10ms);
    EXPECT_FALSE(Alive(grandchild));
  }
  EXPECT_EQ(ZombieChildren(), 0);
}

TEST(Launch, SpawnWiresTheGivenDescriptorsFileAndEnvironment) {
  tmtest::TempDir dir;
  // A program of its own on a PATH that only the child gets.
  const std::string tool = dir.Write("bin/tm-echo-env", "#!/bin/sh\nread line; echo \"$line $TM_SPAWN_X ${HOME:-nohome}\"; echo err >&2\n");
  ASSERT_EQ(::chmod(tool.c_str(), 0755), 0);
  int in[2], out[2];
  // Both ends are close-on-exec; the child keeps only the copies that Spawn puts on 0, 1 and 2,
  // since dup2 clears the flag on a copy.
  ASSERT_EQ(::pipe2(in, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
  SpawnOptions options;
  options.stdinFd = in[0];
  options.stdoutFd = out[1];
  options.stderrFd = out[1];
  // Spawn searches the PATH given here, not ours. The script gets by with it because read and echo
  // are built into the shell. Without HOME, ${HOME:-nohome} yields "nohome".
  options.env = {{"PATH", dir / "bin"}, {"TM_SPAWN_X", "x1"}, {"HOME", std::nullopt}};
  std::string error;
  const int pid = Spawn({"tm-echo-env"}, options, &error);
  ASSERT_GT(pid, 0) << error;
  ::close(in[0]);
  ::close(out[1]);
  ASSERT_EQ(::write(in[1], "hello\n", 6), 6);
  ::close(in[1]);
  std::string got;
  char buf[256];
  // End of file comes only when no write end is left, so our copy of out[1] has to be closed
  // before this loop; the child's copies go when it ends.
  for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) got.append(buf, static_cast<std::size_t>(n));
  ::close(out[0]);
  EXPECT_EQ(got, "hello x1 nohome\nerr\n");
  // The child closed its output by exiting, so the SIGTERM sent here comes too late to change its
  // status, and 0 is what waitpid reports.
  const int status = EndProcessGroup(pid, 2s);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  // A zombie would still have a process group; -1 shows that the child was reaped.
  EXPECT_EQ(::getpgid(pid), -1);

  // Output into a file of the owner's alone; a program nowhere on PATH is an error.
  SpawnOptions toFile;
  // Output and error share one open file and thus one offset, so "err" lands after "out" and does
  // not overwrite it.
  toFile.outputFile = dir / "out.txt";
  const int writer = Spawn({"sh", "-c", "echo out; echo err >&2"}, toFile, &error);
  ASSERT_GT(writer, 0) << error;
  // The writer must end by itself first, as EndProcessGroup begins with SIGTERM and could cut it
  // off before it has written. It stays a zombie until the next call reaps it.
  for (int i = 0; i < 200 && Alive(writer); ++i) std::this_thread::sleep_for(10ms);
  EndProcessGroup(writer, 2s);
  EXPECT_EQ(dir.Read("out.txt"), "out\nerr\n");
  struct stat st {};
  ASSERT_EQ(::stat((dir / "out.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(Spawn({"tm-no-such-program"}, {}, &error), -1);
  EXPECT_NE(error.find("tm-no-such-program"), std::string::npos);
  EXPECT_EQ(ZombieChildren(), 0);
}

TEST(Launch, EndProcessGroupEndsHelpersThatIgnoreTheRequest) {
  tmtest::TempDir dir;
  SpawnOptions options;
  options.workDir = dir.path();
  const int pid = Spawn({"sh", "-c", "trap '' TERM; sleep 30 & echo $! > pid; wait; wait"}, options);
  ASSERT_GT(pid, 0);
  // The id is written after the trap is set, so once it is there SIGTERM is sure to be ignored. An
  // empty file would also make stoi throw.
  for (int i = 0; i < 200 && dir.Read("pid").empty(); ++i) std::this_thread::sleep_for(10ms);
  const pid_t helper = std::stoi(dir.Read("pid"));
  auto t0 = std::chrono::steady_clock::now();
  EndProcessGroup(pid, 300ms);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 3s);
  // EndProcessGroup reaps the shell before it returns, but not the helper, which may take a moment
  // to disappear.
  for (int i = 0; i < 100 && Alive(helper); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(Alive(helper));
  EXPECT_FALSE(Alive(pid));
}

TEST(Launch, IdleRunsWhileWaiting) {
  int calls = 0;
  // About every 20 ms: a second of waiting gives far more than 5 calls even when a busy
  // machine wakes the waiting thread late, and never more than one a millisecond.
  LaunchResult r = RunProgram({"sleep", "1"}, 10s, {}, [&] { ++calls; });
  EXPECT_EQ(r.status, Status::Exited);
  EXPECT_GE(calls, 5);
  // RunProgram waits in steps of 20 ms, so a second gives about 50 calls; a loop that did not
  // really wait would go far beyond 100.
  EXPECT_LE(calls, 100);
}

TEST(Launch, StartDoesNotWaitAndLeavesNoZombie) {
  tmtest::TempDir dir;
  auto t0 = std::chrono::steady_clock::now();
  std::string error;
  ASSERT_TRUE(StartProgram({"sh", "-c", "sleep 0.3; echo done > f"}, dir.path(), &error)) << error;
  // The bound has to stay below the child's own 0.3 s of sleep, or the check would not tell
  // returning at once from waiting.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 250ms);
  EXPECT_FALSE(std::filesystem::exists(dir / "f"));
  // The shell creates the file before echo fills it, so the wait is for content and not for
  // existence.
  for (int i = 0; i < 300 && dir.Read("f").empty(); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(dir.Read("f"), "done\n");
  // Reaped once it ended: the reaper runs as the child ends, so wait for that, not a while.
  for (int i = 0; i < 500 && ZombieChildren() != 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(ZombieChildren(), 0);
  EXPECT_FALSE(StartProgram({"no-such-program-tm"}, {}, &error));
  EXPECT_NE(error.find("no-such-program-tm"), std::string::npos);
}

TEST(Launch, DesktopOpenerGetsTheTargetAsOneArgument) {
  tmtest::TempDir dir;
  // Writes the number of arguments and then each argument, every one followed by '|', so a target
  // split at its blanks would show as a count above 1.
  dir.Write("bin/xdg-open", "#!/bin/sh\nprintf '%s|' \"$#\" \"$@\" > \"$TM_OPENED\"\n");
  chmod((dir / "bin/xdg-open").c_str(), 0755);
  tmtest::ScopedEnv path("PATH", dir / "bin:" + std::string(getenv("PATH")));
  tmtest::ScopedEnv out("TM_OPENED", dir / "opened");
  std::string target = dir / "Report 1; rm -rf x.txt";
  ASSERT_TRUE(OpenWithDesktop(target));
  for (int i = 0; i < 300 && dir.Read("opened").empty(); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(dir.Read("opened"), "1|" + target + "|");
  EXPECT_FALSE(OpenWithDesktop(""));
}

TEST(Launch, DesktopOpenerThatFailsSaysWhy) {
  tmtest::TempDir dir;
  // Only this folder is searched, so an installed opener cannot step in for the case without one.
  // It is also why the script below names /bin/sleep in full.
  tmtest::ScopedEnv path("PATH", dir / "bin");
  struct Case {
    const char* script;  // empty: no opener at all
    bool opened;
    std::string error;
  };
  // The last script runs for 5 s, past the 3000 ms allowed for a verdict, so the call returns true
  // and the later status 3 is seen only by the thread that reaps it.
  const Case cases[] = {
      {"", false, "xdg-open: No such file or directory"},
      {"exit 4", false, "xdg-open ended with exit status 4"},
      {"kill -9 $$", false, "xdg-open ended by signal 9"},
      {"exit 0", true, ""},
      {"/bin/sleep 5; exit 3", true, ""},  // still showing it: left to run
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    std::filesystem::remove_all(dir / "bin");
    if (*c.script) {
      dir.Write("bin/xdg-open", std::string("#!/bin/sh\n") + c.script + "\n");
      chmod((dir / "bin/xdg-open").c_str(), 0755);
    }
    std::string error;
    EXPECT_EQ(OpenWithDesktop(dir / "log.txt", &error), c.opened);
    if (!c.opened) {
      EXPECT_EQ(error, c.error);
    }
  }
}

TEST(Launch, CompanionFoundWithoutRegardToCase) {
  tmtest::TempDir dir;
  dir.Write("linkrelay", "#!/bin/sh\n");
  chmod((dir / "linkrelay").c_str(), 0755);
  dir.Write("Tunewell.exe", "not executable");
  dir.Write("Quillbox.EXE", "#!/bin/sh\n");
  chmod((dir / "Quillbox.EXE").c_str(), 0755);
  dir.Write("foliodesk/inner", "a folder, not a program");
  // Nothing matches with the ending, so the name is tried again as "Linkrelay", which differs from
  // the file only in case.
  EXPECT_EQ(FindCompanion("Linkrelay.exe", dir.path()), dir / "linkrelay");
  EXPECT_EQ(FindCompanion("LINKRELAY", dir.path()), dir / "linkrelay");
  EXPECT_EQ(FindCompanion("quillbox.exe", dir.path()), dir / "Quillbox.EXE");
  EXPECT_EQ(FindCompanion("Tunewell.exe", dir.path()), std::nullopt);
  EXPECT_EQ(FindCompanion("Foliodesk.exe", dir.path()), std::nullopt);
  // A name with a '/' is refused before any lookup, so the search stays in the folder.
  EXPECT_EQ(FindCompanion("../linkrelay", dir.path()), std::nullopt);
  tmtest::ScopedEnv prog("TM_PROGRAM_DIR", dir.path());
  EXPECT_EQ(FindCompanion("Linkrelay.exe"), dir / "linkrelay");
}

// An entry under the companion's name that cannot serve is named with what is wrong
// with it, never reported as missing.
TEST(Launch, CompanionThatCannotServeSaysWhy) {
  tmtest::TempDir dir;
  dir.Write("plain", "#!/bin/sh\n");
  chmod((dir / "plain").c_str(), 0644);
  dir.Write("Folder/inner", "");
  // stat follows the link, so the missing target gives ENOENT although the entry itself is listed.
  ASSERT_EQ(symlink((dir / "gone").c_str(), (dir / "dangling").c_str()), 0);
  // The pipe has its execute bit set, so its file type alone rules it out.
  ASSERT_EQ(mkfifo((dir / "pipe").c_str(), 0700), 0);
  dir.Write("good", "#!/bin/sh\n");
  chmod((dir / "good").c_str(), 0755);
  const struct {
    const char* name;
    std::string problem;
  } cases[] = {
      {"Plain.exe", dir / "plain" + ": present but not executable"},
      {"folder.exe", dir / "Folder" + ": a folder, not a program"},
      {"dangling", dir / "dangling" + ": a link to nothing"},
      {"pipe", dir / "pipe" + ": not a regular file"},
      {"missing.exe", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Starting with old text shows that it is cleared even when nothing matches or the search
    // succeeds.
    std::string problem = "left from before";
    EXPECT_EQ(FindCompanion(c.name, dir.path(), &problem), std::nullopt);
    EXPECT_EQ(problem, c.problem);
  }
  std::string problem = "left from before";
  EXPECT_EQ(FindCompanion("good", dir.path(), &problem), dir / "good");
  EXPECT_EQ(problem, "");
}

TEST(Launch, StandardInputCarriesWhatIsGiven) {
  tmtest::TempDir dir;
  const std::string secret = "https://h/p?usr=a&pwd=b c\n";
  LaunchResult r = RunProgram({"sh", "-c", "cat > out"}, 10s, dir.path(), {}, &secret);
  ASSERT_EQ(r.status, Status::Exited);
  EXPECT_EQ(dir.Read("out"), secret);
  // A program that reads nothing still ends normally, and so does the caller.
  const std::string big(200000, 'x');
  // 200000 bytes are more than a Linux pipe holds by default (65536), so the write blocks until
  // the program ends and then fails. Without SIGPIPE held back in WriteInput, that would end the
  // test process.
  r = RunProgram({"true"}, 10s, dir.path(), {}, &big);
  EXPECT_EQ(r.status, Status::Exited);
}

}  // namespace
}  // namespace platform
