/*
 * Deletes, purges, archives and moves the files behind a list of jobs and keeps the list in step
 * with the disk. A row's folder and caption give its path, and the first letter of the caption
 * decides whether a purge may take it. The file operation comes first, and a row is changed or
 * dropped only once that has succeeded. Bulk removals mark rows by index and hand the marks to
 * RemoveRows after the loop, so indexes stay valid meanwhile. The platform calls that change files
 * return an error value, which is why success is written with '!'.
 */
#include "app/core/JobStore.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>

#include "platform/fs.h"
#include "platform/locale.h"
#include "platform/text.h"

namespace jobs {

// "/arc" or "/arc/" with 2023 and "type1/a.wav" both give "/arc/2023/type1/a.wav".
std::string ArchivePath(const ArchiveSettings& settings, int year, const std::string& relativePath) {
  std::string path = settings.archiveDir;
  if (!path.empty() && path.back() != '/') path += '/';
  char yearText[16];
  std::snprintf(yearText, sizeof yearText, "%.4d", year);
  return path + yearText + "/" + relativePath;
}

// True means the file has left its place. With archiving off, that is done by deleting it.
bool MoveToArchive(const ArchiveSettings& settings, int year, const std::string& relativePath) {
  if (!settings.doArchive) return !platform::DeleteFile(relativePath);
  const std::string target = ArchivePath(settings, year, relativePath);
  // Archived jobs are patient files: folders made for them are the owner's alone.
  const std::string folder = target.substr(0, target.rfind('/'));
  if (!platform::FolderExists(folder) && platform::CreateFolders(folder, 0700)) return false;
  return !platform::MoveNoReplace(relativePath, target);
}

}  // namespace jobs

namespace jobs {

namespace {

std::string PathOf(const JobRow& row) { return row.folder + "/" + row.caption; }

// The '\0' for an empty caption equals no status letter, so the purges pass such a row over.
char Letter(const JobRow& row) { return row.caption.empty() ? '\0' : row.caption[0]; }

// Removes the job of one row as Delete and Purge do; true when its voice file went.
bool RemoveJob(const JobRow& row, const JobRemoval& removal, const char* verb) {
  // If the voice file cannot be removed, its header stays too and nothing is logged.
  if (!removal.remove || !removal.remove(PathOf(row))) return false;
  if (removal.log) removal.log(std::string(verb) + row.Text(kColType) + "\\" + platform::PathText(row.caption));
  if (removal.headerOf) {
    // A header that cannot be removed does not change the result, because the job's voice file has
    // already gone.
    const std::string header = removal.headerOf(row.caption);
    if (!header.empty()) removal.remove(header);
  }
  return true;
}


// Gives the folder's spelling on disk, without a leading "./", or the name as asked if there is no
// such folder.
std::string Folder(const std::string& relative) {
  auto found = platform::ResolveNoCase(".", relative);
  if (!found) return relative;
  return found->rfind("./", 0) == 0 ? found->substr(2) : *found;
}

}  // namespace

// Rows beyond the end of the marks are kept, and the kept rows stay in order.
void RemoveRows(JobList& list, const std::vector<bool>& gone) {
  // The kept rows move into place in one pass (removing one by one would shift
  // the rest of the list for every removed row).
  list.BeginUpdate();
  std::vector<JobRow> kept;
  kept.reserve(static_cast<std::size_t>(list.Count()));
  for (int i = 0; i < list.Count(); ++i)
    if (i >= static_cast<int>(gone.size()) || !gone[i]) kept.push_back(std::move(list.MutableRow(i)));
  list.Clear();
  for (JobRow& row : kept) list.AddRow(std::move(row));
  list.EndUpdate();
}

std::function<std::string(const std::string&)> IndexedHeaderLookup(bool hostRule) {
  // Shared, so that copies of the returned function use one index. It is built on the first call,
  // and headers that arrive later are not looked for.
  auto index = std::make_shared<std::optional<HeaderIndex>>();
  return [index, hostRule](const std::string& jobName) {
    if (!*index) index->emplace(HeadersFolder());
    return (*index)->Find(jobName, hostRule);
  };
}

std::vector<int> ServerPurgeRows(const JobList& server, const platform::DateTime& today, int days, bool purgeNew) {
  // Whole days: at 15:00 on 10 March, 7 days give 3 March 00:00. A row with exactly that time is
  // taken, a later one stays, and so does one whose date cannot be read.
  const platform::DateTime cutoff = today.DateOnly().AddDays(-days);
  std::vector<int> rows;
  for (int i = 0; i < server.Count(); ++i) {
    const char letter = Letter(server.Row(i));
    if (!purgeNew && letter != 'U' && letter != 'C' && letter != 'E') continue;
    auto date = platform::ParseDateTime(server.Row(i).Text(kColDateModified));
    if (date && !(cutoff < *date)) rows.push_back(i);
  }
  return rows;
}

bool SelectionHasNewOrStat(const JobList& list) {
  // Only the letter is looked at, so a row marked '~' under another letter does not count.
  for (const JobRow& row : list.Rows())
    if (row.selected && (Letter(row) == 'S' || Letter(row) == 'N')) return true;
  return false;
}

// A selected row whose file could not be removed stays in the list.
int DeleteLocalJobs(JobList& list, const JobRemoval& removal) {
  std::vector<bool> gone(list.Count(), false);
  int removed = 0;
  for (int i = 0; i < list.Count(); ++i)
    if (list.Row(i).selected && RemoveJob(list.Row(i), removal, "Deleted: ")) gone[i] = true, ++removed;
  if (removed) RemoveRows(list, gone);
  return removed;
}

// Compares the 14 characters from position 2: date, number and dictator. "T 0312-004-1234 5678 07"
// therefore matches an open "N 0312-004-1234 0000 07".
bool InReview(std::string_view fileName, const std::vector<std::string>& reviewed) {
  if (fileName.size() < 16) return false;
  for (const std::string& doc : reviewed) {
    const std::string_view name = std::string_view(doc).substr(doc.rfind('/') + 1);  // npos + 1: the whole name
    if (name.size() >= 16 && name.substr(2, 14) == fileName.substr(2, 14)) return true;
  }
  return false;
}

int PurgeLocalJobs(JobList& list, const JobRemoval& removal, const platform::DateTime& now, int purgeDays) {
  // Keeps the time of day, unlike the server purge.
  const std::time_t cutoff = now.AddDays(-purgeDays).ToTimeT();
  std::vector<bool> gone(list.Count(), false);
  int removed = 0;
  for (int i = 0; i < list.Count(); ++i) {
    const JobRow& row = list.Row(i);
    const char letter = Letter(row);
    if (letter != 'U' && letter != 'C' && letter != 'E' && letter != 'T') continue;
    auto times = platform::GetFileTimes(PathOf(row));
    if (!times || !platform::FileExists(PathOf(row)) || times->modified > cutoff) continue;
    // Asked after letter and age, so the log names only jobs that would have been purged.
    if (InReview(row.caption, removal.reviewed)) {
      if (removal.log) removal.log("Not purged, open in the word processor: " + platform::PathText(row.caption));
      continue;
    }
    if (RemoveJob(row, removal, "Purged:  ")) gone[i] = true, ++removed;
  }
  if (removed) RemoveRows(list, gone);
  return removed;
}

// Returns how many files were moved, or -1 if the year's folder cannot be made.
int ArchiveJobs(const ArchiveRunSettings& settings, const platform::DateTime& now) {
  const platform::DateTime cutoffDate = now.AddDays(-settings.archiveDays);
  const std::time_t cutoff = cutoffDate.ToTimeT();
  std::string dir = settings.archiveDir;
  if (dir.empty() || dir.back() != '/') dir += '/';
  char yearText[16];
  // The cutoff's year serves all files of a run: on 10 January 2024 with 30 days, the cutoff is 11
  // December and they go to 2023.
  std::snprintf(yearText, sizeof yearText, "%04d", cutoffDate.year);
  const std::string yearFolder = dir + yearText;
  if (!platform::FolderExists(yearFolder)) {
    if (platform::CreateFolders(yearFolder, 0700)) return -1;
    platform::WriteWholeFile(dir + "ReadMe.txt", "Archive folder for Tallowmere.\r\n");
  }
  std::vector<std::string> folders;
  for (int t = 1; t <= settings.jobTypeCount; ++t) folders.push_back("type" + std::to_string(t));
  folders.insert(folders.end(), {"Headers", "Documents", "Documents/Done"});
  int moved = 0;
  for (const std::string& folder : folders) {
    if (moved > 100) break;
    const std::string source = Folder(folder);
    // Only regular files go: a subfolder (Documents/Done) stays where the store needs it.
    for (const platform::DirEntry& e : platform::ListFolder(source, "*.???", platform::EntryKind::File)) {
      if (e.modified >= cutoff) continue;
      // Tested before each move, so a run ends after 101 files and the rest wait for the next one.
      if (moved > 100) break;
      if (InReview(e.name, settings.reviewed)) {
        // Headers and documents of an open job are held back as well, but silently, so the log
        // does not repeat the job.
        if (settings.log && folder.starts_with("type"))
          settings.log("Not archived, open in the word processor: " + platform::PathText(e.name));
        continue;
      }
      // Uses the plain folder name, while the source has the spelling on disk.
      const std::string target = yearFolder + "/" + folder;
      if (!platform::FolderExists(target) && platform::CreateFolders(target, 0700)) break;
      if (!platform::MoveNoReplace(source + "/" + e.name, target + "/" + e.name)) ++moved;
    }
  }
  return moved;
}

bool RemoveRowsWithoutVoiceFile(JobList& list) {
  std::vector<bool> gone(list.Count(), false);
  bool any = false;
  for (int i = 0; i < list.Count(); ++i)
    if (!platform::FileExists(PathOf(list.Row(i)))) gone[i] = any = true;
  if (any) RemoveRows(list, gone);
  return any;
}

int MoveJobsToType(JobList& list, const std::string& target) {
  int moved = 0;
  for (int i = 0; i < list.Count(); ++i) {
    JobRow& row = list.MutableRow(i);
    if (!row.selected) continue;
    const std::string folder = Folder(target);
    // A failed move leaves the row as it was. Its folder changes only afterwards, because PathOf
    // reads it.
    if (platform::MoveNoReplace(PathOf(row), folder + "/" + row.caption)) continue;
    platform::MakePrivate(folder + "/" + row.caption);  // as every rename of a job leaves it
    row.folder = folder;
    row.SetText(kColType, target);
    list.NotifyRowChanged(i);
    ++moved;
  }
  return moved;
}

}  // namespace jobs
