#pragma once
// Starting and stopping the server programs that tests run (FTP servers, proxies).
#include <string>
#include <vector>

#include <sys/types.h>

namespace tmtest {

// Starts argv[0] (a full path) in a process group of its own, standard input from
// /dev/null, standard output and error into outFile (made 0600). Throws
// std::runtime_error ("<what>: cannot start ...") when it cannot be started. The
// group is killed when this process dies without stopping it, however it dies.
pid_t StartServerProcess(const std::string& what, const std::vector<std::string>& argv, const std::string& outFile);
// Whether the server has ended (a launcher's check while it waits for the server to
// listen): then `status` says how ("exit code 1", "signal 9 (Killed)"), its group is
// ended, and pid is set to -1.
bool ServerExited(pid_t& pid, std::string* status);
// Waits, 20 s at most, for a server started by StartServerProcess to write the port it
// listens on into portFile, and answers it. Throws std::runtime_error ("<what>: server
// exited at start (...)" or "<what>: server did not start", with what it wrote to
// outFile) otherwise; the caller stops it.
int WaitForPortFile(const std::string& what, pid_t& pid, const std::string& portFile, const std::string& outFile);
// Whether a process of the server's group (`pid` leads it) listens on host:port
// (IPv4), as /proc shows it. Nothing connects to the port: a port picked for a server
// may have gone to another test's socket before the server could bind it (a passive
// data listener, whose next connection would be taken for its transfer's, or another
// server), and a launcher must neither take that socket for its server's nor disturb it.
bool ServerListens(pid_t pid, const std::string& host, int port);
// For a launcher of its own (one that needs the server's standard input and output):
// kills the process group `pid` when this process dies without UnguardServerProcess,
// which a launcher calls before it ends the group itself. Guard throws
// std::runtime_error when it cannot.
void GuardServerProcess(pid_t pid);
void UnguardServerProcess(pid_t pid);
// Ends the process group: SIGTERM, SIGKILL after 5 s, then SIGKILL for helpers that
// outlived their parent. Sets pid to -1; does nothing for pid <= 0.
void StopServerProcess(pid_t& pid);

}  // namespace tmtest
