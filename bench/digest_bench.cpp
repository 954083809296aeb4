// Throughput of the core's MD5 and base64 on a 64 MB buffer, beside the command
// line tools a user would otherwise reach for (openssl dgst -md5, coreutils base64)
// run on the same bytes from a file in the page cache.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <unistd.h>

#include "net/core/Encoders.h"

namespace {

constexpr std::size_t kSize = 64u << 20;

const std::string& Buffer() {
  static const std::string data = [] {
    std::string s(kSize, '\0');
    std::mt19937_64 gen(1);
    for (std::size_t i = 0; i < s.size(); i += 8) {
      const std::uint64_t v = gen();
      std::memcpy(&s[i], &v, 8);
    }
    return s;
  }();
  return data;
}

// The buffer written once to a temporary file for the external tools.
const std::string& BufferFile() {
  static const std::string path = [] {
    char name[] = "/tmp/tm_digest_bench_XXXXXX";
    const int fd = mkstemp(name);
    const std::string& data = Buffer();
    if (fd < 0 || write(fd, data.data(), data.size()) != ssize_t(data.size())) std::abort();
    close(fd);
    std::atexit([] { unlink(BufferFile().c_str()); });
    return std::string(name);
  }();
  return path;
}

void BM_Md5(benchmark::State& state) {
  const std::string& data = Buffer();
  for (auto _ : state) {
    Md5Context ctx;
    Md5Init(ctx);
    Md5Update(ctx, data.data(), std::uint32_t(data.size()));
    benchmark::DoNotOptimize(Md5Final(ctx));
  }
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(kSize));
}

// Arg 0: line breaks off/on. Arg 1: 0 encodes into a fresh string (so the time
// includes the first touch of ~90 MB of new memory, which dominates on some
// machines), 1 into a string whose heap block is already that large.
void BM_Base64Encode(benchmark::State& state) {
  const std::string& data = Buffer();
  const bool lineBreaks = state.range(0) != 0;
  const bool reuse = state.range(1) != 0;
  DynStr kept;
  if (reuse) {
    kept.Set(std::uint32_t(data.size() / 3 * 4 + data.size() / 24 + 200));
    std::memset(kept.Data(), 0, kept.Length());  // fault the pages in before timing
  }
  for (auto _ : state) {
    DynStr fresh;
    DynStr& out = reuse ? kept : fresh;
    if (reuse) out.Set(100);  // shrinking above the inline size keeps the block
    if (Base64Encode(out, data.data(), std::uint32_t(data.size()), lineBreaks) != 0) state.SkipWithError("out of memory");
    benchmark::DoNotOptimize(out.Data());
  }
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(kSize));
}

void BM_Base64Decode(benchmark::State& state) {
  const std::string& data = Buffer();
  DynStr encoded;
  Base64Encode(encoded, data.data(), std::uint32_t(data.size()), true);
  for (auto _ : state) {
    state.PauseTiming();
    DynStrPEM work;
    work.Set(encoded.Length(), encoded.Data());
    state.ResumeTiming();
    work.Base64Decode();
    benchmark::DoNotOptimize(work.Data());
  }
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(kSize));
}

void RunTool(benchmark::State& state, const std::string& command) {
  const std::string line = command + " " + BufferFile() + " > /dev/null";
  for (auto _ : state)
    if (std::system(line.c_str()) != 0) state.SkipWithError(("failed: " + line).c_str());
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(kSize));
}

void BM_OpensslDgstMd5(benchmark::State& state) { RunTool(state, "openssl dgst -md5"); }
void BM_CoreutilsBase64(benchmark::State& state) { RunTool(state, "base64 -w 0"); }
void BM_CoreutilsBase64Decode(benchmark::State& state) {
  // Decodes the tool's own encoding of the buffer, so both sides read the same text.
  static const std::string encoded = [] {
    const std::string path = BufferFile() + ".b64";
    if (std::system(("base64 -w 64 " + BufferFile() + " > " + path).c_str()) != 0) std::abort();
    std::atexit([] { unlink((BufferFile() + ".b64").c_str()); });
    return path;
  }();
  const std::string line = "base64 -d " + encoded + " > /dev/null";
  for (auto _ : state)
    if (std::system(line.c_str()) != 0) state.SkipWithError("base64 -d failed");
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(kSize));
}

BENCHMARK(BM_Md5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpensslDgstMd5)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Base64Encode)->ArgsProduct({{0, 1}, {0, 1}})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CoreutilsBase64)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Base64Decode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CoreutilsBase64Decode)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
