// https to a server whose chain is too weak for OpenSSL's security level 2 (an MD5
// or SHA-1 signature, a 1024-bit key) is refused on both of the component's paths,
// its own TLS and the platform's HTTP client, whatever the security flags waive; a
// sound chain is fetched.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "net/http/KivHttps.h"
#include "tests/support/TlsTestPort.h"
#include "tests/support/CertMaker.h"
#include "tests/support/HttpPeers.h"
#include "tests/support/TlsPeers.h"

namespace {

using M = tmtest::CertMaker;
using Pair = M::Pair;

const struct Weak {
  const char* what;
  Pair (M::*leaf)();
  Pair (M::*issuer)();  // sent after the leaf
} kWeak[] = {
    {"leaf signed with MD5", &M::Md5Leaf, &M::Intermediate},
    {"leaf signed with SHA-1", &M::Sha1Leaf, &M::Intermediate},
    {"intermediate signed with SHA-1", &M::UnderSha1Intermediate, &M::Sha1Intermediate},
    {"1024-bit RSA leaf", &M::Rsa1024Leaf, &M::Intermediate},
};

// Every flag that waives a certificate error: the name, an unknown issuer, dates,
// usage, revocation.
const char kEveryWaiver[] = "SSLSecurityFlags=0x8000003F";

struct HttpWeakCert : TlsTrustTest, ::testing::WithParamInterface<bool> {
  bool Platform() const { return GetParam(); }
  // openssl s_server at security level 0, so that it offers the chain at all.
  static std::unique_ptr<tmtest::SServer> Serve(const Pair& leaf, const Pair& issuer) {
    return std::make_unique<tmtest::SServer>(
        std::vector<std::string>{"-www", "-cipher", "DEFAULT@SECLEVEL=0", "-cert_chain", issuer.cert}, leaf.cert,
        leaf.key);
  }
  struct Result {
    int code = 0;
    std::string status;  // the core path's verdict text
    std::string body;
  };
  Result Get(int port, const char* flags = "SSLSecurityFlags=0", const std::string& path = "/") {
    TkivHTTPS h;
    if (Platform()) h.Config("UseWinInet=True");
    h.Config(flags);
    h.SetTimeout(20);
    Result r;
    h.OnSSLServerAuthentication = [&](TkivHTTPS&, TkivHTTPSSSLServerAuthenticationEventParams& e) {
      r.status = e.Status;
    };
    try {
      h.Get("https://localhost:" + std::to_string(port) + path);
    } catch (const EKIVCore& e) {
      r.code = e.Code();
    }
    r.body = h.TransferredData();
    return r;
  }
  // The refusal of each path: the verification failure of the component's TLS, the
  // platform client's "invalid certificate".
  int Refused() const { return Platform() ? 12169 : 276; }
};

TEST_P(HttpWeakCert, WeakChainsAreRefused) {
  for (const Weak& w : kWeak) {
    SCOPED_TRACE(w.what);
    auto srv = Serve((TlsTestMaker().*w.leaf)(), (TlsTestMaker().*w.issuer)());
    for (const char* flags : {"SSLSecurityFlags=0", kEveryWaiver}) {
      SCOPED_TRACE(flags);
      const Result r = Get(srv->Port(), flags);
      EXPECT_EQ(r.code, Refused());
      EXPECT_EQ(r.body, "");
      if (!Platform()) {
        EXPECT_EQ(r.status, "[0x80096004] The signature of the certificate cannot be verified.");
      }
    }
  }
}

TEST_P(HttpWeakCert, SoundChainIsFetched) {
  tmtest::PyHttpServer srv(TlsTestMaker().LeafChain(), TlsTestMaker().Leaf().key);
  ASSERT_GT(srv.Port(), 0);
  const Result r = Get(srv.Port(), "SSLSecurityFlags=0", "/chunked");
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.body, "ab\r\ncxyz");
  if (!Platform()) {
    EXPECT_EQ(r.status, "[0x0] OK");
  }
}

INSTANTIATE_TEST_SUITE_P(Http, HttpWeakCert, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& i) { return i.param ? "PlatformPath" : "CorePath"; });

}  // namespace
