// The core's growable byte strings.
//
// A string keeps up to N bytes in an inline buffer inside the object and moves to
// one heap block only when the content outgrows it; it moves back inline as soon as
// the content fits again. Contents are bytes (NULs allowed); a NUL always follows
// the last byte so a string holding text is also a C string. Strings are value
// members: one takes another's content through Set, never by copying the object.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "net/core/CoreErrors.h"

template <std::uint32_t N>
class DynStrTemplate {
 public:
  DynStrTemplate() { inline_[0] = 0; inline_[N] = 0; }
  ~DynStrTemplate() { Clear(); }
  DynStrTemplate(const DynStrTemplate&) = delete;
  DynStrTemplate& operator=(const DynStrTemplate&) = delete;

  // Makes the content `length` bytes long. With `bytes` the content becomes a copy
  // of them (they may lie inside this string); without, a shrinking content keeps
  // its first bytes and a growing one leaves the new bytes unset for the caller.
  // The only operation that changes storage. 0, or 200 when no block can be had.
  int Set(std::uint32_t length, const void* bytes = nullptr);

  char* Data() { return heap_ ? heap_ : inline_; }
  const char* Data() const { return heap_ ? heap_ : inline_; }
  std::uint32_t Length() const { return length_; }
  std::uint32_t Capacity() const { return capacity_; }
  bool OnHeap() const { return heap_ != nullptr; }

  int SetText(const char* text) {
    return text ? Set(static_cast<std::uint32_t>(std::strlen(text)), text) : Set(0);
  }
  int Append(const void* bytes, std::uint32_t count);
  int AppendText(const char* text) {
    return text ? Append(text, static_cast<std::uint32_t>(std::strlen(text))) : 0;
  }
  int AppendChar(char c) { return Append(&c, 1); }

  // Removes the last byte; storage and capacity stay.
  void DropLast() {
    if (length_ == 0) return;
    --length_;
    Data()[length_] = 0;
  }
  // Removes the first n bytes (at most all of them).
  int DropFront(std::uint32_t n) {
    if (n > length_) n = length_;
    std::memmove(Data(), Data() + n, length_ - n);
    return Set(length_ - n);
  }
  // Back to the state of a new string: empty, inline, heap block released.
  void Clear() {
    std::free(heap_);
    heap_ = nullptr;
    length_ = 0;
    capacity_ = N;
    inline_[0] = 0;
    inline_[N] = 0;
  }

 private:
  char inline_[N + 1];
  char* heap_ = nullptr;
  std::uint32_t length_ = 0;
  std::uint32_t capacity_ = N;
};

template <std::uint32_t N>
int DynStrTemplate<N>::Set(std::uint32_t length, const void* bytes) {
  const char* src = static_cast<const char*>(bytes);
  if (length <= N) {
    if (heap_) {
      std::memmove(inline_, src ? src : heap_, length);
      std::free(heap_);
      heap_ = nullptr;
      capacity_ = N;
    } else if (src) {
      std::memmove(inline_, src, length);
    }
    inline_[length] = 0;
    length_ = length;
    return 0;
  }
  if (!heap_ || length > capacity_) {
    // Grow by half the new length so that repeated appends stay linear. The sum is
    // taken in 64 bits: a content near 4 GB must fail, not wrap to a tiny block.
    std::uint64_t cap = std::uint64_t(length) + length / 2;
    if (cap >= UINT32_MAX) cap = UINT32_MAX - 1;
    if (cap < length) return core_error::kOutOfMemory;
    char* block;
    if (src || !heap_) {
      block = static_cast<char*>(std::malloc(cap + 1));
      if (!block) return core_error::kOutOfMemory;
      if (src)
        std::memcpy(block, src, length);
      else
        std::memcpy(block, inline_, length_);
      std::free(heap_);
    } else {
      block = static_cast<char*>(std::realloc(heap_, cap + 1));
      if (!block) return core_error::kOutOfMemory;
    }
    heap_ = block;
    capacity_ = static_cast<std::uint32_t>(cap);
  } else if (src) {
    std::memmove(heap_, src, length);
  }
  heap_[length] = 0;
  length_ = length;
  return 0;
}

template <std::uint32_t N>
int DynStrTemplate<N>::Append(const void* bytes, std::uint32_t count) {
  if (count == 0 || !bytes) return 0;
  const std::uint32_t old = length_;
  if (std::uint64_t(old) + count >= UINT32_MAX) return core_error::kOutOfMemory;
  // The bytes may be part of this very string, whose block Set may move.
  const char* src = static_cast<const char*>(bytes);
  const char* base = Data();
  const bool inside = src >= base && src < base + old;
  const std::size_t offset = inside ? std::size_t(src - base) : 0;
  if (int rc = Set(old + count)) return rc;
  if (inside) src = Data() + offset;
  std::memmove(Data() + old, src, count);
  return 0;
}

class DynStr : public DynStrTemplate<99> {
 public:
  // Appends exactly n bytes: the last min(length, n) input bytes, last first, then
  // zero bytes up to n (a big-endian integer as a little-endian field). Nothing for
  // n <= 0. 0 or 200. Defined by the TLS core (net/tls).
  int AppendReversed(const void* bytes, std::int32_t length, std::int32_t n);
};
class DynStr20 : public DynStrTemplate<20> {};
class DynStr30 : public DynStrTemplate<30> {};
class DynStr50 : public DynStrTemplate<50> {};

// Mail header texts: cutting a header line and folding a value (DynStrJ.cpp).
class DynStrRFC822 : public DynStr {
 public:
  // The value of the held header line "name: value", cut in place: the colon
  // becomes a NUL and one blank after it is skipped. A continuation line (first
  // byte below 0x21) gives the text after that byte; no colon gives the empty
  // text; an empty string gives nullptr.
  char* HeaderValue();
  // The string becomes the bytes folded to `width`: CR and LF become blanks; past
  // width - 1 bytes a line ends at the next comma (kept) or blank or TAB (dropped)
  // with CR LF TAB. Width 0 folds nothing.
  int Fold(const void* bytes, std::uint32_t count, std::uint32_t width);
  int SetFolded(const char* text, std::uint32_t width);
};

// Japanese mail texts: Shift_JIS (the local text) to ISO-2022-JP and back, and the
// encoded words ("=?ISO-2022-JP?B?...?=") of header values (DynStrJ.cpp).
class DynStrJ : public DynStrRFC822 {
 public:
  // A Shift_JIS pair to its JIS X 0208 row and cell plus 0x20, and back.
  static void SjisPairToJis(std::uint8_t& lead, std::uint8_t& trail);
  static void JisPairToSjis(std::uint8_t& first, std::uint8_t& second);
  // The Shift_JIS pair of the full-width form of the half-width katakana at `text`,
  // combined with a following voiced or semi-voiced mark where JIS X 0208 has the
  // combined character; true when that mark was used.
  static bool HalfToFullKana(const char* text, std::uint8_t& lead, std::uint8_t& trail);
  int AppendKanjiIn();  // ESC $ B
  int AppendAsciiIn();  // ESC ( B
  // Appends the ISO-2022-JP form of a Shift_JIS text (ending in ASCII mode).
  int ToJIS(const char* text);
  // Appends the Shift_JIS form of an ISO-2022-JP text.
  int FromJIS(const char* text);
  // Appends the text as B encoded words of at most 75 characters each, split at
  // character boundaries, each a complete ISO-2022-JP text; `separator` goes
  // between two words. CR and LF are encoded as blanks.
  int EncodeWord(const char* text, const char* separator = " ");
  // Appends the MIME parameter name="value"; with mode 1 a value with a byte of
  // 0x80 or above goes on its own line as encoded words.
  int AppendHeaderParam(const char* name, const void* value, std::uint32_t length, int mode);
  // Append the Shift_JIS text of one encoded word ("=?" through "?=").
  int DecodeBWord(const char* word, std::uint32_t length);
  int DecodeQWord(const char* word, std::uint32_t length);
  // Appends the text with every ISO-2022-JP encoded word decoded.
  int DecodeWords(const char* text);
  int SetDecoded(const char* text);
};

// Mail header values in header form: address lists and free text (DynStrJ.cpp).
// With the flag 1 the Japanese parts become encoded words; both fold to `width`.
class DynStrJRFC822 : public DynStrJ {
 public:
  int EncodeAddressList(const char* text, std::uint32_t width, int flag);
  int EncodeText(const char* text, std::uint32_t width, int flag);
};

// True when a byte of the text is 0x80 or above.
bool HasHighBitChar(const char* text);
// The first place in the text where the pattern follows, compared without regard
// to letter case; nullptr when there is none or the text is empty.
const char* StrFindNoCase(const char* text, const char* pattern);

// Certificates, keys and encoded words: base64 text decoded in place.
class DynStrPEM : public DynStrJ {
 public:
  // Decodes the base64 text held in the string into the string itself: bytes
  // outside the standard alphabet are skipped, decoding stops at the end or at the
  // first "=". The length becomes the number of decoded bytes. 0 (or 200).
  int Base64Decode();
  // True when any of the bytes is 0x80 or above.
  static bool IsBinary(const void* bytes, std::uint32_t count);
  // The DER bytes of a certificate or key given as DER, PEM text (the block
  // named by the label) or bare base64. 0 or 200. Defined by the TLS core (net/tls).
  int Extract(const char* label, const void* bytes, std::uint32_t length);
};

// A text with its UTF-16 form for the certificate and key functions that take wide
// characters. The bytes are Windows-1252, the program's one 8-bit code page.
class DynStrW : public DynStr {
 public:
  // The content converted to a NUL-terminated UTF-16 text, kept in `Wide`; the
  // empty text for an empty content or when the block cannot be had.
  const char16_t* WideText();
  DynStr Wide;
};

// The work strings of the CRAM-MD5 answer: the answer itself and a second string.
class DynStrCramMd5 : public DynStr {
 public:
  DynStr Work;
};

// A list of byte strings packed into one string. Each entry: its length in three
// big-endian bytes, its bytes, a NUL. Entry k starts where entry k-1 ends.
class DynStrSeq {
 public:
  // The longest entry the three length bytes can describe.
  static constexpr std::uint32_t kMaxEntry = 0xFFFFFF;

  std::uint32_t Count() const { return count_; }
  // Appends an entry; without bytes the entry's bytes are left unwritten.
  // 200 when the string cannot grow or the entry is longer than kMaxEntry.
  int Add(const void* bytes, std::uint32_t length);
  int AddText(const char* text);
  // Entry n's bytes (a NUL follows them); the empty text for n at or past Count.
  const char* Item(std::uint32_t n) const;
  // Replaces entry n; 432 for n at or past Count (nothing changes).
  int Set(std::uint32_t n, const void* bytes, std::uint32_t length);
  int SetText(std::uint32_t n, const char* text);
  // Cuts the list to n entries, or adds empty entries up to n.
  int SetCount(std::uint32_t n);
  // Writes one entry at the offset of the packed string (which must have room).
  void WriteEntry(std::uint32_t offset, const void* bytes, std::uint32_t length);
  // The packed bytes.
  const DynStr& Packed() const { return packed_; }

 private:
  std::uint32_t Offset(std::uint32_t n) const;
  std::uint32_t EntryLength(std::uint32_t offset) const;

  std::uint32_t count_ = 0;
  DynStr packed_;
};
