// A server whose chain is too weak for OpenSSL's security level 2 (an MD5 or SHA-1
// signature, a 1024-bit key) is refused by the TLS session, whatever the security
// flags and a certificate the user accepted say; a sound chain still goes up.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "net/core/Winsock.h"
#include "net/tls/ServerCert.h"
#include "tests/support/TlsTestPort.h"
#include "tests/support/CertMaker.h"
#include "tests/support/TlsPeers.h"
#include "tests/support/fixtures.h"

namespace {

using M = tmtest::CertMaker;
using Pair = M::Pair;

tmtest::CertMaker& Maker() { return TlsTestMaker(); }

const char kRefused[] = "[0x80096004] The signature of the certificate cannot be verified.";

struct Weak {
  const char* what;
  Pair (M::*leaf)();
  Pair (M::*issuer)();  // sent after the leaf
};
const Weak kWeak[] = {
    {"leaf signed with MD5", &M::Md5Leaf, &M::Intermediate},
    {"leaf signed with SHA-1", &M::Sha1Leaf, &M::Intermediate},
    {"intermediate signed with SHA-1", &M::UnderSha1Intermediate, &M::Sha1Intermediate},
    {"1024-bit RSA leaf", &M::Rsa1024Leaf, &M::Intermediate},
};

struct WeakServerCert : TlsTrustTest {
  // openssl s_server at security level 0, so that it offers the chain at all.
  static std::unique_ptr<tmtest::SServer> Serve(const Pair& leaf, const Pair& issuer,
                                                std::vector<std::string> args = {}) {
    args.insert(args.end(), {"-cipher", "DEFAULT@SECLEVEL=0", "-cert_chain", issuer.cert});
    return std::make_unique<tmtest::SServer>(args, leaf.cert, leaf.key);
  }
  static int Connect(TlsTestPort& p, int serverPort, std::int32_t flags, const std::string& accepted = {}) {
    EXPECT_EQ(p.Init(), 1);
    p.SetTimeout(20);
    p.SetRemoteHost("127.0.0.1");
    p.SetRemotePort(serverPort);
    p.TLSServerName.SetText("localhost");
    p.SSLSecurityFlags = flags;
    if (!accepted.empty()) {
      EXPECT_EQ(p.SetSSLAcceptServerCert(accepted.data(), static_cast<std::uint32_t>(accepted.size())), 0);
    }
    return p.ConnectAndWait();
  }
};

TEST_F(WeakServerCert, RefusedWith276AndTheSignatureStatus) {
  for (const Weak& w : kWeak) {
    for (const char* version : {"-tls1_2", "-tls1_3"}) {
      SCOPED_TRACE(std::string(w.what) + " " + version);
      auto srv = Serve((Maker().*w.leaf)(), (Maker().*w.issuer)(), {version});
      TlsTestPort p;
      EXPECT_EQ(Connect(p, srv->Port(), 0), 276) << p.Log();
      EXPECT_EQ(p.lastStatus, kRefused) << p.Log();
      EXPECT_STREQ(p.SSLServerCertStatus.Data(), kRefused);
      EXPECT_TRUE(p.Has("E 280 error verifying server certificate: 0x80096004")) << p.Log();
      EXPECT_FALSE(p.authIn);
      EXPECT_TRUE(p.Has("C 276 Server certificate verification failed. Connection aborted.")) << p.Log();
      EXPECT_FALSE(p.IsConnected());
      p.Connect(false, 0);
    }
  }
}

// The flags waive what they name (the name, an unknown issuer, dates, usage), never
// strength; nor does a certificate the user accepted, though it is the same bytes.
TEST_F(WeakServerCert, NeitherFlagsNorAnAcceptedCertificateWaiveStrength) {
  const std::int32_t everyWaiver = static_cast<std::int32_t>(0x80000000u | 0x10 | 0x20 | 0x1 | 0x2 | 0x4 | 0x8);
  for (const Weak& w : kWeak) {
    SCOPED_TRACE(w.what);
    const Pair leaf = (Maker().*w.leaf)();
    auto srv = Serve(leaf, (Maker().*w.issuer)());
    TlsTestPort waived;
    EXPECT_EQ(Connect(waived, srv->Port(), everyWaiver), 276) << waived.Log();
    EXPECT_EQ(waived.lastStatus, kRefused);
    waived.Connect(false, 0);
    TlsTestPort pinned;
    EXPECT_EQ(Connect(pinned, srv->Port(), 0, tmtest::ReadFile(leaf.cert)), 276) << pinned.Log();
    EXPECT_FALSE(pinned.authIn);
    pinned.Connect(false, 0);
  }
}

TEST_F(WeakServerCert, SoundChainStillGoesUpAtTheSameServerLevel) {
  auto srv = Serve(Maker().Leaf(), Maker().Intermediate());
  TlsTestPort p;
  EXPECT_EQ(Connect(p, srv->Port(), 0), 0) << p.Log();
  EXPECT_EQ(p.lastStatus, "[0x0] OK");
  EXPECT_TRUE(p.authIn);
  // A self-signed certificate the user accepted still stands in for its unknown
  // issuer, and a self-signed root's own SHA-1 signature is not held against it.
  for (Pair (M::*self)() : {&M::SelfSigned, &M::Sha1Root}) {
    const Pair pair = (Maker().*self)();
    tmtest::SServer selfSigned({"-cipher", "DEFAULT@SECLEVEL=0"}, pair.cert, pair.key);
    TlsTestPort q;
    EXPECT_EQ(Connect(q, selfSigned.Port(), 0x80000000u, tmtest::ReadFile(pair.cert)), 0) << q.Log();
    EXPECT_EQ(q.lastStatus.rfind("[0x800b0109]", 0), 0u) << q.lastStatus;
    EXPECT_TRUE(q.authIn);
    q.Connect(false, 0);
  }
}

}  // namespace
