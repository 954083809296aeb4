// Loading the local job list of a large job store, beside listing the same
// folders with `ls -l` and `find -printf` (what a user would run to see the files).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "app/core/LocalJobList.h"
#include "platform/env.h"

namespace {

constexpr int kJobs = 10000;

// A data folder with kJobs voice files over type1..type9 and a header file for
// every second job, made once per run.
class Store {
 public:
  Store() {
    root_ = std::filesystem::temp_directory_path() / ("joblist_bench_" + std::to_string(::getpid()));
    std::filesystem::create_directories(root_ / "Headers");
    for (int t = 1; t <= 9; ++t) std::filesystem::create_directories(root_ / ("type" + std::to_string(t)));
    const char letters[] = "NSTUDCE";
    for (int i = 0; i < kJobs; ++i) {
      char name[96];
      std::snprintf(name, sizeof name, "%c %02d%02d-%03d-%04d 0000 07 dictation%d.wav", letters[i % 7],
                    1 + i / 900 % 12, 1 + i / 30 % 28, 1 + i % 999, 1000 + i % 50, i);
      const auto path = root_ / ("type" + std::to_string(1 + i % 9)) / name;
      std::FILE* f = std::fopen(path.c_str(), "wb");
      std::fputs("RIFF", f);
      std::fclose(f);
      if (i % 2 == 0) {
        std::string header = std::string("_ ") + (name + 2);
        header = header.substr(0, header.size() - 4) + "Smith, Ann.hdr";
        std::FILE* h = std::fopen((root_ / "Headers" / header).c_str(), "wb");
        std::fputs("\"Account\",\"Report Type\"\r\n\"Acme, Inc\",\"Consult\",\"Ann\",\"Smith\"\r\n", h);
        std::fclose(h);
      }
    }
  }
  ~Store() { std::filesystem::remove_all(root_); }
  const std::filesystem::path& root() const { return root_; }

 private:
  std::filesystem::path root_;
};

Store& TheStore() {
  static Store store;
  return store;
}

size_t RunAndCount(const std::string& command) {
  size_t lines = 0;
  if (std::FILE* p = ::popen(command.c_str(), "r")) {
    char buf[4096];
    while (std::fgets(buf, sizeof buf, p)) ++lines;
    ::pclose(p);
  }
  return lines;
}

void BM_LoadLocalJobs(benchmark::State& state) {
  const std::string old = platform::CurrentDir();
  platform::SetCurrentDir(TheStore().root());
  jobs::JobStoreSettings settings;
  settings.filterDays = 100000;
  for (auto _ : state) {
    jobs::JobList list(jobs::LocalColumns());
    jobs::StatusPanels panels;
    auto r = jobs::LoadLocalJobs(list, "", settings, jobs::kColDateModified, false, panels);
    if (r.listed != kJobs) state.SkipWithError("not every job was listed");
    benchmark::DoNotOptimize(list.Count());
  }
  platform::SetCurrentDir(old);
  state.SetItemsProcessed(state.iterations() * kJobs);
}

void BM_PeerLsLong(benchmark::State& state) {
  const std::string cmd = "cd '" + TheStore().root().string() + "' && ls -l type1 type2 type3 type4 type5 type6 type7 type8 type9";
  for (auto _ : state) benchmark::DoNotOptimize(RunAndCount(cmd));
  state.SetItemsProcessed(state.iterations() * kJobs);
}

void BM_PeerFindPrintf(benchmark::State& state) {
  const std::string cmd = "cd '" + TheStore().root().string() +
                          "' && find type1 type2 type3 type4 type5 type6 type7 type8 type9 -type f -printf '%f %s %TY-%Tm-%Td %TT\\n'";
  for (auto _ : state) benchmark::DoNotOptimize(RunAndCount(cmd));
  state.SetItemsProcessed(state.iterations() * kJobs);
}

}  // namespace

BENCHMARK(BM_LoadLocalJobs)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PeerLsLong)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PeerFindPrintf)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
