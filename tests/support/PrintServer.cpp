/*
 * Runs the Python print service as a child process and talks to it through a temporary work
 * folder. The service reports its port in a file there, and its documents and logs are read back
 * from the same place; the presence of a stall file holds up job requests. Stop removes the
 * folder, so results must be read before it.
 */
#include "tests/support/PrintServer.h"

#include "tests/support/ServerProcess.h"
#include "tests/support/fixtures.h"

#include <signal.h>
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
                                   "--log", workDir_ + "/operations.log", "--printer", queue,
                                   "--attributes", workDir_ + "/attributes.log", "--stall", workDir_ + "/stall"};
  if (refuseWith) args.insert(args.end(), {"--refuse", *refuseWith});
  const std::string outFile = workDir_ + "/server.out";
  // A constructor that throws gets no destructor call, so the process and the folder are cleaned
  // up here.
  try {
    pid_ = StartServerProcess("PrintServer", args, outFile);
    port_ = WaitForPortFile("PrintServer", pid_, workDir_ + "/port", outFile);
  } catch (...) {
    Stop();
    throw;
  }
}

PrintServer::~PrintServer() { Stop(); }

// The service and the home folder are declared before the ScopedEnv members, so their address and
// path exist by the time these initialisers read them.
NoPrinter::NoPrinter()
    : server_("CUPS_SERVER", service_.Address()),
      homeEnv_("HOME", home_.path()),
      lpdest_("LPDEST", std::nullopt),
      printer_("PRINTER", std::nullopt) {}

std::vector<std::string> PrintServer::Documents() const {
  std::vector<std::string> out;
  // Counting ends at the first missing number: with 1.data, 2.data and 4.data, two documents come
  // back.
  for (int n = 1; fs::exists(workDir_ + "/jobs/" + std::to_string(n) + ".data"); ++n)
    out.push_back(ReadFile(workDir_ + "/jobs/" + std::to_string(n) + ".data"));
  return out;
}

namespace {

std::vector<std::string> Lines(const std::string& path) {
  std::vector<std::string> out;
  std::istringstream in(ReadFile(path));
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

}  // namespace

std::vector<std::string> PrintServer::Operations() const { return Lines(workDir_ + "/operations.log"); }

std::vector<std::string> PrintServer::JobAttributes() const { return Lines(workDir_ + "/attributes.log"); }

void PrintServer::StallJobs(bool stall) {
  // After Stop the folder name is empty, and the path would become /stall in the file system's
  // root.
  if (workDir_.empty()) return;
  std::error_code ec;
  if (stall) WriteFile(workDir_ + "/stall", "");
  else fs::remove(workDir_ + "/stall", ec);
}

void PrintServer::Pause() {
  // The check matters: kill() with -1 would signal every process the user may signal, not just the
  // service.
  if (pid_ > 0) ::kill(pid_, SIGSTOP);
}

void PrintServer::Resume() {
  if (pid_ > 0) ::kill(pid_, SIGCONT);
}

void PrintServer::Stop() {
  // A process halted by SIGSTOP leaves a SIGTERM pending until it continues.
  Resume();  // a stopped service ends too
  StallJobs(false);
  StopServerProcess(pid_);
  if (!workDir_.empty()) {
    std::error_code ec;
    fs::remove_all(workDir_, ec);
    workDir_.clear();
  }
}

}  // namespace tmtest
