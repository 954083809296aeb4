#pragma once
// Removing files from the local job store: a file "removed" by the program goes into
// the archive's year folder when archiving is on and is deleted otherwise.
#include <string>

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
