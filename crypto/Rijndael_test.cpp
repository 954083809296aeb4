// TRijndael: block modes against the published example vectors, the component's key
// and IV rules and messages, and its file, stream and text formats and encodings.
#include "crypto/Rijndael.h"

#include "tests/support/fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Reads two hex digits per output byte, so "6bc1" becomes the bytes 0x6b and 0xc1. The bound i + 1
// < s.size() drops an unpaired last digit and also keeps the loop from running on an empty string.
std::string Hex(const std::string& s)
{
    std::string out;
    for (size_t i = 0; i + 1 < s.size(); i += 2) out += char(std::stoul(s.substr(i, 2), nullptr, 16));
    return out;
}

// The generator is seeded with a fixed value, so the same n and seed give the same bytes on each
// run and a failure can be repeated. The cast keeps the low 8 bits of each 32-bit draw, so zero
// bytes and bytes above 127 turn up as well.
std::string Bytes(size_t n, unsigned seed = 1)
{
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (auto& c : s) c = char(rng());
    return s;
}

// Copies 16 bytes whatever the length of s, so the caller must pass at least 16. Longer text is
// cut without notice.
void ToBlock(const std::string& s, TBlock& b) { std::memcpy(b, s.data(), 16); }
std::string FromBlock(const TBlock& b) { return std::string(reinterpret_cast<const char*>(b), 16); }

// Encrypts or decrypts 16 bytes with the bare AES of a 16/24/32-byte key.
std::string RawAes(const std::string& key, std::string block, bool decrypt = false)
{
    // Goes round TRijndael altogether: no folding, mode or IV is involved, which makes the result
    // an independent yardstick for the key and IV tests. The block is taken by value, so the
    // in-place core call changes only this copy.
    TRijnCore core;
    Rijndael_Core_Key_setup(core, reinterpret_cast<const uint8_t*>(key.data()), key.size());
    auto* p = reinterpret_cast<uint8_t*>(block.data());
    decrypt ? core.Rijndael_Core_Block_Decrypt(p) : core.Rijndael_Core_Block_Encrypt(p);
    return block;
}

// Compares the whole text of the exception, so a reworded message fails the test. The exception's
// type is not looked at here; tests that care about it add an EXPECT_THROW. ADD_FAILURE only
// records the failure and does not throw, so it cannot land in the catch below.
template <typename F>
void ExpectMessage(F&& f, const std::string& message)
{
    try {
        f();
        ADD_FAILURE() << "no exception, expected \"" << message << "\"";
    } catch (const std::exception& e) {
        EXPECT_EQ(std::string(e.what()), message);
    }
}

// ---- the four modes with the example vectors for block-cipher modes ----

const char* const Plain[4] = {"6bc1bee22e409f96e93d7e117393172a", "ae2d8a571e03ac9c9eb76fac45af8e51",
                              "30c81c46a35ce411e5fbc1191a0a52ef", "f69f2445df4f9b17ad2b417be66c3710"};
// Vectors are kept as hex text and go through Hex at each use. The three keys below are exactly
// 16, 24 and 32 bytes long, so they fill their key size without padding or folding.
const char* const Iv = "000102030405060708090a0b0c0d0e0f";
const char* const Key128 = "2b7e151628aed2a6abf7158809cf4f3c";
const char* const Key192 = "8e73b0f7da0e6452c810f32b809079e562f8ead2522c6b7b";
const char* const Key256 = "603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4";

// One mode and key size, with the four ciphertext blocks for Plain[0] to Plain[3]. In the chaining
// modes cipher[i] holds only if blocks 0 to i-1 went through first, starting from Iv.
struct ModeCase {
    TCipherMode mode;
    TKeySize size;
    const char* key;
    const char* cipher[4];
};

// CFB and OFB agree in their first block for the same key (3b3fd92e... at 128 bits), because both
// XOR the plaintext with the encrypted IV. They part at block 1, where CFB feeds back ciphertext
// and OFB feeds back key stream. The CBCMAC test picks an entry by its index, so new rows belong
// at the end.
const ModeCase ModeCases[] = {
    {TCipherMode::ECB, TKeySize::Small128, Key128,
     {"3ad77bb40d7a3660a89ecaf32466ef97", "f5d3d58503b9699de785895a96fdbaaf", "43b1cd7f598ece23881b00e3ed030688",
      "7b0c785e27e8ad3f8223207104725dd4"}},
    {TCipherMode::ECB, TKeySize::Med192, Key192,
     {"bd334f1d6e45f25ff712a214571fa5cc", "974104846d0ad3ad7734ecb3ecee4eef", "ef7afd2270e2e60adce0ba2face6444e",
      "9a4b41ba738d6c72fb16691603c18e0e"}},
    {TCipherMode::ECB, TKeySize::Large256, Key256,
     {"f3eed1bdb5d2a03c064b5a7e3db181f8", "591ccb10d410ed26dc5ba74a31362870", "b6ed21b99ca6f4f9f153e7b1beafed1d",
      "23304b7a39f9f3ff067d8d8f9e24ecc7"}},
    {TCipherMode::CBC, TKeySize::Small128, Key128,
     {"7649abac8119b246cee98e9b12e9197d", "5086cb9b507219ee95db113a917678b2", "73bed6b8e3c1743b7116e69e22229516",
      "3ff1caa1681fac09120eca307586e1a7"}},
    {TCipherMode::CBC, TKeySize::Med192, Key192,
     {"4f021db243bc633d7178183a9fa071e8", "b4d9ada9ad7dedf4e5e738763f69145a", "571b242012fb7ae07fa9baac3df102e0",
      "08b0e27988598881d920a9e64f5615cd"}},
    {TCipherMode::CBC, TKeySize::Large256, Key256,
     {"f58c4c04d6e5f1ba779eabfb5f7bfbd6", "9cfc4e967edb808d679f777bc6702c7d", "39f23369a9d9bacfa530e26304231461",
      "b2eb05e2c39be9fcda6c19078c6a9d1b"}},
    {TCipherMode::CFB, TKeySize::Small128, Key128,
     {"3b3fd92eb72dad20333449f8e83cfb4a", "c8a64537a0b3a93fcde3cdad9f1ce58b", "26751f67a3cbb140b1808cf187a4f4df",
      "c04b05357c5d1c0eeac4c66f9ff7f2e6"}},
    {TCipherMode::CFB, TKeySize::Med192, Key192,
     {"cdc80d6fddf18cab34c25909c99a4174", "67ce7f7f81173621961a2b70171d3d7a", "2e1e8a1dd59b88b1c8e60fed1efac4c9",
      "c05f9f9ca9834fa042ae8fba584b09ff"}},
    {TCipherMode::CFB, TKeySize::Large256, Key256,
     {"dc7e84bfda79164b7ecd8486985d3860", "39ffed143b28b1c832113c6331e5407b", "df10132415e54b92a13ed0a8267ae2f9",
      "75a385741ab9cef82031623d55b1e471"}},
    {TCipherMode::OFB, TKeySize::Small128, Key128,
     {"3b3fd92eb72dad20333449f8e83cfb4a", "7789508d16918f03f53c52dac54ed825", "9740051e9c5fecf64344f7a82260edcc",
      "304c6528f659c77866a510d9c1d6ae5e"}},
    {TCipherMode::OFB, TKeySize::Med192, Key192,
     {"cdc80d6fddf18cab34c25909c99a4174", "fcc28b8d4c63837c09e81700c1100401", "8d9a9aeac0f6596f559c6d4daf59a5f2",
      "6d9f200857ca6c3e9cac524bd9acc92a"}},
    {TCipherMode::OFB, TKeySize::Large256, Key256,
     {"dc7e84bfda79164b7ecd8486985d3860", "4febdc6740d20b3ac88f6ad82a4fb08d", "71ab47a086e86eedf39d1c5bba97c408",
      "0126141d67f37be8538f5a8be740e484"}},
};

// KeySize must be assigned before InitialiseByte, since the size is read when the key is set up.
// The IV is loaded for ECB too, which does not need it, so that one routine serves every row.
void SetUpCase(TRijndael& r, const ModeCase& c)
{
    r.CipherMode = c.mode;
    r.KeySize = c.size;
    std::string key = Hex(c.key);
    r.InitialiseByte(reinterpret_cast<const uint8_t*>(key.data()), key.size());
    r.LoadIVString(Hex(Iv));
}

TEST(Rijndael, ModesMatchExampleVectorsBlockByBlockBothWays)
{
    for (const auto& c : ModeCases) {
        SCOPED_TRACE(testing::Message() << "mode " << int(c.mode) << " size " << int(c.size));
        TRijndael r;
        SetUpCase(r, c);
        // One block per call: the chain must carry from call to call.
        for (int i = 0; i < 4; ++i) {
            TBlock in, out;
            ToBlock(Hex(Plain[i]), in);
            // Input and output are separate blocks here, so the test can also show that EncBlock
            // leaves its input as it was.
            r.EncBlock(in, out);
            EXPECT_EQ(FromBlock(out), Hex(c.cipher[i])) << "block " << i;
            EXPECT_EQ(FromBlock(in), Hex(Plain[i])) << "input block changed";
        }
        // Encrypting has moved the chain on to its state after block 3. Decryption has to start
        // from the same IV as encryption did, or the first block would come out wrong in the
        // chaining modes.
        r.LoadIVString(Hex(Iv));
        for (int i = 0; i < 4; ++i) {
            TBlock in, out;
            ToBlock(Hex(c.cipher[i]), in);
            r.DecBlock(in, out);
            EXPECT_EQ(FromBlock(out), Hex(Plain[i])) << "block " << i;
        }
    }
}

// Runs the same vectors through the two other routes: FileBuffer with four blocks in one call, and
// the block calls that overwrite their argument. Decrypting in place is the delicate case for CBC
// and CFB, because the ciphertext needed for the next block's chain is overwritten by the
// plaintext.
TEST(Rijndael, ModesMatchExampleVectorsOverTheBufferAndInPlace)
{
    for (const auto& c : ModeCases) {
        SCOPED_TRACE(testing::Message() << "mode " << int(c.mode) << " size " << int(c.size));
        std::string plain, cipher;
        for (int i = 0; i < 4; ++i) {
            plain += Hex(Plain[i]);
            cipher += Hex(c.cipher[i]);
        }
        TRijndael r;
        SetUpCase(r, c);
        std::memcpy(r.FileBuffer(), plain.data(), 64);
        // The data is placed in the component's own buffer and transformed there; 64 bytes are
        // four blocks, so the chain must advance inside a single call.
        r.EncryptBuffer(64);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(r.FileBuffer()), 64), cipher);

        // The chain is set back before each of the four passes, because every pass leaves it at
        // the end of the message.
        r.LoadIVString(Hex(Iv));
        std::memcpy(r.FileBuffer(), cipher.data(), 64);
        r.DecryptBuffer(64);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(r.FileBuffer()), 64), plain);

        // The in-place mode steps, one block per call.
        r.LoadIVString(Hex(Iv));
        for (int i = 0; i < 4; ++i) {
            TBlock b;
            ToBlock(Hex(Plain[i]), b);
            r.EncryptBlockMode(b);
            EXPECT_EQ(FromBlock(b), Hex(c.cipher[i]));
        }
        r.LoadIVString(Hex(Iv));
        for (int i = 0; i < 4; ++i) {
            TBlock b;
            ToBlock(Hex(c.cipher[i]), b);
            r.DecryptBlockMode(b);
            EXPECT_EQ(FromBlock(b), Hex(Plain[i]));
        }
    }
}

// A count must be a multiple of 16, above zero and no larger than BufferSize. The list breaks
// these rules one at a time: 0 is empty, 15 and 17 lie on either side of one block, and BufferSize
// + 16 is whole blocks but too long. A completely full buffer is still accepted.
TEST(Rijndael, BufferCountMustBeWholeBlocksInsideTheBuffer)
{
    TRijndael r;
    r.InitialiseString("k");
    // A bad count is one of the component's own failures, like every other.
    for (size_t n : {size_t(0), size_t(15), size_t(17), TRijndael::BufferSize + 16}) {
        EXPECT_THROW(r.EncryptBuffer(n), EInputError) << n;
        EXPECT_THROW(r.DecryptBuffer(n), EInputError) << n;
    }
    EXPECT_NO_THROW(r.EncryptBuffer(TRijndael::BufferSize));
}

// ---- keys, IV and state ----

TEST(Rijndael, NewComponentDefaultsAndVersion)
{
    TRijndael r;
    EXPECT_EQ(r.CipherMode, TCipherMode::ECB);
    EXPECT_EQ(r.KeySize, TKeySize::Small128);
    EXPECT_EQ(r.StringMode, TStringMode::smMime);
    EXPECT_EQ(r.GetVersion(), "Rijndael 1.16a");
    // ECB needs no IV, so a new component lacks only its key.
    ExpectMessage([&] { r.CheckKeys(); }, "Rijndael: Key not set");
}

// A key text is XORed byte by byte into a zeroed array of the key's size, starting again at the
// front when it runs past the end. Each case pairs a text with the AES key this should yield.
TEST(Rijndael, KeyFolding)
{
    const std::string sixteen = "0123456789abcdef";
    const std::string forty = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789wxyz";
    // Builds the expected 32-byte key by hand: characters 33 to 40 are XORed onto the first eight.
    // The first byte becomes 'A' ^ '6', that is 0x41 ^ 0x36 = 0x77.
    std::string wrapped = forty.substr(0, 32);
    for (int i = 0; i < 8; ++i) wrapped[i] = char(wrapped[i] ^ forty[32 + i]);

    struct Case {
        const char* name;
        TKeySize size;
        std::string text;
        std::string aesKey;
    } cases[] = {
        {"16 characters, 128 bits: the plain key", TKeySize::Small128, sixteen, sixteen},
        {"16 characters, 256 bits: zero-padded", TKeySize::Large256, sixteen, sixteen + std::string(16, '\0')},
        {"16 characters, 192 bits: zero-padded", TKeySize::Med192, sixteen, sixteen + std::string(8, '\0')},
        {"1 character", TKeySize::Small128, "x", "x" + std::string(15, '\0')},
        {"40 characters, 256 bits: 33..40 fold onto 1..8", TKeySize::Large256, forty, wrapped},
        {"same text twice over 128 bits cancels out", TKeySize::Small128, sixteen + sixteen, std::string(16, '\0')},
    };
    const std::string block = "block of sixteen";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TRijndael r;
        // Set before InitialiseString, because the folding length comes from the size in force at
        // that moment.
        r.KeySize = c.size;
        r.InitialiseString(c.text);
        TBlock in, out;
        ToBlock(block, in);
        r.EncBlock(in, out);
        // The component is in its default ECB mode, so one encrypted block equals bare AES under
        // the folded key. The key itself is not compared directly; a matching block shows that it
        // is right.
        EXPECT_EQ(FromBlock(out), RawAes(c.aesKey, block));
    }
}

// Lengths from 1 to 255 are accepted by both ways of setting a key; 0, 256 and 1000 are refused.
// Both ends of the allowed range are tried at the bottom.
TEST(Rijndael, KeyLengthLimits)
{
    TRijndael r;
    r.InitialiseString("first key");
    TBlock in = {}, before, after;
    // A reference block under the first key. Encrypting the same input again after each refusal
    // shows whether the key schedule was touched; ECB has no chain that could change the result.
    r.EncBlock(in, before);
    for (size_t n : {size_t(0), size_t(256), size_t(1000)}) {
        SCOPED_TRACE(n);
        ExpectMessage([&] { r.InitialiseString(std::string(n, 'k')); }, "Rijndael: Key must be between 1 and 255 bytes");
        // The temporary string lives until the call has returned, so the pointer taken from it
        // stays valid for the whole of InitialiseByte.
        ExpectMessage([&] { r.InitialiseByte(reinterpret_cast<const uint8_t*>(std::string(n, 'k').data()), n); },
                      "Rijndael: Key must be between 1 and 255 bytes");
        // A refused key changes nothing: the old key still works.
        r.EncBlock(in, after);
        EXPECT_EQ(FromBlock(after), FromBlock(before));
    }
    EXPECT_THROW(r.InitialiseString(std::string(256, 'k')), EKeyError);
    EXPECT_NO_THROW(r.InitialiseString(std::string(255, 'k')));
    EXPECT_NO_THROW(r.InitialiseString("k"));
}

// Assigning KeySize does not rebuild the key schedule. The first block is still encrypted with the
// 16-byte key; only the second InitialiseString makes it a 32-byte key, padded with 16 zero bytes.
TEST(Rijndael, KeySizeCountsAtTheNextKeySetUp)
{
    const std::string key = "0123456789abcdef";
    const std::string block = "block of sixteen";
    TRijndael r;
    r.InitialiseString(key);
    r.KeySize = TKeySize::Large256;
    TBlock in, out;
    ToBlock(block, in);
    r.EncBlock(in, out);
    EXPECT_EQ(FromBlock(out), RawAes(key, block));
    r.InitialiseString(key);
    r.EncBlock(in, out);
    EXPECT_EQ(FromBlock(out), RawAes(key + std::string(16, '\0'), block));
}

// The IV follows the same folding as the key, with a fixed length of 16 bytes.
TEST(Rijndael, IVFolding)
{
    const std::string key = "0123456789abcdef";
    const std::string block = "block of sixteen";
    std::string twenty = "ABCDEFGHIJKLMNOPQRST";
    std::string folded = twenty.substr(0, 16);
    // Bytes 17 to 20 are XORed onto bytes 1 to 4, so the first one becomes 'A' ^ 'Q' = 0x41 ^ 0x51
    // = 0x10. The other twelve stay as they are.
    for (int i = 0; i < 4; ++i) folded[i] = char(folded[i] ^ twenty[16 + i]);
    struct Case {
        const char* name;
        std::string iv;
        std::string chain;
    } cases[] = {
        {"empty IV is a zero IV", "", std::string(16, '\0')},
        {"short IV is zero-padded", "Quelmo47", "Quelmo47" + std::string(8, '\0')},
        {"20 bytes wrap round", twenty, folded},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TRijndael r;
        r.CipherMode = TCipherMode::CBC;
        r.InitialiseString(key);
        r.LoadIVString(c.iv);
        TBlock in, out;
        ToBlock(block, in);
        r.EncBlock(in, out);
        // The first CBC block is AES of the plaintext XORed with the IV. Doing that XOR by hand
        // and encrypting with bare AES shows which 16 bytes the component really used as its IV.
        std::string x = block;
        for (int i = 0; i < 16; ++i) x[i] = char(x[i] ^ c.chain[i]);
        EXPECT_EQ(FromBlock(out), RawAes(key, x));
    }
}

// ECB asks for a key only; the other three modes ask for an IV too. EncBlock has to make the same
// check by itself, with the same message, so a caller that skips CheckKeys is still stopped.
TEST(Rijndael, CheckKeysRules)
{
    struct Case {
        const char* name;
        TCipherMode mode;
        bool key, iv;
        const char* message; // nullptr: no exception
    } cases[] = {
        {"ECB without key", TCipherMode::ECB, false, false, "Rijndael: Key not set"},
        {"CBC without key", TCipherMode::CBC, false, true, "Rijndael: Key not set"},
        {"ECB without IV", TCipherMode::ECB, true, false, nullptr},
        {"CBC without IV", TCipherMode::CBC, true, false, "Rijndael: IV not set"},
        {"CFB without IV", TCipherMode::CFB, true, false, "Rijndael: IV not set"},
        {"OFB without IV", TCipherMode::OFB, true, false, "Rijndael: IV not set"},
        {"OFB with both", TCipherMode::OFB, true, true, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TRijndael r;
        r.CipherMode = c.mode;
        if (c.key) r.InitialiseString("key");
        if (c.iv) r.LoadIVString("iv");
        TBlock in = {}, out;
        if (c.message) {
            ExpectMessage([&] { r.CheckKeys(); }, c.message);
            ExpectMessage([&] { r.EncBlock(in, out); }, c.message);
            EXPECT_THROW(r.CheckKeys(), EKeyError);
        } else {
            EXPECT_NO_THROW(r.CheckKeys());
            EXPECT_NO_THROW(r.EncBlock(in, out));
        }
    }
}

// Burn drops the key and the IV, and the entry points that work in place must refuse afterwards as
// well. CipherMode survives: once a new key is set, the component still asks for the IV that CBC
// needs.
TEST(Rijndael, BurnForgetsKeyAndIV)
{
    TRijndael r;
    r.CipherMode = TCipherMode::CBC;
    r.InitialiseString("key");
    r.LoadIVString("iv");
    r.Burn();
    // Both are missing at this point, and the message names the key, so the key is checked before
    // the IV.
    ExpectMessage([&] { r.CheckKeys(); }, "Rijndael: Key not set");
    TBlock b = {};
    EXPECT_THROW(r.EncryptBlockMode(b), EKeyError);
    EXPECT_THROW(r.EncryptBuffer(16), EKeyError);
    r.InitialiseString("key");
    ExpectMessage([&] { r.CheckKeys(); }, "Rijndael: IV not set");
}

// The CBC-MAC is the chain value after the last block, which in CBC is the last ciphertext block.
// It can therefore be read straight after encrypting, without a further pass over the data.
TEST(Rijndael, CBCMAC)
{
    const ModeCase& cbc = ModeCases[5]; // CBC, 256 bits
    // Guards the index above: if rows are moved in ModeCases, the test stops here with a clear
    // reason and not with a puzzling mismatch later.
    ASSERT_EQ(cbc.mode, TCipherMode::CBC);
    TRijndael r;
    SetUpCase(r, cbc);
    for (int i = 0; i < 4; ++i) {
        TBlock in, out;
        ToBlock(Hex(Plain[i]), in);
        r.EncBlock(in, out);
    }
    TBlock mac;
    r.CBCMACBlock(mac);
    EXPECT_EQ(FromBlock(mac), Hex(cbc.cipher[3]));
    // The text form is upper-case hex, while the vectors are written in lower case, so the
    // expected value is spelled out.
    EXPECT_EQ(r.CBCMACString(), "B2EB05E2C39BE9FCDA6C19078C6A9D1B");

    r.CipherMode = TCipherMode::ECB;
    ExpectMessage([&] { r.CBCMACString(); }, "Rijndael: Mode must be CBC for CBCMAC");
    // The block is filled with 0xAA first, so that its clearing can be seen. On a refusal the
    // caller gets zeros along with the exception, not leftover bytes that could pass for a MAC.
    std::memset(mac, 0xAA, 16);
    EXPECT_THROW(r.CBCMACBlock(mac), EKeyError);
    EXPECT_EQ(FromBlock(mac), std::string(16, '\0'));
    // Back to CBC before Burn, so that the message comes from the missing key and not from the
    // mode.
    r.CipherMode = TCipherMode::CBC;
    r.Burn();
    ExpectMessage([&] { r.CBCMACString(); }, "Rijndael: Key not set");
}

// ---- file, stream and text formats ----

struct FileSizeCase {
    size_t plain, cipher;
};
// The ciphertext length is (plain / 16 + 1) * 16: padding is added even when the data already
// fills its last block. So 15 bytes give 16, 16 give 32, and 10000, which is 625 whole blocks,
// gives 10016.
const FileSizeCase FileSizes[] = {{0, 16}, {1, 16}, {15, 16}, {16, 32}, {17, 32}, {4095, 4096},
                                  {4096, 4112}, {4097, 4112}, {8192, 8208}, {10000, 10000 + 16 - 10000 % 16}};

// CFB and OFB could work without padding, but here they pad like ECB and CBC, so the sizes are the
// same in all four modes.
TEST(RijndaelFormat, FileSizesPaddingAndRoundTripInEveryMode)
{
    tmtest::TempDir dir;
    for (auto mode : {TCipherMode::ECB, TCipherMode::CBC, TCipherMode::CFB, TCipherMode::OFB}) {
        for (const auto& c : FileSizes) {
            SCOPED_TRACE(testing::Message() << "mode " << int(mode) << " size " << c.plain);
            std::string plain = Bytes(c.plain, unsigned(c.plain));
            tmtest::WriteFile(dir / "plain", plain);
            TRijndael r;
            r.CipherMode = mode;
            r.KeySize = TKeySize::Large256;
            r.InitialiseString("pass phrase");
            r.LoadIVString("Quelmo47");
            r.EncFile(dir / "plain", dir / "cipher");
            std::string cipher = tmtest::ReadFile(dir / "cipher");
            ASSERT_EQ(cipher.size(), c.cipher);

            // Decrypting block by block shows the plaintext and its padding.
            r.LoadIVString("Quelmo47");
            std::string padded;
            for (size_t i = 0; i < cipher.size(); i += 16) {
                TBlock in, out;
                ToBlock(cipher.substr(i, 16), in);
                r.DecBlock(in, out);
                padded += FromBlock(out);
            }
            // The pad length, from 1 to 16. Each pad byte holds that number: 15 bytes of data get
            // a single 0x01, and 16 bytes get sixteen 0x10.
            size_t p = c.cipher - c.plain;
            EXPECT_EQ(padded, plain + std::string(p, char(p)));

            r.LoadIVString("Quelmo47");
            r.DecFile(dir / "cipher", dir / "back");
            EXPECT_EQ(tmtest::ReadFile(dir / "back"), plain);
        }
    }
}

// Streams and files share one format, so their ciphertexts must be equal byte for byte. The
// exception is empty input: an empty file becomes one block of padding, an empty stream gives no
// output.
TEST(RijndaelFormat, StreamsMatchFilesAndEmptyStreamWritesNothing)
{
    tmtest::TempDir dir;
    for (const auto& c : FileSizes) {
        SCOPED_TRACE(c.plain);
        std::string plain = Bytes(c.plain, 7);
        tmtest::WriteFile(dir / "plain", plain);
        TRijndael r;
        r.CipherMode = TCipherMode::CBC;
        r.InitialiseString("pass phrase");
        r.LoadIVString("iv");
        r.EncFile(dir / "plain", dir / "cipher");

        TMemoryCipherStream in(std::vector<uint8_t>(plain.begin(), plain.end())), out;
        r.LoadIVString("iv");
        r.EncStream(in, out);
        std::string streamed(out.Data.begin(), out.Data.end());
        if (c.plain == 0) {
            EXPECT_TRUE(streamed.empty());
            continue;
        }
        EXPECT_EQ(streamed, tmtest::ReadFile(dir / "cipher"));

        TMemoryCipherStream back;
        r.LoadIVString("iv");
        // The stream out was just written and has not been moved back; DecStream reads it from its
        // start regardless.
        r.DecStream(out, back);
        EXPECT_EQ(std::string(back.Data.begin(), back.Data.end()), plain);
    }
    TRijndael r;
    r.InitialiseString("k");
    TMemoryCipherStream empty, out;
    // An empty ciphertext stream is not an error either, although it holds no padding to check.
    r.DecStream(empty, out);
    EXPECT_TRUE(out.Data.empty());
}

// The positions 7 and 50 set by the caller are ignored on both sides. The 20 bytes of input
// encrypt to 32, which overwrite bytes 0 to 31 of the output; its size stays 100 and byte 32 keeps
// its old 'z'.
TEST(RijndaelFormat, StreamsStartAtPositionZeroAndDoNotShortenTheOutput)
{
    TRijndael r;
    r.InitialiseString("k");
    TMemoryCipherStream in(std::vector<uint8_t>(20, 'a'));
    in.SetPosition(7);
    TMemoryCipherStream out(std::vector<uint8_t>(100, 'z'));
    out.SetPosition(50);
    r.EncStream(in, out);
    ASSERT_EQ(out.Data.size(), 100u);
    EXPECT_EQ(out.Data[32], 'z');
    // Only the first 32 bytes are ciphertext. The 68 old bytes behind them must be cut off, or
    // DecStream would take them as part of the message.
    TMemoryCipherStream cipher(std::vector<uint8_t>(out.Data.begin(), out.Data.begin() + 32)), back;
    r.DecStream(cipher, back);
    EXPECT_EQ(back.Data, std::vector<uint8_t>(20, 'a'));
}

// Neither the end of a file nor its padding resets the chain. Whoever encrypts several files after
// one LoadIVString must decrypt them in the same order, or load the IV anew before each file on
// both sides.
TEST(RijndaelFormat, ChainCarriesOverBetweenFiles)
{
    tmtest::TempDir dir;
    std::string a = Bytes(100, 1), b = Bytes(50, 2);
    tmtest::WriteFile(dir / "a", a);
    tmtest::WriteFile(dir / "b", b);
    TRijndael r;
    r.CipherMode = TCipherMode::CBC;
    r.InitialiseString("key");
    r.LoadIVString("iv");
    r.EncFile(dir / "a", dir / "a.enc");
    r.EncFile(dir / "b", dir / "b.enc");
    // The second file continues the first one's chain, so it differs from a fresh start...
    r.LoadIVString("iv");
    r.EncFile(dir / "b", dir / "b.fresh");
    EXPECT_NE(tmtest::ReadFile(dir / "b.enc"), tmtest::ReadFile(dir / "b.fresh"));
    // ...and decrypts in the same order.
    r.LoadIVString("iv");
    r.DecFile(dir / "a.enc", dir / "a.out");
    r.DecFile(dir / "b.enc", dir / "b.out");
    EXPECT_EQ(tmtest::ReadFile(dir / "a.out"), a);
    EXPECT_EQ(tmtest::ReadFile(dir / "b.out"), b);
}

TEST(RijndaelFormat, ChunksAreFilledFromInputsThatArriveInPieces)
{
    // A pipe delivers the data in small pieces; every chunk must still be filled,
    // or padding would land in the middle of the file.
    tmtest::TempDir dir;
    const std::string plain = Bytes(10000, 4);
    tmtest::WriteFile(dir / "plain", plain);
    TRijndael r;
    r.CipherMode = TCipherMode::CBC;
    r.InitialiseString("key");
    r.LoadIVString("iv");
    // The reference result, made from a regular file. The IV is loaded again before the pipe run,
    // so both start from the same chain.
    r.EncFile(dir / "plain", dir / "from-file");

    const std::string fifo = dir / "fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // Opening a FIFO blocks until its other end is opened too, so the writer needs a thread of its
    // own while EncFile opens the reading end.
    std::thread writer([&] {
        int fd = open(fifo.c_str(), O_WRONLY);
        // The 10000 bytes go out as fourteen pieces of 700 and one of 200. As 700 is not a
        // multiple of 16, the pieces also end in the middle of a block.
        for (size_t i = 0; i < plain.size(); i += 700) {
            size_t n = std::min<size_t>(700, plain.size() - i);
            if (write(fd, plain.data() + i, n) != ssize_t(n)) break;
            // The pause gives the reader time to empty the pipe, so that it meets short reads and
            // not one large backlog.
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        // Closing the writing end is what gives the reader its end of file; without it EncFile
        // would go on waiting for data.
        close(fd);
    });
    r.LoadIVString("iv");
    r.EncFile(fifo, dir / "from-pipe");
    writer.join();
    // Compared inside EXPECT_TRUE so that a failure does not print thousands of binary bytes.
    EXPECT_TRUE(tmtest::ReadFile(dir / "from-pipe") == tmtest::ReadFile(dir / "from-file"));
}

// Every descriptor the cipher holds on a file is closed when the program starts a
// companion, so a patient file is never open in another program.
TEST(RijndaelFormat, FilesAreClosedOnExec)
{
    tmtest::TempDir dir;
    const std::string fifo = dir / "fifo";
    const std::string out = dir / "out";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::vector<std::string> leaking;
    int seen = 0;
    // The writer opens the FIFO but holds its data back, so EncFile is kept waiting for input
    // while its descriptors are examined from this thread. Descriptors belong to the whole
    // process, so /proc/self/fd shows them here too.
    std::thread writer([&] {
        int fd = open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
        // The output file appearing is the sign that EncFile has got as far as opening it. The
        // wait ends after 500 steps of 10 ms, about five seconds, so the test cannot hang here.
        for (int i = 0; i < 500 && !std::filesystem::exists(out); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
            std::error_code ec;
            std::string target = std::filesystem::read_symlink(e.path(), ec);
            int n = std::atoi(e.path().filename().c_str());
            // Leaves out this thread's own end of the FIFO, which has the same link target as the
            // cipher's input, and entries whose link can no longer be read because the descriptor
            // has gone.
            if (ec || n == fd || (target != fifo && target != out)) continue;
            ++seen;
            if (!(fcntl(n, F_GETFD) & FD_CLOEXEC)) leaking.push_back(target);
        }
        const std::string plain = Bytes(100, 5);
        // Only now does EncFile get its input; the close that follows gives it the end of file, so
        // that it can finish.
        if (write(fd, plain.data(), plain.size()) != ssize_t(plain.size())) ADD_FAILURE();
        close(fd);
    });
    TRijndael r;
    r.InitialiseString("key");
    r.EncFile(fifo, out);
    // The thread must have ended before seen and leaking are read, since both are written there
    // without a lock.
    writer.join();
    EXPECT_EQ(seen, 2);  // the input and the output were both open
    // The message part is evaluated only when the check fails, and then leaking holds at least one
    // entry, so front() is valid.
    EXPECT_TRUE(leaking.empty()) << leaking.front();
}

TEST(RijndaelFormat, FileErrors)
{
    tmtest::TempDir dir;
    tmtest::WriteFile(dir / "plain", "some text");
    TRijndael r;
    ExpectMessage([&] { r.EncFile(dir / "plain", dir / "out"); }, "Rijndael: Key not set");
    // The key is checked before the output is opened, so a refused call leaves no empty file
    // behind. The same is expected below when the input is missing.
    EXPECT_FALSE(std::filesystem::exists(dir / "out"));
    r.InitialiseString("key");

    ExpectMessage([&] { r.EncFile(dir / "missing", dir / "out"); }, "Rijndael: Input file not found");
    ExpectMessage([&] { r.DecFile(dir / "missing", dir / "out"); }, "Rijndael: Input file not found");
    // A directory exists but cannot serve as input; it is reported in the same way as a missing
    // file.
    ExpectMessage([&] { r.EncFile(dir.path(), dir / "out"); }, "Rijndael: Input file not found");
    EXPECT_FALSE(std::filesystem::exists(dir / "out"));
    EXPECT_THROW(r.EncFile(dir / "missing", dir / "out"), EFileError);

    ExpectMessage([&] { r.EncFile(dir / "plain", dir / "no/such/folder/out"); }, "Rijndael: Could not open output file");
    // The input named as output, directly or by a hard link: refused, the file kept whole.
    const std::string blocks = Bytes(32, 5);
    tmtest::WriteFile(dir / "blocks", blocks);
    // A hard link is a second name for the same file, with nothing in its path to show it.
    // Comparing path texts would miss both this name and the "/./" spelling below.
    ASSERT_EQ(link((dir / "plain").c_str(), (dir / "linked").c_str()), 0);
    for (const std::string& output : {dir / "plain", dir / "linked", dir.path() + "/./plain"}) {
        SCOPED_TRACE(output);
        ExpectMessage([&] { r.EncFile(dir / "plain", output); }, "Rijndael: Could not open output file");
        EXPECT_EQ(tmtest::ReadFile(dir / "plain"), "some text");
    }
    ExpectMessage([&] { r.DecFile(dir / "blocks", dir.path() + "/./blocks"); }, "Rijndael: Could not open output file");
    EXPECT_TRUE(tmtest::ReadFile(dir / "blocks") == blocks);
    // On Linux /dev/full can be opened for writing, but each write fails as if the disk were full.
    // This reaches the write error, which has its own message apart from the open error.
    ExpectMessage([&] { r.EncFile(dir / "plain", "/dev/full"); }, "Rijndael: Error writing output file");
    EXPECT_THROW(r.EncFile(dir / "plain", "/dev/full"), EFileError);
}

// What a user sees of a wrong pass phrase: the document fails to decrypt, it never
// "decrypts" to garbage, unless the last byte that key gives happens to be a pad
// length 1..16. A wrong key's last byte is as good as random, so over 2000 wrong
// phrases every value comes up, 0 (no pad length) about eight times: each of those
// must fail. The set-up the program uses for its files: ECB, 256-bit keys.
TEST(RijndaelFormat, AWrongPassPhraseFailsUnlessItsLastByteIsAPadLength)
{
    tmtest::TempDir dir;
    TRijndael right(TCipherMode::ECB, TKeySize::Large256);
    right.InitialiseString("brackish");
    tmtest::WriteFile(dir / "plain", Bytes(1000, 11));
    right.EncFile(dir / "plain", dir / "cipher");
    const std::string cipher = tmtest::ReadFile(dir / "cipher");
    TBlock last;
    // In ECB a block decrypts without its neighbours, so the last 16 bytes alone tell which final
    // byte DecFile will see for a given phrase.
    ToBlock(cipher.substr(cipher.size() - 16), last);

    int zeros = 0, passed = 0;
    for (int i = 0; i < 2000; ++i) {
        const std::string phrase = "wrong " + std::to_string(i);
        TRijndael r(TCipherMode::ECB, TKeySize::Large256);
        r.InitialiseString(phrase);
        TBlock out;
        r.DecBlock(last, out);
        const int b = out[15];
        zeros += b == 0;
        bool failed = false;
        try {
            r.DecFile(dir / "cipher", dir / "out");
        } catch (const EInputError&) {
            failed = true;
        }
        // Checked in both directions: a final byte of 1 to 16 must be accepted and any other value
        // refused. The phrases are fixed, so each run meets the same bytes.
        ASSERT_EQ(failed, b < 1 || b > 16) << phrase << ": last decrypted byte " << b;
        if (!failed) {
            ++passed;
            // An accepted byte b is taken as the pad length and that many bytes are dropped. The
            // 1000 bytes encrypt to 1008, so b = 3 would leave 1005.
            EXPECT_EQ(tmtest::ReadFile(dir / "out").size(), cipher.size() - size_t(b));
        }
    }
    ASSERT_GT(zeros, 0) << "no phrase gave a last byte 0: the case is not tested";
    // About 16 in 256 phrases should pass, which is 125 of 2000. Twice that, 250, leaves room for
    // chance and still catches a padding check that accepts far too much.
    EXPECT_LT(passed, 2000 * 16 / 256 * 2);

    // A ciphertext made to end in 0 fails the same way in a stream.
    TBlock zeroEnd, crafted;
    // The zero is added as a char; the literal "\0" would count as an empty string and leave the
    // text one byte short of a block.
    ToBlock(std::string(15, 'x') + '\0', zeroEnd);
    right.EncBlock(zeroEnd, crafted);
    const std::string craftedText = FromBlock(crafted);
    tmtest::WriteFile(dir / "crafted", craftedText);
    ExpectMessage([&] { right.DecFile(dir / "crafted", dir / "out"); }, "Rijndael: Input not valid - bad padding");
    TMemoryCipherStream in(std::vector<uint8_t>(craftedText.begin(), craftedText.end())), out;
    ExpectMessage([&] { right.DecStream(in, out); }, "Rijndael: Input not valid - bad padding");
}

TEST(RijndaelFormat, DecFileRejectsPartialBlocksAndBadPadding)
{
    tmtest::TempDir dir;
    TRijndael r;
    r.KeySize = TKeySize::Large256;
    r.InitialiseString("right");
    tmtest::WriteFile(dir / "plain", Bytes(5000, 3));
    r.EncFile(dir / "plain", dir / "cipher");
    std::string cipher = tmtest::ReadFile(dir / "cipher");

    // The full ciphertext is 5008 bytes. The cuts leave 5007, 4993 and 4991, none of them a
    // multiple of 16, so the length alone is enough to refuse the file before any output is
    // opened.
    for (size_t cut : {size_t(1), size_t(15), size_t(17)}) {
        SCOPED_TRACE(cut);
        tmtest::WriteFile(dir / "cut", cipher.substr(0, cipher.size() - cut));
        EXPECT_THROW(r.DecFile(dir / "cut", dir / "out.cut"), EInputError);
        EXPECT_FALSE(std::filesystem::exists(dir / "out.cut")) << "nothing may be written for a partial block";
    }
    // A wrong key: the last byte decrypts to a value that is no pad length.
    r.InitialiseString("wrong");
    ExpectMessage([&] { r.DecFile(dir / "cipher", dir / "out"); }, "Rijndael: Input not valid - bad padding");
    // Cut at a block boundary: the last block is plaintext data, not padding.
    r.InitialiseString("right");
    // 4096 bytes are 256 whole blocks, so the length check passes and the refusal has to come from
    // the padding. The plaintext comes from a fixed seed, so its last byte here is the same on
    // each run.
    tmtest::WriteFile(dir / "short", cipher.substr(0, 4096));
    EXPECT_THROW(r.DecFile(dir / "short", dir / "out"), EInputError);
    // The same checks on streams.
    TMemoryCipherStream partial(std::vector<uint8_t>(cipher.begin(), cipher.begin() + 4100)), out;
    EXPECT_THROW(r.DecStream(partial, out), EInputError);
    EXPECT_TRUE(out.Data.empty());
}

// EncString pads, encrypts and then puts the result into the text form that StringMode selects;
// DecString goes the same way back. Lengths 15, 16 and 17 cover the step where padding adds
// another block.
TEST(RijndaelFormat, Strings)
{
    for (auto mode : {TStringMode::smMime, TStringMode::smEncode, TStringMode::smNormal}) {
        for (size_t n : {1, 15, 16, 17, 100}) {
            SCOPED_TRACE(testing::Message() << "string mode " << int(mode) << " length " << n);
            TRijndael r;
            r.StringMode = mode;
            r.CipherMode = TCipherMode::CBC;
            r.InitialiseString("key");
            r.LoadIVString("iv");
            std::string plain = Bytes(n, unsigned(n)), enc, back;
            r.EncString(plain, enc);

            // The ciphertext under the text form is the padded plaintext, encrypted.
            TRijndael raw;
            raw.CipherMode = TCipherMode::CBC;
            raw.InitialiseString("key");
            raw.LoadIVString("iv");
            raw.StringMode = TStringMode::smNormal;
            std::string rawCipher;
            raw.EncString(plain, rawCipher);
            // 15 bytes give 16, while 16 and 17 both give 32, just as for files.
            EXPECT_EQ(rawCipher.size(), (n / 16 + 1) * 16);
            std::string expected = mode == TStringMode::smMime     ? TRijndael::MimeEncodeString(rawCipher)
                                   : mode == TStringMode::smEncode ? TRijndael::EncodeString(rawCipher)
                                                                   : rawCipher;
            EXPECT_EQ(enc, expected);

            r.LoadIVString("iv");
            r.DecString(enc, back);
            EXPECT_EQ(back, plain);
        }
    }
}

TEST(RijndaelFormat, StringEdgeCases)
{
    TRijndael r;
    r.InitialiseString("key");
    // Starting from a filled string shows that the output is replaced by an empty one and not
    // merely left alone.
    std::string out = "old";
    r.EncString("", out);
    EXPECT_EQ(out, "");
    out = "old";
    r.DecString("", out);
    EXPECT_EQ(out, "");
    // 20 base64 characters decode to 15 bytes.
    ExpectMessage([&] { r.DecString(TRijndael::MimeEncodeString(std::string(15, 'x')), out); },
                  "Rijndael: Input not valid - too short");
    // 20 bytes are more than one block but not a whole number of blocks, so the length is refused
    // for a different reason than above.
    EXPECT_THROW(r.DecString(TRijndael::MimeEncodeString(std::string(20, 'x')), out), EInputError);
    // A last decrypted byte outside 1..16 costs one byte.
    r.StringMode = TStringMode::smNormal;
    std::string block = "fifteen bytes..";
    block += char(0);
    TBlock in, enc;
    ToBlock(block, in);
    r.EncBlock(in, enc);
    // Text is more lenient than files and streams: an impossible pad length does not throw here.
    // The 0 is cut off as if it were one byte of padding, which leaves the 15 characters before
    // it.
    r.DecString(FromBlock(enc), out);
    EXPECT_EQ(out, "fifteen bytes..");
    ExpectMessage([&] {
        TRijndael keyless;
        keyless.EncString("x", out);
    }, "Rijndael: Key not set");
}

// ---- encodings ----

TEST(RijndaelEncoding, Base64KnownAnswers)
{
    // The inputs cover the three possible endings: one spare byte gives two characters and "==",
    // two give three characters and "=", and none gives no padding.
    const std::pair<const char*, const char*> cases[] = {
        {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {"abc", "YWJj"},
        {"ab", "YWI="},   {"a", "YQ=="},
    };
    for (auto [plain, text] : cases) {
        EXPECT_EQ(TRijndael::MimeEncodeString(plain), text);
        EXPECT_EQ(TRijndael::MimeDecodeString(text), plain);
    }
    // These three bytes split into the values 63, 63, 59 and 61, written '/', '/', '7' and '9'.
    // With their top bits set they also show that plain char input is not sign-extended into the
    // neighbouring bits.
    EXPECT_EQ(TRijndael::MimeEncodeString("\xff\xfe\xfd"), "//79");
    // Each group of up to three bytes takes four characters, so 4 bytes need (4 + 2) / 3 * 4 = 8.
    for (size_t n : {0, 1, 2, 3, 4, 100}) EXPECT_EQ(MimeEncodedLength(n), (n + 2) / 3 * 4);
}

TEST(RijndaelEncoding, Base64DecodingRules)
{
    // "=" is skipped wherever it stands; a character outside the alphabet counts as 0.
    EXPECT_EQ(TRijndael::MimeDecodeString("Y=W=J=j"), "abc");
    EXPECT_NE(TRijndael::MimeDecodeString("YW Jj"), "abc");
    // The space counts as 0, just like 'A'. It still takes up a place, so the letters after it
    // shift: the first four characters give three bytes, and the fifth has too few bits for
    // another.
    EXPECT_EQ(TRijndael::MimeDecodeString("YW Jj"), TRijndael::MimeDecodeString("YWAJj"));
    // A single character carries 6 bits, less than a byte, so nothing comes out.
    EXPECT_EQ(TRijndael::MimeDecodeString("Y"), "");
    for (size_t n = 0; n < 40; ++n) {
        std::string s = Bytes(n, unsigned(n) + 100);
        EXPECT_EQ(TRijndael::MimeDecodeString(TRijndael::MimeEncodeString(s)), s) << n;
    }
}

TEST(RijndaelEncoding, MimeDecodeWritesOnlyWhatItCounts)
{
    // Output areas exactly as long as the decoded data: a write past the count
    // would land outside the allocation (and fail under the address sanitizer).
    const std::pair<const char*, size_t> cases[] = {{"YQ==", 1}, {"YWI=", 2}, {"YWJj", 3}, {"YQ", 1}, {"YWJjYQ", 4},
                                                    {"Y", 0}, {"YWJjY", 3}, {"YWJjYWI", 5}, {"Y=Q", 1}};
    for (auto [text, expected] : cases) {
        SCOPED_TRACE(text);
        // At least one byte is allocated, so that there is a place for the marker 0x5a when
        // nothing should be written.
        auto out = std::make_unique<uint8_t[]>(expected ? expected : 1);
        if (!expected) out[0] = 0x5a;
        // Starts at a value that none of the cases expects, so a count that MimeDecode fails to
        // set is noticed.
        size_t n = 99;
        TRijndael::MimeDecode(text, std::strlen(text), out.get(), n);
        EXPECT_EQ(n, expected);
        if (!expected) {
            EXPECT_EQ(out[0], 0x5a);
        }
        // The same without the sanitizer: bytes after the count stay as they were.
        uint8_t area[16];
        std::memset(area, 0xA5, sizeof area);
        TRijndael::MimeDecode(text, std::strlen(text), area, n);
        ASSERT_EQ(n, expected);
        for (size_t i = expected; i < sizeof area; ++i) EXPECT_EQ(area[i], 0xA5) << "byte " << i << " written";
    }
}

// Splits bytes into 6-bit values like base64, but with another alphabet and no "=" at the end.
// "abc" gives 24, 22, 9 and 35, written M, K, 7 and X; "a" gives 24 and 16, written M and E.
TEST(RijndaelEncoding, SixBit)
{
    const std::pair<const char*, const char*> cases[] = {{"abc", "MK7X"}, {"ab", "MK6"}, {"a", "ME"}, {"", ""}};
    for (auto [plain, text] : cases) {
        EXPECT_EQ(TRijndael::EncodeString(plain), text);
        EXPECT_EQ(TRijndael::DecodeString(text), plain);
    }
    // The alphabet runs '+', '-', digits, capitals, small letters. Characters outside it, such as
    // '/' and '=', give 0 and so cannot be told from '+'.
    const std::pair<char, int> values[] = {{'+', 0}, {'-', 1}, {'0', 2}, {'9', 11}, {'A', 12},
                                           {'Z', 37}, {'a', 38}, {'z', 63}, {'/', 0}, {'=', 0}};
    for (auto [c, v] : values) EXPECT_EQ(SixBitValue(c), v) << c;
    for (size_t n = 0; n < 40; ++n) {
        std::string s = Bytes(n, unsigned(n) + 200);
        std::string text = TRijndael::EncodeString(s);
        // Full groups take four characters, and a rest of one or two bytes takes one character
        // more than it has bytes: 4 bytes need 4 + 2 = 6. With no padding, the text length alone
        // tells the decoder how many bytes the last group holds.
        EXPECT_EQ(text.size(), n / 3 * 4 + (n % 3 ? n % 3 + 1 : 0));
        EXPECT_EQ(TRijndael::DecodeString(text), s) << n;
    }
}

} // namespace
