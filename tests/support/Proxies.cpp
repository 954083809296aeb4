/*
 * Starts proxy servers on loopback and keeps their files in a temporary work folder. The base
 * constructor picks the folder and a port; each derived constructor passes Start a callback that
 * builds the command line from the current port_. Start calls it again after an early exit, since
 * the port may have been taken meanwhile.
 */
#include "tests/support/Proxies.h"

#include "tests/support/ServerProcess.h"
#include "tests/support/fixtures.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <thread>

namespace tmtest {
namespace fs = std::filesystem;

namespace {

sockaddr_in Loopback(int port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  return a;
}

// Binding to port 0 lets the kernel choose, and getsockname tells which port it was. The socket is
// closed before the server opens its own, so the port is only likely, not certain, to be free
// still.
int FreeLoopbackPort() {
  int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a = Loopback(0);
  socklen_t len = sizeof a;
  if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    ::close(s);
    throw std::runtime_error("proxy: no free port on 127.0.0.1");
  }
  ::close(s);
  return ntohs(a.sin_port);
}

}  // namespace

ProxyProcess::ProxyProcess() {
  std::string tmpl = (fs::temp_directory_path() / "tm-proxy-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) throw std::runtime_error("proxy: mkdtemp failed");
  workDir_ = tmpl;
  port_ = FreeLoopbackPort();
}

ProxyProcess::~ProxyProcess() { Stop(); }

std::string ProxyProcess::WriteConfig(const std::string& name, const std::string& text) {
  std::string path = workDir_ + "/" + name;
  WriteFile(path, text);
  ::chmod(path.c_str(), 0600);  // it may hold a password
  return path;
}

std::string ProxyProcess::Log() const { return ReadFile(workDir_ + "/proxy.out"); }

// An early exit is retried on a fresh port, five attempts in all; a server that runs for 20
// seconds without listening is given up at once. The callback must therefore read port_ when
// called, not keep a copy from before.
void ProxyProcess::Start(const std::string& what, const std::function<std::vector<std::string>()>& argv) {
  for (int attempt = 1;; ++attempt) {
    pid_ = StartServerProcess(what, argv(), workDir_ + "/proxy.out");
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    std::string status;
    while (std::chrono::steady_clock::now() < deadline && !ServerExited(pid_, &status)) {
      // The pid goes along so that another process listening on the same port does not count as
      // this server.
      if (ServerListens(pid_, "127.0.0.1", port_)) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // pid_ is still positive only if the loop ran into the deadline; after an exit it no longer
    // is.
    if (pid_ > 0) break;  // did not start in time
    if (attempt == 5) {
      // The log has to be read before Stop deletes the folder it lies in.
      std::string log = Log();
      Stop();
      throw std::runtime_error(what + " exited at start (" + status + "): " + log);
    }
    port_ = FreeLoopbackPort();
  }
  std::string log = Log();
  Stop();
  throw std::runtime_error(what + " did not start: " + log);
}

void ProxyProcess::Stop() {
  StopServerProcess(pid_);
  // Stop can run twice, from a failed Start and again from the base destructor; the cleared name
  // makes the second folder removal a no-op.
  if (!workDir_.empty()) {
    std::error_code ec;
    fs::remove_all(workDir_, ec);
    workDir_.clear();
  }
}

TinyProxy::TinyProxy(const ProxyCredentials& credentials) {
  Start("tinyproxy", [&] {
    std::string conf = "Port " + std::to_string(port_) +
                       "\nListen 127.0.0.1\nTimeout 60\nMaxClients 20\nAllow 127.0.0.1\n";
    // Run as root, tinyproxy insists on dropping to an unprivileged account.
    if (::geteuid() == 0) conf += "User nobody\nGroup nogroup\n";
    if (!credentials.user.empty()) conf += "BasicAuth " + credentials.user + " " + credentials.password + "\n";
    // -d keeps tinyproxy in the foreground, so pid_ stays the server's own.
    return std::vector<std::string>{"/usr/bin/tinyproxy", "-d", "-c", WriteConfig("tinyproxy.conf", conf)};
  });
}

MicroSocks::MicroSocks(const ProxyCredentials& credentials) {
  Start("microsocks", [&] {
    std::vector<std::string> argv = {"/usr/bin/microsocks", "-i", "127.0.0.1", "-p", std::to_string(port_)};
    // An empty user name starts the proxy without authentication, and the password is then
    // ignored.
    if (!credentials.user.empty()) argv.insert(argv.end(), {"-u", credentials.user, "-P", credentials.password});
    return argv;
  });
}

DanteProxy::DanteProxy() {
  Start("danted", [&] {
    std::string conf = "logoutput: stderr\ninternal: 127.0.0.1 port = " + std::to_string(port_) +
                       "\nexternal: 127.0.0.1\nclientmethod: none\nsocksmethod: none\n";
    if (::geteuid() == 0) conf += "user.privileged: root\nuser.unprivileged: nobody\n";
    // Dante checks twice: the client rule admits the TCP connection, the socks rule the request
    // made over it. Only CONNECT between loopback addresses passes, so BIND and UDP requests are
    // refused.
    conf +=
        "client pass {\n  from: 127.0.0.0/8 to: 127.0.0.0/8\n}\n"
        "socks pass {\n  from: 127.0.0.0/8 to: 127.0.0.0/8\n  command: connect\n}\n";
    return std::vector<std::string>{"/usr/sbin/danted", "-f", WriteConfig("danted.conf", conf), "-N", "1",
                                    "-p", workDir_ + "/danted.pid"};
  });
}

}  // namespace tmtest
