#pragma once
// A print service for tests: the IPP requests libcups sends to a CUPS server,
// answered by tests/support/ippd.py (Debian's /usr/bin/python3) on loopback for one
// queue, which it names as the default. Point libcups at it with
// CUPS_SERVER=<Address()>. Stopped when the object goes.
//
//   tmtest::PrintServer srv("ward");                 // takes every job
//   tmtest::PrintServer refusing("ward", "Out of paper.");  // refuses them, with that reason
//   tmtest::PrintServer none("");                    // a service without any queue
//   srv.Documents()   // the bytes of each document received, in order
//   srv.Operations()  // the IPP operations asked for ("CUPS-Get-Printers", "Create-Job", ...)
//   srv.JobAttributes()  // "name=value" of each job request's attributes ("sides=two-sided-long-edge")
//   srv.StallJobs(true)  // job requests get no answer until StallJobs(false)
//   srv.Pause()       // the whole service stops answering (SIGSTOP) until Resume()
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

#include "tests/support/fixtures.h"

namespace tmtest {

class PrintServer {
 public:
  explicit PrintServer(const std::string& queue, std::optional<std::string> refuseWith = std::nullopt);
  ~PrintServer();
  PrintServer(const PrintServer&) = delete;
  PrintServer& operator=(const PrintServer&) = delete;

  std::string Address() const { return "127.0.0.1:" + std::to_string(port_); }
  std::vector<std::string> Documents() const;
  std::vector<std::string> Operations() const;
  std::vector<std::string> JobAttributes() const;
  void StallJobs(bool stall);
  void Pause();
  void Resume();
  void Stop();

 private:
  std::string workDir_;
  pid_t pid_ = -1;
  int port_ = 0;
};

// The print settings of a test that prints, for its life: a print service of its own
// without any queue in CUPS_SERVER, a HOME without ~/.cups (no client.conf, no
// lpoptions) and no LPDEST or PRINTER, whatever the environment held. Neither the
// machine's print service nor the user's settings are reached: a printout is saved
// as a PDF, unless the test names a PrintServer of its own in CUPS_SERVER.
class NoPrinter {
 public:
  NoPrinter();

 private:
  PrintServer service_{""};
  TempDir home_;
  ScopedEnv server_, homeEnv_, lpdest_, printer_;
};

}  // namespace tmtest
