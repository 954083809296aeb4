#include "app/core/ServerTrust.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "platform/base64.h"
#include "tests/support/CertMaker.h"
#include "tests/support/fixtures.h"

namespace {

tmtest::CertMaker& Maker() {
  static tmtest::CertMaker maker;  // its folder, keys included, goes when the program ends
  return maker;
}

// The certificate as the FTP component hands it over: base64 in lines of 64.
std::string Encoded(const std::string& pemFile) {
  const std::string der = Maker().Der(pemFile);
  std::string text(platform::base64::EncodedLength(der.size(), true, 48), '\0');
  platform::base64::Encode(der.data(), der.size(), text.data(), platform::base64::kStandard, true, 48);
  return text;
}

TEST(ServerTrust, DescribeShowsOpensslsFingerprintAndValidity) {
  const std::string pem = Maker().SelfSigned().cert;
  auto d = servertrust::Describe({Encoded(pem), "CN=localhost", "CN=localhost", "[800B0109] untrusted root"});
  ASSERT_TRUE(d);
  const std::string fp = Maker().Openssl({"x509", "-in", pem, "-noout", "-fingerprint", "-sha256"});
  EXPECT_NE(fp.find("=" + d->fingerprint + "\n"), std::string::npos) << fp << " vs " << d->fingerprint;
  // openssl's dates ("notBefore=Dec 12 18:00:00 2026 GMT") name the same years.
  const std::string dates = Maker().Openssl({"x509", "-in", pem, "-noout", "-dates"});
  EXPECT_NE(dates.find(d->validFrom.substr(0, 4) + " GMT"), std::string::npos) << dates << d->validFrom;
  EXPECT_NE(dates.find(d->validTo.substr(0, 4) + " GMT"), std::string::npos) << dates << d->validTo;
  EXPECT_EQ(d->validTo.size(), std::string("2036-12-10 18:00:00 UTC").size());

  const std::string q = servertrust::QuestionText("127.0.0.61", 2500, *d);
  for (const std::string& part : {std::string("127.0.0.61:2500"), d->fingerprint, d->validFrom, d->validTo,
                                  std::string("CN=localhost"), std::string("[800B0109] untrusted root")})
    EXPECT_NE(q.find(part), std::string::npos) << part;
  EXPECT_EQ(servertrust::RefusedLogLines("h", 990, *d),
            (std::vector<std::string>{"Server certificate refused: h:990", "SHA-256 " + d->fingerprint,
                                      "Status: [800B0109] untrusted root"}));

  // A refused signature (a weak key or digest) is not offered to be trusted; the
  // other refusals are.
  EXPECT_TRUE(servertrust::MayBeTrusted(*d));
  for (const char* status : {"[0x800b010f] The certificate's CN name does not match the passed value.",
                             "[0x800b010a] A chain of certificates was not correctly created."})
    EXPECT_TRUE(servertrust::MayBeTrusted({"", "", status, "", "", ""})) << status;
  EXPECT_FALSE(servertrust::MayBeTrusted(
      {"", "", "[0x80096004] The signature of the certificate cannot be verified.", "", "", ""}));

  for (const char* bad : {"", "not a certificate", "QUJD"})
    EXPECT_FALSE(servertrust::Describe({bad, "", "", ""})) << bad;
}

TEST(ServerTrust, StoreKeepsOneCertificatePerHostAndPortOwnerOnly) {
  tmtest::TempDir dir;
  servertrust::TrustStore store(dir / "servercerts.txt");
  const std::string a = Encoded(Maker().SelfSigned().cert), b = Encoded(Maker().WrongHost().cert);
  EXPECT_EQ(store.Trusted("host", 2500), "");  // no file yet

  ASSERT_TRUE(store.Trust("Host", 2500, a));
  ASSERT_TRUE(store.Trust("host", 990, b));
  struct stat st {};
  ASSERT_EQ(stat((dir / "servercerts.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // Kept without line breaks; a host name in any case is the same host.
  std::string compact = a;
  std::erase_if(compact, [](char c) { return c == '\r' || c == '\n'; });
  EXPECT_EQ(store.Trusted("HOST", 2500), compact);
  EXPECT_NE(store.Trusted("host", 990), "");
  EXPECT_EQ(store.Trusted("host", 21), "");
  EXPECT_EQ(store.Trusted("other", 2500), "");

  // A new certificate for a host and port replaces the old one only.
  ASSERT_TRUE(store.Trust("host", 2500, b));
  EXPECT_EQ(store.Trusted("host", 2500), store.Trusted("host", 990));
  EXPECT_EQ(dir.Read("servercerts.txt").find(compact), std::string::npos);

  // What cannot be kept on one line, or is no certificate, is refused and changes nothing.
  const std::string before = dir.Read("servercerts.txt");
  EXPECT_FALSE(store.Trust("two words", 21, a));
  EXPECT_FALSE(store.Trust("", 21, a));
  EXPECT_FALSE(store.Trust("host", 21, "garbage"));
  EXPECT_EQ(dir.Read("servercerts.txt"), before);
}

}  // namespace
