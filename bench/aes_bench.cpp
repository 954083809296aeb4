// AES throughput of the cipher component: the bare ECB step over its chunk buffer
// (comparable with `openssl speed -evp aes-256-ecb`, run with AES-NI disabled by
// OPENSSL_ia32cap="~0x200000200000000", since our cipher is table-driven), and
// whole-file encryption and decryption as a job upload or download does them.
#include "crypto/Rijndael.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

void SetUp(TRijndael& r, TKeySize size)
{
    r.CipherMode = TCipherMode::ECB;
    r.KeySize = size;
    r.InitialiseString("brackish");
    r.LoadIVString("Quelmo47");
}

void BM_EncryptBuffer(benchmark::State& state)
{
    TRijndael r;
    SetUp(r, TKeySize(state.range(0)));
    for (auto _ : state) {
        r.EncryptBuffer(TRijndael::ChunkSize);
        benchmark::DoNotOptimize(r.FileBuffer());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(TRijndael::ChunkSize));
}
BENCHMARK(BM_EncryptBuffer)->Arg(int(TKeySize::Small128))->Arg(int(TKeySize::Large256));

void BM_DecryptBuffer(benchmark::State& state)
{
    TRijndael r;
    SetUp(r, TKeySize(state.range(0)));
    for (auto _ : state) {
        r.DecryptBuffer(TRijndael::ChunkSize);
        benchmark::DoNotOptimize(r.FileBuffer());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(TRijndael::ChunkSize));
}
BENCHMARK(BM_DecryptBuffer)->Arg(int(TKeySize::Small128))->Arg(int(TKeySize::Large256));

// A temporary folder with one plaintext file of the given size and its ciphertext.
struct Files {
    explicit Files(size_t size)
    {
        char tmpl[] = "/tmp/aes_bench.XXXXXX";
        if (!mkdtemp(tmpl)) std::abort();
        dir = tmpl;
        plain = dir + "/plain";
        cipher = dir + "/cipher";
        back = dir + "/back";
        std::FILE* f = std::fopen(plain.c_str(), "wb");
        std::string block(65536, '\0');
        for (size_t i = 0; i < block.size(); ++i) block[i] = char(i * 131 + 7);
        for (size_t done = 0; done < size; done += block.size())
            std::fwrite(block.data(), 1, std::min(block.size(), size - done), f);
        std::fclose(f);
    }
    ~Files()
    {
        for (const auto& p : {plain, cipher, back}) std::remove(p.c_str());
        rmdir(dir.c_str());
    }
    std::string dir, plain, cipher, back;
};

void BM_EncFile(benchmark::State& state)
{
    const size_t size = size_t(state.range(0));
    Files files(size);
    TRijndael r;
    for (auto _ : state) {
        SetUp(r, TKeySize::Large256);
        r.EncFile(files.plain, files.cipher);
        r.Burn();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(size));
}
BENCHMARK(BM_EncFile)->Arg(64 << 10)->Arg(16 << 20)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DecFile(benchmark::State& state)
{
    const size_t size = size_t(state.range(0));
    Files files(size);
    TRijndael r;
    SetUp(r, TKeySize::Large256);
    r.EncFile(files.plain, files.cipher);
    for (auto _ : state) {
        SetUp(r, TKeySize::Large256);
        r.DecFile(files.cipher, files.back);
        r.Burn();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(size));
}
BENCHMARK(BM_DecFile)->Arg(64 << 10)->Arg(16 << 20)->Unit(benchmark::kMillisecond)->UseRealTime();

// The peer: the openssl command line encrypting the same file with the same folded
// key, AES-NI disabled so both sides run table-driven AES (includes process start).
void BM_OpensslEncFile(benchmark::State& state)
{
    const size_t size = size_t(state.range(0));
    Files files(size);
    // The AES-256 key "brackish" folds to: its bytes, then zeros.
    std::string key;
    const std::string phrase = "brackish";
    for (size_t i = 0; i < 32; ++i) {
        static const char digits[] = "0123456789abcdef";
        unsigned char c = i < phrase.size() ? (unsigned char)phrase[i] : 0;
        key += digits[c >> 4];
        key += digits[c & 15];
    }
    std::vector<std::string> args = {"openssl", "enc", "-aes-256-ecb", "-K", key, "-in", files.plain, "-out",
                                     files.cipher};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env = {"OPENSSL_ia32cap=~0x200000200000000"};
    for (char** e = environ; *e; ++e) env.emplace_back(*e);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    for (auto _ : state) {
        pid_t pid;
        if (posix_spawnp(&pid, "openssl", nullptr, nullptr, argv.data(), envp.data()) != 0) {
            state.SkipWithError("openssl not found");
            return;
        }
        int status = 0;
        waitpid(pid, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            state.SkipWithError("openssl failed");
            return;
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(size));
}
BENCHMARK(BM_OpensslEncFile)->Arg(16 << 20)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
