/*
 * Carries a download from Open through repeated Write calls to Commit or Discard, with fd_ alone
 * telling whether a staged file exists.
 */
#include "net/http/PartialFile.h"

#include <unistd.h>

#include <cerrno>
#include <utility>

namespace http {

bool PartialFile::Open(const std::string& target) {
  Discard();
  target_ = target;
  name_ = target + ".partial";
  fd_ = platform::CreateStagingFile(name_);
  return fd_ >= 0;
}

bool PartialFile::Write(const char* bytes, std::size_t count) {
  std::size_t done = 0;
  while (done < count) {
    const ssize_t n = ::write(fd_, bytes + done, count - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

bool PartialFile::Commit() {
  if (fd_ < 0) return true;
  // Taken out of fd_ first, so a later Discard, the destructor's included, neither closes the
  // descriptor twice nor unlinks the name again.
  const int fd = std::exchange(fd_, -1);
  if (::fsync(fd) != 0)
    ::close(fd);
  else if (!platform::CloseAndCommit(fd, name_, target_))
    return true;
  ::unlink(name_.c_str());
  return false;
}

void PartialFile::Discard() {
  if (fd_ < 0) return;
  ::close(fd_);
  fd_ = -1;
  ::unlink(name_.c_str());
}

}  // namespace http
