// Resident memory over many reloads of the local list, as the local list's Refresh
// does them in the running program.
//
// The program starts as a user starts it (offscreen Qt, private home, registry and
// program folder) on a data folder of N jobs (bench/JobStoreFixture.h) whose job-type
// and header folders are held aside at first, so the window comes up with an empty
// list: its resident memory then is the base. The folders come back and the list is
// refreshed R times. After each refresh the resident memory (/proc/self/status: all
// of it, and the process's own, which the figures and the check use) and the bytes
// the allocator has handed out and not had back (mallinfo2) are taken: bytes in use
// that grow from one refresh to the next are a leak; resident memory that grows
// while they stay flat is memory the allocator keeps. A few refreshes print with the
// figure per listed job ((own resident - base) / N).
//
// It fails (exit 1) when the process's own resident memory after any later refresh
// lies more than 2 MB above the highest of the first five, or a listed job costs
// more than 1.5 KB.
//
//   reload_bench [refreshes] [jobs]    (defaults: 100 refreshes of 100,000 jobs)
#include <QApplication>

#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/ComFunc.h"
#include "app/MainForm.h"
#include "bench/JobStoreFixture.h"
#include "bench/LoadAverage.h"
#include "platform/dialogs.h"
#include "platform/env.h"
#include "platform/registry.h"
#include "tests/support/FakeDialogs.h"
#include "tests/support/fixtures.h"

namespace {

using Clock = std::chrono::steady_clock;

// A "kB" line of /proc/self/status in MB: VmRSS, all resident memory, or RssAnon, the
// process's own (without the pages of its program files and libraries, which the
// kernel may drop and read again when other processes need memory).
double StatusMb(const std::string& key) {
  std::ifstream in("/proc/self/status");
  std::string name;
  double kb = 0;
  while (in >> name) {
    if (name == key + ":" && in >> kb) return kb / 1e3;
    in.ignore(1 << 20, '\n');
  }
  return 0;
}

double InUseMb() {
  const struct mallinfo2 m = mallinfo2();
  return double(m.uordblks + m.hblkhd) / 1e6;
}

// Moves the job-type folders and the Headers folder of `root` into `root/held`, or back.
void HoldJobFolders(const std::filesystem::path& root, bool hold) {
  std::filesystem::create_directories(root / "held");
  for (int t = 0; t <= 9; ++t) {
    const std::string name = t == 0 ? std::string("Headers") : "type" + std::to_string(t);
    if (hold)
      std::filesystem::rename(root / name, root / "held" / name);
    else
      std::filesystem::rename(root / "held" / name, root / name);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY")) setenv("QT_QPA_PLATFORM", "offscreen", 0);
  int qtArgc = 1;
  QApplication app(qtArgc, argv);
  const int refreshes = argc > 1 ? std::max(6, std::atoi(argv[1])) : 100;
  const int jobs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 100000;

  tmtest::TempDir home;
  tmtest::ScopedEnv env[] = {{"HOME", home / "home"},
                             {"APPDATA", home / "appdata"},
                             {"TM_REGISTRY_DIR", home / "registry"},
                             {"TM_PROGRAM_DIR", home / "program"},
                             {"PATH", home / "no-programs"}};
  platform::FakeDialogs dialogs;
  platform::setDialogs(&dialogs);
  const std::string old = platform::CurrentDir();
  int failed = 0;
  {
    bench::Store store(jobs);
    platform::RegIniFile(platform::Hive::CurrentUser, "Software\\Corrimande\\Tallowmere Dictator")
        .WriteString("Settings", "AppDataDir", store.root().string());
    tmtest::WriteFile(store.root() / "ftp.ini", "[Startup]\r\n");
    HoldJobFolders(store.root(), true);
    CreateSharedForms(nullptr);
    frmMainForm->show();
    QApplication::processEvents();
    const double base = StatusMb("RssAnon");
    HoldJobFolders(store.root(), false);
    std::printf("%d jobs, %d refreshes; load average before: %s\n", jobs, refreshes, LoadAverage().c_str());
    std::printf("window with an empty list: %8.1f MB resident (%.1f MB its own), %8.1f MB in use\n",
                StatusMb("VmRSS"), base, InUseMb());

    std::vector<double> resident;
    double slowest = 0;
    for (int i = 1; i <= refreshes; ++i) {
      const auto start = Clock::now();
      frmMainForm->pmnuRefresh1Click();
      QApplication::processEvents();
      slowest = std::max(slowest, std::chrono::duration<double, std::milli>(Clock::now() - start).count());
      if (frmMainForm->ListView1.Count() != jobs) {
        std::fprintf(stderr, "refresh %d listed %d jobs\n", i, frmMainForm->ListView1.Count());
        return 1;
      }
      resident.push_back(StatusMb("RssAnon"));
      if (i <= 5 || i % 10 == 0 || i == refreshes)
        std::printf("refresh %3d: %8.1f MB resident (%.1f MB its own), %8.1f MB in use, %6.3f KB per listed job\n", i,
                    StatusMb("VmRSS"), resident.back(), InUseMb(), (resident.back() - base) * 1e3 / jobs);
    }
    const double firstFew = *std::max_element(resident.begin(), resident.begin() + 5);
    const double growth = *std::max_element(resident.begin() + 5, resident.end()) - firstFew;
    const double perJob = (resident.back() - base) * 1e3 / jobs;
    std::printf("highest after the first five refreshes: %+.1f MB; per listed job: %.3f KB; slowest refresh: %.0f ms\n",
                growth, perJob, slowest);
    if (growth > 2.0 || perJob > 1.5) {
      std::fprintf(stderr, "resident memory grew over the refreshes, or a listed job costs more than 1.5 KB\n");
      failed = 1;
    }
    delete frmComFunc;
    delete frmMainForm;
    platform::SetCurrentDir(old);
  }
  platform::setDialogs(nullptr);
  std::printf("load average after: %s\n", LoadAverage().c_str());
  return failed;
}
