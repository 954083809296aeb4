/*
 * Checks how server job rows are grouped into five summary tabs with counts, minutes and
 * percentages, and how those tabs sort, compare and match. The grouping cases build rows from
 * plain strings and run them through a fixture that adds up the totals first, then fills the tabs
 * with those totals as the base of the percentages. Filling also re-sorts the server list through
 * a callback, so the list's order at each step decides which row labels a group. Lengths are
 * summed as whole hundredths of a minute and become minutes only for display.
 */
#include "app/core/StatusSummary.h"

#include <gtest/gtest.h>

namespace {

using statussum::Tab;

// The name carries data as well as the cells: in "C 0301-001-00012TRX0103 a.wav" positions 12-16
// give the dictator ID 00012 and positions 17-21 the transcriptionist ID TRX01, so test names must
// keep their exact spacing.
jobs::JobRow ServerRow(const std::string& name, const std::string& status, const std::string& type,
                       const std::string& dictator, const std::string& transcriptionist, const std::string& location,
                       const std::string& size, const std::string& length) {
  jobs::JobRow r;
  r.caption = name;
  r.sub = {status, "", type, dictator, transcriptionist, location, size, length, ""};
  return r;
}

jobs::JobRow Group(std::string caption, std::vector<std::string> sub) {
  jobs::JobRow r;
  r.caption = std::move(caption);
  r.sub = std::move(sub);
  return r;
}

// Groups the server list the way the sync does, with the lists' own sort.
struct Grouping {
  jobs::JobList server{jobs::ServerColumns()};
  std::array<std::unique_ptr<jobs::JobList>, statussum::kTabCount> tabs;
  statussum::SortMemory memory;
  statussum::Totals totals;
  Grouping() {
    for (int t = 0; t < statussum::kTabCount; ++t) tabs[t] = std::make_unique<jobs::JobList>(statussum::TabColumns(t));
  }
  void Run() {
    // Starting from zero keeps a second Run from counting the rows twice.
    totals = {};
    for (const auto& r : server.Rows()) totals.Add(r);
    // The tabs are lent as raw pointers while `tabs` keeps ownership. The callback reorders
    // `server` itself, so after Run its rows may no longer stand in the order they were added.
    statussum::FillTabs(server, {tabs[0].get(), tabs[1].get(), tabs[2].get(), tabs[3].get(), tabs[4].get()},
                        totals.hundredths, memory, [this](int c, bool a) { server.Sort(c, a, false); });
  }
  // Flattens each row to its caption followed by its cells: index 0 is the label and index n is
  // sub[n-1]. On the location tab index 3 is therefore the percentage.
  std::vector<std::vector<std::string>> Rows(int tab) const {
    std::vector<std::vector<std::string>> out;
    for (const auto& r : tabs[tab]->Rows()) {
      out.push_back({r.caption});
      out.back().insert(out.back().end(), r.sub.begin(), r.sub.end());
    }
    return out;
  }
};

TEST(StatusSummary, LengthsAreSummedExactlyInHundredths) {
  // Digits past the second decimal are dropped (0.999 gives 99, not 100), negative lengths and
  // text without a number count as 0, and a huge value stops at a billion minutes.
  const std::pair<const char*, std::int64_t> cases[] = {
      {"0.10min", 10}, {"12.34min", 1234}, {"1,234.50min", 123450}, {"5min", 500}, {"1.5min", 150},
      {"0.999min", 99}, {"min", 0},         {"abcmin", 0},            {"", 0},      {"-0.25min", 0},
      {"99999999999999999999.99min", 100000000000},
  };
  for (const auto& [text, hundredths] : cases) EXPECT_EQ(statussum::LengthHundredths(text), hundredths) << text;
  EXPECT_EQ(statussum::SizeKilobytes("1,234KB"), 1234);
  // This size still fits a 64-bit integer, but two of them would overflow a sum; the cap holds
  // each row far below that.
  EXPECT_EQ(statussum::SizeKilobytes("8111181111111181111KB"), 1'000'000'000'000);
  EXPECT_EQ(statussum::SizeKilobytes("-5KB"), 0);

  Grouping g;
  // Ten rows of 10 hundredths make exactly 100, one minute; rounding each row to whole minutes
  // first would give 0.
  for (int i = 0; i < 10; ++i)
    g.server.AddRow(ServerRow("C 0301-00" + std::to_string(i) + "-00012TRX0103 a.wav", "Completed", "type1", "Ada",
                              "Tess", "North", "1KB", "0.10min"));
  g.Run();
  EXPECT_EQ(statussum::StatusBarTexts(g.totals),
            (std::array<std::string, 3>{"Total Records:  10", "Total Size:  10KB", "Total Minutes:  1"}));
  EXPECT_EQ(g.Rows(Tab::kTabStatus), (std::vector<std::vector<std::string>>{{"C ", "Completed", "10", "1", "100"}}));
}

TEST(StatusSummary, TotalsAreThousandSeparatedAndTheSizeIsTheKilobyteSum) {
  statussum::Totals t;
  t.records = 12345;
  t.kilobytes = 2048000;
  t.hundredths = 123449;  // 1234.49 minutes
  EXPECT_EQ(statussum::StatusBarTexts(t), (std::array<std::string, 3>{"Total Records:  12,345",
                                                                     "Total Size:  2,048,000KB",
                                                                     "Total Minutes:  1,234"}));
  t.hundredths = 150;
  EXPECT_EQ(statussum::StatusBarTexts(t)[2], "Total Minutes:  2");
}

TEST(StatusSummary, PercentagesAreOfAllMinutesTruncated) {
  struct Case {
    std::vector<std::string> lengths;  // one location each
    std::vector<std::string> percentages;
  };
  // Shares are cut, not rounded, so they need not add up to 100: 100 of 300 hundredths gives 33
  // three times. The one-minute base applies to a total of zero, not to every short total: 0.50 of
  // 0.50 minutes is 100 percent, not 50.
  const Case cases[] = {
      {{"120.00min", "60.00min", "20.00min"}, {"60", "30", "10"}},
      {{"1.00min", "1.00min", "1.00min"}, {"33", "33", "33"}},
      {{"0.00min", "0.00min", "0.00min"}, {"0", "0", "0"}},  // against one minute
      {{"0.50min", "0.00min", "0.00min"}, {"100", "0", "0"}},
  };
  for (const Case& c : cases) {
    Grouping g;
    const char* places[] = {"A", "B", "C"};
    for (std::size_t i = 0; i < c.lengths.size(); ++i)
      g.server.AddRow(ServerRow("N 0301-00" + std::to_string(i) + "-00012     03 a.wav", "New", "type1", "Ada", "",
                                places[i], "1KB", c.lengths[i]));
    g.Run();
    std::vector<std::string> got;
    for (const auto& r : g.Rows(Tab::kTabLocation)) got.push_back(r[3]);
    EXPECT_EQ(got, c.percentages) << c.lengths[0];
  }
}

TEST(StatusSummary, GroupsTakeTheirLabelsFromTheirFirstServerRow) {
  Grouping g;
  g.server.AddRow(ServerRow("C 0301-001-00012TRX0103 a.wav", "Completed", "type10", "Dr Ada", "Tess", "North", "1KB",
                            "2.50min"));
  g.server.AddRow(ServerRow("N~0301-002-00077     03 b.wav", "New (Stat)", "type2", "Dr Bo", "", "South", "1KB",
                            "1.00min"));
  g.server.AddRow(ServerRow("C 0301-003-00012TRX0203 c.wav", "Completed", "type2", "Dr Ada", "Tess", "North", "1KB",
                            "0.75min"));
  // Distinct pictures show which server row the status group copied its own from.
  g.server.MutableRow(0).image = 4;
  g.server.MutableRow(1).image = 12;
  g.server.MutableRow(2).image = 4;
  // The total is 250 + 100 + 75 = 425 hundredths, so the completed jobs' 325 give 76 percent and
  // the new job's 100 give 23. Displayed minutes are rounded: type2's 1.75 and type10's 2.50 both
  // show as 2, which fits rounding halves to even.
  g.Run();
  // Status: descending by flag at first; its picture is the first row's.
  EXPECT_EQ(g.Rows(Tab::kTabStatus), (std::vector<std::vector<std::string>>{
                                         {"N~", "New (Stat)", "1", "1", "23"}, {"C ", "Completed", "2", "3", "76"}}));
  EXPECT_EQ(g.tabs[0]->Row(0).image, 12);
  EXPECT_EQ(g.Rows(Tab::kTabJobType),
            (std::vector<std::vector<std::string>>{{"type2", "2", "1", "41"}, {"type10", "1", "2", "58"}}));
  EXPECT_EQ(g.tabs[1]->Row(0).image, 7);
  EXPECT_EQ(g.Rows(Tab::kTabDictator), (std::vector<std::vector<std::string>>{
                                           {"00012", "Dr Ada", "2", "3", "76"}, {"00077", "Dr Bo", "1", "1", "23"}}));
  EXPECT_EQ(g.tabs[2]->Row(0).image, 8);
  // The "Tess" group takes its ID from its first row in the server list's order of
  // the moment (left by the earlier groupings' stable sorts): c's TRX02.
  EXPECT_EQ(g.Rows(Tab::kTabTranscriptionist),
            (std::vector<std::vector<std::string>>{{"     ", "", "1", "1", "23"}, {"TRX02", "Tess", "2", "3", "76"}}));
  EXPECT_EQ(g.tabs[3]->Row(1).image, 9);
  EXPECT_EQ(g.Rows(Tab::kTabLocation),
            (std::vector<std::vector<std::string>>{{"North", "2", "3", "76"}, {"South", "1", "1", "23"}}));
  EXPECT_EQ(g.tabs[4]->Row(0).image, -1);
}

TEST(StatusSummary, EmptyServerListLeavesEveryListEmpty) {
  Grouping g;
  g.Run();
  for (int t = 0; t < statussum::kTabCount; ++t) EXPECT_EQ(g.tabs[t]->Count(), 0);
  EXPECT_EQ(statussum::StatusBarTexts(g.totals),
            (std::array<std::string, 3>{"Total Records:  0", "Total Size:  0KB", "Total Minutes:  0"}));
}

TEST(StatusSummary, ComparisonsByTabAndColumn) {
  struct Case {
    int tab, column;
    jobs::JobRow a, b;
    int sign;  // of Compare(a, b)
  };
  // Column 0 compares captions and column n compares sub[n-1]. By byte value "north" would follow
  // "North"; the expected -1 puts lower case first.
  const Case cases[] = {
      {Tab::kTabJobType, 0, Group("type2", {"1", "0", "0"}), Group("type10", {"1", "0", "0"}), -1},
      {Tab::kTabJobType, 1, Group("type2", {"9", "0", "0"}), Group("type1", {"10", "0", "0"}), -1},
      {Tab::kTabDictator, 0, Group("00100", {"Z", "1"}), Group("00012", {"A", "1"}), 1},  // IDs as text
      {Tab::kTabDictator, 1, Group("1", {"bo", "1"}), Group("1", {"Al", "1"}), 1},
      {Tab::kTabStatus, 0, Group("N ", {"New"}), Group("C ", {"Completed"}), 1},
      {Tab::kTabStatus, 1, Group("x", {"Completed"}), Group("x", {"New"}), -1},
      {Tab::kTabStatus, 2, Group("x", {"", "9"}), Group("x", {"", "10"}), -1},   // numbers, not text
      {Tab::kTabStatus, 4, Group("x", {"", "1", "1", "33"}), Group("x", {"", "1", "1", "33"}), 0},
      {Tab::kTabTranscriptionist, 3, Group("x", {"", "1", "200"}), Group("x", {"", "1", "30"}), 1},
      {Tab::kTabLocation, 0, Group("north", {"1"}), Group("North", {"1"}), -1},
      {Tab::kTabLocation, 1, Group("A", {"100"}), Group("B", {"20"}), 1},       // a number on this tab
  };
  for (const Case& c : cases) {
    const int got = statussum::Compare(c.tab, c.a, c.b, c.column);
    // Just the sign counts, so Compare may return any positive or negative number.
    EXPECT_EQ((got > 0) - (got < 0), c.sign) << "tab " << c.tab << " column " << c.column;
  }
}

TEST(StatusSummary, SortingRemembersTheTabsColumnAndDirection) {
  jobs::JobList list(statussum::TabColumns(Tab::kTabJobType));
  for (const char* t : {"type10", "type2", "type1"}) list.AddRow(Group(t, {"1", "0", "0"}));
  statussum::SortMemory memory;
  // Descending order here is by the number in the name; as plain text "type2" would come before
  // "type10".
  statussum::SortTab(list, Tab::kTabJobType, false, 0, memory);
  EXPECT_EQ(list.Row(0).caption, "type10");
  EXPECT_EQ(list.Row(2).caption, "type1");
  EXPECT_EQ(list.HeaderImage(0), 6);
  EXPECT_FALSE(memory.ascending[Tab::kTabJobType]);
  statussum::SortTab(list, Tab::kTabJobType, true, 2, memory);
  EXPECT_EQ(memory.column[Tab::kTabJobType], 2);
  // Pictures 5 and 6 mark ascending and descending; the newly sorted column takes the mark and the
  // former one falls back to -1.
  EXPECT_EQ(list.HeaderImage(2), 5);
  EXPECT_EQ(list.HeaderImage(0), -1);
}

TEST(StatusSummary, DetailReportMatchesByTheTabsColumn) {
  const jobs::JobRow server =
      ServerRow("C 0301-001-00012TRX0103 a.wav", "Completed", "type3", "Dr Ada", "Tess", "North", "1KB", "1.00min");
  EXPECT_TRUE(statussum::GroupMatches(Tab::kTabStatus, Group("C ", {"Completed"}), server));
  EXPECT_FALSE(statussum::GroupMatches(Tab::kTabStatus, Group("C ", {"completed"}), server));
  EXPECT_TRUE(statussum::GroupMatches(Tab::kTabJobType, Group("type3", {}), server));
  // People match by name, not by ID: 99999 with the right name matches, while the right ID 00012
  // with another name does not.
  EXPECT_TRUE(statussum::GroupMatches(Tab::kTabDictator, Group("99999", {"Dr Ada"}), server));
  EXPECT_FALSE(statussum::GroupMatches(Tab::kTabDictator, Group("00012", {"Dr Bo"}), server));
  EXPECT_TRUE(statussum::GroupMatches(Tab::kTabTranscriptionist, Group("x", {"Tess"}), server));
  EXPECT_TRUE(statussum::GroupMatches(Tab::kTabLocation, Group("North", {}), server));
  EXPECT_FALSE(statussum::GroupMatches(Tab::kTabLocation, Group("north", {}), server));
}

}  // namespace
