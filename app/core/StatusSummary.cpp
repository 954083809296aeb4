/*
 * Turns the server list into five grouped lists whose rows carry a job count, whole minutes and a
 * percentage. FillTabs drives it: for each tab it has the server list sorted by that tab's column,
 * gathers each run of equal values in a Group, and orders the finished rows through SortTab and
 * Compare. Lengths stay integer hundredths of a minute from LengthHundredths through the sums and
 * become text only at the end. TabColumns, Compare, GroupMatches and SummaryReportText rely on the
 * cell order laid down by StartRow and CloseGroup, so these change together.
 */
#include "app/core/StatusSummary.h"

#include <algorithm>

#include "app/core/Reports.h"
#include "platform/locale.h"

namespace statussum {
namespace {

// The server list's column each tab groups by (and sorts the server list by).
constexpr std::array<int, kTabCount> kServerColumn{jobs::kColStatus, jobs::kColType, jobs::kColDictator,
                                                    jobs::kColTranscriptionist, jobs::kColLocation};
// Pictures of the group rows of tabs 1-4 (the status tab takes its server row's).
constexpr std::array<int, kTabCount> kGroupImage{-1, 7, 8, 9, -1};

// Stops at the first character that is not a digit, so "12 x" gives 12 and a text without digits
// gives 0; such cells sort as 0.
std::int64_t CellNumber(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size() && s[i] == ' ') ++i;
  bool negative = false;
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) negative = s[i++] == '-';
  std::int64_t n = 0;
  // Digits are dropped once n reaches 2^58. Below that, n * 10 + 9 stays under 2^62, so neither
  // this step nor the difference of two results in Compare can overflow.
  for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i)
    if (n < (std::int64_t{1} << 58)) n = n * 10 + (s[i] - '0');
  return negative ? -n : n;
}

// Reduces a 64-bit difference to -1, 0 or 1, since a plain cast to int could lose the sign.
int Sign(std::int64_t d) { return d < 0 ? -1 : d > 0 ? 1 : 0; }

// Columns not named here are compared as numbers. The job type tab has no text column because
// Compare orders its column 0 by a number inside the caption.
bool TextColumn(int tab, int column) {
  if (tab == kTabJobType) return false;
  if (tab == kTabLocation) return column == 0;
  return column <= 1;
}

// `first` counts from 1. The bounds check is needed because substr throws when it starts past the
// end; a caption that is too short gives an empty text.
std::string Cols(const std::string& s, std::size_t first, std::size_t count) {
  return first - 1 < s.size() ? s.substr(first - 1, count) : std::string();
}

// A column of the report (UTF-8, as every report): printf's "%-w.ws" (left) and
// "%w.ws" (right) counted in letters.
std::string Left(std::string_view s, std::size_t w) { return jobs::LeftColumn(jobs::ReportText(s), w); }
std::string Right(std::string_view s, std::size_t w) { return jobs::RightColumn(jobs::ReportText(s), w); }

// One run of equal values while it is being summed. StartRow fills the leading cells of `row`, and
// CloseGroup appends the figures and moves the row away, so a Group must be reset before it is
// used again.
struct Group {
  std::string value;
  jobs::JobRow row;  // the row being made: label, picture, name
  int count = 0;
  std::int64_t hundredths = 0;
};

// Puts the full grouping value in sub[0], or in the caption on the job type and location tabs;
// GroupMatches later compares against exactly that cell.
jobs::JobRow StartRow(int tab, const jobs::JobRow& first) {
  jobs::JobRow r;
  switch (tab) {
    case kTabStatus:
      r.caption = Cols(first.caption, 1, 2);
      r.sub = {first.Text(jobs::kColStatus)};
      r.image = first.image;
      break;
    case kTabDictator:
      r.caption = Cols(first.caption, 12, 5);
      r.sub = {first.Text(jobs::kColDictator)};
      break;
    case kTabTranscriptionist:
      r.caption = Cols(first.caption, 17, 5);
      r.sub = {first.Text(jobs::kColTranscriptionist)};
      break;
    default:
      r.caption = first.Text(kServerColumn[tab]);
      break;
  }
  if (tab != kTabStatus) r.image = kGroupImage[tab];
  return r;
}

// Appends count, minutes and percentage in column order. `total` must not be 0. Both divisions
// truncate: 250 hundredths of a total of 1000 show as 2 minutes and 25 percent.
void CloseGroup(Group& g, jobs::JobList& list, std::int64_t total) {
  g.row.sub.push_back(std::to_string(g.count));
  g.row.sub.push_back(std::to_string(g.hundredths / 100));
  // The product is taken in 128 bits because a sum over many rows of maximal length, times 100,
  // could exceed 64 bits.
  g.row.sub.push_back(std::to_string(static_cast<std::int64_t>(static_cast<__int128>(g.hundredths) * 100 / total)));
  list.AddRow(std::move(g.row));
}

}  // namespace

std::vector<jobs::ColumnInfo> TabColumns(int tab) {
  const jobs::ColumnInfo jobs{"Number of Jobs", 90, true}, minutes{"Minutes", 50, true};
  switch (tab) {
    case kTabStatus:
      return {{"Flag", 60, false}, {"Status", 120, false}, jobs, minutes, {"Percentage", 100, true}};
    case kTabJobType:
      return {{"Job Type", 85, false}, jobs, minutes, {"Percentage", 80, true}};
    case kTabDictator:
      return {{"User ID", 85, false}, {"Dictator", 115, false}, jobs, minutes, {"Percentage", 80, true}};
    case kTabTranscriptionist:
      return {{"User ID", 85, false}, {"Transcriptionist", 115, false}, jobs, minutes, {"Percentage", 80, true}};
    default:
      return {{"Location", 85, false}, jobs, minutes, {"Percentage", 80, true}};
  }
}

int Compare(int tab, const jobs::JobRow& a, const jobs::JobRow& b, int column) {
  if (TextColumn(tab, column)) return jobs::CompareListText(a.Text(column), b.Text(column));
  // Characters 5 and 6 of the caption are compared as a number, so 2 comes before 10, which text
  // order would reverse.
  if (tab == kTabJobType && column == 0)
    return Sign(CellNumber(Cols(a.caption, 5, 2)) - CellNumber(Cols(b.caption, 5, 2)));
  return Sign(CellNumber(a.Text(column)) - CellNumber(b.Text(column)));
}

void SortTab(jobs::JobList& list, int tab, bool ascending, int column, SortMemory& memory) {
  list.SortBy(column, ascending,
              [tab, column](const jobs::JobRow& a, const jobs::JobRow& b) { return Compare(tab, a, b, column); });
  memory.ascending[tab] = ascending;
  memory.column[tab] = column;
}

std::int64_t LengthHundredths(std::string_view text) {
  // No recording is longer than a billion minutes: larger texts count as that much, so
  // that sums and percentages over any number of rows stay in range.
  constexpr std::int64_t kMost = std::int64_t{100'000'000'000};
  if (text.size() < 3) return 0;
  text.remove_suffix(3);  // "min"
  std::size_t i = 0;
  std::int64_t whole = 0;
  bool digits = false;
  // Thousands separators are skipped wherever they stand among the digits, without checking the
  // grouping.
  for (; i < text.size() && ((text[i] >= '0' && text[i] <= '9') || text[i] == platform::kThousandsSeparator); ++i) {
    if (text[i] == platform::kThousandsSeparator) continue;
    whole = std::min(whole * 10 + (text[i] - '0'), kMost);
    digits = true;
  }
  std::int64_t fraction = 0;
  if (i < text.size() && text[i] == platform::kDecimalSeparator) {
    ++i;
    // Always runs twice so that a missing digit counts as zero: ".5" gives 50 and ".25" gives 25.
    // A third decimal is ignored.
    for (int place = 0; place < 2; ++place) {
      fraction *= 10;
      if (i < text.size() && text[i] >= '0' && text[i] <= '9') {
        fraction += text[i++] - '0';
        digits = true;
      }
    }
  }
  // Without any digit, as in "min" or a text starting with a sign, the result is 0.
  return digits ? std::min(whole * 100 + fraction, kMost) : 0;
}

std::int64_t SizeKilobytes(std::string_view text) {
  if (text.size() < 2) return 0;
  text.remove_suffix(2);  // "KB"
  // Like the lengths, bounded (a petabyte) so that the sum over any listing stays in range.
  return std::clamp<std::int64_t>(platform::ParseThousands(text).value_or(0), 0, std::int64_t{1'000'000'000'000});
}

void Totals::Add(const jobs::JobRow& serverRow) {
  ++records;
  kilobytes += SizeKilobytes(serverRow.Text(jobs::kColSize));
  hundredths += LengthHundredths(serverRow.Text(jobs::kColLength));
}

std::array<std::string, 3> StatusBarTexts(const Totals& t) {
  // Rounds half up, so 150 hundredths give 2 and 149 give 1, whereas the group rows truncate.
  const std::int64_t minutes = (t.hundredths + 50) / 100;
  return {"Total Records:  " + platform::FormatThousands(t.records),
          "Total Size:  " + platform::FormatThousands(t.kilobytes) + "KB",
          "Total Minutes:  " + platform::FormatThousands(minutes)};
}

void FillTabs(jobs::JobList& server, const std::array<jobs::JobList*, kTabCount>& tabs,
              std::int64_t totalHundredths, SortMemory& memory,
              const std::function<void(int column, bool ascending)>& sortServer) {
  // Row 0 is read below, so an empty server list returns early, leaving the tabs' rows and the
  // server's sort untouched.
  if (server.Count() == 0) return;
  const std::int64_t total = totalHundredths == 0 ? 100 : totalHundredths;
  for (int tab = 0; tab < kTabCount; ++tab) {
    jobs::JobList& list = *tabs[tab];
    const int column = kServerColumn[tab];
    // Equal values must be adjacent before the walk, or one value would yield several group rows.
    // After the last tab the server list stays sorted by location.
    sortServer(column, true);
    list.BeginUpdate();
    list.Clear();
    Group g;
    g.value = server.Row(0).Text(column);
    g.row = StartRow(tab, server.Row(0));
    for (const jobs::JobRow& r : server.Rows()) {
      const std::string& value = r.Text(column);
      // A changed value ends the run: the old group is written out and a fresh one starts from
      // this row, which is then counted below.
      if (value != g.value) {
        CloseGroup(g, list, total);
        g = Group{};
        g.row = StartRow(tab, r);
      }
      ++g.count;
      g.hundredths += LengthHundredths(r.Text(jobs::kColLength));
      g.value = value;
    }
    // The last run has no following value to end it, so it is closed here.
    CloseGroup(g, list, total);
    SortTab(list, tab, memory.ascending[tab], memory.column[tab], memory);
    list.EndUpdate();
  }
}

// Mirrors StartRow: the named tabs keep the full value in column 1, their caption being only a cut
// of the server caption.
bool GroupMatches(int tab, const jobs::JobRow& group, const jobs::JobRow& serverRow) {
  switch (tab) {
    case kTabStatus: return serverRow.Text(jobs::kColStatus) == group.Text(1);
    case kTabJobType: return serverRow.Text(jobs::kColType) == group.caption;
    case kTabDictator: return serverRow.Text(jobs::kColDictator) == group.Text(1);
    case kTabTranscriptionist: return serverRow.Text(jobs::kColTranscriptionist) == group.Text(1);
    default: return serverRow.Text(jobs::kColLocation) == group.caption;
  }
}

std::string SummaryReportText(int tab, const jobs::JobList& list, const std::string& panel0,
                              const std::string& panel2) {
  static const std::array<const char*, kTabCount> kHeadings{
      "Flag       Status           Number of Jobs     Minutes  Percentage",
      "Job Type          Number of Jobs          Minutes       Percentage",
      "User ID    Dictator         Number of Jobs     Minutes  Percentage",
      "User ID    Transcriptionist Number of Jobs     Minutes  Percentage",
      "Location          Number of Jobs          Minutes       Percentage"};
  // The rule's 66 dashes match both row layouts: 10+18+12+11+11 and 19+12+16+16, plus the single
  // spaces between columns.
  std::string out = std::string("\r\n") + kHeadings[tab] + "\r\n" + std::string(66, '-') + "\r\n";
  // These tabs have a second text column, which moves the three figures from columns 1-3 to 2-4.
  const bool named = tab == kTabStatus || tab == kTabDictator || tab == kTabTranscriptionist;
  for (const jobs::JobRow& r : list.Rows()) {
    if (named)
      out += Left(r.caption, 10) + " " + Left(r.Text(1), 18) + " " + Right(r.Text(2), 12) + " " +
             Right(r.Text(3), 11) + " " + Right(r.Text(4), 11) + "\r\n";
    else
      out += Left(r.caption, 19) + " " + Right(r.Text(1), 12) + " " + Right(r.Text(2), 16) + " " +
             Right(r.Text(3), 16) + "\r\n";
  }
  return out + "\r\n\r\n" + jobs::ReportText(panel0) + "    " + jobs::ReportText(panel2) + "\r\n";
}

}  // namespace statussum
