#include "net/core/DynStr.h"

#include <cstring>
#include <string>

#include "platform/base64.h"
#include "platform/text.h"

int DynStrPEM::Base64Decode() {
  // The text ends at its first zero byte or its first "=", whichever comes first;
  // bytes outside the alphabet (line breaks, blanks, dashes) are skipped.
  const char* text = Data();
  std::size_t end = ::strnlen(text, Length());
  const char* pad = static_cast<const char*>(std::memchr(text, '=', end));
  // A "=" right after the first character of a group: the byte that character began
  // counts (its six bits and two zero bits). Read before the decoding overwrites them.
  int lone = -1;
  if (pad) {
    end = static_cast<std::size_t>(pad - text);
    std::size_t digits = 0;
    int last = 0;
    for (std::size_t i = 0; i < end; ++i) {
      const int v = platform::base64::kStandard.values[static_cast<unsigned char>(text[i])];
      if (v < 0) continue;
      ++digits;
      last = v;
    }
    if (digits % 4 == 1) lone = last;
  }
  std::size_t n = platform::base64::Decode(text, end, Data(), {platform::base64::Outside::Skip, platform::base64::Pad::Stop});
  if (lone >= 0) Data()[n++] = static_cast<char>(lone << 2);
  return Set(static_cast<std::uint32_t>(n));
}

bool DynStrPEM::IsBinary(const void* bytes, std::uint32_t count) {
  const unsigned char* p = static_cast<const unsigned char*>(bytes);
  for (std::uint32_t i = 0; i < count; ++i)
    if (p[i] >= 0x80) return true;
  return false;
}

const char16_t* DynStrW::WideText() {
  static const char16_t kEmpty[1] = {0};
  if (Length() == 0) {
    Wide.Clear();
    return kEmpty;
  }
  // Every Windows-1252 character lies in the Basic Multilingual Plane, so its UTF-8
  // form has at most three bytes and one UTF-16 unit.
  const std::string utf8 = platform::Cp1252ToUtf8(std::string_view(Data(), Length()));
  const std::uint32_t count = Length();
  if (Wide.Set(count * 2 + 2) != 0) return kEmpty;
  char* out = Wide.Data();
  std::uint32_t units = 0;
  for (std::size_t i = 0; i < utf8.size(); ++units) {
    const unsigned char c = static_cast<unsigned char>(utf8[i]);
    char16_t unit;
    if (c < 0x80) {
      unit = c;
      i += 1;
    } else if (c < 0xE0) {
      unit = char16_t(((c & 0x1F) << 6) | (utf8[i + 1] & 0x3F));
      i += 2;
    } else {
      unit = char16_t(((c & 0x0F) << 12) | ((utf8[i + 1] & 0x3F) << 6) | (utf8[i + 2] & 0x3F));
      i += 3;
    }
    // Byte-wise stores: the block carries no alignment promise for char16_t.
    std::memcpy(out + 2 * units, &unit, 2);
  }
  out[units * 2] = 0;
  out[units * 2 + 1] = 0;
  return reinterpret_cast<const char16_t*>(out);
}

std::uint32_t DynStrSeq::EntryLength(std::uint32_t offset) const {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(packed_.Data()) + offset;
  return (std::uint32_t(p[0]) << 16) | (std::uint32_t(p[1]) << 8) | p[2];
}

std::uint32_t DynStrSeq::Offset(std::uint32_t n) const {
  std::uint32_t offset = 0;
  for (std::uint32_t k = 0; k < n; ++k) offset += EntryLength(offset) + 4;
  return offset;
}

void DynStrSeq::WriteEntry(std::uint32_t offset, const void* bytes, std::uint32_t length) {
  char* p = packed_.Data() + offset;
  p[0] = static_cast<char>((length >> 16) & 0xFF);
  p[1] = static_cast<char>((length >> 8) & 0xFF);
  p[2] = static_cast<char>(length & 0xFF);
  if (bytes) std::memmove(p + 3, bytes, length);
  p[3 + length] = 0;
}

int DynStrSeq::Add(const void* bytes, std::uint32_t length) {
  // A longer entry would be written with a wrong length and corrupt every entry
  // behind it, so it is refused.
  if (length > kMaxEntry) return core_error::kOutOfMemory;
  const std::uint32_t end = packed_.Length();
  if (int rc = packed_.Set(end + length + 4)) return rc;
  WriteEntry(end, bytes, length);
  ++count_;
  return 0;
}

int DynStrSeq::AddText(const char* text) {
  return Add(text, text ? static_cast<std::uint32_t>(std::strlen(text)) : 0);
}

const char* DynStrSeq::Item(std::uint32_t n) const {
  if (n >= count_) return "";
  return packed_.Data() + Offset(n) + 3;
}

int DynStrSeq::Set(std::uint32_t n, const void* bytes, std::uint32_t length) {
  if (n >= count_) return core_error::kIndexOutOfRange;
  if (length > kMaxEntry) return core_error::kOutOfMemory;
  const std::uint32_t at = Offset(n);
  const std::uint32_t old = EntryLength(at);
  const std::uint32_t total = packed_.Length();
  const std::uint32_t next = at + old + 4;
  const std::uint32_t newTotal = total - old + length;
  // The new bytes may come from this list; keep a copy when the move would
  // overwrite them before they are written.
  DynStr copy;
  const char* base = packed_.Data();
  const char* src = static_cast<const char*>(bytes);
  if (src && src >= base && src < base + total) {
    if (int rc = copy.Set(length, src)) return rc;
    src = copy.Data();
  }
  if (newTotal > total)
    if (int rc = packed_.Set(newTotal)) return rc;
  if (next < total) std::memmove(packed_.Data() + at + length + 4, packed_.Data() + next, total - next);
  if (newTotal < total) packed_.Set(newTotal);
  WriteEntry(at, src, length);
  return 0;
}

int DynStrSeq::SetText(std::uint32_t n, const char* text) {
  return Set(n, text, text ? static_cast<std::uint32_t>(std::strlen(text)) : 0);
}

int DynStrSeq::SetCount(std::uint32_t n) {
  if (n < count_) {
    if (int rc = packed_.Set(Offset(n))) return rc;
    count_ = n;
  }
  while (count_ < n)
    if (int rc = Add(nullptr, 0)) return rc;
  return 0;
}
