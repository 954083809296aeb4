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
#include <optional>
#include <string>
#include <vector>
#include <sys/types.h>

namespace tmtest {

// One injected fault of pyftpdlib: what the server does to the `occurrence`-th command
// `command` (a verb, or "*" for any command) counted since the faults were set, over
// all connections; occurrence 0 means every one. Set only the fields wanted.
struct FtpFault {
  std::string command = "*";
  int occurrence = 0;
  std::string reply;           // answer this instead of running the command
  std::string replyAfterData;  // run it; this final reply once the data went (426/451/552)
  long long cutAfter = -1;     // RETR: send this many bytes, then "226" as if whole
  long long keepAfter = -1;    // STOR: take the whole file, keep this many bytes, "226"
  bool vanish = false;         // STOR: take the whole file, remove it, "226" as if kept
  long long dropAfter = -1;    // close the data connection after this many bytes ("426")
  bool close = false;          // close the control connection, no reply (after `reply` if set)
  long long hangupAfter = -1;  // close the control connection after this many data bytes
  double delaySeconds = 0;     // answer late
  std::string replyIfExists;   // RNTO: answer this instead of running it when the target exists
  bool die = false;            // run it, then close; every later command closes its connection
                               // unanswered until the faults change (the client killed there)
  bool kill = false;           // never run it: it and every later command close their connection
                               // unanswered until the faults change (the client killed before it)
  std::string take;            // RNTO: a file put under a name no upload stages under ("~up...")
                               // goes at once into this folder as "<n> <name>" (n from 1): a
                               // processor on the server that takes each new job file
  bool finalFirst = false;     // a transfer command: "226" at once in place of its 1xx, before
                               // the data; the data connection's end answers nothing
  // A transfer command: its data connection's end sends no reply of its own, and an
  // ABOR during it is answered with exactly these replies (none: no answer at all).
  std::optional<std::vector<std::string>> abortReplies;
  // The data connection ends after this many bytes of the transfer (either way)
  // without its orderly end, as `abruptHow` says; then "226" as if whole.
  long long abruptAfter = -1;
  std::string abruptHow = "reset";  // "reset"; under TLS also "fin" (no close
                                    // notification), "garbage" (bytes no key made,
                                    // then the close) or "garbage-open" (those bytes,
                                    // then the transfer goes on and ends as usual);
                                    // "half-close" ends only the server's sending side
  // Under TLS: a download or listing that went whole ends with the close
  // notification and then a reset, never an orderly close (as when the client's
  // own notification meets a socket the server has closed).
  bool notifyThenReset = false;

  // The usual ones.
  static FtpFault Reply(std::string command, int occurrence, std::string text) {
    FtpFault f = At(std::move(command), occurrence);
    f.reply = std::move(text);
    return f;
  }
  static FtpFault AfterData(std::string command, int occurrence, std::string text) {
    FtpFault f = At(std::move(command), occurrence);
    f.replyAfterData = std::move(text);
    return f;
  }
  static FtpFault Cut(int occurrence, long long bytes) {
    FtpFault f = At("RETR", occurrence);
    f.cutAfter = bytes;
    return f;
  }
  static FtpFault Keep(int occurrence, long long bytes) {
    FtpFault f = At("STOR", occurrence);
    f.keepAfter = bytes;
    return f;
  }
  static FtpFault Vanish(int occurrence) {
    FtpFault f = At("STOR", occurrence);
    f.vanish = true;
    return f;
  }
  static FtpFault Drop(std::string command, int occurrence, long long bytes) {
    FtpFault f = At(std::move(command), occurrence);
    f.dropAfter = bytes;
    return f;
  }
  static FtpFault Close(std::string command, int occurrence) {
    FtpFault f = At(std::move(command), occurrence);
    f.close = true;
    return f;
  }
  static FtpFault Hangup(std::string command, int occurrence, long long bytes) {
    FtpFault f = At(std::move(command), occurrence);
    f.hangupAfter = bytes;
    return f;
  }
  static FtpFault AbortReplies(std::string command, int occurrence, std::vector<std::string> replies) {
    FtpFault f = At(std::move(command), occurrence);
    f.abortReplies = std::move(replies);
    return f;
  }
  // Answers `text` instead of running the command, then closes the control connection.
  static FtpFault ReplyAndClose(std::string command, int occurrence, std::string text) {
    FtpFault f = Reply(std::move(command), occurrence, std::move(text));
    f.close = true;
    return f;
  }
  static FtpFault Abrupt(std::string command, int occurrence, long long bytes, std::string how) {
    FtpFault f = At(std::move(command), occurrence);
    f.abruptAfter = bytes;
    f.abruptHow = std::move(how);
    return f;
  }
  static FtpFault NotifyThenReset(std::string command, int occurrence) {
    FtpFault f = At(std::move(command), occurrence);
    f.notifyThenReset = true;
    return f;
  }
  // A server that will not rename onto an existing file.
  static FtpFault NoRenameOver(std::string text = "553 Rename refused: the target exists.") {
    FtpFault f = At("RNTO", 0);
    f.replyIfExists = std::move(text);
    return f;
  }
  static FtpFault Die(std::string command, int occurrence) {
    FtpFault f = At(std::move(command), occurrence);
    f.die = true;
    return f;
  }
  static FtpFault Kill(std::string command, int occurrence) {
    FtpFault f = At(std::move(command), occurrence);
    f.kill = true;
    return f;
  }
  static FtpFault Take(std::string folder) {
    FtpFault f = At("RNTO", 0);
    f.take = std::move(folder);
    return f;
  }
  static FtpFault FinalFirst(std::string command, int occurrence) {
    FtpFault f = At(std::move(command), occurrence);
    f.finalFirst = true;
    return f;
  }
  static FtpFault Delay(std::string command, int occurrence, double seconds) {
    FtpFault f = At(std::move(command), occurrence);
    f.delaySeconds = seconds;
    return f;
  }

 private:
  static FtpFault At(std::string command, int occurrence) {
    FtpFault f;
    f.command = std::move(command);
    f.occurrence = occurrence;
    return f;
  }
};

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
    std::vector<FtpFault> faults;    // see FtpFault; SetFaults changes them while running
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
    // Every TLS connection, control and data, must show a client certificate that the
    // CA certificates of this PEM file issued (both servers).
    std::string clientCaFile;
    // pyftpdlib under TLS: no session is resumed, so every data connection makes a
    // full handshake (and asks again for the client certificate).
    bool noTlsResumption = false;
    // pyftpdlib under TLS: let a data connection's handshake start before the
    // transfer command arrived (curl's order). As shipped pyftpdlib closes such a
    // connection; the option has a race of its own (an upload can stall under load).
    bool earlyTlsHandshake = false;
    // pyftpdlib: a control connection idle this many seconds gets "421 Control
    // connection timed out." and is closed (0: the library's own 300).
    int idleTimeout = 0;
    // pyftpdlib: a server that reads differently. A data connection reads at most
    // readSize bytes at a time (0: the library's own 65536) and pauses readPauseMs
    // milliseconds after each read.
    int readSize = 0;
    double readPauseMs = 0;
    // pyftpdlib: passive data connections listen only on these ports (none: any), so
    // that a relay in front of the server can carry them (tmtest::SlowLink).
    std::vector<int> passivePorts;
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
  // Replaces the faults of a running pyftpdlib (the next command sees them) and starts
  // their occurrence counts afresh.
  void SetFaults(const std::vector<FtpFault>& faults);
  void Stop();

 private:
  void StartPyFtpd();
  void StartVsftpd();
  void WaitUntilListening();

  Options options_;
  std::string workDir_;  // private folder: configuration, logs, port file
  std::string logPath_;
  std::string faultsPath_;
  int faultsSet_ = 0;  // how many times SetFaults wrote the faults file
  pid_t pid_ = -1;
  int port_ = 0;
};

}  // namespace tmtest
