#pragma once
// A slow link between a client and a pyftpdlib server on loopback, for tests: a relay
// (tests/support/relay.py, Debian's /usr/bin/python3) that delays every byte each way,
// the ends of a connection too (an orderly close as a half-close, a reset as a reset).
//
//   tmtest::SlowLink link(20);                     // 20 ms each way
//   FtpServer::Options o;
//   link.Serve(o);                                 // the server's host and passive ports
//   FtpServer srv(o);
//   link.Start(srv.Port());                        // throws std::runtime_error on failure
//   ... connect to link.Host():link.Port() ...
//
// The relay listens on 127.0.0.131, the server on 127.0.0.132 (addresses of this
// fixture alone), so a passive data connection, which goes to the control connection's
// host and the port the server names, reaches the relay on the same port.
#include <string>
#include <vector>

#include <sys/types.h>

#include "tests/support/FtpServer.h"

namespace tmtest {

class SlowLink {
 public:
  explicit SlowLink(int delayMs, int dataPorts = 16);
  ~SlowLink();
  SlowLink(const SlowLink&) = delete;
  SlowLink& operator=(const SlowLink&) = delete;

  // Sets the server's host and the passive ports it may use.
  void Serve(FtpServer::Options& o) const;
  // Starts the relay to the server's control port.
  void Start(int serverPort);
  void Stop();

  const std::string& Host() const { return host_; }
  int Port() const { return port_; }

 private:
  std::string host_ = "127.0.0.131", target_ = "127.0.0.132";
  int delayMs_;
  std::vector<int> dataPorts_;
  std::string workDir_;
  pid_t pid_ = -1;
  int port_ = 0;
};

}  // namespace tmtest
