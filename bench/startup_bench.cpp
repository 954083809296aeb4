// The program's start on a large store, beside reading the same files with a lean
// reader of the bench's own and with find and grep.
//
// A data folder of N jobs (bench/JobStoreFixture.h: voice files over type1..type9,
// a header file for every second job) is made once, with a private home, registry
// and program folder. The program's side is a new process each time, started as
// the program starts (offscreen Qt, the window and its forms, the start-up that
// reads the settings and loads the local list) and timed from its spawn to the
// first paint of the local list holding all N jobs; its CPU is the process's own
// up to that paint, its memory the resident memory of its own (RssAnon) then, less
// that of the same start on an empty store, per job. Two sides read what the start
// reads, the names, sizes and dates of the job-type, Documents, Documents/Done and
// Headers folders and every header file:
//  - the lean reader (bench/store_reader.c, a process of its own) lists each folder
//    with readdir and fstatat and reads each header file with one read, printing only
//    its counts: the floor of that work;
//  - the standard tools: `find` lists the folders with each file's size and date,
//    then `grep -rh "" Headers` reads every header file (one read each), both into a
//    pipe read to its end; wall clock and CPU are those of the two processes.
// Every side runs once before the rounds (warm: the store is in the page cache); the
// rounds turn which side goes first, and the medians of the rounds count. The ratios
// are the program's over the lean reader's and over the tools' (at most 1.00x against
// the tools: the start is no slower than the standard tools reading the files); the
// load average stands beside the figures.
//
// It fails (exit 1) when the start's median is slower than the tools' median or a job
// costs more than 1.5 KB.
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

// The files the start reads, in the store (the current folder): the folders it lists,
// Headers first, whose files it also reads.
std::vector<std::string> StoreFolders() {
  std::vector<std::string> folders = {"Headers", "Documents", "Documents/Done"};
  for (int t = 1; t <= 9; ++t) folders.push_back("type" + std::to_string(t));
  return folders;
}

// The files of a store of `jobs` jobs: a voice file each, a header file every second.
long FilesOf(int jobs) { return jobs + (jobs + 1) / 2; }

// The lean reader's side: its process listing every folder and reading every header.
bench::Span LeanRead(const std::string& reader, int expected) {
  std::vector<std::string> args = {reader};
  for (const std::string& folder : StoreFolders()) args.push_back(folder);
  const bench::ProcessRun run = bench::RunTimed(args);
  long files = -1, bytes = -1;
  if (std::sscanf(run.out.c_str(), "%ld %ld", &files, &bytes) != 2 || files != FilesOf(expected) ||
      (expected > 0 && bytes <= 0)) {
    std::fprintf(stderr, "the lean reader listed %s for %d jobs\n", run.out.c_str(), expected);
    std::exit(1);
  }
  return run.span;
}

// The standard tools' side: every file of the store listed with its size and date by
// find, every header file read by grep.
bench::Span ToolsRead(int expected) {
  std::vector<std::string> list = {"find"};
  for (const std::string& folder : StoreFolders())
    if (folder != "Documents/Done") list.push_back(folder);  // find goes into it from Documents
  for (const char* a : {"-type", "f", "-printf", "%f %s %TY-%Tm-%Td %TT\\n"}) list.push_back(a);
  const bench::ProcessRun listed = bench::RunTimed(list);
  const bench::ProcessRun read = bench::RunTimed({"grep", "-rh", "", "Headers"});
  const auto lines = std::count(listed.out.begin(), listed.out.end(), '\n');
  const auto headerLines = std::count(read.out.begin(), read.out.end(), '\n');
  if (lines != FilesOf(expected) || headerLines != 2 * ((expected + 1) / 2)) {
    std::fprintf(stderr, "find listed %ld files and grep read %ld lines for %d jobs\n", static_cast<long>(lines),
                 static_cast<long>(headerLines), expected);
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
  const std::string reader = (std::filesystem::path(self).parent_path() / "store_reader").string();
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
                "lean reader: readdir and fstatat over the same folders, one read of every header file;\n"
                "tools: find listing the store with sizes and dates, then grep -rh \"\" of every header file;\n"
                "memory: own resident memory at the paint less that of a start on an empty store, per job\n");
    std::printf("load average before: %s\n", LoadAverage().c_str());

    const size_t sides = programs.size();
    std::vector<std::vector<Started>> starts(sides);
    std::vector<double> baseKb(sides);
    std::vector<bench::Span> lean, tools;
    for (size_t p = 0; p < sides; ++p) {
      baseKb[p] = RunStart(programs[p].second, empty.registry, 0).ownKb;
      RunStart(programs[p].second, full.registry, jobs);
    }
    LeanRead(reader, jobs);
    ToolsRead(jobs);
    for (int r = 0; r < rounds; ++r) {
      // Who goes first turns with every round: the programs, then the lean reader, then the tools.
      for (size_t k = 0; k < sides + 2; ++k) {
        const size_t side = (k + static_cast<size_t>(r)) % (sides + 2);
        if (side == sides)
          lean.push_back(LeanRead(reader, jobs));
        else if (side == sides + 1)
          tools.push_back(ToolsRead(jobs));
        else
          starts[side].push_back(RunStart(programs[side].second, full.registry, jobs));
      }
    }

    const bench::Span l = bench::Median(lean), t = bench::Median(tools);
    std::printf("%-34s %9s %9s %10s %10s %10s %10s %8s  %s\n", "", "wall ms", "CPU ms", "wall/lean", "CPU/lean",
                "wall/tools", "CPU/tools", "KB/job", "load 1/5/15 min");
    const std::pair<const char*, bench::Span> references[] = {{"lean reader of the same files", l},
                                                               {"find + grep -rh of the same files", t}};
    for (const auto& [name, f] : references)
      std::printf("%-34s %9.1f %9.1f %10s %10s %10s %10s %8s  %s\n", name, f.seconds * 1e3, f.cpu * 1e3, "", "", "", "", "",
                  LoadAverage().c_str());
    for (size_t p = 0; p < sides; ++p) {
      std::vector<bench::Span> spans;
      std::vector<double> kb;
      for (const Started& s : starts[p]) spans.push_back(s.span), kb.push_back(s.ownKb);
      const bench::Span m = bench::Median(spans);
      const double perJob = (MedianOf(kb) - baseKb[p]) / jobs;
      std::printf("%-34s %9.1f %9.1f %9.2fx %9.2fx %9.2fx %9.2fx %8.3f  %s\n", programs[p].first.c_str(),
                  m.seconds * 1e3, m.cpu * 1e3, m.seconds / l.seconds, m.cpu / l.cpu, m.seconds / t.seconds,
                  m.cpu / t.cpu, perJob, LoadAverage().c_str());
      if (p == 0 && (m.seconds > t.seconds || perJob > 1.5)) failed = 1;
    }
    std::printf("ratios: the program's over the lean reader's (its floor) and over the tools' (at most 1.00x: no "
                "slower than the standard tools reading the files)\n");
    if (failed)
      std::fprintf(stderr, "the start is slower than the standard tools reading the files, or a job costs more than "
                           "1.5 KB\n");
    platform::SetCurrentDir(old);
  }
  std::printf("load average after: %s\n", LoadAverage().c_str());
  return failed;
}
