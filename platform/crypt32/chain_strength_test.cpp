// Chains are checked at OpenSSL's security level 2: weak keys and MD5 or SHA-1
// signatures make the certificate's signature invalid, whatever the policy flags.
#include <gtest/gtest.h>

#include <string>

#include "platform/crypt32/crypt32.h"
#include "tests/support/CertMaker.h"
#include "tests/support/fixtures.h"

using namespace crypt32;

namespace {

using Pair = tmtest::CertMaker::Pair;

tmtest::CertMaker& Maker() {
  static tmtest::CertMaker maker;
  return maker;
}

bool Add(HCERTSTORE store, const std::string& pem) {
  const std::string der = Maker().Der(pem);
  return CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der.data()),
                                          DWORD(der.size()), CERT_STORE_ADD_REPLACE_EXISTING, nullptr) == TRUE;
}

// A store root and a trust bundle of their own: the test root and the SHA-1 root
// are the only trusted certificates.
struct ChainStrength : ::testing::Test {
  tmtest::TempDir dir;
  tmtest::ScopedEnv stores{"TM_CERTSTORE_DIR", dir / "stores"};
  tmtest::ScopedEnv bundle{"SSL_CERT_FILE", dir.Write("empty.pem", "")};
  tmtest::ScopedEnv bundleDir{"SSL_CERT_DIR", dir / "nocerts"};

  void SetUp() override {
    HCERTSTORE root = CertOpenStore(StoreProvider(CERT_STORE_PROV_SYSTEM_A), 0, 0, CERT_SYSTEM_STORE_CURRENT_USER,
                                    "Root");
    ASSERT_TRUE(root);
    ASSERT_TRUE(Add(root, Maker().Ca().cert));
    ASSERT_TRUE(Add(root, Maker().Sha1Root().cert));
    CertCloseStore(root, 0);
  }

  struct Verdict {
    DWORD error;
    LONG element;
  };
  // The SSL policy's verdict on `leaf` sent with `sent` (a certificate file or none).
  static Verdict Check(const Pair& leaf, const std::string& sent, DWORD flags, DWORD checks) {
    Verdict v{0xFFFFFFFF, -2};
    const std::string der = Maker().Der(leaf.cert);
    PCCERT_CONTEXT cert = CertCreateCertificateContext(X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der.data()),
                                                       DWORD(der.size()));
    EXPECT_TRUE(cert);
    if (!cert) return v;
    HCERTSTORE extra = CertOpenStore(StoreProvider(CERT_STORE_PROV_MEMORY), 0, 0, 0, nullptr);
    if (!sent.empty()) {
      EXPECT_TRUE(Add(extra, sent));
    }
    CERT_CHAIN_PARA para{};
    PCCERT_CHAIN_CONTEXT chain = nullptr;
    EXPECT_TRUE(CertGetCertificateChain(nullptr, cert, nullptr, extra, &para, 0, nullptr, &chain));
    if (chain) {
      std::u16string host = u"localhost";
      SSL_EXTRA_CERT_CHAIN_POLICY_PARA ssl{};
      ssl.dwAuthType = AUTHTYPE_SERVER;
      ssl.fdwChecks = checks;
      ssl.pwszServerName = host.data();
      CERT_CHAIN_POLICY_PARA policy{};
      policy.dwFlags = flags;
      policy.pvExtraPolicyPara = &ssl;
      CERT_CHAIN_POLICY_STATUS status{};
      EXPECT_TRUE(CertVerifyCertificateChainPolicy(ChainPolicy(CERT_CHAIN_POLICY_SSL), chain, &policy, &status));
      v = {status.dwError, status.lElementIndex};
      CertFreeCertificateChain(chain);
    }
    CertCloseStore(extra, 0);
    CertFreeCertificateContext(cert);
    return v;
  }
};

TEST_F(ChainStrength, WeakKeysAndDigestsAreRefusedAsInvalidSignatures) {
  using M = tmtest::CertMaker;
  struct Case {
    const char* what;
    Pair (M::*leaf)();
    Pair (M::*sent)();  // the certificate the server sends after the leaf
    DWORD error;
    LONG element;  // where the verdict points (-1: nowhere)
  };
  const Case cases[] = {
      {"SHA-256 chain of 2048-bit keys", &M::Leaf, &M::Intermediate, 0, -1},
      {"leaf signed with MD5", &M::Md5Leaf, &M::Intermediate, TRUST_E_CERT_SIGNATURE, 0},
      {"leaf signed with SHA-1", &M::Sha1Leaf, &M::Intermediate, TRUST_E_CERT_SIGNATURE, 0},
      {"intermediate signed with SHA-1", &M::UnderSha1Intermediate, &M::Sha1Intermediate, TRUST_E_CERT_SIGNATURE,
       1},
      {"1024-bit RSA leaf", &M::Rsa1024Leaf, &M::Intermediate, TRUST_E_CERT_SIGNATURE, 0},
      {"P-192 leaf", &M::Ec192Leaf, &M::Intermediate, TRUST_E_CERT_SIGNATURE, 0},
      {"trusted root that signed itself with SHA-1", &M::UnderSha1Root, nullptr, 0, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Verdict v = Check((Maker().*c.leaf)(), c.sent ? (Maker().*c.sent)().cert : std::string(), 0, 0);
    EXPECT_EQ(v.error, c.error) << std::hex << v.error;
    EXPECT_EQ(v.element, c.element);
  }
}

TEST_F(ChainStrength, NoFlagWaivesStrength) {
  const DWORD everyFlag = 0xFFFFFFFF;
  const DWORD everyCheck = SECURITY_FLAG_IGNORE_UNKNOWN_CA | SECURITY_FLAG_IGNORE_WRONG_USAGE |
                           SECURITY_FLAG_IGNORE_CERT_CN_INVALID | SECURITY_FLAG_IGNORE_CERT_DATE_INVALID;
  EXPECT_EQ(Check(Maker().Leaf(), Maker().Intermediate().cert, everyFlag, everyCheck).error, 0u);
  EXPECT_EQ(Check(Maker().Rsa1024Leaf(), Maker().Intermediate().cert, everyFlag, everyCheck).error,
            TRUST_E_CERT_SIGNATURE);
  EXPECT_EQ(Check(Maker().Md5Leaf(), Maker().Intermediate().cert, everyFlag, everyCheck).error,
            TRUST_E_CERT_SIGNATURE);
  // Weakness comes before an unknown issuer: a weak certificate never looks like one
  // that only needs its issuer trusted.
  EXPECT_EQ(Check(Maker().Rsa1024Leaf(), "", 0, 0).error, TRUST_E_CERT_SIGNATURE);
}

}  // namespace
