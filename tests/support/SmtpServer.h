#pragma once
// A real SMTP server for tests: aiosmtpd under Debian's /usr/bin/python3
// (tests/support/smtpd.py), started on loopback and stopped when the object goes.
//
//   tmtest::SmtpServer::Options o;
//   o.users = {{"tim", "secret"}};              // AUTH LOGIN and CRAM-MD5
//   o.rejectRecipients = {"nobody@example.org"}; // answered 550
//   tmtest::SmtpServer srv(o);                  // throws std::runtime_error on failure
//   ... send to srv.Host():srv.Port() ...
//   srv.Messages()      // each message's bytes as received (dots unstuffed)
//   srv.Envelopes()     // "from", then the recipients, per message
//   srv.Commands()      // every command line read, in order
#include <string>
#include <utility>
#include <vector>
#include <sys/types.h>

namespace tmtest {

class SmtpServer {
 public:
  enum class Tls { None, Explicit, Implicit };

  struct Options {
    std::string host = "127.0.0.1";
    int port = 0;  // 0: a free port is chosen
    std::vector<std::pair<std::string, std::string>> users;
    std::vector<std::string> rejectRecipients;
    Tls tls = Tls::None;
    std::string certFile, keyFile;  // PEM, for TLS
  };

  explicit SmtpServer(Options options);
  ~SmtpServer();
  SmtpServer(const SmtpServer&) = delete;
  SmtpServer& operator=(const SmtpServer&) = delete;

  const std::string& Host() const { return options_.host; }
  int Port() const { return port_; }
  std::vector<std::string> Messages() const;
  std::vector<std::vector<std::string>> Envelopes() const;
  std::vector<std::string> Commands() const;
  // The folder the messages are written to (N.eml, N.env).
  const std::string& OutDir() const { return outDir_; }
  void Stop();

 private:
  Options options_;
  std::string workDir_;
  std::string outDir_;
  pid_t pid_ = -1;
  int port_ = 0;
};

}  // namespace tmtest
