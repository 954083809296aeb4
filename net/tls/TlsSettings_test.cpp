/*
 * Checks the TLS settings of a bare CWsock without opening a connection: defaults, the accepted
 * server certificate, and selection of a client certificate by store and subject. Values go in
 * through the setters and are read back through the getters or the public fields. Certificates
 * come from the shared test maker, and the expected text is built separately from their DER bytes.
 * Order matters in the selection tests, because setting either the store or the subject attempts a
 * selection at once.
 */
#include <gtest/gtest.h>

#include "net/core/Encoders.h"
#include "net/core/KIVCore.h"
#include "net/core/Wsock.h"
#include "net/tls/CertLibrary.h"
#include "net/tls/TlsSession.h"
#include "tests/support/TlsTestPort.h"
#include "tests/support/CertMaker.h"
#include "tests/support/fixtures.h"

namespace {

tmtest::CertMaker& Maker() { return TlsTestMaker(); }

// Members initialise in declaration order, so dir must stay ahead of stores, whose path is built
// from it.
struct Settings : ::testing::Test {
  tmtest::TempDir dir;
  tmtest::ScopedEnv stores{"TM_CERTSTORE_DIR", dir / "stores"};
  CWsock s;
  void SetUp() override {
    LoadSecurityInterface();
    ASSERT_EQ(s.Init(false), 1);
  }
  static std::string Text(const char* text, std::int32_t length) { return std::string(text, std::size_t(length)); }
  // Base64 of the DER bytes in lines of 64 characters, CR LF between.
  static std::string Lines(const std::string& der) {
    DynStr b;
    Base64Encode(b, der.data(), static_cast<std::uint32_t>(der.size()), false);
    std::string flat(b.Data(), b.Length()), out;
    // The break goes before each piece but the first, so the text never ends in one: 100
    // characters give 64, CR LF, then 36.
    for (std::size_t i = 0; i < flat.size(); i += 64) out += (i ? "\r\n" : "") + flat.substr(i, 64);
    return out;
  }
};

TEST_F(Settings, ANewObjectHasTheDefaults) {
  EXPECT_STREQ(s.ProviderName.Data(), "Microsoft Unified Security Protocol Provider");
  EXPECT_STREQ(s.SSLCertStore.Data(), "MY");
  EXPECT_EQ(s.SSLCertStoreType, sstUser);
  EXPECT_EQ(s.SSLCertSubject.Length(), 0u);
  EXPECT_EQ(s.SSLServerCert.Length(), 0u);
  EXPECT_EQ(s.SSLServerCertStatus.Length(), 0u);
  EXPECT_EQ(s.ClientCert, nullptr);
  EXPECT_EQ(s.MinCipherStrength, 40);
  EXPECT_EQ(KIVCore::CoreConfig(s, "SSLEnabledProtocols"), "255");
  EXPECT_EQ(KIVCore::CoreConfig(s, "SSLSecurityFlags"), "0");
  EXPECT_EQ(KIVCore::CoreConfig(s, "SSLSecurityFlags=0x80000000"), "");
  EXPECT_EQ(static_cast<std::uint32_t>(s.SSLSecurityFlags), 0x80000000u);
  // The field is signed 32-bit, so the top bit set above reads back as a negative decimal.
  EXPECT_EQ(KIVCore::CoreConfig(s, "SSLSecurityFlags"), "-2147483648");
  EXPECT_EQ(KIVCore::CoreConfig(s, "SSLEnabledProtocols=0xff"), "");
  // Lower-case hex digits are accepted without an error but store 0; the upper-case form below
  // stores 255.
  EXPECT_EQ(s.SSLEnabledProtocols, 0);
  EXPECT_EQ(KIVCore::CoreConfig(s, "SSLEnabledProtocols=0xFF"), "");
  EXPECT_EQ(s.SSLEnabledProtocols, 255);
}

TEST_F(Settings, AcceptedServerCertificateReadsBackAsBase64Lines) {
  const std::string pem = tmtest::ReadFile(Maker().Leaf().cert);
  ASSERT_EQ(s.SetSSLAcceptServerCert(pem.data(), static_cast<std::uint32_t>(pem.size())), 0);
  const char* text;
  std::int32_t length;
  ASSERT_EQ(s.GetSSLAcceptServerCert(&text, &length), 0);
  const std::string lines = Text(text, length);
  EXPECT_EQ(lines, Lines(Maker().Der(Maker().Leaf().cert)));
  EXPECT_EQ(lines.find("-----"), std::string::npos);
  EXPECT_NE(lines.substr(lines.size() - 2), "\r\n");
  EXPECT_EQ(lines.find("\r\n"), 64u);
  // The same text set again gives the same certificate.
  ASSERT_EQ(s.SetSSLAcceptServerCert(lines.data(), static_cast<std::uint32_t>(lines.size())), 0);
  ASSERT_EQ(s.GetSSLAcceptServerCert(&text, &length), 0);
  EXPECT_EQ(Text(text, length), lines);
  // Empty input drops the certificate, and the getter then succeeds with length 0.
  ASSERT_EQ(s.SetSSLAcceptServerCert("", 0), 0);
  EXPECT_EQ(s.AcceptedServerCert, nullptr);
  ASSERT_EQ(s.GetSSLAcceptServerCert(&text, &length), 0);
  EXPECT_EQ(length, 0);
  EXPECT_EQ(s.SetSSLAcceptServerCert("not a certificate", 17), 280);
}

TEST_F(Settings, StoreAndSubjectSelectOnlyTogether) {
  const std::string pfx = Maker().Pfx(Maker().Leaf(), "pw", false);
  ASSERT_EQ(s.SetSSLCertStoreType(sstPFXFile), 0);
  ASSERT_EQ(s.SetSSLCertStorePassword("pw"), 0);
  // Clears the default "MY" store, so that the subject set next has nothing to select from and
  // still returns 0. Type and password are already in place for the selection that the PFX bytes
  // trigger.
  ASSERT_EQ(s.SetSSLCertStore("", 0), 0);
  ASSERT_EQ(s.SetSSLCertSubject("localhost"), 0);
  EXPECT_EQ(s.ClientCert, nullptr);  // no store yet
  ASSERT_EQ(s.SetSSLCertStore(pfx.data(), static_cast<std::uint32_t>(pfx.size())), 0) << s.Message.Data();
  ASSERT_NE(s.ClientCert, nullptr);
  // After a match the subject holds the certificate's full name, no longer the "localhost" that
  // was searched for.
  EXPECT_STREQ(s.SSLCertSubject.Data(), "O=Tallowmere Tests, CN=localhost");
  void* selected = s.ClientCert;
  ASSERT_EQ(s.SetSSLCertStoreType(sstUser), 0);  // selects nothing
  EXPECT_EQ(s.ClientCert, selected);
  const char* text;
  std::int32_t length;
  ASSERT_EQ(s.GetSSLCertEncoded(&text, &length), 0);
  EXPECT_EQ(Text(text, length), Lines(Maker().Der(Maker().Leaf().cert)));
  // SetSSLCert clears the subject and, with none, the certificate.
  ASSERT_EQ(s.SetSSLCert(nullptr, true), 0);
  EXPECT_EQ(s.ClientCert, nullptr);
  EXPECT_EQ(s.SSLCertSubject.Length(), 0u);
  s.ReleaseSSL();
}

TEST_F(Settings, WithoutTheCertificateLibraryAStoreCannotBeOpened) {
  const Crypt32Binding saved = Crypt32();
  Crypt32() = Crypt32Binding{};
  // Succeeds because no subject is set yet; the subject completes the pair, so its setter reports
  // the failure.
  ASSERT_EQ(s.SetSSLCertStore("MY", 2), 0);
  EXPECT_EQ(s.SetSSLCertSubject("localhost"), 271) << s.Message.Data();
  EXPECT_EQ(s.ClientCert, nullptr);
  Crypt32() = saved;
}

}  // namespace
