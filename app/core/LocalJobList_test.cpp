#include "app/core/LocalJobList.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <functional>

#include "platform/env.h"
#include "platform/fs.h"
#include "platform/locale.h"
#include "tests/support/FakeClock.h"
#include "tests/support/fixtures.h"

using namespace jobs;

namespace {

const platform::DateTime kNow{2024, 6, 15, 12, 0, 0, 0};

// A job store in a temporary data folder that is the current folder, with a set clock.
class JobStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    oldCwd_ = platform::CurrentDir();
    ASSERT_TRUE(platform::SetCurrentDir(dir_.path()));
    for (const char* f : {"Headers", "Documents", "Documents/Done"})
      std::filesystem::create_directories(dir_ / f);
    for (int t = 1; t <= 9; ++t) std::filesystem::create_directories(dir_ / ("type" + std::to_string(t)));
    settings_.users = &users_;
    settings_.jobTypeCount = 12;
  }
  void TearDown() override { platform::SetCurrentDir(oldCwd_); }

  // A file of `size` bytes (sparse) modified `daysAgo` days before now.
  void Job(const std::string& rel, std::uint64_t size, double daysAgo) {
    std::filesystem::create_directories(std::filesystem::path(dir_ / rel).parent_path());
    dir_.Write(rel, "");
    std::filesystem::resize_file(dir_ / rel, size);
    const std::time_t t = kNow.ToTimeT() - static_cast<std::time_t>(daysAgo * 86400);
    ASSERT_FALSE(platform::SetModifiedTime(dir_ / rel, t));
  }

  LoadResult Load(std::string_view name = {}) {
    return LoadLocalJobs(list_, name, settings_, sortColumn_, ascending_, panels_);
  }

  int RowOf(std::string_view caption) const {
    for (int i = 0; i < list_.Count(); ++i)
      if (list_.Row(i).caption == caption) return i;
    return -1;
  }

  tmtest::TempDir dir_;
  std::string oldCwd_;
  platform::FakeClock clock_{kNow};
  platform::ScopedClock scopedClock_{clock_};
  std::vector<std::string> users_ = {"1234 Dr. Ann Hale              xx", "5678 Tom Typist                 yy"};
  JobStoreSettings settings_;
  JobList list_{LocalColumns()};
  StatusPanels panels_;
  int sortColumn_ = kColFileName;
  bool ascending_ = true;
};

const char* kNewOld = "N 0312-004-1234 0000 07 a.wav";
const char* kTransferredOld = "T 0312-005-1234 0000 07 b.wav";
const char* kStatOld = "S 0312-006-1234 0000 07 c.dss";
const char* kShortExt = "x.wa";
const char* kType12 = "D 0313-001-5678 1111 03 d.mp3";
const char* kRecentT = "T 0312-007-1234 5678 07 e.wav";

TEST_F(JobStoreTest, FullLoadListsFiltersAndTotals) {
  Job(std::string("type1/") + kNewOld, 60 * 1024, 200);         // old but new: listed
  Job(std::string("type1/") + kTransferredOld, 10 * 1024, 200); // old T: hidden
  Job(std::string("type1/") + kStatOld, 2 * 102 * 1024, 200);   // old but stat: listed
  Job("type2/note.txt", 5000, 1);                               // not a voice file
  Job("type2/old note.txt", 5000, 300);                         // neither listed nor hidden
  Job(std::string("type2/") + kShortExt, 2048, 1);              // ".wa" occurs in the list
  Job("type3/C 0312-008-1234 0000 07 long.wave", 4096, 1);      // extension of four letters
  Job(std::string("type12/") + kType12, 350 * 1024, 2);
  Job(std::string("type3/") + kRecentT, 1200 * 1024, 100);      // within 120 days

  LoadResult r = Load();
  EXPECT_EQ(r.listed, 5);
  EXPECT_EQ(r.hidden, 1);
  ASSERT_EQ(list_.Count(), 5);
  EXPECT_EQ(RowOf(kTransferredOld), -1);
  EXPECT_EQ(RowOf("note.txt"), -1);
  EXPECT_NE(RowOf(kShortExt), -1);
  EXPECT_NE(RowOf(kType12), -1);

  EXPECT_EQ(panels_.text[0], "5 jobs (1 hidden)");
  // 60 + 204 + 2 + 350 + 1200 KB; 1 + 2 + 0.01 + 1 + 20 min
  EXPECT_EQ(panels_.text[1], "Total Size:  1,816KB");
  EXPECT_EQ(panels_.text[2], "Total Time:  24min");
  EXPECT_EQ(panels_.text[3], "");

  const JobRow& e = list_.Row(RowOf(kRecentT));
  const std::vector<std::string> expected = {
      "Transferred", "0312-007", "type3", "Dr. Ann Hale", "Tom Typist", "07", "1200KB", "20.00min",
      platform::FormatDateTime(platform::DateTime::FromTimeT(kNow.ToTimeT() - 100 * 86400))};
  for (size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(i + 1);
    EXPECT_EQ(e.Text(static_cast<int>(i) + 1), expected[i]);
  }
  EXPECT_FALSE(e.Text(kColDateCreated).empty());
  EXPECT_EQ(e.sub.size(), 23u);
  EXPECT_EQ(e.image, 2);
  EXPECT_EQ(e.stateImage, -1);
  EXPECT_EQ(e.folder, "type3");
  EXPECT_EQ(list_.Row(RowOf(kType12)).Text(kColType), "type12");
  EXPECT_EQ(list_.Row(RowOf(kShortExt)).Text(kColStatus), "Other");
  EXPECT_EQ(list_.Row(RowOf(kShortExt)).Text(kColLength), "0.01min");  // 2 KB at 180 KB/min
}

TEST_F(JobStoreTest, FolderCountAndFilterDays) {
  Job(std::string("type12/") + kType12, 1024, 0);
  Job(std::string("type9/") + kRecentT, 1024, 0);
  Job("type1/T 0312-009-1234 0000 07 half.wav", 1024, 0.75);
  struct Case {
    int jobTypeCount;
    double filterDays;
    int listed, hidden;
    const char* panel0;
  };
  const Case cases[] = {
      {3, 120, 2, 0, "2 jobs"},             // type1..type9 are read
      {12, 120, 3, 0, "3 jobs"},            // up to type12
      {12, 0.5, 2, 1, "2 jobs (1 hidden)"}, // fractional days count
      {12, 1, 3, 0, "3 jobs"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.panel0);
    settings_.jobTypeCount = c.jobTypeCount;
    settings_.filterDays = c.filterDays;
    LoadResult r = Load();
    EXPECT_EQ(r.listed, c.listed);
    EXPECT_EQ(r.hidden, c.hidden);
    EXPECT_EQ(list_.Count(), c.listed);
    EXPECT_EQ(panels_.text[0], c.panel0);
  }
}

TEST_F(JobStoreTest, BusyWindowHearsEveryHundredthJob) {
  struct Recorder : LoadProgress {
    std::vector<std::string> calls;
    void Begin() override { calls.push_back("begin"); }
    void Count(int n) override { calls.push_back(std::to_string(n)); }
    void End() override { calls.push_back("end"); }
  } recorder;
  for (int i = 1; i <= 250; ++i) {
    char name[64];
    std::snprintf(name, sizeof name, "type%d/N 0312-%03d-1234 0000 07 a.wav", 1 + i % 3, i);
    Job(name, 10, 0);
  }
  LoadLocalJobs(list_, "", settings_, kColFileName, true, panels_, &recorder);
  EXPECT_EQ(recorder.calls, (std::vector<std::string>{"begin", "100", "200", "end"}));
  EXPECT_EQ(panels_.text[0], "250 jobs");
  // Adding one file shows no busy window.
  recorder.calls.clear();
  Job("type1/N 0312-300-1234 0000 07 a.wav", 10, 0);
  LoadLocalJobs(list_, "type1/N 0312-300-1234 0000 07 a.wav", settings_, kColFileName, true, panels_, &recorder);
  EXPECT_TRUE(recorder.calls.empty());
  EXPECT_EQ(panels_.text[0], "251 jobs");
}

TEST_F(JobStoreTest, OneJobAndMissingFolders) {
  std::filesystem::remove_all(dir_ / "type5");
  Job(std::string("type4/") + kNewOld, 1024, 0);
  Load();
  EXPECT_EQ(panels_.text[0], "1 job");
  EXPECT_EQ(panels_.text[1], "Total Size:  1KB");
  EXPECT_EQ(panels_.text[2], "Total Time:  0min");
}

TEST_F(JobStoreTest, AZeroRateCountsNoMinutes) {
  settings_.sizes.vox = 0;  // a bad setting must not divide by zero
  Job("type1/N 0312-004-1234 0000 07 a.vox", 180 * 1024, 0);
  Job(std::string("type1/") + kNewOld, 60 * 1024, 0);
  Load();
  EXPECT_EQ(list_.Row(RowOf("N 0312-004-1234 0000 07 a.vox")).Text(kColLength), "0.00min");
  EXPECT_EQ(panels_.text[1], "Total Size:  240KB");
  EXPECT_EQ(panels_.text[2], "Total Time:  1min");
  list_.SelectAll();
  ShowSelectionSummary(list_, settings_.sizes, panels_);
  EXPECT_EQ(panels_.text[2], "Job Time:  1min");
}

TEST_F(JobStoreTest, HeaderColumns) {
  Job(std::string("type1/") + kNewOld, 1024, 0);
  Job(std::string("type1/") + kStatOld, 1024, 0);
  Job(std::string("type1/") + kRecentT, 1024, 0);
  dir_.Write("Headers/_ 0312-004-1234 0000 07 aSmith, John.hdr",
             "\"Account\",\"Report Type\"\r\n"
             "\"Acme, Inc\",\"Consult\",\"John\",\"Smith\",\"M1\",\"P2\",\"Dr A\",\"Dr B\",\"1/2/2024\","
             "\"1/3/2024\",\"say \"\"hi\"\"\",\"m2\",\"TT\"\r\n");
  dir_.Write("Headers/_ 0312-006-1234 0000 07 cDoe, Jane.hdr",
             "\"Account\"\r\n\"Only\",\"Two, values\"\r\n");
  // One line only: not a header file; its columns stay empty.
  dir_.Write("Headers/_ 0312-007-1234 0000 07 eBad.hdr", "\"Account\",\"x\"\r\n");
  Load();

  const JobRow& a = list_.Row(RowOf(kNewOld));
  const std::vector<std::string> values = {"Acme, Inc", "Consult", "John",     "Smith",     "M1",
                                           "P2",        "Dr A",    "Dr B",     "1/2/2024",  "1/3/2024",
                                           "say \"hi\"", "m2",     "TT"};
  for (int i = 0; i < 13; ++i) EXPECT_EQ(a.Text(kColFirstHeader + i), values[i]) << i;

  const JobRow& c = list_.Row(RowOf(kStatOld));
  EXPECT_EQ(c.sub.size(), 23u);
  EXPECT_EQ(c.Text(kColFirstHeader), "Only");
  EXPECT_EQ(c.Text(kColFirstHeader + 1), "Two, values");
  for (int i = 2; i < 13; ++i) EXPECT_EQ(c.Text(kColFirstHeader + i), "") << i;

  const JobRow& e = list_.Row(RowOf(kRecentT));
  for (int i = 0; i < 13; ++i) EXPECT_EQ(e.Text(kColFirstHeader + i), "") << i;

  // The single-row reader finds the same file.
  JobRow again = a;
  LoadHeaderInfo(again, settings_);
  EXPECT_EQ(again.sub, a.sub);
}

TEST_F(JobStoreTest, AddingOneFileKeepsRowsSortAndCoversEveryRowInTotals) {
  Job(std::string("type1/") + kNewOld, 60 * 1024, 0);
  Job(std::string("type1/") + kTransferredOld, 60 * 1024, 200);  // hidden
  Job(std::string("type3/") + kRecentT, 1200 * 1024, 0);
  sortColumn_ = kColSize;
  ascending_ = false;
  Load();
  ASSERT_EQ(list_.Count(), 2);
  list_.SetSelected(RowOf(kNewOld), true);

  const std::string added = "N 0614-001-1234 0000 07 new.wav";
  Job("type2/" + added, 600 * 1024, 0);
  LoadResult r = Load("type2/" + added);
  EXPECT_EQ(r.listed, 1);
  ASSERT_EQ(list_.Count(), 3);
  // sorted by size, largest first: e (1200), new (600), a (60)
  EXPECT_EQ(list_.Row(0).caption, kRecentT);
  EXPECT_EQ(list_.Row(1).caption, added);
  EXPECT_EQ(r.addedRow, 1);
  EXPECT_TRUE(list_.Row(1).selected);
  EXPECT_TRUE(list_.Row(2).selected);   // the earlier selection stays
  EXPECT_FALSE(list_.Row(0).selected);
  EXPECT_EQ(list_.Row(1).Text(kColType), "type2");
  EXPECT_EQ(list_.SortColumn(), kColSize);
  EXPECT_FALSE(list_.Ascending());
  // The hidden count is that of this call: adding one listed file hid nothing.
  EXPECT_EQ(panels_.text[0], "3 jobs");
  EXPECT_EQ(panels_.text[1], "Total Size:  1,860KB");
  EXPECT_EQ(panels_.text[2], "Total Time:  31min");

  // Adding the same file again does not double its row, the first row's neither.
  Load("type2/" + added);
  EXPECT_EQ(list_.Count(), 3);
  ASSERT_EQ(list_.Row(0).caption, kRecentT);
  LoadResult first = Load(std::string("type3/") + kRecentT);
  EXPECT_EQ(first.addedRow, 0);
  EXPECT_EQ(list_.Count(), 3);
  // A name that differs only in case finds the file; a missing file adds nothing.
  LoadResult again = Load("TYPE2/" + std::string("n") + added.substr(1));
  EXPECT_EQ(again.listed, 1);
  EXPECT_EQ(again.addedRow, 1);
  EXPECT_EQ(list_.Count(), 3);
  EXPECT_EQ(list_.Row(1).folder, "type2");
  LoadResult none = Load("type2/N 0614-009-1234 0000 07 missing.wav");
  EXPECT_EQ(none.listed, 0);
  EXPECT_EQ(none.addedRow, -1);
  EXPECT_EQ(list_.Count(), 3);
  EXPECT_EQ(panels_.text[0], "3 jobs");
  // Adding a file that the date filter hides counts that one file.
  LoadResult hidden = Load(std::string("type1/") + kTransferredOld);
  EXPECT_EQ(hidden.listed, 0);
  EXPECT_EQ(hidden.hidden, 1);
  EXPECT_EQ(panels_.text[0], "3 jobs (1 hidden)");
  Load("type2/" + added);
  EXPECT_EQ(panels_.text[0], "3 jobs");
}

// Files put one by one into a store with jobs of every status, after a status
// change renamed one in place: the totals are those of a full load of the store.
TEST_F(JobStoreTest, ImportIntoAStoreOfEveryStatusKeepsItsTotals) {
  const char* letters = "NSTUDCEe";
  for (int i = 0; letters[i]; ++i) {
    char name[64];
    std::snprintf(name, sizeof name, "type%d/%c 0312-%03d-1234 0000 07 a.%s", 1 + i % 3, letters[i], i + 1,
                  i % 3 == 0 ? "dss" : i % 3 == 1 ? "mp3" : "wav");
    Job(name, (100 + 37 * i) * 1024 + 511, 1);
  }
  Job(std::string("type1/") + kTransferredOld, 60 * 1024, 200);  // hidden by the date filter
  sortColumn_ = kColDateModified;
  ascending_ = false;
  Load();
  ASSERT_EQ(list_.Count(), 8);
  EXPECT_EQ(panels_.text[0], "8 jobs (1 hidden)");
  const int renamed = RowOf("N 0312-001-1234 0000 07 a.dss");
  ASSERT_GE(renamed, 0);
  ASSERT_TRUE(ChangeLocalStatus(list_, renamed, 'T', false, "5678", settings_, nullptr));
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const std::string added = "type9/N 0312-1" + std::to_string(i) + "0-1234 0000 07 imp." + (i ? "wav" : "mp3");
    Job(added, (700 + 250 * i) * 1024 + 3, 0);
    Load(added);
    EXPECT_EQ(panels_.text[0], std::to_string(9 + i) + " jobs");
    JobList whole(LocalColumns());
    StatusPanels wholePanels;
    LoadLocalJobs(whole, "", settings_, sortColumn_, ascending_, wholePanels);
    ASSERT_EQ(whole.Count(), list_.Count());
    EXPECT_EQ(panels_.text[1], wholePanels.text[1]);
    EXPECT_EQ(panels_.text[2], wholePanels.text[2]);
  }
  EXPECT_EQ(panels_.text[1], "Total Size:  4,690KB");
}

TEST_F(JobStoreTest, AddingAFileOutsideTheStoreKeepsItsFolder) {
  tmtest::TempDir other;
  const std::string path = other.Write("N 0614-002-1234 0000 07 x.wav", "abc");
  Load(path);
  ASSERT_EQ(list_.Count(), 1);
  EXPECT_EQ(list_.Row(0).folder, other.path());
  EXPECT_EQ(list_.Row(0).Text(kColType), other.path());
}

// ---------------------------------------------------------------- sorting

JobRow MakeRow(std::string caption, std::string type, std::string size, std::string date) {
  JobRow r;
  r.caption = std::move(caption);
  r.SetText(kColType, std::move(type));
  r.SetText(kColSize, std::move(size));
  r.SetText(kColDateModified, std::move(date));
  r.SetText(kColDateCreated, "");
  return r;
}

std::vector<std::string> Captions(const JobList& l) {
  std::vector<std::string> c;
  for (const auto& r : l.Rows()) c.push_back(r.caption);
  return c;
}

TEST(JobListSortTest, ColumnsOrderByTheirValues) {
  JobList l(LocalColumns());
  l.AddRow(MakeRow("b.wav", "type9", "2048KB", "9/5/2023 1:00:00 PM"));
  l.AddRow(MakeRow("a.mp3", "type12", "1024KB", "10/5/2023"));
  l.AddRow(MakeRow("C.wav", "type1", "10KB", "9/5/2023 9:00:00 AM"));
  l.AddRow(MakeRow("c.wav", "/home/x/jobs", "9KB", "1/1/2024 12:00:00 AM"));
  struct Case {
    int col;
    bool ascending, monthNames;
    std::vector<std::string> order;
  };
  const Case cases[] = {
      {kColFileName, true, false, {"a.mp3", "b.wav", "c.wav", "C.wav"}},
      {kColFileName, false, false, {"C.wav", "c.wav", "b.wav", "a.mp3"}},
      {kColType, true, false, {"C.wav", "b.wav", "a.mp3", "c.wav"}},  // type12 after type9
      {kColSize, true, false, {"c.wav", "C.wav", "a.mp3", "b.wav"}},
      {kColLength, true, false, {"c.wav", "C.wav", "a.mp3", "b.wav"}},  // length sorts by size
      {kColDateModified, true, false, {"C.wav", "b.wav", "a.mp3", "c.wav"}},
      {kColDateModified, true, true, {"c.wav", "a.mp3", "b.wav", "C.wav"}},  // as text
      {kColDateModified, false, false, {"c.wav", "a.mp3", "b.wav", "C.wav"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.col);
    l.Sort(c.col, c.ascending, c.monthNames);
    EXPECT_EQ(Captions(l), c.order);
    EXPECT_EQ(l.SortColumn(), c.col);
    EXPECT_EQ(l.HeaderImage(c.col), c.ascending ? 5 : 6);
    EXPECT_EQ(l.HeaderImage(c.col == 0 ? 1 : 0), -1);
  }
}

// Rows with equal keys keep the order they had: a sort by a column of repeated values
// keeps the name order the user chose first, in both directions, however many rows
// the list has (a sort that does not keep it shows only from 17 rows on). The dates
// (none, or one of a few days) sort by their values in an order of their own.
TEST(JobListSortTest, RowsWithEqualKeysKeepTheirEarlierOrder) {
  JobList l(LocalColumns());
  const char* const dates[] = {"", "1/2/2024 9:00:00 AM", "1/3/2024 9:00:00 AM", "1/4/2024 9:00:00 AM"};
  for (int i = 0; i < 60; ++i) {
    const int n = (i * 37) % 60;  // added out of name order
    const std::string name = std::string(n < 10 ? "job 0" : "job ") + std::to_string(n) + ".wav";
    JobRow row = MakeRow(name, "type" + std::to_string(1 + n % 3), std::to_string(n % 4) + "KB", dates[n % 4]);
    row.SetText(kColDateCreated, dates[(n / 7) % 4]);
    l.AddRow(std::move(row));
  }
  const auto byText = [](int col) {
    return [col](const JobRow& a, const JobRow& b) { return CompareListText(a.Text(col), b.Text(col)); };
  };
  const struct {
    const char* what;
    std::function<void(int col, bool ascending)> sort;
  } sorts[] = {{"Sort", [&](int col, bool ascending) { l.Sort(col, ascending, false); }},
               {"SortBy", [&](int col, bool ascending) { l.SortBy(col, ascending, byText(col)); }}};
  for (const auto& s : sorts)
    for (int col : {kColType, kColSize, kColDateModified, kColDateCreated})
      for (bool ascending : {true, false}) {
        SCOPED_TRACE(std::string(s.what) + " " + std::to_string(col) + (ascending ? " up" : " down"));
        l.Sort(kColFileName, true, false);
        s.sort(col, ascending);
        ASSERT_EQ(l.Count(), 60);
        for (int i = 1; i < l.Count(); ++i) {
          const int key = CompareListText(l.Row(i - 1).Text(col), l.Row(i).Text(col));
          EXPECT_EQ(key > 0, !ascending && key != 0) << i;  // the column's own order
          if (key == 0) {
            EXPECT_LT(l.Row(i - 1).caption, l.Row(i).caption) << i;
          }
        }
      }
}

// Dates sort as the seconds the clock counts, also on the days it is put forward
// or back: 2:30 AM of the spring change does not exist and counts as 3:30, after
// 3:15; the hour repeated in autumn counts once.
TEST(JobListSortTest, DatesOnDaysTheClockChangesSortAsTheirSeconds) {
  tmtest::ScopedEnv tz("TZ", "America/New_York");
  tzset();
  const char* dates[] = {"3/8/2026 3:15:00 AM", "3/8/2026 2:30:00 AM", "3/8/2026 1:59:00 AM",
                         "3/7/2026 11:00:00 PM", "3/9/2026",            "11/1/2026 1:30:00 AM",
                         "11/1/2026 1:10:00 AM", "11/1/2026 2:00:00 AM", "10/31/2026 11:59:59 PM"};
  JobList l(LocalColumns());
  std::vector<std::pair<std::time_t, std::string>> expected;
  for (const char* d : dates) {
    l.AddRow(MakeRow(d, "type1", "1KB", d));
    expected.emplace_back(platform::ParseDateTime(d)->ToTimeT(), d);
  }
  std::sort(expected.begin(), expected.end());
  std::vector<std::string> order;
  for (const auto& e : expected) order.push_back(e.second);
  ASSERT_EQ(order[2], "3/8/2026 3:15:00 AM");  // before 2:30, which counts as 3:30
  l.Sort(kColDateModified, true, false);
  EXPECT_EQ(Captions(l), order);
}

TEST(JobListSortTest, ListTextOrder) {
  struct Case {
    const char* a;
    const char* b;
    int sign;
  };
  const Case cases[] = {
      {"abc", "ABD", -1}, {"abc", "ABC", -1}, {"ABC", "abc", 1}, {"abc", "abc", 0},
      {"ab", "abc", -1},  {"a-b", "a1b", -1}, {"a1", "aa", -1},  {"N 0312", "T 0101", -1},
      {"", "a", -1},      {"Z", "a", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " ? " + c.b);
    int r = CompareListText(c.a, c.b);
    EXPECT_EQ((r > 0) - (r < 0), c.sign);
  }
}

TEST(JobListSortTest, ColumnClicksFlipTheOneDirectionFlag) {
  JobList l(LocalColumns());
  l.AddRow(MakeRow("a", "type1", "1KB", ""));
  l.AddRow(MakeRow("b", "type2", "3KB", ""));
  l.AddRow(MakeRow("c", "type3", "2KB", ""));
  l.Sort(kColFileName, true, false);
  ColumnClick(l, kColSize, false);  // the direction flips whatever column was sorted
  EXPECT_FALSE(l.Ascending());
  EXPECT_EQ(Captions(l), (std::vector<std::string>{"b", "c", "a"}));
  ColumnClick(l, kColType, false);
  EXPECT_TRUE(l.Ascending());
  EXPECT_EQ(Captions(l), (std::vector<std::string>{"a", "b", "c"}));
}

// A row put into a sorted list lands where a new sort of the whole list would put
// it (after its equals, as the stable sort keeps them), for every column, both
// directions and both date rules; the observer hears of one row, not a reset.
class RecordingObserver : public JobListObserver {
 public:
  void ListReset() override { ++resets; }
  void RowChanged(int) override {}
  void RowInserting(int row) override { inserting = row; }
  void RowInserted(int row) override { inserted.push_back(row); }
  void SelectionChanged() override {}
  void ViewStyleChanged() override {}
  void ListDestroyed() override {}
  int resets = 0;
  int inserting = -1;
  std::vector<int> inserted;
};

TEST(JobListSortTest, AddSortedPutsARowWhereASortWould) {
  const std::vector<JobRow> rows = {
      MakeRow("b.wav", "type9", "2,048KB", "9/5/2023 1:00:00 PM"), MakeRow("a.mp3", "type12", "1,024KB", "10/5/2023"),
      MakeRow("C.wav", "type1", "10KB", "9/5/2023 9:00:00 AM"),    MakeRow("c.wav", "/home/x/jobs", "9KB", "1/1/2024"),
      MakeRow("b.wav", "type9", "10KB", "9/5/2023 1:00:00 PM"),    MakeRow("e.dss", "type1", "0KB", "not a date"),
  };
  const std::vector<JobRow> added = {
      MakeRow("b.wav", "type9", "10KB", "9/5/2023 1:00:00 PM"),  // equal to two rows in several columns
      MakeRow("0.wav", "type0", "0KB", "1/1/1990"),              // before every row
      MakeRow("zz.wav", "type99", "9,999KB", "12/31/2099"),      // after every row
      MakeRow("d.wav", "type9", "1,024KB", "bad"),
  };
  for (int col : {kColFileName, kColType, kColSize, kColLength, kColDateModified})
    for (bool ascending : {true, false})
      for (bool monthNames : {false, true})
        for (const JobRow& row : added) {
          SCOPED_TRACE(std::to_string(col) + (ascending ? " up " : " down ") + (monthNames ? "text " : "") +
                       row.caption);
          JobList expected(LocalColumns()), actual(LocalColumns());
          for (const JobRow& r : rows) {
            expected.AddRow(r);
            actual.AddRow(r);
          }
          expected.AddRow(row);
          expected.Sort(col, ascending, monthNames);
          actual.Sort(col, ascending, monthNames);
          RecordingObserver seen;
          actual.SetObserver(&seen);
          const int at = actual.AddSorted(row, col, ascending, monthNames);
          actual.SetObserver(nullptr);
          std::vector<std::string> want, got;
          for (const JobRow& r : expected.Rows()) want.push_back(r.caption + " " + r.Text(kColSize));
          for (const JobRow& r : actual.Rows()) got.push_back(r.caption + " " + r.Text(kColSize));
          EXPECT_EQ(got, want);
          ASSERT_GE(at, 0);
          EXPECT_EQ(actual.Row(at).caption, row.caption);
          EXPECT_EQ(actual.Row(at).Text(kColSize), row.Text(kColSize));
          EXPECT_EQ(seen.resets, 0);
          EXPECT_EQ(seen.inserting, at);
          EXPECT_EQ(seen.inserted, std::vector<int>{at});
        }
}

// A list whose rows were changed after its sort, or that is sorted another way, is
// sorted anew with the added row, as a whole load would.
TEST(JobListSortTest, AddSortedIntoAChangedListSortsItAgain) {
  JobList l(LocalColumns());
  for (const char* c : {"b", "d", "f"}) l.AddRow(MakeRow(c, "type1", "1KB", ""));
  l.Sort(kColFileName, true, false);
  l.MutableRow(0).caption = "z";  // a status change renames a row in place
  EXPECT_EQ(l.AddSorted(MakeRow("c", "type1", "1KB", ""), kColFileName, true, false), 0);
  EXPECT_EQ(Captions(l), (std::vector<std::string>{"c", "d", "f", "z"}));
  EXPECT_EQ(l.AddSorted(MakeRow("e", "type1", "1KB", ""), kColFileName, false, false), 2);
  EXPECT_EQ(Captions(l), (std::vector<std::string>{"z", "f", "e", "d", "c"}));
  EXPECT_FALSE(l.Ascending());
}

// Find answers by folder and caption whatever happened to the rows since they
// were added: removed, renamed in place, doubled, cleared.
TEST(JobListSortTest, FindFollowsEveryChangeOfTheRows) {
  JobList l(LocalColumns());
  JobRow a = MakeRow("a", "type1", "1KB", ""), b = MakeRow("b", "type1", "1KB", "");
  a.folder = "type1";
  b.folder = "type2";
  l.AddRow(a);
  l.AddRow(b);
  EXPECT_EQ(l.Find("type1", "a"), 0);
  EXPECT_EQ(l.Find("type2", "a"), -1);  // another folder's file of that name
  EXPECT_EQ(l.Find("type2", "b"), 1);
  l.MutableRow(0).caption = "a2";
  EXPECT_EQ(l.Find("type1", "a"), -1);
  EXPECT_EQ(l.Find("type1", "a2"), 0);
  l.AddRow(b);
  l.RemoveRow(1);
  EXPECT_EQ(l.Find("type2", "b"), 1);  // one of the two is left
  l.RemoveRow(1);
  EXPECT_EQ(l.Find("type2", "b"), -1);
  l.AddSorted(b, kColFileName, true, false);
  EXPECT_EQ(l.Find("type2", "b"), 1);
  l.Clear();
  EXPECT_EQ(l.Find("type1", "a2"), -1);
}

// Adding a file that is in the list already replaces its row wherever it stands,
// the first row included.
TEST_F(JobStoreTest, AddingAListedFileAgainKeepsOneRowAtEveryPlace) {
  const char* names[] = {"N 0614-001-1234 0000 07 a.wav", "N 0614-002-1234 0000 07 b.wav",
                         "N 0614-003-1234 0000 07 c.wav"};
  for (const char* n : names) Job(std::string("type1/") + n, 1024, 0);
  Load();
  ASSERT_EQ(list_.Count(), 3);
  for (const char* n : names) {
    SCOPED_TRACE(n);
    const int before = RowOf(n);
    LoadResult r = Load(std::string("type1/") + n);
    EXPECT_EQ(list_.Count(), 3);
    EXPECT_EQ(r.addedRow, before);
    EXPECT_EQ(RowOf(n), before);
  }
}

// ---------------------------------------------------------------- summary

TEST(JobListSummaryTest, SelectionAndSelectAll) {
  JobList l(ServerColumns());
  VoiceSizes sizes{60, 102, 350, 180};
  for (auto [name, size] : std::vector<std::pair<std::string, std::string>>{
           {"a.wav", "600KB"}, {"b.ds_", "1,020KB"}, {"c.mp3", "700KB"}, {"d.vox", "99KB"}})
    l.AddRow(MakeRow(name, "type1", size, ""));
  StatusPanels p;
  l.SetSelected(0, true);
  l.SetSelected(1, true);
  ShowSelectionSummary(l, sizes, p);
  EXPECT_EQ(p.text[0], "2 job(s) selected (4 Total)");
  EXPECT_EQ(p.text[1], "File Size:  1,620KB");
  EXPECT_EQ(p.text[2], "Job Time:  20min");  // 10 + 10

  SelectAllJobs(l, sizes, p);
  EXPECT_EQ(l.SelectedCount(), 4);
  EXPECT_EQ(p.text[0], "4 job(s) selected (4 Total)");
  EXPECT_EQ(p.text[1], "File Size:  2,419KB");
  EXPECT_EQ(p.text[2], "Job Time:  23min");  // 10 + 10 + 2 + 0.55

  JobList empty(LocalColumns());
  SelectAllJobs(empty, sizes, p);
  EXPECT_EQ(p.text[0], "0 job(s) selected (0 Total)");
  EXPECT_EQ(p.text[1], "File Size:  0KB");
}

// The totals are kept by extension as rows come and go: after every kind of
// change they are those of the rows the list holds.
TEST(JobListSummaryTest, TotalsFollowEveryChangeOfTheRows) {
  const VoiceSizes sizes{60, 102, 350, 180};
  auto row = [](std::string caption, std::uint64_t kb) {
    JobRow r = MakeRow(std::move(caption), "type1", std::to_string(kb) + "KB", "");
    r.folder = "type1";
    r.size = kb * 1024;
    return r;
  };
  JobList l(LocalColumns());
  StatusPanels p;
  auto expect = [&](const char* step, const std::string& jobs, const std::string& kb, const std::string& minutes) {
    SCOPED_TRACE(step);
    ShowListTotals(l, sizes, p);
    EXPECT_EQ(p.text[0], jobs);
    EXPECT_EQ(p.text[1], "Total Size:  " + kb + "KB");
    EXPECT_EQ(p.text[2], "Total Time:  " + minutes + "min");
  };
  // 10 + 10 (".DSS" at the rate of ".dss") + 2 + 2 (no extension: ".vox"'s) + 1 (".wa" too)
  for (auto [name, kb] : std::vector<std::pair<std::string, std::uint64_t>>{
           {"a.wav", 600}, {"b.DSS", 1020}, {"c.mp3", 700}, {"d", 360}, {"e.wa", 180}})
    l.AddRow(row(name, kb));
  expect("added", "5 jobs", "2,860", "25");
  l.Sort(kColFileName, true, false);
  l.AddSorted(row("f.wav", 120), kColFileName, true, false);  // put in at its place
  expect("put in", "6 jobs", "2,980", "27");
  l.RemoveRow(l.Find("type1", "b.DSS"));
  expect("removed", "5 jobs", "1,960", "17");
  JobRow& changed = l.MutableRow(l.Find("type1", "a.wav"));  // 600 KB of ".wav" become 1,800 of ".vox"
  changed.caption = "a.vox";
  changed.size = 1800 * 1024;
  expect("changed in place", "5 jobs", "3,160", "17");
  l.AddSorted(row("g.mp3", 350), kColFileName, true, false);  // the changed list is sorted anew
  expect("put in after a change", "6 jobs", "3,510", "18");
  l.AddRow(row("g.mp3", 350));  // the same name twice counts twice
  l.RemoveRow(l.Count() - 1);
  expect("doubled and removed", "6 jobs", "3,510", "18");
  l.Clear();
  expect("cleared", "0 jobs", "0", "0");
  l.AddRow(row("h.wav", 60));
  expect("added after clearing", "1 job", "60", "1");
}

TEST(MainLayoutRuleTest, ServerListShrinksWithTheWindow) {
  struct Case {
    int window, list, result;
  };
  for (const auto& c : {Case{442, 120, 120}, Case{300, 120, 80}, Case{340, 120, 120}, Case{339, 120, 119}}) {
    EXPECT_EQ(ServerListHeightAfterResize(c.window, c.list), c.result) << c.window;
  }
  EXPECT_EQ(LocalFilesLabelTop(149), 152);
}

}  // namespace
