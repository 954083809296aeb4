#include "app/core/JobStore.h"

#include <cstdio>

#include "platform/fs.h"

namespace jobs {

std::string ArchivePath(const ArchiveSettings& settings, int year, const std::string& relativePath) {
  std::string path = settings.archiveDir;
  if (!path.empty() && path.back() != '/') path += '/';
  char yearText[16];
  std::snprintf(yearText, sizeof yearText, "%.4d", year);
  return path + yearText + "/" + relativePath;
}

bool MoveToArchive(const ArchiveSettings& settings, int year, const std::string& relativePath) {
  if (!settings.doArchive) return !platform::DeleteFile(relativePath);
  const std::string target = ArchivePath(settings, year, relativePath);
  // Archived jobs are patient files: folders made for them are the owner's alone.
  const std::string folder = target.substr(0, target.rfind('/'));
  if (!platform::FolderExists(folder) && platform::CreateFolders(folder, 0700)) return false;
  return !platform::MoveNoReplace(relativePath, target);
}

}  // namespace jobs
