/*
 * Runs a real FTP server as a child process for the life of an FtpServer object. The constructor
 * makes a private work folder, starts pyftpdlib with command-line arguments or vsftpd with a
 * generated configuration, and returns once the port is known to be served. From then on the two
 * sides share files in that folder: Commands reads back the server's log, and SetFaults replaces
 * the faults file that pyftpdlib was pointed at. Stop ends the process and then deletes the
 * folder, so the log has to be read before it.
 */
#include "tests/support/FtpServer.h"

#include "tests/support/ServerProcess.h"
#include "tests/support/fixtures.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <fcntl.h>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>


namespace tmtest {
namespace fs = std::filesystem;

namespace {

std::string ScriptPath() { return SourceDir() + "/tests/support/ftpd.py"; }

// A port nobody listens on right now (vsftpd cannot pick one itself and tell us). It is
// taken below the kernel's range of ports for outgoing connections (32768 and up), so no
// connection of another test can take it before vsftpd binds it.
int FreePort(const std::string& host) {
  // Seeded once per process, so test programs running side by side are unlikely to try the same
  // sequence of ports.
  static std::mt19937 pick(std::random_device{}());
  for (int tries = 0; tries < 200; ++tries) {
    const int port = std::uniform_int_distribution<int>(20000, 32767)(pick);
    int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    ::inet_pton(AF_INET, host.c_str(), &a.sin_addr);
    a.sin_port = htons(static_cast<uint16_t>(port));
    // The bind is only a probe: the socket is closed again at once, so the port is not reserved
    // and the constructor has to cope with losing it.
    const bool free = ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(s);
    if (free) return port;
  }
  throw std::runtime_error("FtpServer: no free port on " + host);
}

std::string JsonText(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

// The faults file: the list with the number of the setting it came from, so that
// setting the same list again still changes the file and starts the counts afresh.
std::string FaultsJson(const std::vector<FtpFault>& faults, int setting) {
  // Only fields that differ from their unset value are written. For the byte counts that value is
  // -1, because 0 is a real setting: cutAfter = 0 yields "cut": 0, a transfer cut before its first
  // byte.
  std::ostringstream o;
  o << "{\"set\": " << setting << ", \"faults\": [";
  for (std::size_t i = 0; i < faults.size(); ++i) {
    const FtpFault& f = faults[i];
    o << (i ? ",\n" : "") << "{\"cmd\": " << JsonText(f.command) << ", \"nth\": " << f.occurrence;
    if (!f.reply.empty()) o << ", \"reply\": " << JsonText(f.reply);
    if (!f.replyAfterData.empty()) o << ", \"after\": " << JsonText(f.replyAfterData);
    if (f.cutAfter >= 0) o << ", \"cut\": " << f.cutAfter;
    if (f.keepAfter >= 0) o << ", \"keep\": " << f.keepAfter;
    if (f.vanish) o << ", \"vanish\": true";
    if (f.dropAfter >= 0) o << ", \"drop\": " << f.dropAfter;
    if (f.close) o << ", \"close\": true";
    if (f.hangupAfter >= 0) o << ", \"hangup\": " << f.hangupAfter;
    if (f.delaySeconds > 0) o << ", \"delay\": " << f.delaySeconds;
    if (!f.replyIfExists.empty()) o << ", \"exists\": " << JsonText(f.replyIfExists);
    if (f.die) o << ", \"die\": true";
    if (f.kill) o << ", \"kill\": true";
    if (!f.take.empty()) o << ", \"take\": " << JsonText(f.take);
    if (f.finalFirst) o << ", \"final-first\": true";
    // The optional separates two cases: unset writes nothing, while an empty list still writes
    // "abort": [], which asks for no answer at all.
    if (f.abortReplies) {
      o << ", \"abort\": [";
      for (std::size_t k = 0; k < f.abortReplies->size(); ++k) o << (k ? ", " : "") << JsonText((*f.abortReplies)[k]);
      o << "]";
    }
    if (f.abruptAfter >= 0) o << ", \"abrupt\": " << f.abruptAfter << ", \"how\": " << JsonText(f.abruptHow);
    if (f.notifyThenReset) o << ", \"end\": \"notify-reset\"";
    o << "}";
  }
  o << "]}\n";
  return o.str();
}

}  // namespace

FtpServer::FtpServer(Options options) : options_(std::move(options)) {
  if (options_.root.empty()) throw std::runtime_error("FtpServer: no root folder");
  std::string tmpl = (fs::temp_directory_path() / "tm-ftpd-XXXXXX").string();
  // mkdtemp overwrites the XXXXXX in tmpl with the name it chose, hence the writable data()
  // pointer and the copy taken afterwards.
  if (!::mkdtemp(tmpl.data())) throw std::runtime_error("FtpServer: mkdtemp failed");
  workDir_ = tmpl;
  logPath_ = workDir_ + "/commands.log";
  faultsPath_ = workDir_ + "/faults.json";
  try {
    if (options_.kind == Kind::PyFtpd) {
      StartPyFtpd();
      WaitUntilListening();
    } else {
      // vsftpd binds the port picked for it only as it starts: when another socket took
      // that port in between (another test's server or data connection), vsftpd exits at
      // once, and a port of our choosing is picked again. Until then the port is never
      // connected to: the connection would reach that other socket.
      for (int attempt = 1;; ++attempt) {
        try {
          StartVsftpd();
          WaitUntilListening();
          break;
        } catch (const std::runtime_error&) {
          // Another attempt makes sense only if the port was ours to pick and the child is gone
          // (pid_ is -1). A port fixed in the options, a child still recorded or the fifth failure
          // passes the error on.
          if (options_.port || pid_ != -1 || attempt == 5) throw;
        }
      }
    }
  } catch (...) {
    // The destructor does not run for an object whose constructor throws, so the child and the
    // work folder are cleaned up here.
    Stop();
    throw;
  }
}

FtpServer::~FtpServer() { Stop(); }

// Turns the options into arguments for the script. A port of 0 is passed on as it is; the port
// really used comes back through the port file, which WaitUntilListening reads.
void FtpServer::StartPyFtpd() {
  std::vector<std::string> args = {"/usr/bin/python3", ScriptPath(),
                                   "--host", options_.host,
                                   "--port", std::to_string(options_.port),
                                   "--port-file", workDir_ + "/port",
                                   "--root", fs::absolute(options_.root).string(),
                                   "--log", logPath_,
                                   "--list-style", options_.listStyle == ListStyle::Dos ? "dos" : "unix"};
  for (auto& u : options_.users) {
    args.push_back("--user");
    args.push_back(u.name + ":" + u.password + ":" + u.home);
  }
  if (options_.anonymous) args.push_back("--anonymous");
  if (!options_.storReply.empty()) {
    args.push_back("--stor-reply");
    args.push_back(options_.storReply);
  }
  if (options_.dropDataAfter >= 0) {
    args.push_back("--drop-after");
    args.push_back(std::to_string(options_.dropDataAfter));
  }
  for (auto& r : options_.cannedReplies) {
    args.push_back("--reply");
    args.push_back(r);
  }
  for (auto& g : options_.greeting) {
    args.push_back("--greeting");
    args.push_back(g);
  }
  if (options_.idleTimeout > 0) {
    args.push_back("--idle-timeout");
    args.push_back(std::to_string(options_.idleTimeout));
  }
  if (options_.readSize > 0) args.insert(args.end(), {"--read-size", std::to_string(options_.readSize)});
  if (options_.readPauseMs > 0) args.insert(args.end(), {"--read-pause", std::to_string(options_.readPauseMs)});
  if (!options_.passivePorts.empty()) {
    std::string ports;
    // Joins with commas and no trailing one: 5001 and 5002 become "5001,5002".
    for (int p : options_.passivePorts) ports += (ports.empty() ? "" : ",") + std::to_string(p);
    args.insert(args.end(), {"--passive-ports", ports});
  }
  if (options_.kind == Kind::PyFtpd) {
    // Written before the start even when the list is empty, so the path given to the server exists
    // and SetFaults can replace it later.
    WriteFile(faultsPath_, FaultsJson(options_.faults, faultsSet_));
    args.insert(args.end(), {"--faults", faultsPath_});
  }
  if (options_.tls != Tls::None) {
    args.insert(args.end(), {"--tls", options_.tls == Tls::Explicit ? "explicit" : "implicit",
                             "--cert", options_.certFile, "--key", options_.keyFile});
    // The handshake, client certificate and resumption options are passed only when TLS is on;
    // without it they are silently ignored.
    if (options_.earlyTlsHandshake) args.push_back("--early-tls-handshake");
    if (!options_.clientCaFile.empty()) args.insert(args.end(), {"--client-ca", options_.clientCaFile});
    if (options_.noTlsResumption) args.push_back("--no-tls-resumption");
  }
  pid_ = StartServerProcess("FtpServer", args, workDir_ + "/server.out");
}

void FtpServer::StartVsftpd() {
  port_ = options_.port ? options_.port : FreePort(options_.host);
  // vsftpd wants an empty directory for secure_chroot_dir, so it gets one of its own, apart from
  // the logs and the configuration.
  fs::create_directories(workDir_ + "/empty");
  std::ofstream conf(workDir_ + "/vsftpd.conf");
  // background=NO keeps vsftpd in the process that was started, so pid_ stays its process id.
  // log_ftp_protocol supplies the lines that Commands parses, and it takes effect only with
  // xferlog_std_format off.
  conf << "listen=YES\nlisten_ipv6=NO\nbackground=NO\n"
       << "listen_address=" << options_.host << "\nlisten_port=" << port_ << "\n"
       << "run_as_launching_user=YES\nseccomp_sandbox=NO\n"
       << "anonymous_enable=YES\nlocal_enable=NO\nno_anon_password=YES\n"
       << "anon_root=" << fs::absolute(options_.root).string() << "\n"
       << "write_enable=YES\nanon_upload_enable=YES\nanon_mkdir_write_enable=YES\n"
       << "anon_other_write_enable=YES\nanon_umask=022\n"
       << "secure_chroot_dir=" << workDir_ << "/empty\n"
       << "pasv_enable=YES\npasv_address=" << options_.host << "\n"
       << "log_ftp_protocol=YES\nxferlog_enable=YES\nxferlog_std_format=NO\n"
       << "syslog_enable=NO\nvsftpd_log_file=" << logPath_ << "\n";
  if (!options_.greeting.empty()) {
    std::ofstream banner(workDir_ + "/banner.txt");
    for (auto& g : options_.greeting) banner << g << "\n";
    conf << "banner_file=" << workDir_ << "/banner.txt\n";
  }
  if (options_.tls != Tls::None) {
    // TLS is required for the log-on and every data connection, and a data connection
    // must resume its control connection's session.
    conf << "ssl_enable=YES\nallow_anon_ssl=YES\nforce_anon_logins_ssl=YES\n"
         << "force_anon_data_ssl=YES\nrequire_ssl_reuse=YES\nssl_tlsv1=YES\n"
         << "strict_ssl_read_eof=" << (options_.strictSslReadEof ? "YES" : "NO") << "\n"
         << "rsa_cert_file=" << options_.certFile << "\n"
         << "rsa_private_key_file=" << (options_.keyFile.empty() ? options_.certFile : options_.keyFile)
         << "\n";
    if (options_.tls == Tls::Implicit) conf << "implicit_ssl=YES\n";
    if (!options_.clientCaFile.empty())
      conf << "require_cert=YES\nvalidate_cert=YES\nca_certs_file=" << options_.clientCaFile << "\n";
  }
  // Closing flushes the stream; the configuration must be whole on disk before vsftpd starts and
  // reads it.
  conf.close();
  // vsftpd tells why it stops at start ("500 OOPS: ...") on its standard input, the
  // control connection of a session: give it the output file there too.
  pid_ = StartServerProcess("FtpServer",
                            {"/bin/sh", "-c", "exec /usr/sbin/vsftpd \"$1\" 0>>\"$2\"", "vsftpd",
                             workDir_ + "/vsftpd.conf", workDir_ + "/server.out"},
                            workDir_ + "/server.out");
}

// Polls every 20 ms for up to 20 seconds. pyftpdlib is ready once its port file has content, which
// also sets port_; for vsftpd port_ is already known, and the check is that this very process
// listens there.
void FtpServer::WaitUntilListening() {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    std::string status;
    // Checked first in each round, so a server that died at start is reported at once with its
    // output instead of after the full wait.
    if (ServerExited(pid_, &status))
      throw std::runtime_error("FtpServer: server exited at start (" + status + "): " + ReadFile(workDir_ + "/server.out"));
    if (options_.kind == Kind::PyFtpd) {
      std::string p = ReadFile(workDir_ + "/port");
      if (!p.empty()) {
        port_ = std::atoi(p.c_str());
        return;
      }
    } else if (ServerListens(pid_, options_.host, port_)) {
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  throw std::runtime_error("FtpServer: server did not start: " + ReadFile(workDir_ + "/server.out"));
}

std::string FtpServer::Url() const { return "ftp://" + options_.host + ":" + std::to_string(port_); }

// Reads the whole log again on each call, so the result is a snapshot and later commands need a
// new call. The pyftpdlib log already holds bare command lines, while vsftpd's must be cut out of
// longer ones.
std::vector<std::string> FtpServer::Commands() const {
  std::vector<std::string> out;
  std::istringstream in(ReadFile(logPath_));
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (options_.kind == Kind::PyFtpd) {
      out.push_back(line);
      continue;
    }
    // vsftpd: ... FTP command: Client "127.0.0.1", "LIST type3"
    auto at = line.find("FTP command: Client \"");
    if (at == std::string::npos) continue;
    auto open = line.find("\", \"", at);
    if (open == std::string::npos || line.back() != '"') continue;
    // The separator at open is 4 characters long, and 5 also drops the closing quote: for LIST
    // type3 the tail from open has 15 characters, leaving the 10 of the command.
    out.push_back(line.substr(open + 4, line.size() - open - 5));
  }
  return out;
}

std::vector<std::string> FtpServer::Commands(const std::string& verb) const {
  std::vector<std::string> out;
  for (auto& c : Commands()) {
    // A command without arguments has no space; find then returns npos and substr keeps the whole
    // line, so a bare QUIT matches too. Sizes are compared first because std::equal reads as many
    // characters of verb as head has.
    std::string head = c.substr(0, c.find(' '));
    if (head.size() == verb.size() &&
        std::equal(head.begin(), head.end(), verb.begin(),
                   [](char a, char b) { return std::toupper((unsigned char)a) == std::toupper((unsigned char)b); }))
      out.push_back(c);
  }
  return out;
}

void FtpServer::SetFaults(const std::vector<FtpFault>& faults) {
  if (options_.kind != Kind::PyFtpd) throw std::runtime_error("FtpServer: faults need pyftpdlib");
  options_.faults = faults;
  // Written whole and renamed, so the server never reads half a file.
  WriteFile(faultsPath_ + ".new", FaultsJson(faults, ++faultsSet_));
  fs::rename(faultsPath_ + ".new", faultsPath_);
}

// Truncates the file rather than deleting it, so a server that holds it open keeps logging to the
// same file.
void FtpServer::ClearCommands() { std::ofstream(logPath_, std::ios::trunc); }

// May be called more than once: clearing workDir_ makes later calls skip the removal. The process
// ends first, since it writes into the folder. The error_code overload reports a failed removal
// without throwing, which matters because the destructor calls this.
void FtpServer::Stop() {
  StopServerProcess(pid_);  // vsftpd's session children too
  if (!workDir_.empty()) {
    std::error_code ec;
    fs::remove_all(workDir_, ec);
    workDir_.clear();
  }
}

}  // namespace tmtest
