/*
 * Turns fixed tables of commands into Qt actions and sends a triggered action back to the main
 * form by handler name. The three builders read a table, and AddItems does the work for menus of
 * any depth; the resulting actions hold copies of their handler and control names and pass both to
 * TfrmMainForm::RunCommand. RunCommand looks the handler up in the map from Handlers and calls the
 * matching form method. The tables and the map are function-local statics, made on first use and
 * then shared as const references. Nothing ties a table entry to the map except the spelling of
 * the handler name, so a misspelt name still gives a visible command, but one that does nothing.
 */
#include "app/MainMenus.h"

#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <QToolBar>
#include <QToolButton>

#include <functional>
#include <map>

#include "app/ComFunc.h"
#include "app/MainForm.h"
#include "app/Images.h"

namespace mainmenus {

namespace {

// Base of the three table helpers. It leaves items empty, subImageList at 2 and checked at false;
// a table that needs other values must set them on the returned object before it is copied into a
// list.
MenuItem Item(std::string name, std::string caption, int image, std::string shortcut, std::string handler,
              bool visible = true) {
  MenuItem m;
  m.name = std::move(name);
  m.caption = std::move(caption);
  m.image = image;
  m.shortcut = std::move(shortcut);
  m.handler = std::move(handler);
  m.visible = visible;
  return m;
}

// The caption "-" is what makes AddItems draw a separator; the image, shortcut and handler given
// here are not read for it.
MenuItem Sep(std::string name, bool visible = true) { return Item(std::move(name), "-", -1, "", "", visible); }

// An entry with submenu items. With an empty list the result looks like a plain command to
// AddItems, which then needs the entry's name to know that a menu is wanted.
MenuItem Menu(std::string name, std::string caption, std::vector<MenuItem> items, bool visible = true) {
  MenuItem m = Item(std::move(name), std::move(caption), -1, "", "", visible);
  m.items = std::move(items);
  return m;
}

// The handlers built so far, by name. A command whose handler is not listed
// here does nothing yet; each unit that builds one adds its line.
using Handler = std::function<void(TfrmMainForm&, const std::string& sender)>;
// The key must match the handler text in the tables letter for letter, as the lookup is
// case-sensitive. Two lines with the same key compile, but the map keeps just one of them. A key
// need not occur in a table: ListView1DblClick is in none of them and runs when RunCommand is
// called with that name.
const std::map<std::string, Handler>& Handlers() {
  // Most lambdas drop the sender because the method needs no more than the form. StatusToClick and
  // pmnuReport2Click pass it on, since several menu entries share each of them and the control
  // name is what tells those entries apart.
  static const std::map<std::string, Handler> handlers = {
      {"mnuExitClick", [](TfrmMainForm& f, const std::string&) { f.mnuExitClick(); }},
      {"ViewLog1Click", [](TfrmMainForm& f, const std::string&) { f.ViewLog1Click(); }},
      {"ClearLog1Click", [](TfrmMainForm& f, const std::string&) { f.ClearLog1Click(); }},
      {"Report1Click", [](TfrmMainForm& f, const std::string&) { f.Report1Click(); }},
      {"List1Click", [](TfrmMainForm& f, const std::string&) { f.List1Click(); }},
      {"Report2Click", [](TfrmMainForm& f, const std::string&) { f.Report2Click(); }},
      {"List2Click", [](TfrmMainForm& f, const std::string&) { f.List2Click(); }},
      {"pmnuRefresh1Click", [](TfrmMainForm& f, const std::string&) { f.pmnuRefresh1Click(); }},
      {"SelectAll1Click", [](TfrmMainForm& f, const std::string&) { f.SelectAll1Click(); }},
      {"mnuShowTipsClick", [](TfrmMainForm& f, const std::string&) { f.mnuShowTipsClick(); }},
      {"mnuImportFilesClick", [](TfrmMainForm& f, const std::string&) { f.mnuImportFilesClick(); }},
      {"mnuMessageFileClick", [](TfrmMainForm& f, const std::string&) { f.mnuMessageFileClick(); }},
      {"mnuConnectToFTPClick", [](TfrmMainForm& f, const std::string&) { f.mnuConnectToFTPClick(); }},
      {"ConnectButtonClick", [](TfrmMainForm& f, const std::string&) { f.ConnectButtonClick(); }},
      {"pmnuRefresh2Click", [](TfrmMainForm& f, const std::string&) { f.pmnuRefresh2Click(); }},
      {"GetPermissions1Click", [](TfrmMainForm& f, const std::string&) { f.GetPermissions1Click(); }},
      {"RemovePermissions1Click", [](TfrmMainForm& f, const std::string&) { f.RemovePermissions1Click(); }},
      {"SetPermissions1Click", [](TfrmMainForm& f, const std::string&) { f.SetPermissions1Click(); }},
      {"Users1Click", [](TfrmMainForm& f, const std::string&) { f.Users1Click(); }},
      {"mnuStatusClick", [](TfrmMainForm& f, const std::string&) { f.mnuStatusClick(); }},
      {"pmnuViewAttachClick", [](TfrmMainForm&, const std::string&) { frmComFunc->ShowRemoteAttachments(); }},
      {"mnuEditWordDocClick", [](TfrmMainForm& f, const std::string&) { f.mnuEditWordDocClick(); }},
      {"mnuPropertiesClick", [](TfrmMainForm& f, const std::string&) { f.mnuPropertiesClick(); }},
      {"ListView1DblClick", [](TfrmMainForm& f, const std::string&) { f.ListView1DblClick(); }},
      {"mnuUploadNewClick", [](TfrmMainForm& f, const std::string&) { f.mnuUploadNewClick(); }},
      {"mnuUploadSelClick", [](TfrmMainForm& f, const std::string&) { f.mnuUploadSelClick(); }},
      {"mnuDownloadNewClick", [](TfrmMainForm& f, const std::string&) { f.mnuDownloadNewClick(); }},
      {"mnuDownloadSelClick", [](TfrmMainForm& f, const std::string&) { f.mnuDownloadSelClick(); }},
      {"mnuFindClick", [](TfrmMainForm& f, const std::string&) { f.mnuFindClick(); }},
      {"mnuFindNextClick", [](TfrmMainForm& f, const std::string&) { f.mnuFindNextClick(); }},
      {"pmnuReport2Click", [](TfrmMainForm& f, const std::string& sender) { f.pmnuReport2Click(sender); }},
      {"mnuQuickReportClick", [](TfrmMainForm& f, const std::string&) { f.mnuQuickReportClick(); }},
      {"mnuCustomReportClick", [](TfrmMainForm& f, const std::string&) { f.mnuCustomReportClick(); }},
      {"pmnuDeleteFile1Click", [](TfrmMainForm& f, const std::string&) { f.pmnuDeleteFile1Click(); }},
      {"mnuPurgeLocalFilesClick", [](TfrmMainForm& f, const std::string&) { f.mnuPurgeLocalFilesClick(); }},
      {"mnuPurgeFTPFilesClick", [](TfrmMainForm& f, const std::string&) { f.mnuPurgeFTPFilesClick(); }},
      {"StatusToClick", [](TfrmMainForm& f, const std::string& sender) { f.StatusToClick(sender); }},
      {"pmnuDeleteFile2Click", [](TfrmMainForm& f, const std::string&) { f.pmnuDeleteFile2Click(); }},
      {"mnuCreateFoldersClick", [](TfrmMainForm& f, const std::string&) { f.mnuCreateFoldersClick(); }},
      {"pmnuMoveFilesClick", [](TfrmMainForm& f, const std::string&) { f.pmnuMoveFilesClick(); }},
      {"mnuOrphanFilesClick", [](TfrmMainForm& f, const std::string&) { f.mnuOrphanFilesClick(); }},
      {"mnuTunewellClick", [](TfrmMainForm& f, const std::string&) { f.mnuTunewellClick(); }},
      {"mnuRecordFileClick", [](TfrmMainForm& f, const std::string&) { f.mnuRecordFileClick(); }},
      {"btnTunewellClick", [](TfrmMainForm& f, const std::string&) { f.btnTunewellClick(); }},
      {"mnuFoliodeskClick", [](TfrmMainForm& f, const std::string&) { f.mnuFoliodeskClick(); }},
      {"ViewAllAttachments1Click", [](TfrmMainForm& f, const std::string&) { f.ViewAllAttachments1Click(); }},
      {"pmnuShowFolderClick", [](TfrmMainForm& f, const std::string&) { f.pmnuShowFolderClick(); }},
      {"mnuContentsClick", [](TfrmMainForm& f, const std::string&) { f.mnuContentsClick(); }},
      {"mnuOnlineHelpClick", [](TfrmMainForm& f, const std::string&) { f.mnuOnlineHelpClick(); }},
      {"mnuAboutClick", [](TfrmMainForm& f, const std::string&) { f.mnuAboutClick(); }},
      {"ListView2DblClick", [](TfrmMainForm& f, const std::string&) { f.ListView2DblClick(); }},
      {"mnuSettingsClick", [](TfrmMainForm& f, const std::string&) { f.mnuSettingsClick(); }},
      {"mnuUpdatesClick", [](TfrmMainForm& f, const std::string&) { f.mnuUpdatesClick(); }},
  };
  return handlers;
}

// Reads the bytes as UTF-8, so a caption with letters outside ASCII must be stored as UTF-8 in the
// tables.
QString Ui(const std::string& s) { return QString::fromStdString(s); }

// Appends the items to the menu in table order and calls itself for submenus. An item is tested as
// a separator first, then as a submenu, and otherwise becomes a command. The imageList argument
// picks the icons of this level alone: 1 for status images, any other value for command images.
void AddItems(TfrmMainForm* form, QMenu* menu, const std::vector<MenuItem>& items, int imageList) {
  for (const MenuItem& m : items) {
    if (m.caption == "-") {
      // Separators are named and can be hidden like commands, so code that hides a group of
      // entries can find the line beside them by objectName and hide it too.
      QAction* sep = menu->addSeparator();
      sep->setObjectName(Ui(m.name));
      sep->setVisible(m.visible);
      continue;
    }
    // pmnuChangeType has no items in its table because its entries come at start-up. Without the
    // test by name it would become a plain action with an empty handler, and there would be no
    // QMenu to fill.
    if (!m.items.empty() || m.name == "pmnuChangeType") {
      QMenu* sub = menu->addMenu(Ui(m.caption));
      sub->setObjectName(Ui(m.name));
      // A submenu is two objects, the QMenu and the action that stands for it in the parent menu.
      // They get different names so that a search by name is not ambiguous: pmnuView1 is the menu,
      // pmnuView1Action its entry.
      sub->menuAction()->setObjectName(Ui(m.name + "Action"));
      // Visibility goes on the action, since that is what shows or hides the entry in the parent.
      // The visibility of the QMenu itself says whether it is popped up at the moment.
      sub->menuAction()->setVisible(m.visible);
      // The submenu brings its own image list instead of inheriting this level's. For
      // pmnuChangeStatus the value is 1, so its item New1 with image 1 gets StatusImageIcon(1),
      // while pmnuUploadNew one level up, also image 1, gets CommandImageIcon(1).
      AddItems(form, sub, m.items, m.subImageList);
      continue;
    }
    QAction* a = menu->addAction(Ui(m.caption));
    a->setObjectName(Ui(m.name));
    // Image 0 is a real index (mnuConnectToFTP uses it), so the test must be >= 0; -1 means no
    // icon.
    if (m.image >= 0) a->setIcon(imageList == 1 ? StatusImageIcon(m.image) : CommandImageIcon(m.image));
    if (!m.shortcut.empty()) a->setShortcut(QKeySequence(Ui(m.shortcut)));
    if (m.checked) {
      // The action has to be checkable before it is checked, as Qt shows a check state on
      // checkable actions only.
      a->setCheckable(true);
      a->setChecked(true);
    } else if (m.name == "List1" || m.name == "List2") {
      // The List entries start without a mark but must be able to show one later. No QActionGroup
      // is made here, so switching the mark between Report and List is not done by these actions
      // themselves.
      a->setCheckable(true);
    }
    a->setVisible(m.visible);
    // Copies for the lambda, which runs long after this loop has ended. BuildPopupMenu accepts any
    // vector, so a reference to m could outlive the table it came from.
    const std::string handler = m.handler, name = m.name;
    // Passing form as the context object makes Qt drop the connection when the form is destroyed,
    // so the captured pointer is not used after that. For a checkable action, Qt has already
    // flipped the mark when triggered arrives.
    QObject::connect(a, &QAction::triggered, form, [form, handler, name] { form->RunCommand(handler, name); });
  }
}

}  // namespace

// Many buttons run the handler of a menu command under a control name of their own: btnFind and
// mnuFind both run mnuFindClick with image 10, and the sender shows which was used. The connect
// and sound buttons have separate handlers instead, so a change to mnuConnectToFTPClick or
// mnuTunewellClick does not by itself reach them.
const std::vector<ToolButton>& ToolButtons() {
  static const std::vector<ToolButton> buttons = {
      {"ConnectButton", 0, "Connect to FTP", "ConnectButtonClick"},
      {"btnUploadNew", 1, "Upload New Files", "mnuUploadNewClick"},
      {"btnUploadSel", 2, "Upload Selected Files", "mnuUploadSelClick"},
      {"btnDownloadNew", 3, "Download New Files", "mnuDownloadNewClick"},
      {"btnDownloadSel", 4, "Download Selected Files", "mnuDownloadSelClick"},
      {"btnFoliodesk", 25, "Document Manager", "mnuFoliodeskClick"},
      {"btnStatusSummary", 23, "Status Summary", "mnuStatusClick"},
      {"btnTunewell", 5, "Play Sound File", "btnTunewellClick"},
      {"btnEditWordDoc", 6, "View Attached Documents", "mnuEditWordDocClick"},
      {"btnProperties", 8, "Properties", "mnuPropertiesClick"},
      {"btnPurgeFTPFiles", 26, "Purge FTP Files", "mnuPurgeFTPFilesClick"},
      {"btnPurgeLocalFiles", 9, "Purge Local Files", "mnuPurgeLocalFilesClick"},
      {"btnFind", 10, "Find", "mnuFindClick"},
      {"btnQuickReport", 11, "Quick Report", "mnuQuickReportClick"},
      {"btnCustomReport", 12, "Custom Report", "mnuCustomReportClick"},
      {"btnImportFiles", 21, "Import Files", "mnuImportFilesClick"},
      {"btnSettings", 15, "Settings", "mnuSettingsClick"},
      {"btnTips", 13, "Tips", "mnuShowTipsClick"},
      {"btnHelp", 14, "Help", "mnuContentsClick"},
      {"btnAbout", 16, "About", "mnuAboutClick"},
  };
  return buttons;
}

// Shortcuts are given in this table and left empty in the two pop-up tables, although many
// commands appear in both. Keep it so: when two enabled actions in one window hold the same key,
// Qt reports it as ambiguous and triggers neither. Within the table each shortcut is used once.
// Control names, separators included, must also stay distinct across the tables, because they
// become object names.
const std::vector<MenuItem>& MainMenu() {
  static const std::vector<MenuItem> menu = {
      Menu("mnuFile", "&File",
           {Item("mnuRecordFile", "Record Sound File", 20, "", "mnuRecordFileClick"),
            Item("mnuTunewell", "Play &Sound File", 5, "Ctrl+S", "mnuTunewellClick"),
            Sep("N22"),
            Item("mnuEditWordDoc", "View Attached &Documents", 6, "Ctrl+D", "mnuEditWordDocClick"),
            Item("mnuProperties", "P&roperties", 8, "Ctrl+R", "mnuPropertiesClick"),
            Sep("N23"),
            Item("mnuFind", "&Find", 10, "Ctrl+F", "mnuFindClick"),
            Item("mnuFindNext", "Find Next", -1, "F3", "mnuFindNextClick"),
            Item("mnuQuickReport", "&Quick Report", 11, "", "mnuQuickReportClick"),
            Item("mnuCustomReport", "&Custom Report", 12, "Ctrl+C", "mnuCustomReportClick"),
            Sep("N24"),
            Item("mnuMessageFile", "Create &Message File", -1, "Ctrl+M", "mnuMessageFileClick"),
            Sep("N27"),
            Item("mnuExit", "E&xit", -1, "", "mnuExitClick")}),
      Menu("Connection1", "&Connection",
           {Item("mnuConnectToFTP", "Connect to &FTP", 0, "", "mnuConnectToFTPClick"),
            Sep("N7"),
            // Hidden, but Ctrl+A still selects all (the window carries the shortcut).
            Item("SelectAll1", "Select All", -1, "Ctrl+A", "SelectAll1Click", false)}),
      Menu("FileTransfer1", "&File Transfer",
           {Item("mnuUploadNew", "Upload &New Files", 1, "", "mnuUploadNewClick"),
            Item("mnuUploadSel", "Upload &Selected Files", 2, "", "mnuUploadSelClick"),
            Sep("N14"),
            Item("mnuDownloadNew", "Download New Files", 3, "", "mnuDownloadNewClick"),
            Item("mnuDownloadSel", "Download Selected Files", 4, "", "mnuDownloadSelClick")}),
      Menu("Tools1", "&Tools",
           {Item("mnuFoliodesk", "&Document Manager", 25, "", "mnuFoliodeskClick"),
            Item("ViewAllAttachments1", "View Document &Folder", 22, "", "ViewAllAttachments1Click"),
            Sep("N8"),
            Item("mnuStatus", "&Status Summary", 23, "", "mnuStatusClick"),
            Sep("N28"),
            Item("ViewLog1", "&View Log", -1, "", "ViewLog1Click"),
            Item("ClearLog1", "&Clear Log", -1, "", "ClearLog1Click"),
            Sep("N1"),
            Item("mnuPurgeFTPFiles", "&Purge FTP Files", 26, "", "mnuPurgeFTPFilesClick"),
            Item("mnuPurgeLocalFiles", "&Purge Local Files", 9, "", "mnuPurgeLocalFilesClick"),
            Sep("N10"),
            Item("mnuOrphanFiles", "Find Orphan Files", -1, "", "mnuOrphanFilesClick"),
            Sep("N21"),
            Item("mnuImportFiles", "Import Files", 21, "", "mnuImportFilesClick"),
            Sep("N11"),
            Item("mnuCreateFolders", "Create Folders on FTP Site", -1, "", "mnuCreateFoldersClick"),
            Sep("N12"),
            Item("mnuSettings", "&Settings", 15, "", "mnuSettingsClick")}),
      Menu("Security1", "&Security",
           {Item("Users1", "Users Permissions", 18, "", "Users1Click"),
            Sep("N18"),
            Item("SetPermissions1", "Set Permissions", -1, "", "SetPermissions1Click"),
            Item("GetPermissions1", "Get Permissions", -1, "", "GetPermissions1Click"),
            Sep("N19"),
            Item("RemovePermissions1", "Remove Permissions", -1, "", "RemovePermissions1Click")}),
      Menu("Help1", "&Help",
           {Item("mnuContents", "&Contents", 14, "", "mnuContentsClick"),
            Item("mnuOnlineHelp", "Online Help", 14, "", "mnuOnlineHelpClick"),
            Sep("N17"),
            Item("mnuShowTips", "&Show Tips", 13, "", "mnuShowTipsClick"),
            Sep("N5"),
            Item("mnuUpdates", "Check for Updates", -1, "", "mnuUpdatesClick"),
            Sep("N26"),
            Item("mnuAbout", "&About", 16, "", "mnuAboutClick")}),
  };
  return menu;
}

const std::vector<MenuItem>& LocalPopupMenu() {
  // The lambda is called on the spot and runs once, to initialise the static. It gives room to set
  // subImageList and checked, which the helpers do not take as arguments.
  static const std::vector<MenuItem> menu = [] {
    // Both entries run the same handler and differ by sender: choosing Stat ends in
    // StatusToClick("Stat1"), choosing New in StatusToClick("New1"). Renaming an entry therefore
    // changes what the handler receives.
    MenuItem status = Menu("pmnuChangeStatus", "Change Status To",
                           {Item("New1", "New", 1, "", "StatusToClick"),
                            Item("Stat1", "Stat", 0, "", "StatusToClick")});
    // The images 1 and 0 above are indexes into the status images. With the default of 2, New
    // would show the icon of Upload New Files, which is command image 1.
    status.subImageList = 1;
    MenuItem report = Item("Report1", "Report", -1, "", "Report1Click");
    // Report is the view marked at start; its partner List1 is made checkable by name in AddItems.
    report.checked = true;
    // The braces copy status and report into the vector, so later changes to those two variables
    // would not reach the menu.
    return std::vector<MenuItem>{
        Item("pmnuPlaySoundFile", "&Play Sound File", 5, "", "mnuTunewellClick"),
        Item("pmnuShowFolder", "Show in Folder", 22, "", "pmnuShowFolderClick"),
        Sep("N25"),
        Item("pmnuEditWordDoc", "&View Attached Documents", 6, "", "mnuEditWordDocClick"),
        Item("pmnuProperties", "Properties", 8, "", "mnuPropertiesClick"),
        Sep("N15"),
        Item("pmnuUploadNew", "Upload New Files", 1, "", "mnuUploadNewClick"),
        Item("pmnuUploadSel", "Upload Selected Files", 2, "", "mnuUploadSelClick"),
        Sep("N4"),
        status,
        // Filled at start-up with the job types (TfrmMainForm::BuildMoveFilesMenu).
        Menu("pmnuChangeType", "Move Files To", {}),
        Item("pmnuDeleteFile1", "Delete Seleted Files", 17, "", "pmnuDeleteFile1Click"),
        Sep("N2"),
        Menu("pmnuView1", "View", {report, Item("List1", "List", -1, "", "List1Click")}),
        Sep("N3"),
        Item("pmnuReport1", "&Report of Local Files", 19, "", "pmnuReport2Click"),
        Sep("N9"),
        Item("pmnuRefresh1", "Refresh", 24, "", "pmnuRefresh1Click"),
    };
  }();
  return menu;
}

// Shares handlers with the other tables where the command is the same. Its Report on FTP Files
// runs pmnuReport2Click just as pmnuReport1 does in the local menu, told apart by sender. Move
// Files To is a plain command here, not a submenu as in the local menu, so nothing has to be
// filled in at start-up.
const std::vector<MenuItem>& ServerPopupMenu() {
  static const std::vector<MenuItem> menu = [] {
    MenuItem report = Item("Report2", "Report", -1, "", "Report2Click");
    // Set before the list below copies the item; it gives the server list the same starting view
    // mark as the local one.
    report.checked = true;
    return std::vector<MenuItem>{
        Item("pmnuViewAttach", "View &Attachments", -1, "", "pmnuViewAttachClick"),
        Sep("N13"),
        Item("pmnuDownloadNew", "Download &New Files", 3, "", "mnuDownloadNewClick"),
        Item("pmnuDownloadSel", "Download &Selected Files", 4, "", "mnuDownloadSelClick"),
        Sep("N20"),
        Item("pmnuMoveFiles", "Move Files To", -1, "", "pmnuMoveFilesClick"),
        Sep("N16"),
        Menu("pmnuView2", "&View", {report, Item("List2", "List", -1, "", "List2Click")}),
        Sep("MenuItem12"),
        Item("pmnuReport2", "Report on &FTP Files", 19, "", "pmnuReport2Click"),
        Sep("N6"),
        Item("pmnuDeleteFile2", "&Delete File", 17, "", "pmnuDeleteFile2Click"),
        Item("pmnuRefresh2", "&Refresh", 24, "", "pmnuRefresh2Click"),
    };
  }();
  return menu;
}

// Same wiring as a menu command in AddItems, but the icon is set without a test for -1, so a
// button in the table needs a real image index. The hint serves as both the action's text and its
// tool tip.
void BuildToolBar(TfrmMainForm* form, QToolBar* bar) {
  for (const ToolButton& b : ToolButtons()) {
    QAction* a = bar->addAction(CommandImageIcon(b.image), Ui(b.hint));
    a->setObjectName(Ui(b.name));
    a->setToolTip(Ui(b.hint));
    if (b.name == "ConnectButton") a->setCheckable(true);  // stays down while connected
    // Copied for the same reason as in AddItems: the lambda owns its strings and does not depend
    // on the loop variable.
    const std::string handler = b.handler, name = b.name;
    QObject::connect(a, &QAction::triggered, form, [form, handler, name] { form->RunCommand(handler, name); });
  }
}

// The top level is built here because it hangs on a QMenuBar, not on a QMenu; from the second
// level down AddItems takes over. Naming and hiding follow its submenu branch, for example mnuFile
// for the menu and mnuFileAction for its entry in the bar. Image, shortcut and handler of a
// top-level item are not read.
void BuildMainMenu(TfrmMainForm* form, QMenuBar* bar) {
  for (const MenuItem& top : MainMenu()) {
    QMenu* menu = bar->addMenu(Ui(top.caption));
    menu->setObjectName(Ui(top.name));
    menu->menuAction()->setObjectName(Ui(top.name + "Action"));
    menu->menuAction()->setVisible(top.visible);
    // 2 selects the command images for the first level below the bar.
    AddItems(form, menu, top.items, 2);
  }
}

// Appends to the menu it is given without clearing it, so a second call on the same menu would
// double its entries. The menu's own object name is left to the caller.
void BuildPopupMenu(TfrmMainForm* form, QMenu* menu, const std::vector<MenuItem>& items) {
  AddItems(form, menu, items, 2);
}

// The names come out in the map's order, which compares bytes: capitals sort before small letters,
// so ClearLog1Click precedes btnTunewellClick.
std::vector<std::string> BoundHandlers() {
  std::vector<std::string> names;
  for (const auto& [name, handler] : Handlers()) names.push_back(name);
  return names;
}

}  // namespace mainmenus

// Common path of the menu and tool bar actions. It has to be defined in this file, because
// Handlers sits in an unnamed namespace and cannot be reached from another one.
void TfrmMainForm::RunCommand(const std::string& handler, const std::string& sender) {
  if (handler.empty()) return;
  // The trace runs before the lookup, so it also reports a handler name that is not in the map. A
  // command with an empty handler has already returned and is not traced.
  if (CommandTrace) CommandTrace(handler, sender);
  const auto& handlers = mainmenus::Handlers();
  auto it = handlers.find(handler);
  // An unknown name is ignored without a message, which lets the tables list commands that have no
  // code behind them yet.
  if (it != handlers.end()) it->second(*this, sender);
}
