/*
 * Turns bytes into base64 text and back over a caller's alphabet, keeping no state between calls.
 * EncodedLength and Encode follow the same arithmetic for groups, padding and line breaks, so a
 * change to one needs the same change in the other. Decode takes clean groups of four in a fast
 * loop, drops to single characters around anything outside the alphabet, and returns to the fast
 * loop at the next group boundary.
 */
#include "platform/base64.h"

namespace platform::base64 {

std::size_t EncodedLength(std::size_t count, bool pad, std::size_t lineBytes) {
  const std::size_t rest = count % 3;
  std::size_t n = count / 3 * 4 + (rest == 0 ? 0 : pad ? 4 : rest + 1);
  // Counts the breaks between lines: with lineBytes 48, 48 bytes need none and 49 need one.
  // Testing count first keeps count - 1 from wrapping at zero.
  if (lineBytes && count) n += (count - 1) / lineBytes * 2;
  return n;
}

std::size_t Encode(const void* bytes, std::size_t count, char* out, const Alphabet& alphabet, bool pad,
                   std::size_t lineBytes) {
  const std::uint8_t* in = static_cast<const std::uint8_t*>(bytes);
  const char* digits = alphabet.digits;
  char* const start = out;
  const std::size_t whole = count - count % 3;
  std::size_t i = 0;
  // Whole groups a line at a time, then the last one or two bytes.
  while (i < whole) {
    if (lineBytes && i != 0) {
      *out++ = '\r';
      *out++ = '\n';
    }
    // i must land exactly on lineEnd, which holds because lineBytes is a multiple of 3.
    const std::size_t lineEnd = lineBytes && whole - i > lineBytes ? i + lineBytes : whole;
    for (; i < lineEnd; i += 3) {
      const std::uint32_t v = (std::uint32_t(in[i]) << 16) | (std::uint32_t(in[i + 1]) << 8) | in[i + 2];
      out[0] = digits[v >> 18];
      out[1] = digits[(v >> 12) & 63];
      out[2] = digits[(v >> 6) & 63];
      out[3] = digits[v & 63];
      out += 4;
    }
  }
  if (whole < count) {
    // The tail opens a new line only if the whole groups filled the previous one: 7 bytes at
    // lineBytes 3 give whole = 6, so a break is due.
    if (lineBytes && whole != 0 && whole % lineBytes == 0) {
      *out++ = '\r';
      *out++ = '\n';
    }
    const std::uint32_t b0 = in[whole];
    const bool two = count - whole > 1;
    const std::uint32_t b1 = two ? in[whole + 1] : 0;
    *out++ = digits[b0 >> 2];
    *out++ = digits[((b0 & 3) << 4) | (b1 >> 4)];
    if (two) *out++ = digits[(b1 & 15) << 2];
    if (pad) {
      if (!two) *out++ = '=';
      *out++ = '=';
    }
  }
  return std::size_t(out - start);
}

std::size_t Decode(const char* text, std::size_t count, void* output, Policy policy, const Alphabet& alphabet) {
  const unsigned char* in = reinterpret_cast<const unsigned char*>(text);
  std::uint8_t* out = static_cast<std::uint8_t*>(output);
  const signed char* values = alphabet.values;
  std::size_t i = 0, o = 0;
  std::uint32_t held = 0;  // the values of the group begun so far
  int k = 0;               // how many
  while (i < count) {
    if (k == 0) {
      // Whole groups of four alphabet characters, the common case, without a test
      // per character.
      while (count - i >= 4) {
        // All four characters are read before three bytes are written, which is what lets output
        // share the input's buffer.
        const int a = values[in[i]], b = values[in[i + 1]], c = values[in[i + 2]], d = values[in[i + 3]];
        // A value of -1 has its sign bit set, so the combined value is negative if any of the four
        // is outside the alphabet.
        if ((a | b | c | d) < 0) break;
        const std::uint32_t w = (std::uint32_t(a) << 18) | (std::uint32_t(b) << 12) | (std::uint32_t(c) << 6) | d;
        out[o] = std::uint8_t(w >> 16);
        out[o + 1] = std::uint8_t(w >> 8);
        out[o + 2] = std::uint8_t(w);
        o += 3;
        i += 4;
      }
      if (i == count) break;
    }
    const unsigned char ch = in[i++];
    int v = values[ch];
    if (v < 0) {
      // Leaving the loop keeps held and k, so a group cut short by "=" still gives its bytes
      // below.
      if (ch == '=' && policy.pad == Pad::Stop) break;
      if (ch == '=' && policy.pad == Pad::Skip) continue;
      if (policy.outside == Outside::Skip) continue;
      v = 0;
    }
    held = (held << 6) | std::uint32_t(v);
    if (++k == 4) {
      out[o] = std::uint8_t(held >> 16);
      out[o + 1] = std::uint8_t(held >> 8);
      out[o + 2] = std::uint8_t(held);
      o += 3;
      held = 0;
      k = 0;
    }
  }
  if (k == 2) {
    // Two values hold 12 bits, of which the low 4 are dropped: "YQ" is 24 and 16, held is 1552,
    // and 1552 >> 4 is 97, "a".
    out[o++] = std::uint8_t(held >> 4);
  } else if (k == 3) {
    out[o] = std::uint8_t(held >> 10);
    out[o + 1] = std::uint8_t(held >> 2);
    o += 2;
  }
  return o;
}

}  // namespace platform::base64
