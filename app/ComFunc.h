#pragma once
// The hidden form that holds the operations the other forms share: the settings
// store, the log, the server session and its FTP interface.
//
// Adding to this class: put members under the heading of the unit that owns
// them (or add a heading), and keep the definitions in that unit's own .cpp.
#include <QObject>

#include <functional>
#include <string>
#include <vector>

struct AttachmentEntry;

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
  // mention the permission file are neither shown nor written.
  void WriteLog(const std::string& text);
  // Keeps the whole lines of the last 300000 bytes, drops empty lines and cuts a
  // log of more than 6000 lines to its last 2000. Replaces log.txt atomically;
  // a failure keeps the old log. `note` hears what went wrong (may be empty).
  static void TrimLog(const std::function<void(const std::string&)>& note = {});

  // ---- Session ---------------------------------------------------------------------
  // The highest job-type number of a job-type list ("1,3,5-8" gives 8), at least `minimum`.
  static int HighestJobType(const std::string& list, int minimum);
  bool FtpConnected();
  void FtpLogoff();
  // True when the program may close: at once when not connected, else after the
  // user agreed to disconnect (and the session was closed).
  bool ConfirmExit();
  // Fills the main window's UserList from the last session's permission file.
  void LoadUserList();

  // ---- Local job store -------------------------------------------------------------
  // The whole local list (empty name) or one added file.
  void LoadLocalJobs(const std::string& name);
  void FreeStringList(std::vector<AttachmentEntry>& list);
  // "Move Files To" > type<jobType> of the local list's popup menu.
  void MoveFilesMenuClick(int jobType);
};

extern TfrmComFunc* frmComFunc;

// One log line: "%.24s: %.110s\r\n" of the date-time text and the message.
std::string FormatLogLine(const std::string& dateTimeText, const std::string& message);
