// TRijndael's files against an independent AES: the openssl command line, for every
// mode and key size, in both directions.
#include "crypto/Rijndael.h"

#include "tests/support/fixtures.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace {

// The unsigned char matters: a negative char shifted right would index outside digits.
std::string ToHex(const std::string& s)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : s) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// The standard fixes mt19937's sequence, so a seed gives the same bytes on every run and a failing
// size can be repeated.
std::string Bytes(size_t n, unsigned seed)
{
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (auto& c : s) c = char(rng());
    return s;
}

// openssl enc over stdin/stdout; the test fails when openssl does.
std::string Openssl(const std::vector<std::string>& args, const std::string& input)
{
    std::vector<std::string> argv = {"openssl", "enc"};
    argv.insert(argv.end(), args.begin(), args.end());
    tmtest::RunOptions options;
    options.input = input;
    tmtest::ProcessResult r = tmtest::RunProcess(argv, options);
    // EXPECT rather than ASSERT, because ASSERT can only return from a void function.
    EXPECT_TRUE(r.started);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return r.out;
}

// One openssl cipher with the matching settings. TRijndael gets keyText and folds it itself;
// openssl gets keyBytes, so the folding is tested as well.
struct OracleCase {
    const char* cipher; // openssl's name
    TCipherMode mode;
    TKeySize size;
    std::string keyText; // folds to keyBytes under size
    std::string keyBytes;
};

// Empty, then either side of one block and of one 4096-byte chunk, then a long file: 100000 is 24
// full chunks and 1696 bytes.
const size_t Sizes[] = {0, 1, 15, 16, 17, 4095, 4096, 4097, 100000};

TEST(RijndaelOracle, FilesMatchOpensslInEveryModeAndKeySize)
{
    const std::string iv = "Quelmo47";
    // The 8-byte IV as LoadIVString folds it: zero-filled to 16 bytes.
    const std::string ivBytes = iv + std::string(8, '\0');
    const OracleCase cases[] = {
        {"aes-128-ecb", TCipherMode::ECB, TKeySize::Small128, "sixteen byte key", "sixteen byte key"},
        {"aes-192-ecb", TCipherMode::ECB, TKeySize::Med192, "twenty-four byte key....", "twenty-four byte key...."},
        {"aes-256-ecb", TCipherMode::ECB, TKeySize::Large256, "brackish", "brackish" + std::string(24, '\0')},
        {"aes-128-cbc", TCipherMode::CBC, TKeySize::Small128, "sixteen byte key", "sixteen byte key"},
        {"aes-256-cbc", TCipherMode::CBC, TKeySize::Large256, "a key of exactly thirty-two byte",
         "a key of exactly thirty-two byte"},
        {"aes-192-cfb", TCipherMode::CFB, TKeySize::Med192, "twenty-four byte key....", "twenty-four byte key...."},
        {"aes-256-cfb", TCipherMode::CFB, TKeySize::Large256, "brackish", "brackish" + std::string(24, '\0')},
        {"aes-128-ofb", TCipherMode::OFB, TKeySize::Small128, "sixteen byte key", "sixteen byte key"},
        {"aes-256-ofb", TCipherMode::OFB, TKeySize::Large256, "brackish", "brackish" + std::string(24, '\0')},
    };
    tmtest::TempDir dir;
    for (const auto& c : cases) {
        const bool block = c.mode == TCipherMode::ECB || c.mode == TCipherMode::CBC;
        std::vector<std::string> args = {"-" + std::string(c.cipher), "-K", ToHex(c.keyBytes)};
        if (c.mode != TCipherMode::ECB) {
            args.push_back("-iv");
            args.push_back(ToHex(ivBytes));
        }
        // openssl pads only in the block modes; in CFB and OFB it is given the padded text.
        if (!block) args.push_back("-nopad");
        for (size_t n : Sizes) {
            SCOPED_TRACE(testing::Message() << c.cipher << " size " << n);
            std::string plain = Bytes(n, unsigned(n) + 11);
            // The padding built independently of AddPadding: 17 bytes gain 15 bytes of value 15.
            std::string padded = plain + std::string(16 - n % 16, char(16 - n % 16));
            tmtest::WriteFile(dir / "plain", plain);

            TRijndael r;
            r.CipherMode = c.mode;
            // Has to precede InitialiseString, which reads KeySize to choose the folded length.
            r.KeySize = c.size;
            r.InitialiseString(c.keyText);
            r.LoadIVString(iv);
            r.EncFile(dir / "plain", dir / "ours");
            std::string ours = tmtest::ReadFile(dir / "ours");
            std::string theirs = Openssl(args, block ? plain : padded);
            ASSERT_EQ(ours.size(), theirs.size());
            // Comparing inside ASSERT_TRUE keeps up to 100000 binary bytes out of the failure
            // message.
            ASSERT_TRUE(ours == theirs) << "ciphertexts differ";

            // What openssl encrypts we decrypt, and the other way round.
            std::vector<std::string> dec = args;
            dec.push_back("-d");
            std::string theirPlain = Openssl(dec, ours);
            // With -nopad openssl leaves the pad in place, so in CFB and OFB the padded text is
            // expected back.
            EXPECT_TRUE(theirPlain == (block ? plain : padded));
            tmtest::WriteFile(dir / "theirs", theirs);
            // EncFile moved the chain on, so the IV is loaded again; the key set-up still holds.
            r.LoadIVString(iv);
            r.DecFile(dir / "theirs", dir / "back");
            EXPECT_TRUE(tmtest::ReadFile(dir / "back") == plain);
        }
    }
}

} // namespace
