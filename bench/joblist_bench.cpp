// Loading the local job list beside `find -printf` over the same job-type folders
// (what a user would run to see the files with their sizes and dates).
//
// A data folder of N voice files spread over type1..type9, with a header file for
// every second job, is made once. The project's figure is a full load as the
// program does it: list the folders, read the header files, build the rows, sort
// them by date modified and show them in the list's report view (offscreen Qt,
// painted). find prints name, size and date of every file of the type folders to
// a pipe that is read to its end. Rounds alternate between the two; the best round
// of each counts. Each size prints the project's time, find's and their ratio
// (find / project: above 1 the project is faster) on one line each.
//
//   joblist_bench [rounds] [jobs...]    (defaults: 5 rounds; 10000 and 100000 jobs)
#include <QApplication>
#include <QTreeView>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

#include "app/JobListView.h"
#include "app/core/LocalJobList.h"
#include "bench/JobStoreFixture.h"
#include "bench/LoadAverage.h"
#include "platform/env.h"
#include "tests/support/fixtures.h"

namespace {

using bench::Store;
using Clock = std::chrono::steady_clock;

double Ms(Clock::time_point from) {
  return std::chrono::duration<double, std::milli>(Clock::now() - from).count();
}

// One full load into a list shown in its report view; milliseconds, or a negative
// value when not every job was listed.
double LoadShown(const Store& store) {
  jobs::JobList list(jobs::LocalColumns());
  JobListView view(list);
  view.resize(1000, 600);
  view.show();
  QApplication::processEvents();
  jobs::JobStoreSettings settings;
  settings.filterDays = 100000;
  jobs::StatusPanels panels;
  auto start = Clock::now();
  auto r = jobs::LoadLocalJobs(list, "", settings, jobs::kColDateModified, false, panels);
  view.ReportView()->viewport()->repaint();
  QApplication::processEvents();
  double ms = Ms(start);
  return r.listed == store.jobs() ? ms : -1;
}

double Find(const Store& store) {
  std::vector<std::string> argv = {"find"};
  for (int t = 1; t <= 9; ++t) argv.push_back("type" + std::to_string(t));
  for (const char* a : {"-type", "f", "-printf", "%f %s %TY-%Tm-%Td %TT\\n"}) argv.push_back(a);
  tmtest::RunOptions o;
  o.workDir = store.root();
  auto start = Clock::now();
  auto r = tmtest::RunProcess(argv, o);
  double ms = Ms(start);
  return r.exitCode == 0 && std::count(r.out.begin(), r.out.end(), '\n') == store.jobs() ? ms : -1;
}

}  // namespace

int main(int argc, char** argv) {
  if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY")) setenv("QT_QPA_PLATFORM", "offscreen", 0);
  int qtArgc = 1;
  QApplication app(qtArgc, argv);
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  std::vector<int> sizes;
  for (int i = 2; i < argc; ++i) sizes.push_back(std::atoi(argv[i]));
  if (sizes.empty()) sizes = {10000, 100000};
  const std::string old = platform::CurrentDir();
  for (int jobs : sizes) {
    Store store(jobs);
    platform::SetCurrentDir(store.root());
    std::printf("%d jobs, %d header files, %d rounds (best counts), load average before: %s\n", jobs, (jobs + 1) / 2,
                rounds, LoadAverage().c_str());
    double project = 1e300, find = 1e300;
    for (int i = 0; i < rounds; ++i) {
      double p = LoadShown(store), f = Find(store);
      if (p < 0 || f < 0) {
        std::fprintf(stderr, "%s failed\n", p < 0 ? "loading" : "find");
        return 1;
      }
      project = std::min(project, p);
      find = std::min(find, f);
    }
    std::printf("%6d jobs  project (load, sort, show):  %8.1f ms\n", jobs, project);
    std::printf("%6d jobs  find -printf:                %8.1f ms\n", jobs, find);
    std::printf("%6d jobs  ratio find/project:          %8.2f\n", jobs, find / project);
    platform::SetCurrentDir(old);
  }
  std::printf("load average after: %s\n", LoadAverage().c_str());
  return 0;
}
