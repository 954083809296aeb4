#pragma once
// Real proxies for tests, started on 127.0.0.1 at a free port from a generated
// configuration, and stopped when the object goes:
//
//   tmtest::TinyProxy http({"user", "pass"});   // HTTP CONNECT; BasicAuth when a user is given
//   tmtest::MicroSocks socks5({"user", "pass"});  // SOCKS5; -u/-P when a user is given
//   tmtest::DanteProxy dante;                    // SOCKS4 (user id not checked) and SOCKS5, no log-on
//   ... connect through 127.0.0.1:http.Port() ...
//
// Each throws std::runtime_error when its program cannot be started. The proxies
// reach only loopback targets.
#include <functional>
#include <string>
#include <vector>

#include <sys/types.h>

namespace tmtest {

struct ProxyCredentials {
  std::string user;      // empty: no log-on
  std::string password;
};

class ProxyProcess {
 public:
  ~ProxyProcess();
  ProxyProcess(const ProxyProcess&) = delete;
  ProxyProcess& operator=(const ProxyProcess&) = delete;

  int Port() const { return port_; }
  // What the proxy wrote to its standard output and error so far.
  std::string Log() const;
  void Stop();

 protected:
  ProxyProcess();
  // Writes `name` (0600) into the private work folder; returns its path.
  std::string WriteConfig(const std::string& name, const std::string& text);
  // Starts the program that `argv` makes for port_ (configuration files included) and
  // waits until its port takes connections. When the program exits at start (another
  // program took the port meanwhile), it is tried again on a new port.
  void Start(const std::string& what, const std::function<std::vector<std::string>()>& argv);

  std::string workDir_;
  int port_ = 0;

 private:
  pid_t pid_ = -1;
};

class TinyProxy : public ProxyProcess {
 public:
  explicit TinyProxy(const ProxyCredentials& credentials = {});
};

class MicroSocks : public ProxyProcess {
 public:
  explicit MicroSocks(const ProxyCredentials& credentials = {});
};

class DanteProxy : public ProxyProcess {
 public:
  DanteProxy();
};

}  // namespace tmtest
