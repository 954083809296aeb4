/*
 * Launches a Python HTTP peer as a child process and fetches URLs with the curl program. The
 * constructors differ only in the argument vector they hand to PeerProcess.
 */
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
// Without TM_SOURCE_DIR the script path is relative, so the tests must then start in the source
// root.
std::string SourceDir() {
  const char* dir = std::getenv("TM_SOURCE_DIR");
  return dir ? dir : ".";
}
}  // namespace

PyHttpServer::PyHttpServer() : PeerProcess({"/usr/bin/python3", SourceDir() + "/tests/support/httppeer.py"}, "PORT ") {}

PyHttpServer::PyHttpServer(const std::string& cert, const std::string& key)
    : PeerProcess({"/usr/bin/python3", SourceDir() + "/tests/support/httppeer.py", "--tls", cert, key}, "PORT ") {}

namespace {
std::vector<std::string> Arguments(const PyHttpServer::On& address, const std::string& cert, const std::string& key) {
  std::vector<std::string> argv = {"/usr/bin/python3", SourceDir() + "/tests/support/httppeer.py", "--host", address.host};
  // An empty cert means plain http, and key is then ignored.
  if (!cert.empty()) argv.insert(argv.end(), {"--tls", cert, key});
  return argv;
}
}  // namespace

PyHttpServer::PyHttpServer(const On& address, const std::string& cert, const std::string& key)
    : PeerProcess(Arguments(address, cert, key), "PORT ") {}

int RunCurl(const std::string& url, const std::string& bodyFile, int& status, const std::string& extra) {
  const std::string statusFile = bodyFile + ".status";
  // The shell parses this line: url and bodyFile must hold no single quote, while extra stays
  // unquoted so it can carry several options.
  std::string cmd = "curl -s --noproxy '*' -o '" + bodyFile + "' -w '%{http_code}' " + extra + " '" + url + "' > '" +
                    statusFile + "'";
  const int rc = std::system(cmd.c_str());
  std::ifstream in(statusFile);
  status = 0;
  in >> status;
  ::unlink(statusFile.c_str());
  // system() returns a wait status: curl's exit code 7 arrives as 0x700 and leaves as 7.
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

}  // namespace tmtest
