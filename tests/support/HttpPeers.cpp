#include "tests/support/HttpPeers.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

namespace tmtest {

namespace {
std::string SourceDir() {
  const char* dir = std::getenv("TM_SOURCE_DIR");
  return dir ? dir : ".";
}
}  // namespace

PyHttpServer::PyHttpServer() : PeerProcess({"/usr/bin/python3", SourceDir() + "/tests/support/httppeer.py"}, "PORT ") {}

PyHttpServer::PyHttpServer(const std::string& cert, const std::string& key)
    : PeerProcess({"/usr/bin/python3", SourceDir() + "/tests/support/httppeer.py", "--tls", cert, key}, "PORT ") {}

int RunCurl(const std::string& url, const std::string& bodyFile, int& status, const std::string& extra) {
  const std::string statusFile = bodyFile + ".status";
  std::string cmd = "curl -s --noproxy '*' -o '" + bodyFile + "' -w '%{http_code}' " + extra + " '" + url + "' > '" +
                    statusFile + "'";
  const int rc = std::system(cmd.c_str());
  std::ifstream in(statusFile);
  status = 0;
  in >> status;
  ::unlink(statusFile.c_str());
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

}  // namespace tmtest
