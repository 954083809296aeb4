#pragma once
// Removing files from the local job store: a file "removed" by the program goes into
// the archive's year folder when archiving is on and is deleted otherwise.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "app/core/LocalJobList.h"
#include "platform/clock.h"

namespace jobs {

struct ArchiveSettings {
  bool doArchive = false;  // DoArchive
  std::string archiveDir;  // ArchiveDir
};

// The archive path of `relativePath` (relative to the data folder) in `year`:
// <archiveDir>/<year, four digits>/<relativePath>.
std::string ArchivePath(const ArchiveSettings& settings, int year, const std::string& relativePath);

// Removes one file of the data folder (the current folder) as the settings say:
// deletes it, or moves it to ArchivePath (creating the missing folders) without
// ever replacing a file already there. True when the file is gone from its place.
bool MoveToArchive(const ArchiveSettings& settings, int year, const std::string& relativePath);

}  // namespace jobs

// ---- removing and moving jobs of the local list --------------------------------

namespace jobs {

// Whether a file of the store (a voice file, header or document, by its name)
// belongs to the same job as one of `reviewed`, the names of the documents the
// program's word processor holds open: the same characters 3-16 (the job's date,
// number and dictator). Runs that move or delete jobs leave such a job for a later
// run.
bool InReview(std::string_view fileName, const std::vector<std::string>& reviewed);

// What DeleteLocalJobs and PurgeLocalJobs need of the program: the removal of one
// file (MoveToArchive as the settings say), the job's header file (a path relative
// to the data folder, empty when none) and the log; for the purge, the documents
// the word processor holds open (their jobs stay).
struct JobRemoval {
  std::function<bool(const std::string& relativePath)> remove;
  std::function<std::string(const std::string& jobName)> headerOf;
  std::function<void(const std::string& line)> log;
  std::vector<std::string> reviewed = {};
};

// JobRemoval::headerOf for work over many jobs: the Headers folder of the data
// folder is read once, on the first call, and each job's header found in it.
std::function<std::string(const std::string& jobName)> IndexedHeaderLookup(bool hostRule);

// Whether a selected row of the list is marked New or Stat (the Delete command
// asks once more for those).
bool SelectionHasNewOrStat(const JobList& list);

// Removes every selected job (voice file, then its header file) whatever its
// status; a job whose voice file stays keeps its row. The job's documents stay.
// Returns the number of jobs removed.
int DeleteLocalJobs(JobList& list, const JobRemoval& removal);

// Removes the jobs of the list marked Uploaded, Completed, Signed or Transferred
// whose voice file was last written `purgeDays` days before `now` or earlier; a
// job in review stays, with a log line.
int PurgeLocalJobs(JobList& list, const JobRemoval& removal, const platform::DateTime& now, int purgeDays);

struct ArchiveRunSettings {
  std::string archiveDir;  // ArchiveDir
  int archiveDays = 120;   // ArchiveDays
  int jobTypeCount = 9;    // JobTypeCount
  std::vector<std::string> reviewed = {};  // the documents the word processor holds open
  std::function<void(const std::string& line)> log = {};
};

// The archive run: moves the regular files of type1..type<n>, Headers, Documents
// and Documents/Done last written before now - archiveDays into the year folder of
// that cut-off, never replacing a file and never more than 101 files per run. The
// files of a job in review stay, with a log line for its voice file.
// Returns the number of files moved (-1 when the year folder cannot be made).
int ArchiveJobs(const ArchiveRunSettings& settings, const platform::DateTime& now);

// Removes the rows whose voice file is no longer in the store (after the archive
// run); true when any went.
bool RemoveRowsWithoutVoiceFile(JobList& list);

// The rows of the server list the server purge takes, top to bottom: status Uploaded,
// Completed or Signed (any status with `purgeNew`) and dated `days` days before
// `today` (midnight) or earlier. A row whose date cannot be read is kept.
std::vector<int> ServerPurgeRows(const JobList& server, const platform::DateTime& today, int days, bool purgeNew);

// Removes the rows marked in `gone` (indexed like the list) in one pass.
void RemoveRows(JobList& list, const std::vector<bool>& gone);

// Moves the selected jobs' voice files into the type folder `target` (no replacing)
// and shows the new folder in their rows. Returns the number moved.
int MoveJobsToType(JobList& list, const std::string& target);

}  // namespace jobs
