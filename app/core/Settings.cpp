/*
 * Carries the settings between the running program's Values, the dialog's Form, which holds
 * numbers as typed text, and their stored place in the ini file and the registry. FormFromValues
 * fills the dialog. Ok checks the form, has Apply turn it into Values, has Write store them, and
 * then sees to the job-type folders, the archive folder and a changed data folder. That order
 * matters, because Write and the folder steps use numbers that Apply has already parsed and
 * limited. Number texts that cannot be read fall back to a default or to 0 and raise no error.
 */
#include "app/core/Settings.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdio>

#include "app/core/JobName.h"
#include "platform/dialogs.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "platform/ini.h"
#include "platform/registry.h"
#include "platform/text.h"

namespace settings {

namespace {

constexpr const char* kSection = "Startup";
constexpr const char* kImportKey = "Software\\Corrimande\\TM_Dictator";
constexpr const char* kProductKey = "Software\\Corrimande\\Tallowmere Dictator";
// This text as ImportID in the ini file says that import slot 1 is kept in the registry.
constexpr const char* kRegistrySentinel = "UseRegistry";

// Optional sign and digits from `pos`; the value, saturated at the int range, and
// the position after the digits (npos when there were none).
std::pair<long long, std::size_t> Digits(std::string_view text, std::size_t pos) {
  bool negative = false;
  if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) negative = text[pos++] == '-';
  const std::size_t start = pos;
  long long value = 0;
  while (pos < text.size() && std::isdigit(static_cast<unsigned char>(text[pos]))) {
    // Stopping at INT_MAX + 1 keeps the product from overflowing however many digits follow, and
    // still shows a large positive number as out of range: "99999999999" stays at 2147483648,
    // which NumberOrDefault turns into its default and LeadingNumber into 2147483647.
    value = std::min<long long>(value * 10 + (text[pos] - '0'), static_cast<long long>(INT_MAX) + 1);
    ++pos;
  }
  // A sign alone is no number. The npos also differs from any text length, so NumberOrDefault
  // needs no separate test for it.
  if (pos == start) return {0, std::string_view::npos};
  return {negative ? -value : value, pos};
}

int Saturated(long long v) { return static_cast<int>(std::clamp<long long>(v, INT_MIN, INT_MAX)); }

std::string Flag(bool on) { return on ? "1" : "0"; }

// The first five characters, blank-padded to five.
std::string FiveChars(const std::string& text) {
  std::string five = text.substr(0, 5);
  five.resize(5, ' ');
  return five;
}

int Box(const std::string& text, const std::string& caption, unsigned flags) {
  return platform::dialogs().MessageBox(text, caption, flags);
}

void ArchiveFolderInvalid(const Store& store) {
  Box("Archive folder is invalid.  Please enter a valid archive folder.", store.titleText,
      platform::MB_OK | platform::MB_ICONINFORMATION);
}

// The archive folder when archiving is on: true when it exists (or was made).
bool ArchiveFolderReady(const Form& form, const Store& store) {
  // With archiving off the folder is not looked at, so an empty or missing one does not hold up
  // the dialog.
  if (!form.archive) return true;
  if (form.archiveDir.empty()) {
    ArchiveFolderInvalid(store);
    return false;
  }
  if (platform::FolderExists(form.archiveDir)) return true;
  // The second button, No, is the default, so pressing Enter without reading creates nothing.
  const int answer = Box("The archive folder does not exist.  Do you wish to create folder \"" +
                             platform::PathText(form.archiveDir) + "\"?",
                         store.titleText, platform::MB_YESNO | platform::MB_DEFBUTTON2);
  // The order counts: the folder is made only after a Yes. CreateFolders returns something true on
  // failure, and the last test confirms that the folder is really there.
  if (answer != platform::IDYES || platform::CreateFolders(form.archiveDir, 0700) ||
      !platform::FolderExists(form.archiveDir)) {
    ArchiveFolderInvalid(store);
    return false;
  }
  return true;
}

// Fills Values from the form, with two kinds of number fields. LeadingNumber accepts text after
// the digits and gives 0 for none, while NumberOrDefault wants nothing but the number and
// otherwise takes the default given here. The data folder and the install-folder choice are left
// alone, because Ok still compares them with the form afterwards.
void Apply(const Form& form, Values& v, const Store& store) {
  const auto ini = [&](const char* key) {
    return platform::IniFile(store.iniPath).ReadString(kSection, key, "");
  };
  v.host = form.host;
  // The dialog has no fields for the session's user and password: the web login
  // fills them in ftp.ini.
  v.userName = ini("UserName");
  v.password = ini("Password");
  v.initialDir = form.initialDir;
  v.jobTypes = std::string(platform::TrimBlanks(form.jobTypes));
  // Needed before the import slots below, which check their job types against this count.
  v.jobTypeCount = jobs::HighestJobType(v.jobTypes, 1);
  v.location = LeadingNumber(form.location);
  v.ftpPort = NumberOrDefault(form.ftpPort, 21);
  v.encryptFiles = form.encryptFiles;
  v.encryptPassword = form.encryptPassword;
  v.doFilter = form.doFilter;
  v.locFilter = form.locFilter;
  // Stored the other way round from the dialog's check box: SSL on means winInet off.
  // FormFromValues turns it back.
  v.winInet = !form.enableSsl;
  v.localPurgeDays = LeadingNumber(form.localPurgeDays);
  v.serverPurgeDays = LeadingNumber(form.serverPurgeDays);
  v.archiveDays = NumberOrDefault(form.archiveDays, 120);
  v.timeZone = NumberOrDefault(form.timeZone, 0);
  // Runs after both numbers are parsed, so a typed archive period of 5 days is stored as 120.
  ApplyStartupLimits(v.archiveDays, v.timeZone);
  v.dnldDays = LeadingNumber(form.dnldDays);
  v.filterDays = LeadingNumber(form.filterDays);
  v.passiveMode = form.passive;
  v.wavSize = NumberOrDefault(form.wavSize, 60);
  v.mp3Size = NumberOrDefault(form.mp3Size, 350);
  v.dssSize = NumberOrDefault(form.dssSize, 102);
  v.voxSize = NumberOrDefault(form.voxSize, 180);
  v.addlExt1 = form.addlExt1;
  v.addlExt2 = form.addlExt2;
  v.schedMin = NumberOrDefault(form.schedMin, 0);
  v.schedUpload = form.schedUpload;
  v.schedDnload = form.schedDnload;
  v.schedPurge = form.schedPurge;
  v.schedPurgeFtp = form.schedPurgeFtp;
  v.schedImport = form.schedImport;
  v.schedRefresh = form.schedRefresh;
  for (int slot = 0; slot < 5; ++slot) {
    v.importDir[slot] = StoredPath(form.importDir[slot]);
    v.importId[slot] = FiveChars(form.importIdRow[slot]);
    // The rows of the list count from 0 and the job types from 1. No row chosen is -1, which
    // becomes 0 here and then type 1.
    int type = form.importTypeIndex[slot] + 1;
    // The list offers at least nine rows even when there are fewer job types, so with five types a
    // chosen row 7 means type 8 and falls back to 1.
    if (type <= 0 || type > v.jobTypeCount) type = 1;
    v.importType[slot] = type;
  }
  v.deleteImp = form.delImp ? 1 : 0;
  v.renameImp = form.renImp ? 1 : 0;
  v.appendImp = form.appImp ? 1 : 0;
  v.useFileId = form.useFileId;
  v.doArchive = form.archive;
  v.archiveDir = StoredPath(form.archiveDir);
}

// Writes every key; the first failure is returned (every key is still tried).
std::error_code Write(const Form& form, const Values& v, const Store& store) {
  platform::IniFile ini(store.iniPath);
  std::error_code failure;
  const auto put = [&](const char* key, const std::string& value) {
    std::error_code ec;
    // The write stands first in the condition so that it runs for each key, also after an earlier
    // failure. Only the first error is kept.
    if (!ini.WriteString(kSection, key, value, &ec) && !failure) failure = ec;
  };
  const auto num = [&](const char* key, int value) { put(key, std::to_string(value)); };
  put("Host", v.host);
  // The web login's name and password come straight from the form, and FormFromValues reads them
  // back from the ini file, not from Values.
  put("WebUser", form.webUser);
  put("WebPass", form.webPass);
  put("InitialDir", v.initialDir);
  put("JobTypes", v.jobTypes);
  num("FTPPort", v.ftpPort);
  put("EncryptFiles", Flag(v.encryptFiles));
  put("EncryptPassword", v.encryptPassword);
  put("DoFilter", Flag(v.doFilter));
  put("LocFilter", Flag(v.locFilter));
  put("WinInet", Flag(v.winInet));
  // The days for local files are stored under FTPPurgeDays; those for the server have
  // ServerPurgeDays.
  num("FTPPurgeDays", v.localPurgeDays);
  num("ServerPurgeDays", v.serverPurgeDays);
  num("ArchiveDays", v.archiveDays);
  num("TimeZone", v.timeZone);
  num("DnldDays", v.dnldDays);
  num("FilterDays", v.filterDays);
  put("PassiveMode", Flag(v.passiveMode));
  num("WavSize", v.wavSize);
  num("DssSize", v.dssSize);
  num("Mp3Size", v.mp3Size);
  num("VoxSize", v.voxSize);
  put("AddlExt1", v.addlExt1);
  put("AddlExt2", v.addlExt2);
  num("SchedMin", v.schedMin);
  put("SchedUpload", Flag(v.schedUpload));
  put("SchedDnload", Flag(v.schedDnload));
  put("SchedPurge", Flag(v.schedPurge));
  put("SchedPurgeFTP", Flag(v.schedPurgeFtp));
  put("SchedImport", Flag(v.schedImport));
  put("SchedRefresh", Flag(v.schedRefresh));

  // Import slot 1 stays where the recorder import reads it: its registry key while
  // ftp.ini says so (a missing key counts as saying so) in the author's edition.
  const bool inRegistry =
      v.programMode == 1 && ini.ReadString(kSection, "ImportID", kRegistrySentinel) == kRegistrySentinel;
  // ImportID in the ini file is not written on this branch, because its value, or its absence, is
  // what sends the next save here again. The other branch writes a real ID there, and later saves
  // then stay with the ini file.
  if (inRegistry) {
    platform::RegIniFile reg(platform::Hive::CurrentUser, kImportKey);
    reg.WriteString("Startup", "ImportDir", v.importDir[0]);
    reg.WriteInteger("Startup", "ImportType", v.importType[0]);
    reg.WriteString("Startup", "ImportID", v.importId[0]);
    reg.WriteInteger("Startup", "Location", v.location);
  } else {
    put("ImportDir", v.importDir[0]);
    num("ImportType", v.importType[0]);
    put("ImportID", v.importId[0]);
    num("Location", v.location);
  }
  // The first slot has the plain key names and the other four carry the numbers 1 to 4, so
  // "ImportDir1" belongs to the second slot.
  for (int slot = 1; slot < 5; ++slot) {
    const std::string n = std::to_string(slot);
    put(("ImportDir" + n).c_str(), v.importDir[slot]);
    num(("ImportType" + n).c_str(), v.importType[slot]);
    put(("ImportID" + n).c_str(), v.importId[slot]);
  }
  num("DeleteImp", v.deleteImp);
  num("RenameImp", v.renameImp);
  num("AppendImp", v.appendImp);
  put("UseFileID", Flag(v.useFileId));
  put("DoArchive", Flag(v.doArchive));
  put("ArchiveDir", v.archiveDir);
  return failure;
}

void MakeTypeFolders(int count, const std::string& folder) {
  // Found without regard to case, as the start-up finds them: an existing "Type5" is type5.
  for (int i = 1; i <= count; ++i) {
    const std::string name = "type" + std::to_string(i);
    // An existing folder is left as it is. A new one gets mode 0700, open to its owner only.
    if (!platform::FindNoCase(folder, name)) platform::CreateFolder(platform::JoinPath(folder, name), 0700);
  }
}

}  // namespace

// Rewrites a path so that its stored text neither starts nor ends with a blank, which reading an
// ini value would strip, while it still names the same folder: " jobs" becomes "./ jobs" and "jobs
// " becomes "jobs /". An absolute path starts with a slash and so never gets the "./". An empty
// path stays empty.
std::string StoredPath(const std::string& path) {
  if (path.empty()) return path;
  std::string stored = path;
  const auto blank = [](char c) { return c == ' ' || c == '\t'; };
  if (blank(stored.front())) stored.insert(0, "./");
  if (blank(stored.back())) stored += '/';
  return stored;
}

int NumberOrDefault(std::string_view text, int def) {
  const auto [value, end] = Digits(text, 0);
  // The digits must reach the end of the text, so "60" gives 60, while "60 ", " 60" and an empty
  // text give the default.
  if (end != text.size() || value < INT_MIN || value > INT_MAX) return def;
  return static_cast<int>(value);
}

// Takes the number at the start and ignores the rest: " 12 days" gives 12. Text without a number
// gives 0, and a value too large for an int is held at its limit.
int LeadingNumber(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t')) ++pos;
  const auto [value, end] = Digits(text, pos);
  return end == std::string_view::npos ? 0 : Saturated(value);
}

// "WAV" and ".Wav" both become ".wav". An empty text stays empty and does not turn into a lone
// dot.
std::string NormaliseExtension(std::string text) {
  if (text.empty()) return text;
  if (text.front() != '.') text.insert(text.begin(), '.');
  return platform::ToLowerAscii(text);
}

// A value outside its range is replaced by the default, not moved to the nearest limit: 6 days
// become 120, and a time zone of 25 becomes 0. The limits 7, 10000, -24 and 24 are themselves
// allowed.
void ApplyStartupLimits(int& archiveDays, int& timeZone) {
  if (archiveDays < 7 || archiveDays > 10000) archiveDays = 120;
  if (timeZone < -24 || timeZone > 24) timeZone = 0;
}

bool UserIdFits(std::string_view id) {
  // Plain ASCII has one byte per character, so padding or cutting an ID to five bytes cannot split
  // a character. An empty ID passes.
  return std::all_of(id.begin(), id.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

int JobTypeItemCount(int jobTypeCount) { return std::max(9, jobTypeCount); }

Form FormFromValues(const Values& v, const std::string& iniPath) {
  const platform::IniFile ini(iniPath);
  Form f;
  f.host = v.host;
  f.webUser = ini.ReadString(kSection, "WebUser", "");
  f.webPass = ini.ReadString(kSection, "WebPass", "");
  f.initialDir = v.initialDir;
  f.jobTypes = v.jobTypes;
  char location[16];
  // At least two digits, so location 5 is shown as "05". LeadingNumber reads it back as 5.
  std::snprintf(location, sizeof location, "%.2i", v.location);
  f.location = location;
  f.importId = v.importId[0];
  f.ftpPort = std::to_string(v.ftpPort);
  f.encryptFiles = v.encryptFiles;
  f.encryptPassword = v.encryptPassword;
  f.doFilter = v.doFilter;
  f.locFilter = v.locFilter;
  f.passive = v.passiveMode;
  f.enableSsl = !v.winInet;
  f.filterDays = std::to_string(v.filterDays);
  f.timeZone = std::to_string(v.timeZone);
  f.wavSize = std::to_string(v.wavSize);
  f.mp3Size = std::to_string(v.mp3Size);
  f.dssSize = std::to_string(v.dssSize);
  f.voxSize = std::to_string(v.voxSize);
  f.addlExt1 = v.addlExt1;
  f.addlExt2 = v.addlExt2;
  f.dnldDays = std::to_string(v.dnldDays);
  f.localPurgeDays = std::to_string(v.localPurgeDays);
  f.serverPurgeDays = std::to_string(v.serverPurgeDays);
  f.schedMin = std::to_string(v.schedMin);
  f.schedUpload = v.schedUpload;
  f.schedDnload = v.schedDnload;
  f.schedPurge = v.schedPurge;
  f.schedImport = v.schedImport;
  f.schedRefresh = v.schedRefresh;
  f.schedPurgeFtp = v.schedPurgeFtp;
  const int items = JobTypeItemCount(v.jobTypeCount);
  for (int slot = 0; slot < 5; ++slot) {
    f.importDir[slot] = v.importDir[slot];
    f.importIdRow[slot] = v.importId[slot];
    const int index = v.importType[slot] - 1;
    // Type 3 selects row 2. A type that has no row in the list, such as 0, selects none.
    f.importTypeIndex[slot] = index >= 0 && index < items ? index : -1;
  }
  f.delImp = v.deleteImp == 1;
  f.renImp = v.renameImp == 1;
  f.appImp = v.appendImp == 1;
  f.useFileId = v.useFileId;
  f.appData = v.dataFolder;
  f.useInstallDir = v.useInstallDir;
  f.archive = v.doArchive;
  f.archiveDays = std::to_string(v.archiveDays);
  f.archiveDir = v.archiveDir;
  return f;
}

OkResult Ok(Form& form, Values& v, const Store& store) {
  // Starts at the second slot because the first is overwritten below with importId, which has its
  // own check.
  const bool idsFit = std::all_of(form.importIdRow.begin() + 1, form.importIdRow.end(), UserIdFits);
  if (form.importId.size() < 4 || form.importId.size() > 5 || !UserIdFits(form.importId) || !idsFit) {
    Box(kUserIdRefusal, store.titleText, platform::MB_OK | platform::MB_ICONINFORMATION);
    return OkResult::Refused;
  }
  // The defaults 15 and 14 keep two unreadable fields from raising the question. With 7 days for
  // deleting and 14 for downloading it is asked, since files would be deleted sooner than the
  // download period ends.
  if (NumberOrDefault(form.localPurgeDays, 15) < NumberOrDefault(form.dnldDays, 14)) {
    const int answer = Box(
        "The \"Delete local files\" setting is less than the \"Download FTP files\" setting on the Local tab.  "
        "Do you wish to save changes?",
        "Save Changes", platform::MB_YESNO | platform::MB_DEFBUTTON2);
    if (answer != platform::IDYES) return OkResult::Refused;
  }
  if (form.importId.size() == 4) form.importId += ' ';
  // Must come before Apply, which takes the ID of the first slot from this row and not from
  // importId.
  form.importIdRow[0] = form.importId;

  Apply(form, v, store);
  if (const std::error_code failure = Write(form, v, store)) {
    // Nothing is lost: the values stay on screen until they can be saved or the
    // user cancels.
    std::string path = store.iniPath.starts_with("./") ? store.iniPath.substr(2) : store.iniPath;
    // The message names the full path, so "./ftp.ini" is shown as ftp.ini in the current folder.
    if (!path.starts_with('/')) path = platform::JoinPath(platform::CurrentDir(), path);
    Box("Error saving settings to " + platform::PathText(path) + ": " + failure.message(), "Error",
        platform::MB_OK | platform::MB_ICONERROR);
    return OkResult::StayOpen;
  }
  // Comes after the save, with the job-type count that Apply worked out. From here on the settings
  // are stored, even when the dialog stays open.
  MakeTypeFolders(v.jobTypeCount, store.dataFolder);
  if (!ArchiveFolderReady(form, store)) return OkResult::StayOpen;

  // The values still hold the folder in use, since Apply does not touch it. They keep it after a
  // Yes as well: the new place goes to the registry only, and the program has to close.
  if (form.appData != v.dataFolder || form.useInstallDir != v.useInstallDir) {
    const int answer = Box("You are about to change the location of the data folder to \"" +
                               platform::PathText(form.appData) +
                               "\".  All data in the previous location will not be visible and all settings will "
                               "be lost and must be reentered.  The application will close and need to be "
                               "restarted.  Do you with to proceed?",
                           store.titleText, platform::MB_YESNO | platform::MB_ICONEXCLAMATION);
    if (answer != platform::IDYES) return OkResult::StayOpen;
    platform::RegIniFile reg(platform::Hive::CurrentUser, kProductKey);
    reg.WriteString("Settings", "AppDataDir", StoredPath(form.appData));
    reg.WriteBool("Settings", "UseInstallDir", form.useInstallDir);
    return OkResult::CloseProgram;
  }
  return OkResult::Accepted;
}

std::optional<std::string> ChooseDefaultDataFolder(const std::string& current, int programMode,
                                                   const std::string& titleText) {
  const std::string appData = platform::AppDataDir();
  std::string folder;
  if (platform::FolderExists(appData)) {
    folder = platform::JoinPath(appData, programMode == 1 ? "Corrimande/Tallowmere Dictator/"
                                                          : "Corrimande/Tallowmere Administrator/");
  } else {
    folder = platform::ProgramDir() + "/";
  }
  // Compared as text, closing slash included, so the question is skipped only when the current
  // folder is spelled the same way.
  if (folder == current) return std::nullopt;
  if (Box("Do you wish to change the location of the data folder to \"" + platform::PathText(folder) + "\"?", titleText,
          platform::MB_YESNO | platform::MB_ICONINFORMATION) != platform::IDYES)
    return std::nullopt;
  platform::CreateFolders(folder, 0700);
  return folder;
}

}  // namespace settings
