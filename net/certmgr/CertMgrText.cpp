/*
 * Builds UTF-8 from UTF-16 one code point at a time, then has the platform layer convert it to
 * Windows-1252; a null pointer contributes no characters.
 */
#include "net/certmgr/CertMgrText.h"

#include "platform/text.h"

namespace certmgr_text {

std::string Ansi(const char16_t* text) {
  std::string utf8;
  for (const char16_t* p = text; p && *p; ++p) {
    std::uint32_t c = *p;
    // Reading p[1] stays in bounds because *p is not the terminator. The pair D83D DE00 gives
    // 0x10000 + 0xF400 + 0x200 = 0x1F600.
    if (c >= 0xD800 && c < 0xDC00 && p[1] >= 0xDC00 && p[1] < 0xE000) {
      c = 0x10000 + ((c - 0xD800) << 10) + (std::uint32_t(p[1]) - 0xDC00);
      ++p;
    }
    if (c < 0x80) {
      utf8 += char(c);
    } else if (c < 0x800) {
      utf8 += char(0xC0 | (c >> 6));
      utf8 += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      utf8 += char(0xE0 | (c >> 12));
      utf8 += char(0x80 | ((c >> 6) & 0x3F));
      utf8 += char(0x80 | (c & 0x3F));
    } else {
      utf8 += char(0xF0 | (c >> 18));
      utf8 += char(0x80 | ((c >> 12) & 0x3F));
      utf8 += char(0x80 | ((c >> 6) & 0x3F));
      utf8 += char(0x80 | (c & 0x3F));
    }
  }
  return platform::Utf8ToCp1252(utf8);
}

}  // namespace certmgr_text
