// TfrmMainForm::BuildLayout and its helpers: the main window's controls.
#include <QApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QProgressBar>
#include <QResizeEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QSplitter>
#include <QStatusBar>
#include <QToolBar>
#include <QTreeView>
#include <QVBoxLayout>

#include <algorithm>
#include <map>
#include <tuple>

#include "app/Busy.h"
#include "app/Images.h"
#include "app/ComFunc.h"
#include "app/JobListView.h"
#include "app/MainForm.h"
#include "app/MainMenus.h"
#include "app/PanelStrip.h"
#include "app/Progress.h"
#include "platform/text.h"

namespace {

// The panels' texts are Windows-1252; a file or folder name in them, as
// platform::PathText writes it, shows all its letters.
QString Ui(const std::string& text) { return QString::fromStdString(platform::ShownText(text)); }

// The main status bar's and the FTP status bar's panels show a StatusPanels model.
void BindPanels(jobs::StatusPanels& panels, PanelStrip* strip) {
  panels.changed = [&panels, strip] {
    for (size_t i = 0; i < strip->Labels().size() && i < panels.text.size(); ++i)
      strip->SetText(i, Ui(panels.text[i]));
  };
  panels.changed();
}

}  // namespace

// ---------------------------------------------------------------- building

void TfrmMainForm::BuildLayout() {
  setFont(QFont("MS Sans Serif", 8));
  resize(550, 401);
  setMinimumHeight(300);

  // The shared windows the transfers and long loops show.
  if (!frmProgress) frmProgress = new TfrmProgress(this);
  if (!frmBusy) frmBusy = new TfrmBusy(this);
  frmProgress->OnStart = [this] {
    if (ProgressBar1) ProgressBar1->setValue(0);
  };
  frmProgress->FileNumbers = [this] { return std::pair{TransferFileNumber, TransferFileCount}; };
  frmProgress->OnCancel = [this] {
    TransferCancelled = true;
    if (frmComFunc) frmComFunc->FtpInterrupt();
  };
  frmBusy->OnShow = [this] { BusyCancelled = false; };
  frmBusy->OnCancel = [this] {
    BusyCancelled = true;
    if (frmComFunc) frmComFunc->FtpInterrupt();
  };

  auto* menuBar = new QMenuBar(this);
  menuBar->setObjectName("MainMenu1");
  mainmenus::BuildMainMenu(this, menuBar);
  setMenuBar(menuBar);
  // Select All is hidden in the menu, but its shortcut must still work: the window
  // carries an action of its own for Ctrl+A.
  auto* selectAll = new QAction(this);
  selectAll->setObjectName("SelectAll1Shortcut");
  selectAll->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_A));
  selectAll->setShortcutContext(Qt::WindowShortcut);
  connect(selectAll, &QAction::triggered, this, [this] { RunCommand("SelectAll1Click", "SelectAll1"); });
  addAction(selectAll);

  auto* toolBar = new QToolBar(this);
  toolBar->setObjectName("ToolBar1");
  toolBar->setMovable(false);
  toolBar->setFloatable(false);
  toolBar->setIconSize(QSize(16, 16));
  toolBar->setFixedHeight(29);
  mainmenus::BuildToolBar(this, toolBar);
  addToolBar(Qt::TopToolBarArea, toolBar);

  auto* popup1 = new QMenu(this);
  popup1->setObjectName("PopupMenu1");
  mainmenus::BuildPopupMenu(this, popup1, mainmenus::LocalPopupMenu());
  auto* popup2 = new QMenu(this);
  popup2->setObjectName("PopupMenu2");
  mainmenus::BuildPopupMenu(this, popup2, mainmenus::ServerPopupMenu());

  auto* central = new QWidget(this);
  auto* column = new QVBoxLayout(central);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  // Panel1: the FTP status bar, and over its start the transfer progress bar.
  auto* panel1 = new QWidget(central);
  panel1->setObjectName("Panel1");
  panel1->setFixedHeight(20);
  auto* ftpRow = new QHBoxLayout(panel1);
  ftpRow->setContentsMargins(0, 0, 0, 0);
  auto* ftpPanels = new PanelStrip(panel1, {{90, "FTP Server Files"}, {250, "Status"}, {100, "Message"}});
  ftpRow->addWidget(ftpPanels, 1);
  StatusBarFTP.text = {"FTP Server Files", "Status", "Message", ""};
  BindPanels(StatusBarFTP, ftpPanels);
  ProgressBar1 = new QProgressBar(panel1);
  ProgressBar1->setObjectName("ProgressBar1");
  ProgressBar1->setRange(0, 100);
  ProgressBar1->setTextVisible(false);
  ProgressBar1->setGeometry(0, 1, 91, 17);
  ProgressBar1->hide();
  column->addWidget(panel1);

  // The server list on top, the local list below, the splitter between them.
  Splitter1 = new QSplitter(Qt::Vertical, central);
  Splitter1->setObjectName("Splitter1");
  Splitter1->setChildrenCollapsible(false);
  Splitter1->setHandleWidth(20);
  Splitter1->setOpaqueResize(false);  // the splitter moves as a line, the lists follow on release
  ListView2View = new JobListView(ListView2, Splitter1);
  ListView2View->setObjectName("ListView2");
  ListView2View->setMinimumSize(100, 80);
  ListView2View->SetPopupMenu(popup2);
  ListView1View = new JobListView(ListView1, Splitter1);
  ListView1View->setObjectName("ListView1");
  ListView1View->SetPopupMenu(popup1);
  Splitter1->addWidget(ListView2View);
  Splitter1->addWidget(ListView1View);
  Splitter1->setStretchFactor(0, 0);
  Splitter1->setStretchFactor(1, 1);
  auto* label = new QLabel("Local Files", Splitter1->handle(1));
  label->setObjectName("lblLocalFiles");
  lblLocalFiles = label;
  Splitter1Moved();
  connect(Splitter1, &QSplitter::splitterMoved, this, [this] { Splitter1Moved(); });
  column->addWidget(Splitter1, 1);
  setCentralWidget(central);
  SetServerListHeight(serverListHeight_);

  // List events, the same handlers for both lists.
  for (auto [view, name] : {std::pair{ListView1View, std::string("ListView1")}, std::pair{ListView2View, std::string("ListView2")}}) {
    jobs::JobList* list = &view->List();
    view->OnClick = [this, list] { ListView1Click(*list); };
    view->OnColumnClick = [this, list](int col) { ListView1ColumnClick(*list, col); };
    view->OnDblClick = [this, name] { RunCommand(name + "DblClick", name); };
    if (view == ListView1View)
      view->OnKeyDown = [this](int key) { ListView1KeyDown(key); };
    else
      view->OnKeyDown = [this](int key) { ListView2KeyDown(key); };
    JobListView* target = view;
    view->AcceptsJobDrag = [this, target](JobListView* source) { return AcceptsJobDrag(target, source); };
    view->OnJobDrop = [this, target] { JobDragDrop(target); };
    view->OnOtherDrop = [this](QDropEvent* e) {
      if (!acceptDrops()) return;
      if (e->type() == QEvent::Drop)
        dropEvent(e);
      else if (e->type() == QEvent::DragEnter)
        dragEnterEvent(static_cast<QDragEnterEvent*>(e));
      else if (e->mimeData()->hasUrls())
        e->acceptProposedAction();
    };
  }

  // The selection summary follows its list after every change of the list's rows or
  // selection (a load, a removal, a command's selection), made by a command or the user.
  for (JobListView* view : {ListView1View, ListView2View}) {
    jobs::JobList* list = &view->List();
    connect(view->Model(), &JobListModel::modelSelectionChanged, this, [this, list] {
      if (list == summaryList_) ShowSelectionSummary(false);
    });
  }

  // The check marks of View > Report / List follow the list's view style.
  for (auto [view, report, listItem] : {std::tuple{ListView1View, "Report1", "List1"},
                                        std::tuple{ListView2View, "Report2", "List2"}}) {
    auto* r = findChild<QAction*>(report);
    auto* l = findChild<QAction*>(listItem);
    JobListView* v = view;
    connect(v->Model(), &JobListModel::viewStyleChanged, this, [v, r, l] {
      const bool reportView = v->List().ReportView();
      if (r) r->setChecked(reportView);
      if (l) l->setChecked(!reportView);
    });
  }

  // StatusBar1: counts and selection, size totals, time totals, scheduler countdown.
  auto* status = new QStatusBar(this);
  status->setObjectName("StatusBar1");
  status->setSizeGripEnabled(false);
  status->setFixedHeight(19);
  auto* panels = new PanelStrip(status, {{170, "Jobs:"}, {120, "Size:"}, {150, "Length:"}, {250, "FTP:"}});
  status->addWidget(panels, 1);
  StatusBar1.text = {"Jobs:", "Size:", "Length:", "FTP:"};
  BindPanels(StatusBar1, panels);
  setStatusBar(status);
}

QObject* TfrmMainForm::Control(const std::string& name) const {
  const QString n = QString::fromStdString(name);
  if (objectName() == n) return const_cast<TfrmMainForm*>(this);
  // The progress and busy windows are children of this window but their controls
  // ("ProgressBar1", "CancelBtn" ...) are not the main window's.
  for (QObject* o : findChildren<QObject*>(n)) {
    bool inDialog = false;
    for (QObject* p = o; p && p != this; p = p->parent())
      if (p == frmProgress || p == frmBusy) inDialog = true;
    if (!inDialog) return o;
  }
  return nullptr;
}

int TfrmMainForm::ServerListHeight() const {
  if (Splitter1 && Splitter1->isVisible()) return Splitter1->sizes().value(0);
  return serverListHeight_;
}

void TfrmMainForm::SetServerListHeight(int height) {
  serverListHeight_ = std::max(height, 80);
  if (!Splitter1) return;
  const int total = std::max(Splitter1->height(), serverListHeight_ + 200);
  Splitter1->setSizes({serverListHeight_, total - serverListHeight_});
}

int TfrmMainForm::FirstColumnWidth(int list) const {
  JobListView* view = list == 2 ? ListView2View : ListView1View;
  if (view) return view->ReportView()->columnWidth(0);
  return firstColumnWidth_[list == 2 ? 1 : 0];
}

void TfrmMainForm::SetFirstColumnWidth(int list, int width) {
  firstColumnWidth_[list == 2 ? 1 : 0] = width;
  JobListView* view = list == 2 ? ListView2View : ListView1View;
  if (view) view->ReportView()->setColumnWidth(0, width);
  (list == 2 ? ListView2 : ListView1).SetColumnWidth(0, width);
}

void TfrmMainForm::ApplyColumnCaptions() {
  ListView1.SetColumnCaption(21, MiscField1);
  ListView1.SetColumnCaption(22, MiscField2);
  if (FMS) ListView1.SetColumnCaption(16, "Consultant ID");
}

bool TfrmMainForm::ProgressWindowVisible() const { return frmProgress && frmProgress->isVisible(); }

bool TfrmMainForm::BringProgressToFront() const {
  if (!ProgressWindowVisible()) return false;
  frmProgress->raise();
  frmProgress->activateWindow();
  return true;
}

// ---------------------------------------------------------------- handlers

void TfrmMainForm::ListView1Click(jobs::JobList& list) {
  summaryList_ = &list;
  ShowSelectionSummary(true);
}

void TfrmMainForm::ShowSelectionSummary(bool always) {
  jobs::StatusPanels summary;
  jobs::ShowSelectionSummary(*summaryList_, VoiceSizes(), summary);
  std::array<std::string, 3> texts;
  std::copy_n(summary.text.begin(), 3, texts.begin());
  if (!always && texts == summaryShown_) return;
  summaryShown_ = texts;
  for (int p = 0; p < 3; ++p) StatusBar1.Set(p, texts[p]);
}

void TfrmMainForm::ListView1ColumnClick(jobs::JobList& list, int column) {
  if (!frmComFunc) return;
  // One direction flag per list, kept with the saved sort state: the server list
  // may not have been sorted yet when its header is first clicked.
  const int ascending = &list == &ListView2 ? frmComFunc->Ascending2 : frmComFunc->Ascending1;
  frmComFunc->SetSortColumn(list, ascending == 0, column);
}

void TfrmMainForm::Report1Click() { ListView1.SetReportView(true); }
void TfrmMainForm::List1Click() { ListView1.SetReportView(false); }
void TfrmMainForm::Report2Click() { ListView2.SetReportView(true); }
void TfrmMainForm::List2Click() { ListView2.SetReportView(false); }

void TfrmMainForm::pmnuRefresh1Click() {
  if (frmComFunc) frmComFunc->LoadLocalJobs("");
}

void TfrmMainForm::SelectAll1Click() {
  if (!frmComFunc) return;
  frmComFunc->SelectAllJobs();
  // The summary follows the list whose rows were selected, as after a click in it.
  for (JobListView* view : {ListView1View, ListView2View})
    if (view && view->HasInputFocus()) ListView1Click(view->List());
}

void TfrmMainForm::ChangeSize() {
  const int h = jobs::ServerListHeightAfterResize(height(), ServerListHeight());
  if (h != ServerListHeight()) SetServerListHeight(h);
}

void TfrmMainForm::Splitter1Moved() {
  if (lblLocalFiles) lblLocalFiles->move(9, jobs::LocalFilesLabelTop(0));
}

void TfrmMainForm::FormPaint() { Splitter1Moved(); }

void TfrmMainForm::resizeEvent(QResizeEvent* event) {
  QMainWindow::resizeEvent(event);
  ChangeSize();
}

void TfrmMainForm::paintEvent(QPaintEvent* event) {
  QMainWindow::paintEvent(event);
  FormPaint();
}

jobs::VoiceSizes TfrmMainForm::VoiceSizes() const { return {WavSize, DssSize, Mp3Size, VoxSize}; }

jobs::JobStoreSettings TfrmMainForm::JobStoreSettings() const {
  jobs::JobStoreSettings s;
  s.jobTypeCount = JobTypeCount;
  s.voiceExts = VoiceExts + AddlExt1 + AddlExt2;
  s.docExts = DocExts;
  s.sizes = VoiceSizes();
  s.users = &UserList;
  s.monthNameDates = MonthNameDateFlag;
  if (frmComFunc) {
    s.filterDays = frmComFunc->FilterDays;
    s.host = frmComFunc->Host;
  }
  return s;
}
