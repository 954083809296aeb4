#pragma once
// TLS peers for tests, on loopback, stopped when the object goes.
//
//   tmtest::SServer srv({"-tls1_2", "-cipher", "AES128-SHA"}, cert, key);  // openssl s_server
//   srv.Port();  srv.Type("r");  srv.WaitFor("CONNECTION ESTABLISHED");  srv.Output();
//
//   tmtest::PyTlsServer py(cert, key, {"--max", "1.3", "--echo"});  // Python ssl (/usr/bin/python3)
//   py.Port();  py.WaitFor("SNI localhost");
//
//   tmtest::Relay relay(srv.Port(), tmtest::Relay::Dribble);  // 1 byte at a time to the client
//
// s_server keeps its standard input open, so Type can send its commands ("r"
// renegotiate, "k"/"K" key update, "P" plain text on the wire, "Q" close) or data.
#include <sys/types.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <memory>
#include <vector>

namespace tmtest {

class TempDir;
class ScopedEnv;

// A program with its standard input kept open and its output collected.
class PeerProcess {
 public:
  PeerProcess(const std::vector<std::string>& argv, const std::string& portPrefix);
  ~PeerProcess();
  PeerProcess(const PeerProcess&) = delete;
  PeerProcess& operator=(const PeerProcess&) = delete;

  int Port() const { return port_; }
  // Writes to the program's standard input.
  void Type(const std::string& text);
  // Everything the program wrote (standard output and error) so far.
  std::string Output();
  // Waits until the output holds `text`; false after `ms`.
  bool WaitFor(const std::string& text, int ms = 10000);

 private:
  void Read();
  void Stop();
  pid_t pid_ = -1;
  int in_ = -1, out_ = -1;
  int port_ = 0;
  std::thread reader_;
  std::mutex mu_;
  std::string output_;
  std::atomic<bool> done_{false};
};

// openssl s_server on 127.0.0.1 with a free port, serving one connection at a time.
class SServer : public PeerProcess {
 public:
  SServer(const std::vector<std::string>& args, const std::string& cert, const std::string& key);
};

// A Python ssl server (tests/support/tlspeer.py): prints what it learns of each
// connection ("SNI name", "VERSION TLSv1.3", "REUSED 1", "RECEIVED n"), echoes by default.
class PyTlsServer : public PeerProcess {
 public:
  PyTlsServer(const std::string& cert, const std::string& key, const std::vector<std::string>& args);
};

// A TCP relay on 127.0.0.1 to a port of 127.0.0.1, one connection at a time.
class Relay {
 public:
  enum Mode {
    Dribble,   // the server's bytes reach the client one at a time, 1 ms apart
    Coalesce,  // the server's bytes are gathered for 200 ms and go on in one piece
  };
  Relay(int targetPort, Mode mode);
  ~Relay();
  Relay(const Relay&) = delete;
  Relay& operator=(const Relay&) = delete;
  int Port() const { return port_; }

 private:
  void Run();
  int target_;
  Mode mode_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// While it lives, the server programs this process starts (pyftpdlib, vsftpd, nginx,
// Python's ssl) read an OpenSSL configuration of security level 0, so that they can
// offer CertMaker's weak certificates (openssl s_server takes "-cipher
// DEFAULT@SECLEVEL=0" instead). This process keeps the configuration it read at its
// start: it is read now if it was not yet.
class WeakCertServers {
 public:
  WeakCertServers();
  ~WeakCertServers();
  WeakCertServers(const WeakCertServers&) = delete;
  WeakCertServers& operator=(const WeakCertServers&) = delete;

 private:
  std::unique_ptr<TempDir> dir_;
  std::unique_ptr<ScopedEnv> conf_;
};

}  // namespace tmtest
