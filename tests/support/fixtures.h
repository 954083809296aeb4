#pragma once
// Generic test fixtures: temporary folders, environment variables set for a scope,
// and running a program with its output captured.
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tmtest {

// A fresh folder under $TMPDIR (or /tmp), removed with everything in it at the end.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // path() + "/" + rel
  std::string operator/(std::string_view rel) const;
  // Writes `content` to path()/rel (parent folders created); returns the full path.
  std::string Write(std::string_view rel, std::string_view content) const;
  // The bytes of path()/rel; empty when missing.
  std::string Read(std::string_view rel) const;

 private:
  std::string path_;
};

// Sets (value) or unsets (nullopt) an environment variable; the destructor puts
// back what was there.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, std::optional<std::string> value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

struct ProcessResult {
  int exitCode = -1;   // when it exited
  int signal = 0;      // when a signal ended it
  bool timedOut = false;
  bool started = false;
  std::string out, err;
};

struct RunOptions {
  std::chrono::milliseconds limit{30000};
  // Extra environment entries for the child ("NAME", value; nullopt unsets).
  std::vector<std::pair<std::string, std::optional<std::string>>> env;
  std::string workDir;  // empty: the current folder
  std::string input;    // written to the child's standard input, then closed
};

// Runs argv (argv[0] searched on PATH when it has no '/'), capturing standard
// output and error; kills the child (SIGKILL) when the limit passes.
ProcessResult RunProcess(const std::vector<std::string>& argv, const RunOptions& options = {});

// A TCP socket listening on 127.0.0.1 at a free port (in *port); -1 on failure.
int ListenOnLoopback(int* port);

// Whole-file helpers for tests (binary, no line-end translation).
std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, std::string_view content);

// A stand-in for a program another one starts: a shell script at `path` (made
// executable) that writes its own path and then its arguments, one a line, into
// `record`. The record appears whole (written aside, then renamed).
void WriteRecordingProgram(const std::string& path, const std::string& record);
// The text of `path` once it exists, waiting up to about five seconds; empty when
// it never came.
std::string WaitForFile(const std::string& path);

// The build and source folders CTest passes in TM_BUILD_DIR / TM_SOURCE_DIR. Outside
// CTest the build folder is empty and the source folder is the one the build was
// configured from.
std::string BuildDir();
std::string SourceDir();

// Runs `fn` while this process may write files of at most `bytes` bytes: a longer
// write fails with EFBIG (the signal is ignored meanwhile).
void WithFileSizeLimit(unsigned long long bytes, const std::function<void()>& fn);

}  // namespace tmtest
