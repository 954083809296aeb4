#pragma once
// A folder nobody can write into: as root (whom permission bits do not stop) a
// read-only bind mount of it at `view`, otherwise the folder itself made 0500. Undone
// when it goes out of scope.
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "platform/fs.h"

namespace tmtest {

class ReadOnlyFolder {
 public:
  ReadOnlyFolder(std::string folder, std::string view) : folder_(std::move(folder)), view_(std::move(view)) {
    if (::geteuid() != 0) {
      ready_ = ::chmod(folder_.c_str(), 0500) == 0;
      return;
    }
    platform::CreateFolders(view_);
    if (::mount(folder_.c_str(), view_.c_str(), nullptr, MS_BIND, nullptr) != 0) return;
    mounted_ = true;
    ready_ = ::mount(nullptr, view_.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0;
  }
  ~ReadOnlyFolder() {
    if (mounted_) ::umount2(view_.c_str(), MNT_DETACH);
    if (mounted_) ::rmdir(view_.c_str());
    if (::geteuid() != 0) ::chmod(folder_.c_str(), 0700);
  }
  ReadOnlyFolder(const ReadOnlyFolder&) = delete;
  ReadOnlyFolder& operator=(const ReadOnlyFolder&) = delete;

  // False when it could not be made (no right to mount).
  bool Ready() const { return ready_; }
  // The folder to hand to the program.
  const std::string& Path() const { return mounted_ ? view_ : folder_; }
  // What the system says to a write there.
  std::string Reason() const { return mounted_ ? "Read-only file system" : "Permission denied"; }

 private:
  std::string folder_, view_;
  bool mounted_ = false, ready_ = false;
};

}  // namespace tmtest
