// The status sync and the users editor at the sizes a busy service reaches, beside awk
// doing the same grouping and the same read-and-write of the permission file.
//
// Status sync: a server list of 10,000 jobs (mixed letters, five job types, twenty
// dictators, ten transcriptionists, four locations), 10,000 attachments and 2,000
// local jobs. The project's figure is one SyncUp as the program runs it after a listing
// (letters taken over, document pictures, totals, the five groupings, the server list
// sorted back); it is timed with and without the status window, and the difference is
// the window's share. awk reads the same rows as tab-separated text and prints the five
// groupings with counts, minutes and percentages.
//
// Users editor: perm.ini of 9,999 records; the project's figure is the editor opened
// (list filled and shown, offscreen) and closed (perm.ini written back); awk reads the
// records and writes them to a new file.
//
// Rounds alternate between project and peer; the best round of each counts. Each
// figure prints on its own line, then the ratio (awk / project: above 1 the project is
// faster).
//
//   status_bench [rounds]    (default 5)
#include <QApplication>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/ComFunc.h"
#include "app/MainForm.h"
#include "app/Status.h"
#include "app/Users.h"
#include "app/core/Users.h"
#include "bench/LoadAverage.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "tests/support/fixtures.h"

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::time_point from) { return std::chrono::duration<double, std::milli>(Clock::now() - from).count(); }

constexpr int kServerJobs = 10000;
constexpr int kLocalJobs = 2000;
constexpr int kUsers = 9999;

std::string JobName(int i, char letter) {
  char name[96];
  std::snprintf(name, sizeof name, "%c %02d%02d-%03d-%05dTR%03d03 dictation%d.wav", letter, 1 + i / 900 % 12,
                1 + i / 30 % 28, 1 + i % 999, 1000 + i % 20, i % 10, i);
  return name;
}

// The server list, its attachments and the local jobs; the rows as awk reads them.
std::string FillLists() {
  TfrmMainForm& f = *frmMainForm;
  const char letters[] = "NCDAMQRU";
  const char* places[] = {"North", "South", "East", "West"};
  std::string tsv;
  f.ListView2.BeginUpdate();
  for (int i = 0; i < kServerJobs; ++i) {
    const std::string name = JobName(i, letters[i % 8]);
    jobs::JobRow r;
    r.caption = name;
    const std::string type = "type" + std::to_string(1 + i % 5);
    char length[32];
    std::snprintf(length, sizeof length, "%d.%02dmin", i % 40, i % 100);
    r.sub = {jobs::StatusText(name.substr(0, 2)), name.substr(2, 8), type, "Dr " + std::to_string(1000 + i % 20),
             "Typist " + std::to_string(i % 10), places[i % 4], std::to_string(10 + i % 900) + "KB", length,
             "3/" + std::to_string(1 + i % 28) + "/2024 9:0" + std::to_string(i % 10) + ":00 AM"};
    tsv += name.substr(0, 2) + "\t" + r.sub[0] + "\t" + r.sub[2] + "\t" + r.sub[3] + "\t" + r.sub[4] + "\t" +
           r.sub[5] + "\t" + r.sub[6] + "\t" + r.sub[7] + "\n";
    f.ListView2.AddRow(std::move(r));
    f.RemoteAttachmentList.push_back({"P" + name.substr(1, name.size() - 5) + " report.doc_", 1 + i % 5});
  }
  f.ListView2.EndUpdate();
  f.ListView1.BeginUpdate();
  for (int i = 0; i < kLocalJobs; ++i) {
    jobs::JobRow r;
    r.caption = JobName(i * 5, letters[i * 5 % 8]);  // the server's letter already: nothing to rename
    r.folder = "type1";
    f.ListView1.AddRow(std::move(r));
  }
  f.ListView1.EndUpdate();
  return tsv;
}

double SyncUp() {
  const auto start = Clock::now();
  frmMainForm->SyncUp();
  return Ms(start);
}

// The five groupings over the rows: status text, type, dictator, transcriptionist, location.
const char kAwkGrouping[] =
    "BEGIN { FS = \"\\t\" }\n"
    "{ m = $8; sub(/min$/, \"\", m); total += m; n++;\n"
    "  for (g = 2; g <= 6; g++) { k = g SUBSEP $g; c[k]++; s[k] += m } }\n"
    "END { if (total == 0) total = 1;\n"
    "  for (k in c) { split(k, p, SUBSEP); printf \"%s\\t%s\\t%d\\t%d\\t%d\\n\", p[1], p[2], c[k], s[k], s[k] * 100 / total }\n"
    "  printf \"Total Records:  %d    Total Minutes:  %d\\n\", n, total }\n";

double Awk(const std::string& program, const std::string& input, const std::string& output = {}) {
  tmtest::RunOptions o;
  o.input = input;
  std::vector<std::string> argv = {"awk", program};
  if (!output.empty()) {
    argv = {"sh", "-c", "awk '" + program + "' perm.ini > '" + output + "'"};
    o.input.clear();
  }
  const auto start = Clock::now();
  auto r = tmtest::RunProcess(argv, o);
  const double ms = Ms(start);
  return r.exitCode == 0 ? ms : -1;
}

double UsersEditor() {
  const auto start = Clock::now();
  {
    TfrmUsers users(9, "Tallowmere", nullptr);
    users.show();
    QApplication::processEvents();
    users.close();
  }
  const double ms = Ms(start);
  return users::ReadUsers("perm.ini").size() == kUsers ? ms : -1;
}

void Report(const char* what, double project, const char* peerWhat, double peer) {
  std::printf("%-44s %8.1f ms\n", what, project);
  std::printf("%-44s %8.1f ms\n", peerWhat, peer);
  std::printf("%-44s %8.2f\n", "ratio awk/project:", peer / project);
}

}  // namespace

int main(int argc, char** argv) {
  if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY")) setenv("QT_QPA_PLATFORM", "offscreen", 0);
  int qtArgc = 1;
  QApplication app(qtArgc, argv);
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  tmtest::TempDir dir;
  const std::string old = platform::CurrentDir();
  platform::SetCurrentDir(dir.path());
  CreateSharedForms(nullptr);
  const std::string tsv = FillLists();
  std::string perm = "[Startup]\r\n";
  for (int i = 0; i < kUsers; ++i) {
    char record[64];
    std::snprintf(record, sizeof record, "%05dUser number %-13d0305010102030405Y", 10000 + i, i);
    perm += "U" + std::to_string(i) + "=" + record + "\r\n";
  }
  dir.Write("perm.ini", perm);

  std::printf("%d server jobs, %d attachments, %d local jobs, %d users; %d rounds (best counts); load average: %s\n",
              kServerJobs, kServerJobs, kLocalJobs, kUsers, rounds, LoadAverage().c_str());
  double withWindow = 1e300, without = 1e300, awkGroups = 1e300, editor = 1e300, awkUsers = 1e300;
  TfrmStatus* status = frmStatus;
  for (int i = 0; i < rounds; ++i) {
    withWindow = std::min(withWindow, SyncUp());
    frmStatus = nullptr;
    without = std::min(without, SyncUp());
    frmStatus = status;
    awkGroups = std::min(awkGroups, Awk(kAwkGrouping, tsv));
    editor = std::min(editor, UsersEditor());
    awkUsers = std::min(awkUsers, Awk("{ print }", "", dir / "copy.ini"));
  }
  if (awkGroups < 0 || awkUsers < 0 || editor < 0 || status->List(0).Count() == 0) {
    std::fprintf(stderr, "a run failed\n");
    return 1;
  }
  std::printf("%-44s %8.1f ms\n", "SyncUp without the status window:", without);
  Report("status window's share of SyncUp:", withWindow - without, "awk, the five groupings:", awkGroups);
  std::printf("%-44s %8.1f ms\n", "SyncUp in all:", withWindow);
  Report("users editor opened and closed:", editor, "awk, perm.ini read and written:", awkUsers);
  std::printf("load average after: %s\n", LoadAverage().c_str());
  platform::SetCurrentDir(old);
  return 0;
}
