// The block cipher core against the published AES examples: the key expansions and
// the cipher examples of FIPS-197, in both directions for every key size.
#include "crypto/RijnCore.h"
#include "crypto/RijnErrors.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace {

// Turns each pair of hex digits into one byte, so "2b7e" gives 0x2b, 0x7e. The loop needs a full
// pair, so an odd last digit is dropped; a pair that does not start a number makes stoul throw.
std::vector<uint8_t> Hex(const std::string& s)
{
    std::vector<uint8_t> out;
    for (size_t i = 0; i + 1 < s.size(); i += 2) out.push_back(uint8_t(std::stoul(s.substr(i, 2), nullptr, 16)));
    return out;
}

// Maps an index in the linear key expansion to its round-key row. A row has eight words but only
// the first four are in use, hence 4 and not 8: word 43 is row 10, word 3.
uint32_t Word(const TRijnCore& core, int i) { return core.EncKeys[i / 4][i % 4]; }

// The key is in hex, and rounds is both the expected Nr and the index of the last round-key row.
struct ExpansionCase {
    const char* key;
    int rounds;
    // A few words of the expansion by index, first and last included.
    std::vector<std::pair<int, uint32_t>> words;
};

TEST(RijnCore, KeyExpansionMatchesTheStandardExamples)
{
    // The last index is 4 * (rounds + 1) - 1, so 43, 51 and 59. The first derived word has the
    // index of the key's length in words: 4, 6 or 8; the words before it are the key itself.
    const ExpansionCase cases[] = {
        {"2b7e151628aed2a6abf7158809cf4f3c", 10,
         {{0, 0x2b7e1516}, {3, 0x09cf4f3c}, {4, 0xa0fafe17}, {5, 0x88542cb1}, {6, 0x23a33939}, {7, 0x2a6c7605},
          {40, 0xd014f9a8}, {41, 0xc9ee2589}, {42, 0xe13f0cc8}, {43, 0xb6630ca6}}},
        {"8e73b0f7da0e6452c810f32b809079e562f8ead2522c6b7b", 12,
         {{0, 0x8e73b0f7}, {5, 0x522c6b7b}, {6, 0xfe0c91f7}, {7, 0x2402f5a5}, {48, 0xe98ba06f}, {49, 0x448c773c},
          {50, 0x8ecc7204}, {51, 0x01002202}}},
        {"603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4", 14,
         {{0, 0x603deb10}, {7, 0x0914dff4}, {8, 0x9ba35411}, {9, 0x8e6925af}, {10, 0xa51a8b5f}, {11, 0x2067fcde},
          {56, 0xfe4890d1}, {57, 0xe6188d0b}, {58, 0x046df344}, {59, 0x706c631e}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        TRijnCore core;
        auto key = Hex(c.key);
        Rijndael_Core_Key_setup(core, key.data(), key.size());
        EXPECT_EQ(core.Nr, c.rounds);
        for (auto [i, w] : c.words) EXPECT_EQ(Word(core, i), w) << "word " << i;
        // The first and last decryption rows are the plain round keys.
        for (int k = 0; k < 4; ++k) {
            // Only rows 1 to Nr - 1 go through InvMixColumns at key set-up. DecKeys keeps the
            // order of EncKeys, and the cipher walks it backwards, so rows are compared at the
            // same index.
            EXPECT_EQ(core.DecKeys[0][k], core.EncKeys[0][k]);
            EXPECT_EQ(core.DecKeys[c.rounds][k], core.EncKeys[c.rounds][k]);
        }
    }
}

// Hex strings of a key, one 16-byte block and that block encrypted under the key.
struct CipherCase {
    const char* key;
    const char* plain;
    const char* cipher;
};

// Runs on whichever path is in use when the test starts, since nothing here switches it.
TEST(RijnCore, BlockCipherMatchesTheStandardExamplesBothWays)
{
    const CipherCase cases[] = {
        // The worked cipher example.
        {"2b7e151628aed2a6abf7158809cf4f3c", "3243f6a8885a308d313198a2e0370734", "3925841d02dc09fbdc118597196a0b32"},
        // The example vectors for 128, 192 and 256-bit keys.
        {"000102030405060708090a0b0c0d0e0f", "00112233445566778899aabbccddeeff", "69c4e0d86a7b0430d8cdb78070b4c55a"},
        {"000102030405060708090a0b0c0d0e0f1011121314151617", "00112233445566778899aabbccddeeff",
         "dda97ca4864cdfe06eaf70a0ec0d7191"},
        {"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f", "00112233445566778899aabbccddeeff",
         "8ea2b7ca516745bfeafc49904b496089"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        TRijnCore core;
        auto key = Hex(c.key);
        Rijndael_Core_Key_setup(core, key.data(), key.size());
        auto block = Hex(c.plain);
        core.Rijndael_Core_Block_Encrypt(block.data());
        EXPECT_EQ(block, Hex(c.cipher));
        // The block still holds the ciphertext just produced, so decrypting it in place must bring
        // back the plain text.
        core.Rijndael_Core_Block_Decrypt(block.data());
        EXPECT_EQ(block, Hex(c.plain));
    }
}

// The function looks up S before the decryption tables; that cancels the inverse S-box built into
// them and leaves InvMixColumns alone. An even column maps to itself because the factors 14, 11,
// 13 and 9 xor to 1, as 0x01010101 shows.
TEST(RijnCore, InvMixColumnUndoesTheMixColumnsExamples)
{
    // Columns after and before MixColumns (the cipher's published test columns), as
    // big-endian words; all six go through one call, so the count is honoured too.
    const std::pair<uint32_t, uint32_t> cases[] = {
        {0x8e4da1bc, 0xdb135345}, {0x9fdc589d, 0xf20a225c}, {0x01010101, 0x01010101},
        {0xc6c6c6c6, 0xc6c6c6c6}, {0xd5d5d7d6, 0xd4d4d4d5}, {0x4d7ebdf8, 0x2d26314c},
    };
    uint32_t words[7];
    for (size_t i = 0; i < 6; ++i) words[i] = cases[i].first;
    words[6] = 0x12345678; // beyond the count: left alone
    Rijndael_Core_InvMixColumn(words, 6);
    for (size_t i = 0; i < 6; ++i) EXPECT_EQ(words[i], cases[i].second) << "column " << i;
    EXPECT_EQ(words[6], 0x12345678u);
}

TEST(RijnCore, KeySetupRefusesOtherLengths)
{
    TRijnCore core;
    // Sized for the longest length tried. The length check throws before a key byte is read or the
    // core is changed, so one core serves all the lengths.
    uint8_t key[33] = {};
    for (size_t n : {0, 8, 15, 17, 31, 33}) EXPECT_THROW(Rijndael_Core_Key_setup(core, key, n), EKeyError) << n;
}

} // namespace

// ---- The two paths of E and D ----

namespace {

// The path is shared by every core in the process, so a test that switches it must put it back.
// The destructor does so even when a failed ASSERT returns from the test early.
struct PathGuard {
    TAesPath saved = Rijndael_Core_Path();
    ~PathGuard() { Rijndael_Core_UsePath(saved); }
};

// Takes the low byte of each draw. The callers seed the generator with constants, so each run sees
// the same keys and blocks.
std::vector<uint8_t> Random(size_t n, std::mt19937& rng)
{
    std::vector<uint8_t> v(n);
    for (auto& b : v) b = uint8_t(rng());
    return v;
}

TEST(RijnCorePaths, ThePathFollowsTheProcessorUnlessTheTablesAreForced)
{
    const char* forced = std::getenv("TM_AES");
    const bool table = forced && std::string(forced) == "table";
    // Has to come before the switches below: it checks the choice made at first use, which holds
    // only while no other test leaves a different path behind.
    EXPECT_EQ(Rijndael_Core_Path(),
              Rijndael_Core_HasInstructions() && !table ? TAesPath::Instructions : TAesPath::Table);
    PathGuard guard;
    EXPECT_TRUE(Rijndael_Core_UsePath(TAesPath::Table));
    EXPECT_EQ(Rijndael_Core_Path(), TAesPath::Table);
    // Without the instructions the call returns false and the table path set above stays in use.
    EXPECT_EQ(Rijndael_Core_UsePath(TAesPath::Instructions), Rijndael_Core_HasInstructions());
}

// Key set-up picks its path at the moment of the call, so switching before each call derives the
// same key's rows in two separate ways.
TEST(RijnCorePaths, KeySetUpOnTheInstructionsGivesTheTablesRoundKeys)
{
    if (!Rijndael_Core_HasInstructions()) GTEST_SKIP() << "no AES instructions on this processor";
    PathGuard guard;
    std::mt19937 rng(11);
    for (size_t keyLength : {16, 24, 32}) {
        for (int round = 0; round < 20; ++round) {
            const auto key = Random(keyLength, rng);
            TRijnCore table, ni;
            // ASSERT, because after a failed switch the two set-ups could run on the same path and
            // agree trivially.
            ASSERT_TRUE(Rijndael_Core_UsePath(TAesPath::Table));
            Rijndael_Core_Key_setup(table, key.data(), key.size());
            ASSERT_TRUE(Rijndael_Core_UsePath(TAesPath::Instructions));
            Rijndael_Core_Key_setup(ni, key.data(), key.size());
            // The row loop below is bounded by table.Nr, so the counts must agree first.
            ASSERT_EQ(ni.Nr, table.Nr);
            for (int r = 0; r <= table.Nr; ++r) {
                SCOPED_TRACE(testing::Message() << keyLength << "-byte key, row " << r);
                // Compares the four words in use; the rest of the eight-word row is never filled
                // by the set-up.
                EXPECT_TRUE(std::equal(ni.EncKeys[r], ni.EncKeys[r] + 4, table.EncKeys[r]));
                EXPECT_TRUE(std::equal(ni.DecKeys[r], ni.DecKeys[r] + 4, table.DecKeys[r]));
                EXPECT_TRUE(std::equal(ni.EncKeyBytes[r], ni.EncKeyBytes[r] + 16, table.EncKeyBytes[r]));
                EXPECT_TRUE(std::equal(ni.DecKeyBytes[r], ni.DecKeyBytes[r] + 16, table.DecKeyBytes[r]));
            }
        }
    }
}

TEST(RijnCorePaths, InstructionsGiveTheTablesBytesForEveryKeySizeAndBlockCount)
{
    if (!Rijndael_Core_HasInstructions()) GTEST_SKIP() << "no AES instructions on this processor";
    PathGuard guard;
    std::mt19937 rng(2026);
    for (size_t keyLength : {16, 24, 32}) {
        // Counts around the instructions' batches of eight blocks, and one file chunk.
        for (size_t blocks : {1, 2, 7, 8, 9, 15, 16, 17, 257}) {
            SCOPED_TRACE(testing::Message() << keyLength << "-byte key, " << blocks << " blocks");
            TRijnCore core;
            auto key = Random(keyLength, rng);
            // One set-up serves both paths: it fills the word rows the tables use and the byte
            // rows the instructions use, whichever path is active.
            Rijndael_Core_Key_setup(core, key.data(), key.size());
            const auto plain = Random(16 * blocks, rng);

            auto table = plain;
            ASSERT_TRUE(Rijndael_Core_UsePath(TAesPath::Table));
            core.EncryptBlocks(table.data(), blocks);
            ASSERT_TRUE(Rijndael_Core_UsePath(TAesPath::Instructions));
            auto ni = plain;
            core.EncryptBlocks(ni.data(), blocks);
            EXPECT_EQ(ni, table);
            // Block by block as the chaining modes call it, and back.
            auto single = plain;
            // Still on the instructions, so this sets their one-block calls against the table
            // result for the whole buffer.
            for (size_t i = 0; i < blocks; ++i) core.Rijndael_Core_Block_Encrypt(single.data() + 16 * i);
            EXPECT_EQ(single, table);
            core.DecryptBlocks(ni.data(), blocks);
            EXPECT_EQ(ni, plain);
            // Only the first block is decrypted, so only its 16 bytes are compared with the plain
            // text.
            core.Rijndael_Core_Block_Decrypt(single.data());
            EXPECT_TRUE(std::equal(single.begin(), single.begin() + 16, plain.begin()));

            // Random ciphertext decrypts to the same bytes on both paths.
            auto cipher = Random(16 * blocks, rng);
            // Copied before either call, because decryption overwrites its input and both paths
            // must start from the same bytes.
            auto niPlain = cipher;
            core.DecryptBlocks(niPlain.data(), blocks);
            ASSERT_TRUE(Rijndael_Core_UsePath(TAesPath::Table));
            core.DecryptBlocks(cipher.data(), blocks);
            EXPECT_EQ(niPlain, cipher);
        }
    }
}

} // namespace
