/*
 * Tests CMIME from outside: parts are added, DoAction encodes or parses them, and the results are
 * read back from the object's fields. Message has two roles, the mail's bytes for the string
 * actions and a file path for the file actions, while CCore::Message holds the error text. The
 * first tests pin exact output bytes, later ones the classification, error codes and progress.
 * OwnOutputParsesBack closes the loop by feeding the encoder's output to the parser.
 */
#include "net/mail/Mime.h"
#include "net/mail/MimeCoders.h"
#include "tests/support/fixtures.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace {

using tmtest::ReadFile;
using tmtest::TempDir;

std::string Str(const DynStr& s) { return std::string(s.Data(), s.Length()); }

// The encoded mail replaces Message and is returned as a copy. EXPECT is used because a failing
// ASSERT returns without a value and so cannot stand in a function that returns a string.
std::string EncodeToMemory(CMIME& mime) {
  EXPECT_EQ(mime.DoAction(CMIME::kEncodeString), 0) << mime.CCore::Message.Data();
  return Str(mime.Message);
}

constexpr char kVersion[] = "MIME-Version: 1.0 (produced by the Velloran! MIME Component)\r\n";

// A single part is written without boundary lines, although Boundary is set, and its own headers
// move up into MessageHeaders.
TEST(Mime, OnePartGoldenBytes) {
  CMIME mime;
  mime.SetPartCount(1);
  ASSERT_EQ(mime.SetPartText(0, "Hello\r\n", 7), 0);
  mime.Boundary.SetText("b1");
  EXPECT_EQ(EncodeToMemory(mime), "Hello\r\n");
  EXPECT_EQ(Str(mime.MessageHeaders),
            std::string(kVersion) + "Content-Type: text/plain\r\nContent-Transfer-Encoding: 7bit\r\n");
  EXPECT_EQ(Str(mime.ContentType), "text/plain");
}

// The 0x7F makes the text quoted-printable, where "=" (0x3D) and 0x7F become "=3D" and "=7F". The
// three bytes "ABC" form one base64 group, "QUJD". The type uses the extension in lower case,
// while the names keep "photo.JPG".
TEST(Mime, TwoPartsGoldenBytes) {
  TempDir dir;
  const std::string file = dir.Write("photo.JPG", "ABC");
  CMIME mime;
  mime.SetPartCount(2);
  ASSERT_EQ(mime.SetPartText(0, "Hi=\x7F", 4), 0);
  ASSERT_EQ(mime.SetPartFile(1, file.c_str()), 0);
  // MIME puts two dashes before the boundary, and two more behind the last one, so this value
  // appears in the body with four dashes in front.
  mime.Boundary.SetText("--boundary.x");
  EXPECT_EQ(EncodeToMemory(mime),
            "----boundary.x\r\n"
            "Content-Type: text/plain\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n"
            "Hi=3D=7F"
            "\r\n----boundary.x\r\n"
            "Content-Type: image/jpg; name=\"photo.JPG\"\r\n"
            "Content-Disposition: attachment; name=\"photo.JPG\"; filename=\"photo.JPG\"\r\n"
            "Content-Transfer-Encoding: base64\r\n\r\n"
            "QUJD\r\n"
            "\r\n----boundary.x--\r\n");
  EXPECT_EQ(Str(mime.MessageHeaders),
            std::string(kVersion) + "Content-Type: multipart/mixed; boundary=\"--boundary.x\"");
  // The file output holds the same bytes.
  mime.Message.SetText((dir / "out.eml").c_str());
  ASSERT_EQ(mime.DoAction(CMIME::kEncodeFile), 0);
  // mime.Message was set to the output path, so a second object with the same parts makes the
  // bytes to compare with.
  CMIME again;
  again.SetPartCount(2);
  again.SetPartText(0, "Hi=\x7F", 4);
  again.SetPartFile(1, file.c_str());
  again.Boundary.SetText("--boundary.x");
  EXPECT_EQ(ReadFile(dir / "out.eml"), EncodeToMemory(again));
}

TEST(Mime, GeneratedBoundaryStartsWithFourDashesInTheBody) {
  CMIME mime;
  mime.SetPartCount(2);
  mime.SetPartText(0, "a", 1);
  mime.SetPartText(1, "b", 1);
  const std::string body = EncodeToMemory(mime);
  EXPECT_EQ(body.rfind("----boundary.kiw.", 0), 0u) << body;
  EXPECT_EQ(Str(mime.Boundary).rfind("--boundary.kiw.", 0), 0u);
}

// Shows how text is sorted: 0x7F still counts as text but needs quoted-printable, while 0xE9 or
// the control character 0x07 turns the part into base64 binary data. Tab, CR and LF stay 7bit, and
// so does an empty text.
TEST(Mime, TextClassification) {
  const struct {
    std::string text;
    std::int32_t encoding;
    const char* type;
  } cases[] = {
      {"plain text\twith\r\nbreaks", kEnc7bit, "text/plain"},
      {"delete \x7F", kEncQuotedPrintable, "text/plain"},
      {"caf\xE9", kEncBase64, "application/octet-stream"},
      {"bell \x07", kEncBase64, "application/octet-stream"},
      {"", kEnc7bit, "text/plain"},
  };
  for (const auto& c : cases) {
    CMIME mime;
    mime.SetPartCount(1);
    ASSERT_EQ(mime.SetPartText(0, c.text.data(), static_cast<std::uint32_t>(c.text.size())), 0);
    EXPECT_EQ(mime.Part(0).Encoding, c.encoding) << c.text;
    EXPECT_EQ(Str(mime.Part(0).ContentType), c.type) << c.text;
    EXPECT_EQ(mime.Part(0).Size, c.text.size());
  }
  // A type set before the content keeps the caller's choice.
  CMIME mime;
  mime.SetPartCount(1);
  mime.Part(0).ContentType.SetText("text/html");
  mime.SetPartText(0, "caf\xE9", 4);
  EXPECT_EQ(mime.Part(0).Encoding, kEnc7bit);
  EXPECT_EQ(Str(mime.Part(0).ContentType), "text/html");
}

// Each file holds just "x", so type and encoding come from the extension, whatever its case. A
// missing extension falls back to binary data, and the names lose the folder "sub/".
TEST(Mime, ExtensionTable) {
  TempDir dir;
  const struct {
    const char* name;
    std::int32_t encoding;
    const char* type;
  } cases[] = {
      {"a.htm", kEncQuotedPrintable, "text/plain"}, {"b.TXT", kEncQuotedPrintable, "text/plain"},
      {"c.JPG", kEncBase64, "image/jpg"},           {"d.gif", kEncBase64, "image/gif"},
      {"e.bmp", kEncBase64, "image/bmp"},           {"f.exe", kEncBase64, "application/octet-stream"},
      {"noext", kEncBase64, "application/octet-stream"}, {"h.pdf", kEncBase64, "application/octet-stream"},
  };
  for (const auto& c : cases) {
    const std::string path = dir.Write(std::string("sub/") + c.name, "x");
    CMIME mime;
    mime.SetPartCount(1);
    ASSERT_EQ(mime.SetPartFile(0, path.c_str()), 0);
    const CMIMEPart& p = mime.Part(0);
    EXPECT_EQ(p.Encoding, c.encoding) << c.name;
    EXPECT_EQ(Str(p.ContentType), c.type) << c.name;
    EXPECT_EQ(Str(p.Name), c.name);
    EXPECT_EQ(Str(p.Filename), c.name);
    EXPECT_EQ(Str(p.ContentDisposition), "attachment");
  }
}

// A quote and a backslash each get a backslash in front, so the quote does not end the value
// early. The tab becomes "_" and the blank stays.
TEST(Mime, NameParametersAreQuotedSafely) {
  TempDir dir;
  const std::string name = "we\"ird\\ na\tme.bin";
  const std::string path = dir.Write(name, "x");
  CMIME mime;
  mime.SetPartCount(1);
  ASSERT_EQ(mime.SetPartFile(0, path.c_str()), 0);
  EXPECT_EQ(Str(mime.Part(0).Headers),
            "Content-Type: application/octet-stream; name=\"we\\\"ird\\\\ na_me.bin\"\r\n"
            "Content-Disposition: attachment; name=\"we\\\"ird\\\\ na_me.bin\"; filename=\"we\\\"ird\\\\ na_me.bin\"\r\n"
            "Content-Transfer-Encoding: base64\r\n");
}

TEST(Mime, PartErrors) {
  CMIME mime;
  mime.SetPartCount(1);
  EXPECT_EQ(mime.SetPartText(1, "x", 1), 280);
  EXPECT_STREQ(mime.CCore::Message.Data(), "Invalid PartIdx");
  EXPECT_EQ(mime.SetPartFile(1, "/etc/hostname"), 280);
  EXPECT_EQ(mime.SetPartFile(0, "/no/such/file"), 283);
  EXPECT_STREQ(mime.CCore::Message.Data(), "No file given");
  // Set by hand to look like a running action, which makes DoAction refuse the next one with 284.
  mime.CurrentAction = CMIME::kEncodeFile;
  EXPECT_EQ(mime.DoAction(CMIME::kParseString0), 284);
  mime.CurrentAction = 0;
  mime.Message.SetText("MIME-Version: 1.1\r\nContent-Type: text/plain\r\n\r\nx");
  EXPECT_EQ(mime.DoAction(CMIME::kParseString), 281);
  EXPECT_STREQ(mime.CCore::Message.Data(), "Unknown MIME type");
  // Text in MessageHeaders is read as headers given apart from the body, so it is emptied before
  // parsing a message that carries its own.
  mime.MessageHeaders.Clear();
  mime.Message.SetText("MIME-Version: 1.0\r\nContent-Type: text/plain\r\n\r\nx");
  EXPECT_EQ(mime.DoAction(CMIME::kParseString), 282);
  EXPECT_STREQ(mime.CCore::Message.Data(), "No MIME-boundary found");
  EXPECT_EQ(mime.CurrentAction, 0);
}

// The file exists for SetPartFile but is gone at encoding, so the middle part fails to open. The
// missing "after" shows that the third part was not written.
TEST(Mime, FirstFailingPartEndsTheEncoding) {
  TempDir dir;
  const std::string gone = dir.Write("gone.bin", "abc");
  CMIME mime;
  mime.SetPartCount(3);
  mime.SetPartText(0, "text", 4);
  ASSERT_EQ(mime.SetPartFile(1, gone.c_str()), 0);
  mime.SetPartText(2, "after", 5);
  std::remove(gone.c_str());
  mime.Boundary.SetText("B");
  EXPECT_EQ(mime.DoAction(CMIME::kEncodeString), stream_error::kOpen);
  EXPECT_STREQ(mime.CCore::Message.Data(), "Can't open the file for read (doesn't exist?)");
  EXPECT_EQ(Str(mime.Message).find("after"), std::string::npos);
}

// An encoding the parser does not know is no error: the part gets kEncUnknown and its data is
// marked as it stands. DataOffset counts from the start of Message, headers included.
TEST(Mime, ParseSingleAndUnknownEncoding) {
  CMIME mime;
  mime.Message.SetText(
      "MIME-Version: 1.0\r\nContent-Type: application/x-thing; name=\"a.b\"\r\n"
      "Content-Transfer-Encoding: x-uuencode\r\n\r\nDATA bytes");
  ASSERT_EQ(mime.DoAction(CMIME::kParseString), 0);
  ASSERT_EQ(mime.PartCount(), 1u);
  const CMIMEPart& p = mime.Part(0);
  EXPECT_EQ(p.Encoding, kEncUnknown);
  EXPECT_EQ(Str(p.Name), "a.b");
  EXPECT_EQ(Str(p.ContentType), "application/x-thing");
  const std::string msg = Str(mime.Message);
  EXPECT_EQ(msg.substr(p.DataOffset, p.DataLength), "DATA bytes");
}

// Whatever the encoder writes, the parser finds again: each part's offset and
// length mark exactly the encoded content.
TEST(Mime, OwnOutputParsesBack) {
  TempDir dir;
  std::mt19937 rng(7);
  std::string binary(5000, '\0');
  for (char& c : binary) c = static_cast<char>(rng());
  const std::string bin = dir.Write("data.bin", binary);
  const std::string txt = dir.Write("note.txt", "line one\r\n.\r\nFrom here\r\ntrailing \r\n");
  CMIME mime;
  mime.SetPartCount(3);
  mime.SetPartText(0, "Body text\r\n", 11);
  mime.SetPartFile(1, bin.c_str());
  mime.SetPartFile(2, txt.c_str());
  const std::string body = EncodeToMemory(mime);
  const std::string headers = Str(mime.MessageHeaders);

  // Makes the expected text straight from the coder, without CMIME. Four output bytes for each
  // input byte plus 16 is more than either encoding needs.
  auto encoded = [](int (*coder)(MyStream&, MyStream&), const std::string& in, bool text) {
    std::string copy = in;
    MyStringStream source(copy.data(), static_cast<std::uint32_t>(copy.size()), nullptr, nullptr, 0);
    source.Open(nullptr, MyStream::kRead, !text, 0);
    std::string block(in.size() * 4 + 16, '\0');
    MyStringStream sink(block.data(), static_cast<std::uint32_t>(block.size()), nullptr, nullptr, 0);
    coder(source, sink);
    return block.substr(0, sink.Processed());
  };
  const std::string expected[] = {"Body text\r\n", encoded(&Base64EncodeStream, binary, false),
                                  encoded(&QPEncodeStream, ReadFile(txt), true)};

  for (int way = 0; way < 2; ++way) {
    CMIME parser;
    if (way == 0) {
      // With several parts MessageHeaders ends without a line break, so four bytes, the end of
      // that line and the blank line, join it to the body.
      parser.Message.Set(static_cast<std::uint32_t>(headers.size() + 4 + body.size()),
                         (headers + "\r\n\r\n" + body).data());
    } else {
      // Headers given apart: the input is the body alone, read from a file.
      parser.MessageHeaders.SetText(headers.c_str());
      const std::string path = dir.Write("msg.eml", body);
      parser.Message.SetText(path.c_str());
    }
    ASSERT_EQ(parser.DoAction(way == 0 ? CMIME::kParseString : CMIME::kParseFile), 0)
        << parser.CCore::Message.Data();
    ASSERT_EQ(parser.PartCount(), 3u);
    // Offsets count from what was parsed: the whole message in memory, or the file that holds the
    // body alone.
    const std::string source = way == 0 ? Str(parser.Message) : body;
    for (std::uint32_t k = 0; k < 3; ++k) {
      const CMIMEPart& p = parser.Part(k);
      EXPECT_EQ(source.substr(p.DataOffset, p.DataLength), expected[k]) << way << " part " << k;
    }
    EXPECT_EQ(parser.Part(1).Encoding, kEncBase64);
    EXPECT_EQ(Str(parser.Part(1).Filename), "data.bin");
    EXPECT_EQ(Str(parser.Part(2).Name), "note.txt");
    EXPECT_EQ(parser.Part(2).Encoding, kEncQuotedPrintable);
    EXPECT_EQ(Str(parser.ContentType), "multipart/mixed");
  }
}

// Progress must run over both files as one total. If each part counted for itself, the value would
// fall back at the second file and the is_sorted check would fail.
TEST(Mime, ProgressCoversEveryPart) {
  TempDir dir;
  const std::string a = dir.Write("a.bin", std::string(10000, 'a'));
  const std::string b = dir.Write("b.bin", std::string(10000, 'b'));
  CMIME mime;
  std::vector<int> seen;
  mime.OnProgress = [&](int p) { seen.push_back(p); };
  mime.SetPartCount(2);
  mime.SetPartFile(0, a.c_str());
  mime.SetPartFile(1, b.c_str());
  EncodeToMemory(mime);
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.front(), 0);
  EXPECT_EQ(seen.back(), 100);
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
}

}  // namespace
