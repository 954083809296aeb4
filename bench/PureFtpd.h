#pragma once
// Debian's pure-ftpd on loopback, a server of the bench only (never a test's): a
// server in C that reads an upload in pieces and at a pace of its own, unlike the
// tests' pyftpdlib and vsftpd. Present only when the package is installed, or
// unpacked ("dpkg-deb -x pure-ftpd_*.deb DIR": it conflicts with vsftpd) into the
// folder TM_PUREFTPD_ROOT names, and the bench runs as root (pure-ftpd starts as
// root and chroots its users).
//
//   bench::PureFtpd server(folder, tls, cert, key);  // user "bench", password "bench"
//
// The folder is given to the server's user (nobody), which owns what is uploaded.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>

#include "tests/support/ServerProcess.h"
#include "tests/support/fixtures.h"

namespace bench {

class PureFtpd {
 public:
  static std::string Program(const char* name) {
    const char* root = std::getenv("TM_PUREFTPD_ROOT");
    return std::string(root && *root ? root : "") + name;
  }
  static bool Available() {
    return ::geteuid() == 0 && ::access(Program("/usr/sbin/pure-ftpd").c_str(), X_OK) == 0 &&
           ::access(Program("/usr/bin/pure-pw").c_str(), X_OK) == 0;
  }

  PureFtpd(const std::string& folder, bool tls, const std::string& cert, const std::string& key) {
    namespace fs = std::filesystem;
    bool given = ::chown(folder.c_str(), kNobody, kNobody) == 0;
    for (const auto& entry : fs::directory_iterator(folder))
      given = given && ::chown(entry.path().c_str(), kNobody, kNobody) == 0;
    if (!given) throw std::runtime_error("pure-ftpd: cannot hand over " + folder);
    // The password's hash is a cheap one: the server's own default takes seconds a log-on.
    {
      std::ofstream users(work_ / "users");
      users << "bench:$6$abcdefgh$jIeoKkIMpkXtcibNiGvnebIGmc8zwPlvbqrG5nmi8Vq/i8jLwmx2q8Q3BWUdgRpw2uVWHdvgnWWJBzdbIMwZ/0:"
            << kNobody << ":" << kNobody << "::" << fs::absolute(folder).string() << "/./::::::::::::\n";
    }
    const std::string made = work_ / "made.out";
    if (std::system((Program("/usr/bin/pure-pw") + " mkdb " + (work_ / "users.pdb") + " -f " + (work_ / "users") + " >" + made +
                     " 2>&1")
                        .c_str()) != 0)
      throw std::runtime_error("pure-ftpd: pure-pw mkdb failed");
    std::ofstream(work_ / "cert.pem") << tmtest::ReadFile(cert) << tmtest::ReadFile(key);
    for (int attempt = 1;; ++attempt) {
      port_ = FreePort();
      pid_ = tmtest::StartServerProcess(
          "pure-ftpd",
          {Program("/usr/sbin/pure-ftpd"), "-S", "127.0.0.1," + std::to_string(port_), "-l", "puredb:" + (work_ / "users.pdb"), "-E", "-A",
           "-H", "-Y", tls ? "1" : "0", "-2", work_ / "cert.pem", "-p", "40000:60000"},
          work_ / "server.out");
      if (WaitUntilListening()) break;
      tmtest::StopServerProcess(pid_);
      if (attempt == 5) throw std::runtime_error("pure-ftpd did not start: " + tmtest::ReadFile(work_ / "server.out"));
    }
  }
  ~PureFtpd() { tmtest::StopServerProcess(pid_); }
  PureFtpd(const PureFtpd&) = delete;
  PureFtpd& operator=(const PureFtpd&) = delete;

  int Port() const { return port_; }
  std::string Url() const { return "ftp://127.0.0.1:" + std::to_string(port_); }

 private:
  static constexpr unsigned kNobody = 65534;

  static int FreePort() {
    int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    const bool ok = ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
                    ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) == 0;
    ::close(s);
    if (!ok) throw std::runtime_error("pure-ftpd: no free port");
    return ntohs(a.sin_port);
  }

  bool WaitUntilListening() {
    for (int i = 0; i < 100; ++i) {
      std::string status;
      if (tmtest::ServerExited(pid_, &status)) return false;
      int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      a.sin_port = htons(static_cast<std::uint16_t>(port_));
      const bool up = ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
      ::close(s);
      if (up) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

  tmtest::TempDir work_;
  int port_ = 0;
  pid_t pid_ = -1;
};

}  // namespace bench
