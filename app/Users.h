#pragma once
// The administrator's users editor ("Tallowmere Users"): the list of perm.ini's user
// records, added, edited, deleted, sorted, imported from the Kestrel system and
// reported; written back to perm.ini whenever the window closes.
#include <QDialog>

#include <functional>
#include <string>

#include "app/core/LocalJobList.h"

class JobListView;
class QAction;
class QCloseEvent;
class QShowEvent;
class TfrmNewUser;

class TfrmUsers : public QDialog {
  Q_OBJECT

 public:
  // `jobTypeCount`: the job types the grant lists offer; `log` hears failures.
  TfrmUsers(int jobTypeCount, std::string titleText, std::function<void(const std::string&)> log,
            QWidget* parent = nullptr);
  ~TfrmUsers() override;

  void FormShow();
  // Writes the list back to perm.ini (an empty list removes it).
  void FormClose();
  void CreateList();
  void mnuAddClick();
  void mnuEditClick();
  void mnuDeleteClick();
  void ListView1ColumnClick(int column);
  void ListView1DblClick() { mnuEditClick(); }
  void Preview1Click();
  void mnuImportUsersClick();

  // The add/edit dialog's OK: the entry's row replaces the selected one (editing) or
  // is appended and selected (adding).
  void StoreEntry(jobs::JobRow row);
  bool Adding = true;
  int JobTypeCount = 9;

  jobs::JobList ListView1;
  JobListView* ListView1View = nullptr;
  TfrmNewUser* frmNewUser = nullptr;
  // Shows the add/edit dialog modally (tests answer it themselves).
  std::function<int()> ShowNewUser;

 protected:
  void showEvent(QShowEvent* event) override;
  void done(int result) override;

 private:
  std::string titleText_;
  std::function<void(const std::string&)> log_;
};
