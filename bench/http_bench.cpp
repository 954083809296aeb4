// HTTP download throughput of the networking library's client (TkivHTTPS into
// LocalFile: its own core path, and the platform path over libcurl on a worker
// thread) beside `curl -o`, all fetching 256 MiB from one nginx on loopback: plain,
// chunked (nginx's sub_filter drops the length) and over TLS. Prints MB/s and the CPU
// seconds each side spent.
#include <exception>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "bench/compare.h"
#include "net/http/KivHttps.h"
#include "tests/support/CertMaker.h"
#include "tests/support/Nginx.h"
#include "tests/support/fixtures.h"

namespace {

double Cpu(int who) {
  rusage u{};
  getrusage(who, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

struct Figure {
  double rate = 0;  // bytes per second, best of the rounds
  double cpu = 0;   // CPU seconds of that round
};

template <class F>
Figure Measure(F&& fetch, double bytes, int who) {
  Figure best;
  for (int round = 0; round < 3; ++round) {
    const double cpu0 = Cpu(who);
    const auto start = std::chrono::steady_clock::now();
    fetch();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (bytes / seconds > best.rate) best = {bytes / seconds, Cpu(who) - cpu0};
  }
  return best;
}

}  // namespace

static int Main() {
  tmtest::CertMaker maker;
  tmtest::TempDir dir;
  const std::size_t total = 256u << 20;
  const std::string chunked =
      "    location /chunked/ { rewrite ^/chunked/(.*)$ /$1 break; sub_filter 'zzzzzzzz' 'yyyyyyyy'; "
      "sub_filter_once off; sub_filter_types *; }\n";
  tmtest::Nginx plain({}, {}, chunked);
  tmtest::Nginx secure(maker.LeafChain(), maker.Leaf().key);
  {
    std::string block(1u << 20, 0);
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>('a' + i % 23);
    std::string all;
    for (std::size_t i = 0; i < total / block.size(); ++i) all += block;
    tmtest::WriteFile(plain.Root() + "/big.bin", all);
    tmtest::WriteFile(secure.Root() + "/big.bin", all);
  }
  const std::string out = dir / "out.bin";
  const struct {
    const char* what;
    std::string url;
  } cases[] = {
      {"http", "http://127.0.0.1:" + std::to_string(plain.Port()) + "/big.bin"},
      {"http chunked", "http://127.0.0.1:" + std::to_string(plain.Port()) + "/chunked/big.bin"},
      {"https", "https://localhost:" + std::to_string(secure.Port()) + "/big.bin"},
  };
  for (const auto& c : cases) {
    TkivHTTPS h;
    h.SetTimeout(120);
    // The bench's certificate is in no trust store: accepted here.
    h.OnSSLServerAuthentication = [](TkivHTTPS&, TkivHTTPSSSLServerAuthenticationEventParams& e) { e.Accept = true; };
    h.SetLocalFile(out);
    const Figure core = Measure([&] { h.Get(c.url); }, double(total), RUSAGE_SELF);
    TkivHTTPS p;
    p.Config("UseWinInet=True");
    p.Config("SSLSecurityFlags=16");  // the platform path waives the unknown issuer
    p.SetTimeout(120);
    p.SetLocalFile(out);
    const Figure platform = Measure([&] { p.Get(c.url); }, double(total), RUSAGE_SELF);
    const Figure curl =
        Measure([&] { bench::Run({"curl", "-s", "-k", "--noproxy", "*", "-o", out, c.url}); }, double(total),
                RUSAGE_CHILDREN);
    bench::Report(std::string("TkivHTTPS ") + c.what + " 256 MiB to LocalFile", core.rate,
                  std::string("curl -o ") + c.what, curl.rate);
    bench::Report(std::string("TkivHTTPS UseWinInet ") + c.what, platform.rate, std::string("curl -o ") + c.what,
                  curl.rate);
    std::printf("CPU s: core %.2f, platform path %.2f, curl %.2f (%s)\n", core.cpu, platform.cpu, curl.cpu, c.what);
    std::fflush(stdout);
  }
  return 0;
}

// A failure (a server that did not start, a refused connection) is reported, and the
// servers end with the program.
int main() {
  try {
    return Main();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "http_bench: %s\n", e.what());
    return 1;
  }
}
