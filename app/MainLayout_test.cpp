// The main window's controls, menus and commands, and the progress, busy and
// tips windows, on the offscreen platform with a private data folder.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QListView>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QStatusBar>
#include <QTimer>
#include <QToolBar>
#include <QTreeView>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>

#include "tests/support/AppTestEnv.h"
#include "app/Busy.h"
#include "app/ComFunc.h"
#include "app/JobListView.h"
#include "app/MainForm.h"
#include "app/MainMenus.h"
#include "app/Progress.h"
#include "app/Status.h"
#include "app/Tips.h"
#include "platform/clock.h"
#include "platform/dialogs.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "platform/ini.h"
#include "platform/registry.h"
#include "tests/support/fixtures.h"

namespace {

using Trace = std::vector<std::pair<std::string, std::string>>;

class MainWindowTest : public apptest::ProgramTest {
 protected:
  void SetUp() override {
    ProgramTest::SetUp();
    platform::CreateFolders(data + "/type1");
  }

  void Start(const std::string& ini = "") {
    UseDataFolder(ini);
    ProgramTest::Start();
    frmMainForm->CommandTrace = [this](const std::string& h, const std::string& s) { trace_.push_back({h, s}); };
  }

  void Job(const std::string& name, std::size_t size) {
    tmtest::WriteFile(tmp / ("data/type1/" + name), std::string(size, 'x'));
  }

  template <typename T>
  T* Named(const char* name) {
    return qobject_cast<T*>(frmMainForm->Control(name));
  }

  // The visible entries of a menu: captions, "-" for separators.
  static std::vector<std::string> VisibleEntries(QMenu* menu) {
    std::vector<std::string> out;
    for (QAction* a : menu->actions())
      if (a->isVisible()) out.push_back(a->isSeparator() ? "-" : a->text().toStdString());
    return out;
  }

  Trace trace_;
};

TEST_F(MainWindowTest, MenusOfTheEditionShowExactlyTheirItemsInOrder) {
  Start();
  std::vector<std::string> tops;
  for (QAction* a : frmMainForm->menuBar()->actions())
    if (a->isVisible()) tops.push_back(a->text().toStdString());
  EXPECT_EQ(tops, (std::vector<std::string>{"&File", "&Connection", "&File Transfer", "&Tools", "&Help"}));

  struct Case {
    const char* menu;
    std::vector<std::string> items;
  };
  const Case cases[] = {
      {"mnuFile",
       {"Record Sound File", "Play &Sound File", "-", "View Attached &Documents", "P&roperties", "-", "&Find",
        "Find Next", "&Quick Report", "&Custom Report", "-", "Create &Message File", "-", "E&xit"}},
      {"Connection1", {"Connect to &FTP", "-"}},
      {"FileTransfer1",
       {"Upload &New Files", "Upload &Selected Files", "-", "Download New Files", "Download Selected Files"}},
      {"Tools1",
       {"&Document Manager", "View Document &Folder", "-", "&Status Summary", "-", "&View Log", "&Clear Log", "-",
        "&Purge Local Files", "-", "Import Files", "-", "&Settings"}},
      {"Help1", {"&Contents", "Online Help", "-", "-", "&About"}},
      {"PopupMenu1",
       {"&Play Sound File", "Show in Folder", "-", "&View Attached Documents", "Properties", "-",
        "Upload New Files", "Upload Selected Files", "-", "Change Status To", "Move Files To",
        "Delete Seleted Files", "-", "View", "-", "&Report of Local Files", "-", "Refresh"}},
      {"PopupMenu2",
       {"View &Attachments", "-", "Download &New Files", "Download &Selected Files", "-", "&View", "-",
        "Report on &FTP Files", "-", "&Delete File", "&Refresh"}},
      {"pmnuChangeStatus", {"New", "Stat"}},
      {"pmnuView1", {"Report", "List"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.menu);
    QMenu* menu = Named<QMenu>(c.menu);
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(VisibleEntries(menu), c.items);
  }

  // Shortcuts and the mnemonics of the captions.
  const std::pair<const char*, const char*> shortcuts[] = {
      {"mnuTunewell", "Ctrl+S"}, {"mnuEditWordDoc", "Ctrl+D"}, {"mnuProperties", "Ctrl+R"},
      {"mnuFind", "Ctrl+F"},     {"mnuFindNext", "F3"},         {"mnuCustomReport", "Ctrl+C"},
      {"mnuMessageFile", "Ctrl+M"}, {"SelectAll1", "Ctrl+A"}};
  for (auto [name, key] : shortcuts) {
    QAction* a = Named<QAction>(name);
    ASSERT_NE(a, nullptr) << name;
    EXPECT_EQ(a->shortcut(), QKeySequence(QString::fromLatin1(key))) << name;
  }
  // The job types of the "Move Files To" submenu come from the start-up.
  EXPECT_EQ(VisibleEntries(Named<QMenu>("pmnuChangeType")).size(), 9u);
}

TEST_F(MainWindowTest, OtherEditionsControlsStayHidden) {
  Start();
  frmMainForm->show();
  QApplication::processEvents();
  for (const char* name : {"mnuOrphanFiles", "N21", "mnuCreateFolders", "N12", "pmnuMoveFiles", "N16",
                           "mnuPurgeFTPFiles", "btnPurgeFTPFiles", "mnuShowTips", "N5", "mnuUpdates", "SelectAll1"}) {
    QAction* a = Named<QAction>(name);
    ASSERT_NE(a, nullptr) << name;
    EXPECT_FALSE(a->isVisible()) << name;
  }
  EXPECT_FALSE(Named<QMenu>("Security1")->menuAction()->isVisible());

  std::vector<std::string> hints;
  for (QAction* a : Named<QToolBar>("ToolBar1")->actions())
    if (a->isVisible()) hints.push_back(a->toolTip().toStdString());
  EXPECT_EQ(hints, (std::vector<std::string>{
                       "Connect to " + frmComFunc->Host, "Upload New Files", "Upload Selected Files",
                       "Download New Files", "Download Selected Files", "Document Manager", "Status Summary",
                       "Play Sound File", "View Attached Documents", "Properties", "Purge Local Files", "Find",
                       "Quick Report", "Custom Report", "Import Files", "Settings", "Tips", "Help", "About"}));
}

TEST_F(MainWindowTest, EveryCommandReachesItsHandler) {
  Start();
  // Each control with a command and the handler it runs, as the window's design
  // gives them: (handler, control) in the order the test triggers them.
  const Trace expected = {
      // main menu
      {"mnuRecordFileClick", "mnuRecordFile"}, {"mnuTunewellClick", "mnuTunewell"},
      {"mnuEditWordDocClick", "mnuEditWordDoc"}, {"mnuPropertiesClick", "mnuProperties"},
      {"mnuFindClick", "mnuFind"}, {"mnuFindNextClick", "mnuFindNext"},
      {"mnuQuickReportClick", "mnuQuickReport"}, {"mnuCustomReportClick", "mnuCustomReport"},
      {"mnuMessageFileClick", "mnuMessageFile"}, {"mnuExitClick", "mnuExit"},
      {"mnuConnectToFTPClick", "mnuConnectToFTP"}, {"SelectAll1Click", "SelectAll1"},
      {"mnuUploadNewClick", "mnuUploadNew"}, {"mnuUploadSelClick", "mnuUploadSel"},
      {"mnuDownloadNewClick", "mnuDownloadNew"}, {"mnuDownloadSelClick", "mnuDownloadSel"},
      {"mnuFoliodeskClick", "mnuFoliodesk"}, {"ViewAllAttachments1Click", "ViewAllAttachments1"},
      {"mnuStatusClick", "mnuStatus"}, {"ViewLog1Click", "ViewLog1"}, {"ClearLog1Click", "ClearLog1"},
      {"mnuPurgeFTPFilesClick", "mnuPurgeFTPFiles"}, {"mnuPurgeLocalFilesClick", "mnuPurgeLocalFiles"},
      {"mnuOrphanFilesClick", "mnuOrphanFiles"}, {"mnuImportFilesClick", "mnuImportFiles"},
      {"mnuCreateFoldersClick", "mnuCreateFolders"}, {"mnuSettingsClick", "mnuSettings"},
      {"Users1Click", "Users1"}, {"SetPermissions1Click", "SetPermissions1"},
      {"GetPermissions1Click", "GetPermissions1"}, {"RemovePermissions1Click", "RemovePermissions1"},
      {"mnuContentsClick", "mnuContents"}, {"mnuOnlineHelpClick", "mnuOnlineHelp"},
      {"mnuShowTipsClick", "mnuShowTips"}, {"mnuUpdatesClick", "mnuUpdates"}, {"mnuAboutClick", "mnuAbout"},
      // local list's pop-up menu
      {"mnuTunewellClick", "pmnuPlaySoundFile"}, {"pmnuShowFolderClick", "pmnuShowFolder"},
      {"mnuEditWordDocClick", "pmnuEditWordDoc"}, {"mnuPropertiesClick", "pmnuProperties"},
      {"mnuUploadNewClick", "pmnuUploadNew"}, {"mnuUploadSelClick", "pmnuUploadSel"}, {"StatusToClick", "New1"},
      {"StatusToClick", "Stat1"}, {"pmnuDeleteFile1Click", "pmnuDeleteFile1"}, {"Report1Click", "Report1"},
      {"List1Click", "List1"}, {"pmnuReport2Click", "pmnuReport1"}, {"pmnuRefresh1Click", "pmnuRefresh1"},
      // server list's pop-up menu
      {"pmnuViewAttachClick", "pmnuViewAttach"}, {"mnuDownloadNewClick", "pmnuDownloadNew"},
      {"mnuDownloadSelClick", "pmnuDownloadSel"}, {"pmnuMoveFilesClick", "pmnuMoveFiles"},
      {"Report2Click", "Report2"}, {"List2Click", "List2"}, {"pmnuReport2Click", "pmnuReport2"},
      {"pmnuDeleteFile2Click", "pmnuDeleteFile2"}, {"pmnuRefresh2Click", "pmnuRefresh2"},
      // tool bar
      {"ConnectButtonClick", "ConnectButton"}, {"mnuUploadNewClick", "btnUploadNew"},
      {"mnuUploadSelClick", "btnUploadSel"}, {"mnuDownloadNewClick", "btnDownloadNew"},
      {"mnuDownloadSelClick", "btnDownloadSel"}, {"mnuFoliodeskClick", "btnFoliodesk"},
      {"mnuStatusClick", "btnStatusSummary"}, {"btnTunewellClick", "btnTunewell"},
      {"mnuEditWordDocClick", "btnEditWordDoc"}, {"mnuPropertiesClick", "btnProperties"},
      {"mnuPurgeFTPFilesClick", "btnPurgeFTPFiles"}, {"mnuPurgeLocalFilesClick", "btnPurgeLocalFiles"},
      {"mnuFindClick", "btnFind"}, {"mnuQuickReportClick", "btnQuickReport"},
      {"mnuCustomReportClick", "btnCustomReport"}, {"mnuImportFilesClick", "btnImportFiles"},
      {"mnuSettingsClick", "btnSettings"}, {"mnuShowTipsClick", "btnTips"}, {"mnuContentsClick", "btnHelp"},
      {"mnuAboutClick", "btnAbout"},
  };
  std::vector<QAction*> actions;
  std::set<std::string> listed;
  for (const auto& [handler, name] : expected) {
    QAction* a = Named<QAction>(name.c_str());
    ASSERT_NE(a, nullptr) << name;
    actions.push_back(a);
    listed.insert(name);
  }
  // No control of the window's tables runs a command that the list above lacks.
  std::function<void(const std::vector<mainmenus::MenuItem>&)> walk = [&](const auto& items) {
    for (const auto& m : items) {
      walk(m.items);
      if (!m.handler.empty()) { EXPECT_TRUE(listed.count(m.name)) << m.name << " runs " << m.handler; }
    }
  };
  for (const auto& top : mainmenus::MainMenu()) walk(top.items);
  walk(mainmenus::LocalPopupMenu());
  walk(mainmenus::ServerPopupMenu());
  for (const auto& b : mainmenus::ToolButtons()) EXPECT_TRUE(listed.count(b.name)) << b.name << " runs " << b.handler;

  // Commands that reach for the server find nothing listening on this machine.
  frmComFunc->Host = "127.0.0.1";
  frmComFunc->FTPPort = 9;
  // Commands that open a modal window (tips, login) are answered at once.
  QTimer closer;
  QObject::connect(&closer, &QTimer::timeout, [] {
    if (QWidget* w = QApplication::activeModalWidget()) w->close();
  });
  closer.start(10);
  for (QAction* a : actions) a->trigger();
  closer.stop();
  EXPECT_EQ(trace_, expected);

  // The view commands acted: the last ones triggered were Report after List.
  EXPECT_TRUE(frmMainForm->ListView1.ReportView());
  frmMainForm->RunCommand("List1Click");
  EXPECT_FALSE(frmMainForm->ListView1.ReportView());
  EXPECT_EQ(frmMainForm->ListView1View->currentWidget(), frmMainForm->ListView1View->ListView());
  EXPECT_TRUE(Named<QAction>("List1")->isChecked());
  EXPECT_FALSE(Named<QAction>("Report1")->isChecked());
  frmMainForm->RunCommand("Report1Click");
  EXPECT_EQ(frmMainForm->ListView1View->currentWidget(), frmMainForm->ListView1View->ReportView());
  EXPECT_TRUE(Named<QAction>("Report1")->isChecked());
  EXPECT_FALSE(Named<QAction>("List1")->isChecked());
  // Reloading the list puts it back in report view.
  frmMainForm->RunCommand("List1Click");
  frmMainForm->RunCommand("pmnuRefresh1Click");
  EXPECT_TRUE(frmMainForm->ListView1.ReportView());
  EXPECT_TRUE(Named<QAction>("Report1")->isChecked());
  frmMainForm->RunCommand("List2Click");
  EXPECT_FALSE(frmMainForm->ListView2.ReportView());
  EXPECT_TRUE(Named<QAction>("List2")->isChecked());
  EXPECT_TRUE(frmMainForm->ListView1.ReportView());
  // A handler that is not built yet does nothing and does not fail.
  frmMainForm->RunCommand("mnuUploadSelClick");
}

// Commands whose handlers are not built yet must neither act nor show anything:
// no box, no window, no file touched, the list and its status bar as they were.
TEST_F(MainWindowTest, CommandsWithoutAHandlerDoNothingAndShowNothing) {
  Job("N 0307-001-1234 0000 07 a.wav", 60 * 1024);
  Job("T 0307-002-1234 0000 07 b.wav", 60 * 1024);
  Start();
  frmMainForm->show();
  frmMainForm->ListView1.SetSelected(0, true);
  QApplication::processEvents();

  auto snapshot = [this] {
    std::vector<std::string> files;
    for (const auto& e : std::filesystem::recursive_directory_iterator(data))
      files.push_back(e.path().string() +
                      (e.is_regular_file() ? " " + std::to_string(std::hash<std::string>{}(tmtest::ReadFile(e.path())))
                                           : std::string()));
    std::sort(files.begin(), files.end());
    for (const auto& r : frmMainForm->ListView1.Rows()) files.push_back(r.caption + (r.selected ? " *" : ""));
    for (const auto& t : frmMainForm->StatusBar1.text) files.push_back(t);
    return files;
  };
  const auto before = snapshot();

  // Every handler name the window binds, less the ones built.
  std::set<std::string> names;
  std::function<void(const std::vector<mainmenus::MenuItem>&)> walk = [&](const auto& items) {
    for (const auto& m : items) {
      walk(m.items);
      if (!m.handler.empty()) names.insert(m.handler);
    }
  };
  for (const auto& top : mainmenus::MainMenu()) walk(top.items);
  walk(mainmenus::LocalPopupMenu());
  walk(mainmenus::ServerPopupMenu());
  for (const auto& b : mainmenus::ToolButtons()) names.insert(b.handler);
  for (const char* event : {"ListView2DblClick", "ListView2KeyDown"}) names.insert(event);
  for (const auto& bound : mainmenus::BoundHandlers()) names.erase(bound);
  ASSERT_FALSE(names.empty());

  std::vector<std::string> windows;
  QTimer watcher;
  QObject::connect(&watcher, &QTimer::timeout, [&] {
    if (QWidget* w = QApplication::activeModalWidget()) {
      windows.push_back(w->windowTitle().toStdString());
      w->close();
    }
  });
  watcher.start(5);
  for (const auto& h : names) {
    SCOPED_TRACE(h);
    frmMainForm->RunCommand(h, "test");
    QApplication::processEvents();
    for (QWidget* w : QApplication::topLevelWidgets())
      if (w != frmMainForm && w->isVisible() && !qobject_cast<QMenu*>(w))
        windows.push_back(w->objectName().toStdString());
  }
  QApplication::processEvents();
  watcher.stop();

  EXPECT_TRUE(windows.empty()) << windows.front();
  EXPECT_TRUE(dialogs.boxes.empty()) << dialogs.boxes.front().text;
  EXPECT_EQ(snapshot(), before);

  // The job types of "Move Files To" reach their command, which asks first.
  dialogs.QueueAnswer(platform::IDNO);
  for (QAction* a : Named<QMenu>("pmnuChangeType")->actions())
    if (a->text() == "type2") a->trigger();
  EXPECT_EQ(MessageTexts(), std::vector<std::string>{"Do you wish to move the selected file(s) to type2?"});
  EXPECT_EQ(snapshot(), before);
}

// The menu shortcuts work while a job list has the focus, as they do elsewhere
// in the window (the lists must not keep Ctrl+C or Ctrl+A for themselves).
TEST_F(MainWindowTest, MenuShortcutsReachTheirCommandsFromTheLists) {
  Start();
  frmMainForm->show();
  frmMainForm->activateWindow();
  QApplication::processEvents();
  struct Case {
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    const char* handler;
  };
  const Case cases[] = {
      {Qt::Key_S, Qt::ControlModifier, "mnuTunewellClick"},    {Qt::Key_D, Qt::ControlModifier, "mnuEditWordDocClick"},
      {Qt::Key_R, Qt::ControlModifier, "mnuPropertiesClick"},  {Qt::Key_F, Qt::ControlModifier, "mnuFindClick"},
      {Qt::Key_F3, Qt::NoModifier, "mnuFindNextClick"},        {Qt::Key_C, Qt::ControlModifier, "mnuCustomReportClick"},
      {Qt::Key_M, Qt::ControlModifier, "mnuMessageFileClick"}, {Qt::Key_A, Qt::ControlModifier, "SelectAll1Click"},
  };
  for (JobListView* list : {frmMainForm->ListView1View, frmMainForm->ListView2View}) {
    QTreeView* view = list->ReportView();
    view->setFocus();
    QApplication::processEvents();
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.handler) + " from " + list->objectName().toStdString());
      trace_.clear();
      // A command that opens a modal window (Custom Report) gets it closed again,
      // and the list has the focus back afterwards.
      frmMainForm->activateWindow();
      view->setFocus();
      QApplication::processEvents();
      QTimer::singleShot(0, [] {
        if (QWidget* modal = QApplication::activeModalWidget()) modal->close();
      });
      QKeyEvent press(QEvent::KeyPress, c.key, c.modifiers);
      QApplication::sendEvent(view, &press);
      QApplication::processEvents();
      ASSERT_FALSE(trace_.empty());
      EXPECT_EQ(trace_.front().first, c.handler);
    }
  }
}

TEST_F(MainWindowTest, CtrlASelectsEveryRowOfTheFocusedList) {
  Job("N 0307-001-1234 0000 07 a.wav", 60 * 1024);
  Job("N 0307-002-1234 0000 07 b.wav", 120 * 1024);
  Job("S 0307-003-1234 0000 07 c.wav", 60 * 1024);
  Start();
  ASSERT_EQ(frmMainForm->ListView1.Count(), 3);
  EXPECT_EQ(frmMainForm->StatusBar1.text[0], "3 jobs");
  // The status bar shows the panel texts.
  auto labels = Named<QStatusBar>("StatusBar1")->findChildren<QLabel*>();
  ASSERT_GE(labels.size(), 4);
  EXPECT_EQ(labels[0]->text().toStdString(), "3 jobs");
  EXPECT_EQ(labels[1]->text().toStdString(), "Total Size:  240KB");

  frmMainForm->show();
  frmMainForm->activateWindow();
  QTreeView* view = frmMainForm->ListView1View->ReportView();
  view->setFocus();
  QApplication::processEvents();
  ASSERT_TRUE(frmMainForm->ListView1View->HasInputFocus());

  QKeyEvent press(QEvent::KeyPress, Qt::Key_A, Qt::ControlModifier, "a");
  QApplication::sendEvent(view, &press);
  QApplication::processEvents();
  EXPECT_EQ(frmMainForm->ListView1.SelectedCount(), 3);
  EXPECT_EQ(view->selectionModel()->selectedRows().size(), 3);
  EXPECT_EQ(frmMainForm->StatusBar1.text[0], "3 job(s) selected (3 Total)");
  EXPECT_EQ(frmMainForm->StatusBar1.text[1], "File Size:  240KB");
  EXPECT_EQ(frmMainForm->StatusBar1.text[2], "Job Time:  4min");
  ASSERT_FALSE(trace_.empty());
  EXPECT_EQ(trace_.back().first, "SelectAll1Click");

  // With the server list focused, Ctrl+A selects the server rows only.
  frmMainForm->ListView1.ClearSelection();
  for (const char* name : {"U 0307-004-1234 0000 07 d.wa_", "D 0307-005-1234 0000 07 e.wa_"}) {
    jobs::JobRow r;
    r.caption = name;
    r.SetText(jobs::kColSize, "120KB");
    frmMainForm->ListView2.AddRow(std::move(r));
  }
  QTreeView* server = frmMainForm->ListView2View->ReportView();
  server->setFocus();
  QApplication::processEvents();
  QKeyEvent press2(QEvent::KeyPress, Qt::Key_A, Qt::ControlModifier, "a");
  QApplication::sendEvent(server, &press2);
  EXPECT_EQ(frmMainForm->ListView2.SelectedCount(), 2);
  EXPECT_EQ(frmMainForm->ListView1.SelectedCount(), 0);
  EXPECT_EQ(frmMainForm->StatusBar1.text[0], "2 job(s) selected (2 Total)");
  EXPECT_EQ(frmMainForm->StatusBar1.text[2], "Job Time:  4min");
  // No list focused: nothing happens.
  frmMainForm->ListView2.ClearSelection();
  frmMainForm->setFocus();
  QApplication::processEvents();
  frmMainForm->SelectAll1Click();
  EXPECT_EQ(frmMainForm->ListView2.SelectedCount(), 0);
  EXPECT_EQ(frmMainForm->ListView1.SelectedCount(), 0);

  // A selection made in the view reaches the model and the summary on click.
  view->selectionModel()->select(frmMainForm->ListView1View->Model()->index(0, 0),
                                 QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  EXPECT_EQ(frmMainForm->ListView1.SelectedCount(), 1);
  frmMainForm->ListView1Click(frmMainForm->ListView1);
  EXPECT_EQ(frmMainForm->StatusBar1.text[0], "1 job(s) selected (3 Total)");

  // Clicks in the list: on a row it is selected alone; below the rows nothing is.
  struct Click {
    int row;  // -1: below the last row
    const char* panel0;
    int selected;
  };
  for (const Click& c : {Click{2, "1 job(s) selected (3 Total)", 1}, Click{-1, "0 job(s) selected (3 Total)", 0}}) {
    SCOPED_TRACE(c.row);
    const QRect r = view->visualRect(frmMainForm->ListView1View->Model()->index(c.row < 0 ? 2 : c.row, 0));
    const QPoint at = c.row < 0 ? QPoint(r.center().x(), r.bottom() + 3 * r.height()) : r.center();
    ASSERT_TRUE(view->viewport()->rect().contains(at));
    for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
      QMouseEvent e(type, QPointF(at), view->viewport()->mapToGlobal(QPointF(at)), Qt::LeftButton,
                    type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
      QApplication::sendEvent(view->viewport(), &e);
    }
    QApplication::processEvents();
    EXPECT_EQ(frmMainForm->ListView1.SelectedCount(), c.selected);
    EXPECT_EQ(frmMainForm->StatusBar1.text[0], c.panel0);
  }
}

// The selection summary follows every change of the selection, by keys as by the
// mouse, once per key press or click.
TEST_F(MainWindowTest, TheSelectionSummaryFollowsTheKeys) {
  for (char c = 'a'; c <= 'f'; ++c) Job(std::string("N 0307-001-1234 0000 07 ") + c + ".wav", 60 * 1024);
  Start();
  ASSERT_EQ(frmMainForm->ListView1.Count(), 6);
  frmMainForm->show();
  frmMainForm->activateWindow();
  JobListView* list = frmMainForm->ListView1View;
  QTreeView* view = list->ReportView();
  view->setFocus();
  QApplication::processEvents();
  int summaries = 0;
  const auto bound = list->OnClick;
  list->OnClick = [&] {
    ++summaries;
    bound();
  };
  auto panels = [] {
    return frmMainForm->StatusBar1.text[0] + " | " + frmMainForm->StatusBar1.text[1] + " | " +
           frmMainForm->StatusBar1.text[2];
  };
  auto summary = [](int n) {
    return std::to_string(n) + " job(s) selected (6 Total) | File Size:  " + std::to_string(60 * n) +
           "KB | Job Time:  " + std::to_string(n) + "min";
  };

  // A click on the first row.
  const QPoint at = view->visualRect(list->Model()->index(0, 0)).center();
  for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
    QMouseEvent e(type, QPointF(at), view->viewport()->mapToGlobal(QPointF(at)), Qt::LeftButton,
                  type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(view->viewport(), &e);
  }
  QApplication::processEvents();
  EXPECT_EQ(panels(), summary(1));
  EXPECT_EQ(summaries, 1);

  struct Key {
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    int selected;
  };
  const Key keys[] = {
      {Qt::Key_Down, Qt::ShiftModifier, 2},   {Qt::Key_Down, Qt::ShiftModifier, 3},
      {Qt::Key_Down, Qt::ShiftModifier, 4},   {Qt::Key_Up, Qt::ShiftModifier, 3},
      {Qt::Key_A, Qt::ControlModifier, 6},    {Qt::Key_Down, Qt::NoModifier, 1},
      {Qt::Key_End, Qt::ShiftModifier, 3},    {Qt::Key_Home, Qt::ShiftModifier, 4},
  };
  for (const Key& k : keys) {
    SCOPED_TRACE(QKeySequence(k.key | k.modifiers).toString().toStdString());
    summaries = 0;
    QKeyEvent press(QEvent::KeyPress, k.key, k.modifiers, k.key == Qt::Key_A ? "a" : "");
    QApplication::sendEvent(view, &press);
    QApplication::processEvents();
    EXPECT_EQ(frmMainForm->ListView1.SelectedCount(), k.selected);
    EXPECT_EQ(panels(), summary(k.selected));
    EXPECT_LE(summaries, 1);
  }
}

// The selection summary follows the list the user clicked in after every command that
// changes that list's rows or selection, not only after a click or a key: Upload New
// selecting the jobs waiting to go, the Status Summary's detail report selecting a
// group's server jobs. Changes of the other list leave the panels, and so does a sort
// (the totals a load wrote stay).
TEST_F(MainWindowTest, TheSelectionSummaryFollowsEveryCommandThatChangesItsList) {
  for (const char* name : {"N 0307-001-1234 0000 07 a.wav", "N 0307-002-1234 0000 07 b.wav",
                           "S 0307-003-1234 0000 07 c.wav", "e 0307-004-1234 0000 07 d.wav"})
    Job(name, 60 * 1024);
  Start();
  // Reports are written and opened by an opener that opens nothing.
  platform::CreateFolders(tmp / "no-programs");
  tmtest::WriteFile(tmp / "no-programs/xdg-open", "#!/bin/sh\nexit 0\n");
  ::chmod((tmp / "no-programs/xdg-open").c_str(), 0700);
  for (const char* name : {"U 0307-008-1234 0000 07 y.wa_", "U 0307-009-1234 0000 07 z.wa_"}) {
    jobs::JobRow r;
    r.caption = name;
    r.sub = {"Uploaded", "0307-008", "type1", "1234", "", "", "120KB", "2.00min", "3/7/2024"};
    frmMainForm->ListView2.AddRow(std::move(r));
  }
  frmMainForm->SyncUp();
  frmMainForm->show();
  QApplication::processEvents();
  auto panels = [] {
    return frmMainForm->StatusBar1.text[0] + " | " + frmMainForm->StatusBar1.text[1] + " | " +
           frmMainForm->StatusBar1.text[2];
  };
  auto click = [](JobListView* list, int row) {
    QTreeView* view = list->ReportView();
    const QPoint at = view->visualRect(list->Model()->index(row, 0)).center();
    for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
      QMouseEvent e(type, QPointF(at), view->viewport()->mapToGlobal(QPointF(at)), Qt::LeftButton,
                    type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
      QApplication::sendEvent(view->viewport(), &e);
    }
    QApplication::processEvents();
  };
  // The job type tab's one group, "type1", for the detail report.
  jobs::JobList& types = frmStatus->List(statussum::kTabJobType);
  ASSERT_EQ(types.Count(), 1);
  types.SetSelected(0, true);

  click(frmMainForm->ListView1View, 0);
  ASSERT_EQ(panels(), "1 job(s) selected (4 Total) | File Size:  60KB | Job Time:  1min");
  // Upload New selects the four jobs waiting to go (and, not connected, says so).
  frmMainForm->RunCommand("mnuUploadNewClick");
  ASSERT_EQ(frmMainForm->ListView1.SelectedCount(), 4);
  EXPECT_EQ(panels(), "4 job(s) selected (4 Total) | File Size:  240KB | Job Time:  4min");
  // The detail report selects server jobs: the panels still describe the local list.
  frmStatus->ListDblClick(statussum::kTabJobType);
  ASSERT_EQ(frmMainForm->ListView2.SelectedCount(), 2);
  EXPECT_EQ(panels(), "4 job(s) selected (4 Total) | File Size:  240KB | Job Time:  4min");

  // Clicked in, the server list has the panels; the detail report's selection shows.
  click(frmMainForm->ListView2View, 1);
  ASSERT_EQ(panels(), "1 job(s) selected (2 Total) | File Size:  120KB | Job Time:  2min");
  frmStatus->ListDblClick(statussum::kTabJobType);
  EXPECT_EQ(panels(), "2 job(s) selected (2 Total) | File Size:  240KB | Job Time:  4min");

  // Back in the local list: a refresh shows its totals, and a sort leaves them.
  click(frmMainForm->ListView1View, 0);
  frmMainForm->RunCommand("pmnuRefresh1Click");
  ASSERT_EQ(panels(), "4 jobs | Total Size:  240KB | Total Time:  4min");
  emit frmMainForm->ListView1View->ReportView()->header()->sectionClicked(jobs::kColFileName);
  EXPECT_EQ(panels(), "4 jobs | Total Size:  240KB | Total Time:  4min");
  EXPECT_EQ(MessageTexts(), std::vector<std::string>{"You must be connected to the FTP site to perform this function."});
}

TEST_F(MainWindowTest, ColumnClicksSortAndRecordTheSortState) {
  Job("N 0307-001-1234 0000 07 a.wav", 3 * 1024);
  Job("N 0307-002-1234 0000 07 b.wav", 1 * 1024);
  Job("N 0307-003-1234 0000 07 c.wav", 2 * 1024);
  Start("CurSort1=0\r\nAscending1=1\r\n");
  EXPECT_EQ(frmMainForm->ListView1.Row(0).caption, "N 0307-001-1234 0000 07 a.wav");
  QHeaderView* header = frmMainForm->ListView1View->ReportView()->header();
  emit header->sectionClicked(jobs::kColSize);
  EXPECT_EQ(frmComFunc->CurSort1, jobs::kColSize);
  EXPECT_EQ(frmComFunc->Ascending1, 0);
  EXPECT_EQ(frmMainForm->ListView1.Row(0).caption, "N 0307-001-1234 0000 07 a.wav");
  EXPECT_EQ(frmMainForm->ListView1.Row(1).caption, "N 0307-003-1234 0000 07 c.wav");
  EXPECT_TRUE(frmMainForm->ListView1View->Model()->headerData(jobs::kColSize, Qt::Horizontal, Qt::DecorationRole).isValid());
  emit header->sectionClicked(jobs::kColSize);
  EXPECT_EQ(frmComFunc->Ascending1, 1);
  EXPECT_EQ(frmMainForm->ListView1.Row(0).caption, "N 0307-002-1234 0000 07 b.wav");

  // The server list flips its own saved flag, though it was never sorted before.
  for (const char* name : {"U 0307-009-1234 0000 07 z.wa_", "U 0307-008-1234 0000 07 y.wa_"}) {
    jobs::JobRow r;
    r.caption = name;
    frmMainForm->ListView2.AddRow(std::move(r));
  }
  ASSERT_EQ(frmComFunc->Ascending2, 0);
  emit frmMainForm->ListView2View->ReportView()->header()->sectionClicked(jobs::kColFileName);
  EXPECT_EQ(frmComFunc->Ascending2, 1);
  EXPECT_EQ(frmComFunc->CurSort2, jobs::kColFileName);
  EXPECT_EQ(frmMainForm->ListView2.Row(0).caption, "U 0307-008-1234 0000 07 y.wa_");
  EXPECT_EQ(frmComFunc->Ascending1, 1);  // the local list's flag is its own
}

TEST_F(MainWindowTest, StateImagesFollowTheJobsDocuments) {
  const std::string one = "N 0307-001-1234 0000 07 a.wav";    // one document
  const std::string done = "N 0307-002-1234 0000 07 b.wav";   // one other file, in Done
  const std::string two = "T 0307-003-1234 0000 07 c.wav";    // two files
  const std::string none = "N 0307-004-1234 0000 07 d.wav";
  for (const std::string& j : {one, done, two, none}) Job(j, 10);
  platform::CreateFolders(tmp / "data/Documents/Done");
  for (const char* f : {"Documents/D 0307-001-1234 0000 07 a.doc", "Documents/~ 0307-001-1234 0000 07 a.doc",
                        "Documents/Done/P 0307-002-1234 5678 07 bnotes.txt",
                        "Documents/D 0307-003-1234 0000 07 c.doc", "Documents/P 0307-003-1234 0000 07 cx.txt",
                        "Documents/D 0307-004-1234 0000 08 d.doc"})  // another location: not this job
    tmtest::WriteFile(tmp / ("data/" + std::string(f)), "x");
  Start();
  auto row = [](const std::string& caption) {
    for (int i = 0; i < frmMainForm->ListView1.Count(); ++i)
      if (frmMainForm->ListView1.Row(i).caption == caption) return i;
    return -1;
  };
  const std::pair<std::string, int> expected[] = {{one, 6}, {done, 0}, {two, 1}, {none, -1}};
  for (const auto& [caption, image] : expected) {
    SCOPED_TRACE(caption);
    ASSERT_GE(row(caption), 0);
    EXPECT_EQ(frmMainForm->ListView1.Row(row(caption)).stateImage, image);
    EXPECT_EQ(frmComFunc->DocumentStateImage(caption[0], row(caption), true), image);
  }
  // A status change works the state image out for the new letter.
  frmComFunc->ChangeLocalStatus('E', row(one), false, "");
  const int signedRow = row("E 0307-001-1234 0000 07 a.wav");
  ASSERT_GE(signedRow, 0);
  EXPECT_EQ(frmMainForm->ListView1.Row(signedRow).stateImage, 7);
  // One file added to the list gets its state image too.
  tmtest::WriteFile(tmp / "data/Documents/D 0307-005-1234 0000 07 e.docx", "x");
  Job("N 0307-005-1234 0000 07 e.wav", 10);
  frmComFunc->LoadLocalJobs("type1/N 0307-005-1234 0000 07 e.wav");
  EXPECT_EQ(frmMainForm->ListView1.Row(row("N 0307-005-1234 0000 07 e.wav")).stateImage, 6);
}

TEST_F(MainWindowTest, TheWindowTakesItsOwnAndTheSavedSizes) {
  CreateForms();
  frmMainForm->show();
  frmMainForm->resize(550, 401);
  QApplication::processEvents();
  EXPECT_EQ(frmMainForm->size(), QSize(550, 401)) << "the designed client area fits";
  EndForms();

  // Without a saved size the window opens at the settings' default size, widened to
  // its size hint where that is larger; a narrow saved size and a wide one (that
  // still fits the 800x600 test screen) come back exactly, and close writes back
  // what it found.
  for (const QSize saved : {QSize(), QSize(420, 320), QSize(790, 560)}) {
    SCOPED_TRACE(saved.width());
    const std::string ini = saved.isEmpty() ? std::string()
                                            : "Width=" + std::to_string(saved.width()) + "\r\nHeight=" +
                                                  std::to_string(saved.height()) + "\r\n";
    Start(ini);
    frmMainForm->show();
    QApplication::processEvents();
    const QSize want = saved.isEmpty() ? QSize(604, 442).expandedTo(frmMainForm->sizeHint()) : saved;
    if (saved.isEmpty()) {
      EXPECT_GT(want.width(), 604) << "the status panels need more than the designed width";
    }
    EXPECT_EQ(frmMainForm->size(), want);
    frmComFunc->SaveSettings(data + "/ftp.ini");
    EXPECT_EQ(platform::GetPrivateProfileString("Startup", "Width", "", 20, data + "/ftp.ini"),
              std::to_string(want.width()));
    EXPECT_EQ(platform::GetPrivateProfileString("Startup", "Height", "", 20, data + "/ftp.ini"),
              std::to_string(want.height()));
    // The status bar's panels keep their widths when the window has room for them,
    // and the last one reaches to the end of the bar.
    if (want.width() >= 790) {
      std::vector<int> widths;
      auto labels = Named<QStatusBar>("StatusBar1")->findChildren<QLabel*>();
      for (QLabel* l : labels) widths.push_back(l->width());
      ASSERT_EQ(widths.size(), 4u);
      EXPECT_EQ(std::vector<int>(widths.begin(), widths.begin() + 3), (std::vector<int>{170, 120, 150}));
      EXPECT_GT(widths[3], 250);
      EXPECT_EQ(labels[3]->geometry().right(), labels[3]->parentWidget()->width() - 1);
    }
    EndForms();
  }
}

TEST_F(MainWindowTest, TheMessagePanelShowsItsWholeTextAtTheDefaultSize) {
  Start();
  frmMainForm->show();
  QApplication::processEvents();
  const QList<QLabel*> panels = Named<QWidget>("Panel1")->findChildren<QLabel*>();
  ASSERT_EQ(panels.size(), 3);
  QLabel* panel = panels[2];  // "Message"
  for (const std::string text : {"Import folder not found: /home/mlindqvist/Dictation/DSS_FLDA",
                                 "Import failed (Read-only file system): /home/ml/rec01.wav",
                                 "Downloaded: type1\\D 0312-001-1234 5678 07 rec01.doc"}) {
    frmComFunc->WriteLog(text);
    QApplication::processEvents();
    EXPECT_EQ(panel->text().toStdString(), text);
    EXPECT_GE(panel->contentsRect().width(), panel->fontMetrics().horizontalAdvance(panel->text())) << text;
  }
  // A text longer than any window has room for is whole in the panel's tool tip.
  const std::string longer = "Import failed (Read-only file system): " + std::string(200, 'x') + ".wav";
  frmComFunc->WriteLog(longer);
  EXPECT_EQ(panel->toolTip().toStdString(), longer);
  // The captions of the other panels are whole too.
  for (QLabel* l : panels) {
    if (l != panel) {
      EXPECT_GE(l->contentsRect().width(), l->fontMetrics().horizontalAdvance(l->text()));
    }
  }
}

// Names in the panels read as the file manager shows them, every letter whole; the
// log keeps the letters Windows-1252 holds and the code points of the others.
TEST_F(MainWindowTest, ThePanelsShowNamesBeyondAsciiAsTheFileManagerDoes) {
  Start();
  const QList<QLabel*> ftp = Named<QWidget>("Panel1")->findChildren<QLabel*>();
  ASSERT_EQ(ftp.size(), 3);
  const std::string name = "N 0307-001-1234 0000 07 Brief M\xC3\xBCller \xE4\xBE\x8B.wav";
  frmComFunc->WriteLog("Imported file: type1/" + platform::PathText(name));
  EXPECT_EQ(ftp[2]->text().toStdString(), "Imported file: type1/" + name);
  EXPECT_EQ(ftp[2]->toolTip().toStdString(), "Imported file: type1/" + name);
  EXPECT_NE(tmtest::ReadFile(tmp / "data/log.txt").find("Imported file: type1/N 0307-001-1234 0000 07 Brief M\xFCller <U+4F8B>.wav\r\n"),
            std::string::npos);
  frmMainForm->StatusBar1.Set(3, "Folder " + platform::PathText("/srv/Diktate f\xC3\xBCr \xD0\x96"));
  const QList<QLabel*> local = Named<QStatusBar>("StatusBar1")->findChildren<QLabel*>();
  ASSERT_GE(local.size(), 4);
  EXPECT_EQ(local[3]->text().toStdString(), "Folder /srv/Diktate f\xC3\xBCr \xD0\x96");
}

TEST_F(MainWindowTest, ServerListKeepsRoomForTheLocalList) {
  Start();
  frmMainForm->show();
  frmMainForm->resize(600, 500);
  QApplication::processEvents();
  frmMainForm->SetServerListHeight(150);
  QApplication::processEvents();
  EXPECT_EQ(frmMainForm->ServerListHeight(), 150);
  frmMainForm->resize(600, 330);
  QApplication::processEvents();
  EXPECT_EQ(frmMainForm->ServerListHeight(), 110);
  EXPECT_EQ(Named<QLabel>("lblLocalFiles")->pos(), QPoint(9, 3));
  EXPECT_EQ(Named<QLabel>("lblLocalFiles")->text(), "Local Files");
  // Names of the main window's controls are not confused with the dialogs' ones.
  EXPECT_EQ(frmMainForm->Control("ProgressBar1"), frmMainForm->ProgressBar1);
  EXPECT_EQ(frmMainForm->Control("ListView1"), frmMainForm->ListView1View);
  EXPECT_EQ(frmMainForm->Control("NoSuchControl"), nullptr);
  EXPECT_FALSE(frmMainForm->ProgressBar1->isVisible());
}

TEST_F(MainWindowTest, ProgressWindowCancelRulesAndCloseRefusal) {
  Start();
  frmMainForm->show();
  frmMainForm->TransferFileNumber = 2;
  frmMainForm->TransferFileCount = 5;
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    frmMainForm->TransferCancelled = false;
    frmProgress->StartProgress();
    EXPECT_TRUE(frmProgress->isVisible());
    EXPECT_TRUE(frmMainForm->ProgressWindowVisible());
    EXPECT_EQ(frmProgress->lblProgress->text(), "");
    frmProgress->ShowFileNumber();
    EXPECT_EQ(frmProgress->lblFileNum->text(), "Transferring File:  2 of 5");
    frmProgress->ProgressBar1->setValue(40);
    EXPECT_FALSE(frmProgress->close());  // in use: refused
    EXPECT_TRUE(frmProgress->isVisible());
    EXPECT_FALSE(frmMainForm->FormCloseQuery());  // the main window stays too
    for (int press = 1; press <= 3; ++press) {
      frmProgress->CancelBtn->click();
      EXPECT_TRUE(frmProgress->isVisible()) << press;
    }
    EXPECT_EQ(frmProgress->lblFileNum->text(), "Canceling.  Please wait ...");
    EXPECT_TRUE(frmMainForm->TransferCancelled);
    frmProgress->CancelBtn->click();
    EXPECT_FALSE(frmProgress->isVisible());
    EXPECT_EQ(frmProgress->ProgressBar1->value(), 0);  // hiding resets the bar
  }
  frmProgress->StartProgress();
  EXPECT_TRUE(frmProgress->close());  // bar at 0: may close
}

TEST_F(MainWindowTest, BusyWindowMemoCancelAndCloseRefusal) {
  Start();
  frmMainForm->show();
  frmMainForm->BusyCancelled = true;
  frmBusy->show();
  EXPECT_FALSE(frmMainForm->BusyCancelled);  // cleared on show
  EXPECT_EQ(frmBusy->PanelText(0), "");
  for (int i = 1; i <= 12; ++i) frmBusy->AddLine("line " + std::to_string(i));
  EXPECT_EQ(frmBusy->MemoLineCount(), 10);
  EXPECT_EQ(frmBusy->MemoText().substr(0, 7), "line 3\n");
  frmBusy->ReplaceLastLine("last");
  EXPECT_EQ(frmBusy->MemoText().substr(frmBusy->MemoText().size() - 5), "\nlast");
  EXPECT_FALSE(frmBusy->close());
  EXPECT_TRUE(frmBusy->isVisible());
  frmBusy->hide();
  EXPECT_EQ(frmBusy->MemoLineCount(), 0);

  frmBusy->show();
  for (int press = 1; press <= 3; ++press) {
    frmBusy->CancelBtn->click();
    EXPECT_TRUE(frmBusy->isVisible());
  }
  EXPECT_TRUE(frmMainForm->BusyCancelled);
  EXPECT_NE(frmBusy->MemoText().find("Terminating connection.  Please wait ..."), std::string::npos);
  frmBusy->CancelBtn->click();
  EXPECT_FALSE(frmBusy->isVisible());
  EXPECT_TRUE(frmMainForm->BusyCancelled);  // stays set until the next show
}

// Long steps disable the main window while the busy or progress window shows;
// their Cancel buttons must still take presses.
// A left click on a widget as the user makes it (a disabled widget takes none).
void Click(QWidget* w) {
  const QPointF at = QRectF(w->rect()).center();
  for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
    QMouseEvent e(type, at, w->mapToGlobal(at), Qt::LeftButton,
                  type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(w, &e);
  }
}

TEST_F(MainWindowTest, CancelButtonsWorkWhileTheMainWindowIsDisabled) {
  Start();
  frmMainForm->show();
  frmBusy->show();
  frmBusy->AddLine("Logging on");
  frmMainForm->setEnabled(false);
  QApplication::processEvents();
  EXPECT_TRUE(frmBusy->isEnabled());
  EXPECT_TRUE(frmBusy->CancelBtn->isEnabled());
  Click(frmBusy->CancelBtn);
  EXPECT_TRUE(frmMainForm->BusyCancelled);
  EXPECT_FALSE(frmMainForm->isEnabled());  // the window and its lists stay out of reach
  EXPECT_FALSE(frmMainForm->ListView1View->isEnabled());
  frmBusy->hide();

  frmMainForm->TransferCancelled = false;
  frmProgress->StartProgress();
  QApplication::processEvents();
  EXPECT_TRUE(frmProgress->CancelBtn->isEnabled());
  Click(frmProgress->CancelBtn);
  EXPECT_TRUE(frmMainForm->TransferCancelled);
  frmProgress->hide();
  frmMainForm->setEnabled(true);
  EXPECT_TRUE(frmMainForm->isEnabled());
}

TEST_F(MainWindowTest, TipsDialogKeepsItsChoiceAndRestartsTheScheduler) {
  Start("ShowTips=0\r\nSchedPurgeFTP=1\r\n");
  frmMainForm->Timer2->stop();
  bool wasChecked = true;
  std::string caption, label1;
  // The tips window must be the modal window: anything else is a failure, and is
  // closed so the test never waits for a window nobody answers.
  int tipsShown = 0;
  auto tipsWindow = [&]() -> TfrmTips* {
    QWidget* modal = QApplication::activeModalWidget();
    auto* tips = qobject_cast<TfrmTips*>(modal);
    if (tips) ++tipsShown;
    else if (modal) modal->close();
    return tips;
  };
  QTimer::singleShot(0, [&] {
    TfrmTips* tips = tipsWindow();
    if (!tips) return;
    wasChecked = tips->chkTips->isChecked();
    caption = tips->windowTitle().toStdString();
    label1 = tips->Label1->text().toStdString();
    tips->btnContinue->click();
  });
  frmMainForm->mnuShowTipsClick();
  ASSERT_EQ(tipsShown, 1);
  EXPECT_FALSE(wasChecked);
  EXPECT_EQ(caption, "Tallowmere Dictator Plugin Tips");
  EXPECT_EQ(label1,
            "You can up upload voice files and download documents from an FTP site using the Tallowmere Dictator.");
  EXPECT_EQ(platform::GetPrivateProfileString("Startup", "ShowTips", "?", 2, "./ftp.ini"), "0");
  EXPECT_TRUE(frmMainForm->Timer2->isActive());

  QTimer::singleShot(0, [&] {
    TfrmTips* tips = tipsWindow();
    if (!tips) return;
    tips->chkTips->setChecked(true);
    tips->btnContinue->click();
  });
  frmMainForm->mnuShowTipsClick();
  ASSERT_EQ(tipsShown, 2);
  EXPECT_EQ(platform::GetPrivateProfileString("Startup", "ShowTips", "?", 2, "./ftp.ini"), "1");
}

TEST_F(MainWindowTest, ColumnCaptionsFollowTheSettings) {
  Start("MiscField1=Ward\r\nMiscField2=Bed\r\nFMS=1\r\n");
  JobListModel* model = frmMainForm->ListView1View->Model();
  EXPECT_EQ(model->columnCount(), 24);
  EXPECT_EQ(model->headerData(21, Qt::Horizontal, Qt::DisplayRole).toString(), "Ward");
  EXPECT_EQ(model->headerData(22, Qt::Horizontal, Qt::DisplayRole).toString(), "Bed");
  EXPECT_EQ(model->headerData(16, Qt::Horizontal, Qt::DisplayRole).toString(), "Consultant ID");
  EXPECT_EQ(model->headerData(23, Qt::Horizontal, Qt::DisplayRole).toString(), "Trans. Initials");
  EXPECT_EQ(frmMainForm->ListView2View->Model()->columnCount(), 10);
}

TEST_F(MainWindowTest, StatusChangeRenamesAndNeverReplaces) {
  Job("S 0307-001-1234 0000 07 a.wav", 10);
  Job("N 0307-002-1234 0000 07 b.wav", 10);
  Job("T 0307-002-1234 0000 07 b.wav", 20);  // the target name of b is taken
  Start("CurSort1=0\r\nAscending1=1\r\n");
  auto row = [](const std::string& caption) {
    for (int i = 0; i < frmMainForm->ListView1.Count(); ++i)
      if (frmMainForm->ListView1.Row(i).caption == caption) return i;
    return -1;
  };
  int a = row("S 0307-001-1234 0000 07 a.wav");
  frmComFunc->ChangeLocalStatus('T', a, true, "5678 ");
  EXPECT_EQ(frmMainForm->ListView1.Row(a).caption, "T~0307-001-1234 5678 07 a.wav");
  EXPECT_EQ(frmMainForm->ListView1.Row(a).Text(jobs::kColStatus), "Stat Transferred");
  EXPECT_TRUE(platform::FileExists(tmp / "data/type1/T~0307-001-1234 5678 07 a.wav"));

  int b = row("N 0307-002-1234 0000 07 b.wav");
  frmComFunc->ChangeLocalStatus('T', b, false, "");
  EXPECT_EQ(frmMainForm->ListView1.Row(b).caption, "N 0307-002-1234 0000 07 b.wav");
  EXPECT_EQ(tmtest::ReadFile(tmp / "data/type1/N 0307-002-1234 0000 07 b.wav").size(), 10u);
  EXPECT_EQ(tmtest::ReadFile(tmp / "data/type1/T 0307-002-1234 0000 07 b.wav").size(), 20u);
  const std::string log = tmtest::ReadFile(tmp / "data/log.txt");
  EXPECT_NE(log.find("Error changeing status: type1\\N 0307-002-1234 0000 07 b.wav ("), std::string::npos) << log;
}

TEST_F(MainWindowTest, TheThousandthJobOfADayIsRefused) {
  Start();
  EXPECT_TRUE(frmMainForm->JobNumberAvailable(999, "0307"));
  EXPECT_TRUE(dialogs.boxes.empty());
  EXPECT_FALSE(frmMainForm->JobNumberAvailable(1000, "0307"));
  ASSERT_EQ(dialogs.boxes.size(), 1u);
  EXPECT_NE(dialogs.boxes[0].text.find("0307"), std::string::npos);
  EXPECT_NE(tmtest::ReadFile(tmp / "data/log.txt").find("All 999 job numbers of 0307 are in use"), std::string::npos);
}

}  // namespace
