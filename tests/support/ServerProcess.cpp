#include "tests/support/ServerProcess.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <chrono>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "platform/launch.h"
#include "tests/support/fixtures.h"

namespace tmtest {

namespace {

// Each server's watchdog: a bash reading a pipe whose only writer is this process.
// When this process dies in any way (an uncaught exception, std::exit, SIGKILL from a
// time-out), the pipe ends and the watchdog kills the server's process group.
struct Watchdog {
  pid_t pid = -1;
  int pipe = -1;
};
std::mutex g_mutex;
std::map<pid_t, Watchdog> g_watchdogs;

Watchdog StartWatchdog(pid_t server) {
  Watchdog w;
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return w;
  platform::SpawnOptions options;
  options.stdinFd = fds[0];
  w.pid = platform::Spawn({"/bin/bash", "-c", "read -r _; kill -s KILL -- -\"$1\"", "tm-server-watchdog",
                           std::to_string(server)},
                          options);
  ::close(fds[0]);
  if (w.pid < 0) {
    ::close(fds[1]);
    return w;
  }
  w.pipe = fds[1];
  return w;
}

void EndWatchdog(Watchdog& w) {
  if (w.pid > 0) {
    ::kill(w.pid, SIGKILL);  // first, so it never signals a group whose number was reused
    int status;
    while (::waitpid(w.pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
  if (w.pipe >= 0) ::close(w.pipe);
  w = Watchdog{};
}

}  // namespace

pid_t StartServerProcess(const std::string& what, const std::vector<std::string>& args, const std::string& outFile) {
  // A process group of its own (platform::Spawn): servers fork helpers or a
  // process per session, and StopServerProcess ends them all.
  platform::SpawnOptions options;
  options.outputFile = outFile;
  std::string error;
  const pid_t pid = platform::Spawn(args, options, &error);
  if (pid < 0) throw std::runtime_error(what + ": cannot start " + (args.empty() ? "" : args[0]) + ": " + error);
  try {
    GuardServerProcess(pid);
  } catch (const std::runtime_error&) {
    platform::EndProcessGroup(pid, std::chrono::seconds(5));
    throw std::runtime_error(what + ": cannot start its watchdog");
  }
  return pid;
}

void GuardServerProcess(pid_t pid) {
  Watchdog w = StartWatchdog(pid);
  if (w.pid < 0) throw std::runtime_error("cannot start a watchdog for " + std::to_string(pid));
  std::lock_guard<std::mutex> lock(g_mutex);
  g_watchdogs[pid] = w;
}

void UnguardServerProcess(pid_t pid) {
  Watchdog w;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    auto it = g_watchdogs.find(pid);
    if (it == g_watchdogs.end()) return;
    w = it->second;
    g_watchdogs.erase(it);
  }
  EndWatchdog(w);
}

namespace {

// The inodes of the IPv4 sockets listening on host:port (or on any address at port).
std::set<unsigned long> ListeningInodes(const std::string& host, int port) {
  std::set<unsigned long> inodes;
  in_addr wanted{};
  if (::inet_pton(AF_INET, host.c_str(), &wanted) != 1) return inodes;
  std::ifstream in("/proc/net/tcp");
  std::string line;
  std::getline(in, line);  // the heading
  while (std::getline(in, line)) {
    // "  0: 0100007F:1F90 00000000:0000 0A ... uid timeout inode ..."
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout;
    unsigned long inode = 0;
    if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode))
      continue;
    unsigned address = 0, localPort = 0;
    if (state != "0A" || std::sscanf(local.c_str(), "%X:%X", &address, &localPort) != 2) continue;
    // The address as the kernel holds it (network byte order), printed as one number.
    if (static_cast<int>(localPort) == port && (address == wanted.s_addr || address == 0)) inodes.insert(inode);
  }
  return inodes;
}

// Whether process `p` holds one of the sockets.
bool HoldsSocket(const std::string& p, const std::set<unsigned long>& inodes) {
  const std::string fdDir = "/proc/" + p + "/fd";
  DIR* dir = ::opendir(fdDir.c_str());
  if (!dir) return false;
  bool found = false;
  while (dirent* e = ::readdir(dir)) {
    char target[64];
    const ssize_t n = ::readlink((fdDir + "/" + e->d_name).c_str(), target, sizeof target - 1);
    if (n <= 0) continue;
    target[n] = '\0';
    unsigned long inode = 0;
    if (std::sscanf(target, "socket:[%lu]", &inode) == 1 && inodes.count(inode)) {
      found = true;
      break;
    }
  }
  ::closedir(dir);
  return found;
}

// The process group of process `p` (-1 when it is gone).
pid_t GroupOf(const std::string& p) {
  const std::string stat = ReadFile("/proc/" + p + "/stat");
  // "pid (comm) state ppid pgrp ...": the name may hold blanks and parentheses.
  const auto close = stat.rfind(')');
  if (close == std::string::npos) return -1;
  char state = 0;
  int parent = 0, group = -1;
  if (std::sscanf(stat.c_str() + close + 1, " %c %d %d", &state, &parent, &group) != 3) return -1;
  return group;
}

}  // namespace

bool ServerListens(pid_t pid, const std::string& host, int port) {
  if (pid <= 0) return false;
  const std::set<unsigned long> inodes = ListeningInodes(host, port);
  if (inodes.empty()) return false;
  const std::string leader = std::to_string(pid);
  if (HoldsSocket(leader, inodes)) return true;
  // A server may listen in a process it forked.
  DIR* proc = ::opendir("/proc");
  if (!proc) return false;
  bool found = false;
  while (dirent* e = ::readdir(proc)) {
    if (e->d_name[0] < '1' || e->d_name[0] > '9' || e->d_name == leader) continue;
    if (GroupOf(e->d_name) == pid && HoldsSocket(e->d_name, inodes)) {
      found = true;
      break;
    }
  }
  ::closedir(proc);
  return found;
}

bool ServerExited(pid_t& pid, std::string* status) {
  if (pid <= 0) return true;
  // Seen without reaping it: while the ended leader is a zombie its number cannot go
  // to another process, so ending its group below reaches only this server's.
  siginfo_t info{};
  int r;
  do r = ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT);
  while (r < 0 && errno == EINTR);
  if (r < 0 || info.si_pid != pid) return false;
  if (status) {
    if (info.si_code == CLD_EXITED)
      *status = "exit code " + std::to_string(info.si_status);
    else if (info.si_code == CLD_KILLED || info.si_code == CLD_DUMPED)
      *status = std::string("signal ") + std::to_string(info.si_status) + " (" + ::strsignal(info.si_status) + ")";
    else
      *status = "status " + std::to_string(info.si_status);
  }
  StopServerProcess(pid);  // its watchdog and whatever it left in its group; reaps it
  return true;
}

int WaitForPortFile(const std::string& what, pid_t& pid, const std::string& portFile, const std::string& outFile) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    std::string status;
    if (ServerExited(pid, &status))
      throw std::runtime_error(what + ": server exited at start (" + status + "): " + ReadFile(outFile));
    const std::string p = ReadFile(portFile);
    if (!p.empty()) return std::atoi(p.c_str());
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  throw std::runtime_error(what + ": server did not start: " + ReadFile(outFile));
}

void StopServerProcess(pid_t& pid) {
  if (pid <= 0) return;
  UnguardServerProcess(pid);
  platform::EndProcessGroup(pid, std::chrono::seconds(5));
  pid = -1;
}

}  // namespace tmtest
