#pragma once
// Real FTP servers for tests, started on loopback and stopped when the object goes.
//
//   tmtest::FtpServer::Options o;
//   o.root = dir;                                // folder served (must exist)
//   o.users = {{"alice", "secret", ""}};         // pyftpdlib only; "" = the root
//   o.storReply = "552 Quota exceeded.";        // fault injection (pyftpdlib only)
//   tmtest::FtpServer srv(o);                    // throws std::runtime_error on failure
//   ... connect to srv.Host():srv.Port() ...
//   srv.Commands()                               // every command line received, in order
//
// pyftpdlib runs under Debian's /usr/bin/python3 (tests/support/ftpd.py). vsftpd runs
// from a generated configuration as the launching user with an anonymous, writable root
// (user "anonymous", any password): it cannot check passwords without system accounts,
// and its PWD shows the root's absolute path.
#include <string>
#include <vector>
#include <sys/types.h>

namespace tmtest {

struct FtpUser {
  std::string name;
  std::string password;
  std::string home;  // relative to the root; empty = the root itself
};

class FtpServer {
 public:
  enum class Kind { PyFtpd, Vsftpd };
  enum class ListStyle { Unix, Dos };
  enum class Tls { None, Explicit, Implicit };

  struct Options {
    Kind kind = Kind::PyFtpd;
    std::string host = "127.0.0.1";  // a loopback address; use 127.0.0.x for fixed ports
    int port = 0;                    // 0: a free port is chosen
    std::string root;                // required
    std::vector<FtpUser> users = {{"user", "pass", ""}};
    bool anonymous = false;          // pyftpdlib: also allow anonymous log-on
    ListStyle listStyle = ListStyle::Unix;  // pyftpdlib only
    // Fault injection (pyftpdlib only):
    std::string storReply;           // final reply of every STOR, e.g. "552 Quota exceeded."
    long long dropDataAfter = -1;    // close each data connection after this many bytes
    std::vector<std::string> cannedReplies;  // "CMD=reply text": answer CMD without running it ("CMD=": never)
    // Lines sent as "220-<line>" before the greeting's final "220 " line (both servers).
    std::vector<std::string> greeting;
    // TLS (explicit or implicit, both servers). certFile holds a PEM
    // certificate, keyFile its key (may be the same file).
    // TLS is required on the control and every data connection; pyftpdlib's implicit
    // mode protects data without PROT P; vsftpd demands that data connections resume
    // the control connection's session.
    Tls tls = Tls::None;
    std::string certFile, keyFile;
    bool strictSslReadEof = false;  // vsftpd: an upload must end with close_notify
  };

  explicit FtpServer(Options options);
  ~FtpServer();
  FtpServer(const FtpServer&) = delete;
  FtpServer& operator=(const FtpServer&) = delete;

  const std::string& Host() const { return options_.host; }
  int Port() const { return port_; }
  // "ftp://host:port" for command-line clients such as curl.
  std::string Url() const;
  // The command lines the server received so far, oldest first, without line ends.
  std::vector<std::string> Commands() const;
  // Just the lines starting with `verb` (compared without regard to case).
  std::vector<std::string> Commands(const std::string& verb) const;
  void ClearCommands();
  void Stop();

 private:
  void StartPyFtpd();
  void StartVsftpd();
  void WaitUntilListening();

  Options options_;
  std::string workDir_;  // private folder: configuration, logs, port file
  std::string logPath_;
  pid_t pid_ = -1;
  int port_ = 0;
};

}  // namespace tmtest
