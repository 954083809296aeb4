// Resident memory over many reloads of the local list, as the local list's Refresh
// does them in the running program.
//
// The program starts as a user starts it (offscreen Qt, private home, registry and
// program folder) on a data folder of N jobs (bench/JobStoreFixture.h) whose job-type
// folders are held aside at first, so the window comes up with an empty list: its
// resident memory then is the base. The folders come back and the list is refreshed
// R times. After each refresh the resident memory (/proc/self/statm) and the bytes
// the allocator has handed out and not had back (mallinfo2) are taken: bytes in use
// that grow from one refresh to the next are a leak; resident memory that grows while
// they stay flat is memory the allocator keeps. A few refreshes print with the figure
// per listed job ((resident - base) / N).
//
// It fails (exit 1) when the resident memory after any later refresh lies more than
// 2 MB above the highest of the first five, or a listed job costs more than 1.5 KB.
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

double ResidentMb() {
  std::ifstream in("/proc/self/statm");
  long size = 0, resident = 0;
  in >> size >> resident;
  return double(resident) * double(::sysconf(_SC_PAGESIZE)) / 1e6;
}

double InUseMb() {
  const struct mallinfo2 m = mallinfo2();
  return double(m.uordblks + m.hblkhd) / 1e6;
}

// Moves the job-type folders of `root` into `root/held`, or back.
void HoldTypeFolders(const std::filesystem::path& root, bool hold) {
  std::filesystem::create_directories(root / "held");
  for (int t = 1; t <= 9; ++t) {
    const std::string name = "type" + std::to_string(t);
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
    HoldTypeFolders(store.root(), true);
    CreateSharedForms(nullptr);
    frmMainForm->show();
    QApplication::processEvents();
    const double base = ResidentMb();
    HoldTypeFolders(store.root(), false);
    std::printf("%d jobs, %d refreshes; load average before: %s\n", jobs, refreshes, LoadAverage().c_str());
    std::printf("window with an empty list: %8.1f MB resident, %8.1f MB in use\n", base, InUseMb());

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
      resident.push_back(ResidentMb());
      if (i <= 5 || i % 10 == 0 || i == refreshes)
        std::printf("refresh %3d: %8.1f MB resident, %8.1f MB in use, %6.3f KB per listed job\n", i, resident.back(),
                    InUseMb(), (resident.back() - base) * 1e3 / jobs);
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
