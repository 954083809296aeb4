#pragma once
// The job header dialog ("File Properties"): the thirteen header fields of the
// selected local job, written to its header file when OK finds them changed.
#include <QDialog>

#include <functional>
#include <string>

#include "app/core/HeaderFile.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

// What the dialog needs of the selected row and the main window.
struct NewDocJob {
  std::string dataFolder;             // ends in '/'
  std::string jobFileName;            // the row's caption
  std::string sizeText, dateText;     // the row's "Size" and "Date Modified" columns
  headers::JobHeaderFields values;    // the row's header columns (sub-items 10 to 22)
  std::string titleText = "Tallowmere";
  bool fms = false;                   // setting FMS: "Consultant ID:" for the patient number
  // The main window's captions of the two free fields (an empty one gets its default).
  std::string* miscField1 = nullptr;
  std::string* miscField2 = nullptr;
  // TfrmComFunc::FindJobFile of the job for ".hdr" (its header) or ".*" (its first
  // word-processor document); a path relative to the data folder, or empty.
  std::function<std::string(const std::string& ext)> findJobFile;
  // "More ...": the job properties report of the selected job.
  std::function<void()> showStatistics;
};

// The header values as the dialog showed them when it was last filled; OK
// compares the current values with these, field by field.
extern headers::JobHeaderFields HeaderSnapshot;

class TfrmNewDoc : public QDialog {
  Q_OBJECT

 public:
  explicit TfrmNewDoc(QWidget* parent = nullptr);
  ~TfrmNewDoc() override;

  // 1: "Create New Word Document", 0: "File Properties"; set by the opener.
  unsigned char NewDocumentFlag = 0;

  void SetJob(NewDocJob job);
  void FormShow();
  void OKBtnClick();
  void btnMoreClick();
  // The full path of a new header file for the job and the patient's name.
  std::string NewHeaderFileName(const std::string& jobFileName, const std::string& lastName,
                                const std::string& firstName) const;

  // The thirteen controls' texts as shown (not trimmed), in header order.
  headers::JobHeaderFields Values() const;
  void SetValue(headers::Field field, const std::string& text);

  QComboBox* cboAccount = nullptr;
  QComboBox* cboReportType = nullptr;
  QLineEdit* txtPatientFirstName = nullptr;
  QLineEdit* txtPatientLastName = nullptr;
  QLineEdit* txtMedRecNo = nullptr;
  QLineEdit* txtPatientNo = nullptr;
  QComboBox* cboDictatingPhysician = nullptr;
  QComboBox* cboAttendingPhysician = nullptr;
  QLineEdit* txtVisitDate = nullptr;
  QLabel* lblReportDate = nullptr;
  QLineEdit* txtMiscField1 = nullptr;
  QLineEdit* txtMiscField2 = nullptr;
  QLineEdit* txtTransInitials = nullptr;
  QLabel* lblPatientNo = nullptr;
  QLabel* lblMiscFld1 = nullptr;
  QLabel* lblMiscFld2 = nullptr;
  QLabel* lblVoiceFile = nullptr;
  QLabel* lblVoiceSize = nullptr;
  QLabel* lblDateDict = nullptr;
  QPushButton* OKBtn = nullptr;
  QPushButton* CancelBtn = nullptr;
  QPushButton* btnMore = nullptr;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  QWidget* Control(headers::Field field) const;
  // False, after saying which field and character, when a field holds a character
  // the header file (Windows-1252) cannot store; nothing is written then.
  bool TextsStorable();
  NewDocJob job_;
};

extern TfrmNewDoc* frmNewDoc;

// The dialog's view of local list row `row` of the main window, for the opener.
NewDocJob NewDocJobForRow(int row);
