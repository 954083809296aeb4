// AES throughput of the cipher component beside openssl, one line each: the ECB step
// over the component's 4 KiB chunk buffer on the table path (against `openssl speed`
// with AES-NI switched off, its software AES) and on the AES instructions (against
// openssl with them), both directions, every key size; then whole-file encryption
// as a job upload does it, against `openssl enc` on the same file (process start
// included). Run with the machine otherwise quiet; the load average is printed.
#include "bench/compare.h"
#include "crypto/Rijndael.h"

#include "tests/support/fixtures.h"

#include <cstdio>
#include <string>

namespace {

const TKeySize Sizes[] = {TKeySize::Small128, TKeySize::Med192, TKeySize::Large256};

int Bits(TKeySize size) { return size == TKeySize::Small128 ? 128 : size == TKeySize::Med192 ? 192 : 256; }

double BufferRate(TKeySize size, bool decrypt)
{
    TRijndael r(TCipherMode::ECB, size);
    r.InitialiseString("brackish");
    return bench::BestRate([&] { decrypt ? r.DecryptBuffer(TRijndael::ChunkSize) : r.EncryptBuffer(TRijndael::ChunkSize); },
                           double(TRijndael::ChunkSize));
}

void CompareBuffers(TAesPath path)
{
    const bool instructions = path == TAesPath::Instructions;
    if (!Rijndael_Core_UsePath(path)) {
        std::printf("(no AES instructions on this processor: that path is not measured)\n");
        return;
    }
    for (TKeySize size : Sizes) {
        for (bool decrypt : {false, true}) {
            const std::string name = "aes-" + std::to_string(Bits(size)) + "-ecb";
            std::vector<std::string> args = {"-bytes", "4096", "-evp", name};
            if (decrypt) args.insert(args.begin(), "-decrypt");
            const double ours = BufferRate(size, decrypt);
            const double theirs = bench::OpensslSpeed(args, instructions);
            bench::Report("AES-" + std::to_string(Bits(size)) + " ECB " + (decrypt ? "decrypt" : "encrypt") +
                              " 4 KiB, " + (instructions ? "AES-NI" : "tables"),
                          ours, std::string("openssl speed ") + (decrypt ? "-decrypt " : "") + name +
                                    (instructions ? "" : " (no AES-NI)"),
                          theirs);
        }
    }
}

std::string HexKey()
{
    // The AES-256 key "brackish" folds to its bytes, then zeros.
    static const char digits[] = "0123456789abcdef";
    const std::string phrase = "brackish";
    std::string key;
    for (size_t i = 0; i < 32; ++i) {
        unsigned char c = i < phrase.size() ? (unsigned char)phrase[i] : 0;
        key += digits[c >> 4];
        key += digits[c & 15];
    }
    return key;
}

void CompareFiles()
{
    const size_t size = 16 << 20;
    tmtest::TempDir dir;
    std::string data(size, '\0');
    for (size_t i = 0; i < size; ++i) data[i] = char(i * 131 + 7);
    tmtest::WriteFile(dir / "plain", data);
    TRijndael r(TCipherMode::ECB, TKeySize::Large256);
    const double ours = bench::BestRate(
        [&] {
            r.InitialiseString("brackish");
            r.EncFile(dir / "plain", dir / "ours");
            r.Burn();
        },
        double(size), 1.0, 2);
    const double theirs = bench::BestRate(
        [&] { bench::Run({"openssl", "enc", "-aes-256-ecb", "-K", HexKey(), "-in", dir / "plain", "-out", dir / "theirs"}); },
        double(size), 1.0, 2);
    if (tmtest::ReadFile(dir / "ours") != tmtest::ReadFile(dir / "theirs")) {
        std::fprintf(stderr, "the two ciphertexts differ\n");
        std::exit(1);
    }
    bench::Report("AES-256 EncFile, 16 MiB", ours, "openssl enc -aes-256-ecb, same file", theirs);
}

} // namespace

int main()
{
    double load[3] = {};
    if (getloadavg(load, 3) == 3) std::printf("load average %.2f %.2f %.2f\n", load[0], load[1], load[2]);
    const TAesPath start = Rijndael_Core_Path();
    CompareBuffers(TAesPath::Table);
    CompareBuffers(TAesPath::Instructions);
    Rijndael_Core_UsePath(start);
    CompareFiles();
}
