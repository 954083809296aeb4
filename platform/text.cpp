/*
 * Converts text between Windows-1252, UTF-8, UTF-16 and a marked form: Windows-1252 bytes in which
 * a character the code page lacks stands as "<U+4F8B>". DecodeUtf8 and ByteOf do the groundwork
 * for the conversions out of UTF-8, the validity check and the refusal message. PathText writes
 * the marked form, and MarkAt recognises its marks for ShownText, LowerText and PathTextCutLength,
 * so the writer and the reader must agree on what counts as a mark. The functions take their input
 * as arguments and can be called in any order; the one thing kept between calls is the locale used
 * for lower-casing.
 */
#include "platform/text.h"

#include <locale.h>
#include <wctype.h>

#include <cstdint>
#include <cstdio>
#include <optional>

namespace platform {

std::string ToLowerAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = ToLowerAscii(c);
  return out;
}

// Only a to z change. Bytes from 0x80 up fall outside the range whether char is signed or not, so
// UTF-8 sequences and Windows-1252 letters pass through untouched.
std::string ToUpperAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
  // Equal lengths are what lets the loop index b with a's bound.
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (ToLowerAscii(a[i]) != ToLowerAscii(b[i])) return false;
  return true;
}

// The result is a view into the caller's bytes and lives no longer than they do. Text of blanks
// alone gives an empty view: the first loop runs b up to e and the second then has nothing to do.
std::string_view TrimBlanks(std::string_view s) {
  std::size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t')) --e;
  return s.substr(b, e - b);
}

namespace {

// Code points of bytes 0x80..0x9F; the five unassigned bytes keep their C1 value.
constexpr char16_t kHigh[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// The size of cp picks one to four bytes, the lead byte holding the top bits and each later byte
// six more: 0x20AC becomes E2 82 AC.
void AppendUtf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// A result of '?' is ambiguous: it is both the answer for a code point without a byte and the byte
// of a real question mark. Callers that must tell them apart look at cp < 0x80 as well. U+0080 has
// no byte here, since that place in the table holds 0x20AC.
char ByteOf(std::uint32_t cp) {
  if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF)) return static_cast<char>(cp);
  for (int i = 0; i < 32; ++i)
    if (kHigh[i] == cp) return static_cast<char>(0x80 + i);
  return '?';
}

}  // namespace

std::string Cp1252ToUtf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (unsigned char c : s) {
    if (c < 0x80)
      out += static_cast<char>(c);
    else if (c < 0xA0)
      AppendUtf8(out, kHigh[c - 0x80]);
    else
      AppendUtf8(out, c);
  }
  return out;
}

namespace {

// The code point of the UTF-8 sequence at s[i] and its length in bytes; nothing
// (length 1) for a byte that starts no valid sequence.
std::optional<std::uint32_t> DecodeUtf8(std::string_view s, std::size_t i, int& len) {
  // The byte at i is read unchecked, so i must be below s.size().
  const unsigned char c = static_cast<unsigned char>(s[i]);
  std::uint32_t cp = 0;
  len = 1;
  if (c < 0x80) return c;
  if ((c & 0xE0) == 0xC0) len = 2, cp = c & 0x1F;
  else if ((c & 0xF0) == 0xE0) len = 3, cp = c & 0x0F;
  else if ((c & 0xF8) == 0xF0) len = 4, cp = c & 0x07;
  else return std::nullopt;
  // A sequence cut off by the end of the text fails here, before any byte past the end is read.
  bool ok = i + len <= s.size();
  for (int k = 1; ok && k < len; ++k) {
    const unsigned char cc = static_cast<unsigned char>(s[i + k]);
    if ((cc & 0xC0) != 0x80) ok = false;
    else cp = (cp << 6) | (cc & 0x3F);
  }
  static constexpr std::uint32_t kMin[5] = {0, 0, 0x80, 0x800, 0x10000};
  // The minimum for each length refuses overlong forms: C0 AF would decode to 0x2F, below 0x80.
  // Surrogates and values above 0x10FFFF are refused too. Setting len back to 1 makes callers go
  // on at the very next byte, so a valid character after a broken one is still found.
  if (!ok || cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    len = 1;
    return std::nullopt;
  }
  return cp;
}

}  // namespace

std::string Utf8ToCp1252(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    int len = 1;
    const std::optional<std::uint32_t> cp = DecodeUtf8(s, i, len);
    out += cp ? ByteOf(*cp) : '?';
    i += static_cast<std::size_t>(len);
  }
  return out;
}

bool IsValidUtf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    int len = 1;
    if (!DecodeUtf8(s, i, len)) return false;
    i += static_cast<std::size_t>(len);
  }
  return true;
}

// Malformed input is reported as U+FFFD, so a caller gets a character to name in that case too.
std::optional<char32_t> FirstNotInCp1252(std::string_view utf8) {
  for (std::size_t i = 0; i < utf8.size();) {
    int len = 1;
    const std::optional<std::uint32_t> cp = DecodeUtf8(utf8, i, len);
    if (!cp) return U'\uFFFD';
    // The test for 0x80 keeps a genuine '?' from being taken for a character without a byte.
    if (*cp >= 0x80 && ByteOf(*cp) == '?') return static_cast<char32_t>(*cp);
    i += static_cast<std::size_t>(len);
  }
  return std::nullopt;
}

namespace {

// "U+4F8B": a code point as the marks and the refusal name it.
std::string CodeText(std::uint32_t cp) {
  char code[16];
  std::snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(cp));
  return code;
}

// Four digits at least and six at most for a valid code point, so a mark is 8 to 10 bytes long;
// MarkAt and PathTextCutLength rely on those limits.
std::string Mark(std::uint32_t cp) { return "<" + CodeText(cp) + ">"; }

// The code point of a mark PathText writes at s[i] and the mark's length; nothing
// for anything else, a mark of a letter Windows-1252 holds included.
std::optional<std::uint32_t> MarkAt(std::string_view s, std::size_t i, std::size_t& len) {
  if (s.compare(i, 3, "<U+") != 0) return std::nullopt;
  const std::size_t close = s.find('>', i + 3);
  // Six digits at most also keep cp from overflowing in the loop below.
  if (close == std::string_view::npos || close - (i + 3) < 4 || close - (i + 3) > 6) return std::nullopt;
  std::uint32_t cp = 0;
  for (std::size_t k = i + 3; k < close; ++k) {
    const char c = s[k];
    if (c >= '0' && c <= '9') cp = cp * 16 + static_cast<std::uint32_t>(c - '0');
    else if (c >= 'A' && c <= 'F') cp = cp * 16 + static_cast<std::uint32_t>(c - 'A' + 10);
    else return std::nullopt;
  }
  const bool written = cp == '<' || (cp >= 0x80 && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF) &&
                                     ByteOf(cp) == '?');
  // Writing the mark anew and comparing accepts only the exact spelling Mark produces:
  // "<U+004F8B>" is refused for its extra zeros, and "<U+0041>" because A has a byte of its own.
  // Such text stays ordinary text.
  if (!written || s.substr(i, close + 1 - i) != Mark(cp)) return std::nullopt;
  len = close + 1 - i;
  return cp;
}

}  // namespace

// Nothing means the text fits the field; otherwise only the first character that does not fit is
// named.
std::optional<std::string> Cp1252Refusal(std::string_view field, std::string_view utf8) {
  const std::optional<char32_t> c = FirstNotInCp1252(utf8);
  if (!c) return std::nullopt;
  return "\"" + std::string(field) + "\" cannot hold the character \"" + Mark(*c) + "\" (" + CodeText(*c) +
         ").  Only Western European (Windows-1252) characters can be saved in this field.";
}

std::string PathText(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    int len = 1;
    const std::optional<std::uint32_t> cp = DecodeUtf8(bytes, i, len);
    if (!cp) {
      out += Mark(0xFFFD);
    } else if (*cp == '<' && bytes.compare(i, 3, "<U+") == 0) {
      // A "<" that could be read as the start of a mark is itself written as one, so a name that
      // literally contains "<U+4F8B>" becomes "<U+003C>U+4F8B>" and ShownText gives the original
      // back. Any other "<" stays as it is.
      out += Mark('<');
    } else if (*cp < 0x80 || ByteOf(*cp) != '?') {
      out += *cp < 0x80 ? static_cast<char>(*cp) : ByteOf(*cp);
    } else {
      out += Mark(*cp);
    }
    i += static_cast<std::size_t>(len);
  }
  return out;
}

std::string ShownText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t plain = 0;  // the start of the text not yet converted
  for (std::size_t i = text.find('<'); i != std::string_view::npos; i = text.find('<', i + 1)) {
    std::size_t len = 0;
    const std::optional<std::uint32_t> cp = MarkAt(text, i, len);
    // A "<" that starts no mark stays in the pending run and is converted with it later.
    if (!cp) continue;
    out += Cp1252ToUtf8(text.substr(plain, i - plain));
    AppendUtf8(out, *cp);
    plain = i + len;
    // The loop searches from i + 1, so stepping back one makes it look at the byte right after the
    // mark, where another mark may begin.
    i = plain - 1;
  }
  out += Cp1252ToUtf8(text.substr(plain));
  return out;
}

char LowerCp1252(char c) {
  const unsigned char b = static_cast<unsigned char>(c);
  // 0xD7 is the multiplication sign, which sits among the capitals but has no lower case.
  if ((b >= 'A' && b <= 'Z') || (b >= 0xC0 && b <= 0xDE && b != 0xD7)) return static_cast<char>(b + 0x20);
  switch (b) {
    case 0x8A: return '\x9A';  // S caron
    case 0x8C: return '\x9C';  // OE
    case 0x8E: return '\x9E';  // Z caron
    case 0x9F: return '\xFF';  // Y diaeresis
    default: return c;
  }
}

namespace {

// The lower case of a letter beyond Windows-1252, from the C library's Unicode tables
// (the letter itself where the system has none).
std::uint32_t LowerCodePoint(std::uint32_t cp) {
  // Made once, on the first call, and kept; a fixed locale keeps the result independent of the one
  // the process has set.
  static const locale_t unicode = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t{});
  if (!unicode) return cp;
  const wint_t lower = towlower_l(static_cast<wint_t>(cp), unicode);
  return lower > 0 && lower <= 0x10FFFF ? static_cast<std::uint32_t>(lower) : cp;
}

}  // namespace

std::string LowerText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    std::size_t len = 0;
    // A mark is taken whole, because lowering its bytes one by one would give "<u+4f8b>", which
    // MarkAt no longer recognises.
    if (const std::optional<std::uint32_t> cp = text[i] == '<' ? MarkAt(text, i, len) : std::nullopt) {
      const std::uint32_t lower = LowerCodePoint(*cp);
      // The lower case may have a byte although the capital had none: where the tables turn U+212A
      // into k, the mark shrinks to that one letter. The mark of "<" stays a mark.
      const char byte = lower < 0x80 ? static_cast<char>(lower) : ByteOf(lower);
      // A letter whose lower case Windows-1252 holds reads as PathText would write it.
      out += lower != '<' && byte != '?' ? std::string(1, LowerCp1252(byte)) : Mark(lower);
      i += len;
    } else {
      out += LowerCp1252(text[i]);
      ++i;
    }
  }
  return out;
}

// The longest length up to n that splits no character: for "a" followed by E2 82 AC and n = 3 it
// is 1. A byte that starts no valid sequence counts as one character.
std::size_t Utf8CutLength(std::string_view utf8, std::size_t n) {
  if (n >= utf8.size()) return utf8.size();
  std::size_t kept = 0;
  while (kept < n) {
    int len = 1;
    DecodeUtf8(utf8, kept, len);
    if (kept + static_cast<std::size_t>(len) > n) break;
    kept += static_cast<std::size_t>(len);
  }
  return kept;
}

// As Utf8CutLength, but for marked text, where a mark must not be split: "ab<U+4F8B>" cut at 5
// gives 2.
std::size_t PathTextCutLength(std::string_view text, std::size_t n) {
  if (n >= text.size()) return text.size();
  // A mark is at most "<U+10FFFF>": only a "<" that near the cut can start one across it.
  for (std::size_t i = n > 9 ? n - 9 : 0; i < n; ++i) {
    std::size_t len = 0;
    if (text[i] == '<' && MarkAt(text, i, len) && i + len > n) return i;
  }
  return n;
}

// The text is judged as a whole: the bytes C3 A9 are valid UTF-8 and stay, while a single E9 is
// not and is converted from Windows-1252 to C3 A9.
std::string FileNameText(std::string_view text) {
  return IsValidUtf8(text) ? std::string(text) : Cp1252ToUtf8(text);
}

std::string Utf16ToUtf8(const char16_t* text) {
  std::string out;
  if (!text) return out;
  for (const char16_t* p = text; *p; ++p) {
    std::uint32_t cp = *p;
    // Reading p[1] stays within the text, since *p is not the terminator. A pair joins into one
    // code point: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
    if (cp >= 0xD800 && cp < 0xDC00 && p[1] >= 0xDC00 && p[1] < 0xE000) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (std::uint32_t(p[1]) - 0xDC00);
      ++p;
    }
    if (cp < 0x80) {
      out += char(cp);
    } else if (cp < 0x800) {
      out += char(0xC0 | (cp >> 6));
      out += char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += char(0xE0 | (cp >> 12));
      out += char(0x80 | ((cp >> 6) & 0x3F));
      out += char(0x80 | (cp & 0x3F));
    } else {
      out += char(0xF0 | (cp >> 18));
      out += char(0x80 | ((cp >> 12) & 0x3F));
      out += char(0x80 | ((cp >> 6) & 0x3F));
      out += char(0x80 | (cp & 0x3F));
    }
  }
  return out;
}

}  // namespace platform
