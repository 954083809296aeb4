// TRijndael: AES (128-, 192- and 256-bit keys) in ECB, CBC, CFB and OFB over blocks,
// the internal chunk buffer, texts, streams and files.
//
// Ciphertext of files, streams and texts carries no header, IV or length: the plaintext
// is padded with 1 to 16 bytes of the pad length (PKCS #7 for a 16-byte block) and
// encrypted block by block, the chain of CBC/CFB/OFB carrying over from one call to
// the next until an IV is loaded again or Burn runs. Files and streams pass through
// one fixed 4096 + 16 byte buffer, so memory use does not grow with the data.
#pragma once

#include "crypto/CipherStream.h"
#include "crypto/RijnCore.h"
#include "crypto/RijnErrors.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

enum class TCipherMode { ECB = 0, CBC = 1, CFB = 2, OFB = 3 };
enum class TKeySize { Small128 = 0, Med192 = 1, Large256 = 2 };
enum class TStringMode { smMime = 0, smEncode = 1, smNormal = 2 };

using TBlock = uint8_t[16];
using PBlock = uint8_t*;

// Length of the base64 text of count bytes: (count + 2) / 3 * 4.
size_t MimeEncodedLength(size_t count);
// Value 0..63 of a character of the six-bit alphabet; any other character counts 0.
uint8_t SixBitValue(char c);

class TRijndael {
public:
    static constexpr size_t ChunkSize = 4096;
    static constexpr size_t BufferSize = ChunkSize + 16;

    TRijndael();
    // A component set up the way its owner places it (for example ECB with 256-bit keys).
    TRijndael(TCipherMode mode, TKeySize size);
    ~TRijndael();
    TRijndael(const TRijndael&) = delete;
    TRijndael& operator=(const TRijndael&) = delete;

    TCipherMode CipherMode = TCipherMode::ECB;
    // Counts at the next key set-up; round keys already set up keep their size.
    TKeySize KeySize = TKeySize::Small128;
    TStringMode StringMode = TStringMode::smMime;

    // Key set-up: the key (1 to 255 bytes) is XOR-folded into 16, 24 or 32 bytes by
    // KeySize (byte i into position i mod n; a short key is zero-padded).
    void InitialiseString(const std::string& key);
    void InitialiseByte(const uint8_t* key, size_t length);
    // IV: any number of bytes, XOR-folded into 16 (byte i into position i mod 16).
    void LoadIVString(const std::string& iv);
    void LoadIVByte(const uint8_t* iv, size_t length);
    // Raises EKeyError when no key is set, or no IV is loaded in a mode other than ECB.
    void CheckKeys() const;

    void EncBlock(const TBlock& input, TBlock& output);
    void DecBlock(const TBlock& input, TBlock& output);
    void EncryptBlockMode(TBlock& block);
    void DecryptBlockMode(TBlock& block);

    // The chunk buffer of the file and stream operations, and the mode steps over its
    // first count bytes (a positive multiple of 16, at most BufferSize; any other
    // count raises EInputError).
    uint8_t* FileBuffer() { return Buffer; }
    void EncryptBuffer(size_t count);
    void DecryptBuffer(size_t count);

    // The chain block in CBC: after encrypting data, the CBC-MAC of that data.
    void CBCMACBlock(TBlock& output);
    std::string CBCMACString();

    // Forgets key, IV and scratch blocks.
    void Burn();
    std::string GetVersion() const { return "Rijndael 1.16a"; }

    // Files: the output is created or replaced. DecFile (and DecStream) raise
    // EInputError for ciphertext that is not a whole number of blocks or whose last
    // decrypted byte is not a pad length 1..16 (a wrong key or damaged data).
    void EncFile(const std::string& inputPath, const std::string& outputPath);
    void DecFile(const std::string& inputPath, const std::string& outputPath);
    // The same into a file the caller made and holds open: the output goes through
    // `outputFd` from its position and the descriptor stays open, the caller's to
    // close. Nothing is opened by name, so a name swapped meanwhile leads nowhere.
    void EncFile(const std::string& inputPath, int outputFd);
    void DecFile(const std::string& inputPath, int outputFd);
    // Streams: both are read and written from position 0; an empty input writes
    // nothing; the output is not shortened.
    void EncStream(TCipherStream& input, TCipherStream& output);
    void DecStream(TCipherStream& input, TCipherStream& output);
    // Texts: an empty input gives an empty output; the ciphertext is turned into text
    // by StringMode.
    void EncString(const std::string& input, std::string& output);
    void DecString(const std::string& input, std::string& output);

    // Base64 with "=" padding and no line breaks. MimeDecode skips "=", counts a
    // character outside the alphabet as 0, and writes exactly outputCount bytes
    // (never more than count * 3 / 4).
    static void MimeEncode(const uint8_t* input, char* output, size_t count);
    static void MimeDecode(const char* input, size_t count, uint8_t* output, size_t& outputCount);
    static std::string MimeEncodeString(const std::string& input);
    static std::string MimeDecodeString(const std::string& input);
    // The six-bit encoding: base64's bit grouping over the alphabet
    // "+-0123456789A..Za..z", without padding characters.
    static std::string EncodeString(const std::string& input);
    static std::string DecodeString(const std::string& input);

private:
    void EncFileTo(std::FILE* input, std::FILE* output);
    void DecFileTo(std::FILE* input, std::FILE* output);
    void EncStep(uint8_t* b);
    void DecStep(uint8_t* b);
    void EncryptChunk(uint8_t* data, size_t count);
    void DecryptChunk(uint8_t* data, size_t count);
    void CheckBufferCount(size_t count) const;
    size_t StripPadding(const uint8_t* chunk, size_t length) const;

    TRijnCore Core;
    bool KeySet = false;
    bool IVSet = false;
    TBlock Chain = {};
    TBlock Save = {};
    TBlock Work = {};
    uint8_t Buffer[BufferSize] = {};
};
