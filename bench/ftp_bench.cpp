// Transfer timings of the platform FTP client beside curl, against the same local
// pyftpdlib and vsftpd servers: a 50 MB file uploaded and downloaded.
//
// The platform client moves data in 1024-byte blocks, as the program's FTP client
// does (one progress event per block), and also in 64 KiB blocks to show what the
// block size costs. curl runs as a separate process per transfer, as a user would
// run it.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <random>
#include <string>

#include "platform/wininet/wininet.h"
#include "tests/support/FtpServer.h"
#include "tests/support/fixtures.h"

namespace {

using namespace wininet;
using tmtest::FtpServer;
namespace fs = std::filesystem;

constexpr std::size_t kSize = 50u << 20;

struct Setup {
  tmtest::TempDir root, local;
  std::unique_ptr<FtpServer> py, vs;
  std::string source;
  Setup() {
    std::string data(kSize, '\0');
    std::mt19937 gen(1);
    for (auto& c : data) c = static_cast<char>(gen());
    source = local.Write("source.bin", data);
    FtpServer::Options o;
    o.root = root.path();
    o.users = {{"bench", "bench", ""}};
    py = std::make_unique<FtpServer>(o);
    o.kind = FtpServer::Kind::Vsftpd;
    vs = std::make_unique<FtpServer>(o);
  }
  const FtpServer& Server(bool vsftpd) const { return vsftpd ? *vs : *py; }
};

Setup& Shared() {
  static Setup s;
  return s;
}

void Check(bool ok, benchmark::State& state, const char* what) {
  if (!ok) state.SkipWithError(what);
}

void Wininet(benchmark::State& state) {
  const bool vsftpd = state.range(0) != 0;
  const DWORD block = static_cast<DWORD>(state.range(1));
  Setup& s = Shared();
  const FtpServer& srv = s.Server(vsftpd);
  HINTERNET session = InternetOpenA("bench", 0, nullptr, nullptr, 0);
  HINTERNET conn = InternetConnectA(session, srv.Host().c_str(), static_cast<INTERNET_PORT>(srv.Port()),
                                    vsftpd ? "anonymous" : "bench", "bench", INTERNET_SERVICE_FTP,
                                    INTERNET_FLAG_PASSIVE, 1);
  Check(conn != nullptr, state, "log-on failed");
  std::string buffer(block, '\0');
  for (auto _ : state) {
    if (!conn) break;
    // upload
    std::FILE* in = std::fopen(s.source.c_str(), "rb");
    HINTERNET f = FtpOpenFileA(conn, "bench.bin", GENERIC_WRITE, FTP_TRANSFER_TYPE_BINARY, 0);
    std::size_t got;
    bool ok = f != nullptr;
    while (ok && (got = std::fread(buffer.data(), 1, block, in)) > 0) {
      DWORD written = 0;
      ok = InternetWriteFile(f, buffer.data(), static_cast<DWORD>(got), &written);
    }
    std::fclose(in);
    ok = f && InternetCloseHandle(f) && ok;
    Check(ok, state, "upload failed");
    // download
    std::FILE* out = std::fopen((s.local / "back.bin").c_str(), "wb");
    f = FtpOpenFileA(conn, "bench.bin", GENERIC_READ, FTP_TRANSFER_TYPE_BINARY, 0);
    ok = f != nullptr;
    DWORD read = block;
    std::size_t total = 0;
    while (ok && read == block) {
      ok = InternetReadFile(f, buffer.data(), block, &read);
      std::fwrite(buffer.data(), 1, read, out);
      total += read;
    }
    std::fclose(out);
    if (f) InternetCloseHandle(f);
    Check(ok && total == kSize, state, "download failed");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 2 * kSize);
  InternetCloseHandle(session);
}

void Curl(benchmark::State& state) {
  const bool vsftpd = state.range(0) != 0;
  Setup& s = Shared();
  const FtpServer& srv = s.Server(vsftpd);
  const std::string url = "ftp://" + std::string(vsftpd ? "anonymous:bench" : "bench:bench") + "@" + srv.Host() +
                          ":" + std::to_string(srv.Port()) + "/bench.bin";
  for (auto _ : state) {
    auto up = tmtest::RunProcess({"curl", "-sS", "-T", s.source, url});
    auto down = tmtest::RunProcess({"curl", "-sS", "-o", s.local / "back.bin", url});
    Check(up.exitCode == 0 && down.exitCode == 0 && fs::file_size(s.local / "back.bin") == kSize, state,
          "curl failed");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 2 * kSize);
}

}  // namespace

// Arguments: server (0 pyftpdlib, 1 vsftpd), block size.
BENCHMARK(Wininet)->ArgNames({"vsftpd", "block"})->Args({0, 1024})->Args({0, 65536})->Args({1, 1024})->Args({1, 65536})
    ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(Curl)->ArgNames({"vsftpd"})->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

BENCHMARK_MAIN();
