#pragma once
// HTTP peers for tests, on loopback, stopped when the object goes.
//
//   tmtest::PyHttpServer py;   // tests/support/httppeer.py under /usr/bin/python3
//   py.Port();  py.WaitFor("NC 00000002");
#include <string>

#include "tests/support/TlsPeers.h"

namespace tmtest {

class PyHttpServer : public PeerProcess {
 public:
  PyHttpServer();
  // https with the certificate and key (PEM files).
  PyHttpServer(const std::string& cert, const std::string& key);
  // Listening on another loopback address (127.0.0.2, ...); https when `cert` is given.
  struct On {
    std::string host;
  };
  explicit PyHttpServer(const On& address, const std::string& cert = "", const std::string& key = "");
};

// Runs curl (never through a proxy) and returns its exit code; the body goes to
// `bodyFile`, the status code to `status`.
int RunCurl(const std::string& url, const std::string& bodyFile, int& status, const std::string& extra = "");

}  // namespace tmtest
