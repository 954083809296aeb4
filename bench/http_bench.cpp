// HTTP download figures of the networking library's client (TkivHTTPS into LocalFile:
// its own core path, and the platform path over libcurl on a worker thread) beside
// `curl -o`, all fetching the same file from one nginx on loopback: plain, chunked
// (nginx's sub_filter drops the length) and over TLS. Each side's MB/s and CPU
// seconds, the median of ROUNDS runs, with the load beside.
//
// Like with like: each side makes one request of its own each time and leaves the
// whole file on the disk, timed from the connection to the end: the component's Get
// (connect, TLS handshake, request, response, the file flushed to the disk and
// renamed into place) and curl's own time_total (name look-up, connect, TLS
// handshake, request, response) plus an fsync of its file, which curl does not do
// itself. CPU: this process over the Get (the platform path's worker thread included)
// and curl's whole process (its rusage) plus the fsync.
// Over TLS all three check the server against the system's trusted roots and the
// test CA: the component through the Root store of a store folder of this run, curl
// through --cacert with the system's bundle and the test CA in one file (curl -k
// would skip reading the bundle).
// Net CPU (bench/SideBySide.h): curl's figure less the work of its own that the
// component's span does not hold, measured beside it in every round: its start, taken
// as curl fetching a file of 0 bytes from the same server over the row's URL scheme
// (the same location, so chunked for the chunked row). For the core path's https row
// that fetch checks the server against the same trust file as the row's curl, so it
// also holds curl's reading of that bundle (some 40 ms): the core path reads the
// bundle once for the process, in a fetch before the rows. The platform path reads it
// for every request, as curl does, so against it the fetch trusts the test CA alone.
// Either fetch also makes its connection and handshake, a few ms of CPU that the
// component's span holds too, so the net ratio errs against the component by that.
// Each Get of the core path starts with no TLS session to resume (the provider's
// process-wide cache is emptied first), as each curl process does; the platform path
// keeps none. The sides take turns to run first, round by round.
// The HTTP component's socket receive buffer is its default, fixed at 64000 bytes,
// which on Linux also switches off the kernel's sizing of the TCP window for that
// socket. TM_BENCH_SYSTEM_BUFFERS=1 sets InBufferSize to 2048 through Config, which
// leaves the buffer to the system as curl does; the first line of the output says
// which. The platform path uses curl's own socket either way.
//
//   http_bench [MiB [ROUNDS [ONLY]]]
//     MiB     the file's size, default 256
//     ROUNDS  default 3
//     ONLY    runs only the rows whose name holds this text ("UseWinInet", "chunked",
//             ...), curl's too: for a profile of one path
#include <exception>
#include <fcntl.h>
#include <openssl/x509.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/SideBySide.h"
#include "net/http/KivHttps.h"
#include "platform/sspi/sspi.h"
#include "tests/support/Nginx.h"
#include "tests/support/TlsTestPort.h"
#include "tests/support/fixtures.h"

static int Main(int argc, char** argv) {
  const std::size_t mib = argc > 1 ? static_cast<std::size_t>(std::max(1L, std::atol(argv[1]))) : 256;
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
  const std::string only = argc > 3 ? argv[3] : "";
  const auto wanted = [&](const std::string& row) { return row.find(only) != std::string::npos; };
  tmtest::TempDir dir, trust;
  // The test CA is trusted through this run's own store folder, never the system's.
  tmtest::ScopedEnv stores("TM_CERTSTORE_DIR", trust / "stores");
  if (!TrustTestRoot()) {
    std::fprintf(stderr, "the test CA could not be trusted\n");
    return 1;
  }
  const char* bundleEnv = std::getenv(X509_get_default_cert_file_env());
  const std::string curlTrust =
      trust.Write("curl-trust.pem", tmtest::ReadFile(bundleEnv ? bundleEnv : X509_get_default_cert_file()) + "\n" +
                                        tmtest::ReadFile(TlsTestMaker().Ca().cert));
  const bool systemBuffers = bench::SystemBuffers();
  const std::size_t total = mib << 20;
  const std::string chunked =
      "    location /chunked/ { rewrite ^/chunked/(.*)$ /$1 break; sub_filter 'zzzzzzzz' 'yyyyyyyy'; "
      "sub_filter_once off; sub_filter_types *; }\n";
  tmtest::Nginx plain({}, {}, chunked);
  tmtest::Nginx secure(TlsTestMaker().LeafChain(), TlsTestMaker().Leaf().key);
  {
    std::string block(1u << 20, 0);
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>('a' + i % 23);
    std::string all;
    for (std::size_t i = 0; i < total / block.size(); ++i) all += block;
    tmtest::WriteFile(plain.Root() + "/big.bin", all);
    tmtest::WriteFile(secure.Root() + "/big.bin", all);
    tmtest::WriteFile(secure.Root() + "/tiny.bin", "x");
    for (const tmtest::Nginx* server : {&plain, &secure}) tmtest::WriteFile(server->Root() + "/nothing.bin", "");
  }
  const std::string secureBase = "https://localhost:" + std::to_string(secure.Port());
  const std::string out = dir / "out.bin";
  bool ok = true;
  auto whole = [&] {
    std::error_code e;
    ok = ok && std::filesystem::file_size(out, e) == total;
    std::filesystem::remove(out, e);
  };

  // curl's start: a fetch of a file of 0 bytes from the row's server and location,
  // trusting `cafile`.
  auto curlStartCpu = [&](const std::string& rowUrl, const std::string& cafile) {
    const std::string url = rowUrl.substr(0, rowUrl.rfind('/') + 1) + "nothing.bin";
    return bench::CurlStartCpu({"curl", "-s", "-S", "--cacert", cafile, "--noproxy", "*", "-o", "/dev/null", url});
  };
  std::printf("%zu MiB, median of %d runs; the core path's socket receive buffer: %s\n", mib, rounds,
              systemBuffers ? "the system's (InBufferSize=2048)" : "the component's default (64000 bytes)");
  std::printf("curl's own start: curl fetching a file of 0 bytes as the row does, measured beside every run of "
              "curl and taken off its net CPU as the header says\n");
  // The core path's one reading of the bundle, before the rows.
  if (wanted("TkivHTTPS https")) {
    TkivHTTPS warm;
    warm.SetTimeout(120);
    warm.Get(secureBase + "/tiny.bin");
  }
  bench::PrintRowHeader();
  const struct {
    const char* what;
    std::string url;
  } cases[] = {
      {"http", "http://127.0.0.1:" + std::to_string(plain.Port()) + "/big.bin"},
      {"http chunked", "http://127.0.0.1:" + std::to_string(plain.Port()) + "/chunked/big.bin"},
      {"https", secureBase + "/big.bin"},
  };
  for (const auto& c : cases) {
    const std::string coreRow = std::string("TkivHTTPS ") + c.what;
    const std::string platformRow = std::string("TkivHTTPS UseWinInet ") + c.what;
    const bool core = wanted(coreRow), platform = wanted(platformRow);
    if (!core && !platform) continue;
    TkivHTTPS h;
    h.SetTimeout(120);
    h.SetLocalFile(out);
    if (systemBuffers) h.Config("InBufferSize=2048");
    TkivHTTPS p;
    p.Config("UseWinInet=True");
    p.SetTimeout(120);
    p.SetLocalFile(out);
    const bool tls = c.url.rfind("https:", 0) == 0;
    std::vector<bench::Span> ours, theirs, viaPlatform;
    // curl's fixed cost in each round: against the core path its start with the same
    // trust file as its run, against the platform path (which reads the bundle itself)
    // its start trusting the test CA alone.
    std::vector<double> platformFixed, coreFixed;
    auto runCore = [&] {
      sspi::ClearSessionCache();  // as a new process of curl, nothing to resume
      ours.push_back(bench::TimeHere([&] { h.Get(c.url); }));
      whole();
    };
    auto runPlatform = [&] {
      viaPlatform.push_back(bench::TimeHere([&] { p.Get(c.url); }));
      whole();
    };
    auto runCurl = [&] {
      const double started = curlStartCpu(c.url, curlTrust);
      coreFixed.push_back(started);
      platformFixed.push_back(tls ? curlStartCpu(c.url, TlsTestMaker().Ca().cert) : started);
      const bench::ProcessRun run =
          bench::RunTimed({"curl", "-s", "-S", "--cacert", curlTrust, "--noproxy", "*", "-w", bench::kCurlTimers, "-o",
                           out, c.url});
      const auto timers = bench::CurlTimers(run.out);
      if (timers.size() != 1) {
        std::fprintf(stderr, "curl printed no timers\n");
        std::exit(1);
      }
      const bench::Span flush = bench::TimeHere([&] {
        const int fd = ::open(out.c_str(), O_WRONLY | O_CLOEXEC);
        ok = ok && fd >= 0 && ::fsync(fd) == 0;
        if (fd >= 0) ::close(fd);
      });
      theirs.push_back({timers.front().second + flush.seconds, run.span.cpu + flush.cpu});
      whole();
    };
    for (int round = 0; round < rounds; ++round) {
      // The component's paths first in even rounds, curl first in odd ones.
      if (round % 2) runCurl();
      if (core) runCore();
      if (platform) runPlatform();
      if (round % 2 == 0) runCurl();
    }
    if (core) bench::PrintRow(coreRow, double(total), ours, theirs, coreFixed);
    if (platform) bench::PrintRow(platformRow, double(total), viaPlatform, theirs, platformFixed);
  }
  if (!ok) {
    std::fprintf(stderr, "a download did not arrive whole\n");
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
    std::fprintf(stderr, "http_bench: %s\n", e.what());
    return 1;
  }
}
