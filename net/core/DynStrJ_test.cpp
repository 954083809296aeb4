/*
 * Checks Japanese mail text handling in both directions: Shift_JIS to ISO-2022-JP and back,
 * encoded words, folding of header lines, and header parameters. Expected results come from small
 * tables with hand-written bytes and from independent decoders, namely iconv and Python's email
 * and unicodedata modules run as child processes. Encoder output passes through two shared checks:
 * ExpectSoundWords looks at the form of each word, and ExpectReadersSee looks at the text that
 * comes out at the far end. Tests collect header and expected text as Decoded records first and
 * hand them over in one batch, so Python starts once per test rather than once per case.
 */
#include "net/core/DynStr.h"
#include "tests/support/fixtures.h"

#include <gtest/gtest.h>

#include <iconv.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Builds the copy from pointer and length, so a NUL byte inside the content would show up in a
// comparison instead of ending it.
std::string Content(const DynStr& s) { return std::string(s.Data(), s.Length()); }

std::string Hex(const std::string& bytes) {
  std::string out;
  char two[3];
  // The loop variable has to be unsigned: where char is signed, 0x82 would widen to a negative
  // int, print as ffffff82 and be cut to "ff" by the three-byte buffer.
  for (unsigned char c : bytes) {
    std::snprintf(two, sizeof two, "%02x", c);
    out += two;
  }
  return out;
}

std::string Unhex(const std::string& hex) {
  std::string out;
  // Takes two digits at a time, so "b6de" gives the bytes B6 DE. An odd digit at the end is
  // ignored, and std::stoi throws if a pair does not start with a hex digit.
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out += char(std::stoi(hex.substr(i, 2), nullptr, 16));
  return out;
}

// The input goes in as a C string, so text behind a NUL would not be converted. A nonzero result
// is reported but does not stop the caller, which then compares whatever content is there.
std::string ToJis(const std::string& sjis) {
  DynStrJ s;
  EXPECT_EQ(s.ToJIS(sjis.c_str()), 0);
  return Content(s);
}

std::string FromJis(const std::string& jis) {
  DynStrJ s;
  EXPECT_EQ(s.FromJIS(jis.c_str()), 0);
  return Content(s);
}

// Runs the script with the input on its standard input and returns what it printed. A failing
// script is reported with its error output, yet the partial output is still returned, so callers
// also count the lines they get.
std::string Python(const std::string& script, const std::string& input) {
  tmtest::RunOptions options;
  options.input = input;
  const tmtest::ProcessResult r = tmtest::RunProcess({"/usr/bin/python3", "-c", script}, options);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  return r.out;
}

// The encoded words of a header value: from each "=?" to the "?=" behind its text.
std::vector<std::string> Words(const std::string& value) {
  std::vector<std::string> words;
  for (std::size_t at = value.find("=?"); at != std::string::npos; at = value.find("=?", at)) {
    // The prefix "=?ISO-2022-JP?B?" is 16 characters long. Searching from behind it keeps the
    // prefix's own last "?" from being taken for the start of "?=" when the next character is "=".
    const std::size_t end = value.find("?=", at + 16);
    if (end == std::string::npos) break;
    words.push_back(value.substr(at, end + 2 - at));
    at = end + 2;
  }
  return words;
}

// Every word is at most 75 characters and a complete ISO-2022-JP text of its own:
// it ends in ASCII mode.
void ExpectSoundWords(const std::string& value) {
  EXPECT_EQ(value.find_first_of(std::string("\x80\xff", 1)), std::string::npos);
  for (const std::string& word : Words(value)) {
    EXPECT_LE(word.size(), 75u) << word;
    DynStrPEM jis;
    // 18 is the 16-character prefix plus the closing "?=". For "=?ISO-2022-JP?B?GyRCJCIbKEI=?=",
    // 30 characters long, this leaves the 12 base64 characters in the middle.
    jis.Set(std::uint32_t(word.size() - 18), word.data() + 16);
    ASSERT_EQ(jis.Base64Decode(), 0);
    const std::string text = Content(jis);
    // Only the last escape sequence matters, since it sets the mode in which the word ends. A word
    // without an escape never left ASCII and passes.
    const std::size_t last = text.rfind('\x1b');
    if (last != std::string::npos) {
      EXPECT_EQ(text.compare(last, 3, "\x1b(B"), 0) << word;
    }
  }
}

struct Decoded {
  std::string header;    // header value as sent
  std::string expected;  // the Shift_JIS text a reader must see
  bool nfkc = false;     // compare after compatibility normalisation (half-width kana)
};

// Decodes each header value the way a mail reader does (Python's email.header after
// unfolding) and compares it with the expected text; whitespace runs count as one
// blank and a blank after a comma as none, since folding may put them there.
void ExpectReadersSee(const std::vector<Decoded>& cases) {
  // The script prints one line per case, also when decoding throws, so that results stay in step
  // with the cases. Decoding the header as ASCII makes a raw byte of 0x80 or above a reported
  // failure. Printing with %r escapes line breaks, which would otherwise split a result in two.
  static const char* kScript = R"PY(
import sys, re, unicodedata
from email.header import decode_header, make_header
def norm(s):
    s = re.sub(r'\s+', ' ', s).strip()
    return s.replace(', ', ',')
for line in sys.stdin.read().split('\n'):
    if not line: continue
    value, expected, nfkc = line.split(' ')
    value = bytes.fromhex(value)
    try:
        text = str(make_header(decode_header(value.decode('ascii').replace('\r\n', ''))))
    except Exception as e:
        print('BAD not a 7-bit header: %r %r' % (value, e)); continue
    want = bytes.fromhex(expected).decode('shift_jis')
    if nfkc == '1':
        text = unicodedata.normalize('NFKC', text); want = unicodedata.normalize('NFKC', want)
    text, want = norm(text), norm(want)
    print('OK' if text == want else 'BAD %r != %r' % (text, want))
)PY";
  std::string input;
  // Header and expected text travel as hex, because both may hold blanks, line breaks and high
  // bytes that would break the format of one case per line with three fields parted by blanks.
  for (const Decoded& c : cases) input += Hex(c.header) + " " + Hex(c.expected) + (c.nfkc ? " 1\n" : " 0\n");
  std::istringstream out(Python(kScript, input));
  std::string line;
  std::size_t n = 0;
  while (std::getline(out, line)) {
    // Guards the index used for the failure message below. The count after the loop catches the
    // opposite case, a script that stopped early.
    ASSERT_LT(n, cases.size());
    EXPECT_EQ(line, "OK") << cases[n].header;
    ++n;
  }
  EXPECT_EQ(n, cases.size());
}

std::string Repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// Shift_JIS texts used below.
const std::string kA = "\x82\xa0";           // HIRAGANA A
const std::string kKanji = "\x88\x9f";       // the first kanji of level 1
const std::string kMeeting = "\x89\xef\x8b\x63";  // "meeting"
const std::string kYamada = "\x8e\x52\x93\x63\x91\xbe\x98\x59";  // a family and given name

TEST(JapaneseText, PairArithmeticAndPartCases) {
  // Two JIS rows share one Shift_JIS lead byte: trail bytes below 0x9F give the odd row, the
  // others the even row. So 82 A0 becomes 24 22, with 0xA0 - 0x7E = 0x22, while 83 94 stays in row
  // 25. The trail byte 0x7F is not used, which shifts the values above it by one; 89 7E lies just
  // before that gap. EA A4 tests the leads that resume at 0xE0, behind the single-byte kana.
  struct {
    std::uint8_t sjis[2];
    std::uint8_t jis[2];
  } pairs[] = {{{0x82, 0xA0}, {0x24, 0x22}}, {{0x88, 0x9F}, {0x30, 0x21}},
               {{0x81, 0x40}, {0x21, 0x21}}, {{0xEA, 0xA4}, {0x74, 0x26}},
               {{0x83, 0x94}, {0x25, 0x74}}, {{0x89, 0x7E}, {0x31, 0x5F}}};
  for (const auto& p : pairs) {
    std::uint8_t a = p.sjis[0], b = p.sjis[1];
    // Both conversions change their arguments in place, so the second call starts from the first
    // one's result and must restore the original pair.
    DynStrJ::SjisPairToJis(a, b);
    EXPECT_EQ(a, p.jis[0]);
    EXPECT_EQ(b, p.jis[1]);
    DynStrJ::JisPairToSjis(a, b);
    EXPECT_EQ(a, p.sjis[0]);
    EXPECT_EQ(b, p.sjis[1]);
  }
  // Each Japanese run is framed by ESC $ B and ESC ( B, and the return to ASCII has to come before
  // a line end, not after it. In the kana rows one or two half-width bytes turn into one two-byte
  // code where a joined character exists: B6 DE becomes 25 2C, written "%,".
  const struct {
    std::string sjis, jis;
  } texts[] = {
      {"plain ASCII, no escapes", "plain ASCII, no escapes"},
      {kA + "\r\nok", "\x1b$B$\"\x1b(B\r\nok"},
      {"x" + kA, "x\x1b$B$\"\x1b(B"},
      {"\xb6\xde", "\x1b$B%,\x1b(B"},        // KA + voiced mark: GA
      {"\xb3\xde", "\x1b$B%t\x1b(B"},        // U + voiced mark: VU
      {"\xb1\xde", "\x1b$B%\"!+\x1b(B"},     // A + voiced mark: two characters
      {"\xca\xdf", "\x1b$B%Q\x1b(B"},        // HA + semi-voiced mark: PA
      {"\x82\x30", "\x82\x30"},              // not a pair: copied as it is
      {"a\x82", "a"},                        // a lead byte at the end ends the text
  };
  for (const auto& t : texts) {
    EXPECT_EQ(Hex(ToJis(t.sjis)), Hex(t.jis)) << Hex(t.sjis);
  }
  EXPECT_EQ(FromJis("\x1b$B$\"\x1b(BA"), kA + "A");
  // Damaged input must end cleanly: an escape sequence cut off at the end is dropped, and so is a
  // lone first byte of a pair. After a line end the bytes $" are plain ASCII again, though the
  // same bytes stood for one character before it.
  const struct {
    std::string jis, sjis;
  } back[] = {
      {"\x1b$B$\"\x1b(BA", kA + "A"},
      {"\x1bK$\"\x1bHA", kA + "A"},                // ESC K in, any other escape out
      {"\x1b$B$\"\r\n$\"", kA + "\r\n$\""},        // a line end returns to ASCII
      {"\x1b$B$\"$", kA},                          // a half character ends the text
      {"ab\x1b", "ab"},
      {"ab\x1b$", "ab"},
  };
  for (const auto& b : back) EXPECT_EQ(Hex(FromJis(b.jis)), Hex(b.sjis)) << Hex(b.jis);
}

// Every JIS X 0208 character that glibc's SHIFT_JIS maps converts exactly as iconv
// converts it, and back.
TEST(JapaneseText, EveryKanjiAgreesWithIconv) {
  iconv_t cd = iconv_open("ISO-2022-JP", "SHIFT_JIS");
  ASSERT_NE(cd, iconv_t(-1));
  std::string text;
  int count = 0;
  // Leaves out 0xA0 to 0xDF, where the half-width kana are single bytes and do not start a pair.
  auto lead_ok = [](int lead) { return (lead >= 0x81 && lead <= 0x9F) || (lead >= 0xE0 && lead <= 0xEF); };
  for (int lead = 0x81; lead <= 0xEF; ++lead) {
    if (!lead_ok(lead)) continue;
    for (int trail = 0x40; trail <= 0xFC; ++trail) {
      char in[2] = {char(lead), char(trail)};
      char out[16];
      char* ip = in;
      char* op = out;
      std::size_t il = 2, ol = sizeof out;
      // ISO-2022-JP output depends on the current mode, so the converter goes back to its initial
      // state before each pair. Without this, one character's mode would carry over into the next
      // attempt.
      iconv(cd, nullptr, nullptr, nullptr, nullptr);
      if (iconv(cd, &ip, &il, &op, &ol) == std::size_t(-1) || il != 0) continue;
      text.append(in, 2);
      // Breaks the run after every 40 characters, by turns with an ASCII word and a line end: "
      // ascii " after 40, a newline after 80. This makes the full text switch modes many times in
      // both ways.
      if (++count % 40 == 0) text += (count % 80 == 0) ? "\n" : " ascii ";
    }
  }
  iconv_close(cd);
  // Keeps the comparison from passing on a nearly empty text if iconv mapped few of the pairs.
  ASSERT_GT(count, 6800);  // JIS X 0208 holds 6879 characters

  tmtest::TempDir dir;
  const std::string path = dir.Write("sjis.txt", text);
  const tmtest::ProcessResult r = tmtest::RunProcess({"iconv", "-f", "SHIFT_JIS", "-t", "ISO-2022-JP", path});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const std::string jis = ToJis(text);
  // Compares with EXPECT_TRUE so that a failure names the first differing byte instead of printing
  // both long texts. Equal bytes also mean that the escapes stand in the same places as in iconv's
  // output.
  EXPECT_TRUE(jis == r.out) << "first difference at byte "
                            << std::mismatch(jis.begin(), jis.end(), r.out.begin(), r.out.end()).first - jis.begin();
  EXPECT_TRUE(FromJis(jis) == text);
}

// Half-width katakana become the full-width characters of Unicode's compatibility
// normalisation, a following sound mark joined where the joined character exists.
TEST(JapaneseText, HalfWidthKanaAgreeWithNfkc) {
  // The two sound marks have their own table because normalisation turns them into combining
  // characters that Shift_JIS cannot encode. A pair counts as joined only if the result fits into
  // two Shift_JIS bytes. WA with the voiced mark, for example, composes in Unicode but has no
  // Shift_JIS code, so two separate characters are expected.
  static const char* kScript = R"PY(
import unicodedata
marks = {0xDE: b'\x81\x4a', 0xDF: b'\x81\x4b'}
def full(b):
    if b in marks: return marks[b]
    return unicodedata.normalize('NFKC', bytes([b]).decode('shift_jis')).encode('shift_jis')
for b in range(0xA1, 0xE0):
    print(bytes([b]).hex(), full(b).hex())
    for m in (0xDE, 0xDF):
        joined = unicodedata.normalize('NFKC', bytes([b, m]).decode('shift_jis'))
        try:
            e = joined.encode('shift_jis')
        except UnicodeError:
            e = b''
        if b in marks or len(e) != 2: e = full(b) + full(m)
        print(bytes([b, m]).hex(), e.hex())
)PY";
  std::istringstream out(Python(kScript, ""));
  std::string in, expected;
  int lines = 0;
  while (out >> in >> expected) {
    ++lines;
    const std::string half = Unhex(in);
    EXPECT_EQ(Hex(FromJis(ToJis(half))), expected) << in;
    std::uint8_t lead, trail;
    const bool joined = DynStrJ::HalfToFullKana(half.c_str(), lead, trail);
    // The expected text is hex, so four digits are one two-byte character. Joined is therefore
    // true just when two half-width bytes gave a single character; for a lone byte the terminating
    // NUL follows and nothing can join.
    EXPECT_EQ(joined, expected.size() == 4 && half.size() == 2) << in;
  }
  // The range 0xA1 to 0xDF has 63 bytes, each printed alone and with either mark, which makes 189
  // lines. The count catches a script that failed halfway.
  EXPECT_EQ(lines, 63 * 3);
}

TEST(JapaneseText, EncodeWordMakesShortWholeWordsThatReadersJoin) {
  DynStrJ one;
  ASSERT_EQ(one.EncodeWord(kA.c_str()), 0);
  EXPECT_EQ(Content(one), "=?ISO-2022-JP?B?GyRCJCIbKEI=?=");

  // The lengths 18 and 19 sit on both sides of the limit of 75. 18 kanji are 36 bytes plus 6 for
  // the two escapes, so 42 bytes, 56 base64 characters and 74 with the frame. One more gives 44
  // bytes, 60 characters and 78, so a second word is needed.
  const std::string texts[] = {
      kA,
      Repeat(kKanji, 18),                    // exactly one full word
      Repeat(kKanji, 19),                    // one character more
      Repeat(kMeeting + "ab", 40),           // mode changes all the way
      Repeat("\xb6\xde\xca\xdf\xb1", 30),    // half-width kana with marks
      Repeat(kYamada, 30) + " memo " + Repeat(kA, 25),
  };
  std::vector<Decoded> cases;
  for (const std::string& text : texts) {
    DynStrJ s;
    ASSERT_EQ(s.EncodeWord(text.c_str()), 0);
    const std::string value = Content(s);
    EXPECT_EQ(value.find_first_of("\r\n"), std::string::npos);
    ExpectSoundWords(value);
    // Normalisation is on because half-width kana are sent as full-width ones. The reader's text
    // would otherwise differ from the input although it means the same.
    cases.push_back({value, text, true});
  }
  // Line breaks in the text are encoded as blanks.
  DynStrJ broken;
  ASSERT_EQ(broken.EncodeWord((kA + "\r\n" + kA).c_str()), 0);
  DynStrJ back;
  // Decodes with SetDecoded instead of the Python reader, whose comparison folds whitespace runs
  // into one blank and could not tell that CR LF became exactly two.
  ASSERT_EQ(back.SetDecoded(Content(broken).c_str()), 0);
  EXPECT_EQ(Content(back), kA + "  " + kA);
  ExpectReadersSee(cases);
}

TEST(JapaneseText, FoldTable) {
  // The width is the point from which a break is looked for, not an upper limit: at width 5, "one"
  // is too short, so the line runs on to "one two" with 7 characters. A blank at the break is
  // replaced by CR LF TAB, while after a comma the blank stays behind the TAB. Width 0 writes no
  // breaks.
  const struct {
    std::string text;
    std::uint32_t width;
    std::string folded;
  } cases[] = {
      {"a, b, c, d, e, f", 10, "a, b, c, d,\r\n\t e, f"},
      {"one two three four", 5, "one two\r\n\tthree\r\n\tfour"},
      {"short", 72, "short"},
      {"abc def ", 5, "abc def"},  // a fold point at the very end writes no line end
      {"a b", 1, "a\r\n\tb"},
      {"averyveryverylongword next", 5, "averyveryverylongword\r\n\tnext"},
      // Line breaks never reach the header, at any width.
      {"Hi\r\nBcc: victim@example.org", 0, "Hi  Bcc: victim@example.org"},
      {"Hi\r\nBcc: victim@example.org", 72, "Hi  Bcc: victim@example.org"},
      {"x\ny\rz", 3, "x y\r\n\tz"},
      {"", 10, ""},
  };
  // Fold takes a pointer and a length, SetFolded a C string; both have to give the same result.
  for (const auto& c : cases) {
    DynStrRFC822 s;
    ASSERT_EQ(s.Fold(c.text.data(), std::uint32_t(c.text.size()), c.width), 0);
    EXPECT_EQ(Content(s), c.folded) << c.text << " / " << c.width;
    DynStrRFC822 t;
    ASSERT_EQ(t.SetFolded(c.text.c_str(), c.width), 0);
    EXPECT_EQ(Content(t), c.folded);
  }
  // Folding the string's own content.
  DynStrRFC822 self;
  self.SetText(Repeat("word ", 40).c_str());
  // The source is the buffer that the result replaces, so it must not be overwritten or freed
  // before it has been read. The first break comes after 19 characters, as the blank behind them
  // is the twentieth.
  ASSERT_EQ(self.Fold(self.Data(), self.Length(), 20), 0);
  EXPECT_EQ(Content(self).substr(0, 27), "word word word word\r\n\tword ");
}

TEST(JapaneseText, HeaderValueTable) {
  // The split is at the first colon, so "To: a: b" keeps "a: b", and just one blank behind the
  // colon is dropped. A leading blank or TAB marks a continuation line with an empty name. Text
  // without a colon yields an empty value, not null; null is expected for a string that was never
  // set.
  const struct {
    std::string line;
    std::string value;
    std::string name;  // what is left before the value
  } cases[] = {
      {"Subject: hello", "hello", "Subject"},
      {"Subject:hello", "hello", "Subject"},
      {"Subject:  two", " two", "Subject"},
      {"To: a: b", "a: b", "To"},
      {"NoColon", "", "NoColon"},
      {" continued", "continued", ""},
      {"\tcontinued", "continued", ""},
      {"Subject:", "", "Subject"},
  };
  for (const auto& c : cases) {
    DynStrRFC822 s;
    s.SetText(c.line.c_str());
    const char* value = s.HeaderValue();
    ASSERT_NE(value, nullptr) << c.line;
    EXPECT_EQ(std::string(value), c.value) << c.line;
    // HeaderValue() cuts the text at the end of the name, so Data() is read as a C string, up to
    // the NUL, and only after that call.
    EXPECT_EQ(std::string(s.Data()), c.name) << c.line;
  }
  DynStrRFC822 empty;
  EXPECT_EQ(empty.HeaderValue(), nullptr);
}

TEST(JapaneseText, DecodeWordsTable) {
  const struct {
    std::string text, decoded;
  } cases[] = {
      {"no words here", "no words here"},
      {"=?UTF-8?B?w6k=?= stays", "=?UTF-8?B?w6k=?= stays"},
      {"Re: =?ISO-2022-JP?B?GyRCJCIbKEI=?=!", "Re: " + kA + "!"},
      {"=?iso-2022-jp?b?GyRCJCIwIRsoQkE=?=", kA + kKanji + "A"},
      {"=?ISO-2022-JP?Q?=1B$B$\"=1B(B_x?=", kA + " x"},
      {"=?ISO-2022-JP?q?a=zz=3D?=", "a=zz="},
      {"=?ISO-2022-JP?X?abc?=gone", "gone"},
      {"=?ISO-2022-JP?B?GyRCJCIbKEI=", "=?ISO-2022-JP?B?GyRCJCIbKEI="},  // no end
      {"=?ISO-2022-JP?B?" "?=", ""},
      {"=?ISO-2022-JP?B?=", "=?ISO-2022-JP?B?="},
      {"a =?ISO-2022-JP?B?GyRCJCIbKEI=?= =?ISO-2022-JP?B?GyRCJCIbKEI=?= b", "a " + kA + " " + kA + " b"},
  };
  for (const auto& c : cases) {
    DynStrJ s;
    // The old content shows that SetDecoded replaces it, while DecodeWords below must append
    // behind the ">".
    s.SetText("old");
    ASSERT_EQ(s.SetDecoded(c.text.c_str()), 0);
    EXPECT_EQ(Hex(Content(s)), Hex(c.decoded)) << c.text;
    DynStrJ appended;
    appended.SetText(">");
    ASSERT_EQ(appended.DecodeWords(c.text.c_str()), 0);
    EXPECT_EQ(Content(appended), ">" + c.decoded);
  }
}

TEST(JapaneseText, SubjectsAndAddressListsReadBackInPython) {
  struct Case {
    std::string text;
    bool addresses;
    std::uint32_t width;
    std::string expected;  // empty: the text itself
  };
  // Seven characters twelve times make 84, and a word holds at most 18, so this needs at least
  // five words and has to be folded at width 72.
  const std::string longJapanese = Repeat(kMeeting + kYamada + kA, 12);
  // Expected texts are given where the output differs from the input beyond whitespace runs, as
  // with quoted names, which lose their quotes once encoded. The last case has an opening quote
  // that is never closed and must still yield its text.
  const Case cases[] = {
      {kMeeting + " memo", false, 72, ""},
      {longJapanese, false, 72, ""},
      {"Re: " + longJapanese + " (v2) " + longJapanese, false, 72, ""},
      {Repeat("x" + kA + "y", 60), false, 72, ""},
      {"report-" + Repeat("0123456789", 5) + kA + ", next " + kKanji, false, 72, ""},
      {Repeat(kA + ", ", 20), false, 60, ""},
      {kA + "\r\n" + kKanji, false, 72, kA + " " + kKanji},
      {longJapanese, false, 0, ""},
      {longJapanese + " a b c", false, 30, ""},
      {kYamada + " <yamada@example.jp>", true, 72, ""},
      {"\"" + kYamada + " " + kA + "\" <y@example.jp>, \"Plain Name\" <p@example.org>", true, 72,
       kYamada + " " + kA + " <y@example.jp>, \"Plain Name\" <p@example.org>"},
      {Repeat(kYamada, 20) + " <long@example.jp>, " + Repeat(kMeeting, 30) + " <m@example.jp>", true, 72, ""},
      {"\xb6\xde\xca\xdf\xb1 <kana@example.jp>", true, 72, ""},
      {"\"" + longJapanese + "\" <q@example.jp>", true, 72, longJapanese + " <q@example.jp>"},
      {"\"open " + kA, true, 72, "open " + kA},
  };
  std::vector<Decoded> decoded;
  for (const Case& c : cases) {
    DynStrJRFC822 s;
    s.SetText("old");
    ASSERT_EQ(c.addresses ? s.EncodeAddressList(c.text.c_str(), c.width, 1)
                          : s.EncodeText(c.text.c_str(), c.width, 1),
              0);
    const std::string value = Content(s);
    ExpectSoundWords(value);
    // Every line break is a fold: CR LF and a blank or TAB.
    for (std::size_t at = value.find_first_of("\r\n"); at != std::string::npos;
         at = value.find_first_of("\r\n", at + 3)) {
      ASSERT_EQ(value.compare(at, 2, "\r\n"), 0) << Hex(value);
      ASSERT_LT(at + 2, value.size());
      EXPECT_TRUE(value[at + 2] == '\t' || value[at + 2] == ' ');
    }
    decoded.push_back({value, c.expected.empty() ? c.text : c.expected, true});
  }
  ExpectReadersSee(decoded);
}

TEST(JapaneseText, FlagOffOrPlainTextIsOnlyFolded) {
  // The second text holds raw Shift_JIS. With the flag 0 it must pass through unencoded and come
  // out just as SetFolded writes it.
  const std::string texts[] = {"a, b, c, d, e, f", kA + ", b, c, d, e, f"};
  for (const std::string& text : texts) {
    DynStrRFC822 folded;
    folded.SetFolded(text.c_str(), 10);
    DynStrJRFC822 list, subject;
    ASSERT_EQ(list.EncodeAddressList(text.c_str(), 10, 0), 0);
    ASSERT_EQ(subject.EncodeText(text.c_str(), 10, 0), 0);
    EXPECT_EQ(Content(list), Content(folded));
    EXPECT_EQ(Content(subject), Content(folded));
  }
  DynStrJRFC822 plain;
  // The flag is on here, but pure ASCII needs no encoding. The line break still has to become
  // blanks, even at width 0, or "Bcc" would start a header line of its own.
  ASSERT_EQ(plain.EncodeText("Hello\r\nBcc: x", 0, 1), 0);
  EXPECT_EQ(Content(plain), "Hello  Bcc: x");
  // A quoted display name with Japanese becomes one word without its quotes; the
  // address stays as it is.
  DynStrJRFC822 named;
  ASSERT_EQ(named.EncodeAddressList(("\"" + kA + "\" <a@example.jp>").c_str(), 72, 1), 0);
  EXPECT_EQ(Content(named), "=?ISO-2022-JP?B?GyRCJCIbKEI=?= <a@example.jp>");
}

TEST(JapaneseText, HeaderParameters) {
  DynStrJ plain;
  ASSERT_EQ(plain.AppendHeaderParam("name", "report.doc", 10, 1), 0);
  EXPECT_EQ(Content(plain), " name=\"report.doc\"");
  DynStrJ off;
  // The length is in bytes: the one character in kA takes two.
  ASSERT_EQ(off.AppendHeaderParam("filename", kA.data(), 2, 0), 0);
  EXPECT_EQ(Content(off), " filename=\"" + kA + "\"");
  DynStrJ broken;
  ASSERT_EQ(broken.AppendHeaderParam("name", "a\r\nb", 4, 0), 0);
  EXPECT_EQ(Content(broken), " name=\"a  b\"");

  std::vector<Decoded> cases;
  for (const std::string& value : {kA + ".doc", Repeat(kYamada, 12) + ".doc", Repeat("a" + kA, 40)}) {
    DynStrJ s;
    ASSERT_EQ(s.AppendHeaderParam("name", value.data(), std::uint32_t(value.size()), 1), 0);
    const std::string text = Content(s);
    // rfind with position 0 can match only at the start, so this is a prefix test. An encoded
    // value starts on a new folded line, unlike the plain ones above, which follow after a blank.
    ASSERT_EQ(text.rfind("\r\n\tname=\"", 0), 0u) << text;
    ASSERT_EQ(text.back(), '"');
    ExpectSoundWords(text);
    // Cuts out the value between the quotes: the prefix CR LF TAB name=" has 9 characters and the
    // closing quote is one more, hence size - 10.
    cases.push_back({text.substr(9, text.size() - 10), value, false});
  }
  ExpectReadersSee(cases);
}

TEST(JapaneseText, SmallHelpers) {
  EXPECT_FALSE(HasHighBitChar("plain"));
  EXPECT_FALSE(HasHighBitChar(""));
  EXPECT_TRUE(HasHighBitChar(("a" + kA).c_str()));
  const char* text = "Content-Type: text/plain; NAME=x";
  // The result points into the searched text: "Content-Type: " takes 14 characters and
  // "text/plain; " another 12, so NAME starts at offset 26.
  EXPECT_EQ(StrFindNoCase(text, "name="), text + 26);
  EXPECT_EQ(StrFindNoCase(text, "content-type"), text);
  EXPECT_EQ(StrFindNoCase(text, "filename="), nullptr);
  EXPECT_EQ(StrFindNoCase("", "a"), nullptr);
}

}  // namespace
