// Import Files into stores of different sizes: the cost of one imported file
// should not grow with the number of jobs already in the store.
//
// For each store size a data folder is made (bench/JobStoreFixture.h) and loaded
// into a list shown in its report view (offscreen Qt), sorted by date modified;
// then 200 voice files are imported one by one as the program does it: each is
// named by the slot's user ID, copied into the highest job-type folder and added
// to the shown list, and the view is painted. Each size prints the time per file
// (and its parts: the copy, the list's work, the painting) and its ratio to the
// time per file into an empty store. The store is left alone for two seconds
// before it is loaded, as a user's store would be: the list trusts what it read
// of a folder only once its time stamps are that old.
//
// A second figure is the full load of 10,000 jobs with 10,000 users in the
// permission records, against the same load without users (the dictator and
// transcriptionist names of every row are looked up by ID).
//
//   import_bench [files] [jobs...]    (defaults: 200 files; 0, 10000 and 100000 jobs)
#include <QApplication>
#include <QTreeView>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <unistd.h>

#include "app/JobListView.h"
#include "app/core/Import.h"
#include "app/core/LocalJobList.h"
#include "bench/JobStoreFixture.h"
#include "bench/LoadAverage.h"
#include "platform/clock.h"
#include "platform/env.h"
#include "platform/fs.h"

namespace {

using bench::Store;
using Clock = std::chrono::steady_clock;

double Ms(Clock::time_point from) { return std::chrono::duration<double, std::milli>(Clock::now() - from).count(); }

jobs::JobStoreSettings Settings(const std::vector<std::string>* users) {
  jobs::JobStoreSettings s;
  s.filterDays = 100000;
  s.users = users;
  return s;
}

struct PerFile {
  double total = -1, copy = 0, list = 0, paint = 0;  // milliseconds
};

// Milliseconds per imported file into `store`; total is negative when a file did
// not end up as its own row of the list or the status bar does not count it.
PerFile ImportPerFile(const Store& store, int files) {
  PerFile t;
  jobs::JobList list(jobs::LocalColumns());
  JobListView view(list);
  view.resize(1000, 600);
  view.show();
  const jobs::JobStoreSettings settings = Settings(nullptr);
  jobs::StatusPanels panels;
  jobs::LoadLocalJobs(list, "", settings, jobs::kColDateModified, false, panels);
  QApplication::processEvents();

  const std::string sources = (store.root() / "import").string();
  platform::CreateFolders(sources, 0700);
  for (int i = 0; i < files; ++i) {
    const std::string path = sources + "/dictation" + std::to_string(i) + ".wav";
    if (std::FILE* f = std::fopen(path.c_str(), "wbe")) {
      std::fputs("RIFF", f);
      std::fclose(f);
    }
  }
  const int before = list.Count();
  const auto start = Clock::now();
  for (int i = 0; i < files; ++i) {
    auto part = Clock::now();
    const std::string name = "dictation" + std::to_string(i) + ".wav";
    const std::string target = importer::PlainRuleName("type9", "1213", i + 1, "12345", 7,
                                                       importer::SplitSourceName(name), true);
    if (importer::StoreJob(sources + "/" + name, target, platform::clock().Now().ToTimeT()) !=
        importer::StoreResult::Stored)
      return t;
    t.copy += Ms(part);
    part = Clock::now();
    if (jobs::LoadLocalJobs(list, target, settings, list.SortColumn(), list.Ascending(), panels).addedRow < 0)
      return t;
    t.list += Ms(part);
    part = Clock::now();
    view.ReportView()->viewport()->repaint();
    QApplication::processEvents();
    t.paint += Ms(part);
  }
  const double ms = Ms(start);
  if (list.Count() != before + files || panels.text[0] != std::to_string(list.Count()) + " jobs") return t;
  t.total = ms / files;
  t.copy /= files;
  t.list /= files;
  t.paint /= files;
  return t;
}

// Milliseconds of the best of `rounds` full loads of `store`.
double FullLoad(const Store& store, const std::vector<std::string>* users, int rounds) {
  double best = 1e300;
  for (int i = 0; i < rounds; ++i) {
    jobs::JobList list(jobs::LocalColumns());
    jobs::StatusPanels panels;
    const auto start = Clock::now();
    auto r = jobs::LoadLocalJobs(list, "", Settings(users), jobs::kColDateModified, false, panels);
    if (r.listed != store.jobs()) return -1;
    best = std::min(best, Ms(start));
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY")) setenv("QT_QPA_PLATFORM", "offscreen", 0);
  int qtArgc = 1;
  QApplication app(qtArgc, argv);
  const int files = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;
  std::vector<int> sizes;
  for (int i = 2; i < argc; ++i) sizes.push_back(std::atoi(argv[i]));
  if (sizes.empty()) sizes = {0, 10000, 100000};
  const std::string old = platform::CurrentDir();
  std::printf("%d files imported into each store; load average before: %s\n", files, LoadAverage().c_str());
  double empty = 0;
  for (int jobs : sizes) {
    PerFile perFile;
    {
      Store store(jobs);
      sleep(2);
      platform::SetCurrentDir(store.root());
      perFile = ImportPerFile(store, files);
      platform::SetCurrentDir(old);
    }
    if (perFile.total < 0) {
      std::fprintf(stderr, "import into %d jobs failed\n", jobs);
      return 1;
    }
    if (empty == 0) empty = perFile.total;
    std::printf("%6d jobs  import per file:           %8.2f ms (copy %.2f, list %.2f, paint %.2f)\n", jobs,
                perFile.total, perFile.copy, perFile.list, perFile.paint);
    std::printf("%6d jobs  ratio to the first store:  %8.2f\n", jobs, perFile.total / empty);
  }

  // Ten thousand users, as a permission file would give them: "ID    name".
  std::vector<std::string> users;
  for (int i = 0; i < 10000; ++i) {
    char line[64];
    std::snprintf(line, sizeof line, "%05d Dictator Number %d", 90000 - i, i);
    users.emplace_back(line);
  }
  for (int i = 0; i < 50; ++i) users[9950 + i].replace(0, 5, std::to_string(1000 + i) + " ");  // the store's dictators, last
  {
    Store store(10000);
    platform::SetCurrentDir(store.root());
    const double without = FullLoad(store, nullptr, 3), with = FullLoad(store, &users, 3);
    platform::SetCurrentDir(old);
    if (without < 0 || with < 0) {
      std::fprintf(stderr, "full load failed\n");
      return 1;
    }
    std::printf(" 10000 jobs  full load without users:    %8.1f ms\n", without);
    std::printf(" 10000 jobs  full load with 10000 users: %8.1f ms\n", with);
    std::printf(" 10000 jobs  ratio with/without:         %8.2f\n", with / without);
  }
  std::printf("load average after: %s\n", LoadAverage().c_str());
  return 0;
}
