// Transfer figures of the FTP component (TkivFTPS) beside curl, against the same
// local pyftpdlib and vsftpd servers in the same run, plain and under explicit TLS,
// download and upload: each side's MB/s and CPU seconds, the median of ROUNDS runs.
//
// Like with like. Both sides run a whole session of their own each time: connect,
// log on (both TLS handshakes under TLS), move the files, log off. MB/s comes from
// the transfers alone, summed over the files and timed the same way on both sides:
// curl's own timers (from time_pretransfer to time_total, the transfer's final
// reply) and, for the component, from the same point to the return of Download or
// Upload. curl takes time_pretransfer once its data connection is up (its TLS
// handshake included) and the server's preliminary reply to RETR or STOR (150 or
// 125) has come, which is when the server has opened its file: on the component's
// side the later of its StartTransfer event (the data connection up) and that reply,
// seen in its PITrail event, or its first Transfer event when that comes first (the
// reply may wait in its socket while the data connection's blocks are handled).
// Before the reply a server may still be truncating the file an upload replaces,
// tens of milliseconds for a large one on ext4.
// curl's timers, not its process's wall clock: between its passive-mode reply and
// the connection to the data port curl 7.88 idles now and then for 0.2 or 1 second,
// which is no part of moving the bytes. CPU seconds cover the whole session on both
// sides: curl's process (its rusage) and this process from Logon to the end of
// Logoff. curl's figure holds its own start, which the component's does not: the net
// CPU ratio sets the component against curl's CPU less its start, taken as a run of
// curl that moves a file of 0 bytes the way the row does (download or upload, the
// same server, the same plain or explicit TLS session checked against the same CA
// file), run beside curl in every round (bench/SideBySide.h). That run also logs on
// and makes its handshakes, a few ms of CPU that the component's span holds too, so
// the net ratio errs against the component by that much.
// Each round starts the component with no TLS session to resume (the provider's
// process-wide cache is emptied first), as each curl process starts; within a session
// both sides' data connections resume their control connection's session. The sides
// take turns to run first, round by round.
// Each side starts from the same state: before its run, and outside the timing, the
// file the last run left (the downloaded copy, or the uploaded file on the server) is
// removed and the system's dirty pages are written out. Otherwise each run would
// replace the other side's file, and the kernel's writeback of the other side's bytes
// would land in whichever transfer came next, which swung a row by tens of per cent.
// A "1 file" row moves one file of MB megabytes; an "N files" row moves N such files
// over one session on each side: one Logon, and one curl run with N URLs, which keeps
// its connection from one URL to the next.
// The servers: pyftpdlib and vsftpd (the tests' own), pyftpdlib reading TM_BENCH_READ
// bytes at a time (default 8192) and pausing TM_BENCH_PAUSE ms after each read (default
// 0), and Debian's pure-ftpd when it can run (bench/PureFtpd.h), whose rows are left
// out otherwise.
//
//   ftp_component_bench [MB [ROUNDS [ONLY [FILES]]]]
//     MB      default TM_FTP_BENCH_MB, else 256; ctest runs 8
//     ROUNDS  default 3
//     ONLY    runs only the rows whose name holds this text ("upload", "vsftpd
//             explicit TLS", "1 file", ...): for a profile of one path
//     FILES   the files of the several-files rows, default 3
//
// The data connection's socket buffers are the component's default, fixed at 64000
// bytes each, which on Linux also switches off the kernel's sizing of the TCP window
// for that socket: on loopback, where the window and not the line is the limit,
// that alone caps a download. TM_BENCH_SYSTEM_BUFFERS=1 sets InBufferSize and
// OutBufferSize to 2048 through Config, which leaves both buffers to the system as
// curl does; the first line of the output says which.
//
// The component runs with an OnTransfer handler that does what the program's does for
// every block: the progress arithmetic and one pump step (DoEvents). Under TLS both
// check the server against the same test CA: the component through the Root store of a
// store folder of this run, curl through --cacert.
#include <exception>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "bench/PureFtpd.h"
#include "bench/SideBySide.h"
#include "net/ftp/KivFtps.h"
#include "platform/sspi/sspi.h"
#include "tests/support/TlsTestPort.h"
#include "tests/support/FtpServer.h"
#include "tests/support/fixtures.h"

namespace {

namespace fs = std::filesystem;
using tmtest::FtpServer;

bool SameFile(const std::string& a, const std::string& b) {
  std::ifstream x(a, std::ios::binary), y(b, std::ios::binary);
  std::vector<char> p(1 << 20), q(1 << 20);
  for (;;) {
    x.read(p.data(), static_cast<std::streamsize>(p.size()));
    y.read(q.data(), static_cast<std::streamsize>(q.size()));
    if (x.gcount() != y.gcount() || !std::equal(p.begin(), p.begin() + x.gcount(), q.begin())) return false;
    if (x.gcount() == 0) return true;
  }
}

}  // namespace

static int Main(int argc, char** argv) {
  const char* env = std::getenv("TM_FTP_BENCH_MB");
  const long mb = argc > 1 ? std::atol(argv[1]) : env && *env ? std::atol(env) : 256;
  const std::size_t size = static_cast<std::size_t>(mb) << 20;
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
  const std::string only = argc > 3 ? argv[3] : "";
  const int several = argc > 4 ? std::max(2, std::atoi(argv[4])) : 3;
  const auto wanted = [&](const std::string& row) { return row.find(only) != std::string::npos; };
  tmtest::TempDir root, local, trust;
  // The test CA is trusted through this run's own store folder, never the system's.
  tmtest::ScopedEnv stores("TM_CERTSTORE_DIR", trust / "stores");
  tmtest::ScopedEnv bundle("SSL_CERT_FILE", trust.Write("empty.pem", ""));
  tmtest::ScopedEnv bundleDir("SSL_CERT_DIR", trust / "nocerts");
  if (!TrustTestRoot()) {
    std::fprintf(stderr, "the test CA could not be trusted\n");
    return 1;
  }
  const std::string source = (fs::path(local.path()) / "source.bin").string();
  {
    std::ofstream out(source, std::ios::binary);
    std::mt19937_64 gen(1);
    std::vector<std::uint64_t> block(1 << 16);
    for (std::size_t done = 0; done < size; done += block.size() * 8) {
      for (auto& v : block) v = gen();
      out.write(reinterpret_cast<const char*>(block.data()),
                static_cast<std::streamsize>(std::min(size - done, block.size() * 8)));
    }
  }
  fs::copy_file(source, fs::path(root.path()) / "down.bin");
  // The files of curl's runs that move nothing (its start).
  const std::string nothing = local.Write("nothing.bin", "");
  tmtest::WriteFile((fs::path(root.path()) / "nothing.bin").string(), "");
  const std::string target = (fs::path(local.path()) / "down.out").string();
  const std::string plainUploaded = (fs::path(root.path()) / "up.bin").string();
  // pure-ftpd's folder is its user's.
  tmtest::TempDir pureRoot;
  if (bench::PureFtpd::Available()) {
    fs::copy_file(source, fs::path(pureRoot.path()) / "down.bin");
    fs::copy_file(nothing, fs::path(pureRoot.path()) / "nothing.bin");
  }
  const std::string pureUploaded = (fs::path(pureRoot.path()) / "up.bin").string();

  const bool systemBuffers = bench::SystemBuffers();
  std::printf("%ld MB a file, median of %d runs; curl's own start (curl moving a file of 0 bytes the same way): "
              "measured beside every run of curl and taken off its net CPU; the component's data socket buffers: %s\n",
              mb, rounds, systemBuffers ? "the system's (TM_BENCH_SYSTEM_BUFFERS)" : "its default, 64000 bytes each");
  bench::PrintRowHeader();
  bool ok = true;
  // The two servers of the tests read fast and in large pieces; the third reads as
  // many servers do, a few KB at a time and at its own pace.
  struct Peer {
    const char* name;
    FtpServer::Kind kind;
    int readSize;
    double readPauseMs;
    bool pure = false;
  };
  const int smallRead = std::getenv("TM_BENCH_READ") ? std::atoi(std::getenv("TM_BENCH_READ")) : 8192;
  const double readPause = std::getenv("TM_BENCH_PAUSE") ? std::atof(std::getenv("TM_BENCH_PAUSE")) : 0.0;
  const Peer peers[] = {{"pyftpdlib", FtpServer::Kind::PyFtpd, 0, 0},
                        {"vsftpd", FtpServer::Kind::Vsftpd, 0, 0},
                        {"pyftpdlib small reads", FtpServer::Kind::PyFtpd, smallRead, readPause},
                        {"pure-ftpd", FtpServer::Kind::PyFtpd, 0, 0, true}};
  for (const Peer& peer : peers) {
    if (peer.pure && !bench::PureFtpd::Available()) {
      if (wanted(peer.name)) std::printf("(no pure-ftpd rows: the bench needs Debian's pure-ftpd and root)\n");
      continue;
    }
    const FtpServer::Kind kind = peer.kind;
    for (bool tls : {false, true}) {
      const bool vsftpd = kind == FtpServer::Kind::Vsftpd;
      const std::string name = std::string(peer.name) + (tls ? " explicit TLS" : " plain");
      auto rowName = [&](bool upload, int files) {
        return std::string(upload ? "upload " : "download ") + name + ", " + std::to_string(files) +
               (files == 1 ? " file" : " files");
      };
      bool any = false;
      for (bool upload : {false, true})
        for (int files : {1, several}) any = any || wanted(rowName(upload, files));
      if (!any) continue;
      FtpServer::Options o;
      o.kind = kind;
      o.root = root.path();
      o.users = {{"bench", "bench", ""}};
      o.readSize = peer.readSize;
      o.readPauseMs = peer.readPauseMs;
      if (tls) {
        o.tls = FtpServer::Tls::Explicit;
        o.certFile = TlsTestMaker().LeafChain();
        o.keyFile = TlsTestMaker().Leaf().key;
        o.strictSslReadEof = true;
        o.earlyTlsHandshake = true;  // curl starts the data connection's TLS at once
      }
      std::optional<FtpServer> server;
      std::optional<bench::PureFtpd> pure;
      if (peer.pure) pure.emplace(pureRoot.path(), tls, o.certFile, o.keyFile);
      else server.emplace(o);
      const std::string host = "127.0.0.1";
      const int port = pure ? pure->Port() : server->Port();
      const std::string user = vsftpd ? "anonymous" : "bench";
      const std::string url = (pure ? pure->Url() : server->Url()) + "/";
      const std::string& uploaded = peer.pure ? pureUploaded : plainUploaded;
      const std::string uploadedNothing = (fs::path(uploaded).parent_path() / "nothing-up.bin").string();
      std::vector<std::string> curlBase = {"curl", "-s", "-S", "--user", user + ":bench"};
      if (tls) curlBase.insert(curlBase.end(), {"--ssl-reqd", "--cacert", TlsTestMaker().Ca().cert});

      // curl's start: a session of its own that moves a file of 0 bytes the same way.
      auto curlStart = [&](bool upload) {
        std::vector<std::string> args = curlBase;
        fs::remove(uploadedNothing);
        args.insert(args.end(), {upload ? "-T" : "-o", upload ? nothing : "/dev/null",
                                 url + (upload ? "nothing-up.bin" : "nothing.bin")});
        return bench::CurlStartCpu(args);
      };

      // One session of the component: Logon, `files` transfers, Logoff.
      auto component = [&](bool upload, int files) {
        sspi::ClearSessionCache();  // as a new process of curl, nothing to resume
        auto ftp = std::make_unique<TkivFTPS>();
        ftp->SetSSLStartMode(tls ? sslExplicit : sslNone);
        ftp->SetTransferMode(tmBinary);
        ftp->SetOverwrite(true);
        ftp->SetRemoteHost(host);
        ftp->SetRemotePort(port);
        ftp->SetUser(user);
        ftp->SetPassword("bench");
        ftp->SetLocalFile(upload ? source : target);
        ftp->SetRemoteFile(upload ? "up.bin" : "down.bin");
        if (systemBuffers) {
          ftp->Config("InBufferSize=2048");
          ftp->Config("OutBufferSize=2048");
        }
        const auto total = static_cast<std::int64_t>(size);
        int position = 0;
        std::string label;
        std::chrono::steady_clock::time_point connected, replied, moved;
        ftp->OnTransfer = [&](TkivFTPS& f, TkivFTPSTransferEventParams& p) {
          if (moved == std::chrono::steady_clock::time_point{}) moved = std::chrono::steady_clock::now();
          position = static_cast<int>(std::int64_t(std::uint32_t(p.BytesTransferred)) * 100 / total);
          label = "Bytes Tranferred:  " + std::to_string(p.BytesTransferred) + " of " + std::to_string(total);
          f.DoEvents();
        };
        // The transfers' wall clock from the later of StartTransfer and the
        // preliminary reply to the transfer command (or the first block moved, when
        // that came first: the reply can wait in its socket while the data
        // connection's blocks are handled), to the return of the call.
        double moving = 0;
        bool commandSent = false;
        const bool trail = std::getenv("FTP_TRAIL") != nullptr;
        ftp->OnPITrail = [&](TkivFTPS&, TkivFTPSPITrailEventParams& p) {
          if (trail) std::fprintf(stderr, "%d %s\n", p.Direction, p.Message.c_str());
          if (p.Direction == 0 && (p.Message.rfind("RETR ", 0) == 0 || p.Message.rfind("STOR ", 0) == 0)) {
            commandSent = true;
          } else if (p.Direction == 1 && commandSent && !p.Message.empty() && p.Message[0] == '1') {
            replied = std::chrono::steady_clock::now();
            commandSent = false;
          }
        };
        ftp->OnStartTransfer = [&](TkivFTPS&, TkivFTPSStartTransferEventParams&) {
          connected = std::chrono::steady_clock::now();
        };
        bench::Span span = bench::TimeHere([&] {
          ftp->Logon();
          for (int f = 0; f < files; ++f) {
            connected = replied = moved = {};
            upload ? ftp->Upload() : ftp->Download();
            if (replied == std::chrono::steady_clock::time_point{}) {
              std::fprintf(stderr, "no preliminary reply to the transfer command was seen\n");
              std::exit(1);
            }
            const auto started = std::max(connected, moved == std::chrono::steady_clock::time_point{}
                                                          ? replied
                                                          : std::min(replied, moved));
            moving += std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
          }
          ftp->Logoff();
        });
        span.seconds = moving;
        (void)position;
        return span;
      };
      // One run of curl moving the same files over one connection: the transfers' wall
      // clock from its timers, the CPU of the whole process.
      auto curl = [&](bool upload, int files) {
        std::vector<std::string> args = curlBase;
        args.insert(args.end(), {"-w", bench::kCurlTimers});
        for (int f = 0; f < files; ++f)
          args.insert(args.end(),
                      {upload ? "-T" : "-o", upload ? source : target, url + (upload ? "up.bin" : "down.bin")});
        const bench::ProcessRun run = bench::RunTimed(args);
        const auto timers = bench::CurlTimers(run.out);
        if (timers.size() != static_cast<std::size_t>(files)) {
          std::fprintf(stderr, "curl printed %zu timer lines for %d files\n", timers.size(), files);
          std::exit(1);
        }
        bench::Span span{0, run.span.cpu};
        for (const auto& [pre, total] : timers) span.seconds += total - pre;
        return span;
      };

      for (bool upload : {false, true}) {
        for (int files : {1, several}) {
          const std::string row = rowName(upload, files);
          if (!wanted(row)) continue;
          const std::string& check = upload ? uploaded : target;
          std::vector<bench::Span> ours, theirs;
          std::vector<double> curlStarts;
          // Each side starts from the same state (the header says why).
          auto settle = [&] {
            fs::remove(check);
            ::sync();
          };
          for (int i = 0; i < rounds; ++i) {
            for (bool ourTurn : {i % 2 == 0, i % 2 != 0}) {
              settle();
              if (ourTurn) {
                ours.push_back(component(upload, files));
              } else {
                curlStarts.push_back(curlStart(upload));
                theirs.push_back(curl(upload, files));
              }
              ok = ok && SameFile(source, check);
            }
          }
          bench::PrintRow(row, double(size) * files, ours, theirs, curlStarts);
        }
      }
    }
  }
  if (!ok) {
    std::fprintf(stderr, "a transfer was not byte-identical\n");
    return 1;
  }
  return 0;
}

// A failure (a server that did not start, a refused connection) is reported, and the
// servers end with the program.
int main(int argc, char** argv) {
  try {
    return Main(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "ftp_component_bench: %s\n", e.what());
    return 1;
  }
}
