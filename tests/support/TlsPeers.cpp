/*
 * Provides the far ends of TLS test connections: child programs driven through pipes, a relay that
 * reshapes the server's byte stream, and a scoped OpenSSL configuration for child servers.
 * PeerProcess starts a program, and a reader thread collects its output in output_ under mu_; the
 * constructor, WaitFor() and Output() all look at that one buffer. The two server classes only
 * build a command line and name the prefix that precedes the port. Relay does its work on a single
 * thread, which ends when the destructor sets stop_.
 */
#include "tests/support/TlsPeers.h"

#include <arpa/inet.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <stdexcept>

#include "tests/support/ServerProcess.h"
#include "tests/support/fixtures.h"

// Passed to the child as it stands, so variables set in this process before the spawn reach the
// program.
extern char** environ;

namespace tmtest {

PeerProcess::PeerProcess(const std::vector<std::string>& argv, const std::string& portPrefix) {
  int in[2], out[2];
  // Close-on-exec keeps these descriptors out of other children, which could otherwise hold a pipe
  // open after its program ended. The dup2 actions below clear the flag on the child's copies, 0,
  // 1 and 2.
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, in[0], 0);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawn_file_actions_adddup2(&fa, out[1], 2);
  posix_spawnattr_t at;
  posix_spawnattr_init(&at);
  posix_spawnattr_setflags(&at, POSIX_SPAWN_SETPGROUP);
  // Group 0 means a new group numbered like the child's pid, which lets Stop() signal the whole
  // group with -pid_.
  posix_spawnattr_setpgroup(&at, 0);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const int rc = ::posix_spawnp(&pid_, args[0], &fa, &at, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&at);
  ::close(in[0]);
  ::close(out[1]);
  // Only the parent's ends are left by now. If out[1] were still open here, Read() would never see
  // end of file and the join in Stop() would hang.
  in_ = in[1];
  out_ = out[0];
  if (rc != 0) {
    pid_ = -1;
    throw std::runtime_error("cannot start " + argv[0]);
  }
  try {
    GuardServerProcess(pid_);  // dies with this process, however it ends
  } catch (...) {
    Stop();
    throw;
  }
  reader_ = std::thread([this] { Read(); });
  // The port the program bound, from its first line that names it.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  while (std::chrono::steady_clock::now() < end) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      const auto at = output_.find(portPrefix);
      if (at != std::string::npos) {
        const auto eol = output_.find('\n', at);
        // The line is parsed only once its newline has come, since a read may end in the middle of
        // the number.
        if (eol != std::string::npos) {
          const std::string line = output_.substr(at + portPrefix.size(), eol - at - portPrefix.size());
          const auto colon = line.rfind(':');
          port_ = std::stoi(colon == std::string::npos ? line : line.substr(colon + 1));
          return;
        }
      }
    }
    // A program that ends early is reported at once rather than after the 15 seconds.
    if (done_) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const std::string output = Output();
  // The reader thread must be joined before the throw, because destroying a joinable std::thread
  // terminates the process.
  Stop();
  throw std::runtime_error("no port from " + argv[0] + ": " + output);
}

PeerProcess::~PeerProcess() { Stop(); }

// Closes the program's input, asks its group to end, allows about a second (100 waits of 10 ms),
// then kills it. The resets of pid_, in_ and out_ let it run again without effect.
void PeerProcess::Stop() {
  if (in_ >= 0) ::close(in_);
  if (pid_ > 0) {
    UnguardServerProcess(pid_);
    ::kill(-pid_, SIGTERM);
    int status;
    for (int i = 0; i < 100 && ::waitpid(pid_, &status, WNOHANG) == 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // 0 means still running. If the loop above already reaped the child, this call returns -1 and
    // the kill is skipped.
    if (::waitpid(pid_, &status, WNOHANG) == 0) {
      ::kill(-pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
    }
  }
  pid_ = -1;
  in_ = -1;
  // The reader uses out_ until it sees end of file, so it is joined before the descriptor is
  // closed.
  if (reader_.joinable()) reader_.join();
  if (out_ >= 0) ::close(out_);
  out_ = -1;
}

void PeerProcess::Read() {
  char buffer[4096];
  for (;;) {
    // The read blocks without holding mu_, so Output() stays usable while the program is silent.
    const ssize_t n = ::read(out_, buffer, sizeof buffer);
    if (n <= 0) break;
    std::lock_guard<std::mutex> lock(mu_);
    output_.append(buffer, static_cast<std::size_t>(n));
  }
  done_ = true;
}

// A pipe may take only part of the text, hence the loop. No newline is added, and a failed write
// ends the call without a report.
void PeerProcess::Type(const std::string& text) {
  std::size_t at = 0;
  while (at < text.size()) {
    const ssize_t n = ::write(in_, text.data() + at, text.size() - at);
    if (n <= 0) return;
    at += static_cast<std::size_t>(n);
  }
}

std::string PeerProcess::Output() {
  std::lock_guard<std::mutex> lock(mu_);
  return output_;
}

// Searches everything since the start, so text that came before the call counts at once; it can't
// wait for a second occurrence.
bool PeerProcess::WaitFor(const std::string& text, int ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < end) {
    if (Output().find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // One last look catches text that came during the final sleep, and makes a wait of 0 ms a single
  // check.
  return Output().find(text) != std::string::npos;
}

namespace {
std::vector<std::string> SServerArgs(const std::vector<std::string>& args, const std::string& cert,
                                     const std::string& key) {
  // Line-buffered: s_server's reports would otherwise sit in a pipe buffer.
  std::vector<std::string> argv = {"stdbuf", "-oL", "-eL", "openssl", "s_server", "-accept", "127.0.0.1:0", "-cert", cert, "-key", key,
                                   "-ign_eof"};
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}
// -u turns off Python's output buffering, so the port line arrives as soon as it is printed.
std::vector<std::string> PyArgs(const std::string& cert, const std::string& key, const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"/usr/bin/python3", "-u", SourceDir() + "/tests/support/tlspeer.py",
                                   "--cert", cert, "--key", key};
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}
}  // namespace

SServer::SServer(const std::vector<std::string>& args, const std::string& cert, const std::string& key)
    : PeerProcess(SServerArgs(args, cert, key), "ACCEPT ") {}

PyTlsServer::PyTlsServer(const std::string& cert, const std::string& key, const std::vector<std::string>& args)
    : PeerProcess(PyArgs(cert, key, args), "PORT ") {}

Relay::Relay(int targetPort, Mode mode) : target_(targetPort), mode_(mode) {
  // port_ is filled in before the thread starts, so Port() is valid once the constructor returns.
  listener_ = ListenOnLoopback(&port_);
  thread_ = std::thread([this] { Run(); });
}

Relay::~Relay() {
  stop_ = true;
  // Run() polls with short timeouts and so notices stop_ soon; the listener is closed only after
  // it has finished with it.
  thread_.join();
  ::close(listener_);
}

void Relay::Run() {
  while (!stop_) {
    pollfd p{listener_, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<std::uint16_t>(target_));
    if (::connect(server, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      ::close(client);
      ::close(server);
      continue;
    }
    std::string toClient;
    bool serverOpen = true, clientOpen = true;
    auto lastGather = std::chrono::steady_clock::now();
    // Bytes already gathered still go out after the server closes, but a client that closes ends
    // the connection and drops them.
    while (!stop_ && clientOpen && (serverOpen || !toClient.empty())) {
      pollfd fds[2] = {{client, POLLIN, 0}, {server, static_cast<short>(serverOpen ? POLLIN : 0), 0}};
      ::poll(fds, 2, mode_ == Dribble && !toClient.empty() ? 1 : 20);
      char buffer[65536];
      if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
        const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
        if (n <= 0) {
          clientOpen = false;
        } else {
          ::send(server, buffer, static_cast<std::size_t>(n), MSG_NOSIGNAL);
        }
      }
      if (serverOpen && (fds[1].revents & (POLLIN | POLLHUP | POLLERR))) {
        const ssize_t n = ::recv(server, buffer, sizeof buffer, 0);
        if (n <= 0) {
          serverOpen = false;
        } else {
          // The clock starts at the first byte of a batch and later bytes don't restart it: data
          // at 0 and 150 ms goes on together shortly after 200 ms, and a steady stream can't
          // postpone it.
          if (toClient.empty()) lastGather = std::chrono::steady_clock::now();
          toClient.append(buffer, static_cast<std::size_t>(n));
        }
      }
      if (toClient.empty()) continue;
      // Dribble sends one byte per turn of the loop; Coalesce sends the whole batch when its time
      // is up or the server has closed.
      if (mode_ == Dribble) {
        ::send(client, toClient.data(), 1, MSG_NOSIGNAL);
        toClient.erase(0, 1);
      } else if (!serverOpen || std::chrono::steady_clock::now() - lastGather > std::chrono::milliseconds(200)) {
        ::send(client, toClient.data(), toClient.size(), MSG_NOSIGNAL);
        toClient.clear();
      }
    }
    ::close(server);
    ::close(client);
  }
}

WeakCertServers::WeakCertServers() : dir_(std::make_unique<TempDir>()) {
  // OpenSSL reads its configuration once per process; reading ours now keeps the
  // variable below from reaching this process's own TLS. Looked up, not linked: the
  // test support library does not depend on OpenSSL.
  using Init = int (*)(std::uint64_t, const void*);
  if (auto init = reinterpret_cast<Init>(::dlsym(RTLD_DEFAULT, "OPENSSL_init_crypto")))
    init(0x40 /* OPENSSL_INIT_LOAD_CONFIG */, nullptr);
  // Each section names the next; libssl applies the one under system_default to every new SSL_CTX
  // of a process that loads this file.
  const std::string conf = dir_->Write("openssl.cnf",
                                       "openssl_conf = init\n"
                                       "[init]\nssl_conf = ssl\n"
                                       "[ssl]\nsystem_default = system\n"
                                       "[system]\nCipherString = DEFAULT:@SECLEVEL=0\n");
  // Set only after the initialisation above, which would otherwise read this file. conf_ is
  // declared after dir_, so it is destroyed first, while the folder still exists.
  conf_ = std::make_unique<ScopedEnv>("OPENSSL_CONF", conf);
}

// Defined here because the header only forward-declares TempDir and ScopedEnv, and unique_ptr
// needs the complete types to delete them.
WeakCertServers::~WeakCertServers() = default;

}  // namespace tmtest
