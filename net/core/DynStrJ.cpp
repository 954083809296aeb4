// Japanese mail texts and header values: Shift_JIS <-> ISO-2022-JP, RFC 2047
// encoded words, folding, address lists and free-text header values.
#include <cstring>
#include <strings.h>

#include "net/core/DynStr.h"
#include "net/core/Encoders.h"

namespace {

using Byte = std::uint8_t;

constexpr char kWordStart[] = "=?ISO-2022-JP?B?";
constexpr char kWordEnd[] = "?=";
// The encoded text of a word starts after "=?ISO-2022-JP?B?".
constexpr std::uint32_t kWordTextStart = 16;
// The longest ISO-2022-JP text whose word stays within 75 characters: 42 bytes are
// 56 base64 characters, and the word adds 18 characters around them.
constexpr std::uint32_t kMaxWordJisBytes = 42;
constexpr char kFoldBreak[] = "\r\n\t";

bool IsLead(Byte c) { return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xEF); }
bool IsHalfKana(Byte c) { return c >= 0xA1 && c <= 0xDF; }
bool IsFoldPoint(Byte c) { return c == ' ' || c == '\t' || c == ','; }
bool IsLineBreak(Byte c) { return c == '\r' || c == '\n'; }

// Shift_JIS pairs of the full-width forms of the half-width katakana 0xA1-0xDF.
constexpr std::uint16_t kFullKana[63] = {
    0x8142, 0x8175, 0x8176, 0x8141, 0x8145, 0x8392, 0x8340, 0x8342,  // A1-A8
    0x8344, 0x8346, 0x8348, 0x8383, 0x8385, 0x8387, 0x8362, 0x815B,  // A9-B0
    0x8341, 0x8343, 0x8345, 0x8347, 0x8349, 0x834A, 0x834C, 0x834E,  // B1-B8
    0x8350, 0x8352, 0x8354, 0x8356, 0x8358, 0x835A, 0x835C, 0x835E,  // B9-C0
    0x8360, 0x8363, 0x8365, 0x8367, 0x8369, 0x836A, 0x836B, 0x836C,  // C1-C8
    0x836D, 0x836E, 0x8371, 0x8374, 0x8377, 0x837A, 0x837D, 0x837E,  // C9-D0
    0x8380, 0x8381, 0x8382, 0x8384, 0x8386, 0x8388, 0x8389, 0x838A,  // D1-D8
    0x838B, 0x838C, 0x838D, 0x838F, 0x8393, 0x814A, 0x814B,          // D9-DF
};

// Bytes appended to a string through a small buffer: converting a long text one
// character at a time would otherwise grow the string once per character.
class Batch {
 public:
  explicit Batch(DynStr& out) : out_(out) {}
  bool Put(const void* bytes, std::size_t n) {
    if (used_ + n > sizeof buffer_ && !Flush()) return false;
    std::memcpy(buffer_ + used_, bytes, n);
    used_ += n;
    return true;
  }
  bool Flush() {
    const bool ok = out_.Append(buffer_, std::uint32_t(used_)) == 0;
    used_ = 0;
    return ok;
  }

 private:
  DynStr& out_;
  char buffer_[4096];
  std::size_t used_ = 0;
};

// The ISO-2022-JP form of the Shift_JIS character at p, written to `out` (at most
// 8 bytes), switching `kanji` mode as needed. Returns the source bytes used, 0 when
// the text ends at p (a NUL, or a lead byte without its trail).
int JisChar(const Byte* p, bool& kanji, char* out, int& produced) {
  const Byte c = p[0];
  produced = 0;
  if (c == 0) return 0;
  Byte pair[2];
  int used;
  if (IsLead(c)) {
    if (p[1] == 0) return 0;
    pair[0] = c;
    pair[1] = p[1];
    used = 2;
    if (p[1] < 0x40 || p[1] > 0xFC) {
      // Not a pair this code converts: both bytes as they are, mode unchanged.
      std::memcpy(out, pair, 2);
      produced = 2;
      return used;
    }
    DynStrJ::SjisPairToJis(pair[0], pair[1]);
  } else if (IsHalfKana(c)) {
    used = DynStrJ::HalfToFullKana(reinterpret_cast<const char*>(p), pair[0], pair[1]) ? 2 : 1;
    DynStrJ::SjisPairToJis(pair[0], pair[1]);
  } else {
    if (kanji) {
      std::memcpy(out, "\x1B(B", 3);
      produced = 3;
      kanji = false;
    }
    out[produced++] = static_cast<char>(c);
    return 1;
  }
  if (!kanji) {
    std::memcpy(out, "\x1B$B", 3);
    produced = 3;
    kanji = true;
  }
  std::memcpy(out + produced, pair, 2);
  produced += 2;
  return used;
}

// Appends "=?ISO-2022-JP?B?", the base64 of the bytes and "?=".
int AppendWord(DynStr& out, const DynStr& jis) {
  if (int rc = out.AppendText(kWordStart)) return rc;
  if (int rc = Base64Encode(out, jis.Data(), jis.Length(), false)) return rc;
  return out.AppendText(kWordEnd);
}

// Appends a segment as encoded words when it holds a byte of 0x80 or above, else as
// it is; empties it.
int CloseSegment(DynStrJ& out, DynStr& segment, const char* separator) {
  int rc = DynStrPEM::IsBinary(segment.Data(), segment.Length())
               ? out.EncodeWord(segment.Data(), separator)
               : out.Append(segment.Data(), segment.Length());
  segment.Clear();
  return rc;
}

// True when the next word (after blanks, up to a blank, TAB, line break or comma)
// holds a byte of 0x80 or above, so that it will be an encoded word.
bool NextWordIsJapanese(const Byte* p) {
  while (*p == ' ' || *p == '\t' || IsLineBreak(*p)) ++p;
  for (; *p && !IsFoldPoint(*p) && !IsLineBreak(*p); ++p)
    if (*p >= 0x80) return true;
  return false;
}

// True when, after blanks and TABs, a run of Japanese characters of an address
// list starts.
bool StartsRun(const Byte* p) {
  while (*p == ' ' || *p == '\t') ++p;
  return IsLead(*p) || IsHalfKana(*p);
}

}  // namespace

bool HasHighBitChar(const char* text) {
  for (const Byte* p = reinterpret_cast<const Byte*>(text); *p; ++p)
    if (*p >= 0x80) return true;
  return false;
}

const char* StrFindNoCase(const char* text, const char* pattern) {
  if (!text || !*text) return nullptr;
  const std::size_t n = std::strlen(pattern);
  for (const char* p = text; *p; ++p)
    if (strncasecmp(p, pattern, n) == 0) return p;
  return nullptr;
}

// ---- DynStrRFC822 ----

char* DynStrRFC822::HeaderValue() {
  if (Length() == 0) return nullptr;
  char* line = Data();
  if (static_cast<Byte>(line[0]) < 0x21) {
    line[0] = 0;
    return line + 1;
  }
  char* colon = static_cast<char*>(std::memchr(line, ':', Length()));
  if (!colon) return line + Length();
  *colon = 0;
  return colon[1] == ' ' ? colon + 2 : colon + 1;
}

int DynStrRFC822::Fold(const void* bytes, std::uint32_t count, std::uint32_t width) {
  const Byte* in = static_cast<const Byte*>(bytes);
  // Built aside: the bytes may be this string's own.
  DynStr out;
  const std::uint64_t room = std::uint64_t(count) + (width ? std::uint64_t(count) / width * 3 : 0) + 3;
  if (room >= UINT32_MAX) return core_error::kOutOfMemory;
  if (int rc = out.Set(static_cast<std::uint32_t>(room))) return rc;
  char* o = out.Data();
  std::uint32_t used = 0;
  std::uint32_t column = 0;  // source bytes on the current line
  for (std::uint32_t i = 0; i < count; ++i) {
    // A line break inside a value would start a header line of its own.
    const Byte c = IsLineBreak(in[i]) ? Byte(' ') : in[i];
    if (width == 0 || column + 1 < width || !IsFoldPoint(c)) {
      o[used++] = static_cast<char>(c);
      ++column;
      continue;
    }
    if (c == ',') o[used++] = ',';
    if (i + 1 < count) {
      std::memcpy(o + used, kFoldBreak, 3);
      used += 3;
      column = 0;
    }
  }
  out.Set(used);
  return Set(out.Length(), out.Data());
}

int DynStrRFC822::SetFolded(const char* text, std::uint32_t width) {
  if (!text) text = "";
  return Fold(text, static_cast<std::uint32_t>(std::strlen(text)), width);
}

// ---- DynStrJ ----

void DynStrJ::SjisPairToJis(std::uint8_t& lead, std::uint8_t& trail) {
  const bool lowCell = trail < 0x9F;
  const Byte rowBase = lead < 0xA0 ? 0x70 : 0xB0;
  lead = static_cast<Byte>(((lead - rowBase) << 1) - (lowCell ? 1 : 0));
  trail = static_cast<Byte>(trail - (lowCell ? (trail > 0x7F ? 0x20 : 0x1F) : 0x7E));
}

void DynStrJ::JisPairToSjis(std::uint8_t& first, std::uint8_t& second) {
  if (first & 1)
    second = static_cast<Byte>(second + (second > 0x5F ? 0x20 : 0x1F));
  else
    second = static_cast<Byte>(second + 0x7E);
  first = static_cast<Byte>(((first + 1) >> 1) + (first < 0x5F ? 0x70 : 0xB0));
}

bool DynStrJ::HalfToFullKana(const char* text, std::uint8_t& lead, std::uint8_t& trail) {
  const Byte c = static_cast<Byte>(text[0]);
  const Byte mark = static_cast<Byte>(text[1]);
  const std::uint16_t full = kFullKana[c - 0xA1];
  lead = static_cast<Byte>(full >> 8);
  trail = static_cast<Byte>(full & 0xFF);
  if (mark == 0xDE) {
    if (c == 0xB3) {  // U + voiced mark: VU
      lead = 0x83;
      trail = 0x94;
      return true;
    }
    if ((c >= 0xB6 && c <= 0xC4) || (c >= 0xCA && c <= 0xCE)) {
      if ((trail >= 0x4A && trail <= 0x67) || (trail >= 0x6E && trail <= 0x7A)) ++trail;
      return true;
    }
  } else if (mark == 0xDF && c >= 0xCA && c <= 0xCE) {
    if (trail >= 0x6E && trail <= 0x7A) trail = static_cast<Byte>(trail + 2);
    return true;
  }
  return false;
}

int DynStrJ::AppendKanjiIn() { return Append("\x1B$B", 3); }
int DynStrJ::AppendAsciiIn() { return Append("\x1B(B", 3); }

int DynStrJ::ToJIS(const char* text) {
  const Byte* p = reinterpret_cast<const Byte*>(text);
  Batch out(*this);
  bool kanji = false;
  char piece[8];
  int produced;
  while (const int used = JisChar(p, kanji, piece, produced)) {
    if (!out.Put(piece, std::size_t(produced))) return core_error::kOutOfMemory;
    p += used;
  }
  if (kanji && !out.Put("\x1B(B", 3)) return core_error::kOutOfMemory;
  return out.Flush() ? 0 : core_error::kOutOfMemory;
}

int DynStrJ::FromJIS(const char* text) {
  const Byte* p = reinterpret_cast<const Byte*>(text);
  Batch out(*this);
  bool kanji = false;
  while (*p) {
    const Byte c = *p;
    if (c == 0x1B) {
      const Byte kind = p[1];
      if (kind == 0) break;
      if (kind == '$' || kind == '(') {
        if (p[2] == 0) break;
        kanji = kind == '$';
        p += 3;
      } else {
        kanji = kind == 'K';
        p += 2;
      }
      continue;
    }
    if (kanji && !IsLineBreak(c)) {
      if (p[1] == 0) break;
      Byte pair[2] = {c, p[1]};
      JisPairToSjis(pair[0], pair[1]);
      if (!out.Put(pair, 2)) return core_error::kOutOfMemory;
      p += 2;
      continue;
    }
    if (IsLineBreak(c)) kanji = false;  // a line end returns to ASCII
    if (!out.Put(p, 1)) return core_error::kOutOfMemory;
    ++p;
  }
  return out.Flush() ? 0 : core_error::kOutOfMemory;
}

int DynStrJ::EncodeWord(const char* text, const char* separator) {
  static const Byte kBlank[2] = {' ', 0};
  const Byte* p = reinterpret_cast<const Byte*>(text ? text : "");
  DynStrJ work;  // the ISO-2022-JP text of the word being built
  bool kanji = false;
  for (;;) {
    const std::uint32_t before = work.Length();
    const bool kanjiBefore = kanji;
    const bool lineBreak = IsLineBreak(*p);
    char piece[8];
    int produced;
    const int used = JisChar(lineBreak ? kBlank : p, kanji, piece, produced);
    if (used == 0) break;
    if (work.Append(piece, std::uint32_t(produced))) return core_error::kOutOfMemory;
    const std::uint32_t closed = work.Length() + (kanji ? 3 : 0);
    if (closed > kMaxWordJisBytes && before > 0) {
      // This character starts the next word; the word so far is closed in ASCII mode.
      work.Set(before);
      if (kanjiBefore && work.AppendAsciiIn()) return core_error::kOutOfMemory;
      if (int rc = AppendWord(*this, work)) return rc;
      if (int rc = AppendText(separator)) return rc;
      work.Clear();
      kanji = false;
      continue;
    }
    p += lineBreak ? 1 : used;
  }
  if (kanji && work.AppendAsciiIn()) return core_error::kOutOfMemory;
  return AppendWord(*this, work);
}

int DynStrJ::AppendHeaderParam(const char* name, const void* value, std::uint32_t length, int mode) {
  const Byte* v = static_cast<const Byte*>(value);
  if (mode != 1 || !DynStrPEM::IsBinary(value, length)) {
    if (AppendChar(' ') || AppendText(name) || Append("=\"", 2)) return core_error::kOutOfMemory;
    // A line break in a value (a file name may hold one) would end the header line.
    for (std::uint32_t i = 0; i < length; ++i)
      if (AppendChar(IsLineBreak(v[i]) ? ' ' : static_cast<char>(v[i]))) return core_error::kOutOfMemory;
    return AppendChar('"');
  }
  if (AppendText(kFoldBreak) || AppendText(name) || Append("=\"", 2)) return core_error::kOutOfMemory;
  DynStr segment;
  bool first = true;
  auto close = [&]() -> int {
    if (!first && AppendText(kFoldBreak)) return core_error::kOutOfMemory;
    first = false;
    int rc = EncodeWord(segment.Data(), kFoldBreak);
    segment.Clear();
    return rc;
  };
  for (std::uint32_t i = 0; i < length; ++i) {
    if (segment.AppendChar(static_cast<char>(v[i]))) return core_error::kOutOfMemory;
    if (IsLead(v[i]) && i + 1 < length) {
      ++i;
      if (segment.AppendChar(static_cast<char>(v[i]))) return core_error::kOutOfMemory;
    }
    if (segment.Length() >= (first ? 36u : 51u))
      if (int rc = close()) return rc;
  }
  if (segment.Length() > 0)
    if (int rc = close()) return rc;
  return AppendChar('"');
}

int DynStrJ::DecodeBWord(const char* word, std::uint32_t length) {
  if (length < kWordTextStart + 2) return 0;
  DynStrPEM text;
  if (int rc = text.Set(length - kWordTextStart - 2, word + kWordTextStart)) return rc;
  if (int rc = text.Base64Decode()) return rc;
  return FromJIS(text.Data());
}

int DynStrJ::DecodeQWord(const char* word, std::uint32_t length) {
  if (length < kWordTextStart + 2) return 0;
  std::uint32_t end = length - 2;
  for (std::uint32_t i = kWordTextStart; i + 1 < length; ++i)
    if (word[i] == '?' && word[i + 1] == '=') {
      end = i;
      break;
    }
  DynStr bytes;
  for (std::uint32_t i = kWordTextStart; i < end; ++i) {
    char c = word[i];
    if (c == '_') {
      c = ' ';
    } else if (c == '=' && i + 1 < end) {
      const int value = i + 2 < end ? HexPairValue(word + i + 1) : -1;
      if (value >= 0) {
        c = static_cast<char>(value);
        i += 2;
      } else {
        if (bytes.AppendChar('=')) return core_error::kOutOfMemory;
        c = word[++i];
      }
    }
    if (bytes.AppendChar(c)) return core_error::kOutOfMemory;
  }
  return FromJIS(bytes.Data());
}

int DynStrJ::DecodeWords(const char* text) {
  static constexpr char kCharset[] = "ISO-2022-JP?";
  const std::size_t n = std::strlen(text);
  // The next "?=" at or after some place, kept so a text full of word starts without
  // ends is still read in one pass.
  const char* end = nullptr;
  bool noEnd = false;
  std::size_t copied = 0;  // bytes before this place not yet appended
  std::size_t i = 0;
  while (i < n) {
    if (text[i] == '=' && text[i + 1] == '?' && !noEnd && n - i >= kWordTextStart &&
        strncasecmp(text + i + 2, kCharset, sizeof kCharset - 1) == 0) {
      const char* from = text + i + kWordTextStart;
      if (!end || end < from) {
        end = std::strstr(from, kWordEnd);
        if (!end) noEnd = true;
      }
      if (end) {
        if (Append(text + copied, static_cast<std::uint32_t>(i - copied))) return core_error::kOutOfMemory;
        const std::uint32_t length = static_cast<std::uint32_t>(end + 2 - (text + i));
        const char kind = text[i + 14];
        int rc = 0;
        if (kind == 'B' || kind == 'b')
          rc = DecodeBWord(text + i, length);
        else if (kind == 'Q' || kind == 'q')
          rc = DecodeQWord(text + i, length);
        if (rc) return rc;
        i += length;
        copied = i;
        continue;
      }
    }
    ++i;
  }
  return Append(text + copied, static_cast<std::uint32_t>(n - copied));
}

int DynStrJ::SetDecoded(const char* text) {
  Clear();
  return DecodeWords(text ? text : "");
}

// ---- DynStrJRFC822 ----

int DynStrJRFC822::EncodeAddressList(const char* text, std::uint32_t width, int flag) {
  Clear();
  if (!text) text = "";
  if (flag == 0 || !HasHighBitChar(text)) return SetFolded(text, width);
  const Byte* p = reinterpret_cast<const Byte*>(text);
  DynStrJ result;
  DynStr run;     // Japanese characters outside quotes
  DynStr quoted;  // the text inside quotes, written at the closing quote
  bool inQuotes = false;
  for (; *p; ++p) {
    const Byte c = *p;
    if (IsLead(c)) {
      if (p[1] == 0) break;  // a lead byte without its trail ends the text
      DynStr& to = inQuotes ? quoted : run;
      if (to.Append(p, 2)) return core_error::kOutOfMemory;
      ++p;
      continue;
    }
    if (IsHalfKana(c) && !inQuotes) {
      if (run.AppendChar(static_cast<char>(c))) return core_error::kOutOfMemory;
      continue;
    }
    if (run.Length() > 0 && (c == ' ' || c == '\t') && StartsRun(p + 1)) {
      // Readers drop the space between two encoded words: it is encoded instead.
      if (run.AppendChar(static_cast<char>(c))) return core_error::kOutOfMemory;
      continue;
    }
    if (run.Length() > 0) {
      if (int rc = result.EncodeWord(run.Data())) return rc;
      run.Clear();
    }
    if (c == '"') {
      if (!inQuotes) {
        inQuotes = true;
        continue;
      }
      inQuotes = false;
      int rc = HasHighBitChar(quoted.Data())
                   ? result.EncodeWord(quoted.Data())
                   : (result.AppendChar('"') || result.Append(quoted.Data(), quoted.Length()) ||
                      result.AppendChar('"'))
                         ? core_error::kOutOfMemory
                         : 0;
      if (rc) return rc;
      quoted.Clear();
      continue;
    }
    if (int rc = (inQuotes ? quoted.AppendChar(static_cast<char>(c))
                           : result.AppendChar(static_cast<char>(c))))
      return rc;
  }
  if (inQuotes) {
    if (int rc = result.EncodeWord(quoted.Data())) return rc;
  } else if (run.Length() > 0) {
    if (int rc = result.EncodeWord(run.Data())) return rc;
  }
  return Fold(result.Data(), result.Length(), width);
}

int DynStrJRFC822::EncodeText(const char* text, std::uint32_t width, int flag) {
  Clear();
  if (!text) text = "";
  if (flag == 0 || !HasHighBitChar(text)) return SetFolded(text, width);
  const std::uint32_t limit = width > 40 ? width - 40 : 0;
  const Byte* p = reinterpret_cast<const Byte*>(text);
  DynStr segment;
  bool afterWord = false;  // the last thing written is an encoded word
  auto close = [&]() -> int {
    if (segment.Length() == 0) return 0;
    afterWord = DynStrPEM::IsBinary(segment.Data(), segment.Length());
    return CloseSegment(*this, segment, kFoldBreak);
  };
  for (; *p; ++p) {
    Byte c = *p;
    if (IsLead(c)) {
      if (p[1] == 0) break;
      // A break between two encoded words is no space to a reader; a break behind
      // plain text would be one, so such a segment grows on and is encoded whole.
      if (segment.Length() > limit && DynStrPEM::IsBinary(segment.Data(), segment.Length())) {
        if (int rc = close()) return rc;
        if (AppendText(kFoldBreak)) return core_error::kOutOfMemory;
      }
      if (segment.Append(p, 2)) return core_error::kOutOfMemory;
      ++p;
      continue;
    }
    if (IsLineBreak(c)) c = ' ';
    if (!IsFoldPoint(c)) {
      // Past the limit the word still goes on: a break here would put a space
      // into the text. Long words become several encoded words.
      if (segment.AppendChar(static_cast<char>(c))) return core_error::kOutOfMemory;
      continue;
    }
    if (c != ',' && NextWordIsJapanese(p + 1) &&
        (DynStrPEM::IsBinary(segment.Data(), segment.Length()) || (segment.Length() == 0 && afterWord))) {
      // Readers drop the space between two encoded words: it is encoded instead.
      if (segment.AppendChar(static_cast<char>(c))) return core_error::kOutOfMemory;
      continue;
    }
    if (segment.Length() < limit && c != ',') {
      if (int rc = close()) return rc;
      if (AppendChar(static_cast<char>(c))) return core_error::kOutOfMemory;
      afterWord = false;
      continue;
    }
    if (c == ',' && segment.AppendChar(',')) return core_error::kOutOfMemory;
    const std::uint32_t held = segment.Length();
    if (int rc = close()) return rc;
    if (held >= limit && AppendText(kFoldBreak)) return core_error::kOutOfMemory;
  }
  return close();
}
