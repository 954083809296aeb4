// Throughput of the core's MD5, HMAC-MD5 and base64 (and the cipher component's
// base64 texts), one line each beside the tool a user would otherwise reach for:
// `openssl speed` for the digests, coreutils base64 on the same bytes from a file
// in the page cache (process start included) for the encoders.
#include "bench/compare.h"
#include "crypto/Rijndael.h"
#include "net/core/Encoders.h"

#include "tests/support/fixtures.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>

namespace {

constexpr std::size_t kSize = 64u << 20;

std::string RandomBytes(std::size_t n)
{
    std::string s(n, '\0');
    std::mt19937_64 gen(1);
    for (std::size_t i = 0; i + 8 <= s.size(); i += 8) {
        const std::uint64_t v = gen();
        std::memcpy(&s[i], &v, 8);
    }
    return s;
}

double ToolRate(const std::vector<std::string>& argv, double bytes)
{
    return bench::BestRate([&] { bench::RunToNull(argv); }, bytes, 0.5, 3);
}

} // namespace

int main()
{
    double load[3] = {};
    if (getloadavg(load, 3) == 3) std::printf("load average %.2f %.2f %.2f\n", load[0], load[1], load[2]);
    const std::string data = RandomBytes(kSize);
    tmtest::TempDir dir;
    const std::string file = dir.Write("data", data);

    bench::Report("MD5, 64 MiB",
                  bench::BestRate(
                      [&] {
                          Md5Context ctx;
                          Md5Init(ctx);
                          Md5Update(ctx, data.data(), std::uint32_t(data.size()));
                          Md5Final(ctx);
                      },
                      double(kSize), 0.5, 3),
                  "openssl speed md5 (16 KiB blocks)", bench::OpensslSpeed({"-bytes", "16384", "md5"}));

    // A CRAM-MD5 challenge is some tens of bytes.
    std::uint8_t mac[16];
    bench::Report("HMAC-MD5, 64-byte messages",
                  bench::BestRate([&] { HmacMd5("a secret of the account", 23, data.data(), 64, mac); }, 64.0),
                  "openssl speed -hmac md5 (64-byte blocks)", bench::OpensslSpeed({"-bytes", "64", "-hmac", "md5"}));

    for (bool lineBreaks : {false, true}) {
        // Into a string whose block is already large enough, as the peer writes into
        // pages it reuses.
        DynStr out;
        out.Set(std::uint32_t(kSize / 3 * 4 + kSize / 24 + 200));
        std::memset(out.Data(), 0, out.Length());
        const double ours = bench::BestRate(
            [&] {
                out.Set(100);
                Base64Encode(out, data.data(), std::uint32_t(data.size()), lineBreaks);
            },
            double(kSize));
        const double theirs = ToolRate({"base64", lineBreaks ? "-w64" : "-w0", file}, double(kSize));
        bench::Report(std::string("Base64Encode, 64 MiB") + (lineBreaks ? ", line breaks" : ""), ours,
                      std::string("coreutils base64 ") + (lineBreaks ? "-w64" : "-w0"), theirs);
    }

    DynStr encoded;
    Base64Encode(encoded, data.data(), std::uint32_t(data.size()), true);
    // The tool decodes its own line-broken text of the same bytes (it takes no CR).
    const std::string text = dir.Write("data.b64", bench::Run({"base64", "-w64", file}));
    const double toolDecode = ToolRate({"base64", "-d", text}, double(kSize));
    DynStrPEM work;
    const double pemDecode = bench::BestRate(
        [&] {
            work.Set(encoded.Length(), encoded.Data());
            work.Base64Decode();
        },
        double(kSize));
    bench::Report("DynStrPEM::Base64Decode, 64 MiB (with copy-in)", pemDecode, "coreutils base64 -d", toolDecode);

    const std::string plain = data.substr(0, 16 << 20);
    std::string mime;
    const double mimeEncode = bench::BestRate([&] { mime = TRijndael::MimeEncodeString(plain); }, double(plain.size()));
    const std::string plainFile = dir.Write("plain", plain);
    bench::Report("TRijndael::MimeEncodeString, 16 MiB", mimeEncode, "coreutils base64 -w0",
                  ToolRate({"base64", "-w0", plainFile}, double(plain.size())));
    std::string back;
    const double mimeDecode = bench::BestRate([&] { back = TRijndael::MimeDecodeString(mime); }, double(plain.size()));
    if (back != plain) {
        std::fprintf(stderr, "MimeDecodeString does not give the bytes back\n");
        return 1;
    }
    const std::string mimeFile = dir.Write("plain.b64", mime);
    bench::Report("TRijndael::MimeDecodeString, 16 MiB", mimeDecode, "coreutils base64 -d",
                  ToolRate({"base64", "-d", mimeFile}, double(plain.size())));
}
