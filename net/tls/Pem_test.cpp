#include "net/tls/Pem.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "tests/support/CertMaker.h"
#include "tests/support/fixtures.h"

namespace {

tmtest::CertMaker& Maker() {
  static tmtest::CertMaker maker;
  return maker;
}

std::string Str(const DynStr& s) { return std::string(s.Data(), s.Length()); }

std::string Replace(std::string s, const std::string& from, const std::string& to) {
  for (std::size_t p = 0; (p = s.find(from, p)) != std::string::npos; p += to.size())
    s.replace(p, from.size(), to);
  return s;
}

// The base64 lines between the armour lines.
std::string Body(const std::string& pem) {
  const std::size_t a = pem.find('\n') + 1;
  return pem.substr(a, pem.find("-----END") - a);
}

std::string Extracted(const char* label, const std::string& input) {
  DynStrPEM out;
  EXPECT_EQ(out.Extract(label, input.data(), std::uint32_t(input.size())), 0);
  return Str(out);
}

TEST(Pem, ExtractGivesOpensslsDerFromEveryForm) {
  const std::string certPem = tmtest::ReadFile(Maker().Leaf().cert);
  const std::string keyPem = tmtest::ReadFile(Maker().RsaKey(1024).key);
  const std::string certDer = Maker().Der(Maker().Leaf().cert);
  const std::string keyDer =
      Maker().Openssl({"rsa", "-in", Maker().RsaKey(1024).key, "-outform", "DER", "-traditional"});
  ASSERT_EQ(keyPem.rfind("-----BEGIN RSA PRIVATE KEY-----", 0), 0u);
  struct Case {
    const char* what;
    const char* label;
    std::string input, expected;
  } cases[] = {
      {"LF", "CERTIFICATE", certPem, certDer},
      {"CRLF", "CERTIFICATE", Replace(certPem, "\n", "\r\n"), certDer},
      {"CR", "CERTIFICATE", Replace(certPem, "\n", "\r"), certDer},
      {"DER, any label", "RSA PRIVATE KEY", certDer, certDer},
      {"bare base64", "CERTIFICATE", Body(certPem), certDer},
      {"bare base64 in one line", "CERTIFICATE", Replace(Body(certPem), "\n", ""), certDer},
      {"certificate then key: key", "RSA PRIVATE KEY", certPem + keyPem, keyDer},
      {"certificate then key: certificate", "CERTIFICATE", certPem + keyPem, certDer},
      {"key then certificate: key", "RSA PRIVATE KEY", keyPem + certPem, keyDer},
      {"key then certificate: certificate", "CERTIFICATE", keyPem + certPem, certDer},
      {"key then certificate, CRLF", "CERTIFICATE", Replace(keyPem + certPem, "\n", "\r\n"), certDer},
      {"other label: its BEGIN line dropped", "NEW CERTIFICATE REQUEST", certPem, certDer},
      {"text before the armour", "CERTIFICATE", "subject=CN = localhost\n" + certPem, certDer},
      {"text ends at a zero byte", "CERTIFICATE", certPem + std::string(1, '\0') + "QUJD", certDer},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Extracted(c.label, c.input), c.expected);
  }
}

TEST(Pem, RequestsDecodeUnderEitherLabel) {
  tmtest::TempDir dir;
  const std::string csrPem =
      Maker().Openssl({"req", "-new", "-key", Maker().RsaKey(1024).key, "-subj", "/CN=request"});
  const std::string csrDer = Maker().Openssl({"req", "-in", dir.Write("r.pem", csrPem), "-outform", "DER"});
  ASSERT_EQ(csrPem.rfind("-----BEGIN CERTIFICATE REQUEST-----", 0), 0u);
  // The longer label is not there: the BEGIN line is dropped and the rest decodes.
  EXPECT_EQ(Extracted("NEW CERTIFICATE REQUEST", csrPem), csrDer);
  // "CERTIFICATE" is found inside the header of a NEW CERTIFICATE REQUEST block.
  const std::string newHeader =
      "-----BEGIN NEW CERTIFICATE REQUEST-----\n" + Body(csrPem) + "-----END NEW CERTIFICATE REQUEST-----\n";
  EXPECT_EQ(Extracted("CERTIFICATE", newHeader), csrDer);
}

TEST(Pem, PemEncodeWritesCrLfLinesOf64) {
  const std::string der = Maker().Der(Maker().Leaf().cert);
  DynStr out;
  ASSERT_EQ(PEMEncode(out, "CERTIFICATE", der.data(), std::uint32_t(der.size())), 0);
  EXPECT_EQ(Str(out), Replace(tmtest::ReadFile(Maker().Leaf().cert), "\n", "\r\n"));

  const std::string b48(48, 'x'), b49(49, 'x');
  ASSERT_EQ(PEMEncode(out, "X", b48.data(), 48), 0);
  std::string line;
  for (int i = 0; i < 16; ++i) line += "eHh4";
  EXPECT_EQ(Str(out), "-----BEGIN X-----\r\n" + line + "\r\n-----END X-----\r\n");
  ASSERT_EQ(PEMEncode(out, "X", b49.data(), 49), 0);
  EXPECT_NE(Str(out).find("eHh4\r\neA==\r\n-----END X-----\r\n"), std::string::npos) << Str(out);
}

TEST(Pem, AppendReversedCutsOrPadsToTheField) {
  struct Case {
    std::vector<std::uint8_t> in;
    int n;
    std::vector<std::uint8_t> out;
  } cases[] = {
      {{0x00, 0xC1, 0xC2}, 2, {0xC2, 0xC1}},
      {{0xC1}, 2, {0xC1, 0x00}},
      {{0x01, 0x02, 0x03}, 3, {0x03, 0x02, 0x01}},
      {{0x01}, 0, {}},
      {{0x01}, -1, {}},
      {{}, 2, {0x00, 0x00}},
  };
  for (const Case& c : cases) {
    DynStr s;
    s.SetText("ab");
    ASSERT_EQ(s.AppendReversed(c.in.data(), std::int32_t(c.in.size()), c.n), 0);
    std::string expected = "ab";
    expected.append(c.out.begin(), c.out.end());
    EXPECT_EQ(Str(s), expected);
  }
}

void Wrap(ASNWrap& w, const std::string& bytes) { w.Set(std::uint32_t(bytes.size()), bytes.data()); }

std::string Hex(const std::string& s) {
  static const char* d = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    out += d[c >> 4];
    out += d[c & 15];
  }
  return out;
}

TEST(Pem, AsnElementsOfAnRsaKeyAsAsn1parseSeesThem) {
  const std::string der =
      Maker().Openssl({"rsa", "-in", Maker().RsaKey(1024).key, "-outform", "DER", "-traditional"});
  tmtest::TempDir dir;
  const std::string parsed = Maker().Openssl({"asn1parse", "-inform", "DER", "-in", dir.Write("k.der", der)});
  // "prim: INTEGER :<hex>" lines, in order.
  std::vector<std::string> integers;
  std::regex line("INTEGER +:([0-9A-F-]+)");
  for (auto it = std::sregex_iterator(parsed.begin(), parsed.end(), line); it != std::sregex_iterator(); ++it)
    integers.push_back((*it)[1]);
  ASSERT_EQ(integers.size(), 9u) << parsed;

  ASNWrap key;
  Wrap(key, der + "trailing bytes");  // what follows the SEQUENCE stays out of the elements
  std::uint8_t tag = 0;
  ASSERT_EQ(key.StripHeader(&tag), 0);
  EXPECT_EQ(tag, 0x30);
  for (int i = 0; i < 9; ++i) {
    DynStr e;
    std::uint8_t t = 0;
    ASSERT_EQ(key.ElementAt(i, e, &t), 0) << i;
    EXPECT_EQ(t, 0x02);
    std::string hex = Hex(Str(e));
    while (hex.size() > 1 && hex.rfind("00", 0) == 0) hex.erase(0, 2);
    if (hex.empty()) hex = "00";
    EXPECT_EQ(hex, integers[std::size_t(i)]) << "element " << i;
  }
  std::int32_t e = 0;
  ASSERT_EQ(key.ElementInteger(2, &e, nullptr), 0);
  EXPECT_EQ(e, 65537);
  DynStr out;
  EXPECT_EQ(key.Element(9, out, nullptr), der_error::kMissing);
  EXPECT_EQ(key.Element(10, out, nullptr), der_error::kMalformed);
  EXPECT_EQ(key.ElementInteger(9, &e, nullptr), der_error::kMissing);
}

TEST(Pem, AsnReadersRefuseWhatDoesNotFit) {
  struct Case {
    const char* what;
    std::string bytes;
    int element;    // Element(0) on the bytes as they are
    int integerRc;  // ElementInteger(0)
    std::int32_t value;
  } cases[] = {
      {"INTEGER 00 FF FF FF FF", std::string("\x02\x05\x00\xFF\xFF\xFF\xFF", 7), 0, 0, -1},
      {"INTEGER 01 00 01", std::string("\x02\x03\x01\x00\x01", 5), 0, 0, 65537},
      {"INTEGER FF", std::string("\x02\x01\xFF", 3), 0, 0, -1},
      {"INTEGER of no bytes", std::string("\x02\x00", 2), 0, 0, 0},
      {"INTEGER 80 00", std::string("\x02\x02\x80\x00", 4), 0, 0, -32768},
      {"INTEGER of 5 bytes not led by 0", std::string("\x02\x05\x01\x00\x00\x00\x00", 7), 0, 446, 0},
      {"INTEGER of 6 bytes", std::string("\x02\x06\x00\x00\x00\x00\x00\x01", 8), 0, 446, 0},
      {"long form, 2 length bytes; tags are not compared", std::string("\x04\x82\x00\x01Z", 5), 0, 0, 0x5A},
      {"long form, 5 length bytes", std::string("\x04\x85\x00\x00\x00\x00\x01Z", 8), 447, 447, 0},
      {"indefinite form", std::string("\x30\x80\x00\x00", 4), 447, 447, 0},
      {"high tag number", std::string("\x1F\x01\x01", 3), 446, 446, 0},
      {"content past the end", std::string("\x04\x05\x01", 3), 447, 447, 0},
      {"length bytes past the end", std::string("\x04\x84\x01", 3), 447, 447, 0},
      {"nothing", std::string(), 447, 447, 0},
      {"one byte", std::string("\x02", 1), 447, 447, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASNWrap w;
    Wrap(w, c.bytes);
    DynStr out;
    EXPECT_EQ(w.Element(0, out, nullptr), c.element);
    std::int32_t v = 12345;
    EXPECT_EQ(w.ElementInteger(0, &v, nullptr), c.integerRc);
    if (c.integerRc == 0) { EXPECT_EQ(v, c.value); }
  }
  // StripHeader: a malformed first element is 446; the content is taken where it lies.
  ASNWrap bad;
  Wrap(bad, std::string("\x30\x85\x00\x00\x00\x00\x01\x00", 8));
  EXPECT_EQ(bad.StripHeader(nullptr), der_error::kMalformed);
  ASNWrap seq;
  Wrap(seq, std::string("\x30\x03\x02\x01\x07"
                        "AFTER",
                        10));
  ASSERT_EQ(seq.StripHeader(nullptr), 0);
  EXPECT_EQ(Str(seq), std::string("\x02\x01\x07", 3));
}

TEST(Pem, LengthReaderReadsShortAndLongForms) {
  const std::uint8_t longForm[] = {0x83, 0x01, 0x02, 0x03};
  std::uint32_t length = 0;
  EXPECT_EQ(ASNWrap::ReadLength(longForm, 4, &length), longForm + 4);
  EXPECT_EQ(length, 0x010203u);
  EXPECT_EQ(ASNWrap::ReadLength(longForm, 3, &length), nullptr);
  const std::uint8_t shortForm[] = {0x7F};
  EXPECT_EQ(ASNWrap::ReadLength(shortForm, 1, &length), shortForm + 1);
  EXPECT_EQ(length, 0x7Fu);
}

}  // namespace
