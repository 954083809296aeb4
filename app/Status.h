#pragma once
// The "Status Summary" window: the server list grouped by status, job type,
// dictator, transcriptionist and location (filled by the status sync), with the
// detail report of a group and the summary report of a tab. Made once at start,
// shown without being modal, hidden by Close.
#include <QDialog>

#include <array>
#include <string>

#include "app/core/LocalJobList.h"
#include "app/core/StatusSummary.h"

class JobListView;
class QLabel;
class QShowEvent;
class QTabWidget;

class TfrmStatus : public QDialog {
  Q_OBJECT

 public:
  explicit TfrmStatus(QWidget* parent = nullptr);
  ~TfrmStatus() override;

  // The list of a tab (0 status ... 4 location).
  jobs::JobList& List(int tab) { return *lists_[tab]; }
  std::array<jobs::JobList*, statussum::kTabCount> Lists();
  JobListView* View(int tab) const { return views_[tab]; }
  int CurrentTab() const;
  void SetCurrentTab(int tab);

  // Sorts a tab's list and remembers the sort for the tab.
  void SetSortColumn(int tab, bool ascending, int column);
  // A header click: the tab's direction flips, whichever column was clicked.
  void ListView1ColumnClick(int tab, int column);
  // Double-click on a group: the job report over the matching server rows.
  void ListDblClick(int tab);
  void btnSummaryReportClick();
  void btnDetailReportClick();
  void btnHelpClick();
  void btnCloseClick();
  // The sorts as the window starts with them (column 0; status descending, the rest ascending).
  void ResetSorts() { Sort = {}; }

  statussum::SortMemory Sort;
  // Panels 0-2: "Total Records:  ", "Total Size:  ", "Total Minutes:  ".
  jobs::StatusPanels StatusBar1;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  jobs::JobList ListView1, ListView2, ListView3, ListView4, ListView5;
  std::array<jobs::JobList*, statussum::kTabCount> lists_;
  std::array<JobListView*, statussum::kTabCount> views_{};
  std::array<QLabel*, 3> panels_{};
  QTabWidget* PageControl1 = nullptr;
};

extern TfrmStatus* frmStatus;
