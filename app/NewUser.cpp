/*
 * Builds the dialog for one user's entry and turns its controls into a row for the users editor.
 * The job-type lists have to be filled before grants are selected, since filling clears them. OK
 * gathers the controls into a users::Entry, has it checked, and only an entry without an error is
 * stored with the owner and closes the dialog.
 */
#include "app/NewUser.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/JobListView.h"
#include "app/Users.h"
#include "platform/dialogs.h"
#include "platform/text.h"

namespace {

// Entry texts are Windows-1252 while the controls hold Unicode; Q is the way back.
std::string Text(const QLineEdit* e) { return platform::Utf8ToCp1252(e->text().toStdString()); }
QString Q(const std::string& s) { return QString::fromStdString(platform::Cp1252ToUtf8(s)); }

}  // namespace

TfrmNewUser::TfrmNewUser(TfrmUsers* owner) : QDialog(owner), owner_(owner) {
  setObjectName("frmNewUser");
  setWindowTitle("Add New User");
  auto* layout = new QVBoxLayout(this);
  auto* form = new QFormLayout;
  txtName = new QLineEdit(this);
  txtName->setObjectName("txtName");
  txtUserID = new QLineEdit(this);
  txtUserID->setObjectName("txtUserID");
  txtMaxFiles = new QLineEdit(this);
  txtMaxFiles->setObjectName("txtMaxFiles");
  cboPermis = new QComboBox(this);
  cboPermis->setObjectName("cboPermis");
  // Items are added in the order of the type numbers, so the list index is itself the user type
  // that OK stores.
  for (int i = 0; i < 4; ++i) cboPermis->addItem(Q(users::UserTypeName(i)));
  chkQA = new QCheckBox("Grant Permission for QA", this);
  chkQA->setObjectName("chkQA");
  form->addRow("User Name:", txtName);
  form->addRow("4-Digit User ID:", txtUserID);
  form->addRow("Max No. of Files:", txtMaxFiles);
  form->addRow("User Type:", cboPermis);
  form->addRow("", chkQA);
  layout->addLayout(form);
  auto* group = new QGroupBox("Grant Access to Job Types", this);
  auto* groupLayout = new QHBoxLayout(group);
  groupLayout->addWidget(new QLabel("Job Types:", group));
  const char* names[] = {"cboJobType", "cboJobTypeB", "cboJobTypeC", "cboJobTypeD", "cboJobTypeE"};
  for (std::size_t i = 0; i < cboJobTypes.size(); ++i) {
    cboJobTypes[i] = new QComboBox(group);
    cboJobTypes[i]->setObjectName(names[i]);
    groupLayout->addWidget(cboJobTypes[i]);
  }
  layout->addWidget(group);
  auto* buttons = new QHBoxLayout;
  btnOK = new QPushButton("&OK", this);
  btnOK->setObjectName("btnOK");
  btnOK->setDefault(true);
  btnCancel = new QPushButton("&Cancel", this);
  btnCancel->setObjectName("btnCancel");
  buttons->addStretch();
  buttons->addWidget(btnOK);
  buttons->addWidget(btnCancel);
  layout->addLayout(buttons);
  setFixedSize(sizeHint());
  connect(cboPermis, &QComboBox::currentIndexChanged, this, [this] { cboPermisChange(); });
  connect(btnOK, &QPushButton::clicked, this, [this] { btnOKClick(); });
  connect(btnCancel, &QPushButton::clicked, this, [this] {
    reject();
    if (owner_ && owner_->ListView1View) owner_->ListView1View->setFocus();
  });
}

// A list index equals the job type's number: item 0 is the special first entry and item n is type
// n.
void TfrmNewUser::FillJobTypes(int jobTypeCount) {
  for (std::size_t i = 0; i < cboJobTypes.size(); ++i) {
    QComboBox* c = cboJobTypes[i];
    c->clear();
    c->addItem(i == 0 ? "All types" : " ");
    for (int n = 1; n <= jobTypeCount; ++n) c->addItem("type" + QString::number(n));
  }
}

// With three job types a list has four items, 0 to 3: a grant of 2 selects "type2", while a grant
// of 5 leaves the list at -1 and survives in stored_, which OK passes on beside the picks.
void TfrmNewUser::SelectGrants(const std::array<int, 5>& grants) {
  stored_ = grants;
  for (std::size_t i = 0; i < cboJobTypes.size(); ++i)
    cboJobTypes[i]->setCurrentIndex(grants[i] < cboJobTypes[i]->count() ? grants[i] : -1);
}

// Only type 0 can have the QA box changed. The signal is connected after the items are added, when
// index 0 and an enabled box already agree.
void TfrmNewUser::cboPermisChange() { chkQA->setEnabled(cboPermis->currentIndex() == 0); }

void TfrmNewUser::btnOKClick() {
  users::Entry e;
  e.name = Text(txtName);
  e.id = Text(txtUserID);
  e.maxFiles = Text(txtMaxFiles);
  for (std::size_t i = 0; i < cboJobTypes.size(); ++i) e.picked[i] = cboJobTypes[i]->currentIndex();
  e.stored = stored_;
  // An index of -1, nothing selected, counts as type 0.
  e.userType = std::max(0, cboPermis->currentIndex());
  e.qa = chkQA->isChecked();
  const std::optional<std::string> error = users::CheckEntry(e);
  // The texts go back into the controls before the error is looked at, so a refused entry also
  // shows them as the check left them.
  txtName->setText(Q(e.name));
  txtUserID->setText(Q(e.id));
  txtMaxFiles->setText(Q(e.maxFiles));
  if (error) {
    platform::dialogs().MessageBox(*error, "Error", platform::MB_OK | platform::MB_ICONWARNING);
    return;
  }
  // Stored before accept, so the owner already has the row when the dialog closes.
  owner_->StoreEntry(users::RowOfEntry(e));
  accept();
  if (owner_->ListView1View) owner_->ListView1View->setFocus();
}
