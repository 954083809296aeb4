// Files held open for writing: a walk of /proc/<pid>/fd with the access mode of each
// matching descriptor read from /proc/<pid>/fdinfo.
#include "platform/openfiles.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace platform {

namespace {

bool IsNumber(const char* name) {
  if (!*name) return false;
  for (const char* c = name; *c; ++c)
    if (*c < '0' || *c > '9') return false;
  return true;
}

// The open flags of a descriptor from its fdinfo ("flags:\t0100001", octal); -1 when
// they cannot be read.
long OpenFlags(int fdinfoFolder, const char* fd) {
  const int info = openat(fdinfoFolder, fd, O_RDONLY | O_CLOEXEC);
  if (info < 0) return -1;
  char text[512];
  const ssize_t n = read(info, text, sizeof text - 1);
  close(info);
  if (n <= 0) return -1;
  text[n] = '\0';
  const std::string s(text);
  const std::size_t at = s.find("flags:");
  if (at == std::string::npos) return -1;
  char* end = nullptr;
  const long flags = std::strtol(s.c_str() + at + 6, &end, 8);
  return end == s.c_str() + at + 6 ? -1 : flags;
}

}  // namespace

std::set<FileId> HeldForWriting(const std::vector<FileId>& files) {
  std::set<FileId> held;
  if (files.empty()) return held;
  const std::set<FileId> wanted(files.begin(), files.end());
  DIR* proc = opendir("/proc");
  if (!proc) return held;
  while (dirent* process = readdir(proc)) {
    if (!IsNumber(process->d_name)) continue;
    const std::string base = std::string("/proc/") + process->d_name;
    // Another user's process: its descriptors cannot be looked into (EACCES).
    DIR* fds = opendir((base + "/fd").c_str());
    if (!fds) continue;
    int fdinfo = -1;
    while (dirent* fd = readdir(fds)) {
      if (!IsNumber(fd->d_name)) continue;
      struct stat st {};
      // The descriptor's link leads to the open file itself, also one whose name went.
      if (fstatat(dirfd(fds), fd->d_name, &st, 0) != 0 || !S_ISREG(st.st_mode)) continue;
      const FileId id{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
      if (!wanted.count(id) || held.count(id)) continue;
      if (fdinfo < 0) fdinfo = open((base + "/fdinfo").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      const long flags = fdinfo < 0 ? -1 : OpenFlags(fdinfo, fd->d_name);
      if (flags >= 0 && (flags & O_ACCMODE) != O_RDONLY) held.insert(id);
    }
    if (fdinfo >= 0) close(fdinfo);
    closedir(fds);
  }
  closedir(proc);
  return held;
}

}  // namespace platform
