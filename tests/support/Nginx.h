#pragma once
// nginx on 127.0.0.1 for tests, started in a private work folder, stopped when the
// object goes. Serves `Root()` (files a test writes there), lets /dav/ take PUT,
// guards /private/ with Basic authentication (user "user", password "pass"),
// logs "<connection> <request> <status>" per request in AccessLog(); with a
// certificate and key it speaks TLS 1.2 and 1.3 only.
//
//   tmtest::Nginx web;                        // plain http
//   tmtest::Nginx tls(cert, key);             // https
//   tmtest::WriteFile(web.Root() + "/a.txt", "hello");
#include <string>

#include "tests/support/Proxies.h"

namespace tmtest {

class Nginx : public ProxyProcess {
 public:
  Nginx(const std::string& cert = {}, const std::string& key = {}, const std::string& extraLocations = {});
  std::string Root() const { return workDir_ + "/www"; }
  std::string AccessLog() const;
};

}  // namespace tmtest
