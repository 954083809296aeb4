#pragma once
// The main window: the program's shared fields, its start-up sequence and its
// orderly close. Other units of app/ read and write the public fields directly,
// the way the rest of the program was written against one main form.
//
// Adding to this class: put members under the heading of the unit that owns
// them (or add a heading), and keep the definitions in that unit's own .cpp.
#include <QMainWindow>

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/core/Import.h"
#include "app/core/RunOnce.h"
#include "app/core/Scheduler.h"
#include "app/core/LocalJobList.h"
#include "app/core/ServerList.h"
#include "crypto/Rijndael.h"
#include "platform/dialogs.h"
#include "platform/word/automation.h"

class JobListView;
class QCloseEvent;
class QDragEnterEvent;
class QDropEvent;
class QMenu;
class QPaintEvent;
class QProgressBar;
class QResizeEvent;
class QShowEvent;
class QSplitter;
class QTimer;

class TfrmMainForm : public QMainWindow {
  Q_OBJECT

 public:
  explicit TfrmMainForm(QWidget* parent = nullptr);
  ~TfrmMainForm() override;

  // ---- Start-up and close --------------------------------------------------
  void FormCreate();
  // The start-up sequence; runs once, when the window is first shown.
  void FormShow();
  // True when the window may close now.
  bool FormCloseQuery();
  void FormClose();
  // File > Exit: closes the window, which asks FormCloseQuery first.
  void mnuExitClick();
  // A second start asked for this window: un-minimise it (a maximised window stays
  // maximised), show it and bring it to the front.
  void RestoreFromSecondStart();
  // Set by the program entry when nobody can answer a box at start (a run-once asked
  // for by ftp.ini of the start folder, or no display): a data folder that cannot be
  // used is then told on standard error, not asked about.
  bool UnattendedStart = false;
  // The start-up found no data folder to use: it stopped, and the program ends without
  // writing anything (the close saves nothing).
  bool NoDataFolder = false;
  // Run-once mode: the exit code of the program (app/core/RunOnce.h), and how its run
  // went. In this mode no box is shown: each box's text goes to standard error and the
  // log, and the box is answered as declined (platform::UnattendedDialogs).
  int ExitCode = 0;
  runonce::Report RunOnceReport;
  // Run-once mode found the archive folder missing at start: the purge and the archive
  // run do not run (they would make it wherever the setting points).
  bool ArchiveFolderMissing = false;

  // ---- Shared fields ---------------------------------------------------------
  int ProgramMode = 1;             // the dictating author's edition
  std::string TitleText;           // caption of message boxes
  std::string CaptionText;         // caption of the main window
  std::string DataFolder;          // always ends in '/'
  bool UseInstallDir = false;
  std::string JobTypes = "9";
  int JobTypeCount = 9;            // highest number in JobTypes, at least 1
  bool TransferCancelled = false;
  bool BusyCancelled = false;
  bool LimitedAdminFlag = false;
  bool MonthNameDateFlag = false;  // short dates show month names: compare dates as text
  std::vector<std::string> UserList;       // user permission records
  std::string CurrentUserRecord;           // the logged-on user's record
  std::vector<AttachmentEntry> RemoteAttachmentList;
  int SchedTickCount = 0;
  int TransferFileNumber = 0;
  int TransferFileCount = 0;
  std::string DocumentDir;                 // at most 98 characters
  // The shared macro-command object of the word processor: empty at start, made
  // when a caller finds none, or finds the old one gone (platform::word::RunOnWordBasic).
  platform::word::ObjectRef WordBasicObject;
  // The AES component of the file encryption for transfer (FileCipher.cpp).
  TRijndael Rijndael1{TCipherMode::ECB, TKeySize::Large256};

  // ---- Settings kept by the main window (ftp.ini [Startup]) ------------------
  std::string InitialDir;
  int FTPPurgeDays = 21;
  int ServerPurgeDays = 30;
  int ArchiveDays = 120;
  int TimeZone = 0;
  int DnldDays = 14;
  bool SchedUpload = false, SchedDnload = false, SchedPurge = false;
  bool SchedPurgeFTP = false, SchedImport = false, SchedRefresh = false;
  int SchedMin = 10;
  int Location = 0;
  // Import slots 1 to 5: slot 0 is ImportDir/ImportType/ImportID, slot k is
  // ImportDir<k>/ImportType<k>/ImportID<k>. IDs are exactly 5 characters.
  std::array<std::string, 5> ImportDir;
  std::array<int, 5> ImportType{1, 2, 3, 4, 5};
  std::array<std::string, 5> ImportID;
  bool DoFilter = false;
  int DeleteImp = 0;
  int RenameImp = 0;
  int AppendImp = 1;
  bool UseFileID = false;
  bool DoArchive = false;
  std::string ArchiveDir;
  std::string MiscField1 = "Misc Field 1";
  std::string MiscField2 = "Misc Field 2";
  bool FMS = false;
  // Read by TfrmComFunc::LoadSettings:
  bool EncryptFiles = false;
  std::string EncryptPassword = "brackish";
  bool LocFilter = false;
  bool HideComp = false;
  int WavSize = 60, DssSize = 102, Mp3Size = 350, VoxSize = 180;
  std::string AddlExt1 = ".aif";
  std::string AddlExt2 = ".wma";
  std::string VoiceExts = ".wav.vox.dss.ds2.mp3.msv.dvf.m4a.mp4.mpg.wma";
  std::string DocExts = ".doc.doc_.wpd.wpd_.docx.docx_";

  // ---- Window layout (menus, tool bar, lists, status bars) -------------------
  // Builds the controls; the controls carry their names as objectName so the
  // start-up can find and hide them. Until the layout exists the window has a
  // plain central area and the start-up skips what it cannot find.
  void BuildLayout();
  // Values of the layout that live in the controls, read and applied by the
  // settings store.
  int ServerListHeight() const;
  void SetServerListHeight(int height);
  // list 1 = local list (ListView1), 2 = server list (ListView2).
  int FirstColumnWidth(int list) const;
  void SetFirstColumnWidth(int list, int width);
  // Panels of the FTP status bar ("FTP Server Files", "Status", "Message") and of
  // the main status bar ("Jobs:", "Size:", "Length:", "FTP:").
  jobs::StatusPanels StatusBarFTP;
  jobs::StatusPanels StatusBar1;
  // Captions of the local list's columns that follow settings: "Misc Field 1" and
  // "Misc Field 2" (22nd, 23rd) from MiscField1/MiscField2, and "Consultant ID" for
  // "Patient No." (17th) when FMS is on.
  void ApplyColumnCaptions();
  // Whether the transfer progress window shows (closing is refused meanwhile).
  bool ProgressWindowVisible() const;
  // While the progress window shows, a command only brings it to the front: true
  // when it did.
  bool BringProgressToFront() const;
  // The two job lists as models (rows, selection, sort state, view style) and
  // their views; ListView2 is filled by the server listing.
  jobs::JobList ListView1{jobs::LocalColumns()};
  jobs::JobList ListView2{jobs::ServerColumns()};
  JobListView* ListView1View = nullptr;
  JobListView* ListView2View = nullptr;
  QProgressBar* ProgressBar1 = nullptr;  // over the start of the FTP status bar
  // A control by its name ("mnuUploadSel", "btnTunewell", "Security1", "ListView1",
  // "PopupMenu1" ...): the QAction, QMenu or QWidget; nullptr when none.
  QObject* Control(const std::string& name) const;
  // Runs the command handler of that name (sender: the control's name). A handler
  // whose unit is not built yet does nothing.
  void RunCommand(const std::string& handler, const std::string& sender = {});
  // Hears every command run (for tests and tracing).
  std::function<void(const std::string& handler, const std::string& sender)> CommandTrace;
  // List events (list: ListView1 or ListView2) and view styles. A click (or a
  // selection the user made in the view) shows the selection summary of its list in
  // StatusBar1, and from then on that summary follows the list: every change of the
  // list's rows or selection, a command's as the user's, shows it again.
  void ListView1Click(jobs::JobList& list);
  void ListView1ColumnClick(jobs::JobList& list, int column);
  void Report1Click();
  void List1Click();
  void Report2Click();
  void List2Click();
  void pmnuRefresh1Click();
  void SelectAll1Click();
  // Layout handlers: window resize, splitter moved, paint.
  void ChangeSize();
  void Splitter1Moved();
  void FormPaint();
  // The settings the job store needs, gathered from this window and TfrmComFunc.
  jobs::JobStoreSettings JobStoreSettings() const;
  jobs::VoiceSizes VoiceSizes() const;
  // The highest day sequence already used on the date "mmdd" in the type folders.
  int NextJobNumber(const std::string& mmdd) const;
  // False, after a message box and a log line, when `sequence` is past the last
  // job number a day can have: the importers then make no job.
  bool JobNumberAvailable(int sequence, const std::string& mmdd);

  // ---- Voice file import (Import.cpp) -----------------------------------------
  // Tools > Import Files and its tool button: the voice files of the import folders
  // become new jobs (ImportFiles(false)).
  void mnuImportFilesClick();
  // The folder import; `scheduled` (the scheduler's) passes over the files an import
  // took before and that are unchanged since. A file is taken only once it has stopped
  // changing (app/core/Import.h). The answer: what it did not do, one line each
  // (sources that could not be imported, or are still being written).
  std::vector<std::string> ImportFiles(bool scheduled);
  // Files dropped on the window, in the order given (the drop routes here).
  void WMDropFiles(const std::vector<std::string>& paths);
  // A job file path sent by another program through the running instance's
  // socket; false, with a log line, when it is refused or not listed.
  bool WMCopyData(const std::string& path);
  // File > Create Message File: a blank job to carry documents.
  void mnuMessageFileClick();
  // Reads the recorder's header of a file into DssHeaderInfo; there is no header
  // decoder on this platform, so it reads nothing and answers false.
  bool ReadDssHeader(const std::string& path);
  importer::DssHeader DssHeaderInfo;
  // StatusBar1 panel 3: the scheduler's countdown when a schedule is on, else empty.
  void ShowSchedulerCountdown();

  // ---- A local job's windows (JobWindows.cpp) ---------------------------------------
  // The attachments window for the first selected local job, shown modally while
  // the scheduler waits.
  void ShowAttachments();
  // View Attached Documents (menu, tool button, local popup): ShowAttachments.
  void mnuEditWordDocClick();
  // Properties (menu, tool button, local popup): the job header dialog.
  void mnuPropertiesClick();
  // Double click or Enter on the local list: the attachments window when the job
  // has documents, else the header dialog for an uploaded or signed job, else
  // playback.
  void ListView1DblClick();
  // Keys on the local list: Enter as a double click, Delete the delete command.
  void ListView1KeyDown(int key);

  // ---- Companion programs, help and About (Companions.cpp) --------------------
  // Play Sound File (File menu, local popup): TfrmComFunc::PlayVoiceFile.
  void mnuTunewellClick();
  // Record Sound File: the recorder without a file.
  void mnuRecordFileClick();
  // The play tool button: the recorder in edition 1, else playback.
  void btnTunewellClick();
  // Document Manager: the data folder named in the registry first (UseInstallDir).
  void mnuFoliodeskClick();
  // View Document Folder: the data folder's Documents in the file manager.
  void ViewAllAttachments1Click();
  // Show in Folder: the folder of the first selected local job.
  void pmnuShowFolderClick();
  void mnuContentsClick();
  void mnuOnlineHelpClick();
  void mnuAboutClick();
  // Double click on the server list: the attachments of its first selected job.
  void ListView2DblClick();

  // ---- Tips window ----------------------------------------------------------
  void mnuShowTipsClick();

  // ---- Server session (Session.cpp, StatusSync.cpp) -------------------------
  void mnuConnectToFTPClick();
  // The Connect tool button; its down state is already toggled.
  void ConnectButtonClick();
  void pmnuRefresh2Click();
  // After a log-on: start folder, permission file, job-type folders, sync.
  // True when the session is usable.
  bool LoadFtpFiles();
  // Local jobs take the server's status letters; state pictures of the server rows;
  // the status summary window's totals and groups; the server list sorted again.
  void SyncUp();
  // Tools > Status Summary (Status.cpp): shows the status summary window.
  void mnuStatusClick();
  bool IsInLocalList(int serverRow) const;
  // Security menu (Permissions.cpp): fetch the server's permission file into
  // perm.ini, or remove it from the server.
  void GetPermissions1Click();
  void RemovePermissions1Click();
  // Security > Set Permissions (perm.ini onto the server) and Users Permissions
  // (the users editor).
  void SetPermissions1Click();
  void Users1Click();

  // ---- Upload, download and server administration (Transfers.cpp) --------------
  // The session a command needs (the transfer commands, the server purge, the status
  // summary's detail report), opened again when it ended since the user connected (the
  // server restarted). False when there is none: the user is then told `notConnected`
  // under `caption` (box flags `notConnectedFlags`), or why the lost session could not
  // be made again (the window is then logged out); `quiet` (a scheduled run) shows
  // nothing.
  bool SessionOpen(const std::string& caption, bool quiet = false,
                   const std::string& notConnected = "You must be connected to the FTP site to perform this function.",
                   unsigned notConnectedFlags = 0 /* MB_OK */);
  void mnuUploadNewClick();
  void mnuUploadSelClick();
  void mnuDownloadNewClick();
  void mnuDownloadSelClick();
  void DownloadSelected();
  // The server list's Delete File, its Delete key, Create Folders, Move Files To and
  // Find Orphan Files (edition rules in the handlers).
  void pmnuDeleteFile2Click();
  void mnuCreateFoldersClick();
  void pmnuMoveFilesClick();
  void mnuOrphanFilesClick();
  void ListView2KeyDown(int key);
  // Rows dragged from one list onto the other: true when `target` takes a drag
  // that started in `source` (only this window's other list); a drop runs the
  // transfer command once the drop has returned.
  bool AcceptsJobDrag(const JobListView* target, const JobListView* source) const;
  void JobDragDrop(JobListView* target);

  // ---- Delete, purge, Change Status To (JobRemoval.cpp) ----------------------
  void pmnuDeleteFile1Click();
  void mnuPurgeLocalFilesClick();
  void PurgeLocalFiles();  // the scheduler's: no question
  // New1 / Stat1 of "Change Status To" (`sender` is the item's name).
  void StatusToClick(const std::string& sender);
  void mnuPurgeFTPFilesClick();
  void PurgeFtpFiles();

  // ---- Find, Find Next and the reports (Reports.cpp) --------------------------
  void mnuFindClick();
  void mnuFindNextClick();
  // Report of Local Files / Report on FTP Files (`sender` is the item's name).
  void pmnuReport2Click(const std::string& sender);
  void mnuQuickReportClick();
  // Custom Report (Report.cpp): the report window, modal, the scheduler waiting.
  void mnuCustomReportClick();
  // The job properties report of the first selected local job (JobProperties.cpp).
  void popupStatisticsClick();

  // ---- Settings dialog (Settings.cpp) and Check for Updates (Update.cpp) ----
  void mnuSettingsClick();
  void mnuUpdatesClick();

  // ---- Log (Tools menu) ------------------------------------------------------
  void ViewLog1Click();
  void ClearLog1Click();

  // ---- Scheduler ---------------------------------------------------------------
  QTimer* Timer2 = nullptr;        // the scheduler tick; disabled at creation
  bool AnyScheduleFlag() const;
  void RestartScheduler();
  // The tick of Timer2 (Scheduler.cpp): the countdown, and every SchedMin ticks a run.
  void Timer2Timer();
  // The steps of a run by name (app/core/Scheduler.h), the real commands unless a
  // test replaced them; made on first use.
  sched::Scheduler& Scheduler();
  std::map<std::string, std::function<void()>> SchedulerSteps();
  std::unique_ptr<sched::Scheduler> Scheduler_;
  // Run-once mode: the run's report goes to standard error and its code becomes the
  // program's exit code (FinishRunOnce); a start with no step turned on ends at once.
  void FinishRunOnce();

  // ---- Local list popup menu -----------------------------------------------
  // Fills the "Move Files To" submenu with the job types (nested "More Types"
  // menus by twenties, up to type99).
  void BuildMoveFilesMenu(QMenu* menu);

 protected:
  void dragEnterEvent(QDragEnterEvent* event) override;  // WMDropFiles
  void dropEvent(QDropEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;  // ChangeSize
  void paintEvent(QPaintEvent* event) override;    // FormPaint

 private:
  void ChooseDataFolder();
  // Makes the data folder the current folder; a missing one is created (0700) when
  // the user asks for it. False when the program must end without it.
  bool EnterDataFolder();
  void RegisterRecorderPath();
  void ReadStartupSettings();
  void MigrateLocationSetting();
  void ReadImportSlots();
  void CreateDataFolders();
  void HideOtherEditionControls();

  // The selection summary of `summaryList_` (the local list until the user clicks in
  // the other one) in panels 0-2, when it differs from the one shown last or `always`:
  // a change that leaves the summary as it was (a sort) keeps the totals a load wrote.
  void ShowSelectionSummary(bool always);
  jobs::JobList* summaryList_ = &ListView1;
  std::array<std::string, 3> summaryShown_;

  bool shown_ = false;
  bool closing_ = false;
  // Run-once mode's dialogs, in place of the desktop's until the window goes.
  std::unique_ptr<platform::UnattendedDialogs> runOnceDialogs_;
  std::optional<platform::ScopedDialogs> dialogsBeforeRunOnce_;
  // Stand-ins for the layout values until the controls exist.
  int serverListHeight_ = 120;
  std::array<int, 2> firstColumnWidth_{165, 165};
  // Controls of the layout (MainLayout.cpp).
  QSplitter* Splitter1 = nullptr;
  QWidget* lblLocalFiles = nullptr;
};

// The windows the program shares, created at start in this order: the main window
// (which makes the progress and busy windows), the job header dialog and the
// attachments window (both owned by the main window), then the hidden TfrmComFunc,
// owned by `comFuncOwner`, and the status summary window (owned by the main window).
void CreateSharedForms(QObject* comFuncOwner);

// The run-once mode (setting Quireledger): one scheduled run after start, then close.
extern bool Quireledger;
// Set when MultipleInstances is 1 in the data folder: the session then works without
// the permission file.
extern bool MultipleInstancesMode;

extern TfrmMainForm* frmMainForm;

// The program's registry key (current user); its sub key Settings holds AppDataDir
// and UseInstallDir.
inline constexpr char kProductKey[] = "Software\\Corrimande\\Tallowmere Dictator";

// The "Move Files To" layout: job types 1..min(count, 20) at the top level, then a
// "More Types" submenu for each further block of twenty, each nested in the one
// before, up to type99. One entry per level, outermost first.
std::vector<std::vector<int>> MoveFilesMenuLevels(int jobTypeCount);
