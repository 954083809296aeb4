#pragma once
// The settings dialog ("Settings"): four tabs of controls over the settings the
// main window and TfrmComFunc keep. The checks and writes of OK live in
// app/core/Settings.h; this window fills its controls and wires them.
#include <QDialog>

#include <array>
#include <string>

#include "app/core/Settings.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTabWidget;

class TfrmSettings : public QDialog {
  Q_OBJECT

 public:
  explicit TfrmSettings(QWidget* parent = nullptr);

  // Fills the controls from the settings in memory.
  void FormShow();
  // Checks, applies and writes; closes with OK unless a check keeps it open.
  void OKBtnClick();
  void edtJobTypesChange();
  void edtJobRangeChange();
  void edtImportIDChange();
  void edtPasswordDblClick();
  void edtEncryptPasswordDblClick();
  void edtAddlExt1Exit();
  void edtAddlExt2Exit();
  void bbtnDefaultClick();
  void bbtnViewClick();
  // The archive folder's button (sender "bbtnSelNewDir") and "Change" of the data folder.
  void bbtnSelNewDirClick(const std::string& sender);

  // The controls' contents, and setting them.
  settings::Form Contents() const;
  void Show(const settings::Form& form);

  // Set by OK after a confirmed data-folder change: the program is to end.
  bool CloseProgram = false;

  QTabWidget* PageControl1;
  QLineEdit *edtHost, *edtUserName, *edtPassword, *edtInitialDir, *edtJobTypes, *edtLocation, *edtImportID,
      *edtFtpPort, *edtEncryptPassword, *edtFilterDays, *edtTimeZone;
  QCheckBox *chkEncryptFiles, *chkDoFilter, *chkLocFilter, *chkPassive, *chkEnableSSL;
  QLabel* lblJobTypes;
  QLineEdit *edtWavSize, *edtMp3Size, *edtDssSize, *edtVoxSize, *edtAddlExt1, *edtAddlExt2, *edtDnldDays,
      *edtLocalPurgeDays, *edtFTPPurgeDays, *edtSched;
  QLabel *lblPurgeFTPFiles, *lblFTPDays;
  QCheckBox *chkSchedUpld, *chkSchedDnld, *chkSchedPurgLoc, *chkSchedImp, *chkSchedRefresh, *chkSchedPurgFtp;
  std::array<QLineEdit*, 5> edtImportDirs;  // edtImportDir, edtImportDir2 ... edtImportDir5
  std::array<QLineEdit*, 5> edtImpIDs;      // edtImpID (read-only), edtImpID2 ... edtImpID5
  std::array<QComboBox*, 5> cboImportTypes; // cboImportType, cboImportType2 ... cboImportType5
  QLabel* lblImportType;
  QCheckBox *chkDelImp, *chkRenImp, *chkAppImp, *chkUseFID;
  QLineEdit *edtJobRange, *edtAppData;
  QPushButton *bbtnDefault, *bbtnView, *bbtnSelAppData;
  QCheckBox* chkUseInstallDir;
  QCheckBox* chkArchive;
  QLineEdit *edtArchiveDays, *edtArchiveDir;
  QPushButton* bbtnSelNewDir;
  QPushButton *OKBtn, *CancelBtn;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void ToggleMask(QLineEdit* edit);
  // False, after the user ID box, when a user ID holds a letter beyond ASCII (which
  // Windows-1252 may hold, but job names cannot take in their fixed columns).
  bool IdsStorable();
  // False, after saying which field and character, when a field kept in an 8-bit
  // file holds a character Windows-1252 cannot store.
  bool TextsStorable();
  // Brings the tab of `edit` up and puts the cursor there.
  void FocusField(QLineEdit* edit);
  bool browsingDataFolder_ = false;  // the folder browser chooses the data folder
  bool copying_ = false;             // one job-type field is being copied into the other
};
