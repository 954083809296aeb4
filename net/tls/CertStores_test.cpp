/*
 * These tests drive the client-certificate code through a socket object: they fill in the store
 * settings, run a selection, and check the return code, the chosen certificate, the subject
 * written back and the message text. The fixture points the user's stores and key containers at a
 * temporary directory, so tests can count key files on disk and see which ones an import or a
 * disposal left behind. Certificates, keys and PFX files come from one shared maker, and OpenSSL
 * serves as the independent judge of whether a key belongs to a certificate. A selection that
 * finds nothing still returns 0, so the tests look at the held certificate and the message as well
 * as the code.
 */
#include "net/tls/CertStores.h"

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "net/core/Wsock.h"
#include "net/tls/CertLibrary.h"
#include "tests/support/CertMaker.h"
#include "tests/support/CostlyPfx.h"
#include "tests/support/fixtures.h"

using namespace crypt32;

namespace {

// One maker serves the whole test program and is built at first use. Tests ask for the same pair
// repeatedly, once to fill a store and again to compare bytes, so the answers must come from one
// object.
tmtest::CertMaker& Maker() {
  static tmtest::CertMaker maker;
  return maker;
}

std::string Str(const DynStr20& s) { return std::string(s.Data(), s.Length()); }

// A socket object with the certificate library bound; what it holds is released
// at the end as the TLS core's release does.
class Socket : public CWsock {
 public:
  Socket() { LoadCrypt32(); }
  ~Socket() override {
    // Disposing of the current store also deletes the key containers its import recorded, so a
    // test that counts key files after a Socket's scope sees none left by that Socket. ClientCert
    // holds a reference of its own and is freed separately.
    SetCurrentStore(nullptr, true);
    if (ClientCert) CertFreeCertificateContext(static_cast<PCCERT_CONTEXT>(ClientCert));
    ClientCert = nullptr;
  }
  PCCERT_CONTEXT Client() const { return static_cast<PCCERT_CONTEXT>(ClientCert); }
  // With no certificate held this gives an empty string, so a comparison fails in the test instead
  // of dereferencing null.
  std::string ClientDer() const {
    return Client() ? std::string(reinterpret_cast<char*>(Client()->pbCertEncoded), Client()->cbCertEncoded)
                    : std::string();
  }
  std::string Text() const { return std::string(Message.Data(), Message.Length()); }
  // The store setting is set by length because for type 3 it holds raw PFX bytes, which may
  // contain zeros. A result of 0 means only that the store opened or that there was nothing to
  // select; whether a certificate was found shows in Client() and Text().
  int Select(std::int32_t type, const std::string& store, const char* subject, const char* password = "") {
    SSLCertStoreType = type;
    SSLCertStorePassword.SetText(password);
    SSLCertStore.Set(std::uint32_t(store.size()), store.data());
    SSLCertSubject.SetText(subject);
    return SelectCertBySubject(true);
  }
};

// Each test gets its own empty set of stores. SSL_CERT_FILE and SSL_CERT_DIR, OpenSSL's names for
// the default trust locations, lead to an empty file and to a directory the fixture does not make,
// which keeps the machine's own certificates out of the results.
class CertStores : public ::testing::Test {
 protected:
  CertStores()
      : storeDir_("TM_CERTSTORE_DIR", dir_ / "stores"),
        certFile_("SSL_CERT_FILE", dir_.Write("empty.pem", "")),
        certDir_("SSL_CERT_DIR", dir_ / "nocerts") {}

  // The store is opened without the open-existing flag, so the first call can create it, whereas
  // OpenCertStore refuses a store that is not there. A failed ASSERT in here leaves only this
  // helper, not the test that called it.
  void AddToMy(const std::string& pem) {
    HCERTSTORE my = crypt32::CertOpenStore(StoreProvider(CERT_STORE_PROV_SYSTEM_A), 0, 0,
                                           CERT_SYSTEM_STORE_CURRENT_USER, "MY");
    const std::string der = Maker().Der(pem);
    ASSERT_TRUE(crypt32::CertAddEncodedCertificateToStore(my, X509_ASN_ENCODING,
                                                          reinterpret_cast<const BYTE*>(der.data()),
                                                          DWORD(der.size()), CERT_STORE_ADD_ALWAYS, nullptr));
    crypt32::CertCloseStore(my, 0);
  }
  // The error_code form makes a missing keys directory read as an empty list instead of throwing.
  // The order of directory entries is unspecified, so callers compare against at most one name.
  std::vector<std::string> KeyFiles() {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(dir_ / "stores/user/keys", ec))
      out.push_back(e.path().filename().string());
    return out;
  }

  // The environment guards are initialised from paths inside dir_, so dir_ must stay declared
  // before them; it is then also destroyed after them.
  tmtest::TempDir dir_;
  tmtest::ScopedEnv storeDir_, certFile_, certDir_;
};

// True only if a private key can be reached from the certificate and its public half matches. The
// key is owned here and freed on both outcomes, since EVP_PKEY_free accepts null.
bool HasItsKey(PCCERT_CONTEXT cert) {
  EVP_PKEY* key = CertContextPrivateKey(cert);
  const bool ok = key && X509_check_private_key(CertContextX509(cert), key) == 1;
  EVP_PKEY_free(key);
  return ok;
}

TEST_F(CertStores, SelectionBySubjectFromTheUserStore) {
  AddToMy(Maker().Ca().cert);
  AddToMy(Maker().Leaf().cert);
  AddToMy(Maker().WrongHost().cert);
  // The cases walk the stages of FindCertBySubject. "*" takes the first certificate enumerated,
  // here the root added first; a full X.500 name is matched as an encoded name; "LOCALHOST" and
  // "Tests, localhost" match only in the last, substring stage. "CN=localhost" parses as a name
  // but lacks the O part, and the substring stage compares values without their "CN=" labels, so
  // it finds nothing.
  struct Case {
    const char* subject;
    tmtest::CertMaker::Pair (tmtest::CertMaker::*cert)();  // none: nothing found
    const char* selected;
  } cases[] = {
      {"*", &tmtest::CertMaker::Ca, "O=Tallowmere Tests, CN=Tallowmere Test Root"},
      {"O=Tallowmere Tests, CN=localhost", &tmtest::CertMaker::Leaf, "O=Tallowmere Tests, CN=localhost"},
      {"LOCALHOST", &tmtest::CertMaker::Leaf, "O=Tallowmere Tests, CN=localhost"},
      {"other.INVALID", &tmtest::CertMaker::WrongHost, "O=Tallowmere Tests, CN=other.invalid"},
      {"Tests, localhost", &tmtest::CertMaker::Leaf, "O=Tallowmere Tests, CN=localhost"},
      // The substring search sees the values alone, as the platform's does.
      {"CN=localhost", nullptr, ""},
      {"nobody", nullptr, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.subject);
    Socket s;
    // The store was filled as "MY" and is opened as "my", so this also checks that store names
    // ignore case.
    EXPECT_EQ(s.Select(0, "my", c.subject), 0);
    EXPECT_EQ(Str(s.SSLCertSubject), c.selected);
    if (c.cert) {
      EXPECT_EQ(s.ClientDer(), Maker().Der((Maker().*c.cert)().cert));
      EXPECT_EQ(s.Text(), "");
    } else {
      EXPECT_EQ(s.Client(), nullptr);
      EXPECT_EQ(s.Text(), "The certificate could not be found (0x80092004).");
    }
  }
  // Nothing to select with either half empty; no error.
  Socket s;
  // Either empty setting makes SelectCertBySubject return before it opens a store.
  EXPECT_EQ(s.Select(0, "", "*"), 0);
  EXPECT_EQ(s.Client(), nullptr);
  EXPECT_EQ(s.Select(0, "MY", ""), 0);
  EXPECT_EQ(s.Client(), nullptr);
  EXPECT_EQ(s.Text(), "");
  // A store that does not exist is not made.
  EXPECT_EQ(s.Select(0, "Nonexistent", "*"), kStoreNotOpened);
  EXPECT_EQ(s.Text(), "The certificate store could not be opened (0x2: the user's store \"Nonexistent\" does not exist).");
  EXPECT_EQ(s.Select(1, "Nonexistent", "*"), kStoreNotOpened);
  // Type 7 matches no case of OpenCertStore and fails there with ERROR_INVALID_PARAMETER.
  EXPECT_EQ(s.Select(7, "MY", "*"), kStoreNotOpened);
}

// A store that cannot be opened says what is wrong with it in words beside the
// platform's code; neither PFX bytes nor a PEM text (which holds a key) are shown.
TEST_F(CertStores, StoreFailuresSayWhatIsWrong) {
  const std::string pfx = Maker().Pfx(Maker().Leaf(), "pw", false, true);
  const std::string missing = dir_ / "missing.pfx";
  // This file plays two parts: content that is no PFX, and a path component that is not a
  // directory. Opening "not.pfx/x.pfx" fails with ENOTDIR, which LoadPFXFile reports as file not
  // found, the same as ENOENT.
  const std::string notPfx = dir_.Write("not.pfx", "-----BEGIN NOTHING-----\r\n");
  const std::string folder = dir_ / "stores";
  // The folder has to exist for its case: open() succeeds on a directory read-only, and the
  // regular-file check then refuses it with 0x5. Were it missing, the case would report 0x2.
  std::filesystem::create_directories(folder);
  struct Case {
    const char* what;
    std::int32_t type;
    std::string store;
    std::string words;
  } cases[] = {
      {"user store", 0, "Nonexistent", "0x2: the user's store \"Nonexistent\" does not exist"},
      {"machine store", 1, "Nonexistent", "0x2: the machine's store \"Nonexistent\" does not exist"},
      {"missing PFX file", 2, missing, "0x2: the PFX file \"" + missing + "\" does not exist"},
      {"PFX file under a file", 2, notPfx + "/x.pfx", "0x2: the PFX file \"" + notPfx + "/x.pfx\" does not exist"},
      {"folder as PFX file", 2, folder, "0x5: the PFX file \"" + folder + "\" cannot be read"},
      {"file that is no PFX", 2, notPfx, "0x80092002: the file \"" + notPfx + "\" is not a PFX"},
      {"bytes that are no PFX", 3, "junk", "0x80092002: the bytes are not a PFX"},
      {"wrong password", 2, pfx, "0x80070056: the PFX's password is wrong"},
      {"unknown type", 7, "MY", "0x57: the store type 7 is unknown"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Socket s;
    // The same password is given throughout, but it matters only to the PFX made with "pw"; the
    // other cases stop for their own reason. For the wrong password StoreFailureWords adds
    // nothing, as the code's own text already carries the words.
    EXPECT_EQ(s.Select(c.type, c.store, "*", "wrong"), kStoreNotOpened);
    EXPECT_EQ(s.Text(), "The certificate store could not be opened (" + c.words + ").");
  }
}

TEST_F(CertStores, SelectionByEncodedBytes) {
  AddToMy(Maker().Ca().cert);
  AddToMy(Maker().Leaf().cert);
  Socket s;
  // The store type is not set, so the test relies on a new object naming the user's store.
  s.SSLCertStore.SetText("MY");
  const std::string pem = tmtest::ReadFile(Maker().Leaf().cert);
  // The certificate is decoded straight into ClientCert because SelectCertByEncoded takes that as
  // its pattern, then replaces it with the store's match or clears it.
  ASSERT_EQ(s.DecodeCert(s.ClientCert, pem.data(), std::uint32_t(pem.size())), 0);
  const PCCERT_CONTEXT decoded = s.Client();
  EXPECT_EQ(s.SelectCertByEncoded(true), 0);
  // Comparing addresses is sound here: the found context already exists before the decoded one is
  // released, so it cannot have reused its memory.
  EXPECT_NE(s.Client(), decoded);  // the store's own context now
  EXPECT_EQ(s.ClientDer(), Maker().Der(Maker().Leaf().cert));
  EXPECT_EQ(Str(s.SSLCertSubject), "O=Tallowmere Tests, CN=localhost");
  // Not in the store: released, the not-found text.
  const std::string other = tmtest::ReadFile(Maker().SelfSigned().cert);
  ASSERT_EQ(s.DecodeCert(s.ClientCert, other.data(), std::uint32_t(other.size())), 0);
  EXPECT_EQ(s.SelectCertByEncoded(true), 0);
  EXPECT_EQ(s.Client(), nullptr);
  EXPECT_EQ(s.Text(), "The certificate could not be found (0x80092004).");
}

// One slot goes through all the calls, since DecodeCert first frees and clears whatever the slot
// holds. That is why it is null after an empty input as well as after a failed decode, and why
// nothing is left to free at the end.
TEST_F(CertStores, DecodeCert) {
  Socket s;
  void* slot = nullptr;
  const std::string der = Maker().Der(Maker().Leaf().cert);
  ASSERT_EQ(s.DecodeCert(slot, der.data(), std::uint32_t(der.size())), 0);
  ASSERT_NE(slot, nullptr);
  EXPECT_EQ(s.DecodeCert(slot, "", 0), 0);  // only empties the slot
  EXPECT_EQ(slot, nullptr);
  EXPECT_EQ(s.DecodeCert(slot, "not a certificate", 17), kCertNotDecoded);
  EXPECT_EQ(slot, nullptr);
  EXPECT_EQ(s.Text(), "The certificate could not be decoded (error 0x8009310b).");
}

TEST_F(CertStores, PfxFilesAndBlobs) {
  // The literal is split before the "e" because a hex escape takes every hex digit that follows:
  // "\x9Fe" would be one oversized character. The same holds for "\xDF" below.
  const std::string grusse =
      "Gr\xC3\xBC\xC3\x9F"
      "e";  // made in UTF-8, given in Windows-1252
  struct Case {
    const char* what;
    std::string made;
    const char* given;
    bool legacy;
    bool imports;
  } cases[] = {
      {"AES", "pw", "pw", false, true},
      {"legacy", "pw", "pw", true, true},
      {"non-ASCII", grusse,
       "Gr\xFC\xDF"
       "e",
       false, true},
      {"non-ASCII, legacy", grusse,
       "Gr\xFC\xDF"
       "e",
       true, true},
      {"wrong pass phrase", "pw", "PW", false, false},
      {"made without, given one", "", "pw", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string file = Maker().Pfx(Maker().Leaf(), c.made, c.legacy, true);
    // Each PFX is imported from its path (type 2) and from its bytes (type 3). LoadPFXFile hands
    // what it read to LoadPFXBlob, so both must end alike.
    for (std::int32_t type : {2, 3}) {
      Socket s;
      const std::string store = type == 2 ? file : tmtest::ReadFile(file);
      const int rc = s.Select(type, store, "*", c.given);
      if (!c.imports) {
        EXPECT_EQ(rc, kStoreNotOpened);
        EXPECT_EQ(s.Text(), "The certificate store could not be opened (0x80070056: the PFX's password is wrong).");
        // LoadPFXBlob makes its result current even when the import failed, so null is expected
        // here.
        EXPECT_EQ(s.CurrentStore, nullptr);
        continue;
      }
      ASSERT_EQ(rc, 0);
      EXPECT_EQ(s.ClientDer(), Maker().Der(Maker().Leaf().cert));
      EXPECT_TRUE(HasItsKey(s.Client()));
      // FinishSearch closes only a store that is not the current one, so the import's store stays
      // open behind the selected certificate.
      EXPECT_EQ(s.CurrentStore, s.Client()->hCertStore);
    }
  }
  // A missing file keeps the current store.
  Socket s;
  ASSERT_EQ(s.Select(2, Maker().Pfx(Maker().Leaf(), "pw", false), "*", "pw"), 0);
  void* before = s.CurrentStore;
  // LoadPFXFile gives up before it reaches LoadPFXBlob, the place where the current store is
  // replaced. The "junk" blob further down does get that far, so it disposes of the old store and
  // leaves null.
  EXPECT_EQ(s.Select(2, dir_ / "missing.pfx", "*", "pw"), kStoreNotOpened);
  EXPECT_EQ(s.Text(), "The certificate store could not be opened (0x2: the PFX file \"" + (dir_ / "missing.pfx") +
                          "\" does not exist).");
  EXPECT_EQ(s.CurrentStore, before);
  // A blob that does not import leaves no current store.
  EXPECT_EQ(s.Select(3, "junk", "*", "pw"), kStoreNotOpened);
  EXPECT_EQ(s.CurrentStore, nullptr);
}

TEST_F(CertStores, APfxAskingForTooManyIterationsSaysSo) {
  const std::string pfx =
      tmtest::WithMacIterations(tmtest::ReadFile(Maker().Pfx(Maker().Leaf(), "pw", false)), 50000000);
  // An empty string would mean the count could not be patched in, and the test would then prove
  // nothing. The password given below is the right one, so the refusal comes from the 50,000,000
  // iterations alone.
  ASSERT_FALSE(pfx.empty());
  const std::string file = dir_.Write("costly.pfx", pfx);
  for (std::int32_t type : {2, 3}) {
    Socket s;
    EXPECT_EQ(s.Select(type, type == 2 ? file : pfx, "*", "pw"), kStoreNotOpened);
    EXPECT_EQ(s.Text(),
              "The certificate store could not be opened (0x80090029: the PFX's key derivation or MAC asks for "
              "more than 1,000,000 iterations).");
  }
}

TEST_F(CertStores, DisposeDeletesOnlyTheContainersItsImportMade) {
  // A certificate of the user's MY store whose key lives in a container on disk.
  AddToMy(Maker().Leaf().cert);
  DynStr blob;
  const std::string keyPem = tmtest::ReadFile(Maker().Leaf().key);
  // PemKeyBlob reads only an "RSA PRIVATE KEY" block, and the leaf's key file is PKCS#8, so
  // openssl rewrites it first.
  const std::string traditional = Maker().Openssl({"rsa", "-in", Maker().Leaf().key, "-traditional"});
  ASSERT_EQ(PemKeyBlob(traditional.data(), std::uint32_t(traditional.size()), blob), 0);
  HCRYPTPROV prov = 0;
  HCRYPTKEY key = 0;
  ASSERT_TRUE(CryptAcquireContextA(&prov, "kept", nullptr, PROV_RSA_FULL, CRYPT_NEWKEYSET));
  ASSERT_TRUE(CryptImportKey(prov, reinterpret_cast<const BYTE*>(blob.Data()), blob.Length(), 0, 1, &key));
  CryptDestroyKey(key);
  // Releasing the context closes the handle only; the container "kept" stays on disk until
  // something deletes it by name.
  CryptReleaseContext(prov, 0);
  {
    Socket s;
    // Opened for writing, because the link to the container "kept" has to be stored with the
    // certificate for the fresh Socket at the end to find it.
    void* my = s.OpenCertStore("MY", 2, 0, "", false);
    ASSERT_TRUE(my);
    PCCERT_CONTEXT c = crypt32::CertEnumCertificatesInStore(my, nullptr);
    std::u16string name = u"kept";
    CRYPT_KEY_PROV_INFO info;
    info.pwszContainerName = name.data();
    info.dwProvType = PROV_RSA_FULL;
    info.dwKeySpec = AT_KEYEXCHANGE;
    ASSERT_TRUE(crypt32::CertSetCertificateContextProperty(c, CERT_KEY_PROV_INFO_PROP_ID, 0, &info));
    crypt32::CertFreeCertificateContext(c);
    // This store did not come from LoadPFXBlob, so no containers are recorded for it, and
    // DisposeStore merely closes it.
    s.SetCurrentStore(my, true);
    // Replacing it by an import disposes of it.
    ASSERT_EQ(s.Select(2, Maker().Pfx(Maker().Leaf(), "pw", false), "*", "pw"), 0);
    ASSERT_TRUE(HasItsKey(s.Client()));
  }
  // The persistent container and the MY store's certificate stay.
  EXPECT_EQ(KeyFiles(), std::vector<std::string>{"kept.key"});
  Socket check;
  EXPECT_EQ(check.Select(0, "MY", "*"), 0);
  ASSERT_TRUE(check.Client());
  EXPECT_TRUE(HasItsKey(check.Client()));

  // An import's own container is gone with its store, also while ClientCert still holds
  // the certificate.
  Socket s;
  ASSERT_EQ(s.Select(3, tmtest::ReadFile(Maker().Pfx(Maker().Leaf(), "pw", false)), "*", "pw"), 0);
  // A reference of the test's own, because the Socket releases only the one in ClientCert.
  PCCERT_CONTEXT held = CertDuplicateCertificateContext(s.Client());
  ASSERT_TRUE(HasItsKey(held));
  s.SetCurrentStore(nullptr, true);
  EXPECT_EQ(CertContextPrivateKey(held), nullptr);
  CertFreeCertificateContext(held);
}

// A traditional PEM key and certificate as one text.
std::string PemKeyText(const tmtest::CertMaker::Pair& pair) {
  return tmtest::ReadFile(pair.cert) + tmtest::ReadFile(pair.key);
}

// Sizes such as 768 and 1280 bits check that the blob's fields follow the modulus instead of a
// fixed table. Each key is checked first as a blob and then through the whole PEM import.
TEST_F(CertStores, PemKeysOfEverySize) {
  for (int bits : {768, 1024, 1280, 1536, 2048, 3072, 4096}) {
    SCOPED_TRACE(bits);
    const std::string text = PemKeyText(Maker().RsaKey(bits));
    DynStr blob;
    ASSERT_EQ(PemKeyBlob(text.data(), std::uint32_t(text.size()), blob), 0);
    const auto* b = reinterpret_cast<const std::uint8_t*>(blob.Data());
    // The bit length follows the 12-byte head, lowest byte first: 768 is stored as 00 03, and 0 |
    // 3 << 8 gives 768. Two of its four bytes are enough for these sizes.
    EXPECT_EQ(b[12] | b[13] << 8, bits);  // the key's own length, not a multiple of 512
    // 20 bytes of head and numbers, two full-size fields (modulus, private exponent) and five
    // half-size ones. For 768 bits that is 20 + 2 * 96 + 5 * 48 = 452.
    EXPECT_EQ(blob.Length(), 20u + 2 * ((bits + 7) / 8) + 5 * ((bits + 15) / 16));
    Socket s;
    // Any subject that is not empty would do: LoadPEMKey sets SSLCertSubject to "*" before the
    // search copies it. An empty one would return before the store is opened.
    ASSERT_EQ(s.Select(4, text, "ignored"), 0);
    EXPECT_EQ(s.ClientDer(), Maker().Der(Maker().RsaKey(bits).cert));
    EXPECT_TRUE(HasItsKey(s.Client()));
    EXPECT_EQ(Str(s.SSLCertSubject), "CN=Key " + std::to_string(bits));
    // The import's temporary container is gone either way.
    EXPECT_EQ(KeyFiles(), std::vector<std::string>{});
  }
}

// A 768-bit key whose exponent1 (d mod p-1) is a byte shorter than its 48-byte field:
// openssl's primes with a public exponent chosen until that happens.
EVP_PKEY* KeyWithShortExponent1() {
  EVP_PKEY* seed = EVP_RSA_gen(768);
  BIGNUM *p = nullptr, *q = nullptr;
  EVP_PKEY_get_bn_param(seed, OSSL_PKEY_PARAM_RSA_FACTOR1, &p);
  EVP_PKEY_get_bn_param(seed, OSSL_PKEY_PARAM_RSA_FACTOR2, &q);
  EVP_PKEY_free(seed);
  BN_CTX* ctx = BN_CTX_new();
  BIGNUM *p1 = BN_dup(p), *q1 = BN_dup(q), *n = BN_new(), *lcm = BN_new(), *g = BN_new(), *e = BN_new(),
         *d = BN_new(), *dp = BN_new(), *dq = BN_new(), *qinv = BN_new(), *t = BN_new();
  // The private exponent is taken modulo lcm(p-1, q-1), computed as the product divided by the
  // gcd. None of this depends on the public exponent, so it is done once before the loop.
  BN_sub_word(p1, 1);
  BN_sub_word(q1, 1);
  BN_mul(n, p, q, ctx);
  BN_gcd(g, p1, q1, ctx);
  BN_mul(t, p1, q1, ctx);
  BN_div(lcm, nullptr, t, g, ctx);
  BN_mod_inverse(qinv, q, p, ctx);
  EVP_PKEY* key = nullptr;
  // p-1 is even, so only odd exponents can have an inverse. Roughly one candidate in two hundred
  // gives a top byte of zero, so 20,000 tries all but ensure a hit; if none comes, the function
  // returns null and the caller's ASSERT stops the test.
  for (BN_ULONG candidate = 65539; candidate < 65539 + 2 * 20000 && !key; candidate += 2) {
    BN_set_word(e, candidate);
    if (!BN_mod_inverse(d, e, lcm, ctx)) continue;  // e shares a factor with p-1 or q-1
    BN_mod(dp, d, p1, ctx);
    // Half of a 768-bit modulus is 48 bytes, so exponent1 must fit in 47 or fewer.
    if (BN_num_bytes(dp) >= 48) continue;
    BN_mod(dq, d, q1, ctx);
    OSSL_PARAM_BLD* bld = OSSL_PARAM_BLD_new();
    OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_N, n);
    OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_E, e);
    OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_D, d);
    OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_FACTOR1, p);
    OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_FACTOR2, q);
    OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_EXPONENT1, dp);
    OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_EXPONENT2, dq);
    OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_COEFFICIENT1, qinv);
    // The builder refers to the pushed numbers until this call, so none of them may be freed
    // earlier.
    OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(bld);
    EVP_PKEY_CTX* kctx = EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr);
    EVP_PKEY_fromdata_init(kctx);
    EVP_PKEY_fromdata(kctx, &key, EVP_PKEY_KEYPAIR, params);
    EVP_PKEY_CTX_free(kctx);
    OSSL_PARAM_free(params);
    OSSL_PARAM_BLD_free(bld);
  }
  for (BIGNUM* b : {p, q, p1, q1, n, lcm, g, e, d, dp, dq, qinv, t}) BN_free(b);
  BN_CTX_free(ctx);
  return key;
}

// Exponent1 comes out of the PEM shorter than its field, and PemKeyBlob must pad it to 48 bytes.
// Unpadded, exponent2, the coefficient and the private exponent would all sit one byte too early
// and the key would not match its certificate.
TEST_F(CertStores, PemKeyWithAShortExponent1) {
  EVP_PKEY* key = KeyWithShortExponent1();
  ASSERT_TRUE(key);
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_PrivateKey_traditional(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
  char* data = nullptr;
  // The pointer leads into the BIO's own memory, so the text is written to the file before the BIO
  // is freed.
  const long n = BIO_get_mem_data(bio, &data);
  tmtest::TempDir dir;
  const std::string keyFile = dir.Write("short.key", std::string(data, std::size_t(n)));
  BIO_free(bio);
  EVP_PKEY_free(key);
  const std::string cert = Maker().Openssl({"req", "-x509", "-new", "-key", keyFile, "-subj", "/CN=short"});
  Socket s;
  ASSERT_EQ(s.Select(4, cert + tmtest::ReadFile(keyFile), "*"), 0);
  EXPECT_TRUE(HasItsKey(s.Client()));
}

TEST_F(CertStores, PemKeyFailures) {
  const std::string cert = tmtest::ReadFile(Maker().RsaKey(1024).cert);
  const std::string key = tmtest::ReadFile(Maker().RsaKey(1024).key);
  // The key's base64 cut short: the block is there, its numbers are not.
  std::string damaged = key;
  // Cuts from the first line end at or after offset 100 up to the footer. The BEGIN line, the
  // first base64 and the END line remain, so the failure is a key that cannot be read
  // (NTE_BAD_KEY) and not a missing one.
  damaged.erase(damaged.find('\n', 100), damaged.rfind("-----END") - damaged.find('\n', 100));
  // The cases follow the order in which LoadPEMKey stops: the certificate is decoded first, then
  // the key is read, and a failed read is named by which "PRIVATE KEY" label the text contains.
  // The foreign key gets furthest, through the key import, and is refused only when the PFX is
  // exported.
  struct Case {
    const char* what;
    std::string text;
    std::string words;  // beside the code, in the store's failure
  } cases[] = {
      {"no key", cert, "0x8009000d: the PEM text holds no private key for the certificate"},
      {"no certificate", key, "0x8009310b: the PEM text holds no certificate that can be read"},
      {"PKCS#8 key", cert + tmtest::ReadFile(Maker().Leaf().key),
       "0x8009000a: the PEM text's private key is not an \"RSA PRIVATE KEY\""},
      {"damaged key", cert + damaged, "0x80090003: the PEM text's private key cannot be read"},
      {"key of another certificate", tmtest::ReadFile(Maker().Leaf().cert) + key,
       "0x80090005: the PEM text's private key does not belong to its certificate"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Socket s;
    EXPECT_EQ(s.Select(4, c.text, "*"), kStoreNotOpened);
    EXPECT_EQ(s.Text(), "The certificate store could not be opened (" + c.words + ").");
    // The temporary container must be gone after a failure too. For the foreign key it had already
    // been made, and the code in the message must still be the export's, not one set by the
    // clean-up.
    EXPECT_EQ(KeyFiles(), std::vector<std::string>{});
  }
}

}  // namespace
