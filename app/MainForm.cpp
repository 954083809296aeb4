#include "app/MainForm.h"

#include <QAction>
#include <QCloseEvent>
#include <QHeaderView>
#include <QMenu>
#include <QShowEvent>
#include <QTreeView>
#include <QTimer>

#include <algorithm>
#include <ctime>
#include <cerrno>
#include <cstdio>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

#include "app/ComFunc.h"
#include "app/Companions.h"
#include "app/Busy.h"
#include "app/core/PrivateFiles.h"
#include "app/core/Reviews.h"
#include "app/core/Settings.h"
#include "app/Images.h"
#include "app/JobListView.h"
#include "app/Progress.h"
#include "app/ScreenFit.h"
#include "app/Status.h"
#include "platform/clock.h"
#include "platform/dialogs.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "platform/ini.h"
#include "platform/launch.h"
#include "platform/locale.h"
#include "platform/qt/FileNames.h"
#include "platform/registry.h"
#include "platform/text.h"

bool Quireledger = false;
bool MultipleInstancesMode = false;
TfrmMainForm* frmMainForm = nullptr;

namespace {

constexpr const char* kSection = "Startup";
constexpr const char* kIniFile = "./ftp.ini";
constexpr const char* kImportKey = "Software\\Corrimande\\TM_Dictator";
constexpr const char* kRecorderKey = "SOFTWARE\\Olympus\\DSSPlayer2002\\Dictation Module";
constexpr const char* kRegistrySentinel = "UseRegistry";

QString Ui(const std::string& cp1252) {
  return QString::fromStdString(platform::Cp1252ToUtf8(cp1252));
}

std::string WithSlash(std::string folder) {
  if (folder.empty() || folder.back() != '/') folder += '/';
  return folder;
}

// Folders under the user's home that stand in for the fixed Windows drive folders
// of the defaults (recorder folders on E:, C:\Archive, C:\My Documents).
std::string HomeFolder(std::string_view rel) { return platform::JoinPath(platform::HomeDir(), rel); }

std::string DefaultImportDir(int slot) {
  static const char* const kDefaults[5] = {
      "Dictation/DSS_FLDA", "Dictation/DSS_FLDB", "Dictation/DSS_FLDC",
      "Dictation/DSSPlayer/Message/FolderA", "Dictation/DSSPlayer/Message/FolderB"};
  return HomeFolder(kDefaults[slot]);
}

// A user ID of an import slot: exactly five characters, blank-padded or cut.
std::string FiveChars(std::string id) {
  id.resize(5, ' ');
  return id;
}

// Hides a menu, menu item, tool button or other control of the window by name.
void HideNamed(QObject* root, const char* name) {
  for (QObject* o : root->findChildren<QObject*>(QString::fromLatin1(name))) {
    if (auto* menu = qobject_cast<QMenu*>(o)) {
      menu->menuAction()->setVisible(false);
    } else if (auto* action = qobject_cast<QAction*>(o)) {
      action->setVisible(false);
    } else if (auto* widget = qobject_cast<QWidget*>(o)) {
      widget->setVisible(false);
    }
  }
}

// The designed default size (604 x 442) cuts the status panels in this desktop's
// fonts: a width or height the settings do not hold is at least the window's size
// hint. A saved size comes back as it was.
void OpenAtLeastAtSizeHint(QWidget* window) {
  const platform::IniFile ini(kIniFile);
  QSize size = window->size();
  const QSize hint = window->sizeHint();
  if (!ini.ValueExists(kSection, "Width")) size.setWidth(std::max(size.width(), hint.width()));
  if (!ini.ValueExists(kSection, "Height")) size.setHeight(std::max(size.height(), hint.height()));
  window->resize(size);
}

}  // namespace

TfrmMainForm::TfrmMainForm(QWidget* parent) : QMainWindow(parent) {
  setObjectName("frmMainForm");
  Timer2 = new QTimer(this);
  Timer2->setObjectName("Timer2");
  Timer2->setInterval(60000);
  connect(Timer2, &QTimer::timeout, this, [this] { Timer2Timer(); });
  BuildLayout();
  FormCreate();
}

TfrmMainForm::~TfrmMainForm() {
  if (frmMainForm == this) frmMainForm = nullptr;
}

// ---- Start-up --------------------------------------------------------------------

void TfrmMainForm::FormCreate() {
  ProgramMode = 1;
  TitleText = "Tallowmere";
  LimitedAdminFlag = false;
  TransferCancelled = false;
  // Month names in the short date (as in "12-Mar-2024") make dates compare as text.
  const std::string today = platform::FormatShortDate(platform::clock().Now());
  MonthNameDateFlag = today.size() >= 4 &&
      std::string_view("JanFebMarAprMayJunJulAugSepOctNovDec").find(today.substr(3, 3)) !=
          std::string_view::npos;
}

void TfrmMainForm::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  if (!shown_) {
    shown_ = true;
    FormShow();
  }
}

void TfrmMainForm::FormShow() {
  CaptionText = "Tallowmere Dictator Plugin";
  ChooseDataFolder();
  RegisterRecorderPath();
  // The store is never made in the start folder in its place: without its data
  // folder the program ends, once this start-up has unwound.
  if (!EnterDataFolder()) {
    NoDataFolder = true;
    QTimer::singleShot(0, this, &QWidget::close);
    return;
  }

  RemoteAttachmentList.clear();
  UserList.clear();
  TransferFileNumber = 0;
  TransferFileCount = 0;
  SchedTickCount = 0;

  if (privatefiles::ProtectSettingsFile(kIniFile))
    frmComFunc->WriteLog("ftp.ini holds passwords and could be read by other users: now readable by its owner only.");
  ReadStartupSettings();
  if (Quireledger) {
    // A run-once start is attended by nobody: a box would wait for ever.
    runOnceDialogs_ = std::make_unique<platform::UnattendedDialogs>([](const std::string&, const std::string& text) {
      std::string line = text;
      for (std::size_t at; (at = line.find("\r\n")) != std::string::npos;) line.replace(at, 2, " ");
      std::fprintf(stderr, "Tallowmere: %s\n", platform::ShownText(line).c_str());
      if (frmComFunc) frmComFunc->WriteLog(line);
    });
    dialogsBeforeRunOnce_.emplace(*runOnceDialogs_);
  }
  // Columns show their captions (named by the settings just read); the first
  // column's width saved by the user then comes back as it was.
  WidenColumnsToCaptions(ListView1View->ReportView()->header());
  WidenColumnsToCaptions(ListView2View->ReportView()->header());
  frmComFunc->LoadSettings(kIniFile);
  OpenAtLeastAtSizeHint(this);
  // A saved place from a larger (or unscaled) screen, or from a screen that is
  // gone, comes back whole on the screen that shows the window.
  FitToScreen(this);
  CreateDataFolders();
  // A run ended while it put a file in place left its placing folder beside the target,
  // one ended mid-download its staging file.
  privatefiles::RemovePlacingLeftovers(".", std::time(nullptr));
  DocumentDir = platform::GetPrivateProfileString(kSection, "DocumentDir",
                                                  HomeFolder("Documents"), 99, kIniFile);
  setAcceptDrops(true);

  setWindowTitle(Ui(CaptionText));
  HideOtherEditionControls();
  if (platform::FindNoCase(platform::ProgramDir(), "Quillbox.exe")) {
    if (auto* tunewell = findChild<QAction*>("btnTunewell")) {
      tunewell->setIcon(CommandImageIcon(20));
      tunewell->setToolTip("Record/Play Sound File");
    }
  }

  if (platform::GetPrivateProfileString(kSection, "MultipleInstances", "0", 2, kIniFile) == "1") {
    setWindowTitle(platform::FileNameShown(platform::BaseName(platform::ProgramDir())) + " - Tallowmere");
    MultipleInstancesMode = true;
  }

  if (DoArchive && !platform::FolderExists(ArchiveDir)) {
    platform::dialogs().MessageBox(
        "The archive folder does not exist or is invalid.  Please check the settings.",
        TitleText, platform::MB_OK | platform::MB_ICONWARNING);
    // Nobody can check the settings now: the run goes on without the steps that would
    // make the folder wherever the setting points (a disk not mounted).
    ArchiveFolderMissing = Quireledger;
  }

  frmComFunc->LoadUserList();
  frmComFunc->LoadLocalJobs("");
  if (Quireledger && !AnyScheduleFlag()) {
    // No tick would ever come: the program would wait for nobody.
    platform::dialogs().MessageBox(
        "Run-once mode (Quireledger=1) has no scheduled step turned on (SchedImport, SchedRefresh, SchedUpload, "
        "SchedDnload, SchedPurge): nothing was done.",
        TitleText, platform::MB_OK | platform::MB_ICONWARNING);
    ExitCode = runonce::kCannotRun;
    QTimer::singleShot(0, this, &QWidget::close);
  }
  RestartScheduler();

  if (frmStatus) frmStatus->ResetSorts();
  if (auto* changeType = findChild<QMenu*>("pmnuChangeType")) BuildMoveFilesMenu(changeType);
}

void TfrmMainForm::ChooseDataFolder() {
  platform::RegIniFile reg(platform::Hive::CurrentUser, kProductKey);
  std::string folder = reg.ReadString("Settings", "AppDataDir", "");
  if (!folder.empty()) {
    folder = WithSlash(folder);  // taken as it stands, whether it exists or not
  } else {
    const std::string appData = platform::AppDataDir();
    // Windows always has its APPDATA folder, but the desktop's data folder that
    // stands in for it may not exist yet for a new user: make it, private as the
    // desktop makes it, rather than keep the data in the program folder. An APPDATA
    // that names no folder still falls back to the program folder.
    if (platform::GetEnvOr("APPDATA", "").empty()) platform::CreateFolders(appData, 0700);
    if (platform::FolderExists(appData)) {
      const std::string product = platform::JoinPath(appData, "Corrimande/Tallowmere Dictator");
      platform::CreateFolders(product, 0700);
      folder = WithSlash(product);
    } else {
      folder = WithSlash(platform::ProgramDir());
    }
    reg.WriteString("Settings", "AppDataDir", folder);
  }
  UseInstallDir = reg.ReadBool("Settings", "UseInstallDir", false);
  if (UseInstallDir) folder = WithSlash(platform::ProgramDir());
  DataFolder = folder;
}

bool TfrmMainForm::EnterDataFolder() {
  const std::string start = platform::CurrentDir();
  errno = 0;
  std::error_code why;
  const char* what = "opened";
  if (!platform::SetCurrentDir(DataFolder)) {
    why = std::error_code(errno ? errno : ENOENT, std::generic_category());
  } else if (::faccessat(AT_FDCWD, ".", W_OK, AT_EACCESS) != 0) {
    // A folder of mode 0500 or on a read-only mount: nothing of the store could be
    // kept there, not even the log. The start folder stays current.
    why = std::error_code(errno, std::generic_category());
    what = "written";
    platform::SetCurrentDir(start);
  } else {
    return true;
  }
  if (UnattendedStart) {
    std::fprintf(stderr, "Tallowmere: the data folder \"%s\" cannot be %s: %s.  Nothing was done.\n",
                 DataFolder.c_str(), what, why.message().c_str());
    return false;
  }
  const std::string cannot = "The data folder \"" + platform::PathText(DataFolder) + "\" cannot be " + what + ": " +
                             why.message() + ".";
  const std::string closes = "\r\n\r\nThe program closes.";
  if (why != std::errc::no_such_file_or_directory) {
    platform::dialogs().MessageBox(cannot + closes, TitleText, platform::MB_OK | platform::MB_ICONERROR);
    return false;
  }
  // A disk that is not mounted comes back with its data: an empty folder is made only
  // when the user asks for one.
  if (platform::dialogs().MessageBox(
          cannot + "  It may lie on a disk that is not connected, or it was moved or removed.\r\n\r\n"
                   "Do you wish to create it as a new, empty data folder?  No closes the program.",
          TitleText, platform::MB_YESNO | platform::MB_ICONWARNING | platform::MB_DEFBUTTON2) != platform::IDYES) {
    return false;
  }
  std::error_code made = platform::CreateFolders(DataFolder, 0700);
  if (!made && !platform::SetCurrentDir(DataFolder))
    made = std::error_code(errno ? errno : ENOENT, std::generic_category());
  if (made) {
    platform::dialogs().MessageBox("The data folder \"" + platform::PathText(DataFolder) +
                                       "\" could not be created: " + made.message() + "." + closes,
                                   TitleText, platform::MB_OK | platform::MB_ICONERROR);
    return false;
  }
  return true;
}

void TfrmMainForm::RegisterRecorderPath() {
  // The recorder software finds our dictation module through this value.
  platform::RegIniFile recorder(platform::Hive::LocalMachine, kRecorderKey);
  if (recorder.ReadString("Directories", "Path", "").empty() &&
      platform::FindNoCase(platform::ProgramDir(), "dictwnd.exe")) {
    recorder.WriteString("Directories", "Path", platform::ProgramDir());
  }
}

void TfrmMainForm::ReadStartupSettings() {
  platform::IniFile ini(kIniFile);
  InitialDir = ini.ReadString(kSection, "InitialDir", "");
  JobTypes = ini.ReadString(kSection, "JobTypes", "9");
  FTPPurgeDays = ini.ReadInteger(kSection, "FTPPurgeDays", 21);
  ServerPurgeDays = ini.ReadInteger(kSection, "ServerPurgeDays", 30);
  ArchiveDays = ini.ReadInteger(kSection, "ArchiveDays", 120);
  TimeZone = ini.ReadInteger(kSection, "TimeZone", 0);
  DnldDays = ini.ReadInteger(kSection, "DnldDays", 14);
  settings::ApplyStartupLimits(ArchiveDays, TimeZone);
  JobTypeCount = TfrmComFunc::HighestJobType(JobTypes, 1);
  SchedUpload = ini.ReadBool(kSection, "SchedUpload", false);
  SchedDnload = ini.ReadBool(kSection, "SchedDnload", false);
  SchedPurge = ini.ReadBool(kSection, "SchedPurge", false);
  SchedPurgeFTP = ini.ReadBool(kSection, "SchedPurgeFTP", false);
  SchedImport = ini.ReadBool(kSection, "SchedImport", false);
  SchedRefresh = ini.ReadBool(kSection, "SchedRefresh", false);
  SchedMin = ini.ReadInteger(kSection, "SchedMin", 10);

  MigrateLocationSetting();
  ReadImportSlots();

  DoFilter = ini.ReadBool(kSection, "DoFilter", false);
  DeleteImp = ini.ReadInteger(kSection, "DeleteImp", 0);
  RenameImp = ini.ReadInteger(kSection, "RenameImp", 0);
  AppendImp = ini.ReadInteger(kSection, "AppendImp", 1);
  UseFileID = ini.ReadBool(kSection, "UseFileID", false);
  DoArchive = ini.ReadBool(kSection, "DoArchive", false);
  ArchiveDir = ini.ReadString(kSection, "ArchiveDir", HomeFolder("Archive"));
  MiscField1 = ini.ReadString(kSection, "MiscField1", "Misc Field 1");
  MiscField2 = ini.ReadString(kSection, "MiscField2", "Misc Field 2");
  const int top = ini.ReadInteger(kSection, "Top", 20);
  const int left = ini.ReadInteger(kSection, "Left", 20);
  // The client area's position, read back the same way at close, so the window
  // comes back where it was whatever frame the desktop draws around it.
  setGeometry(left, top, width(), height());
  Quireledger = ini.ReadBool(kSection, "Quireledger", false);
  FMS = ini.ReadBool(kSection, "FMS", false);

  ApplyColumnCaptions();
  if (Quireledger) {
    SchedMin = 1;
    Timer2->setInterval(5000);
  }
}

void TfrmMainForm::MigrateLocationSetting() {
  // Older versions kept the location code under VoiceRec; it moves once to the
  // import key and to ftp.ini.
  platform::RegIniFile reg(platform::Hive::CurrentUser, kImportKey);
  if (!reg.ValueExists("VoiceRec", "Location")) return;
  const int location = reg.ReadInteger("VoiceRec", "Location", 0);
  reg.DeleteKey("VoiceRec", "Location");
  reg.WriteString("Startup", "Location", std::to_string(location));
  platform::IniFile(kIniFile).WriteString(kSection, "Location", std::to_string(location));
}

void TfrmMainForm::ReadImportSlots() {
  platform::IniFile ini(kIniFile);
  const std::string id = ini.ReadString(kSection, "ImportID", kRegistrySentinel);
  if (id == kRegistrySentinel) {
    platform::RegIniFile reg(platform::Hive::CurrentUser, kImportKey);
    ImportDir[0] = reg.ReadString("Startup", "ImportDir", DefaultImportDir(0));
    ImportType[0] = reg.ReadInteger("Startup", "ImportType", 1);
    ImportID[0] = FiveChars(reg.ReadString("Startup", "ImportID", "9999 "));
    Location = reg.ReadInteger("Startup", "Location", 0);
  } else {
    ImportDir[0] = ini.ReadString(kSection, "ImportDir", DefaultImportDir(0));
    ImportType[0] = ini.ReadInteger(kSection, "ImportType", 1);
    ImportID[0] = FiveChars(id);
    Location = ini.ReadInteger(kSection, "Location", 0);
  }
  for (int slot = 1; slot < 5; ++slot) {
    const std::string n = std::to_string(slot);
    ImportDir[slot] = ini.ReadString(kSection, "ImportDir" + n, DefaultImportDir(slot));
    ImportType[slot] = ini.ReadInteger(kSection, "ImportType" + n, slot + 1);
    ImportID[slot] = FiveChars(ini.ReadString(kSection, "ImportID" + n, "100" + std::to_string(slot + 1) + " "));
  }
}

void TfrmMainForm::CreateDataFolders() {
  // Type folders are found without regard to case: an existing "Type5" is type5.
  const int count = std::max(9, JobTypeCount);
  for (int i = 1; i <= count; ++i) {
    const std::string name = "type" + std::to_string(i);
    if (!platform::FindNoCase(".", name)) platform::CreateFolder(name, 0700);
  }
  for (const char* name : {"Documents", "Headers"}) {
    if (!platform::FindNoCase(".", name)) platform::CreateFolder(name, 0700);
  }
  if (auto documents = platform::FindNoCase(".", "Documents")) {
    if (!platform::FindNoCase(*documents, "Done"))
      platform::CreateFolder(platform::JoinPath(*documents, "Done"), 0700);
  }
}

void TfrmMainForm::HideOtherEditionControls() {
  for (const char* name : {"Security1", "mnuOrphanFiles", "N21", "mnuCreateFolders", "N12",
                           "pmnuMoveFiles", "N16", "mnuPurgeFTPFiles", "btnPurgeFTPFiles",
                           "mnuShowTips", "N5", "mnuUpdates"}) {
    HideNamed(this, name);
  }
}

// ---- Close ---------------------------------------------------------------------------

void TfrmMainForm::closeEvent(QCloseEvent* event) {
  if (closing_ || NoDataFolder) {
    event->accept();
    return;
  }
  if (!FormCloseQuery()) {
    event->ignore();
    return;
  }
  closing_ = true;
  FormClose();
  event->accept();
}

bool TfrmMainForm::FormCloseQuery() {
  // A transfer runs: show its window instead of closing under it.
  if (BringProgressToFront()) return false;
  // Changes typed into a review the word processor holds are never dropped unasked.
  reviews::CloseHost host;
  host.canAsk = !Quireledger && !UnattendedStart;
  host.title = TitleText;
  host.waiting = [this](const std::function<void()>& calls) {
    platform::word::IdleWhileWaiting idle;
    TBusyWhile busy(this, "Waiting for the word processor ...");
    calls();
  };
  host.log = [](const std::string& line) { frmComFunc->WriteLog(line); };
  if (!reviews::MayClose(WordBasicObject, host)) return false;
  if (Quireledger) {
    if (frmComFunc->FtpConnected()) frmComFunc->FtpLogoff();
    return true;
  }
  return frmComFunc->ConfirmExit();
}

void TfrmMainForm::FormClose() {
  try {
    frmComFunc->SaveSettings(kIniFile);
  } catch (const std::exception& e) {
    // A failed save must not stop the close; the remaining steps still run.
    frmComFunc->WriteLog(std::string("Error saving settings: ") + e.what());
  }
  platform::DeleteFile("x.tmp");
  frmComFunc->FreeStringList(RemoteAttachmentList);
  UserList.clear();
  frmComFunc->WriteLog("Program Closed.");
}

void TfrmMainForm::mnuExitClick() { close(); }

void TfrmMainForm::RestoreFromSecondStart() {
  // Only the minimised state goes: showNormal() would also undo a maximised window.
  setWindowState((windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
  show();
  raise();
  activateWindow();
}

// ---- Log -------------------------------------------------------------------------------

void TfrmMainForm::ViewLog1Click() {
  OpenOrReport(platform::JoinPath(platform::CurrentDir(), "log.txt"));
}

void TfrmMainForm::ClearLog1Click() {
  if (platform::dialogs().MessageBox("Do you wish to clear the log?", "FTP Log",
                                     platform::MB_YESNO | platform::MB_ICONQUESTION) !=
      platform::IDYES) {
    return;
  }
  if (platform::WriteWholeFile("log.txt", "")) {
    platform::dialogs().MessageBox("Error opening file", "Error", platform::MB_OK);
    return;
  }
  ViewLog1Click();
}

// ---- Scheduler ---------------------------------------------------------------------------

bool TfrmMainForm::AnyScheduleFlag() const {
  return SchedUpload || SchedDnload || SchedPurge || SchedPurgeFTP || SchedImport || SchedRefresh;
}


// ---- Move Files To menu ---------------------------------------------------------------

std::vector<std::vector<int>> MoveFilesMenuLevels(int jobTypeCount) {
  std::vector<std::vector<int>> levels;
  const int last = std::min(jobTypeCount, 99);
  for (int first = 1; first <= last; first += 20) {
    std::vector<int> level;
    for (int t = first; t <= std::min(last, first + 19); ++t) level.push_back(t);
    levels.push_back(std::move(level));
  }
  return levels;
}

void TfrmMainForm::BuildMoveFilesMenu(QMenu* menu) {
  menu->clear();
  QMenu* level = menu;
  bool first = true;
  for (const std::vector<int>& types : MoveFilesMenuLevels(JobTypeCount)) {
    if (!first) level = level->addMenu("More Types");
    first = false;
    for (int t : types) {
      QAction* item = level->addAction(QStringLiteral("type%1").arg(t));
      connect(item, &QAction::triggered, this, [t] {
        if (frmComFunc) frmComFunc->MoveFilesMenuClick(t);
      });
    }
  }
}
