/*
 * Runs a Python SMTP server as a child process and reads back what it recorded in a temporary
 * folder. The constructor turns the options into arguments and returns once the port is known. The
 * accessors read the files afresh on each call, so they show the state at that moment, and Stop()
 * deletes the folder, so results have to be read before it.
 */
#include "tests/support/SmtpServer.h"

#include "tests/support/ServerProcess.h"
#include "tests/support/fixtures.h"

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace tmtest {
namespace fs = std::filesystem;

namespace {

std::string ScriptPath() { return SourceDir() + "/tests/support/smtpd.py"; }

// A final newline adds no empty entry: "a\nb\n" gives {"a", "b"}.
std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) out.push_back(line);
  return out;
}

}  // namespace

SmtpServer::SmtpServer(Options options) : options_(std::move(options)) {
  std::string tmpl = (fs::temp_directory_path() / "tm-smtpd-XXXXXX").string();
  // mkdtemp overwrites the X's in place, so tmpl holds the real folder name afterwards.
  if (!::mkdtemp(tmpl.data())) throw std::runtime_error("SmtpServer: mkdtemp failed");
  workDir_ = tmpl;
  outDir_ = workDir_ + "/messages";
  fs::create_directories(outDir_);
  std::vector<std::string> args = {"/usr/bin/python3", ScriptPath(), "--host", options_.host,
                                   "--port", std::to_string(options_.port), "--port-file", workDir_ + "/port",
                                   "--out", outDir_, "--log", workDir_ + "/commands.log"};
  for (auto& [user, password] : options_.users) args.insert(args.end(), {"--user", user + ":" + password});
  for (auto& r : options_.rejectRecipients) args.insert(args.end(), {"--reject-rcpt", r});
  // With no keyFile the certificate file is passed as the key too, so it must then hold both.
  if (options_.tls != Tls::None)
    args.insert(args.end(), {"--tls", options_.tls == Tls::Explicit ? "explicit" : "implicit", "--cert",
                             options_.certFile, "--key", options_.keyFile.empty() ? options_.certFile : options_.keyFile});
  const std::string outFile = workDir_ + "/server.out";
  try {
    pid_ = StartServerProcess("SmtpServer", args, outFile);
    port_ = WaitForPortFile("SmtpServer", pid_, workDir_ + "/port", outFile);
  } catch (...) {
    // A constructor that throws runs no destructor, so the process and folder are cleared away
    // here.
    Stop();
    throw;
  }
}

SmtpServer::~SmtpServer() { Stop(); }

std::vector<std::string> SmtpServer::Messages() const {
  std::vector<std::string> out;
  // Numbering starts at 1 and the first gap ends it: with 1.eml and 3.eml only the first is
  // returned.
  for (int n = 1; fs::exists(outDir_ + "/" + std::to_string(n) + ".eml"); ++n)
    out.push_back(ReadFile(outDir_ + "/" + std::to_string(n) + ".eml"));
  return out;
}

std::vector<std::vector<std::string>> SmtpServer::Envelopes() const {
  std::vector<std::vector<std::string>> out;
  // The .eml file decides here too, so entry i belongs to entry i of Messages().
  for (int n = 1; fs::exists(outDir_ + "/" + std::to_string(n) + ".eml"); ++n)
    out.push_back(SplitLines(ReadFile(outDir_ + "/" + std::to_string(n) + ".env")));
  return out;
}

std::vector<std::string> SmtpServer::Commands() const { return SplitLines(ReadFile(workDir_ + "/commands.log")); }

void SmtpServer::Stop() {
  StopServerProcess(pid_);
  if (!workDir_.empty()) {
    std::error_code ec;
    fs::remove_all(workDir_, ec);
    // An empty name makes a second call, such as the destructor's after an explicit Stop(), skip
    // the removal.
    workDir_.clear();
  }
}

}  // namespace tmtest
