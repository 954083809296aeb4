#pragma once
// A test server on a port of its own standing in for one on a port that only root may
// open (FTP's 21, implicit FTPS's 990): while the object lives, the program's connections
// to host:port reach host:to instead. The program still goes by the port it was given
// (the TLS mode and the data protection that port picks, its trusted certificates), so a
// test checks that port's behaviour as an ordinary user, without binding it.
#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstdint>
#include <stdexcept>
#include <string>

#include "platform/msg/socket.h"

namespace tmtest {

class PortStandIn {
 public:
  // host: an IPv4 address ("127.0.0.1" for "localhost").
  PortStandIn(const std::string& host, int port, int to) : port_(static_cast<std::uint16_t>(port)) {
    in_addr a{};
    if (::inet_pton(AF_INET, host.c_str(), &a) != 1) throw std::runtime_error("PortStandIn: no IPv4 address: " + host);
    address_ = a.s_addr;
    msg::RedirectPort(address_, port_, static_cast<std::uint16_t>(to));
  }
  ~PortStandIn() { msg::RedirectPort(address_, port_, 0); }
  PortStandIn(const PortStandIn&) = delete;
  PortStandIn& operator=(const PortStandIn&) = delete;

 private:
  std::uint32_t address_ = 0;
  std::uint16_t port_;
};

}  // namespace tmtest
