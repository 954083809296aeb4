// The AES block cipher core: key schedule and one-block encryption and decryption.
//
// Two paths give the same bytes. The table path runs everywhere: encryption is the
// table-driven form of the cipher (one lookup per byte and round for SubBytes +
// ShiftRows + MixColumns); decryption is the equivalent inverse cipher, which runs
// the same table shape over round keys whose middle rows have been passed through
// InvMixColumns once, at key set-up. Where the processor has AES instructions they
// are used instead: they are faster and, unlike table lookups, whose cache traces
// leak key bits, take the same time whatever the key and data. The choice is made
// at run time; TM_AES=table in the environment forces the table path.
#pragma once

#include <cstddef>
#include <cstdint>

class TRijnCore {
public:
    static constexpr int MaxRounds = 14;

    // Number of rounds of the current key: 10, 12 or 14 (0 before any key set-up).
    uint8_t Nr = 0;
    // Round keys, one row per round; words 0..3 of rows 0..Nr are in use. Each word
    // holds four key bytes in big-endian order (byte 0 of the round key in the top byte).
    uint32_t EncKeys[MaxRounds + 1][8] = {};
    uint32_t DecKeys[MaxRounds + 1][8] = {};
    // The same rows as 16 bytes in key-byte order, the form the AES instructions take;
    // filled by the key set-up beside the rows above.
    alignas(16) uint8_t EncKeyBytes[MaxRounds + 1][16] = {};
    alignas(16) uint8_t DecKeyBytes[MaxRounds + 1][16] = {};

    // AES encryption of one 16-byte block in place, under the current round keys.
    void Rijndael_Core_Block_Encrypt(uint8_t* block) const;
    // AES decryption of one 16-byte block in place.
    void Rijndael_Core_Block_Decrypt(uint8_t* block) const;
    // The same over count consecutive blocks in place (ECB), several at a time.
    void EncryptBlocks(uint8_t* data, size_t count) const;
    void DecryptBlocks(uint8_t* data, size_t count) const;
};

// Expands a key of 16, 24 or 32 bytes into the core's round keys (both directions).
// Any other length raises EKeyError.
void Rijndael_Core_Key_setup(TRijnCore& core, const uint8_t* key, size_t length);

// Applies InvMixColumns to each of count round-key words in place.
void Rijndael_Core_InvMixColumn(uint32_t* words, size_t count);

// The path E and D take, for every core of the process.
enum class TAesPath { Table, Instructions };
// True when this processor has the AES instructions.
bool Rijndael_Core_HasInstructions();
// The path in use: the instructions where the processor has them, unless TM_AES is
// "table" in the environment at the first use.
TAesPath Rijndael_Core_Path();
// Switches the path; false (and no change) when the processor lacks the instructions.
bool Rijndael_Core_UsePath(TAesPath path);
