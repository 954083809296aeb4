// The program's start on a large store, beside reading the same files with find
// and cat.
//
// A data folder of N jobs (bench/JobStoreFixture.h: voice files over type1..type9,
// a header file for every second job) is made once, with a private home, registry
// and program folder. The program's side is a new process each time, started as
// the program starts (offscreen Qt, the window and its forms, the start-up that
// reads the settings and loads the local list) and timed from its spawn to the
// first paint of the local list holding all N jobs; its CPU is the process's own
// up to that paint, its memory the resident memory of its own (RssAnon) then, less
// that of the same start on an empty store, per job. The files' side reads what the
// start reads: `find` lists the job-type, Documents and Headers folders with each
// file's size and date, then `find Headers -type f -exec cat {} +` reads every
// header file, both into a pipe read to its end; its wall clock and CPU are those of
// the two processes (cat included). Both sides run once before the rounds (warm: the
// store is in the page cache); the rounds alternate which side goes first, and the
// medians of the rounds count. The ratio is the program's over the files' (at most
// 1.00x: the start is no slower than reading the files); the load average stands
// beside the figures.
//
// It fails (exit 1) when the start's median is slower than the files' median or a
// job costs more than 1.5 KB.
//
//   startup_bench [rounds] [jobs]    (defaults: 5 rounds, 100,000 jobs)
//
// TM_STARTUP_BENCH_BASE=<another build's startup_bench>: that build's start runs as
// a third side in the same rounds, on the same store, for a change measured beside
// the code it replaces.
#include <QApplication>
#include <QEvent>
#include <QTimer>
#include <QTreeView>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/ComFunc.h"
#include "app/JobListView.h"
#include "app/MainForm.h"
#include "bench/JobStoreFixture.h"
#include "bench/LoadAverage.h"
#include "bench/SideBySide.h"
#include "platform/dialogs.h"
#include "platform/env.h"
#include "platform/qt/MsgBridge.h"
#include "platform/registry.h"
#include "tests/support/FakeDialogs.h"
#include "tests/support/fixtures.h"

namespace {

constexpr const char* kStartArg = "--start";

std::int64_t MonotonicNs() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return std::int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
}

double OwnResidentKb() {
  std::ifstream in("/proc/self/status");
  std::string name;
  double kb = 0;
  while (in >> name) {
    if (name == "RssAnon:" && in >> kb) return kb;
    in.ignore(1 << 20, '\n');
  }
  return 0;
}

// Reports the start once the local list has been painted holding `expected` rows:
// one line "<monotonic ns> <CPU s> <own resident KB> <rows>" on standard output,
// then the process ends at once (the figures are taken; nothing else is measured).
class ShownList : public QObject {
 public:
  explicit ShownList(int expected) : expected_(expected) {}

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    // The status bar counts the jobs once the load has ended (it paints while it runs).
    if (event->type() == QEvent::Paint && frmMainForm && frmMainForm->ListView1.Count() == expected_ &&
        frmMainForm->StatusBar1.text[0] == (expected_ == 1 ? "1 job" : std::to_string(expected_) + " jobs"))
      QTimer::singleShot(0, this, [] { Report(); });  // after this paint has run
    return QObject::eventFilter(watched, event);
  }

 private:
  static void Report() {
    const std::int64_t now = MonotonicNs();
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    std::printf("%lld %.6f %.0f %d\n", static_cast<long long>(now), bench::CpuSeconds(u), OwnResidentKb(),
                frmMainForm->ListView1.Count());
    std::fflush(stdout);
    _exit(0);
  }

  int expected_;
};

// The program's start as main() makes it, in this process: the registry, home and
// program folder come from the environment the bench set.
int Start(int argc, char** argv, int expected) {
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication app(argc, argv);
  QApplication::setApplicationName("Tallowmere");
  MsgBridge bridge;
  platform::FakeDialogs dialogs;  // an intact store asks nothing; a box must not wait for a user
  platform::setDialogs(&dialogs);
  CreateSharedForms(&app);
  frmMainForm->UnattendedStart = true;
  ShownList shown(expected);
  frmMainForm->ListView1View->ReportView()->viewport()->installEventFilter(&shown);
  frmMainForm->show();
  QTimer::singleShot(120000, [] {
    std::fprintf(stderr, "the list never showed its jobs\n");
    _exit(1);
  });
  app.exec();
  return 1;
}

// One start of `program` (this bench or another build of it) on the store the
// registry folder names; the figures its line reports.
struct Started {
  bench::Span span;
  double ownKb = 0;
};

Started RunStart(const std::string& program, const std::string& registry, int expected) {
  setenv("TM_REGISTRY_DIR", registry.c_str(), 1);
  const std::int64_t spawned = MonotonicNs();
  const bench::ProcessRun run = bench::RunTimed({program, kStartArg, std::to_string(expected)});
  long long shownNs = 0;
  double cpu = 0, kb = 0;
  int rows = -1;
  if (std::sscanf(run.out.c_str(), "%lld %lf %lf %d", &shownNs, &cpu, &kb, &rows) != 4 || rows != expected) {
    std::fprintf(stderr, "%s did not show %d jobs: %s\n", program.c_str(), expected, run.out.c_str());
    std::exit(1);
  }
  return {{double(shownNs - spawned) / 1e9, cpu}, kb};
}

// The files' side: every file of the store listed with its size and date, every
// header file read.
bench::Span ReadFiles(int expected) {
  std::vector<std::string> list = {"find"};
  for (int t = 1; t <= 9; ++t) list.push_back("type" + std::to_string(t));
  for (const char* a : {"Documents", "Headers", "-type", "f", "-printf", "%f %s %TY-%Tm-%Td %TT\\n"}) list.push_back(a);
  const bench::ProcessRun listed = bench::RunTimed(list);
  const bench::ProcessRun read = bench::RunTimed({"find", "Headers", "-type", "f", "-exec", "cat", "{}", "+"});
  const auto lines = std::count(listed.out.begin(), listed.out.end(), '\n');
  if (lines != expected + (expected + 1) / 2 || read.out.empty()) {
    std::fprintf(stderr, "find listed %ld files for %d jobs\n", static_cast<long>(lines), expected);
    std::exit(1);
  }
  return {listed.span.seconds + read.span.seconds, listed.span.cpu + read.span.cpu};
}

// A store of `jobs` jobs with the settings file and registry value of a start on it.
struct StoreWithRegistry {
  StoreWithRegistry(int jobs, const std::string& registryDir) : store(jobs), registry(registryDir) {
    setenv("TM_REGISTRY_DIR", registry.c_str(), 1);
    platform::RegIniFile(platform::Hive::CurrentUser, "Software\\Corrimande\\Tallowmere Dictator")
        .WriteString("Settings", "AppDataDir", store.root().string());
    tmtest::WriteFile(store.root() / "ftp.ini", "[Startup]\r\n");
    for (const char* folder : {"Documents", "Documents/Done"}) std::filesystem::create_directories(store.root() / folder);
  }
  bench::Store store;
  std::string registry;
};

double MedianOf(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == kStartArg) {
    int qtArgc = 1;
    return Start(qtArgc, argv, std::atoi(argv[2]));
  }
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  const int jobs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 100000;
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  std::vector<std::pair<std::string, std::string>> programs = {{"program start to full list", self}};
  if (const char* base = std::getenv("TM_STARTUP_BENCH_BASE"); base && *base)
    programs.push_back({"base build's start", base});

  tmtest::TempDir home;
  tmtest::ScopedEnv env[] = {{"HOME", home / "home"},
                             {"APPDATA", home / "appdata"},
                             {"TM_PROGRAM_DIR", home / "program"},
                             {"XDG_RUNTIME_DIR", home / "runtime"},
                             {"QT_QPA_PLATFORM", "offscreen"}};
  for (const char* folder : {"home", "runtime"}) std::filesystem::create_directories(home / folder);
  std::filesystem::permissions(home / "runtime", std::filesystem::perms::owner_all);
  const std::string old = platform::CurrentDir();
  int failed = 0;
  {
    StoreWithRegistry empty(0, home / "registry-empty");
    StoreWithRegistry full(jobs, home / "registry-full");
    platform::SetCurrentDir(full.store.root());
    std::printf("startup_bench: %d jobs (%d header files), %d rounds, medians; warm: each side ran once before\n",
                jobs, (jobs + 1) / 2, rounds);
    std::printf("program: spawn to the first paint of the full local list (offscreen), CPU of its process to then;\n"
                "files: find listing the store with sizes and dates, then find -exec cat of every header file;\n"
                "memory: own resident memory at the paint less that of a start on an empty store, per job\n");
    std::printf("load average before: %s\n", LoadAverage().c_str());

    const size_t sides = programs.size();
    std::vector<std::vector<Started>> starts(sides);
    std::vector<double> baseKb(sides);
    std::vector<bench::Span> files;
    for (size_t p = 0; p < sides; ++p) {
      baseKb[p] = RunStart(programs[p].second, empty.registry, 0).ownKb;
      RunStart(programs[p].second, full.registry, jobs);
    }
    ReadFiles(jobs);
    for (int r = 0; r < rounds; ++r) {
      // Who goes first turns with every round.
      for (size_t k = 0; k <= sides; ++k) {
        const size_t side = (k + static_cast<size_t>(r)) % (sides + 1);
        if (side == sides)
          files.push_back(ReadFiles(jobs));
        else
          starts[side].push_back(RunStart(programs[side].second, full.registry, jobs));
      }
    }

    const bench::Span f = bench::Median(files);
    std::printf("%-30s %9s %9s %8s %8s %8s  %s\n", "", "wall ms", "CPU ms", "wall", "CPU", "KB/job", "load 1/5/15 min");
    std::printf("%-30s %9.1f %9.1f %8s %8s %8s  %s\n", "find + cat of the same files", f.seconds * 1e3, f.cpu * 1e3,
                "", "", "", LoadAverage().c_str());
    for (size_t p = 0; p < sides; ++p) {
      std::vector<bench::Span> spans;
      std::vector<double> kb;
      for (const Started& s : starts[p]) spans.push_back(s.span), kb.push_back(s.ownKb);
      const bench::Span m = bench::Median(spans);
      const double perJob = (MedianOf(kb) - baseKb[p]) / jobs;
      std::printf("%-30s %9.1f %9.1f %7.2fx %7.2fx %8.3f  %s\n", programs[p].first.c_str(), m.seconds * 1e3,
                  m.cpu * 1e3, m.seconds / f.seconds, m.cpu / f.cpu, perJob, LoadAverage().c_str());
      if (p == 0 && (m.seconds > f.seconds || perJob > 1.5)) failed = 1;
    }
    std::printf("ratios: the program's over the files' (at most 1.00x: no slower than reading the files)\n");
    if (failed) std::fprintf(stderr, "the start is slower than reading the files, or a job costs more than 1.5 KB\n");
    platform::SetCurrentDir(old);
  }
  std::printf("load average after: %s\n", LoadAverage().c_str());
  return failed;
}
