#pragma once
// A loopback port that refuses connections for as long as the object lives: it is
// bound but never listened on, so no other program can take it meanwhile and a
// connection to it is refused at once (ECONNREFUSED, 10061).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>
#include <string>

namespace tmtest {

class ClosedPort {
 public:
  explicit ClosedPort(const std::string& host = "127.0.0.1") : host_(host) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    socklen_t len = sizeof a;
    if (fd_ < 0 || ::inet_pton(AF_INET, host.c_str(), &a.sin_addr) != 1 ||
        ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
      if (fd_ >= 0) ::close(fd_);
      throw std::runtime_error("ClosedPort: cannot bind " + host);
    }
    port_ = ntohs(a.sin_port);
  }
  ~ClosedPort() { ::close(fd_); }
  ClosedPort(const ClosedPort&) = delete;
  ClosedPort& operator=(const ClosedPort&) = delete;

  const std::string& Host() const { return host_; }
  int Port() const { return port_; }

 private:
  std::string host_;
  int fd_ = -1;
  int port_ = 0;
};

}  // namespace tmtest
