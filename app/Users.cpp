/*
 * Keeps the user records as rows in ListView1 between two points: CreateList fills it from
 * perm.ini when the window is shown, and FormClose writes it back from done(). Adding, editing,
 * deleting, sorting and importing in between change the rows in memory, so the file stays as it
 * was until the window closes. Add and edit share one dialog: the menu handler fills it and sets
 * Adding, and the dialog's OK hands a finished row to StoreEntry, which reads Adding to append or
 * replace.
 */
#include "app/Users.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QToolBar>
#include <QTreeView>
#include <QVBoxLayout>

#include "app/Companions.h"
#include "app/JobListView.h"
#include "app/NewUser.h"
#include "app/core/Reports.h"
#include "app/core/Users.h"
#include "platform/dialogs.h"
#include "platform/fs.h"
#include "platform/env.h"
#include "platform/launch.h"
#include "platform/text.h"

namespace {

constexpr char kPermFile[] = "perm.ini";
constexpr char kReportFile[] = "users.txt";

// Fields come out of the record padded with blanks to a fixed width, so "Ann Lee" arrives as 25
// letters. The padding is cut before a text goes into an edit box or a question.
std::string Trimmed(const std::string& s) { return std::string(platform::TrimBlanks(s)); }

}  // namespace

// Builds the widgets and leaves the list empty; the rows come with FormShow. `log` may be an empty
// function, which is why it is tested before each call.
TfrmUsers::TfrmUsers(int jobTypeCount, std::string titleText, std::function<void(const std::string&)> log,
                     QWidget* parent)
    : QDialog(parent), JobTypeCount(jobTypeCount), ListView1(users::Columns()), titleText_(std::move(titleText)),
      log_(std::move(log)) {
  setObjectName("frmUsers");
  setWindowTitle("Tallowmere Users");
  resize(640, 360);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* menus = new QMenuBar(this);
  layout->setMenuBar(menus);
  // The connection has `this` as its context object, so Qt drops it when the window is destroyed.
  // An empty `shortcut` leaves the action without a key.
  auto action = [this](QMenu* menu, const char* name, const char* caption, const char* shortcut, auto slot) {
    QAction* a = menu->addAction(caption);
    a->setObjectName(name);
    if (*shortcut) a->setShortcut(QKeySequence(shortcut));
    connect(a, &QAction::triggered, this, slot);
    return a;
  };
  QMenu* file = menus->addMenu("&File");
  action(file, "Preview1", "&Create Report", "", [this] { Preview1Click(); });
  action(file, "mnuImportUsers", "Import Users from Kestrel System", "", [this] { mnuImportUsersClick(); });
  action(file, "mnuExit", "E&xit", "", [this] { close(); });
  QMenu* user = menus->addMenu("&User");
  action(user, "mnuAdd", "&Add", "Ctrl+N", [this] { mnuAddClick(); });
  action(user, "mnuDelete", "&Delete", "Del", [this] { mnuDeleteClick(); });
  action(user, "mnuEdit", "&Edit", "Ctrl+E", [this] { mnuEditClick(); });

  auto* tools = new QToolBar(this);
  // connect keeps its own copy of each std::function, so the temporary list of tuples may go when
  // the loop ends.
  for (auto [name, caption, hint, slot] :
       std::initializer_list<std::tuple<const char*, const char*, const char*, std::function<void()>>>{
           {"btnAdd", "Add", "Add User", [this] { mnuAddClick(); }},
           {"btnEdit", "Edit", "Edit User", [this] { mnuEditClick(); }},
           {"btnDelete", "Delete", "Delete User", [this] { mnuDeleteClick(); }},
           {"btnExit", "Exit", "Exit", [this] { close(); }}}) {
    QAction* a = tools->addAction(caption);
    a->setObjectName(name);
    a->setToolTip(hint);
    connect(a, &QAction::triggered, this, slot);
  }
  layout->addWidget(tools);

  ListView1View = new JobListView(ListView1, this);
  ListView1View->setObjectName("ListView1");
  // Edit and delete refuse unless exactly one row is selected; single selection keeps the view in
  // step with that.
  ListView1View->ReportView()->setSelectionMode(QAbstractItemView::SingleSelection);
  ListView1View->ReportView()->setDragEnabled(false);
  ListView1View->OnColumnClick = [this](int column) { ListView1ColumnClick(column); };
  ListView1View->OnDblClick = [this] { ListView1DblClick(); };
  auto* popup = new QMenu(this);
  popup->setObjectName("PopupMenu1");
  // These actions get no keys: Ctrl+N, Del and Ctrl+E belong to the menu bar's actions, and Qt
  // treats a shortcut held twice in one window as ambiguous.
  action(popup, "Add1", "&Add", "", [this] { mnuAddClick(); });
  action(popup, "Delete1", "&Delete", "", [this] { mnuDeleteClick(); });
  action(popup, "Edit1", "&Edit", "", [this] { mnuEditClick(); });
  action(popup, "Print2", "&Create Report", "", [this] { Preview1Click(); });
  ListView1View->SetPopupMenu(popup);
  layout->addWidget(ListView1View, 1);

  // One dialog serves all adds and edits and keeps its last contents, so both handlers must set
  // each field before showing it.
  frmNewUser = new TfrmNewUser(this);
  ShowNewUser = [this] { return frmNewUser->exec(); };
}

TfrmUsers::~TfrmUsers() = default;

void TfrmUsers::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  FormShow();
}

// QDialog sends accept, reject and the window's close through done(), so whichever way the window
// ends, the list is saved. Saving comes first, which lets a failure box appear while the editor is
// still open.
void TfrmUsers::done(int result) {
  FormClose();
  QDialog::done(result);
}

void TfrmUsers::FormShow() { CreateList(); }

// Clearing first keeps a second showing from doubling the users. The vector returned by ReadUsers
// lives until the loop ends, so its rows can be moved out.
void TfrmUsers::CreateList() {
  ListView1.BeginUpdate();
  ListView1.Clear();
  for (jobs::JobRow& r : users::ReadUsers(kPermFile)) ListView1.AddRow(std::move(r));
  ListView1.EndUpdate();
}

// Rows go out in their present order, so a sort also renumbers the U entries. After a failure is
// logged and shown, done() still closes the window.
void TfrmUsers::FormClose() {
  // The new list replaces the old in one rename: a failed write keeps every user.
  if (std::error_code ec = users::WriteUsers(kPermFile, ListView1.Rows())) {
    const std::string reason = ec.message();
    if (log_) log_("Error writing perm.ini: " + reason);
    platform::dialogs().MessageBox("The user permissions could not be saved (" + reason +
                                       ").  The earlier permission file was kept.",
                                   titleText_, platform::MB_OK | platform::MB_ICONWARNING);
  }
}

void TfrmUsers::mnuAddClick() {
  // One more user could not be read back from perm.ini: refused before anything is typed.
  if (static_cast<std::size_t>(ListView1.Count()) >= users::kMaxUsers) {
    if (log_) log_(std::string(users::kListFullText) + " No user was added.");
    platform::dialogs().MessageBox(std::string(users::kListFullText) + "  No user was added.", "Error",
                                   platform::MB_OK | platform::MB_ICONWARNING);
    return;
  }
  // Must be set before the dialog opens, since StoreEntry runs from its OK, inside ShowNewUser().
  Adding = true;
  // The boxes are filled before a grant is selected, because a selection needs its entry to exist.
  // Nine job types give a box of ten entries, the first being the one for grant 0.
  frmNewUser->FillJobTypes(JobTypeCount);
  frmNewUser->SelectGrants({0, 0, 0, 0, 0});
  frmNewUser->cboPermis->setCurrentIndex(0);
  // Set by hand because an earlier edit may have left the box disabled, and a combo box already at
  // index 0 sends no change signal.
  frmNewUser->chkQA->setEnabled(true);
  frmNewUser->chkQA->setChecked(false);
  frmNewUser->txtName->clear();
  frmNewUser->txtUserID->clear();
  frmNewUser->txtMaxFiles->clear();
  frmNewUser->setWindowTitle("Add New User");
  frmNewUser->txtName->setFocus();
  ShowNewUser();
}

void TfrmUsers::mnuEditClick() {
  const std::vector<int> selected = ListView1.SelectedRows();
  if (selected.size() != 1) {
    platform::dialogs().MessageBox("Please select a user to edit.", "Error",
                                   platform::MB_OK | platform::MB_ICONINFORMATION);
    return;
  }
  // The reference is used just up to the dialog's opening; StoreEntry replaces this row while
  // ShowNewUser() runs.
  const jobs::JobRow& row = ListView1.Row(selected.front());
  Adding = false;
  frmNewUser->setWindowTitle("Edit User");
  // The caption is Windows-1252 and fromStdString expects UTF-8, so a name such as "J\xF6rg" must
  // be converted first.
  frmNewUser->txtName->setText(QString::fromStdString(platform::Cp1252ToUtf8(Trimmed(row.caption))));
  frmNewUser->txtUserID->setText(QString::fromStdString(Trimmed(row.Text(users::kColId))));
  frmNewUser->txtMaxFiles->setText(QString::fromStdString(Trimmed(row.Text(users::kColMaxFiles))));
  frmNewUser->FillJobTypes(JobTypeCount);
  frmNewUser->SelectGrants(users::GrantsOfText(row.Text(users::kColJobTypes)));
  const int type = users::UserTypeNumber(row.Text(users::kColUserType));
  frmNewUser->cboPermis->setCurrentIndex(type);
  // The QA box is open to user type 0 alone; with type 1 it is disabled.
  frmNewUser->chkQA->setEnabled(type == 0);
  frmNewUser->chkQA->setChecked(row.Text(users::kColQa) == "Y");
  ShowNewUser();
}

// When editing, the new row takes the place of the selected one, and its own selected flag is set
// so that the selection survives. With nothing selected the entry is dropped.
void TfrmUsers::StoreEntry(jobs::JobRow row) {
  if (!Adding) {
    const std::vector<int> selected = ListView1.SelectedRows();
    if (selected.empty()) return;
    row.selected = true;
    ListView1.MutableRow(selected.front()) = std::move(row);
    ListView1.NotifyRowChanged(selected.front());
    return;
  }
  // The old selection goes first, so the added user ends up as the single selected row, ready for
  // Edit or Delete.
  ListView1.ClearSelection();
  row.selected = true;
  const int added = ListView1.AddRow(std::move(row));
  ListView1.NotifySelection();
  if (auto* view = ListView1View->ReportView())
    if (view->model()) view->scrollTo(view->model()->index(added, 0));
}

void TfrmUsers::mnuDeleteClick() {
  const std::vector<int> selected = ListView1.SelectedRows();
  if (selected.size() != 1) {
    platform::dialogs().MessageBox("Please select a user to delete.", "Error",
                                   platform::MB_OK | platform::MB_ICONWARNING);
    return;
  }
  const std::string name = Trimmed(ListView1.Row(selected.front()).caption);
  // Any answer but OK leaves the row in place. OK removes it from the list; perm.ini follows when
  // the window closes.
  if (platform::dialogs().MessageBox("Do you wish to delete user " + name + "?", "Delete User",
                                     platform::MB_OKCANCEL) == platform::IDOK)
    ListView1.RemoveRow(selected.front());
}

// NextSortAscending() turns a flag shared by the whole program, not one per column: sorting by ID
// and then by name gives opposite directions, even in two different windows.
void TfrmUsers::ListView1ColumnClick(int column) {
  users::SortUsers(ListView1, column, users::NextSortAscending());
}

// Reports the rows as they stand in memory, changes not yet saved included.
void TfrmUsers::Preview1Click() {
  // The users' texts are Windows-1252, one letter a byte, so the columns stay aligned
  // in the report's UTF-8.
  jobs::WriteAndOpenReport(kReportFile, jobs::ReportText(users::UsersReportText(ListView1.Rows())), "Error2", log_,
                           OpenOrReport);
}

void TfrmUsers::mnuImportUsersClick() {
  auto path = platform::dialogs().InputBox("User's Folder Location",
                                           "Enter path to User's folder on Kestrel System:", "");
  // No value means the box was cancelled; an empty text is treated the same, without a message.
  if (!path || path->empty()) return;
  // Looks at the text alone, in lower case: "kestrel/Users" passes and "kestrel" is refused before
  // any folder is read.
  if (platform::ToLowerAscii(*path).find("users") == std::string::npos) {
    platform::dialogs().MessageBox("Path to the Kestrel System \"Users\" folder is not valid.", "Error",
                                   platform::MB_OK | platform::MB_ICONWARNING);
    return;
  }
  // The box gives what was typed as a text (PathText): the folder is its letters.
  const users::ImportResult result = users::ImportVoxUsers(ListView1, platform::ShownText(*path));
  platform::dialogs().MessageBox(std::to_string(result.added) + " users imported.", "Import Users",
                                 platform::MB_OK | platform::MB_ICONINFORMATION);
  // A full list is no reason to drop what fitted: with 9,999 users and two to import, the first
  // box reports 1 added and this one 1 refused.
  if (result.refused > 0) {
    const std::string left = std::to_string(result.refused) + " users were not imported.";
    if (log_) log_(std::string(users::kListFullText) + " " + left);
    platform::dialogs().MessageBox(std::string(users::kListFullText) + "  " + left, "Import Users",
                                   platform::MB_OK | platform::MB_ICONWARNING);
  }
}
