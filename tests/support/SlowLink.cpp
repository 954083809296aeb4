/*
 * Runs a Python relay as a child process between a client address and a server address, with a
 * temporary folder for its port file and output. The constructor picks the data ports, Serve()
 * hands them to the server's options, and Start() gives the relay the same numbers, so Serve() has
 * to come before the server is made and Start() after its port is known.
 */
#include "tests/support/SlowLink.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "tests/support/ServerProcess.h"
#include "tests/support/fixtures.h"

namespace tmtest {
namespace fs = std::filesystem;

namespace {

// `count` ports free on `host` right now, held until all are chosen so none repeats.
std::vector<int> FreePorts(const std::string& host, int count) {
  std::vector<int> sockets, ports;
  for (int i = 0; i < count; ++i) {
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    ::inet_pton(AF_INET, host.c_str(), &a.sin_addr);
    socklen_t len = sizeof a;
    // The port in the address is still 0, so the kernel picks one and getsockname reads it back.
    if (s < 0 || ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
      if (s >= 0) ::close(s);
      for (int o : sockets) ::close(o);
      throw std::runtime_error("SlowLink: cannot bind " + host);
    }
    sockets.push_back(s);
    ports.push_back(ntohs(a.sin_port));
  }
  for (int s : sockets) ::close(s);
  return ports;
}

}  // namespace

// host_ is declared before dataPorts_, so it already has its value when FreePorts reads it.
SlowLink::SlowLink(int delayMs, int dataPorts) : delayMs_(delayMs), dataPorts_(FreePorts(host_, dataPorts)) {
  std::string tmpl = (fs::temp_directory_path() / "tm-relay-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) throw std::runtime_error("SlowLink: mkdtemp failed");
  workDir_ = tmpl;
}

SlowLink::~SlowLink() {
  Stop();
  std::error_code ec;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  fs::remove_all(workDir_, ec);
}

void SlowLink::Serve(FtpServer::Options& o) const {
  o.host = target_;
  o.passivePorts = dataPorts_;
}

void SlowLink::Start(int serverPort) {
  std::vector<std::string> args = {"/usr/bin/python3", SourceDir() + "/tests/support/relay.py",
                                   "--listen-host", host_,
                                   "--target-host", target_,
                                   "--delay-ms", std::to_string(delayMs_),
                                   "--port-file", workDir_ + "/ports",
                                   "--map", "0:" + std::to_string(serverPort)};
  // Both sides carry the same number, for example "40001:40001", because the client dials the port
  // the server announced.
  for (int p : dataPorts_) args.insert(args.end(), {"--map", std::to_string(p) + ":" + std::to_string(p)});
  try {
    // pid_ is set before the wait, so the handler below can stop a relay that started but reported
    // no port.
    pid_ = StartServerProcess("SlowLink", args, workDir_ + "/relay.out");
    port_ = WaitForPortFile("SlowLink", pid_, workDir_ + "/ports", workDir_ + "/relay.out");
  } catch (...) {
    Stop();
    throw;
  }
}

void SlowLink::Stop() { StopServerProcess(pid_); }

}  // namespace tmtest
