#pragma once
// The "Custom Report" window: a report format, search criteria over the local
// job list and "Create", which writes report1.txt (app/core/CustomReport.h) and
// opens it. Made anew for each use by the main window's "Custom Report".
#include <QDialog>

#include <string>

#include "app/core/CustomReport.h"

class QCheckBox;
class QComboBox;
class QDateTimeEdit;
class QGroupBox;
class QLineEdit;
class QPushButton;

class TfrmMainForm;

// The main window's side of a report: the busy window (each job's line reaches its
// memo, in batches when messages get their turn; its Cancel takes presses also over
// the modal window the report runs from) with the main window disabled meanwhile,
// the list's sort, the log and the desktop's opener.
reports::ReportHost MainWindowReportHost(TfrmMainForm& main);

class TfrmReport : public QDialog {
  Q_OBJECT

 public:
  explicit TfrmReport(QWidget* parent = nullptr);
  ~TfrmReport() override;

  void FormCreate();
  void FormShow();
  void FormClose();
  void btnSearchClick();
  void btnCancelClick();
  void btnClearClick();
  void bbtnHintsClick();
  void chkWordStatsClick();
  void cboRepFormatChange();

  // The report format and the search criteria as the controls hold them.
  int ReportFormat() const;
  reports::Criteria SearchCriteria() const;
  // Esc and the window's close: refused while a report runs.
  void reject() override;
  // True while a report runs.
  bool Running() const { return running_; }

  QComboBox* cboRepFormat = nullptr;
  QGroupBox* grpSearch = nullptr;
  QComboBox* cboAccount = nullptr;
  QComboBox* cboReportType = nullptr;
  QLineEdit* txtPatientFirstName = nullptr;
  QLineEdit* txtPatientLastName = nullptr;
  QLineEdit* txtMedRecNo = nullptr;
  QLineEdit* txtPatientNo = nullptr;
  QComboBox* cboDictatingPhysician = nullptr;
  QComboBox* cboAttendingPhysician = nullptr;
  QLineEdit* txtMiscField1 = nullptr;
  QLineEdit* txtMiscField2 = nullptr;
  QLineEdit* txtTransInitials = nullptr;
  QLineEdit* txtJobType = nullptr;
  QLineEdit* txtFileName = nullptr;
  // The two date pickers, each with its check box.
  QDateTimeEdit* dtPick1 = nullptr;
  QDateTimeEdit* dtPick2 = nullptr;
  QCheckBox* chkPick1 = nullptr;
  QCheckBox* chkPick2 = nullptr;
  QCheckBox* chkWordStats = nullptr;
  QCheckBox* chkIncSpaces = nullptr;
  QPushButton* btnSearch = nullptr;
  QPushButton* btnCancel = nullptr;
  QPushButton* btnClear = nullptr;
  QPushButton* bbtnHints = nullptr;

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void SetRunning(bool running);
  bool running_ = false;
  bool closed_ = false;
};
