#pragma once
// The users editor's "Add New User" / "Edit User" dialog.
#include <QDialog>

#include <array>

#include "app/core/Users.h"

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;
class TfrmUsers;

class TfrmNewUser : public QDialog {
  Q_OBJECT

 public:
  explicit TfrmNewUser(TfrmUsers* owner);

  // The five job-type lists: "All types" (first) or " " (others), then type1..typeN.
  void FillJobTypes(int jobTypeCount);
  // Selects `n` in every list, or nothing when the list has no such item (a stored
  // grant then stays as it is unless another is picked).
  void SelectGrants(const std::array<int, 5>& grants);
  void cboPermisChange();
  void btnOKClick();

  QLineEdit* txtName = nullptr;
  QLineEdit* txtUserID = nullptr;
  QLineEdit* txtMaxFiles = nullptr;
  QComboBox* cboPermis = nullptr;
  QCheckBox* chkQA = nullptr;
  std::array<QComboBox*, 5> cboJobTypes{};  // cboJobType, cboJobTypeB ... cboJobTypeE
  QPushButton* btnOK = nullptr;
  QPushButton* btnCancel = nullptr;

 private:
  TfrmUsers* owner_;
  std::array<int, 5> stored_{};
};
