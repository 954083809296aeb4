#pragma once
// The status summary: the server list grouped five ways (status, job type, dictator,
// transcriptionist, location) with each group's job count, minutes and share of all
// minutes; the groups' sort; the totals of the status bar; status_summary.txt.
#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "app/core/LocalJobList.h"

namespace statussum {

inline constexpr int kTabCount = 5;
enum Tab : int { kTabStatus = 0, kTabJobType, kTabDictator, kTabTranscriptionist, kTabLocation };

// The columns of a tab's list.
std::vector<jobs::ColumnInfo> TabColumns(int tab);

// The sort each tab remembers: column 0, the status tab descending, the others ascending.
struct SortMemory {
  std::array<int, kTabCount> column{0, 0, 0, 0, 0};
  std::array<bool, kTabCount> ascending{false, true, true, true, true};
};

// The comparison of two group rows of a tab by a column, for ascending order.
int Compare(int tab, const jobs::JobRow& a, const jobs::JobRow& b, int column);
// Sorts a tab's list and remembers the sort.
void SortTab(jobs::JobList& list, int tab, bool ascending, int column, SortMemory& memory);

// A length text "n.nnmin" in hundredths of a minute, exactly (no rounding drift
// over many rows); what does not read as a number (a sign included) counts 0.
std::int64_t LengthHundredths(std::string_view text);
// A size text "nKB" in kilobytes (at most a petabyte); 0 when it does not read.
std::int64_t SizeKilobytes(std::string_view text);

// Totals over the server list, for the status bar.
struct Totals {
  int records = 0;
  std::int64_t kilobytes = 0;
  std::int64_t hundredths = 0;
  void Add(const jobs::JobRow& serverRow);
};
// "Total Records:  n", "Total Size:  nKB", "Total Minutes:  n" (thousands separated,
// minutes rounded).
std::array<std::string, 3> StatusBarTexts(const Totals& t);

// Groups the server list into the five tabs' lists. `sortServer(column, ascending)`
// sorts the server list (the main window's own sort, which it records); each tab
// sorts the server list by its column, adds one row per run of equal grouping
// values, and is then sorted as `memory` says. Percentages are of `totalHundredths`
// (a total of 0 counts as one minute).
void FillTabs(jobs::JobList& server, const std::array<jobs::JobList*, kTabCount>& tabs,
              std::int64_t totalHundredths, SortMemory& memory,
              const std::function<void(int column, bool ascending)>& sortServer);

// Whether a server row belongs to the selected group row of a tab (the detail report).
bool GroupMatches(int tab, const jobs::JobRow& group, const jobs::JobRow& serverRow);

// status_summary.txt of one tab's list in its order, with the texts of status bar
// panels 0 and 2 at the end.
std::string SummaryReportText(int tab, const jobs::JobList& list, const std::string& panel0,
                              const std::string& panel2);

}  // namespace statussum
