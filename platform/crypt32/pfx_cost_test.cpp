// A PFX whose MAC or any of its encryptions asks for more than 1,000,000
// key-derivation iterations is refused at once, whatever the pass phrase; files
// within the limit import as before.
#include <gtest/gtest.h>

#include <openssl/pem.h>
#include <openssl/pkcs12.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

#include "platform/crypt32/crypt32.h"
#include "tests/support/CertMaker.h"
#include "tests/support/fixtures.h"

using namespace crypt32;

namespace {

tmtest::CertMaker& Maker() {
  static tmtest::CertMaker maker;
  return maker;
}

constexpr long kLimit = 1000000;
constexpr long kHostile = 20000000;  // some 15 s of work for each derivation

// An algorithm that asks for `iterations`: PBES2 (PBKDF2 with AES) or PKCS #12's own
// PBE (3DES). Making it derives nothing.
X509_ALGOR* Asking(long iterations, bool pbes2) {
  return pbes2 ? PKCS5_pbe2_set_iv(EVP_aes_256_cbc(), int(iterations), nullptr, 0, nullptr, NID_hmacWithSHA256)
               : PKCS5_pbe_set(NID_pbe_WithSHA1And3_Key_TripleDES_CBC, int(iterations), nullptr, 0);
}

void Claim(X509_ALGOR* alg, long iterations, bool pbes2) {
  if (iterations <= 1) return;
  X509_ALGOR* big = Asking(iterations, pbes2);
  ASSERT_TRUE(big);
  ASSERT_TRUE(X509_ALGOR_copy(alg, big));
  X509_ALGOR_free(big);
}

// scrypt's parameters: cost N, block size r, parallelism p.
struct Scrypt {
  std::uint64_t n = 0, r = 0, p = 0;
};

struct Counts {
  long mac = 1, certs = 1, key = 1;
  bool keyInEncryptedPart = false;
  Scrypt keyScrypt;  // when set, the key claims PBES2 with scrypt instead
};

// The test leaf and its key as a PFX for "pw". Each part is made with one iteration
// and then claims its count: a claimed count beyond the limit would cost its
// derivation to an importer that believed it.
std::string MakePfx(const Counts& c) {
  std::string out;
  const char* pass = "pw";
  BIO* kb = BIO_new_file(Maker().Leaf().key.c_str(), "r");
  BIO* cb = BIO_new_file(Maker().Leaf().cert.c_str(), "r");
  EVP_PKEY* key = PEM_read_bio_PrivateKey(kb, nullptr, nullptr, nullptr);
  X509* cert = PEM_read_bio_X509(cb, nullptr, nullptr, nullptr);
  BIO_free(kb);
  BIO_free(cb);
  EXPECT_TRUE(key && cert);
  PKCS8_PRIV_KEY_INFO* p8 = EVP_PKEY2PKCS8(key);
  PKCS12_SAFEBAG* keyBag = PKCS12_SAFEBAG_create_pkcs8_encrypt(NID_pbe_WithSHA1And3_Key_TripleDES_CBC, pass, -1,
                                                               nullptr, 0, 1, p8);
  X509_ALGOR* keyAlg = nullptr;
  X509_SIG_getm(const_cast<X509_SIG*>(PKCS12_SAFEBAG_get0_pkcs8(keyBag)), &keyAlg, nullptr);
  Claim(keyAlg, c.key, true);
  if (c.keyScrypt.n) {
    X509_ALGOR* scrypt = PKCS5_pbe2_set_scrypt(EVP_aes_256_cbc(), nullptr, 0, nullptr, c.keyScrypt.n, c.keyScrypt.r,
                                               c.keyScrypt.p);
    EXPECT_TRUE(scrypt && X509_ALGOR_copy(keyAlg, scrypt));
    X509_ALGOR_free(scrypt);
  }
  STACK_OF(PKCS12_SAFEBAG)* encrypted = sk_PKCS12_SAFEBAG_new_null();
  STACK_OF(PKCS12_SAFEBAG)* plain = sk_PKCS12_SAFEBAG_new_null();
  sk_PKCS12_SAFEBAG_push(encrypted, PKCS12_SAFEBAG_create_cert(cert));
  sk_PKCS12_SAFEBAG_push(c.keyInEncryptedPart ? encrypted : plain, keyBag);
  STACK_OF(PKCS7)* parts = sk_PKCS7_new_null();
  PKCS7* certsPart = PKCS12_pack_p7encdata(NID_pbe_WithSHA1And3_Key_TripleDES_CBC, pass, -1, nullptr, 0, 1, encrypted);
  EXPECT_TRUE(certsPart);
  Claim(certsPart->d.encrypted->enc_data->algorithm, c.certs, false);
  sk_PKCS7_push(parts, certsPart);
  if (sk_PKCS12_SAFEBAG_num(plain) > 0) sk_PKCS7_push(parts, PKCS12_pack_p7data(plain));
  PKCS12* p12 = PKCS12_init(NID_pkcs7_data);
  EXPECT_TRUE(PKCS12_pack_authsafes(p12, parts));
  // Two iterations, so that the count is written out (one, the default, is left out).
  EXPECT_TRUE(PKCS12_set_mac(p12, pass, -1, nullptr, 0, 2, EVP_sha256()));
  if (c.mac > 1) {
    const ASN1_INTEGER* iterations = nullptr;
    PKCS12_get0_mac(nullptr, nullptr, nullptr, &iterations, p12);
    EXPECT_TRUE(iterations && ASN1_INTEGER_set_int64(const_cast<ASN1_INTEGER*>(iterations), c.mac));
  }
  unsigned char* der = nullptr;
  const int n = i2d_PKCS12(p12, &der);
  if (n > 0) out.assign(reinterpret_cast<char*>(der), std::size_t(n));
  OPENSSL_free(der);
  PKCS12_free(p12);
  sk_PKCS7_pop_free(parts, PKCS7_free);
  sk_PKCS12_SAFEBAG_pop_free(encrypted, PKCS12_SAFEBAG_free);
  sk_PKCS12_SAFEBAG_pop_free(plain, PKCS12_SAFEBAG_free);
  PKCS8_PRIV_KEY_INFO_free(p8);
  EVP_PKEY_free(key);
  X509_free(cert);
  return out;
}

struct Import {
  bool ok;
  DWORD error;
  double seconds;
};

Import Try(const std::string& pfx, const char16_t* password) {
  CRYPT_DATA_BLOB blob;
  blob.cbData = DWORD(pfx.size());
  blob.pbData = reinterpret_cast<BYTE*>(const_cast<char*>(pfx.data()));
  SetLastError(0);
  const auto start = std::chrono::steady_clock::now();
  HCERTSTORE store = PFXImportCertStore(&blob, password, CRYPT_EXPORTABLE);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const Import r{store != nullptr, GetLastError(), seconds};
  if (store) {
    // The key's container goes with the test.
    for (PCCERT_CONTEXT c = nullptr; (c = CertEnumCertificatesInStore(store, c));) {
      alignas(CRYPT_KEY_PROV_INFO) BYTE buf[528];
      DWORD size = sizeof buf;
      if (CertGetCertificateContextProperty(c, CERT_KEY_PROV_INFO_PROP_ID, buf, &size)) {
        HCRYPTPROV prov = 0;
        CryptAcquireContextW(&prov, reinterpret_cast<CRYPT_KEY_PROV_INFO*>(buf)->pwszContainerName, nullptr,
                             PROV_RSA_FULL, CRYPT_DELETEKEYSET);
      }
    }
    CertCloseStore(store, 0);
  }
  return r;
}

struct PfxCost : ::testing::Test {
  tmtest::TempDir dir;
  tmtest::ScopedEnv stores{"TM_CERTSTORE_DIR", dir / "stores"};
};

TEST_F(PfxCost, TheWayTheseFilesAreMadeImports) {
  for (bool inside : {false, true}) {
    Counts c;
    c.keyInEncryptedPart = inside;
    const Import r = Try(MakePfx(c), u"pw");
    EXPECT_TRUE(r.ok) << std::hex << r.error;
  }
}

TEST_F(PfxCost, TooManyIterationsAreRefusedBeforeAnyDerivation) {
  Counts mac, certs, key, keyInside;
  mac.mac = kHostile;
  certs.certs = kHostile;
  key.key = kHostile;
  keyInside.key = kHostile;
  keyInside.keyInEncryptedPart = true;  // seen once its part is decrypted, before its own derivation
  const struct {
    const char* what;
    Counts counts;
    bool hidden;  // behind the pass phrase: another one stops at the MAC
  } cases[] = {{"MAC", mac, false},
               {"encrypted certificates", certs, false},
               {"shrouded key", key, false},
               {"shrouded key inside the encrypted part", keyInside, true}};
  for (const auto& c : cases) {
    const std::string pfx = MakePfx(c.counts);
    ASSERT_FALSE(pfx.empty());
    for (const char16_t* password : {u"pw", u"wrong", u""}) {
      const bool right = password[0] == u'p';
      SCOPED_TRACE(std::string(c.what) + (right ? "" : ", another pass phrase"));
      const Import r = Try(pfx, password);
      EXPECT_FALSE(r.ok);
      EXPECT_EQ(r.error, c.hidden && !right ? ERROR_INVALID_PASSWORD_HR : NTE_NOT_SUPPORTED) << std::hex << r.error;
      EXPECT_LT(r.seconds, 2.0);
    }
  }
}

// scrypt's work grows with its cost times its parallelism: a key whose product passes
// the limit is refused before any derivation, though each factor alone is under it
// (16384 x 100 runs some 5 s a derivation, twice in an import); a product within the
// limit is derived (and, made up as it is, fails to decrypt).
TEST_F(PfxCost, ScryptCountsItsCostTimesItsParallelism) {
  const struct {
    const char* what;
    Scrypt scrypt;
    DWORD error;
  } cases[] = {{"16384 x 100", {16384, 8, 100}, NTE_NOT_SUPPORTED},
               {"16384 x 61, within the limit", {16384, 1, 61}, ERROR_INVALID_PASSWORD_HR}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Counts counts;
    counts.keyScrypt = c.scrypt;
    const std::string pfx = MakePfx(counts);
    ASSERT_FALSE(pfx.empty());
    const Import r = Try(pfx, u"pw");
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, c.error) << std::hex << r.error;
    if (c.error == NTE_NOT_SUPPORTED) {
      EXPECT_LT(r.seconds, 2.0);
    }
  }
}

TEST_F(PfxCost, TheLimitItselfIsAllowed) {
  // A shrouded key asking for exactly the limit is derived (and, made up as it is,
  // fails to decrypt); one more iteration is refused.
  Counts at, over;
  at.key = kLimit;
  over.key = kLimit + 1;
  EXPECT_EQ(Try(MakePfx(at), u"pw").error, ERROR_INVALID_PASSWORD_HR);
  EXPECT_EQ(Try(MakePfx(over), u"pw").error, NTE_NOT_SUPPORTED);
}

}  // namespace
