#pragma once
// The one base64 core of the tree, below the cipher component and the networking
// core, which both stand on it: the bit grouping of base64 over any 64-character
// alphabet, with the decoding policies its callers keep (what a character outside
// the alphabet and "=" do). It lives here, in the lowest library, because the cipher
// component must not depend on the networking library (nor either of them on Qt),
// and this library is the one both already build on.
#include <cstddef>
#include <cstdint>

namespace platform::base64 {

struct Alphabet {
  char digits[64] = {};
  // The value 0..63 of each byte, -1 for a byte outside the alphabet.
  signed char values[256] = {};

  constexpr explicit Alphabet(const char* chars) {
    for (int i = 0; i < 256; ++i) values[i] = -1;
    for (int i = 0; i < 64; ++i) {
      digits[i] = chars[i];
      values[static_cast<unsigned char>(chars[i])] = static_cast<signed char>(i);
    }
  }
};

// RFC 4648: "A"-"Z", "a"-"z", "0"-"9", "+", "/".
inline constexpr Alphabet kStandard{"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"};

// Every 3 bytes b0 b1 b2 give the characters of b0 >> 2, (b0 & 3) << 4 | b1 >> 4,
// (b1 & 15) << 2 | b2 >> 6 and b2 & 63; a final 1 or 2 bytes give 2 or 3 characters
// (missing bits 0), followed with `pad` by "=" up to four. With `lineBytes` (a
// multiple of 3; 0 for none) a CR LF goes before every further lineBytes input
// bytes, none at the end. Writes EncodedLength(...) characters; returns that count.
std::size_t Encode(const void* bytes, std::size_t count, char* out, const Alphabet& alphabet = kStandard,
                   bool pad = true, std::size_t lineBytes = 0);
std::size_t EncodedLength(std::size_t count, bool pad = true, std::size_t lineBytes = 0);

// What decoding does with a byte outside the alphabet.
enum class Outside { Skip, Zero };
// What decoding does with "=": skip it wherever it stands, end the text there, or
// treat it as any other byte outside the alphabet.
enum class Pad { Skip, Stop, None };
struct Policy {
  Outside outside;
  Pad pad;
};

// Takes the values of the characters in groups of four, each giving three bytes; a
// last group of 2 or 3 values gives 1 or 2 bytes, a lone value nothing. Writes at
// most count * 3 / 4 bytes and returns the number written. `out` may be `text`
// itself: the output never overtakes the input.
std::size_t Decode(const char* text, std::size_t count, void* out, Policy policy,
                   const Alphabet& alphabet = kStandard);

}  // namespace platform::base64
