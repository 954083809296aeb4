// The local store's bulk commands beside the tools a user would reach for on the
// same tree:
//   - the local purge (PurgeLocalJobs: every job Uploaded, Completed, Signed or
//     Transferred and old enough goes, voice file and header file, and its row)
//     beside `find -delete` over the same folders;
//   - the archive run (ArchiveJobs: every folder scanned, the old files moved into
//     the year folder) beside `find -exec mv` per folder;
//   - Find over every row and column of the local list beside `grep -i -F -c` over
//     the same texts.
// A data folder of N voice files over type1..type9 with N header files is made for
// each run (purge and archive change it). Each command prints the project's time,
// the peer's and their ratio (peer / project: above 1 the project is faster) on
// one line each.
//
//   shell_bench            (TM_SHELL_BENCH_JOBS jobs, default 100000; TM_SHELL_BENCH_ROUNDS, default 3)
#include <fcntl.h>
#include <sys/stat.h>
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

#include "app/core/JobStore.h"
#include "app/core/LocalJobList.h"
#include "app/core/Reports.h"
#include "bench/LoadAverage.h"
#include "platform/clock.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "tests/support/fixtures.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double Ms(Clock::time_point from) { return std::chrono::duration<double, std::milli>(Clock::now() - from).count(); }

int EnvInt(const char* name, int def) {
  const char* v = std::getenv(name);
  return v && std::atoi(v) > 0 ? std::atoi(v) : def;
}

// 2020-01-01: long before any purge or archive cut-off.
constexpr std::time_t kOld = 1577836800;

void Touch(const fs::path& path, const char* text, bool old) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0 || ::write(fd, text, std::char_traits<char>::length(text)) < 0) {
    std::fprintf(stderr, "cannot write %s\n", path.c_str());
    std::exit(1);
  }
  if (old) {
    const timespec times[2] = {{kOld, 0}, {kOld, 0}};
    futimens(fd, times);
  }
  ::close(fd);
}

// A data folder with `jobs` voice files over type1..type9, each with its header
// file. Jobs are old when `oldJobs` < 0, else only the first `oldJobs` voice files.
class Store {
 public:
  Store(int jobs, int oldJobs) : jobs_(jobs) {
    root_ = fs::temp_directory_path() / ("shell_bench_" + std::to_string(::getpid()));
    fs::remove_all(root_);
    for (const char* f : {"Headers", "Documents/Done", "archive"}) fs::create_directories(root_ / f);
    for (int t = 1; t <= 9; ++t) fs::create_directories(root_ / ("type" + std::to_string(t)));
    const char letters[] = "UCET";
    for (int i = 0; i < jobs; ++i) {
      char name[96];
      std::snprintf(name, sizeof name, "%c %02d%02d-%03d-%04d 0000 07 dictation%d.wav", letters[i % 4],
                    1 + i / 900 % 12, 1 + i / 30 % 28, 1 + i % 999, 1000 + i % 50, i);
      const bool old = oldJobs < 0 || i < oldJobs;
      Touch(root_ / ("type" + std::to_string(1 + i % 9)) / name, "RIFF", old);
      std::string header = std::string("_ ") + (name + 2);
      header = header.substr(0, header.size() - 4) + "Smith, Ann.hdr";
      Touch(root_ / "Headers" / header, "\"Account\"\r\n\"Acme\"\r\n", oldJobs < 0);
    }
  }
  ~Store() { fs::remove_all(root_); }
  const fs::path& root() const { return root_; }
  std::size_t Files(const std::string& folder) const {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(root_ / folder), fs::directory_iterator{}));
  }
  std::size_t StoreFiles() const {
    std::size_t n = Files("Headers");
    for (int t = 1; t <= 9; ++t) n += Files("type" + std::to_string(t));
    return n;
  }

 private:
  fs::path root_;
  int jobs_;
};

std::vector<std::string> StoreFolders() {
  std::vector<std::string> folders;
  for (int t = 1; t <= 9; ++t) folders.push_back("type" + std::to_string(t));
  folders.push_back("Headers");
  return folders;
}

void Load(jobs::JobList& list) {
  jobs::JobStoreSettings settings;
  settings.filterDays = 1000000;
  jobs::StatusPanels panels;
  jobs::LoadLocalJobs(list, "", settings, jobs::kColDateModified, false, panels);
}

bool RunPeer(const std::vector<std::string>& argv, const fs::path& dir) {
  tmtest::RunOptions o;
  o.workDir = dir.string();
  o.limit = std::chrono::minutes(10);
  const tmtest::ProcessResult r = tmtest::RunProcess(argv, o);
  if (r.exitCode != 0) std::fprintf(stderr, "%s failed: %s\n", argv[0].c_str(), r.err.c_str());
  return r.exitCode == 0;
}

void Report(const char* what, int jobs, const char* peer, double project, double peerMs) {
  std::printf("%-8s %6d jobs  project:                 %9.1f ms\n", what, jobs, project);
  std::printf("%-8s %6d jobs  %-24s %9.1f ms\n", what, jobs, peer, peerMs);
  std::printf("%-8s %6d jobs  ratio peer/project:      %9.2f\n", what, jobs, peerMs / project);
}

const std::string kCutoff = "@" + std::to_string(kOld + 86400);

// Every job old and purgeable: the purge removes all voice and header files.
bool Purge(int jobs, int rounds) {
  double project = 1e300, peer = 1e300;
  for (int r = 0; r < rounds; ++r) {
    {
      Store store(jobs, -1);
      platform::SetCurrentDir(store.root().string());
      jobs::JobList list(jobs::LocalColumns());
      Load(list);
      std::size_t logged = 0;
      const jobs::JobRemoval removal{
          [](const std::string& path) { return jobs::MoveToArchive({false, {}}, 2026, path); },
          jobs::IndexedHeaderLookup(false), [&logged](const std::string& line) { logged += line.size(); }};
      const auto start = Clock::now();
      const int removed = jobs::PurgeLocalJobs(list, removal, platform::SystemClock().Now(), 21);
      project = std::min(project, Ms(start));
      if (removed != jobs || list.Count() != 0 || store.StoreFiles() != 0) {
        std::fprintf(stderr, "purge removed %d of %d jobs, %zu files left\n", removed, jobs, store.StoreFiles());
        return false;
      }
    }
    {
      Store store(jobs, -1);
      std::vector<std::string> argv{"find"};
      for (const auto& f : StoreFolders()) argv.push_back(f);
      for (const char* a : {"-maxdepth", "1", "-type", "f", "!", "-newermt"}) argv.push_back(a);
      argv.push_back(kCutoff);
      argv.push_back("-delete");
      const auto start = Clock::now();
      if (!RunPeer(argv, store.root())) return false;
      peer = std::min(peer, Ms(start));
      if (store.StoreFiles() != 0) return false;
    }
  }
  Report("purge", jobs, "find -delete:", project, peer);
  return true;
}

// 101 old voice files among the rest: the run scans every folder and moves those.
bool Archive(int jobs, int rounds) {
  const int old = std::min(jobs, 101);
  double project = 1e300, peer = 1e300;
  for (int r = 0; r < rounds; ++r) {
    {
      Store store(jobs, old);
      platform::SetCurrentDir(store.root().string());
      const auto start = Clock::now();
      const int moved = jobs::ArchiveJobs({(store.root() / "archive").string(), 120, 9}, platform::SystemClock().Now());
      project = std::min(project, Ms(start));
      if (moved != old) {
        std::fprintf(stderr, "archive moved %d of %d files\n", moved, old);
        return false;
      }
    }
    {
      Store store(jobs, old);
      std::vector<std::string> folders = StoreFolders();
      folders.insert(folders.end(), {"Documents", "Documents/Done"});
      for (const auto& f : folders) fs::create_directories(store.root() / "archive/2019" / f);
      const auto start = Clock::now();
      for (const auto& f : folders)
        if (!RunPeer({"find", f, "-maxdepth", "1", "-type", "f", "!", "-newermt", kCutoff, "-exec", "mv", "-n",
                      "-t", "archive/2019/" + f, "{}", "+"},
                     store.root()))
          return false;
      peer = std::min(peer, Ms(start));
      if (store.Files("archive/2019/type1") + store.Files("archive/2019/type2") == 0) return false;
    }
  }
  Report("archive", jobs, "find -exec mv:", project, peer);
  return true;
}

// A word found in one row near the end: every row and column is searched.
bool Find(int jobs, int rounds) {
  Store store(jobs, 0);
  platform::SetCurrentDir(store.root().string());
  jobs::JobList list(jobs::LocalColumns());
  Load(list);
  // The same texts, one row a line, for grep.
  {
    std::ofstream out(store.root() / "rows.txt", std::ios::binary);
    for (const jobs::JobRow& row : list.Rows()) {
      out << row.caption;
      for (int c = 1; c < jobs::kLocalColumnCount; ++c) out << '\t' << row.Text(c);
      out << '\n';
    }
  }
  const std::string word = "DICTATION" + std::to_string(jobs - 2) + ".";
  double project = 1e300, peer = 1e300;
  for (int r = 0; r < rounds; ++r) {
    jobs::JobFinder finder;
    std::string told;
    jobs::JobFinder::Ui ui;
    ui.askWord = [&] { return std::optional<std::string>(word); };
    ui.askContinue = [](const std::string&) { return true; };
    ui.tell = [&](const std::string& text) { told = text; };
    const auto start = Clock::now();
    finder.Find(list, true, ui);
    project = std::min(project, Ms(start));
    if (told != "1 records found.") {
      std::fprintf(stderr, "find: %s\n", told.c_str());
      return false;
    }
    tmtest::RunOptions o;
    o.workDir = store.root().string();
    const auto peerStart = Clock::now();
    const tmtest::ProcessResult g = tmtest::RunProcess({"grep", "-i", "-F", "-c", word, "rows.txt"}, o);
    peer = std::min(peer, Ms(peerStart));
    if (g.out != "1\n") return false;
  }
  Report("find", jobs, "grep -i -F -c:", project, peer);
  return true;
}

}  // namespace

int main() {
  const int jobs = EnvInt("TM_SHELL_BENCH_JOBS", 100000);
  const int rounds = EnvInt("TM_SHELL_BENCH_ROUNDS", 3);
  const std::string start = platform::CurrentDir();
  std::printf("%d jobs with %d header files, best of %d rounds, load average before: %s\n", jobs, jobs, rounds,
              LoadAverage().c_str());
  const bool ok = Purge(jobs, rounds) && Archive(jobs, rounds) && Find(jobs, rounds);
  platform::SetCurrentDir(start);
  std::printf("load average after: %s\n", LoadAverage().c_str());
  return ok ? 0 : 1;
}
