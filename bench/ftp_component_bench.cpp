// Transfer figures of the FTP component (TkivFTPS) beside curl, against the same
// local pyftpdlib and vsftpd servers in the same run, plain and under explicit TLS: a
// file downloaded and uploaded, MB/s and the client's CPU seconds per GB, the median of
// ROUNDS runs each.
//
//   ftp_component_bench [MB [ROUNDS [ONLY]]]
//     MB      default TM_FTP_BENCH_MB, else 32; ctest runs 8
//     ROUNDS  default 5
//     ONLY    runs only the rows whose name holds this text ("upload", "vsftpd
//             explicit TLS", ...), curl's too: for a profile of one path
//
// The component runs with an OnTransfer handler that does what the program's does for
// every block: the progress arithmetic and one pump step (DoEvents). curl runs as its
// own process per transfer, as a user would run it; its CPU time comes from wait4.
// Under TLS both check the server against the same test CA: the component through the
// Root store of a store folder of this run, curl through --cacert.
#include <exception>
#include <sys/resource.h>
#include <sys/wait.h>
#include <spawn.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "net/ftp/KivFtps.h"
#include "tests/support/TlsTestPort.h"
#include "tests/support/FtpServer.h"
#include "tests/support/fixtures.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using tmtest::FtpServer;

struct Figure {
  double seconds = 0;  // wall clock
  double cpu = 0;      // user + system of the client
};

double CpuOf(const rusage& u) {
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// One run of the component in this process.
Figure TimeHere(const std::function<void()>& fn) {
  rusage before{}, after{};
  getrusage(RUSAGE_SELF, &before);
  const auto start = std::chrono::steady_clock::now();
  fn();
  const auto end = std::chrono::steady_clock::now();
  getrusage(RUSAGE_SELF, &after);
  return {std::chrono::duration<double>(end - start).count(), CpuOf(after) - CpuOf(before)};
}

// One run of curl as its own process.
Figure TimeCurl(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const auto start = std::chrono::steady_clock::now();
  pid_t pid;
  if (posix_spawnp(&pid, "curl", nullptr, nullptr, argv.data(), environ) != 0) {
    std::fprintf(stderr, "curl could not be started\n");
    std::exit(1);
  }
  int status = 0;
  rusage u{};
  wait4(pid, &status, 0, &u);
  const auto end = std::chrono::steady_clock::now();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "curl failed\n");
    std::exit(1);
  }
  return {std::chrono::duration<double>(end - start).count(), CpuOf(u)};
}

Figure Median(std::vector<Figure> runs) {
  std::sort(runs.begin(), runs.end(), [](const Figure& a, const Figure& b) { return a.seconds < b.seconds; });
  return runs[runs.size() / 2];
}

void Report(const char* what, double bytes, const Figure& ours, const Figure& curl) {
  const double mb = bytes / 1e6, gb = bytes / 1e9;
  std::printf("%-34s component %8.1f MB/s %6.2f CPU s/GB\n", what, mb / ours.seconds, ours.cpu / gb);
  std::printf("%-34s curl      %8.1f MB/s %6.2f CPU s/GB\n", what, mb / curl.seconds, curl.cpu / gb);
  std::printf("%-34s ratio     %8.2f x    %6.2f x CPU\n", what, curl.seconds / ours.seconds,
              curl.cpu > 0 ? ours.cpu / curl.cpu : 0.0);
}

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
  const long mb = argc > 1 ? std::atol(argv[1]) : env && *env ? std::atol(env) : 32;
  const std::size_t size = static_cast<std::size_t>(mb) << 20;
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
  const std::string only = argc > 3 ? argv[3] : "";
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
  bool ok = true;
  for (auto kind : {FtpServer::Kind::PyFtpd, FtpServer::Kind::Vsftpd}) {
    for (bool tls : {false, true}) {
      FtpServer::Options o;
      o.kind = kind;
      o.root = root.path();
      o.users = {{"bench", "bench", ""}};
      if (tls) {
        o.tls = FtpServer::Tls::Explicit;
        o.certFile = TlsTestMaker().LeafChain();
        o.keyFile = TlsTestMaker().Leaf().key;
        o.strictSslReadEof = true;
        o.earlyTlsHandshake = true;  // curl starts the data connection's TLS at once
      }
      FtpServer server(o);
      const bool vsftpd = kind == FtpServer::Kind::Vsftpd;
      const std::string user = vsftpd ? "anonymous" : "bench";
      const std::string name = std::string(vsftpd ? "vsftpd" : "pyftpdlib") + (tls ? " explicit TLS" : " plain");

      TkivFTPS ftp;
      ftp.SetSSLStartMode(tls ? sslExplicit : sslNone);
      ftp.SetTransferMode(tmBinary);
      ftp.SetOverwrite(true);
      ftp.SetRemoteHost(server.Host());
      ftp.SetRemotePort(server.Port());
      ftp.SetUser(user);
      ftp.SetPassword("bench");
      std::int64_t total = 0;
      int position = 0;
      std::string label;
      ftp.OnTransfer = [&](TkivFTPS& f, TkivFTPSTransferEventParams& p) {
        if (total != 0) position = static_cast<int>(std::int64_t(std::uint32_t(p.BytesTransferred)) * 100 / total);
        label = "Bytes Tranferred:  " + std::to_string(p.BytesTransferred) + " of " + std::to_string(total);
        f.DoEvents();
      };
      if (std::getenv("FTP_TRAIL"))
        ftp.OnPITrail = [](TkivFTPS&, TkivFTPSPITrailEventParams& p) {
          std::fprintf(stderr, "%d %s\n", p.Direction, p.Message.c_str());
        };
      ftp.Logon();
      const std::string target = (fs::path(local.path()) / "down.out").string();
      std::vector<std::string> curl = {"curl", "-s", "-S", "--user", user + ":bench"};
      if (tls) curl.insert(curl.end(), {"--ssl-reqd", "--cacert", TlsTestMaker().Ca().cert});
      std::vector<Figure> down, up, curlDown, curlUp;
      const std::string downRow = "download " + name, upRow = "upload " + name;
      for (int i = 0; i < rounds; ++i) {
        total = static_cast<std::int64_t>(size);
        const std::string url = server.Url() + "/";
        std::vector<std::string> get = curl, put = curl;
        get.insert(get.end(), {"-o", target, url + "down.bin"});
        put.insert(put.end(), {"-T", source, url + "up.bin"});
        if (wanted(downRow)) {
          ftp.SetLocalFile(target);
          ftp.SetRemoteFile("down.bin");
          down.push_back(TimeHere([&] { ftp.Download(); }));
          ok = ok && SameFile(source, target);
        }
        if (wanted(upRow)) {
          ftp.SetLocalFile(source);
          ftp.SetRemoteFile("up.bin");
          up.push_back(TimeHere([&] { ftp.Upload(); }));
          ok = ok && SameFile(source, (fs::path(root.path()) / "up.bin").string());
        }
        if (wanted(downRow)) {
          curlDown.push_back(TimeCurl(get));
          ok = ok && SameFile(source, target);
        }
        if (wanted(upRow)) curlUp.push_back(TimeCurl(put));
      }
      ftp.Logoff();
      const double bytes = double(size);
      if (wanted(downRow)) Report(downRow.c_str(), bytes, Median(down), Median(curlDown));
      if (wanted(upRow)) Report(upRow.c_str(), bytes, Median(up), Median(curlUp));
      (void)position;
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
