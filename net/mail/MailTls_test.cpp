// The mail sender over TLS against aiosmtpd: STARTTLS and implicit TLS, with the
// test root trusted through the certificate stores.
#include "net/core/Encoders.h"
#include "net/mail/FileMailerS.h"
#include "net/mail/MailTestUtil.h"
#include "tests/support/TlsTestPort.h"
#include "tests/support/SmtpServer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using Kivlib::TkivFileMailerS;
using mailtest::CodeOf;
using tmtest::SmtpServer;

// Fixture that collects the commands of the trail and counts the certificate callbacks, so that a
// test can check how often each handshake took place.
struct MailTls : TlsTrustTest {
  std::vector<std::string> trail;
  int authentications = 0;

  // The returned mailer's handlers point into the fixture, so it must not outlive the test.
  std::unique_ptr<TkivFileMailerS> MailerFor(const SmtpServer& server, TSSLStartMode mode) {
    auto m = std::make_unique<TkivFileMailerS>();
    m->SetMailServer("localhost");
    m->SetMailPort(server.Port());
    m->SetSSLStartMode(mode);
    m->SetTimeout(20);
    m->SetFrom("ann@example.com");
    m->SetSendTo("bob@example.org");
    m->SetSubject("over TLS");
    m->SetMessageText("protected text\r\n");
    m->SetUser("tim");
    m->SetPassword("tanstaaf");
    m->OnPITrail = [this](TkivFileMailerS&, Kivlib::TkivFileMailerSPITrailEventParams& e) {
      if (e.Direction == 0) trail.push_back(e.Message);
    };
    m->OnSSLServerAuthentication = [this](TkivFileMailerS&, Kivlib::TkivFileMailerSSSLServerAuthenticationEventParams& e) {
      ++authentications;
      // The handler doesn't set Accept; it expects the value to be true on arrival, which means
      // the certificate was already found to be trusted.
      EXPECT_TRUE(e.Accept) << e.Status;
      EXPECT_FALSE(e.CertEncoded.empty());
    };
    return m;
  }

  SmtpServer::Options Server(SmtpServer::Tls tls, const tmtest::CertMaker::Pair& pair) {
    SmtpServer::Options o;
    o.host = "127.0.0.1";
    o.users = {{"tim", "tanstaaf"}};
    o.tls = tls;
    o.certFile = pair.cert;
    o.keyFile = pair.key;
    return o;
  }
};

// Sends once per login mechanism and compares the verbs of both sessions.
TEST_F(MailTls, StartTlsThenASecondEhlo) {
  auto pair = TlsTestMaker().Leaf();
  // The key stays that of the leaf while the certificate file is replaced by the whole chain.
  pair.cert = TlsTestMaker().LeafChain();
  SmtpServer server(Server(SmtpServer::Tls::Explicit, pair));
  for (TAuthMechanism mechanism : {amUserPassword, amCRAMMD5}) {
    auto m = MailerFor(server, sslExplicit);
    m->SetAuthMechanism(mechanism);
    m->Send();
  }
  ASSERT_EQ(server.Messages().size(), 2u);
  EXPECT_NE(server.Messages()[0].find("protected text"), std::string::npos);
  std::vector<std::string> verbs;
  for (const auto& c : server.Commands()) verbs.push_back(c.substr(0, c.find(' ')));
  // The second EHLO follows the handshake, since the server's abilities have to be asked for again
  // inside TLS, and AUTH comes after it.
  const std::vector<std::string> once = {"EHLO", "STARTTLS", "EHLO", "AUTH", "RSET", "MAIL", "RCPT", "DATA", "QUIT"};
  std::vector<std::string> twice = once;
  twice.insert(twice.end(), once.begin(), once.end());
  EXPECT_EQ(verbs, twice);
  EXPECT_EQ(authentications, 2);
  EXPECT_EQ(std::count(trail.begin(), trail.end(), "STARTTLS"), 2);
}

// Checks that TLS can start with the connection itself, without a STARTTLS command.
TEST_F(MailTls, ImplicitTlsSendsNoStartTls) {
  auto pair = TlsTestMaker().Leaf();
  pair.cert = TlsTestMaker().LeafChain();
  SmtpServer server(Server(SmtpServer::Tls::Implicit, pair));
  // Automatic: any port but 25 means TLS from the first byte.
  auto m = MailerFor(server, sslAutomatic);
  m->SetAuthMechanism(amCRAMMD5);
  m->Send();
  ASSERT_EQ(server.Messages().size(), 1u);
  for (const auto& c : server.Commands()) EXPECT_NE(c, "STARTTLS");
  EXPECT_EQ(authentications, 1);
  // A wrong password is refused over TLS too.
  auto wrong = MailerFor(server, sslImplicit);
  wrong->SetPassword("wrong");
  EXPECT_EQ(CodeOf([&] { wrong->Send(); }), 161);
  // The count is still 1, so the refused login delivered nothing.
  EXPECT_EQ(server.Messages().size(), 1u);
}

// The server's certificate comes from a root that isn't in the stores. MailerFor isn't used here,
// because its handler demands an accepted certificate.
TEST_F(MailTls, UntrustedServerNeverGetsThePlainMessage) {
  SmtpServer server(Server(SmtpServer::Tls::Explicit, TlsTestMaker().UnknownCa()));
  auto m = std::make_unique<TkivFileMailerS>();
  m->SetMailServer("localhost");
  m->SetMailPort(server.Port());
  m->SetSSLStartMode(sslExplicit);
  m->SetTimeout(20);
  m->SetFrom("ann@example.com");
  m->SetSendTo("bob@example.org");
  m->SetMessageText("must not leak");
  EXPECT_NE(CodeOf([&] { m->Send(); }), 0);
  EXPECT_TRUE(server.Messages().empty());
  // rfind with position 0 is a prefix test: a result of 0 would mean that the command starts with
  // MAIL.
  for (const auto& c : server.Commands()) EXPECT_NE(c.rfind("MAIL", 0), 0u) << c;
}

}  // namespace

namespace {

// The setter takes the raw DER bytes, while the getter returns base64 text with line breaks, which
// are stripped before the comparison.
TEST_F(MailTls, CertificateProperties) {
  Kivlib::TkivFileMailerS m;
  EXPECT_EQ(mailtest::CodeOf([&] { m.SetSSLAcceptServerCert("not a certificate"); }), 280);
  const std::string der = TlsTestMaker().Der(TlsTestMaker().Leaf().cert);
  m.SetSSLAcceptServerCert(der);
  // Read back as base64 lines of the same certificate.
  std::string joined;
  for (char c : m.SSLAcceptServerCert())
    if (c != '\r' && c != '\n') joined += c;
  DynStr expected;
  Base64Encode(expected, der.data(), static_cast<std::uint32_t>(der.size()), false);
  EXPECT_EQ(joined, std::string(expected.Data(), expected.Length()));
  // No connection was made, so there is no server certificate to show.
  EXPECT_EQ(m.SSLServerCert(), "");
}

}  // namespace
