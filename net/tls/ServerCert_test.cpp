/*
 * Runs real handshakes against a local server to pin down how its certificate is judged. Each test
 * picks certificates, starts the server with them, sets up a TlsTestPort and then looks at the
 * connect result, the recorded events and the port's fields. The first test covers the verdicts of
 * the check, the second the names passed to the event, the third how an accepted certificate and a
 * handler change the outcome.
 */
#include "net/tls/ServerCert.h"

#include <gtest/gtest.h>

#include "net/core/Winsock.h"
#include "tests/support/TlsTestPort.h"
#include "net/core/Encoders.h"
#include "tests/support/CertMaker.h"
#include "tests/support/TlsPeers.h"
#include "tests/support/fixtures.h"

namespace {

using Pair = tmtest::CertMaker::Pair;

tmtest::CertMaker& Maker() { return TlsTestMaker(); }

struct ServerCert : TlsTrustTest {
  // The chain file a server sends: the certificate and, unless it stands alone,
  // the intermediate.
  std::string Sent(const Pair& p, bool withIntermediate) {
    if (!withIntermediate) return p.cert;
    // The server's own certificate has to come first in the chain file, with its issuer behind it.
    return dir.Write("sent.pem", tmtest::ReadFile(p.cert) + tmtest::ReadFile(Maker().Intermediate().cert));
  }
  // The port connects by address while TLSServerName holds the name to check, so a row can vary
  // that name without changing where it connects. ASSERT_EQ needs a function that returns void,
  // and on failure it leaves this function only.
  static void Configure(TlsTestPort& p, int serverPort, const char* serverName, std::int32_t flags) {
    ASSERT_EQ(p.Init(), 1);
    p.SetTimeout(20);
    p.SetRemoteHost("127.0.0.1");
    p.SetRemotePort(serverPort);
    p.TLSServerName.SetText(serverName);
    p.SSLSecurityFlags = flags;
  }
};

// Builds the text the way VerifyServerCert does, with lowercase hex and no padding: 0 gives "[0x0]
// OK".
std::string Status(std::uint32_t value) {
  char hex[16];
  std::snprintf(hex, sizeof hex, "0x%x", value);
  return std::string("[") + hex + "] " + CertStatusText(value);
}

TEST_F(ServerCert, VerdictsOfTheCheck) {
  struct Case {
    const char* name;
    Pair (tmtest::CertMaker::*cert)();
    bool intermediate;
    const char* serverName;
    std::uint32_t flags;
    std::uint32_t status;
  };
  using M = tmtest::CertMaker;
  // Several rows come in pairs: a certificate that fails, then the same one with the flag that
  // lifts that failure. The expired one gives 0x800B0101 with flags 0 and status 0 with flag 0x1.
  const Case cases[] = {
      {"good", &M::Leaf, true, "localhost", 0, 0},
      {"good by address", &M::Leaf, true, "127.0.0.1", 0, 0},
      {"name in another case", &M::Leaf, true, "LocalHost", 0, 0},
      {"expired", &M::Expired, true, "localhost", 0, 0x800B0101},
      {"expired, time ignored", &M::Expired, true, "localhost", 0x1, 0},
      {"wrong host", &M::WrongHost, true, "localhost", 0, 0x800B010F},
      {"wrong host, no name check", &M::WrongHost, true, "localhost", 0x80000000u, 0},
      {"empty server name", &M::Leaf, true, "", 0, 0x800B010F},
      {"unknown CA, its root not sent", &M::UnknownCa, false, "localhost", 0, 0x800B010A},
      {"unknown CA allowed", &M::UnknownCa, false, "localhost", 0x10, 0},
      {"self-signed", &M::SelfSigned, false, "localhost", 0, 0x800B0109},
      {"client authentication only", &M::ClientOnly, true, "localhost", 0, 0x800B0110},
      {"client authentication only, usage ignored", &M::ClientOnly, true, "localhost", 0x20, 0},
      {"intermediate not sent", &M::Leaf, false, "localhost", 0, 0x800B010A},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Pair pair = (Maker().*c.cert)();
    tmtest::PyTlsServer srv(Sent(pair, c.intermediate), pair.key, {});
    TlsTestPort p;
    Configure(p, srv.Port(), c.serverName, static_cast<std::int32_t>(c.flags));
    const int r = p.ConnectAndWait();
    EXPECT_EQ(p.lastStatus, Status(c.status)) << p.Log();
    EXPECT_EQ(std::string(p.SSLServerCertStatus.Data()), Status(c.status));
    EXPECT_EQ(p.authCount, 1);
    // authIn is the decision as the event received it, before a handler could change it; here it
    // has to follow the check.
    EXPECT_EQ(p.authIn, c.status == 0);
    // The expected text is made from the certificate file itself, so this shows that the event
    // carries the server's own certificate and not another one of the chain.
    const std::string der = Maker().Der(pair.cert);
    DynStr text;
    Base64Encode(text, der.data(), static_cast<std::uint32_t>(der.size()), true);
    EXPECT_EQ(p.lastCert, std::string(text.Data(), text.Length()));
    if (c.status == 0) {
      EXPECT_EQ(r, 0) << p.Log();
      EXPECT_TRUE(p.Only("E ").empty()) << p.Log();
    } else {
      // Two codes belong to one refusal: 280 reports the failed check, and 276 is what the connect
      // returns once the handshake is given up.
      char error[64];
      std::snprintf(error, sizeof error, "E 280 error verifying server certificate: 0x%x", c.status);
      EXPECT_TRUE(p.Has(error)) << p.Log();
      EXPECT_EQ(r, 276);
      EXPECT_STREQ(p.Message.Data(), "Server certificate verification failed. Connection aborted.");
      EXPECT_TRUE(p.Has("S Server certificate verification failed. Aborting connection...")) << p.Log();
      EXPECT_TRUE(p.Has("C 276 Server certificate verification failed. Connection aborted.")) << p.Log();
    }
    p.Connect(false, 0);
  }
}

TEST_F(ServerCert, NamesOfTheCertificateInTheEvent) {
  tmtest::PyTlsServer srv(Sent(Maker().Leaf(), true), Maker().Leaf().key, {});
  TlsTestPort p;
  Configure(p, srv.Port(), "localhost", 0);
  ASSERT_EQ(p.ConnectAndWait(), 0) << p.Log();
  EXPECT_EQ(p.lastSubject, "O=Tallowmere Tests, CN=localhost");
  // The first and the last "CN=" are at the same place, so the issuer text does not hold two of
  // them.
  EXPECT_EQ(p.lastIssuer.find("CN="), p.lastIssuer.rfind("CN="));
  EXPECT_NE(p.lastIssuer, p.lastSubject);
  EXPECT_EQ(std::string(p.SSLServerCert.Data(), p.SSLServerCert.Length()), p.lastCert);
}

// A certificate the user accepted stands in for a failed check, and a handler has
// the last word either way.
TEST_F(ServerCert, PinnedCertificateAndHandlerDecide) {
  // A self-signed certificate fails the check with 0x800B0109, so each row starts from a refusal
  // and shows what can overturn it.
  const Pair self = Maker().SelfSigned();
  tmtest::PyTlsServer srv(self.cert, self.key, {});
  struct Case {
    const char* name;
    const char* pinned;  // a PEM file, or none
    int handler;         // -1 none, 0 refuses, 1 accepts
    bool in;
    int result;
  };
  const std::string other = Maker().Leaf().cert;
  // The fourth value is what the event sees, the fifth what the connect returns. In the third row
  // the pinned certificate makes the first true, and the handler's refusal still ends in 276.
  const Case cases[] = {
      {"pinned", self.cert.c_str(), -1, true, 0},
      {"another certificate pinned", other.c_str(), -1, false, 276},
      {"pinned, handler refuses", self.cert.c_str(), 0, true, 276},
      {"handler accepts", nullptr, 1, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TlsTestPort p;
    Configure(p, srv.Port(), "localhost", 0);
    if (c.pinned) {
      const std::string pem = tmtest::ReadFile(c.pinned);
      ASSERT_EQ(p.SetSSLAcceptServerCert(pem.data(), static_cast<std::uint32_t>(pem.size())), 0);
    }
    // With -1 no handler is set, and the port's own decision stands.
    if (c.handler >= 0) p.onAuth = [&c](bool* accept) { *accept = c.handler == 1; };
    EXPECT_EQ(p.ConnectAndWait(), c.result) << p.Log();
    EXPECT_EQ(p.authIn, c.in);
    // Expected even in the rows that connect: the check reports its error before the accepted
    // certificate is compared or a handler is asked.
    EXPECT_TRUE(p.Has("E 280 error verifying server certificate: 0x800b0109")) << p.Log();
    p.Connect(false, 0);
  }
}

}  // namespace
