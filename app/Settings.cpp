/*
 * Builds the tabbed settings dialog, fills it from the running program and carries accepted edits
 * back. Values travel in two shapes: settings::Values, as the program holds them, and
 * settings::Form, as the widgets show them. CurrentValues, FormFromValues and Show lead to the
 * screen; Contents, settings::Ok and KeepValues lead back, with tables of widget and member pairs
 * serving both directions. mnuSettingsClick has to call FormShow before exec, because the combo
 * boxes are filled there. After the dialog closes, it compares the live values with those it noted
 * beforehand and adjusts the FTP session, the job list and the timer.
 */
#include "app/Settings.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>

#include "app/ScreenFit.h"

#include <QScrollArea>
#include "app/ComFunc.h"
#include "app/Companions.h"
#include "app/FtpBackEnd.h"
#include "app/MainForm.h"
#include "app/Progress.h"
#include "platform/dialogs.h"
#include "platform/launch.h"
#include "platform/qt/FileNames.h"
#include "platform/text.h"

namespace {

// The program's strings are Windows-1252 bytes while Qt works in Unicode, so texts cross over
// through UTF-8 in both helpers. An "é" is the single byte E9 on the program's side and the two
// bytes C3 A9 in between. Skipping the conversion would garble every letter beyond ASCII.
QString Q(const std::string& s) { return QString::fromStdString(platform::Cp1252ToUtf8(s)); }
std::string S(const QString& s) { return platform::Utf8ToCp1252(s.toStdString()); }
// Folder paths are file-system bytes, never Windows-1252 texts.
using platform::FileNameBytes;
using platform::FileNameShown;

// The parent owns the new widget and deletes it, so callers keep plain pointers and must not
// delete them. The same holds for Check and Label.
QLineEdit* Edit(const QString& name, QWidget* parent) {
  auto* e = new QLineEdit(parent);
  e->setObjectName(name);
  return e;
}

QCheckBox* Check(const char* name, const char* caption, QWidget* parent) {
  auto* c = new QCheckBox(QString::fromLatin1(caption), parent);
  c->setObjectName(name);
  return c;
}

QLabel* Label(const char* name, const char* caption, QWidget* parent) {
  auto* l = new QLabel(QString::fromLatin1(caption), parent);
  // An empty name marks a label that nothing looks up later; only labels the dialog changes or
  // hides are given one.
  if (*name) l->setObjectName(name);
  return l;
}

// One row of a grid: label, field, and an optional text after the field.
void Row(QGridLayout* grid, QWidget* label, QWidget* field, QWidget* after = nullptr) {
  // rowCount() is one past the last row in use, so each call goes below whatever was added before,
  // and the order of calls is the order on screen. An empty QGridLayout already reports one row:
  // the first Row of a new grid lands in row 1, which leaves row 0 free for a widget placed there
  // by hand.
  const int row = grid->rowCount();
  grid->addWidget(label, row, 0);
  grid->addWidget(field, row, 1);
  if (after) grid->addWidget(after, row, 2);
}

// The settings the dialog edits, from where the program keeps them, and back.
settings::Values CurrentValues() {
  // Some names cross here: the main form's FTPPurgeDays is the age limit for local files and goes
  // to localPurgeDays, while ServerPurgeDays is the one for files on the server. KeepValues has to
  // mirror this pairing, or the two limits would swap on every OK.
  const TfrmMainForm& m = *frmMainForm;
  const TfrmComFunc& c = *frmComFunc;
  settings::Values v;
  v.programMode = m.ProgramMode;
  v.host = c.Host;
  v.userName = c.UserName;
  v.password = c.Password;
  v.ftpPort = c.FTPPort;
  v.passiveMode = c.PassiveMode;
  v.filterDays = c.FilterDays;
  v.winInet = c.WinInet;
  v.initialDir = m.InitialDir;
  v.jobTypes = m.JobTypes;
  v.jobTypeCount = m.JobTypeCount;
  v.location = m.Location;
  v.encryptFiles = m.EncryptFiles;
  v.encryptPassword = m.EncryptPassword;
  v.doFilter = m.DoFilter;
  v.locFilter = m.LocFilter;
  v.localPurgeDays = m.FTPPurgeDays;
  v.serverPurgeDays = m.ServerPurgeDays;
  v.archiveDays = m.ArchiveDays;
  v.timeZone = m.TimeZone;
  v.dnldDays = m.DnldDays;
  v.wavSize = m.WavSize;
  v.dssSize = m.DssSize;
  v.mp3Size = m.Mp3Size;
  v.voxSize = m.VoxSize;
  v.addlExt1 = m.AddlExt1;
  v.addlExt2 = m.AddlExt2;
  v.schedMin = m.SchedMin;
  v.schedUpload = m.SchedUpload;
  v.schedDnload = m.SchedDnload;
  v.schedPurge = m.SchedPurge;
  v.schedPurgeFtp = m.SchedPurgeFTP;
  v.schedImport = m.SchedImport;
  v.schedRefresh = m.SchedRefresh;
  v.importDir = m.ImportDir;
  v.importId = m.ImportID;
  v.importType = m.ImportType;
  v.deleteImp = m.DeleteImp;
  v.renameImp = m.RenameImp;
  v.appendImp = m.AppendImp;
  v.useFileId = m.UseFileID;
  v.doArchive = m.DoArchive;
  v.archiveDir = m.ArchiveDir;
  v.dataFolder = m.DataFolder;
  v.useInstallDir = m.UseInstallDir;
  return v;
}

// Copies back what CurrentValues read, except programMode, dataFolder and useInstallDir: a new
// value for one of these in v does not reach the running main form through here. A setting added
// to CurrentValues needs its line here too if it is to take effect at once.
void KeepValues(const settings::Values& v) {
  TfrmMainForm& m = *frmMainForm;
  TfrmComFunc& c = *frmComFunc;
  c.Host = v.host;
  c.UserName = v.userName;
  c.Password = v.password;
  c.FTPPort = v.ftpPort;
  c.PassiveMode = v.passiveMode;
  c.FilterDays = v.filterDays;
  c.WinInet = v.winInet;
  m.InitialDir = v.initialDir;
  m.JobTypes = v.jobTypes;
  m.JobTypeCount = v.jobTypeCount;
  m.Location = v.location;
  m.EncryptFiles = v.encryptFiles;
  m.EncryptPassword = v.encryptPassword;
  m.DoFilter = v.doFilter;
  m.LocFilter = v.locFilter;
  m.FTPPurgeDays = v.localPurgeDays;
  m.ServerPurgeDays = v.serverPurgeDays;
  m.ArchiveDays = v.archiveDays;
  m.TimeZone = v.timeZone;
  m.DnldDays = v.dnldDays;
  m.WavSize = v.wavSize;
  m.DssSize = v.dssSize;
  m.Mp3Size = v.mp3Size;
  m.VoxSize = v.voxSize;
  m.AddlExt1 = v.addlExt1;
  m.AddlExt2 = v.addlExt2;
  m.SchedMin = v.schedMin;
  m.SchedUpload = v.schedUpload;
  m.SchedDnload = v.schedDnload;
  m.SchedPurge = v.schedPurge;
  m.SchedPurgeFTP = v.schedPurgeFtp;
  m.SchedImport = v.schedImport;
  m.SchedRefresh = v.schedRefresh;
  m.ImportDir = v.importDir;
  m.ImportID = v.importId;
  m.ImportType = v.importType;
  m.DeleteImp = v.deleteImp;
  m.RenameImp = v.renameImp;
  m.AppendImp = v.appendImp;
  m.UseFileID = v.useFileId;
  m.DoArchive = v.doArchive;
  m.ArchiveDir = v.archiveDir;
}

// Line edits and the Form texts they show, for filling and reading in one table
// (edtJobRange and the row-1 ID follow their fields by themselves).
template <class Dialog>
auto TextFields(Dialog& d) {
  using settings::Form;
  // The number in the array type has to match the rows. Too many rows do not compile, but too few
  // leave null pointers at the end, which Contents and Show would then follow. The function is a
  // template so that the const Contents and the non-const Show can share it. Note that
  // edtFTPPurgeDays pairs with serverPurgeDays.
  return std::array<std::pair<QLineEdit*, std::string Form::*>, 22>{{
      {d.edtHost, &Form::host},
      {d.edtUserName, &Form::webUser},
      {d.edtPassword, &Form::webPass},
      {d.edtInitialDir, &Form::initialDir},
      {d.edtJobTypes, &Form::jobTypes},
      {d.edtLocation, &Form::location},
      {d.edtImportID, &Form::importId},
      {d.edtFtpPort, &Form::ftpPort},
      {d.edtEncryptPassword, &Form::encryptPassword},
      {d.edtFilterDays, &Form::filterDays},
      {d.edtTimeZone, &Form::timeZone},
      {d.edtWavSize, &Form::wavSize},
      {d.edtMp3Size, &Form::mp3Size},
      {d.edtDssSize, &Form::dssSize},
      {d.edtVoxSize, &Form::voxSize},
      {d.edtAddlExt1, &Form::addlExt1},
      {d.edtAddlExt2, &Form::addlExt2},
      {d.edtDnldDays, &Form::dnldDays},
      {d.edtLocalPurgeDays, &Form::localPurgeDays},
      {d.edtFTPPurgeDays, &Form::serverPurgeDays},
      {d.edtSched, &Form::schedMin},
      {d.edtArchiveDays, &Form::archiveDays},
  }};
}

// The folder fields (the five import folders are the rows' own).
template <class Dialog>
auto PathFields(Dialog& d) {
  using settings::Form;
  // Kept apart from TextFields because the conversion differs: these go through FileNameBytes and
  // FileNameShown. A folder moved into the other table would be forced into Windows-1252, and its
  // name might then no longer match the one on disk.
  return std::array<std::pair<QLineEdit*, std::string Form::*>, 2>{{
      {d.edtAppData, &Form::appData},
      {d.edtArchiveDir, &Form::archiveDir},
  }};
}

// The fields kept in 8-bit files, with the names their labels give them.
template <class Dialog>
std::vector<std::pair<QLineEdit*, std::string>> EightBitFields(Dialog& d) {
  // The same edits as in TextFields apart from edtImportID, which IdsStorable tests under its own
  // rule. A text field added there belongs here as well, or its unstorable letters go unnoticed.
  // The order decides which field is reported first when several are refused.
  std::vector<std::pair<QLineEdit*, std::string>> fields = {
      {d.edtHost, "Host address"},
      {d.edtUserName, "User name"},
      {d.edtPassword, "Password"},
      {d.edtInitialDir, "Initial directory"},
      {d.edtJobTypes, "No. of job types"},
      {d.edtLocation, "2-digit location code"},
      {d.edtFtpPort, "FTP port"},
      {d.edtEncryptPassword, "Encryption password"},
      {d.edtFilterDays, "Display files newer than"},
      {d.edtTimeZone, "Timezone offset (hours)"},
      {d.edtWavSize, ".wav"},
      {d.edtMp3Size, ".mp3"},
      {d.edtDssSize, ".dss/.ds2"},
      {d.edtVoxSize, "(other)"},
      {d.edtAddlExt1, "Additional supported sound file extensions"},
      {d.edtAddlExt2, "Additional supported sound file extensions"},
      {d.edtDnldDays, "Download FTP files newer than"},
      {d.edtLocalPurgeDays, "Delete local files older than"},
      {d.edtFTPPurgeDays, "Delete FTP files older than"},
      {d.edtSched, "Timer interval (minutes)"},
      {d.edtArchiveDays, "Archive after"},
  };
  return fields;
}

template <class Dialog>
auto CheckFields(Dialog& d) {
  using settings::Form;
  // As in TextFields, the number has to match the rows, since a missing row would leave a null
  // check box pointer.
  return std::array<std::pair<QCheckBox*, bool Form::*>, 17>{{
      {d.chkEncryptFiles, &Form::encryptFiles},
      {d.chkDoFilter, &Form::doFilter},
      {d.chkLocFilter, &Form::locFilter},
      {d.chkPassive, &Form::passive},
      {d.chkEnableSSL, &Form::enableSsl},
      {d.chkSchedUpld, &Form::schedUpload},
      {d.chkSchedDnld, &Form::schedDnload},
      {d.chkSchedPurgLoc, &Form::schedPurge},
      {d.chkSchedImp, &Form::schedImport},
      {d.chkSchedRefresh, &Form::schedRefresh},
      {d.chkSchedPurgFtp, &Form::schedPurgeFtp},
      {d.chkDelImp, &Form::delImp},
      {d.chkRenImp, &Form::renImp},
      {d.chkAppImp, &Form::appImp},
      {d.chkUseFID, &Form::useFileId},
      {d.chkUseInstallDir, &Form::useInstallDir},
      {d.chkArchive, &Form::archive},
  }};
}

}  // namespace

// Creates the widgets page by page, then makes the connections once they exist. No settings are
// read here; the fields stay empty until FormShow runs.
TfrmSettings::TfrmSettings(QWidget* parent) : QDialog(parent) {
  setObjectName("frmSettings");
  setWindowTitle("Settings");
  auto* outer = new QVBoxLayout(this);
  PageControl1 = new QTabWidget(this);
  PageControl1->setObjectName("PageControl1");
  // Only the tabs go into the scrolling body. OK and Cancel are added to the outer layout further
  // down, so they stay in view when the body has to scroll.
  outer->addWidget(ScrollingBody(PageControl1, this), 1);

  // ---- FTP ----
  auto* ftp = new QWidget;
  auto* g = new QGridLayout(ftp);
  edtHost = Edit("edtHost", ftp);
  edtUserName = Edit("edtUserName", ftp);
  edtPassword = Edit("edtPassword", ftp);
  edtPassword->setEchoMode(QLineEdit::Password);
  edtInitialDir = Edit("edtInitialDir", ftp);
  edtJobTypes = Edit("edtJobTypes", ftp);
  edtLocation = Edit("edtLocation", ftp);
  // The limit also applies to setText, so a longer stored code is cut to two characters when Show
  // fills the field, and OK then reads the cut text.
  edtLocation->setMaxLength(2);
  edtImportID = Edit("edtImportID", ftp);
  edtFtpPort = Edit("edtFtpPort", ftp);
  lblJobTypes = Label("lblJobTypes", "No. of job types:", ftp);
  Row(g, Label("", "Host address:", ftp), edtHost);
  Row(g, Label("", "User name:", ftp), edtUserName);
  Row(g, Label("", "Password:", ftp), edtPassword);
  Row(g, Label("", "Initial directory:", ftp), edtInitialDir);
  Row(g, lblJobTypes, edtJobTypes);
  Row(g, Label("", "2-digit location code:", ftp), edtLocation);
  Row(g, Label("", "User's 4-digit ID:  ", ftp), edtImportID);
  Row(g, Label("", "FTP port: (default = 21)", ftp), edtFtpPort);
  auto* encryption = new QGroupBox("Encryption", ftp);
  auto* eg = new QGridLayout(encryption);
  chkEncryptFiles = Check("chkEncryptFiles", "Encrypt files", encryption);
  edtEncryptPassword = Edit("edtEncryptPassword", encryption);
  edtEncryptPassword->setEchoMode(QLineEdit::Password);
  eg->addWidget(chkEncryptFiles, 0, 0, 1, 2);
  Row(eg, Label("", "Encryption password: ", encryption), edtEncryptPassword);
  g->addWidget(encryption, g->rowCount(), 0, 1, 3);
  chkDoFilter = Check("chkDoFilter", "Display files with user's ID only", ftp);
  chkLocFilter = Check("chkLocFilter", "Display files with user's location only", ftp);
  chkPassive = Check("chkPassive", "Use passive FTP mode", ftp);
  chkEnableSSL = Check("chkEnableSSL", "Enable SSL compatibility", ftp);
  // The casts give the braced list one element type, which the loop needs to deduce it. rowCount()
  // is asked anew on each pass, so every box gets a row of its own across all three columns.
  for (QWidget* w : {static_cast<QWidget*>(chkDoFilter), static_cast<QWidget*>(chkLocFilter),
                     static_cast<QWidget*>(chkPassive), static_cast<QWidget*>(chkEnableSSL)})
    g->addWidget(w, g->rowCount(), 0, 1, 3);
  edtFilterDays = Edit("edtFilterDays", ftp);
  edtTimeZone = Edit("edtTimeZone", ftp);
  Row(g, Label("", "Display files newer than", ftp), edtFilterDays, Label("", "days ", ftp));
  Row(g, Label("", "Timezone offset (hours)", ftp), edtTimeZone);
  // The page was made without a parent; addTab gives it one, and with that an owner. The other
  // three pages follow the same pattern.
  PageControl1->addTab(ftp, "FTP");

  // ---- Local ----
  auto* local = new QWidget;
  auto* l = new QGridLayout(local);
  auto* sizes = new QGroupBox("Size per minute of file (KB)", local);
  auto* sg = new QGridLayout(sizes);
  edtWavSize = Edit("edtWavSize", sizes);
  edtMp3Size = Edit("edtMp3Size", sizes);
  edtDssSize = Edit("edtDssSize", sizes);
  edtVoxSize = Edit("edtVoxSize", sizes);
  Row(sg, Label("", ".wav", sizes), edtWavSize);
  Row(sg, Label("", ".mp3", sizes), edtMp3Size);
  Row(sg, Label("", ".dss/.ds2", sizes), edtDssSize);
  Row(sg, Label("", "(other)", sizes), edtVoxSize);
  l->addWidget(sizes, 0, 0, 1, 3);
  edtAddlExt1 = Edit("edtAddlExt1", local);
  edtAddlExt2 = Edit("edtAddlExt2", local);
  l->addWidget(Label("", "Additional supported sound file extensions", local), l->rowCount(), 0, 1, 3);
  // There is no caption in this row: the first extension field sits in the label column so that
  // both stand side by side under the text above.
  Row(l, edtAddlExt1, edtAddlExt2);
  l->addWidget(Label("", "(Other supported formats are wav, vox, dss, mp3, msv, m4a, wma and dvf)", local),
               l->rowCount(), 0, 1, 3);
  edtDnldDays = Edit("edtDnldDays", local);
  edtLocalPurgeDays = Edit("edtLocalPurgeDays", local);
  edtFTPPurgeDays = Edit("edtFTPPurgeDays", local);
  lblPurgeFTPFiles = Label("lblPurgeFTPFiles", "Delete FTP files older than  ", local);
  lblFTPDays = Label("lblFTPDays", "days ", local);
  Row(l, Label("", "Download FTP files newer than", local), edtDnldDays, Label("", "days ", local));
  Row(l, Label("", "Delete local files older than  ", local), edtLocalPurgeDays, Label("", "days ", local));
  Row(l, lblPurgeFTPFiles, edtFTPPurgeDays, lblFTPDays);
  auto* sched = new QGroupBox("Scheduled Processes", local);
  auto* schg = new QGridLayout(sched);
  edtSched = Edit("edtSched", sched);
  Row(schg, Label("", "Timer interval (minutes):", sched), edtSched);
  chkSchedUpld = Check("chkSchedUpld", "Schedule uploads", sched);
  chkSchedDnld = Check("chkSchedDnld", "Schedule downloads", sched);
  chkSchedPurgLoc = Check("chkSchedPurgLoc", "Schedule deleting (local files)", sched);
  chkSchedImp = Check("chkSchedImp", "Schedule importing", sched);
  chkSchedRefresh = Check("chkSchedRefresh", "Schedule refresh", sched);
  chkSchedPurgFtp = Check("chkSchedPurgFtp", "Schedule deleting (FTP files)", sched);
  for (QCheckBox* c : {chkSchedUpld, chkSchedDnld, chkSchedPurgLoc, chkSchedImp, chkSchedRefresh, chkSchedPurgFtp})
    schg->addWidget(c, schg->rowCount(), 0, 1, 2);
  l->addWidget(sched, l->rowCount(), 0, 1, 3);
  PageControl1->addTab(local, "Local");

  // ---- Import ----
  auto* import = new QWidget;
  auto* ig = new QGridLayout(import);
  lblImportType = Label("lblImportType", "Import to:  ", import);
  ig->addWidget(Label("", "Location of import directory:", import), 0, 0);
  ig->addWidget(Label("", "User ID:", import), 0, 1);
  ig->addWidget(lblImportType, 0, 2);
  for (int row = 0; row < 5; ++row) {
    // The first row's object names carry no number and the others count from 2, so row 0 is
    // "edtImportDir" and row 4 is "edtImportDir5". Anything that finds the widgets by name depends
    // on this.
    const QString n = row == 0 ? QString() : QString::number(row + 1);
    edtImportDirs[row] = Edit("edtImportDir" + n, import);
    edtImpIDs[row] = Edit("edtImpID" + n, import);
    cboImportTypes[row] = new QComboBox(import);
    cboImportTypes[row]->setObjectName("cboImportType" + n);
    ig->addWidget(edtImportDirs[row], row + 1, 0);
    ig->addWidget(edtImpIDs[row], row + 1, 1);
    ig->addWidget(cboImportTypes[row], row + 1, 2);
  }
  // The first row's ID is a copy of edtImportID on the FTP page, kept up to date by
  // edtImportIDChange. Locking it leaves one place to edit the value, so the two cannot drift
  // apart.
  edtImpIDs[0]->setReadOnly(true);
  edtImpIDs[0]->setEnabled(false);
  chkDelImp = Check("chkDelImp", "Delete source files after import", import);
  chkRenImp = Check("chkRenImp", "Rename source files after import (add an underscore \" _ \" to beginning of file)",
                    import);
  chkAppImp = Check("chkAppImp", "Append source file name to import file name", import);
  chkUseFID = Check("chkUseFID", "Use Olympus file header information (with .dss and .wma files)", import);
  for (QCheckBox* c : {chkDelImp, chkRenImp, chkAppImp, chkUseFID}) ig->addWidget(c, ig->rowCount(), 0, 1, 3);
  auto* note = Label("", "Note:  Sound files may also be imported by dragging files from the file manager and "
                         "dropping them into the Tallowmere Administrator window.", import);
  note->setWordWrap(true);
  ig->addWidget(note, ig->rowCount(), 0, 1, 3);
  PageControl1->addTab(import, "Import");

  // ---- Advanced ----
  auto* advanced = new QWidget;
  auto* av = new QVBoxLayout(advanced);
  auto* range = new QGroupBox("View Range of Job Types", advanced);
  auto* rv = new QVBoxLayout(range);
  rv->addWidget(Label("", "Enter job type numbers and/or job ranges separated by commas.  For example:  1,3,5-8  ",
                      range));
  edtJobRange = Edit("edtJobRange", range);
  rv->addWidget(edtJobRange);
  av->addWidget(range);
  auto* data = new QGroupBox("Data Folder", advanced);
  auto* dg = new QGridLayout(data);
  edtAppData = Edit("edtAppData", data);
  // The data folder changes only through the buttons below, which also clear "Use install folder"
  // when they set a new one. Typing here would get round that.
  edtAppData->setReadOnly(true);
  edtAppData->setEnabled(false);
  bbtnDefault = new QPushButton("Set Default", data);
  bbtnDefault->setObjectName("bbtnDefault");
  bbtnView = new QPushButton("View", data);
  bbtnView->setObjectName("bbtnView");
  bbtnSelAppData = new QPushButton("Change", data);
  bbtnSelAppData->setObjectName("bbtnSelAppData");
  chkUseInstallDir = Check("chkUseInstallDir", "Use install folder", data);
  Row(dg, Label("", "Root data folder:", data), edtAppData);
  auto* buttons = new QHBoxLayout;
  for (QPushButton* b : {bbtnDefault, bbtnView, bbtnSelAppData}) buttons->addWidget(b);
  dg->addLayout(buttons, dg->rowCount(), 1);
  dg->addWidget(chkUseInstallDir, dg->rowCount(), 0, 1, 2);
  av->addWidget(data);
  auto* archive = new QGroupBox("Archive Files", advanced);
  auto* ag = new QGridLayout(archive);
  chkArchive = Check("chkArchive", "Archive files instead of deleting.", archive);
  edtArchiveDays = Edit("edtArchiveDays", archive);
  edtArchiveDir = Edit("edtArchiveDir", archive);
  bbtnSelNewDir = new QPushButton("...", archive);
  bbtnSelNewDir->setObjectName("bbtnSelNewDir");
  ag->addWidget(chkArchive, 0, 0, 1, 3);
  Row(ag, Label("", "Archive after", archive), edtArchiveDays, Label("", "days.", archive));
  Row(ag, Label("", "Archive folder:", archive), edtArchiveDir, bbtnSelNewDir);
  av->addWidget(archive);
  av->addStretch();
  PageControl1->addTab(advanced, "Advanced");

  // ---- OK / Cancel ----
  auto* bottom = new QHBoxLayout;
  bottom->addStretch();
  OKBtn = new QPushButton("OK", this);
  OKBtn->setObjectName("OKBtn");
  OKBtn->setDefault(true);
  CancelBtn = new QPushButton("Cancel", this);
  CancelBtn->setObjectName("CancelBtn");
  bottom->addWidget(OKBtn);
  bottom->addWidget(CancelBtn);
  outer->addLayout(bottom);
  // Room for all of the body; a smaller screen cuts it and the body scrolls.
  resize(QSize(427, 423).expandedTo(sizeHint()));

  connect(OKBtn, &QPushButton::clicked, this, [this] { OKBtnClick(); });
  connect(CancelBtn, &QPushButton::clicked, this, &QDialog::reject);
  // textChanged also fires when code calls setText, not just when the user types. Show relies on
  // this: filling edtJobTypes and edtImportID fills edtJobRange and the first row's ID as well.
  connect(edtJobTypes, &QLineEdit::textChanged, this, [this] { edtJobTypesChange(); });
  connect(edtJobRange, &QLineEdit::textChanged, this, [this] { edtJobRangeChange(); });
  connect(edtImportID, &QLineEdit::textChanged, this, [this] { edtImportIDChange(); });
  connect(bbtnDefault, &QPushButton::clicked, this, [this] { bbtnDefaultClick(); });
  connect(bbtnView, &QPushButton::clicked, this, [this] { bbtnViewClick(); });
  connect(bbtnSelNewDir, &QPushButton::clicked, this, [this] { bbtnSelNewDirClick("bbtnSelNewDir"); });
  connect(bbtnSelAppData, &QPushButton::clicked, this, [this] { bbtnSelNewDirClick("bbtnSelAppData"); });
  // QLineEdit has no signal for a double click, and leaving the field has to be noticed even if
  // nothing was edited, so eventFilter watches these four edits for both.
  for (QLineEdit* e : {edtPassword, edtEncryptPassword, edtAddlExt1, edtAddlExt2}) e->installEventFilter(this);
}

// Double clicks switch the masking of the two passwords, and loss of focus tidies the two
// extensions. The event is then handed on to QDialog instead of being swallowed, so the edit still
// does its own work with it, such as hiding the cursor on focus loss.
bool TfrmSettings::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::MouseButtonDblClick) {
    if (watched == edtPassword) edtPasswordDblClick();
    if (watched == edtEncryptPassword) edtEncryptPasswordDblClick();
  } else if (event->type() == QEvent::FocusOut) {
    if (watched == edtAddlExt1) edtAddlExt1Exit();
    if (watched == edtAddlExt2) edtAddlExt2Exit();
  }
  return QDialog::eventFilter(watched, event);
}

// Reads the widgets without checking them, so OKBtnClick runs IdsStorable and TextsStorable first;
// by the time S has converted a text, a letter that does not fit is already lost. edtJobRange is
// not read because it always mirrors edtJobTypes.
settings::Form TfrmSettings::Contents() const {
  settings::Form f;
  for (const auto& [edit, field] : TextFields(*this)) f.*field = S(edit->text());
  for (const auto& [edit, field] : PathFields(*this)) f.*field = FileNameBytes(edit->text());
  for (const auto& [check, field] : CheckFields(*this)) f.*field = check->isChecked();
  for (int row = 0; row < 5; ++row) {
    f.importDir[row] = FileNameBytes(edtImportDirs[row]->text());
    f.importIdRow[row] = S(edtImpIDs[row]->text());
    // The index counts from 0 while the item names count from 1, so "type3" is stored as 2. A
    // combo box with no selection gives -1.
    f.importTypeIndex[row] = cboImportTypes[row]->currentIndex();
  }
  return f;
}

// The reverse of Contents. The combo boxes must already hold their items, because an index cannot
// be selected in an empty list; FormShow sees to that.
void TfrmSettings::Show(const settings::Form& f) {
  for (const auto& [edit, field] : TextFields(*this)) edit->setText(Q(f.*field));
  for (const auto& [edit, field] : PathFields(*this)) edit->setText(FileNameShown(f.*field));
  for (const auto& [check, field] : CheckFields(*this)) check->setChecked(f.*field);
  for (int row = 0; row < 5; ++row) {
    edtImportDirs[row]->setText(FileNameShown(f.importDir[row]));
    // Row 0 is skipped because it was filled through edtImportIDChange when the loop over
    // TextFields set edtImportID.
    if (row > 0) edtImpIDs[row]->setText(Q(f.importIdRow[row]));
    cboImportTypes[row]->setCurrentIndex(f.importTypeIndex[row]);
  }
}

// An ordinary method that Qt does not call by itself. In program mode 1 it hides the controls for
// import types and for purging the server. Hidden widgets are still filled by Show and read by
// Contents, so their settings pass through OK instead of being reset.
void TfrmSettings::FormShow() {
  const settings::Values v = CurrentValues();
  if (v.programMode == 1) {
    lblJobTypes->setText("User's Job Type:");
    for (QWidget* w : {static_cast<QWidget*>(lblImportType), static_cast<QWidget*>(lblPurgeFTPFiles),
                       static_cast<QWidget*>(edtFTPPurgeDays), static_cast<QWidget*>(lblFTPDays),
                       static_cast<QWidget*>(chkSchedPurgFtp)})
      w->setVisible(false);
    for (QComboBox* c : cboImportTypes) c->setVisible(false);
  }
  QStringList items;
  // The upper bound is included: an item count of 3 gives "type1", "type2" and "type3". The lists
  // are cleared before filling so that a second call would not double them, and this has to come
  // before Show selects an entry.
  for (int n = 1; n <= settings::JobTypeItemCount(v.jobTypeCount); ++n) items << "type" + QString::number(n);
  for (QComboBox* c : cboImportTypes) {
    c->clear();
    c->addItems(items);
  }
  Show(settings::FormFromValues(v, "./ftp.ini"));
}

// Brings the page holding the field to the front first, since the field may sit on a tab the user
// is not looking at when a message refers to it.
void TfrmSettings::FocusField(QLineEdit* edit) {
  for (int tab = 0; tab < PageControl1->count(); ++tab)
    if (PageControl1->widget(tab)->isAncestorOf(edit)) PageControl1->setCurrentIndex(tab);
  edit->setFocus();
}

// Stops at the first ID that does not fit, reports it and puts the cursor there, so the user sees
// one message per press of OK. The first import row is left out: it repeats edtImportID and is
// disabled, so it could not take the focus.
bool TfrmSettings::IdsStorable() {
  for (QLineEdit* edit : {edtImportID, edtImpIDs[1], edtImpIDs[2], edtImpIDs[3], edtImpIDs[4]}) {
    if (settings::UserIdFits(edit->text().toStdString())) continue;
    platform::dialogs().MessageBox(settings::kUserIdRefusal, frmMainForm->TitleText,
                                   platform::MB_OK | platform::MB_ICONINFORMATION);
    FocusField(edit);
    return false;
  }
  return true;
}

// Tests the text as UTF-8, before any conversion to Windows-1252, because afterwards a replaced
// letter looks like an ordinary one. Folder fields are not in the table, since they are stored as
// file-system bytes.
bool TfrmSettings::TextsStorable() {
  for (const auto& [edit, label] : EightBitFields(*this)) {
    const auto refusal = platform::Cp1252Refusal(label, edit->text().toStdString());
    if (!refusal) continue;
    platform::dialogs().MessageBox(*refusal, frmMainForm->TitleText, platform::MB_OK | platform::MB_ICONINFORMATION);
    FocusField(edit);
    return false;
  }
  return true;
}

// Refused keeps nothing and leaves the dialog open. StayOpen takes the values into the running
// program but also leaves it open, so a later Cancel does not undo them. Any other result closes
// the dialog as accepted.
void TfrmSettings::OKBtnClick() {
  // A letter the 8-bit files cannot hold would be saved as "?", one beyond ASCII in a
  // user ID would shift the job names' columns: nothing is saved.
  if (!IdsStorable() || !TextsStorable()) return;
  settings::Form form = Contents();
  // Starts from the live values rather than an empty set, so whatever settings::Ok leaves
  // untouched comes back from KeepValues unchanged.
  settings::Values v = CurrentValues();
  settings::Store store;
  store.titleText = frmMainForm->TitleText;
  const settings::OkResult result = settings::Ok(form, v, store);
  // Done before the test for Refused, so the user sees the ID as settings::Ok left it even when
  // nothing is kept. The change also reaches the first import row through textChanged.
  edtImportID->setText(Q(form.importId));
  if (result == settings::OkResult::Refused) return;
  KeepValues(v);
  // The cast gives null if the control is not a QAction, and the tooltip is then left alone. The
  // host is Windows-1252 text, hence Q.
  if (auto* connect = qobject_cast<QAction*>(frmMainForm->Control("ConnectButton")))
    connect->setToolTip(Q("Connect to " + v.host));
  if (result == settings::OkResult::StayOpen) return;
  // Set before accept() ends exec(), because mnuSettingsClick reads it as soon as exec() returns.
  CloseProgram = result == settings::OkResult::CloseProgram;
  accept();
}

// The FTP and Advanced pages show the same list, and each edit copies itself to the other.
// copying_ stops the copy from being sent back: setText moves the cursor to the end, so without
// it, typing in the middle of the list would make the cursor jump after each letter.
void TfrmSettings::edtJobTypesChange() {
  if (copying_) return;
  copying_ = true;
  edtJobRange->setText(edtJobTypes->text());
  copying_ = false;
}

void TfrmSettings::edtJobRangeChange() {
  if (copying_) return;
  copying_ = true;
  edtJobTypes->setText(edtJobRange->text());
  copying_ = false;
}

void TfrmSettings::edtImportIDChange() { edtImpIDs[0]->setText(edtImportID->text()); }

// Changes only how the text is drawn. text() returns the real password in either mode, so Contents
// is not affected.
void TfrmSettings::ToggleMask(QLineEdit* edit) {
  edit->setEchoMode(edit->echoMode() == QLineEdit::Password ? QLineEdit::Normal : QLineEdit::Password);
}

void TfrmSettings::edtPasswordDblClick() { ToggleMask(edtPassword); }
void TfrmSettings::edtEncryptPasswordDblClick() { ToggleMask(edtEncryptPassword); }

// Normalised as typed (ASCII case only), so a letter OK will refuse is not lost here.
void TfrmSettings::edtAddlExt1Exit() {
  edtAddlExt1->setText(QString::fromStdString(settings::NormaliseExtension(edtAddlExt1->text().toStdString())));
}
void TfrmSettings::edtAddlExt2Exit() {
  edtAddlExt2->setText(QString::fromStdString(settings::NormaliseExtension(edtAddlExt2->text().toStdString())));
}

// If no folder comes back, both the field and the check box stay as they are. Otherwise the box is
// cleared, since an explicit folder and the install folder exclude each other. Nothing is stored
// until OK.
void TfrmSettings::bbtnDefaultClick() {
  if (auto folder = settings::ChooseDefaultDataFolder(FileNameBytes(edtAppData->text()), frmMainForm->ProgramMode,
                                                      frmMainForm->TitleText)) {
    edtAppData->setText(FileNameShown(*folder));
    chkUseInstallDir->setChecked(false);
  }
}

// Uses the folder in the field, which may be one just picked and not yet confirmed with OK.
void TfrmSettings::bbtnViewClick() { OpenOrReport(FileNameBytes(edtAppData->text())); }

// Serves both browse buttons; any sender other than "bbtnSelNewDir" means the data folder. A
// cancelled or empty choice changes nothing, and only a new data folder clears "Use install
// folder".
void TfrmSettings::bbtnSelNewDirClick(const std::string& sender) {
  browsingDataFolder_ = sender != "bbtnSelNewDir";
  QLineEdit* target = browsingDataFolder_ ? edtAppData : edtArchiveDir;
  const auto chosen = platform::dialogs().BrowseForFolder(
      browsingDataFolder_ ? settings::kSelectDataCaption : settings::kSelectArchiveCaption,
      FileNameBytes(target->text()));
  if (!chosen || chosen->empty()) return;
  target->setText(FileNameShown(*chosen));
  if (browsingDataFolder_) chkUseInstallDir->setChecked(false);
}

// ---- the command -----------------------------------------------------------------

void TfrmMainForm::mnuSettingsClick() {
  // Noted before the dialog opens, because OK overwrites the live values through KeepValues and
  // the old ones are needed for the comparisons below.
  const int jobTypeCount = JobTypeCount;
  const bool winInet = frmComFunc->WinInet;
  // While the progress window is up, it is brought to the front and the settings stay closed. This
  // comes before Timer2 is stopped, as the early return would otherwise leave the timer off.
  if (ProgressWindowVisible()) {
    frmProgress->raise();
    frmProgress->activateWindow();
    return;
  }
  // exec() runs its own event loop, in which the timer would go on firing and could start
  // scheduled work while the settings are being edited.
  Timer2->stop();
  bool closeProgram = false;
  {
    TfrmSettings dialog(this);
    dialog.FormShow();
    dialog.exec();
    closeProgram = dialog.CloseProgram;
  }
  // From here on the live values count, however the dialog was closed. After a plain Cancel they
  // are still the old ones, so the comparisons find no change made by the user.
  TfrmComFunc& c = *frmComFunc;
  // The platform client has no TLS: the ports that need it always take the component.
  if (ftpbackend::TlsStartForPort(c.FTPPort) != ftpbackend::TlsStart::None) c.WinInet = false;
  // Applies only when the platform client was in use before the dialog, is no longer wanted and
  // still has a connection. The flag is turned back on just for FtpLogoff, then off again for the
  // next Connect.
  if (!c.WinInet && winInet && c.UnlFTP1->Connected) {
    // The session runs on the platform client: end it there; the next Connect
    // uses the component.
    c.WinInet = true;
    c.FtpLogoff();
    c.WinInet = false;
  }
  // Only a higher count reloads the jobs: going from 3 to 5 does, going from 5 to 3 does not. The
  // session may already have been ended above, so the connection is tested again before logging
  // off.
  if (JobTypeCount > jobTypeCount) {
    if (c.FtpConnected()) c.FtpLogoff();
    c.LoadLocalJobs("");
  }
  // The timer restarts only if some schedule is switched on, so clearing them all in the dialog
  // leaves it stopped. The countdown is refreshed afterwards to match the timer's new state.
  if (AnyScheduleFlag()) Timer2->start();
  ShowSchedulerCountdown();
  // Closing comes last, once the dialog is destroyed and the session and timer are settled.
  if (closeProgram) close();
}
