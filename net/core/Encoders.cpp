/*
 * Turns bytes into base64 text and to and from hexadecimal, and computes MD5, HMAC-MD5 and the
 * CRAM-MD5 answer. A digest takes Md5Init, then the Md5Update calls, then one Md5Final; between
 * them the context carries the state, the bit count and the unfinished block. HmacMd5 runs that
 * sequence twice, or three times for a long key. CramMd5Answer feeds it the decoded challenge and
 * passes the result through the hexadecimal and base64 encoders.
 */
#include "net/core/Encoders.h"

#include "platform/base64.h"

#include <bit>
#include <cstring>

namespace {

const char kHexLower[] = "0123456789abcdef";
const char kHexUpper[] = "0123456789ABCDEF";

// The output is sized once and written in place: one allocation however long.
template <std::uint32_t N>
int Base64Into(DynStrTemplate<N>& target, const void* bytes, std::uint32_t count, bool lineBreaks) {
  if (count == 0 || !bytes) return 0;
  const std::size_t lineBytes = lineBreaks ? 48 : 0;
  // Added in 64 bits, so a sum past the 32-bit range is seen instead of wrapping to a small size.
  const std::uint64_t total = target.Length() + std::uint64_t(platform::base64::EncodedLength(count, true, lineBytes));
  if (total >= UINT32_MAX) return core_error::kOutOfMemory;
  const std::uint32_t old = target.Length();
  if (int rc = target.Set(static_cast<std::uint32_t>(total))) return rc;
  // Set may have moved the block, so the write position is taken from Data() only now. Both
  // platform calls must get the same options, or the reserved length and the written text would
  // differ.
  platform::base64::Encode(bytes, count, target.Data() + old, platform::base64::kStandard, true, lineBytes);
  return 0;
}

template <std::uint32_t N>
int HexInto(DynStrTemplate<N>& target, const void* bytes, std::uint32_t count) {
  if (count == 0 || !bytes) return 0;
  const std::uint32_t old = target.Length();
  // With a count of 0x80000000 the doubled value would be 0 in 32 bits; the 64-bit sum refuses it.
  if (std::uint64_t(old) + 2ull * count >= UINT32_MAX) return core_error::kOutOfMemory;
  if (int rc = target.Set(old + 2 * count)) return rc;
  const std::uint8_t* in = static_cast<const std::uint8_t*>(bytes);
  char* out = target.Data() + old;
  for (std::uint32_t i = 0; i < count; ++i) {
    *out++ = kHexLower[in[i] >> 4];
    *out++ = kHexLower[in[i] & 15];
  }
  return 0;
}

int NibbleValue(std::uint8_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

inline std::uint32_t Rotl(std::uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

// The four round functions, written so that the part without b (the word the
// previous step has just made) can be worked out before b is known: the chain from
// one step to the next stays as short as it can be.
#define MD5_F(x, y, z) ((z) ^ ((x) & ((y) ^ (z))))
// The plus can stand for an or: one side has bits only where z is 1, the other only where z is 0,
// so no carry arises. As a sum, the half without x can be added before x is known.
#define MD5_G(x, y, z) (((x) & (z)) + ((y) & ~(z)))
#define MD5_H(x, y, z) ((x) ^ (y) ^ (z))
#define MD5_I(x, y, z) ((y) ^ ((x) | ~(z)))
#define MD5_STEP(f, a, b, c, d, x, s, t) \
  (a) += (x) + std::uint32_t(t);           \
  (a) += f((b), (c), (d));                 \
  (a) = Rotl((a), (s)) + (b)

// Mixes one 64-byte block into the state. Each step renews one of the four words and the names
// rotate, so after four steps the order is a, b, c, d again. Each round of 16 steps uses each
// block word once: the first in order, the second from 1 in strides of 5, the third from 5 in
// strides of 3, the fourth from 0 in strides of 7, modulo 16.
void Md5Transform(std::uint32_t state[4], const std::uint8_t block[64]) {
  std::uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
  std::uint32_t x[16];
  // MD5 reads the block as little-endian words. Copying also works at unaligned addresses, which
  // occur because Md5Update passes pointers into the caller's input.
  if constexpr (std::endian::native == std::endian::little)
    std::memcpy(x, block, 64);
  else
    Md5Decode(x, block, 64);

  MD5_STEP(MD5_F, a, b, c, d, x[0], 7, 0xd76aa478);
  MD5_STEP(MD5_F, d, a, b, c, x[1], 12, 0xe8c7b756);
  MD5_STEP(MD5_F, c, d, a, b, x[2], 17, 0x242070db);
  MD5_STEP(MD5_F, b, c, d, a, x[3], 22, 0xc1bdceee);
  MD5_STEP(MD5_F, a, b, c, d, x[4], 7, 0xf57c0faf);
  MD5_STEP(MD5_F, d, a, b, c, x[5], 12, 0x4787c62a);
  MD5_STEP(MD5_F, c, d, a, b, x[6], 17, 0xa8304613);
  MD5_STEP(MD5_F, b, c, d, a, x[7], 22, 0xfd469501);
  MD5_STEP(MD5_F, a, b, c, d, x[8], 7, 0x698098d8);
  MD5_STEP(MD5_F, d, a, b, c, x[9], 12, 0x8b44f7af);
  MD5_STEP(MD5_F, c, d, a, b, x[10], 17, 0xffff5bb1);
  MD5_STEP(MD5_F, b, c, d, a, x[11], 22, 0x895cd7be);
  MD5_STEP(MD5_F, a, b, c, d, x[12], 7, 0x6b901122);
  MD5_STEP(MD5_F, d, a, b, c, x[13], 12, 0xfd987193);
  MD5_STEP(MD5_F, c, d, a, b, x[14], 17, 0xa679438e);
  MD5_STEP(MD5_F, b, c, d, a, x[15], 22, 0x49b40821);

  MD5_STEP(MD5_G, a, b, c, d, x[1], 5, 0xf61e2562);
  MD5_STEP(MD5_G, d, a, b, c, x[6], 9, 0xc040b340);
  MD5_STEP(MD5_G, c, d, a, b, x[11], 14, 0x265e5a51);
  MD5_STEP(MD5_G, b, c, d, a, x[0], 20, 0xe9b6c7aa);
  MD5_STEP(MD5_G, a, b, c, d, x[5], 5, 0xd62f105d);
  MD5_STEP(MD5_G, d, a, b, c, x[10], 9, 0x02441453);
  MD5_STEP(MD5_G, c, d, a, b, x[15], 14, 0xd8a1e681);
  MD5_STEP(MD5_G, b, c, d, a, x[4], 20, 0xe7d3fbc8);
  MD5_STEP(MD5_G, a, b, c, d, x[9], 5, 0x21e1cde6);
  MD5_STEP(MD5_G, d, a, b, c, x[14], 9, 0xc33707d6);
  MD5_STEP(MD5_G, c, d, a, b, x[3], 14, 0xf4d50d87);
  MD5_STEP(MD5_G, b, c, d, a, x[8], 20, 0x455a14ed);
  MD5_STEP(MD5_G, a, b, c, d, x[13], 5, 0xa9e3e905);
  MD5_STEP(MD5_G, d, a, b, c, x[2], 9, 0xfcefa3f8);
  MD5_STEP(MD5_G, c, d, a, b, x[7], 14, 0x676f02d9);
  MD5_STEP(MD5_G, b, c, d, a, x[12], 20, 0x8d2a4c8a);

  MD5_STEP(MD5_H, a, b, c, d, x[5], 4, 0xfffa3942);
  MD5_STEP(MD5_H, d, a, b, c, x[8], 11, 0x8771f681);
  MD5_STEP(MD5_H, c, d, a, b, x[11], 16, 0x6d9d6122);
  MD5_STEP(MD5_H, b, c, d, a, x[14], 23, 0xfde5380c);
  MD5_STEP(MD5_H, a, b, c, d, x[1], 4, 0xa4beea44);
  MD5_STEP(MD5_H, d, a, b, c, x[4], 11, 0x4bdecfa9);
  MD5_STEP(MD5_H, c, d, a, b, x[7], 16, 0xf6bb4b60);
  MD5_STEP(MD5_H, b, c, d, a, x[10], 23, 0xbebfbc70);
  MD5_STEP(MD5_H, a, b, c, d, x[13], 4, 0x289b7ec6);
  MD5_STEP(MD5_H, d, a, b, c, x[0], 11, 0xeaa127fa);
  MD5_STEP(MD5_H, c, d, a, b, x[3], 16, 0xd4ef3085);
  MD5_STEP(MD5_H, b, c, d, a, x[6], 23, 0x04881d05);
  MD5_STEP(MD5_H, a, b, c, d, x[9], 4, 0xd9d4d039);
  MD5_STEP(MD5_H, d, a, b, c, x[12], 11, 0xe6db99e5);
  MD5_STEP(MD5_H, c, d, a, b, x[15], 16, 0x1fa27cf8);
  MD5_STEP(MD5_H, b, c, d, a, x[2], 23, 0xc4ac5665);

  MD5_STEP(MD5_I, a, b, c, d, x[0], 6, 0xf4292244);
  MD5_STEP(MD5_I, d, a, b, c, x[7], 10, 0x432aff97);
  MD5_STEP(MD5_I, c, d, a, b, x[14], 15, 0xab9423a7);
  MD5_STEP(MD5_I, b, c, d, a, x[5], 21, 0xfc93a039);
  MD5_STEP(MD5_I, a, b, c, d, x[12], 6, 0x655b59c3);
  MD5_STEP(MD5_I, d, a, b, c, x[3], 10, 0x8f0ccc92);
  MD5_STEP(MD5_I, c, d, a, b, x[10], 15, 0xffeff47d);
  MD5_STEP(MD5_I, b, c, d, a, x[1], 21, 0x85845dd1);
  MD5_STEP(MD5_I, a, b, c, d, x[8], 6, 0x6fa87e4f);
  MD5_STEP(MD5_I, d, a, b, c, x[15], 10, 0xfe2ce6e0);
  MD5_STEP(MD5_I, c, d, a, b, x[6], 15, 0xa3014314);
  MD5_STEP(MD5_I, b, c, d, a, x[13], 21, 0x4e0811a1);
  MD5_STEP(MD5_I, a, b, c, d, x[4], 6, 0xf7537e82);
  MD5_STEP(MD5_I, d, a, b, c, x[11], 10, 0xbd3af235);
  MD5_STEP(MD5_I, c, d, a, b, x[2], 15, 0x2ad7d2bb);
  MD5_STEP(MD5_I, b, c, d, a, x[9], 21, 0xeb86d391);

  // The old state is added to the result; without this the steps could be run backwards.
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
  // The block's words may be secret material (HMAC keys): leave no copy behind. The
  // empty statement that reads the array keeps the clearing from being left out.
  std::memset(x, 0, sizeof x);
  __asm__ __volatile__("" : : "r"(x) : "memory");
}

#undef MD5_F
#undef MD5_G
#undef MD5_H
#undef MD5_I
#undef MD5_STEP

}  // namespace

int Base64Encode(DynStr& target, const void* bytes, std::uint32_t count, bool lineBreaks) {
  return Base64Into(target, bytes, count, lineBreaks);
}

int Base64Encode20(DynStr20& target, const void* bytes, std::uint32_t count, bool lineBreaks) {
  return Base64Into(target, bytes, count, lineBreaks);
}

int HexLower(DynStr& target, const void* bytes, std::uint32_t count) {
  return HexInto(target, bytes, count);
}

int HexLower20(DynStr20& target, const void* bytes, std::uint32_t count) {
  return HexInto(target, bytes, count);
}

int HexReversed(const void* bytes, std::uint32_t count, DynStr& target) {
  target.Clear();
  if (count == 0 || !bytes) return 0;
  if (2ull * count >= UINT32_MAX) return core_error::kOutOfMemory;
  if (int rc = target.Set(2 * count)) return rc;
  const std::uint8_t* in = static_cast<const std::uint8_t*>(bytes);
  char* out = target.Data();
  for (std::uint32_t i = count; i-- > 0;) {
    *out++ = kHexUpper[in[i] >> 4];
    *out++ = kHexUpper[in[i] & 15];
  }
  return 0;
}

int HexToBytes(const char* text, std::uint32_t count, DynStr& target) {
  target.Clear();
  if (!text) return 0;
  // Counted first, because the walk from the end must know at once whether the last digit lacks a
  // partner. "0a0" has 3 digits: the final 0 is dropped, a becomes the low half and 0 the high
  // half, giving 0x0A. Separators do not disturb the pairing, as low stays set across them.
  std::uint32_t digits = 0;
  for (std::uint32_t i = 0; i < count; ++i)
    if (IsHexDigit(static_cast<std::uint8_t>(text[i]))) ++digits;
  // Walk back from the end: the last pair becomes the first byte; an odd last
  // digit has no partner and is dropped.
  bool skipOdd = digits % 2 == 1;
  int low = -1;
  for (std::uint32_t i = count; i-- > 0;) {
    const int v = NibbleValue(static_cast<std::uint8_t>(text[i]));
    if (v < 0) continue;
    if (skipOdd) {
      skipOdd = false;
      continue;
    }
    if (low < 0) {
      low = v;
    } else {
      target.AppendChar(static_cast<char>(v * 16 + low));  // a byte that cannot be had is skipped
      low = -1;
    }
  }
  return 0;
}

bool IsHexDigit(std::uint8_t c) { return NibbleValue(c) >= 0; }

// The second character is read only after the first proved to be a digit, so a text that ends at
// pair[0] is not read beyond its terminator.
int HexPairValue(const char* pair) {
  const int high = NibbleValue(static_cast<std::uint8_t>(pair[0]));
  if (high < 0) return -1;
  const int low = NibbleValue(static_cast<std::uint8_t>(pair[1]));
  if (low < 0) return -1;
  return high * 16 + low;
}

// Works in whole words: count must be a multiple of 4, or the last pass writes beyond it.
// 0x04030201 becomes 01 02 03 04.
void Md5Encode(std::uint8_t* out, const std::uint32_t* words, std::uint32_t count) {
  for (std::uint32_t i = 0, j = 0; j < count; ++i, j += 4) {
    out[j] = std::uint8_t(words[i]);
    out[j + 1] = std::uint8_t(words[i] >> 8);
    out[j + 2] = std::uint8_t(words[i] >> 16);
    out[j + 3] = std::uint8_t(words[i] >> 24);
  }
}

void Md5Decode(std::uint32_t* out, const std::uint8_t* bytes, std::uint32_t count) {
  for (std::uint32_t i = 0, j = 0; j < count; ++i, j += 4)
    out[i] = std::uint32_t(bytes[j]) | (std::uint32_t(bytes[j + 1]) << 8) |
             (std::uint32_t(bytes[j + 2]) << 16) | (std::uint32_t(bytes[j + 3]) << 24);
}

void Md5Init(Md5Context& ctx) {
  ctx.state[0] = 0x67452301;
  ctx.state[1] = 0xefcdab89;
  ctx.state[2] = 0x98badcfe;
  ctx.state[3] = 0x10325476;
  ctx.bits[0] = ctx.bits[1] = 0;
}

// The number of bytes waiting in the buffer comes from the bit count, so index is taken before
// that count grows. With 60 waiting and 70 coming, 4 complete the buffer, 64 are hashed straight
// from the input and 2 are kept for the next call.
void Md5Update(Md5Context& ctx, const void* bytes, std::uint32_t count) {
  const std::uint8_t* in = static_cast<const std::uint8_t*>(bytes);
  std::uint32_t index = (ctx.bits[0] >> 3) & 0x3F;
  const std::uint32_t lowBits = count << 3;
  ctx.bits[0] += lowBits;
  // A sum smaller than what was added has wrapped and carries one into the high word. count >> 29
  // gives the bits that count << 3 pushed out: 0x20000000 bytes add 0 below and 1 above.
  if (ctx.bits[0] < lowBits) ++ctx.bits[1];
  ctx.bits[1] += count >> 29;
  std::uint32_t i = 0;
  const std::uint32_t partLength = 64 - index;
  if (count >= partLength) {
    std::memcpy(ctx.buffer + index, in, partLength);
    Md5Transform(ctx.state, ctx.buffer);
    for (i = partLength; i + 63 < count; i += 64) Md5Transform(ctx.state, in + i);
    index = 0;
  }
  if (count > i) std::memcpy(ctx.buffer + index, in + i, count - i);
}

const std::uint8_t* Md5Final(Md5Context& ctx) {
  static const std::uint8_t kPadding[64] = {0x80};
  std::uint8_t length[8];
  // The length is saved first, because the padding also goes through Md5Update and changes the bit
  // count.
  Md5Encode(length, ctx.bits, 8);
  const std::uint32_t index = (ctx.bits[0] >> 3) & 0x3F;
  // Pads to 56 bytes within a block so that the 8 length bytes complete it: 55 waiting bytes need
  // 1, 63 need 57, and 56 need 64, the most there can be and the size of kPadding.
  Md5Update(ctx, kPadding, index < 56 ? 56 - index : 120 - index);
  Md5Update(ctx, length, 8);
  Md5Encode(ctx.digest, ctx.state, 16);
  ctx.zero = 0;
  return ctx.digest;
}

void HmacMd5(const void* key, std::uint32_t keyLength, const void* message,
             std::uint32_t messageLength, std::uint8_t out[16]) {
  std::uint8_t block[64] = {};
  Md5Context ctx;
  // A key of exactly 64 bytes is used as it is. An empty key skips the copy, so its pointer may be
  // null.
  if (keyLength > 64) {
    Md5Init(ctx);
    Md5Update(ctx, key, keyLength);
    std::memcpy(block, Md5Final(ctx), 16);
  } else if (keyLength) {
    std::memcpy(block, key, keyLength);
  }
  std::uint8_t pad[64];
  for (int i = 0; i < 64; ++i) pad[i] = block[i] ^ 0x36;
  Md5Init(ctx);
  Md5Update(ctx, pad, 64);
  Md5Update(ctx, message, messageLength);
  std::uint8_t inner[16];
  std::memcpy(inner, Md5Final(ctx), 16);
  for (int i = 0; i < 64; ++i) pad[i] = block[i] ^ 0x5C;
  Md5Init(ctx);
  Md5Update(ctx, pad, 64);
  Md5Update(ctx, inner, 16);
  std::memcpy(out, Md5Final(ctx), 16);
  // A plain memset of variables about to go out of scope may be optimised away, which
  // explicit_bzero prevents; these hold the key or values made from it.
  explicit_bzero(block, sizeof block);
  explicit_bzero(pad, sizeof pad);
  explicit_bzero(&ctx, sizeof ctx);
}

int CramMd5Answer(const char* replyLine, const char* user, const char* secret,
                  DynStrCramMd5& answer) {
  // The challenge begins after the first blank; a line without one, or a null line, gives an empty
  // challenge rather than an error.
  const char* blank = replyLine ? std::strchr(replyLine, ' ') : nullptr;
  DynStrPEM challenge;
  if (int rc = challenge.SetText(blank ? blank + 1 : "")) return rc;
  if (int rc = challenge.Base64Decode()) return rc;
  std::uint8_t digest[16];
  HmacMd5(secret, secret ? static_cast<std::uint32_t>(std::strlen(secret)) : 0, challenge.Data(),
          challenge.Length(), digest);
  // A failure above leaves the caller's answer untouched. The plain text is built in Work because
  // the encoder's input must not lie in its target. For a three-letter user it is 3 + 1 + 32 = 36
  // bytes, or 48 characters of base64.
  answer.Clear();
  answer.Work.Clear();
  if (int rc = answer.Work.SetText(user)) return rc;
  if (int rc = answer.Work.AppendChar(' ')) return rc;
  if (int rc = HexLower(answer.Work, digest, 16)) return rc;
  return Base64Encode(answer, answer.Work.Data(), answer.Work.Length(), false);
}
