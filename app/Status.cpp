/*
 * Builds a five-tab dialog over grouped job lists and turns a chosen group into a report on the
 * main window's server rows. The tab number ties the parts together: it indexes the lists, the
 * views, the remembered sorts and the group matching. Clicks in a view arrive through callbacks
 * set in the constructor. A detail report works by rewriting the selection of the main window's
 * server list and handing that list to the job report. The sync fills the lists and panel texts
 * from outside, reaching the window through frmStatus and skipping it when that is null.
 */
#include "app/Status.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QTabWidget>
#include <QToolBar>
#include <QTreeView>
#include <QVBoxLayout>

#include "app/ComFunc.h"
#include "app/Companions.h"
#include "app/JobListView.h"
#include "app/MainForm.h"
#include "app/ScreenFit.h"
#include "platform/dialogs.h"
#include "platform/fs.h"
#include "platform/env.h"
#include "platform/launch.h"

TfrmStatus* frmStatus = nullptr;

namespace {

constexpr char kReportFile[] = "status_summary.txt";

std::string Title() { return frmMainForm ? frmMainForm->TitleText : std::string("Tallowmere"); }

}  // namespace

TfrmStatus::TfrmStatus(QWidget* parent)
    : QDialog(parent),
      ListView1(statussum::TabColumns(0)),
      ListView2(statussum::TabColumns(1)),
      ListView3(statussum::TabColumns(2)),
      ListView4(statussum::TabColumns(3)),
      ListView5(statussum::TabColumns(4)),
      lists_{&ListView1, &ListView2, &ListView3, &ListView4, &ListView5} {
  setObjectName("frmStatus");
  setWindowTitle("Status Summary");
  setMinimumSize(100, 100);
  resize(461, 282);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);

  auto* tools = new QToolBar(this);
  tools->setObjectName("ToolBar1");
  // The slot parameter is auto because each lambda passed in has its own type; giving this to
  // connect as context ends the connection with the dialog.
  auto button = [&](const char* name, const char* caption, auto slot) {
    QAction* a = tools->addAction(caption);
    a->setObjectName(name);
    a->setToolTip(caption);
    connect(a, &QAction::triggered, this, slot);
  };
  tools->addSeparator();
  button("btnSummaryReport", "Summary Report", [this] { btnSummaryReportClick(); });
  button("btnDetailReport", "Detail Report", [this] { btnDetailReportClick(); });
  tools->addSeparator();
  button("btnHelp", "Help", [this] { btnHelpClick(); });
  tools->addSeparator();
  button("btnClose", "Close", [this] { btnCloseClick(); });
  layout->addWidget(tools);

  auto* popup = new QMenu(this);
  popup->setObjectName("PopupMenu1");
  popup->addAction("Summary Report", this, [this] { btnSummaryReportClick(); })->setObjectName("pmnuSummaryReport");
  popup->addSeparator();
  popup->addAction("Detail Report", this, [this] { btnDetailReportClick(); })->setObjectName("pmnuDetailReport");

  PageControl1 = new QTabWidget(this);
  PageControl1->setObjectName("PageControl1");
  const char* tabNames[] = {"TabStatus", "TabJobType", "TabDict", "TabTrans", "TabLoc"};
  const char* captions[] = {"Status", "Job Type", "Dictator", "Transcriptionist", "Location"};
  // The position in lists_, tabNames and captions is the tab number, and pages are added in that
  // order, so moving a tab means changing all three and the grouping code behind the number.
  for (int tab = 0; tab < statussum::kTabCount; ++tab) {
    auto* view = new JobListView(*lists_[tab], PageControl1);
    view->setObjectName(QString("ListView%1").arg(tab + 1));
    view->ReportView()->setSelectionMode(QAbstractItemView::SingleSelection);
    view->ReportView()->setDragEnabled(false);
    // The tab number is captured by value, since the loop variable is gone by the time a click
    // arrives.
    view->OnColumnClick = [this, tab](int column) { ListView1ColumnClick(tab, column); };
    view->OnDblClick = [this, tab] { ListDblClick(tab); };
    view->SetPopupMenu(popup);
    PageControl1->addTab(view, captions[tab]);
    PageControl1->widget(tab)->setProperty("tabSheet", tabNames[tab]);
    views_[tab] = view;
    WidenColumnsToCaptions(view->ReportView()->header());
  }
  layout->addWidget(PageControl1, 1);

  auto* bar = new QWidget(this);
  bar->setObjectName("StatusBar1");
  auto* barLayout = new QHBoxLayout(bar);
  barLayout->setContentsMargins(4, 2, 4, 2);
  const char* initial[] = {"Total Records: 0", "Total Size: 0", "Total Minutes: 0"};
  const int widths[] = {130, 120, 50};
  for (int i = 0; i < 3; ++i) {
    panels_[i] = new QLabel(initial[i], bar);
    panels_[i]->setMinimumWidth(widths[i]);
    // Only the last panel stretches, so it takes up the spare width while the first two stay
    // compact.
    barLayout->addWidget(panels_[i], i == 2 ? 1 : 0);
    StatusBar1.text[i] = initial[i];
  }
  layout->addWidget(bar);
  // Copies all three texts at once, so the hook need not know which panel changed. It is set after
  // the loop above, when every label it touches exists.
  StatusBar1.changed = [this] {
    for (int i = 0; i < 3; ++i) panels_[i]->setText(QString::fromStdString(StatusBar1.text[i]));
  };
}

// The pointer is cleared only if it refers to this window, so destroying a second instance leaves
// the registered one reachable.
TfrmStatus::~TfrmStatus() {
  if (frmStatus == this) frmStatus = nullptr;
}

std::array<jobs::JobList*, statussum::kTabCount> TfrmStatus::Lists() { return lists_; }

int TfrmStatus::CurrentTab() const { return PageControl1->currentIndex(); }
void TfrmStatus::SetCurrentTab(int tab) { PageControl1->setCurrentIndex(tab); }

void TfrmStatus::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // Centres the window on its parent at each show event, so a position the user dragged it to is
  // lost once it is hidden and shown again. With a parent at (100, 100) sized 800x600 and this
  // window at 461x282, the centres are (499, 399) and (230, 140), which puts the corner at (269,
  // 259).
  if (QWidget* owner = parentWidget()) move(owner->geometry().center() - rect().center());
}

void TfrmStatus::SetSortColumn(int tab, bool ascending, int column) {
  statussum::SortTab(*lists_[tab], tab, ascending, column, Sort);
}

// The direction is kept per tab, not per column: on a tab now sorted ascending by column 0, a
// first click on column 2 sorts that column descending.
void TfrmStatus::ListView1ColumnClick(int tab, int column) { SetSortColumn(tab, !Sort.ascending[tab], column); }

void TfrmStatus::ListDblClick(int tab) {
  jobs::JobList& groups = *lists_[tab];
  const std::vector<int> selected = groups.SelectedRows();
  if (selected.empty() || !frmMainForm) {
    platform::dialogs().MessageBox("No jobs have been selected.", Title(),
                                   platform::MB_OK | platform::MB_ICONINFORMATION);
    return;
  }
  const jobs::JobRow& group = groups.Row(selected.front());
  jobs::JobList& server = frmMainForm->ListView2;
  // Every server row is set or unset, so whatever the user had selected in the main window is
  // replaced by the group's rows. Only the first selected group counts, and listeners are told
  // once after the loop, not per row.
  for (int i = 0; i < server.Count(); ++i)
    server.SetSelected(i, statussum::GroupMatches(tab, group, server.Row(i)));
  server.NotifySelection();
  if (frmComFunc) frmComFunc->JobReport(server);
  // After a status report the main selection is emptied again; for the other four groupings the
  // matching rows stay selected.
  if (tab == statussum::kTabStatus) {
    server.ClearSelection();
    server.NotifySelection();
  }
}

void TfrmStatus::btnDetailReportClick() {
  if (!frmMainForm ||
      !frmMainForm->SessionOpen(Title(), false,
                                "You must be connected to the FTP site in order to create the detail report.",
                                platform::MB_OK | platform::MB_ICONEXCLAMATION))
    return;
  ListDblClick(CurrentTab());
}

void TfrmStatus::btnSummaryReportClick() {
  const int tab = CurrentTab();
  // Takes the record and minute panels as they are displayed, captions included. These are totals
  // over the whole server list, so they are the same whichever tab is reported.
  const std::string text = statussum::SummaryReportText(tab, *lists_[tab], StatusBar1.text[0], StatusBar1.text[2]);
  jobs::WriteAndOpenReport(
      kReportFile, text, "Error2",
      [](const std::string& line) {
        if (frmComFunc) frmComFunc->WriteLog(line);
      },
      OpenOrReport);
}

void TfrmStatus::btnHelpClick() {
  platform::dialogs().MessageBox(
      "The Status Summary window displays a summary view of files on the FTP server.  Tallowmere must be connected "
      "to the FTP site to display the status summary.  Columns can be sorted by clicking on the column header.  "
      "Detail reports can be run by clicking on items in the list or by clicking on the Detail Report button in the "
      "tool bar.  Summary reports can be run by clicking on the Summary Report button in the tool bar.",
      "What is the Status Summary window?", platform::MB_OK | platform::MB_ICONINFORMATION);
}

// Hiding keeps the object, and with it the lists and sorts, so a sync can go on filling the window
// while it is out of sight.
void TfrmStatus::btnCloseClick() { hide(); }

void TfrmMainForm::mnuStatusClick() {
  if (!frmStatus) return;
  frmStatus->show();
  // For a window that is already visible show() changes nothing, so raising and activating are
  // what bring it back from behind others.
  frmStatus->raise();
  frmStatus->activateWindow();
}
