// PEM text, DER elements and the little-endian fields of key blobs.
//
// DynStrPEM::Extract and DynStr::AppendReversed are declared with their classes
// in net/core/DynStr.h and defined in Pem.cpp.
#pragma once

#include <cstdint>

#include "net/core/DynStr.h"

namespace der_error {
inline constexpr int kMalformed = 446;  // an element is malformed or does not fit
inline constexpr int kMissing = 447;    // the element asked for is not there
}  // namespace der_error

// Output := "-----BEGIN <label>-----\r\n", the base64 of the bytes in lines of 64
// characters, "\r\n-----END <label>-----\r\n". 0, or 200 with the output empty.
int PEMEncode(DynStr& output, const char* label, const void* bytes, std::uint32_t count);

// DER bytes and readers of their elements. A position is a pointer into the held
// bytes; "none" is nullptr. Every reader stays inside the bytes it is given.
class ASNWrap : public DynStr {
 public:
  using Pos = const std::uint8_t*;

  // The length at p (short or long form of 1 to 4 bytes) within `available` bytes:
  // the position after it, or none.
  static Pos ReadLength(Pos p, std::int64_t available, std::uint32_t* length);
  // An element at p of at most *count bytes: its tag, *count := its content's
  // length; the content's position, or none.
  static Pos ReadTag(Pos p, std::int32_t* count, std::uint8_t* tag);
  // An INTEGER of at most 5 content bytes (5 only with a leading 0) as a
  // sign-extended 32-bit value; *count loses the element's size. Width must be 4.
  static Pos ReadInteger(Pos p, std::int32_t* count, std::uint8_t* tag, std::int32_t* value, int width);
  // The whole size of the element at p, or 0 when it does not fit in `available`.
  static std::uint32_t ElementSize(Pos p, std::int32_t available);

  // The held bytes become the content of their first element (a SEQUENCE's
  // elements). 0 or 446.
  int StripHeader(std::uint8_t* tag);
  // Element `index` (from 0) of the held bytes: its content and tag. 0, 200, 446, 447.
  int Element(int index, DynStr& out, std::uint8_t* tag);
  int ElementAt(int index, DynStr& out, std::uint8_t* tag) { return Element(index, out, tag); }
  // Element `index` read as an INTEGER. 0, 446, 447.
  int ElementInteger(int index, std::int32_t* value, std::uint8_t* tag);

 private:
  Pos Begin() const { return reinterpret_cast<Pos>(Data()); }
  // Skips `index` elements: 0 with *p and *available moved on, or 446 / 447.
  int Seek(int index, Pos* p, std::int32_t* available) const;
};
