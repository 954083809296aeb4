#include "net/tls/Pem.h"

#include <cstring>
#include <string_view>

#include "net/core/Encoders.h"

namespace {

// The first line of the text that opens with "-----BEGIN", as an offset; npos when none.
std::size_t BeginLine(const char* text, std::size_t length) {
  static const char kBegin[] = "-----BEGIN";
  for (std::size_t i = 0; i + sizeof kBegin - 1 <= length; ++i) {
    if ((i == 0 || text[i - 1] == '\n' || text[i - 1] == '\r') &&
        std::memcmp(text + i, kBegin, sizeof kBegin - 1) == 0)
      return i;
  }
  return std::string_view::npos;
}

// From p on, where the line ends: the first LF, a CR not followed by LF, or the end.
std::size_t LineBreak(const char* text, std::size_t length, std::size_t p) {
  for (; p < length; ++p) {
    if (text[p] == '\n') return p;
    if (text[p] == '\r' && (p + 1 >= length || text[p + 1] != '\n')) return p;
  }
  return length;
}

}  // namespace

int DynStrPEM::Extract(const char* label, const void* bytes, std::uint32_t length) {
  if (IsBinary(bytes, length)) return Set(length, bytes);
  // The text ends at its first zero byte.
  const void* nul = std::memchr(bytes, 0, length);
  if (nul) length = std::uint32_t(static_cast<const char*>(nul) - static_cast<const char*>(bytes));
  if (int rc = Set(length, bytes)) return rc;
  const std::string_view text(Data(), Length());
  std::size_t from = std::string_view::npos;
  const std::size_t at = label && *label ? text.find(label) : std::string_view::npos;
  if (at != std::string_view::npos) {
    from = LineBreak(Data(), Length(), at);
  } else {
    // Without the label: armoured text loses its BEGIN line; bare base64 stays whole.
    const std::size_t begin = BeginLine(Data(), Length());
    if (begin != std::string_view::npos) from = LineBreak(Data(), Length(), begin);
  }
  if (from != std::string_view::npos)
    if (int rc = DropFront(std::uint32_t(from))) return rc;
  const std::string_view rest(Data(), Length());
  const std::size_t end = rest.find("---");
  if (end != std::string_view::npos)
    if (int rc = Set(std::uint32_t(end))) return rc;
  return Base64Decode();
}

int PEMEncode(DynStr& output, const char* label, const void* bytes, std::uint32_t count) {
  output.Set(0);
  int rc = 0;
  if ((rc = output.AppendText("-----BEGIN ")) || (rc = output.AppendText(label)) ||
      (rc = output.AppendText("-----\r\n")) || (rc = Base64Encode(output, bytes, count, true)) ||
      (rc = output.AppendText("\r\n-----END ")) || (rc = output.AppendText(label)) ||
      (rc = output.AppendText("-----\r\n"))) {
    output.Clear();
    return rc;
  }
  return 0;
}

int DynStr::AppendReversed(const void* bytes, std::int32_t length, std::int32_t n) {
  if (n <= 0) return 0;
  if (length < 0) length = 0;
  const std::uint8_t* in = static_cast<const std::uint8_t*>(bytes);
  const std::int32_t take = length < n ? length : n;
  const std::uint32_t old = Length();
  if (int rc = Set(old + std::uint32_t(n))) return rc;
  char* out = Data() + old;
  for (std::int32_t i = 0; i < take; ++i) out[i] = static_cast<char>(in[length - 1 - i]);
  std::memset(out + take, 0, std::size_t(n - take));
  return 0;
}

ASNWrap::Pos ASNWrap::ReadLength(Pos p, std::int64_t available, std::uint32_t* length) {
  if (!p || available < 1) return nullptr;
  const std::uint8_t first = p[0];
  if (first < 0x80) {
    *length = first;
    return p + 1;
  }
  const int n = first - 0x80;
  if (n == 0 || n > 4 || available < 1 + n) return nullptr;
  std::uint32_t v = 0;
  for (int i = 1; i <= n; ++i) v = (v << 8) | p[i];
  *length = v;
  return p + 1 + n;
}

ASNWrap::Pos ASNWrap::ReadTag(Pos p, std::int32_t* count, std::uint8_t* tag) {
  if (!p || *count <= 0 || (p[0] & 0x1F) == 0x1F) return nullptr;
  std::uint32_t length = 0;
  Pos content = ReadLength(p + 1, *count - 1, &length);
  if (!content) return nullptr;
  const std::uint64_t total = std::uint64_t(content - p) + length;
  if (total > std::uint64_t(*count)) return nullptr;
  if (tag) *tag = p[0];
  *count = std::int32_t(length);
  return content;
}

ASNWrap::Pos ASNWrap::ReadInteger(Pos p, std::int32_t* count, std::uint8_t* tag, std::int32_t* value,
                                  int width) {
  if (width != 4) return nullptr;
  std::int32_t length = *count;
  std::uint8_t t = 0;
  Pos content = ReadTag(p, &length, &t);
  if (!content) return nullptr;
  if (length > 5 || (length == 5 && content[0] != 0)) return nullptr;
  *count -= std::int32_t(content - p) + length;
  std::uint32_t v = (length > 0 && (content[0] & 0x80)) ? 0xFFFFFFFFu : 0;
  for (std::int32_t i = 0; i < length; ++i) v = (v << 8) | content[i];
  if (tag) *tag = t;
  *value = static_cast<std::int32_t>(v);
  return content + length;
}

std::uint32_t ASNWrap::ElementSize(Pos p, std::int32_t available) {
  if (!p || available < 2) return 0;
  if (p[1] >= 0x80 && available < (p[1] - 0x80) + 2) return 0;
  std::uint32_t length = 0;
  Pos content = ReadLength(p + 1, available - 1, &length);
  if (!content) return 0;
  const std::uint64_t total = std::uint64_t(content - p) + length;
  return total <= std::uint64_t(available) ? std::uint32_t(total) : 0;
}

int ASNWrap::StripHeader(std::uint8_t* tag) {
  std::int32_t count = std::int32_t(Length() > INT32_MAX ? INT32_MAX : Length());
  std::uint8_t t = 0;
  Pos content = ReadTag(Begin(), &count, &t);
  if (!content) return der_error::kMalformed;
  // The content where it lies, whatever follows the element.
  if (int rc = Set(std::uint32_t(count), content)) return rc;
  if (tag) *tag = t;
  return 0;
}

int ASNWrap::Seek(int index, Pos* p, std::int32_t* available) const {
  *p = Begin();
  *available = std::int32_t(Length() > INT32_MAX ? INT32_MAX : Length());
  for (int i = 0; i < index; ++i) {
    const std::uint32_t size = ElementSize(*p, *available);
    if (size == 0) return der_error::kMalformed;
    *available -= std::int32_t(size);
    *p += size;
  }
  if (ElementSize(*p, *available) == 0) return der_error::kMissing;
  return 0;
}

int ASNWrap::Element(int index, DynStr& out, std::uint8_t* tag) {
  Pos p;
  std::int32_t available;
  if (int rc = Seek(index, &p, &available)) return rc;
  std::uint8_t t = 0;
  Pos content = ReadTag(p, &available, &t);
  if (!content) return der_error::kMalformed;
  if (tag) *tag = t;
  return out.Set(std::uint32_t(available), content);
}

int ASNWrap::ElementInteger(int index, std::int32_t* value, std::uint8_t* tag) {
  Pos p;
  std::int32_t available;
  if (int rc = Seek(index, &p, &available)) return rc;
  if (!ReadInteger(p, &available, tag, value, 4)) return der_error::kMalformed;
  return 0;
}
