#pragma once
// The settings dialog's logic without its window: the texts of its controls, how
// they are filled from the settings in memory, and what OK checks, applies and
// writes (ftp.ini [Startup], the recorder import's registry key for import slot 1,
// the data-folder choice in the product key), and the start-up's limits.
#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace settings {

// ---- conversions of edit texts ----

// The whole text as a decimal integer (optional sign), else `def`.
int NumberOrDefault(std::string_view text, int def);
// The decimal integer at the start of the text (after blanks and an optional sign);
// 0 when the text starts with anything else. Too large a number stops at the int range.
int LeadingNumber(std::string_view text);
// An additional sound-file extension as it is kept: "." in front, lower case;
// an empty text stays empty.
std::string NormaliseExtension(std::string text);

// A folder path as it is stored: the profile files trim their values, so a path
// that ends in a blank gets a "/" after it and one that begins with a blank gets
// "./" before it; either way the same folder.
std::string StoredPath(const std::string& path);

// The start-up's limits: ArchiveDays outside 7 to 10000 becomes 120 (0 would
// archive the whole store), TimeZone outside -24 to 24 becomes 0.
void ApplyStartupLimits(int& archiveDays, int& timeZone);

// ---- the settings the dialog edits, as they are in memory ----

struct Values {
  int programMode = 1;             // 1: the dictating author's edition
  // The session's (TfrmComFunc)
  std::string host, userName, password;
  int ftpPort = 21;
  bool passiveMode = false;
  int filterDays = 120;
  bool winInet = false;
  // The main window's
  std::string initialDir;
  std::string jobTypes = "9";
  int jobTypeCount = 9;
  int location = 0;
  bool encryptFiles = false;
  std::string encryptPassword;
  bool doFilter = false, locFilter = false;
  int localPurgeDays = 21;         // FTPPurgeDays: the age of the local purge
  int serverPurgeDays = 30;
  int archiveDays = 120;
  int timeZone = 0;
  int dnldDays = 14;
  int wavSize = 60, dssSize = 102, mp3Size = 350, voxSize = 180;
  std::string addlExt1, addlExt2;
  int schedMin = 10;
  bool schedUpload = false, schedDnload = false, schedPurge = false;
  bool schedPurgeFtp = false, schedImport = false, schedRefresh = false;
  std::array<std::string, 5> importDir;
  std::array<std::string, 5> importId;  // 5 characters each
  std::array<int, 5> importType{1, 2, 3, 4, 5};
  int deleteImp = 0, renameImp = 0, appendImp = 1;
  bool useFileId = false;
  bool doArchive = false;
  std::string archiveDir;
  std::string dataFolder;          // ends in '/'
  bool useInstallDir = false;
};

// ---- the controls' contents ----

struct Form {
  // "FTP"
  std::string host, webUser, webPass, initialDir, jobTypes, location, importId, ftpPort;
  bool encryptFiles = false;
  std::string encryptPassword;
  bool doFilter = false, locFilter = false, passive = false;
  bool enableSsl = false;          // "Enable SSL compatibility": WinInet off
  std::string filterDays, timeZone;
  // "Local"
  std::string wavSize, mp3Size, dssSize, voxSize, addlExt1, addlExt2;
  std::string dnldDays, localPurgeDays, serverPurgeDays, schedMin;
  bool schedUpload = false, schedDnload = false, schedPurge = false;
  bool schedImport = false, schedRefresh = false, schedPurgeFtp = false;
  // "Import": row 1 is ImportDir/ImportID/ImportType; its ID field follows importId.
  std::array<std::string, 5> importDir, importIdRow;
  std::array<int, 5> importTypeIndex{};  // selected item of the job-type list, -1: none
  bool delImp = false, renImp = false, appImp = false, useFileId = false;
  // "Advanced"
  std::string appData;
  bool useInstallDir = false;
  bool archive = false;
  std::string archiveDays, archiveDir;
};

// A user ID fills fixed columns of every job name, one byte a character: only ASCII
// letters and signs fit (a letter beyond would take two bytes and shift the columns
// after it). `id` may be Windows-1252 or UTF-8.
bool UserIdFits(std::string_view id);
// The refusal of a user ID of the wrong length or with a letter beyond ASCII.
inline constexpr char kUserIdRefusal[] = "User ID must be 4 or 5 numeric digits.";

// The items of the job-type lists: type1 to type9, then on up to jobTypeCount.
int JobTypeItemCount(int jobTypeCount);

// What the dialog shows when it opens; the web login's user name and password
// come from `iniPath`.
Form FormFromValues(const Values& v, const std::string& iniPath);

// Where OK writes.
struct Store {
  std::string iniPath = "./ftp.ini";
  std::string dataFolder = ".";    // the job-type folders are made here
  std::string titleText = "Tallowmere";
};

enum class OkResult {
  Refused,       // the user ID or the purge days: nothing applied or written
  StayOpen,      // applied, but not written, or the archive or data folder not settled
  Accepted,      // the dialog closes with OK
  CloseProgram,  // the data folder changed: recorded, and the program ends
};

// OK: checks (the user IDs of all five rows by UserIdFits, the user's own of 4 or 5
// characters), applies to `v`, writes, makes the job-type folders, checks the archive
// folder and the data-folder choice, asking through platform::dialogs(). The row-1 ID
// field follows the padded user ID in `form`.
OkResult Ok(Form& form, Values& v, const Store& store);

// "Set Default": the default data folder for the edition, and after the question
// (only when it differs from `current`) created; nullopt when nothing changes.
std::optional<std::string> ChooseDefaultDataFolder(const std::string& current, int programMode,
                                                   const std::string& titleText);

// The texts of the data-folder and archive-folder browsers.
inline constexpr char kSelectArchiveCaption[] = "Select Archive Directory!";
inline constexpr char kSelectDataCaption[] = "Select Data Folder!";

}  // namespace settings
