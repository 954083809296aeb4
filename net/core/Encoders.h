// Byte encoders and digests of the networking core: base64, hexadecimal texts,
// MD5, HMAC-MD5 and the CRAM-MD5 answer. Encoders append to (or fill) a string of
// the DynStr family and return 0, or 200 when it cannot grow. The input bytes must
// not lie inside the target string, whose block may move as it grows.
#pragma once

#include <cstdint>

#include "net/core/DynStr.h"

// Appends the base64 text of the bytes; with `lineBreaks` a CR LF goes before every
// further 48 input bytes, so full lines hold 64 characters and none ends the text.
int Base64Encode(DynStr& target, const void* bytes, std::uint32_t count, bool lineBreaks);
int Base64Encode20(DynStr20& target, const void* bytes, std::uint32_t count, bool lineBreaks);

// Appends two lower-case digits per byte, bytes in order.
int HexLower(DynStr& target, const void* bytes, std::uint32_t count);
int HexLower20(DynStr20& target, const void* bytes, std::uint32_t count);
// Target := two upper-case digits per byte, last byte first.
int HexReversed(const void* bytes, std::uint32_t count, DynStr& target);
// Target := the bytes of a hexadecimal text, last pair first; other characters are
// skipped and an odd last digit is dropped. Undoes HexReversed. Always 0.
int HexToBytes(const char* text, std::uint32_t count, DynStr& target);
bool IsHexDigit(std::uint8_t c);
// The byte value of two hexadecimal digits (either case), -1 when either is not one.
int HexPairValue(const char* pair);

struct Md5Context {
  std::uint32_t state[4];
  std::uint32_t bits[2];  // message length in bits, low word first
  std::uint8_t buffer[64];
  std::uint8_t digest[16];
  std::uint8_t zero;  // a NUL behind the digest
};

void Md5Init(Md5Context& ctx);
void Md5Update(Md5Context& ctx, const void* bytes, std::uint32_t count);
// Pads, appends the length and writes the digest into the context; returns it.
const std::uint8_t* Md5Final(Md5Context& ctx);
// Words to bytes and bytes to words, little-endian; `count` is in bytes.
void Md5Encode(std::uint8_t* out, const std::uint32_t* words, std::uint32_t count);
void Md5Decode(std::uint32_t* out, const std::uint8_t* bytes, std::uint32_t count);

// HMAC-MD5 with a 64-byte block; a key over 64 bytes is replaced by its digest.
void HmacMd5(const void* key, std::uint32_t keyLength, const void* message,
             std::uint32_t messageLength, std::uint8_t out[16]);

// The AUTH CRAM-MD5 answer to a server's 334 reply line: base64 of the user name,
// a blank and the lower-case hex HMAC-MD5 of the decoded challenge keyed with the
// secret. The answer is left in `answer` (its Work string holds the plain text).
int CramMd5Answer(const char* replyLine, const char* user, const char* secret,
                  DynStrCramMd5& answer);
