// The list's view and its model share one selection: what the user selects in
// the view is the list's, and a row put into the list (an imported file) is
// shown with its own selection while every other row keeps its.
#include "app/JobListView.h"

#include <QItemSelectionModel>
#include <QTreeView>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "app/core/LocalJobList.h"
#include "platform/env.h"
#include "tests/support/AppTestEnv.h"
#include "tests/support/fixtures.h"

namespace {

using jobs::JobList;
using jobs::JobRow;

class JobListViewTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { apptest::EnsureApplication(); }

  void SetUp() override {
    oldCwd_ = platform::CurrentDir();
    ASSERT_TRUE(platform::SetCurrentDir(dir_.path()));
    for (int t = 1; t <= 9; ++t) std::filesystem::create_directories(dir_ / ("type" + std::to_string(t)));
    settings_.filterDays = 100000;
  }
  void TearDown() override { platform::SetCurrentDir(oldCwd_); }

  // Job files b, d, f ... t in type1 (every second letter), listed by name.
  void LoadStore(JobList& list) {
    for (char c = 'b'; c <= 't'; c += 2) dir_.Write(std::string("type1/N 0312-001-1234 0000 07 ") + c + ".wav", "RIFF");
    jobs::LoadLocalJobs(list, "", settings_, jobs::kColFileName, true, panels_);
  }
  jobs::LoadResult Import(JobList& list, char c) {
    const std::string rel = std::string("type1/N 0312-001-1234 0000 07 ") + c + ".wav";
    dir_.Write(rel, "RIFF");
    return jobs::LoadLocalJobs(list, rel, settings_, list.SortColumn(), list.Ascending(), panels_);
  }

  // The rows the list has selected, and those the view shows selected.
  static std::set<int> ListSelection(const JobList& list) {
    std::set<int> rows;
    for (int i = 0; i < list.Count(); ++i)
      if (list.Row(i).selected) rows.insert(i);
    return rows;
  }
  static std::set<int> ViewSelection(const JobListView& view) {
    std::set<int> rows;
    const int count = view.Model()->rowCount();
    for (int i = 0; i < count; ++i)
      if (view.ReportView()->selectionModel()->isRowSelected(i, {})) rows.insert(i);
    return rows;
  }
  static void Select(JobListView& view, int first, int last, QItemSelectionModel::SelectionFlags how) {
    QItemSelection s(view.Model()->index(first, 0), view.Model()->index(last, 0));
    view.ReportView()->selectionModel()->select(s, how | QItemSelectionModel::Rows);
  }

  tmtest::TempDir dir_;
  std::string oldCwd_;
  jobs::JobStoreSettings settings_;
  jobs::StatusPanels panels_;
};

// Imported files go before, into and after the rows the user selected, and an
// import of a file already listed replaces its row: afterwards the list and the
// view select the same rows, the earlier selection and the new rows.
TEST_F(JobListViewTest, AnImportKeepsTheUsersSelectionAndSelectsTheNewRow) {
  JobList list(jobs::LocalColumns());
  JobListView view(list);
  view.resize(600, 300);
  view.show();
  LoadStore(list);  // b d f h j l n p r t
  ASSERT_EQ(list.Count(), 10);
  Select(view, 2, 4, QItemSelectionModel::ClearAndSelect);  // f h j
  Select(view, 8, 8, QItemSelectionModel::Select);          // r
  EXPECT_EQ(ListSelection(list), (std::set<int>{2, 3, 4, 8}));

  struct Case {
    char name;
    int row;
    std::set<int> selected;
  } cases[] = {
      {'i', 4, {2, 3, 4, 5, 9}},           // inside the selected block f h [i] j
      {'a', 0, {0, 3, 4, 5, 6, 10}},       // before every row
      {'u', 12, {0, 3, 4, 5, 6, 10, 12}},  // after every row
      {'m', 8, {0, 3, 4, 5, 6, 8, 11, 13}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    jobs::LoadResult r = Import(list, c.name);
    EXPECT_EQ(r.addedRow, c.row);
    EXPECT_EQ(ListSelection(list), c.selected);
    EXPECT_EQ(ViewSelection(view), c.selected);
  }
  EXPECT_EQ(panels_.text[0], "14 jobs");

  // A row put in that the list does not select stays unselected in a selected block.
  JobRow plain = list.Row(3);
  plain.caption = "N 0312-001-1234 0000 07 g.wav";
  plain.selected = false;
  ASSERT_EQ(list.AddSorted(plain, jobs::kColFileName, true, false), 4);  // between f and h
  EXPECT_EQ(ListSelection(list), (std::set<int>{0, 3, 5, 6, 7, 9, 12, 14}));
  EXPECT_EQ(ViewSelection(view), ListSelection(list));

  // The same file again: its row is replaced, selected, the others kept.
  Select(view, 1, 1, QItemSelectionModel::ClearAndSelect);  // b
  Import(list, 'h');
  EXPECT_EQ(ListSelection(list), (std::set<int>{1, 5}));
  EXPECT_EQ(ViewSelection(view), ListSelection(list));
}

// Every way the view's selection changes reaches the list.
TEST_F(JobListViewTest, TheUsersSelectionReachesTheList) {
  JobList list(jobs::LocalColumns());
  JobListView view(list);
  LoadStore(list);
  QItemSelectionModel* sel = view.ReportView()->selectionModel();
  Select(view, 1, 6, QItemSelectionModel::ClearAndSelect);
  Select(view, 3, 4, QItemSelectionModel::Toggle);  // Ctrl+click over two rows
  EXPECT_EQ(ListSelection(list), (std::set<int>{1, 2, 5, 6}));
  Select(view, 2, 5, QItemSelectionModel::Deselect);
  EXPECT_EQ(ListSelection(list), (std::set<int>{1, 6}));
  view.ReportView()->selectAll();
  EXPECT_EQ(list.SelectedCount(), 10);
  sel->clearSelection();
  EXPECT_EQ(list.SelectedCount(), 0);
  sel->setCurrentIndex(view.Model()->index(7, 0), QItemSelectionModel::SelectCurrent | QItemSelectionModel::Rows);
  EXPECT_EQ(ListSelection(list), (std::set<int>{7}));
  // What the list selects reaches the view.
  list.SetSelected(2, true);
  list.NotifySelection();
  EXPECT_EQ(ViewSelection(view), (std::set<int>{2, 7}));
}

}  // namespace
