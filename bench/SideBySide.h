// Shared by the transfer benchmarks that set a component of this tree beside curl:
// each side's wall clock and CPU over the same work, curl's own timers of a transfer,
// and one row of figures (the medians of the runs) with the machine's load beside it.
//
// The component's CPU is that of this whole process (every thread of it) over its
// span; curl's is that of its process (wait4), start and exit included. That start
// (loading its libraries, setting up OpenSSL: tens of ms) has no counterpart in the
// component's span, so each row prints two CPU ratios: the gross one, and the net one
// against curl's CPU less what curl spends on work of its own that the component's
// span does not hold: its start, taken as a run of curl that moves nothing of the kind
// the row moves (the same scheme, server, TLS options and trust files, and a file of 0
// bytes), run beside curl in every round, and whatever else a benchmark measures
// beside it (its header says). `curl --version` is no such start: it loads libraries
// and reads files a transfer never touches. The servers run as processes of their own
// and count on neither side. tls_bench sets `openssl s_client` in curl's place, the
// same way.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "bench/LoadAverage.h"

extern char** environ;

namespace bench {

struct Span {
  double seconds = 0;  // wall clock
  double cpu = 0;      // user + system
};

inline double CpuSeconds(const rusage& u) {
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// The span of fn in this process.
inline Span TimeHere(const std::function<void()>& fn) {
  rusage before{}, after{};
  getrusage(RUSAGE_SELF, &before);
  const auto start = std::chrono::steady_clock::now();
  fn();
  const auto end = std::chrono::steady_clock::now();
  getrusage(RUSAGE_SELF, &after);
  return {std::chrono::duration<double>(end - start).count(), CpuSeconds(after) - CpuSeconds(before)};
}

// A program's run: its span from start to exit (CPU from wait4) and its standard output.
struct ProcessRun {
  Span span;
  std::string out;
};

// Where a timed program's standard streams go: its input from a file (empty: this
// process's input), and its output and errors thrown away, as "tool < file > /dev/null
// 2>&1" (ProcessRun::out stays empty), instead of its output kept and its errors shown.
struct Streams {
  std::string input;
  bool discard = false;
};

// Runs a program (searched on PATH, no shell); a failure ends this program.
inline ProcessRun RunTimed(const std::vector<std::string>& args, const Streams& streams = {}) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  int pipe[2];
  if (::pipe2(pipe, O_CLOEXEC) != 0) {
    std::perror("pipe");
    std::exit(1);
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (!streams.input.empty()) posix_spawn_file_actions_addopen(&actions, 0, streams.input.c_str(), O_RDONLY, 0);
  if (streams.discard) {
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  } else {
    posix_spawn_file_actions_adddup2(&actions, pipe[1], 1);
  }
  const auto start = std::chrono::steady_clock::now();
  pid_t pid;
  const bool started = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0;
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe[1]);
  if (!started) {
    std::fprintf(stderr, "%s could not be started\n", argv[0]);
    std::exit(1);
  }
  ProcessRun run;
  char buffer[4096];
  for (ssize_t n; (n = ::read(pipe[0], buffer, sizeof buffer)) != 0;)
    if (n > 0) run.out.append(buffer, static_cast<std::size_t>(n));
    else if (errno != EINTR) break;
  ::close(pipe[0]);
  int status = 0;
  rusage u{};
  wait4(pid, &status, 0, &u);
  const auto end = std::chrono::steady_clock::now();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "%s failed (status %d)\n", argv[0], WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    std::exit(1);
  }
  run.span = {std::chrono::duration<double>(end - start).count(), CpuSeconds(u)};
  return run;
}

// TM_BENCH_SYSTEM_BUFFERS set to anything but empty or "0": the component's socket
// buffers are left to the system (InBufferSize and OutBufferSize 2048), as curl's are.
inline bool SystemBuffers() {
  const char* v = std::getenv("TM_BENCH_SYSTEM_BUFFERS");
  return v && *v && std::string(v) != "0";
}

// The option that makes curl print, for each URL, its own timers of the transfer:
// "time_pretransfer time_total" in seconds on one line.
inline const char* kCurlTimers = "%{time_pretransfer} %{time_total}\n";

// The lines of kCurlTimers: (time_pretransfer, time_total) for each URL.
inline std::vector<std::pair<double, double>> CurlTimers(const std::string& out) {
  std::vector<std::pair<double, double>> times;
  std::istringstream in(out);
  for (double pre = 0, total = 0; in >> pre >> total;) times.emplace_back(pre, total);
  return times;
}

// The CPU seconds of curl's own start and exit: `args`, a run of curl that moves a
// file of 0 bytes the way the row's run moves its files.
inline double CurlStartCpu(const std::vector<std::string>& args) { return RunTimed(args).span.cpu; }

// The median of a list of figures (0 for none).
inline double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0.0 : v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// The median of each figure on its own.
inline Span Median(const std::vector<Span>& runs) {
  auto middle = [&](double Span::*field) {
    std::vector<double> v;
    for (const Span& s : runs) v.push_back(s.*field);
    return Median(std::move(v));
  };
  return {middle(&Span::seconds), middle(&Span::cpu)};
}

// The columns of PrintRow ("comp" is the component, `peer` the program beside it, in
// four letters at most).
inline void PrintRowHeader(const std::string& peer = "curl") {
  std::printf("%-52s %9s %9s %7s %10s %10s %10s %7s %7s  %s\n", "", "comp MB/s", (peer + " MB/s").c_str(), "speed",
              "comp CPU s", (peer + " CPU s").c_str(), (peer + " net s").c_str(), "CPU", "net CPU",
              "load 1/5/15 min");
  std::fflush(stdout);
}

// One row: both sides' MB/s, the speed ratio (above 1: the component is faster), both
// sides' CPU seconds, curl's net of its fixed cost (the median of curlFixed, the CPU
// seconds of that cost measured beside curl in each round), the CPU ratios against
// curl's gross and net figures (below 1: the component spends less) and the load.
inline void PrintRow(const std::string& what, double bytes, const std::vector<Span>& ours,
                     const std::vector<Span>& curl, const std::vector<double>& curlFixed) {
  const Span a = Median(ours), b = Median(curl);
  const double net = b.cpu - Median(curlFixed);
  const double mb = bytes / 1e6;
  // A net figure of nothing or less (a small file on a busy machine) has no ratio, and
  // a wall clock of nothing or less (tls_bench's s_client, net of its start) no rate.
  char netRatio[16] = "    n/a", peerRate[16] = "      n/a", speed[16] = "    n/a";
  if (net > 0) std::snprintf(netRatio, sizeof netRatio, "%6.2fx", a.cpu / net);
  if (b.seconds > 0) {
    std::snprintf(peerRate, sizeof peerRate, "%9.1f", mb / b.seconds);
    std::snprintf(speed, sizeof speed, "%6.2fx", b.seconds / a.seconds);
  }
  std::printf("%-52s %9.1f %s %s %10.2f %10.2f %10.2f %6.2fx %s  %s\n", what.c_str(), mb / a.seconds, peerRate,
              speed, a.cpu, b.cpu, net, b.cpu > 0 ? a.cpu / b.cpu : 0.0, netRatio, LoadAverage().c_str());
  std::fflush(stdout);
}

}  // namespace bench
