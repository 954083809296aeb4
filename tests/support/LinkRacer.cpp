#include "tests/support/LinkRacer.h"

#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>

#include <gtest/gtest.h>

namespace tmtest {

LinkRacer::LinkRacer(const std::string& folder, const std::string& victim,
                     std::function<bool(const std::string& name)> wanted, Kind kind)
    : folder_(folder), victim_(victim), wanted_(std::move(wanted)), kind_(kind) {
  watch_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (watch_ < 0 || inotify_add_watch(watch_, folder_.c_str(), IN_CREATE) < 0) {
    ADD_FAILURE() << "cannot watch " << folder_;
    return;
  }
  thread_ = std::thread([this] { Run(); });
}

LinkRacer::~LinkRacer() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  if (watch_ >= 0) close(watch_);
}

void LinkRacer::SwapWithin(const std::string& path, const std::string& link) {
  const std::string f = path + "/f";
  for (unsigned tries = 1; !stop_; ++tries) {
    if (renameat2(AT_FDCWD, link.c_str(), AT_FDCWD, f.c_str(), RENAME_EXCHANGE) == 0) {
      ++swaps_;
      return;
    }
    if (errno != ENOENT) return;
    // No "f" yet, or no folder any more.
    if (tries % 64 == 0 && access(path.c_str(), F_OK) != 0) return;
  }
}

void LinkRacer::Run() {
  alignas(inotify_event) char buffer[64 * 1024];
  int made = 0;
  // A placing is over within microseconds: the folders' racer keeps reading (no
  // sleep to wake from) with its link made ahead.
  std::string ready;
  auto makeLink = [&] {
    ready = folder_ + "/.racer-link-" + std::to_string(++made);
    if (symlink(victim_.c_str(), ready.c_str()) != 0) ready.clear();
  };
  if (kind_ == Kind::Folders) makeLink();
  while (!stop_) {
    ssize_t n;
    if (kind_ == Kind::Folders) {
      if ((n = read(watch_, buffer, sizeof buffer)) <= 0) continue;
    } else {
      pollfd p{watch_, POLLIN, 0};
      if (poll(&p, 1, 20) <= 0) continue;
      n = read(watch_, buffer, sizeof buffer);
    }
    for (ssize_t at = 0; at < n;) {
      const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
      at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
      if (e->len == 0 || ((e->mask & IN_ISDIR) != 0) != (kind_ == Kind::Folders)) continue;
      const std::string name = e->name;
      if (!wanted_(name)) continue;
      // The link is made under a name of its own and exchanged with the file in one
      // step, only while the file is still there; the file then loses its name.
      const std::string file = folder_ + "/" + name;
      if (kind_ == Kind::Folders) {
        if (ready.empty()) makeLink();
        if (ready.empty()) continue;
        SwapWithin(file, ready);
        unlink(ready.c_str());
        makeLink();
        continue;
      }
      const std::string link = folder_ + "/.racer-link-" + std::to_string(++made);
      if (symlink(victim_.c_str(), link.c_str()) != 0) continue;
      if (renameat2(AT_FDCWD, link.c_str(), AT_FDCWD, file.c_str(), RENAME_EXCHANGE) == 0) ++swaps_;
      unlink(link.c_str());
    }
  }
  if (!ready.empty()) unlink(ready.c_str());
}

}  // namespace tmtest
