// The custom reports over a large local list, beside awk writing the same
// fixed-column text from the same rows (what a user would do with the list
// exported as tab-separated text).
//
// N jobs over three transcriptionists and nine job types, each with a document
// (the simulated word processor reads it for its creation date). The project's
// figures: the standard report without statistics and the turn-around report by
// transcriptionist in detail, each a whole press of "Create" (search rule, sort,
// document lookup, word processor, file written), every job's busy-window line
// kept and handed to a 10-line memo every 20 ms, as the report window does; and the
// standard report with and without busy lines in turns, their medians, to show what
// the lines cost. The peer: awk over a tab-separated export of the rows printing
// the standard report's rows, and the detail report's rows with group sums. Best
// of the rounds; one line each with the project's time, awk's and the ratio (awk /
// project: above 1 the project is faster).
//
//   report_bench [jobs] [rounds]    (defaults: 100000 jobs, 3 rounds)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

#include "app/core/CustomReport.h"
#include "platform/clock.h"
#include "platform/env.h"
#include "platform/word/simulated.h"
#include "tests/support/fixtures.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

double Ms(Clock::time_point from) { return std::chrono::duration<double, std::milli>(Clock::now() - from).count(); }

struct Store {
  fs::path root;
  jobs::JobList list{jobs::LocalColumns()};
  std::string tsv;  // the same rows, tab-separated, for awk
};

void Make(Store& s, int count, platform::word::SimulatedWord& word) {
  s.root = fs::temp_directory_path() / ("report_bench_" + std::to_string(::getpid()));
  fs::create_directories(s.root / "Documents");
  const char* transcribers[] = {"Baker", "Carter", "Abbot"};
  s.list.BeginUpdate();
  for (int i = 0; i < count; ++i) {
    const int month = 1 + i / 2800 % 12, day = 1 + i / 100 % 28;
    char name[96], doc[96], date[48];
    std::snprintf(name, sizeof name, "U %02d%02d-%03d-D%04dT%04d 01 job%d.dss", month, day, i % 1000, i % 97, i % 3, i);
    std::snprintf(doc, sizeof doc, "D%s", name + 1);
    std::memcpy(doc + std::strlen(doc) - 4, ".doc", 4);
    std::snprintf(date, sizeof date, "%d/%d/2024 %d:%02d:00 AM", month, day, 1 + i % 11, i % 60);
    jobs::JobRow r;
    r.caption = name;
    r.SetText(jobs::kColStatus, "Uploaded");
    r.SetText(jobs::kColJob, std::string(name + 2, 8));
    r.SetText(jobs::kColType, "type" + std::to_string(1 + i % 9));
    r.SetText(jobs::kColDictator, "Dr " + std::to_string(i % 97));
    r.SetText(jobs::kColTranscriptionist, transcribers[i % 3]);
    r.SetText(jobs::kColSize, std::to_string(100 + i % 900) + "KB");
    r.SetText(jobs::kColLength, "1.50min");
    r.SetText(jobs::kColDateModified, date);
    r.SetText(jobs::kColFirstHeader + 1, "Consult");
    r.SetText(jobs::kColFirstHeader + 2, "Ann");
    r.SetText(jobs::kColFirstHeader + 3, "Lee" + std::to_string(i));
    r.SetText(jobs::kColFirstHeader + 4, "MR" + std::to_string(i));
    s.list.AddRow(r);
    const std::string path = (s.root / "Documents" / doc).string();
    tmtest::WriteFile(path, "one two three\n");
    word.SetCreationDate(path, platform::DateTime{2024, month, day, 13, i % 60, 0, 0});
    s.tsv += std::string(name) + "\tConsult\tLee" + std::to_string(i) + ", Ann\t1.50\t" + date + "\t" +
             transcribers[i % 3] + "\t" + std::to_string(i % 97) + "\tMR" + std::to_string(i) + "\t" +
             std::to_string((i % 600) * 60) + "\n";
  }
  s.list.EndUpdate();
  s.list.Sort(0, true, false);
}

const char* kStandardAwk =
    R"({ printf "%-20.20s %-16.16s %-18.18s %6.6s  %s\r\n", $1, $2, $3, $4, $5 > out; n++; len += $4 }
END { printf "\r\nTotal Jobs:  %i       Total Length:  %.0f min\r\n", n, len > out })";
// Rows arrive grouped (sorted by transcriptionist first, as the report sorts).
const char* kDetailAwk =
    R"({ if ($6 != g && c > 0) { printf "  User: %-5.5s %-20.20s Jobs: %-6i %10.2f min\r\n\r\n\r\n", "T0000", g, c, l > out; c = 0; l = 0 }
  printf "%s %-1.1s   %-2.2s  %-12.12s  %-12.12s  %-18.18s   %8.8s    %02d:%02d\r\n", substr($1, 3, 8), $1, "1", $7, $6, $8, $4, $9 / 3600, $9 / 60 % 60 > out;
  g = $6; c++; l += $4; n++; t += $9 }
END { printf "\r\nTotal Jobs:  %i       Avg TAT (hh:mm):  %i \r\n", n, t / n / 60 > out })";

// awk reads the rows from a file and writes its report to one, as the project does.
double AwkMs(const std::string& program, const std::string& inputFile, const std::string& outputFile) {
  const auto t = Clock::now();
  tmtest::RunOptions o;
  o.limit = std::chrono::minutes(2);
  tmtest::ProcessResult r =
      tmtest::RunProcess({"awk", "-F\t", "-v", "out=" + outputFile, program, inputFile}, o);
  const double ms = Ms(t);
  if (!r.started || r.exitCode != 0) {
    std::fprintf(stderr, "awk failed: %s\n", r.err.c_str());
    std::exit(1);
  }
  return ms;
}

}  // namespace

int main(int argc, char** argv) {
  const int count = argc > 1 ? std::atoi(argv[1]) : 100000;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
  auto word = std::make_shared<platform::word::SimulatedWord>();
  platform::word::SetProvider(word);
  Store store;
  Make(store, count, *word);
  const std::string start = platform::CurrentDir();
  platform::SetCurrentDir(store.root.string());

  reports::ReportHost host;
  std::int64_t lastPump = 0;
  // As the report window does: every job's line is kept, and every 20 ms the batch
  // goes to the memo, which keeps the 10 latest lines.
  std::vector<std::string> pending;
  std::deque<std::string> memo;
  host.busyLine = [&](const std::string& line) {
    pending.push_back(line);
    const std::int64_t now = platform::clock().MonotonicMs();
    if (now - lastPump >= 20) {
      for (std::size_t i = pending.size() > 10 ? pending.size() - 10 : 0; i < pending.size(); ++i) {
        memo.push_back(std::move(pending[i]));
        if (memo.size() > 10) memo.pop_front();
      }
      pending.clear();
      lastPump = now;
    }
    return false;
  };
  auto busyLine = host.busyLine;
  host.sortList = [&](int column, bool ascending) { store.list.Sort(column, ascending, false); };
  reports::ReportRequest rq;
  rq.dataFolder = store.root.string() + "/";

  // The detail report's awk input, grouped as the report groups it.
  std::string grouped;
  for (const char* who : {"Abbot", "Baker", "Carter"}) {
    std::size_t pos = 0;
    while (pos < store.tsv.size()) {
      std::size_t end = store.tsv.find('\n', pos);
      const std::string line = store.tsv.substr(pos, end - pos + 1);
      if (line.find(std::string("\t") + who + "\t") != std::string::npos) grouped += line;
      pos = end + 1;
    }
  }

  const std::string rows = (store.root / "rows.tsv").string(), groupedRows = (store.root / "grouped.tsv").string(),
                    awkOut = (store.root / "awk.txt").string();
  tmtest::WriteFile(rows, store.tsv);
  tmtest::WriteFile(groupedRows, grouped);
  double standard = 1e300, turnAround = 1e300, awkStandard = 1e300, awkDetail = 1e300;
  for (int r = 0; r < rounds; ++r) {
    rq.format = reports::kStandardFormat;
    auto t = Clock::now();
    reports::StandardReport(store.list, rq, host);
    standard = std::min(standard, Ms(t));
    rq.format = 2;
    t = Clock::now();
    reports::TurnAroundReport(store.list, rq, host);
    turnAround = std::min(turnAround, Ms(t));
    awkStandard = std::min(awkStandard, AwkMs(kStandardAwk, rows, awkOut));
    awkDetail = std::min(awkDetail, AwkMs(kDetailAwk, groupedRows, awkOut));
  }
  // What showing every job's line costs: the standard report with and without busy
  // lines in turns (the rounds above warmed both paths), the median of each, so that
  // neither side gets the cold first run or a quieter moment of a loaded machine.
  std::vector<double> withLines, quiet;
  rq.format = reports::kStandardFormat;
  for (int r = 0; r < rounds; ++r) {
    for (const bool lines : {r % 2 == 0, r % 2 != 0}) {
      host.busyLine = lines ? busyLine : nullptr;
      const auto t = Clock::now();
      reports::StandardReport(store.list, rq, host);
      (lines ? withLines : quiet).push_back(Ms(t));
    }
  }
  host.busyLine = busyLine;
  const auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
  };
  const double quietMedian = median(quiet), linesMedian = median(withLines);
  std::printf("%-52s %9.1f ms | with every job's busy line %9.1f ms (%+.1f%%, aim under +10%%; medians of %d)\n",
              ("standard report without busy lines, " + std::to_string(count) + " jobs:").c_str(), quietMedian,
              linesMedian, (linesMedian / quietMedian - 1) * 100, rounds);
  std::printf("%-52s %9.1f ms (aim 1000) | awk %9.1f ms | ratio %.2f\n",
              ("standard report, " + std::to_string(count) + " jobs:").c_str(), standard, awkStandard,
              awkStandard / standard);
  std::printf("%-52s %9.1f ms (aim 3000) | awk %9.1f ms | ratio %.2f\n",
              ("turn-around detail report, " + std::to_string(count) + " jobs:").c_str(), turnAround, awkDetail,
              awkDetail / turnAround);
  platform::SetCurrentDir(start);
  platform::word::SetProvider(nullptr);
  fs::remove_all(store.root);
  return 0;
}
