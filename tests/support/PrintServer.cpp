#include "tests/support/PrintServer.h"

#include "tests/support/ServerProcess.h"
#include "tests/support/fixtures.h"

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace tmtest {
namespace fs = std::filesystem;

PrintServer::PrintServer(const std::string& queue, std::optional<std::string> refuseWith) {
  std::string tmpl = (fs::temp_directory_path() / "tm-ippd-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) throw std::runtime_error("PrintServer: mkdtemp failed");
  workDir_ = tmpl;
  fs::create_directories(workDir_ + "/jobs");
  std::vector<std::string> args = {"/usr/bin/python3", SourceDir() + "/tests/support/ippd.py",
                                   "--port-file", workDir_ + "/port", "--out", workDir_ + "/jobs",
                                   "--log", workDir_ + "/operations.log", "--printer", queue};
  if (refuseWith) args.insert(args.end(), {"--refuse", *refuseWith});
  const std::string outFile = workDir_ + "/server.out";
  try {
    pid_ = StartServerProcess("PrintServer", args, outFile);
  } catch (...) {
    Stop();
    throw;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    std::string status;
    if (ServerExited(pid_, &status)) {
      const std::string out = ReadFile(outFile);
      Stop();
      throw std::runtime_error("PrintServer: server exited at start (" + status + "): " + out);
    }
    const std::string p = ReadFile(workDir_ + "/port");
    if (!p.empty()) {
      port_ = std::atoi(p.c_str());
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  const std::string out = ReadFile(outFile);
  Stop();
  throw std::runtime_error("PrintServer: server did not start: " + out);
}

PrintServer::~PrintServer() { Stop(); }

std::vector<std::string> PrintServer::Documents() const {
  std::vector<std::string> out;
  for (int n = 1; fs::exists(workDir_ + "/jobs/" + std::to_string(n) + ".data"); ++n)
    out.push_back(ReadFile(workDir_ + "/jobs/" + std::to_string(n) + ".data"));
  return out;
}

std::vector<std::string> PrintServer::Operations() const {
  std::vector<std::string> out;
  std::istringstream in(ReadFile(workDir_ + "/operations.log"));
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

void PrintServer::Stop() {
  StopServerProcess(pid_);
  if (!workDir_.empty()) {
    std::error_code ec;
    fs::remove_all(workDir_, ec);
    workDir_.clear();
  }
}

}  // namespace tmtest
