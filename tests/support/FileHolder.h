#pragma once
// Another process that holds a file open, as a recorder holds the dictation it writes:
// a `sleep` that got the descriptor (as its descriptor 3) and is ended with the object.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

extern char** environ;

namespace tmtest {

class FileHolder {
 public:
  // `flags`: O_WRONLY, O_RDWR, O_RDONLY (with O_APPEND and the like as wanted).
  FileHolder(const std::string& path, int flags) {
    const int fd = ::open(path.c_str(), flags | O_CLOEXEC);
    if (fd < 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fd, 3);  // the copy is kept across the exec
    char sleep[] = "sleep", seconds[] = "300";
    char* argv[] = {sleep, seconds, nullptr};
    if (posix_spawnp(&pid_, "/bin/sleep", &actions, nullptr, argv, environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(fd);
  }
  ~FileHolder() { End(); }
  FileHolder(const FileHolder&) = delete;
  FileHolder& operator=(const FileHolder&) = delete;

  bool Started() const { return pid_ > 0; }
  // The process ends, and with it its hold.
  void End() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
};

}  // namespace tmtest
