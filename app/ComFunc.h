#pragma once
// The hidden form that holds the operations the other forms share: the settings
// store, the log, the server session and its FTP interface.
//
// Adding to this class: put members under the heading of the unit that owns
// them (or add a heading), and keep the definitions in that unit's own .cpp.
#include <QObject>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/core/LocalJobList.h"
#include "app/core/Reports.h"
#include "app/core/ServerTrust.h"
#include "app/core/ServerList.h"
#include "app/core/Transfer.h"
#include "app/core/UnlFTP.h"
#include "net/ftp/KivFtps.h"

struct AttachmentEntry;
class QTimer;

// The FTP host until the service's own is configured: a name that never resolves.
inline constexpr char kDefaultFtpHost[] = "ftp.example.invalid";

class TfrmComFunc : public QObject {
  Q_OBJECT

 public:
  explicit TfrmComFunc(QObject* parent = nullptr);
  ~TfrmComFunc() override;

  // ---- Settings store ----------------------------------------------------------
  // Reads the session settings and the window size, sort state and column widths
  // from `iniName` (section [Startup]) and applies the layout values at once.
  void LoadSettings(const std::string& iniName);
  // Writes the sort state, window size and layout values, then trims the log.
  void SaveSettings(const std::string& iniName);

  // Settings kept here (ftp.ini [Startup]).
  std::string Host = kDefaultFtpHost;
  std::string UserName = "fennel";
  std::string Password = "fennel";
  // Set while the scheduler runs: nothing may ask the user (an unknown server
  // certificate is refused and logged).
  bool Unattended = false;
  int FTPPort = 21;
  bool PassiveMode = false;
  int FilterDays = 120;
  bool WinInet = false;
  int CurSort1 = 9;
  int Ascending1 = 0;
  int CurSort2 = 9;
  int Ascending2 = 0;
  bool Debug = false;

  // ---- Log (log.txt in the data folder) ----------------------------------------
  // Appends one dated line and shows the text in the FTP status bar; texts that
  // mention the permission file are neither shown nor written. A log that cannot
  // be written is shown once (its path and the reason), not at every line, until
  // a line is written again.
  void WriteLog(const std::string& text);
  // Keeps the whole lines of the last 300000 bytes, drops empty lines and cuts a
  // log of more than 6000 lines to its last 2000. Replaces log.txt atomically;
  // a failure keeps the old log. `note` hears what went wrong (may be empty).
  static void TrimLog(const std::function<void(const std::string&)>& note = {});
  // Hears the text of every line written (the scheduler keeps a step's lines).
  std::function<void(const std::string&)> LogTap;

  // ---- Session ---------------------------------------------------------------------
  // The highest job-type number of a job-type list ("1,3,5-8" gives 8), at least `minimum`.
  static int HighestJobType(const std::string& list, int minimum);
  bool FtpConnected();
  bool FtpLogoff();
  // True when the program may close: at once when not connected, else after the
  // user agreed to disconnect (and the session was closed).
  bool ConfirmExit();
  // Fills the main window's UserList from the last session's permission file.
  void LoadUserList();
  // Log off and on again with the session in memory, then NOOP (Refresh, scheduler).
  void Reconnect();
  // Connect button down: log on; up: log off.
  void ToggleConnection();
  // Reads the server's permission file for the user: 0 validated, -1 not in the
  // file, -2 no permission file or not readable (Permissions.cpp).
  int LoadPermissions(const std::string& userId, const std::string& role);

  // ---- FTP interface (ComFuncFtp.cpp) ------------------------------------------------
  // One interface over two back ends, chosen by WinInet at every call: the platform
  // client (TUnlFTP) or the FTP component. The operations never throw; failures
  // go to the log.
  bool FtpLogon();
  // `listed`: the file's size in the server listing (-1: not known), the size it must
  // arrive with when the server tells none for the transfer.
  bool FtpDownload(const std::string& remote, const std::string& local, std::int64_t listed = -1);
  // FtpDownload of a file the server may well not have: on the component, a file it has
  // not ("550" to the transfer and to a date query) is no failure, and nothing is logged
  // of it. On the platform client it is FtpDownload (whose failure line names the file:
  // the permission file's the log keeps out).
  bool FtpDownloadIfThere(const std::string& remote, const std::string& local);
  bool FtpUpload(const std::string& local, const std::string& remote);
  bool FtpRename(const std::string& oldName, const std::string& newName);
  bool FtpDelete(const std::string& remote);
  // The size the server holds of `remote` (SIZE, else the listing's); -1 when not told.
  std::int64_t FtpSize(const std::string& remote);
  bool FtpMakeDir(const std::string& folder);
  bool FtpCheckConnection();
  // Before a command of the window that needs the server: the session the user
  // opened, opened again when it ended since (the server hung up or restarted), on
  // either back end. True when it is open. False when none was open (`lost` empty),
  // or when it could not be opened again: then nothing of it is left open, the
  // window is in the logged-out state and `lost` tells the user why.
  bool FtpSessionOpen(std::string& lost);
  std::string FtpCurrentDir();
  bool FtpSetDir(const std::string& folder);
  // Interrupts the running transfer (the Cancel buttons of the progress and busy windows).
  bool FtpInterrupt();  // always true on the platform client
  // Runs alone: no window message (input, a timer) runs until its answer is in, or
  // until kNoopAnswerSeconds passed without one: then the session is taken as lost
  // (its connection closed, a line in the log, false), and the next action opens it
  // again as it opens a session the server ended.
  bool FtpNoop();
  static constexpr int kNoopAnswerSeconds = 10;
  // Lists one job-type folder into the server list (ServerList.cpp).
  bool FtpListFolder(const std::string& folder);
  // What the listing's rules read of the settings (ServerList.cpp).
  serverlist::Settings ListingSettings() const;
  // Documents of a server row: 0 none, -1 exactly one word-processor document,
  // else the number of attachments (header files not counted) (StatusSync.cpp).
  int RemoteDocumentState(int serverRow);
  // Lists the attachments of the first selected server row in a message box.
  void ShowRemoteAttachments();
  // Event handlers of the platform client.
  void WinInetStatus(TUnlFTP* sender, const std::string& text);
  void WinInetProgress(TUnlFTP* sender, std::uint32_t blockBytes, std::int64_t total);
  void WinInetConnected(TUnlFTP* sender);
  void WinInetError(TUnlFTP* sender, const std::string& text);
  void WinInetDirEntry(TUnlFTP* sender, const wininet::WIN32_FIND_DATAA& entry);
  // The keep-alive: NOOP every 60 s while connected.
  void Timer1Timer();
  static platform::DateTime ParseDosListDate(const std::string& text);
  static platform::DateTime ParseUnixListDate(const std::string& text);

  std::string SessionFolder;        // the server folder FtpSetDir went to, as the server names it
  // The job-type folders ("type3", lower case) whose last listing failed (FtpListFolder).
  std::set<std::string> UnlistedFolders;
  std::int64_t TransferTotal = 0;  // bytes the running transfer expects (0: unknown)
  int FolderEntryCount = 0;        // voice entries of the folder being listed
  std::unique_ptr<TUnlFTP> UnlFTP1 = MakeUnlFtp(this);
  QTimer* Timer1 = MakeKeepAliveTimer(this);
  static std::unique_ptr<TUnlFTP> MakeUnlFtp(TfrmComFunc* owner);  // events bound
  // The FTP component back end (WinInet off), its handlers bound, and its handlers.
  std::unique_ptr<TkivFTPS> kivFTPS1 = MakeKivFtps(this);
  static std::unique_ptr<TkivFTPS> MakeKivFtps(TfrmComFunc* owner);
  void kivFTPS1ConnectionStatus(TkivFTPS& sender, TkivFTPSConnectionStatusEventParams& p);
  void kivFTPS1DirList(TkivFTPS& sender, TkivFTPSDirListEventParams& p);
  void kivFTPS1Error(TkivFTPS& sender, TkivFTPSErrorEventParams& p);
  void kivFTPS1PITrail(TkivFTPS& sender, TkivFTPSPITrailEventParams& p);
  void kivFTPS1SSLServerAuthentication(TkivFTPS& sender, TkivFTPSSSLServerAuthenticationEventParams& p);
  void kivFTPS1SSLStatus(TkivFTPS& sender, TkivFTPSSSLStatusEventParams& p);
  void kivFTPS1Transfer(TkivFTPS& sender, TkivFTPSTransferEventParams& p);
  // The component's upload got the server's preliminary reply: a failure after it
  // leaves a partial file on the server.
  bool UploadStarted = false;
  // The certificate the library refused on the control connection of the running
  // log-on (kept by the component's handler until USER went); FtpLogon asks about it
  // once the log-on failed, outside every wait.
  std::optional<servertrust::Shown> RefusedServerCert;
  bool ControlHandshake = false;  // the log-on's control connection has not sent USER yet
  // Shows the refused certificate (once per log-on; unattended: a log line) and keeps
  // it for Host and `port` when the user trusts it. True: log on again.
  bool TrustRefusedCert(int port, std::vector<std::string>& asked);
  // Before an action of the component: a session that ended under the user's log-on
  // (a server that hung up, an action that ended with its reply owed) is opened
  // again as FtpLogon opens it, so that on 990 the data connections stay protected
  // ("PBSZ 0", "PROT P"), and the action runs in the folder FtpSetDir went to.
  // False when that log-on failed ("Logon failed: " and why in the log; `why`, when
  // given, gets the reason): the session is closed and the action must not run.
  bool ResumeKivSession(std::string* why = nullptr);
  bool KivSessionWanted = false;  // FtpLogon succeeded on the component, no log-off since
  bool UnlSessionWanted = false;  // the same on the platform client
  std::string KivFolder;          // the folder FtpSetDir went to on the component's session
  // The server and account the session on the component logged on to: a resumed
  // session logs on to these, whatever the component was set to since.
  struct KivTarget {
    std::string host, user, password;
    int port = 21;
    bool passive = false;
  };
  KivTarget KivSession;
  // Sets the component to `target`: account, data connections, host, port and the
  // TLS mode its port chooses.
  void ApplyKivTarget(const KivTarget& target);
  static QTimer* MakeKeepAliveTimer(TfrmComFunc* owner);           // 60 s, running

  // ---- Local job store -------------------------------------------------------------
  // The whole local list (empty name) or one added file.
  void LoadLocalJobs(const std::string& name);
  void FreeStringList(std::vector<AttachmentEntry>& list);
  // "Move Files To" > type<jobType> of the local list's popup menu.
  void MoveFilesMenuClick(int jobType);
  // Removes one file of the data folder (path relative to it): into this year's
  // archive folder when DoArchive is set, else deleted (app/core/JobStore.h).
  bool MoveToArchive(const std::string& path);
  // Find (findAll) and Find Next over the local list; report3.txt of a list's
  // selected rows and summary.txt of the local ones, opened on the desktop (Reports.cpp).
  void FindJob(bool findAll);
  void JobReport(jobs::JobList& list);
  void QuickReport();
  jobs::JobFinder Finder;
  // Delete and purge of local jobs and the archive run (JobRemoval.cpp).
  void DeleteLocalJobs();
  void PurgeLocalJobs();
  void ArchiveJobs();

  // ---- Job names, status letters and the job lists (JobStore.cpp) -------------------
  // The logic lives in app/core/JobName.h and app/core/LocalJobList.h; these apply it to the
  // main window's lists and settings.
  std::string StatusText(const std::string& first);
  int StatusImage(const std::string& first);
  // State image of a row of the local (local = true) or server list.
  int DocumentStateImage(char letter, int row, bool local);
  // Document state of a row (0 none, -1 one document, else the file count); set by
  // the attachment units, 0 for every row until then.
  std::function<int(int row, bool local)> DocumentState;
  std::string LookupUserName(const std::string& id);
  std::string LocationText(const std::string& twoChars);
  // Renames the job file of a local list row to its new status; logs a failure.
  void ChangeLocalStatus(char letter, int row, bool keepStat, const std::string& transcriber);
  bool SameJob(const std::string& a, const std::string& b);
  std::string JobMask(const std::string& name);
  std::string FindJobFile(const std::string& name, const std::string& ext);
  void LoadHeaderInfo(jobs::JobRow& row);
  // The documents of local row `row` in Documents and Documents/Done (names that
  // begin with "~" left out): -1 for a single word-processor document, else the count.
  int LocalDocumentState(int row);
  // Sorts a list and records its sort state (CurSort1/Ascending1 or CurSort2/Ascending2).
  void SetSortColumn(jobs::JobList& list, bool ascending, int column);
  // Selects every row of the list that has the input focus.
  void SelectAllJobs();

  // ---- Upload, download and server administration (Transfers.cpp) -----------------------
  // The engines over the main window's lists and this form's FTP interface, with the
  // settings as they are now and the progress window's labels.
  std::unique_ptr<transfer::Engine> TransferEngine();
  // Staging and transfer of one file (the permission file's upload uses it too).
  bool SendFile(const std::string& local, const std::string& remote);
  // A deleted server job's attachments (also the server purge's).
  void DeleteFtpJob(const std::string& name, const std::string& folder);

  // ---- Companion programs (Companions.cpp) -------------------------------------------
  // Plays the first selected local job's voice file with the recorder or the voice
  // player (app/core/Companions.h), else the desktop's opener; in edition 1 with
  // nothing selected it starts the recorder.
  void PlayVoiceFile();

  // ---- A local job's windows (JobWindows.cpp) ---------------------------------------
  // The job header dialog for the first selected local row ("File Properties"),
  // modal; afterwards the row's header columns are read again from its file.
  void ShowProperties();

  // ---- Update download (Update.cpp) ----------------------------------------------------
  // The edition's installer from the maker's update server, after a question, into a
  // new private folder under the temporary folder; never started. Over the platform
  // client (its own TUnlFTP) when WinInet is on, else over an FTP component of its
  // own after the session on kivFTPS1 ended; the session's settings stay as they are.
  void CheckForUpdates(const std::string& fileName);
  void DownloadUpdateWinInet(const std::string& fileName);
  void DownloadUpdateFtps(const std::string& fileName);

  // ---- File encryption for transfer (FileCipher.cpp) ----------------------------------
  // Both use the main window's Rijndael1 and the EncryptPassword setting.
  // Writes the encrypted form of source to target; the component's exceptions reach
  // the caller, and the target is replaced only by a complete file.
  void EncryptFile(const std::string& source, const std::string& target);
  // Writes the decrypted form of source to target (an empty source is copied).
  // False, with the log line "Error: Decrypting <target>", when the file cannot be
  // decrypted (wrong pass phrase, truncated or damaged file); the target then stays
  // as it was.
  bool DecryptFile(const std::string& source, const std::string& target);

 private:
  bool logFailureShown_ = false;
};

extern TfrmComFunc* frmComFunc;

// The log lines of one message: "%.24s: %.110s\r\n" of the date-time text and the
// message, cut before a name's mark that would not fit whole, and what the cut left
// (and each further line of a message of several) on lines of its own, each the
// date-time text, ":   " (the message part indented by two blanks) and at most 108
// characters more: no word of a message is lost, and every line keeps the format.
std::string FormatLogLine(const std::string& dateTimeText, const std::string& message);
