/*
 * Tests certificate contexts and stores, chain building with its policy verdicts, name strings,
 * PFX import and export, and key containers, mostly by comparing results with what openssl makes
 * or prints. One shared maker supplies certificates and keys, and small helpers turn them into
 * contexts, store entries and blobs. Tests that touch stores or containers run in a fixture that
 * points the environment at a temporary directory, so state on disk lasts for one test only.
 * Failing calls are checked together with GetLastError, which has to be read before another
 * library call can replace it.
 */
#include "platform/crypt32/crypt32.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include "tests/support/CertMaker.h"
#include "tests/support/fixtures.h"

using namespace crypt32;

namespace {

// Built on first use and shared by the whole test run. Tests ask for the same certificate or key
// repeatedly and compare the results, so a repeated request has to give the same one.
tmtest::CertMaker& Maker() {
  static tmtest::CertMaker maker;
  return maker;
}

// Takes the path of a PEM file, as the cert fields hold it, and gives the DER bytes.
std::string Der(const std::string& pem) { return Maker().Der(pem); }

// The caller owns the context and releases it with CertFreeCertificateContext; tests check it for
// null first.
PCCERT_CONTEXT Create(const std::string& der) {
  return CertCreateCertificateContext(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING,
                                      reinterpret_cast<const BYTE*>(der.data()), DWORD(der.size()));
}

// By default a certificate already in the store is replaced, so adding it twice succeeds;
// CERT_STORE_ADD_NEW turns the second add into a failure. No context is asked back, so there is
// nothing to free.
bool Add(HCERTSTORE store, const std::string& der, DWORD disposition = CERT_STORE_ADD_REPLACE_EXISTING) {
  return CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der.data()),
                                          DWORD(der.size()), disposition, nullptr) == TRUE;
}

// Copies by length, since DER contains zero bytes; the copy stays valid after the context is
// freed.
std::string Bytes(PCCERT_CONTEXT c) { return std::string(reinterpret_cast<char*>(c->pbCertEncoded), c->cbCertEncoded); }

// Needs well-formed UTF-8 of at most three bytes a character; the lead byte alone decides how many
// bytes are read. The euro sign E2 82 AC gives 0x2000 | 0x80 | 0x2C = 0x20AC.
std::u16string U16(const std::string& utf8) {
  std::u16string out;  // enough for the texts of these tests (BMP)
  for (std::size_t i = 0; i < utf8.size();) {
    const unsigned char c = static_cast<unsigned char>(utf8[i]);
    if (c < 0x80) {
      out += char16_t(c);
      i += 1;
    } else if (c < 0xE0) {
      // C3 BC gives (3 << 6) | 0x3C = 0xFC. Masking with 0x3F also removes the sign extension of a
      // signed char.
      out += char16_t(((c & 0x1F) << 6) | (utf8[i + 1] & 0x3F));
      i += 2;
    } else {
      out += char16_t(((c & 0x0F) << 12) | ((utf8[i + 1] & 0x3F) << 6) | (utf8[i + 2] & 0x3F));
      i += 3;
    }
  }
  return out;
}

// Each test gets its own store root and a trust bundle of nothing but its Root store.
class Crypt32 : public ::testing::Test {
 protected:
  Crypt32()
      : storeDir_("TM_CERTSTORE_DIR", dir_ / "stores"),
        certFile_("SSL_CERT_FILE", dir_.Write("empty.pem", "")),
        certDir_("SSL_CERT_DIR", dir_ / "nocerts") {}

  // OPEN_EXISTING makes an unknown name fail, while the standard names used here open even in an
  // empty store root. The caller closes the store.
  HCERTSTORE System(const char* name, DWORD extra = 0) {
    return CertOpenStore(StoreProvider(CERT_STORE_PROV_SYSTEM_A), 0, 0,
                         CERT_SYSTEM_STORE_CURRENT_USER | CERT_STORE_OPEN_EXISTING_FLAG | extra, name);
  }
  // ASSERT macros need a function returning void, and a failure leaves only this helper: the
  // calling test carries on.
  void Trust(const std::string& pem) {
    HCERTSTORE root = System("Root");
    ASSERT_TRUE(root);
    ASSERT_TRUE(Add(root, Der(pem)));
    CertCloseStore(root, 0);
  }

  // Must stay declared before the ScopedEnv members: they are initialized from its path, in
  // declaration order, and are destroyed before the directory is.
  tmtest::TempDir dir_;
  tmtest::ScopedEnv storeDir_, certFile_, certDir_;
};

// One row of the verdict table. The certificate is given as a pointer to a maker method, so it is
// only requested when the loop reaches the row.
struct ChainCase {
  const char* what;
  tmtest::CertMaker::Pair (tmtest::CertMaker::*cert)();
  // Whether the intermediate goes into the additional store handed to the chain builder, as a
  // server would send it along with its leaf.
  bool sendIntermediate;
  const char16_t* host;  // none: no name check
  // Goes unchanged into the policy's dwFlags; in the rows 0x1 forgives the time, 0x10 an unknown
  // CA and 0x20 the usage.
  DWORD flags;
  DWORD authType;
  DWORD expected;
};

// Runs each row through the same steps: leaf, additional store, chain, SSL policy, status. Only
// the maker's CA is trusted, so the rows differ just in leaf, intermediate, name, flags and role.
TEST_F(Crypt32, ChainPolicyVerdictsForOpensslMadeCertificates) {
  using M = tmtest::CertMaker;
  // The rows also fix which error wins and how far a flag reaches. Expired plus wrong name reports
  // the time; 0x10 forgives an unknown CA but still lets a wrong name fail. A chain whose issuer
  // is not found gives CERT_E_CHAINING, whereas a self-signed leaf, being its own root, gives
  // CERT_E_UNTRUSTEDROOT.
  const ChainCase cases[] = {
      {"good, by name", &M::Leaf, true, u"localhost", 0, AUTHTYPE_SERVER, 0},
      {"good, by address", &M::Leaf, true, u"127.0.0.1", 0, AUTHTYPE_SERVER, 0},
      {"good, name in other case", &M::Leaf, true, u"LocalHost", 0, AUTHTYPE_SERVER, 0},
      {"good, no name asked", &M::Leaf, true, nullptr, 0, AUTHTYPE_SERVER, 0},
      {"good, empty name never matches", &M::Leaf, true, u"", 0, AUTHTYPE_SERVER, CERT_E_CN_NO_MATCH},
      {"good, other address", &M::Leaf, true, u"127.0.0.2", 0, AUTHTYPE_SERVER, CERT_E_CN_NO_MATCH},
      {"intermediate not sent", &M::Leaf, false, u"localhost", 0, AUTHTYPE_SERVER, CERT_E_CHAINING},
      {"intermediate not sent, unknown CA allowed", &M::Leaf, false, u"localhost", 0x10, AUTHTYPE_SERVER, 0},
      {"expired", &M::Expired, true, u"localhost", 0, AUTHTYPE_SERVER, CERT_E_EXPIRED},
      {"expired, time ignored", &M::Expired, true, u"localhost", 0x1, AUTHTYPE_SERVER, 0},
      {"expired and wrong name: time first", &M::Expired, true, u"other.invalid", 0, AUTHTYPE_SERVER,
       CERT_E_EXPIRED},
      {"wrong host", &M::WrongHost, true, u"localhost", 0, AUTHTYPE_SERVER, CERT_E_CN_NO_MATCH},
      {"wrong host, its own name", &M::WrongHost, true, u"other.invalid", 0, AUTHTYPE_SERVER, 0},
      {"unknown CA", &M::UnknownCa, true, u"localhost", 0, AUTHTYPE_SERVER, CERT_E_CHAINING},
      {"self-signed", &M::SelfSigned, true, u"localhost", 0, AUTHTYPE_SERVER, CERT_E_UNTRUSTEDROOT},
      {"self-signed, unknown CA allowed", &M::SelfSigned, true, u"localhost", 0x10, AUTHTYPE_SERVER, 0},
      {"self-signed and wrong name, unknown CA allowed", &M::SelfSigned, true, u"other.invalid", 0x10,
       AUTHTYPE_SERVER, CERT_E_CN_NO_MATCH},
      {"client authentication only", &M::ClientOnly, true, u"localhost", 0, AUTHTYPE_SERVER,
       CERT_E_WRONG_USAGE},
      {"client authentication only, usage ignored", &M::ClientOnly, true, u"localhost", 0x20,
       AUTHTYPE_SERVER, 0},
      {"client authentication only, as a client", &M::ClientOnly, true, nullptr, 0, AUTHTYPE_CLIENT, 0},
      {"key usage for signing certificates only", &M::CaUsageLeaf, true, u"localhost", 0, AUTHTYPE_SERVER,
       CERT_E_WRONG_USAGE},
  };
  Trust(Maker().Ca().cert);
  for (const ChainCase& c : cases) {
    SCOPED_TRACE(c.what);
    // The inner parentheses are needed: .* binds more loosely than the call. The maker method
    // returns a pair, of which only the certificate is used here.
    PCCERT_CONTEXT leaf = Create(Der((Maker().*c.cert)().cert));
    ASSERT_TRUE(leaf);
    // A new store for each row, so an intermediate added for one row can't complete the chain of
    // the next.
    HCERTSTORE extra = CertOpenStore(StoreProvider(CERT_STORE_PROV_MEMORY), 0, 0, 0, nullptr);
    if (c.sendIntermediate) { ASSERT_TRUE(Add(extra, Der(Maker().Intermediate().cert))); }
    PCCERT_CHAIN_CONTEXT chain = nullptr;
    CERT_CHAIN_PARA para;
    // Success means that a chain was built, not that it is good: this must hold for the expired
    // and unknown-CA rows too. The verdict comes from the policy call below.
    ASSERT_TRUE(CertGetCertificateChain(nullptr, leaf, nullptr, extra, &para, 0, nullptr, &chain));
    SSL_EXTRA_CERT_CHAIN_POLICY_PARA ssl;
    ssl.dwAuthType = c.authType;
    // A copy, because pwszServerName takes a writable pointer; it has to outlive the policy call.
    std::u16string host = c.host ? c.host : u"";
    // Null and empty differ: null skips the name check, while an empty name is checked and fails
    // with CERT_E_CN_NO_MATCH.
    ssl.pwszServerName = c.host ? host.data() : nullptr;
    CERT_CHAIN_POLICY_PARA policy;
    policy.dwFlags = c.flags;
    policy.pvExtraPolicyPara = &ssl;
    CERT_CHAIN_POLICY_STATUS status;
    // The call returns TRUE for bad chains as well; the reason is found in status.dwError.
    ASSERT_TRUE(CertVerifyCertificateChainPolicy(ChainPolicy(CERT_CHAIN_POLICY_SSL), chain, &policy, &status));
    EXPECT_EQ(status.dwError, c.expected) << std::hex << status.dwError;
    CertFreeCertificateChain(chain);
    CertCloseStore(extra, 0);
    CertFreeCertificateContext(leaf);
  }
}

// Passes no additional store, so issuers can only come from the system stores and the bundle. Each
// step adds one thing and watches the error and the chain length change.
TEST_F(Crypt32, ChainTakesIntermediatesFromTheCaStoreAndTrustFromTheSystemBundle) {
  PCCERT_CONTEXT leaf = Create(Der(Maker().Leaf().cert));
  // Builds a new chain on each call, so it sees whatever the stores and environment hold at that
  // moment. Returns the base policy's error and the number of certificates in the first simple
  // chain.
  auto verdict = [&] {
    PCCERT_CHAIN_CONTEXT chain = nullptr;
    CERT_CHAIN_PARA para;
    EXPECT_TRUE(CertGetCertificateChain(nullptr, leaf, nullptr, nullptr, &para, 0, nullptr, &chain));
    CERT_CHAIN_POLICY_PARA policy;
    CERT_CHAIN_POLICY_STATUS status;
    CertVerifyCertificateChainPolicy(ChainPolicy(CERT_CHAIN_POLICY_BASE), chain, &policy, &status);
    // Read before the chain is freed, since the elements belong to it.
    const DWORD elements = chain->rgpChain[0]->cElement;
    CertFreeCertificateChain(chain);
    return std::make_pair(status.dwError, elements);
  };
  EXPECT_EQ(verdict().first, CERT_E_CHAINING);
  HCERTSTORE ca = System("CA");
  ASSERT_TRUE(Add(ca, Der(Maker().Intermediate().cert)));
  // Leaf and intermediate make 2; the root is still missing, so the error remains CERT_E_CHAINING.
  EXPECT_EQ(verdict(), std::make_pair(CERT_E_CHAINING, DWORD(2)));
  ASSERT_TRUE(Add(ca, Der(Maker().Ca().cert)));  // a root among the intermediates is not trusted
  CertCloseStore(ca, 0);
  // The chain now reaches its root, 3 elements, and the error changes from a missing issuer to a
  // root that isn't trusted.
  EXPECT_EQ(verdict(), std::make_pair(CERT_E_UNTRUSTEDROOT, DWORD(3)));
  // The system bundle (moved by SSL_CERT_FILE) is trusted as the Root store is.
  tmtest::ScopedEnv bundle("SSL_CERT_FILE", Maker().Ca().cert);
  // No store has changed since the last verdict, so the new SSL_CERT_FILE must be noticed within
  // the running process.
  EXPECT_EQ(verdict(), std::make_pair(DWORD(0), DWORD(3)));
  CertFreeCertificateContext(leaf);
}

// Follows one store through several openings under different spellings of its name, so what is
// read back has to come from disk and not from an open handle.
TEST_F(Crypt32, SystemStoresKeepOrderCaseAndModes) {
  EXPECT_EQ(System("Nonexistent"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  HCERTSTORE my = System("my");  // made on first use
  ASSERT_TRUE(my);
  const std::string a = Der(Maker().Leaf().cert), b = Der(Maker().Ca().cert), c = Der(Maker().Intermediate().cert);
  ASSERT_TRUE(Add(my, a));
  ASSERT_TRUE(Add(my, b));
  ASSERT_TRUE(Add(my, c));
  ASSERT_TRUE(Add(my, b));  // replaces in place
  // CERT_STORE_ADD_NEW refuses a certificate the store already holds, where the default
  // disposition replaced it a line earlier.
  EXPECT_FALSE(Add(my, b, CERT_STORE_ADD_NEW));
  EXPECT_EQ(GetLastError(), CRYPT_E_EXISTS);
  CertCloseStore(my, 0);

  HCERTSTORE again = System("MY", CERT_STORE_READONLY_FLAG);
  ASSERT_TRUE(again);
  std::vector<std::string> seen;
  // Each call releases the context passed in and returns the next, so the loop ends on null with
  // nothing left to free. The bytes are copied out before that release.
  for (PCCERT_CONTEXT ctx = nullptr; (ctx = CertEnumCertificatesInStore(again, ctx));) seen.push_back(Bytes(ctx));
  EXPECT_EQ(seen, (std::vector<std::string>{a, b, c}));
  // The read-only opening refuses the add although this certificate is already in the store.
  EXPECT_FALSE(Add(again, a));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  CertCloseStore(again, 0);

  struct stat st{};
  const std::string folder = dir_ / "stores/user/stores/my";
  ASSERT_EQ(::stat(folder.c_str(), &st), 0);
  // The mask drops the file type bits that stat returns along with the permissions. Only the owner
  // may enter the folder or read its files.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  for (const auto& e : std::filesystem::directory_iterator(folder)) {
    ASSERT_EQ(::stat(e.path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << e.path();
  }

  // Delete by a found context; the next opening no longer has it.
  HCERTSTORE rw = System("My");
  // The search text matches part of the subject and ignores case: "test intermediate" finds
  // "Tallowmere Test Intermediate".
  PCCERT_CONTEXT found = CertFindCertificateInStore(rw, X509_ASN_ENCODING, 0, CERT_FIND_SUBJECT_STR_A,
                                                    "test intermediate", nullptr);
  ASSERT_TRUE(found);
  EXPECT_EQ(Bytes(found), c);
  // Deleting also releases the context, so found must not be freed or used afterwards.
  EXPECT_TRUE(CertDeleteCertificateFromStore(found));
  CertCloseStore(rw, 0);
  rw = System("MY");
  int count = 0;
  for (PCCERT_CONTEXT ctx = nullptr; (ctx = CertEnumCertificatesInStore(rw, ctx));) ++count;
  // Three distinct certificates were added, the repeated one counting once, and one was deleted.
  EXPECT_EQ(count, 2);
  CertCloseStore(rw, 0);
}

// Covers the reference counting between a store and its contexts, then the properties computed
// from the certificate and those set by the caller.
TEST_F(Crypt32, ContextKeepsItsStoreAliveAndCarriesProperties) {
  HCERTSTORE mem = CertOpenStore(StoreProvider(CERT_STORE_PROV_MEMORY), 0, 0, 0, nullptr);
  PCCERT_CONTEXT ctx = nullptr;
  const std::string der = Der(Maker().Leaf().cert);
  ASSERT_TRUE(CertAddEncodedCertificateToStore(mem, X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der.data()),
                                               DWORD(der.size()), CERT_STORE_ADD_ALWAYS, &ctx));
  CertCloseStore(mem, 0);
  // The store lives on with its context.
  EXPECT_EQ(ctx->hCertStore, mem);
  PCCERT_CONTEXT again = CertFindCertificateInStore(ctx->hCertStore, X509_ASN_ENCODING, 0, CERT_FIND_ANY, nullptr, nullptr);
  // Finding returns the same context with one more reference, not a copy; freeing it drops that
  // reference and leaves ctx usable.
  ASSERT_EQ(again, ctx);
  CertFreeCertificateContext(again);

  // 3, 4 and 107 are the fingerprints openssl prints.
  for (auto [prop, digest] : {std::pair<DWORD, const char*>{CERT_SHA1_HASH_PROP_ID, "-sha1"},
                              std::pair<DWORD, const char*>{CERT_SHA256_HASH_PROP_ID, "-sha256"},
                              std::pair<DWORD, const char*>{CERT_MD5_HASH_PROP_ID, "-md5"}}) {
    DWORD size = 0;
    ASSERT_TRUE(CertGetCertificateContextProperty(ctx, prop, nullptr, &size));
    std::vector<BYTE> hash(size);
    ASSERT_TRUE(CertGetCertificateContextProperty(ctx, prop, hash.data(), &size));
    // Room for two hex digits, the colon and the terminator.
    char hex[4];
    std::string ours;
    for (BYTE b : hash) {
      std::snprintf(hex, sizeof hex, "%02X:", b);
      ours += hex;
    }
    // Removes the colon after the last byte, as openssl prints none there.
    ours.pop_back();
    const std::string theirs = Maker().Openssl({"x509", "-in", Maker().Leaf().cert, "-noout", "-fingerprint", digest});
    // The equals sign and the line end anchor both sides, so a match on part of the fingerprint
    // doesn't pass.
    EXPECT_NE(theirs.find("=" + ours + "\n"), std::string::npos) << theirs << " vs " << ours;
  }

  // 2 round trip, size query, too small a buffer; 6 follows it.
  std::u16string container = u"a container", provider = u"";
  CRYPT_KEY_PROV_INFO info;
  info.pwszContainerName = container.data();
  info.pwszProvName = provider.data();
  info.dwProvType = PROV_RSA_FULL;
  info.dwKeySpec = AT_KEYEXCHANGE;
  DWORD size = 0;
  // A property that was never set is reported as not found, even when only its size is asked.
  EXPECT_FALSE(CertGetCertificateContextProperty(ctx, CERT_KEY_PROV_INFO_PROP_ID, nullptr, &size));
  EXPECT_EQ(GetLastError(), CRYPT_E_NOT_FOUND);
  ASSERT_TRUE(CertSetCertificateContextProperty(ctx, CERT_KEY_PROV_INFO_PROP_ID, 0, &info));
  ASSERT_TRUE(CertGetCertificateContextProperty(ctx, CERT_KEY_PROV_INFO_PROP_ID, nullptr, &size));
  std::vector<BYTE> buf(size);
  // A separate variable, so the failing call can't disturb size, which the full read below still
  // needs.
  DWORD small = size - 1;
  EXPECT_FALSE(CertGetCertificateContextProperty(ctx, CERT_KEY_PROV_INFO_PROP_ID, buf.data(), &small));
  EXPECT_EQ(GetLastError(), ERROR_MORE_DATA);
  ASSERT_TRUE(CertGetCertificateContextProperty(ctx, CERT_KEY_PROV_INFO_PROP_ID, buf.data(), &size));
  // The structure is read in place, so buf has to outlive got.
  auto* got = reinterpret_cast<CRYPT_KEY_PROV_INFO*>(buf.data());
  EXPECT_EQ(std::u16string(got->pwszContainerName), container);
  EXPECT_EQ(got->dwProvType, PROV_RSA_FULL);
  DWORD spec = 0, specSize = 4;
  ASSERT_TRUE(CertGetCertificateContextProperty(ctx, CERT_KEY_SPEC_PROP_ID, &spec, &specSize));
  EXPECT_EQ(spec, AT_KEYEXCHANGE);
  CertFreeCertificateContext(ctx);  // frees the store too (ASan sees a leak or a double free otherwise)
}

// Asks for the length first, which includes the terminator, then fills the string and drops the
// terminator. "CN=a" is reported as 5 and returned with 4 characters; an empty name comes back as
// an empty string.
std::string NameText(const std::string& der, DWORD type) {
  CERT_NAME_BLOB b;
  b.cbData = DWORD(der.size());
  b.pbData = reinterpret_cast<BYTE*>(const_cast<char*>(der.data()));
  std::string out(CertNameToStrA(X509_ASN_ENCODING, &b, type, nullptr, 0), '\0');
  CertNameToStrA(X509_ASN_ENCODING, &b, type, out.data(), DWORD(out.size()));
  out.pop_back();
  return out;
}

// Queries the size, then encodes. Both ok and error come from the first call; the second passes no
// error pointer, so it can't overwrite them. On refusal the result is empty, and GetLastError
// still holds the reason for the caller.
std::string Encode(const char* text, DWORD type, bool* ok = nullptr, const char** error = nullptr) {
  DWORD size = 0;
  const BOOL first = CertStrToNameA(X509_ASN_ENCODING, text, type, nullptr, nullptr, &size, error);
  if (ok) *ok = first == TRUE;
  if (!first) return {};
  std::string out(size, '\0');
  CertStrToNameA(X509_ASN_ENCODING, text, type, nullptr, reinterpret_cast<BYTE*>(out.data()), &size, nullptr);
  return out;
}

// Encodes each text and prints it back, so one row covers both parser and formatter. The output
// shows the normal form: "cn = localhost ;o=..." comes back with upper-case keys, no stray spaces
// and a comma as separator.
TEST(Crypt32Names, SubjectTable) {
  const DWORD x500 = CERT_X500_NAME_STR | CERT_NAME_STR_NO_PLUS_FLAG;
  struct Row {
    const char* in;
    // Applies to printing only; the input is parsed with CERT_X500_NAME_STR in each row.
    DWORD type;
    const char* out;  // none: refused
  } rows[] = {
      {"CN=localhost, O=Tallowmere Tests", CERT_X500_NAME_STR, "CN=localhost, O=Tallowmere Tests"},
      {"cn = localhost ;o=Tallowmere Tests", CERT_X500_NAME_STR, "CN=localhost, O=Tallowmere Tests"},
      {"C=US, S=Ohio, L=Dayton, OU=Radiology, E=dr@example.org", CERT_X500_NAME_STR,
       "C=US, S=Ohio, L=Dayton, OU=Radiology, E=dr@example.org"},
      {"CN=\"Smith, John\"", CERT_X500_NAME_STR, "CN=\"Smith, John\""},
      {"CN=\"say \"\"hi\"\"\"", CERT_X500_NAME_STR, "CN=\"say \"\"hi\"\"\""},
      {"CN=\" padded \"", CERT_X500_NAME_STR, "CN=\" padded \""},
      {"CN=a+OU=b, O=c", CERT_X500_NAME_STR, "CN=a + OU=b, O=c"},
      {"CN=a+OU=b, O=c", x500, "CN=a, OU=b, O=c"},
      {"OID.1.2.3.4=x, 2.5.4.3=y", CERT_X500_NAME_STR, "OID.1.2.3.4=x, CN=y"},
      {"CN=y, O=z", CERT_OID_NAME_STR, "2.5.4.3=y, 2.5.4.10=z"},
      {"CN=y, O=z", CERT_SIMPLE_NAME_STR, "y, z"},
      {"CN=y, O=z", CERT_X500_NAME_STR | CERT_NAME_STR_REVERSE_FLAG, "O=z, CN=y"},
      {"CN=y, O=z", CERT_X500_NAME_STR | CERT_NAME_STR_SEMICOLON_FLAG, "CN=y; O=z"},
      {"CN=M\xFCller", CERT_X500_NAME_STR, "CN=M\xFCller"},  // Windows-1252 through UTF8String
      {"", CERT_X500_NAME_STR, ""},
      {"CN", CERT_X500_NAME_STR, nullptr},
      {"XX=1", CERT_X500_NAME_STR, nullptr},
      {"CN=\"open", CERT_X500_NAME_STR, nullptr},
      {"CN=a,", CERT_X500_NAME_STR, ""},  // refused below? no: a trailing separator ends the list
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.in);
    bool ok = false;
    // Starts non-null, so the null check after a success proves that the call cleared it.
    const char* error = "unset";
    const std::string der = Encode(r.in, CERT_X500_NAME_STR, &ok, &error);
    if (!r.out) {
      EXPECT_FALSE(ok);
      EXPECT_EQ(GetLastError(), CRYPT_E_INVALID_X500_STRING);
      EXPECT_NE(error, nullptr);
      continue;
    }
    ASSERT_TRUE(ok);
    EXPECT_EQ(error, nullptr);
    // The trailing comma adds no empty part, so the name prints as "CN=a"; that is compared here
    // instead of with the row's out text.
    if (std::string(r.in) == "CN=a,") {
      EXPECT_EQ(NameText(der, CERT_X500_NAME_STR), "CN=a");
      continue;
    }
    EXPECT_EQ(NameText(der, r.type), r.out);
  }
}

// Lets openssl parse the encoded name, so a mistake shared by the library's own encoder and
// decoder can't hide. It also shows that the string type depends on the attribute and its text.
TEST(Crypt32Names, EncodingAsOpensslReadsIt) {
  const std::string der = Encode("C=DE, CN=M\xFCller, E=a@b.example", CERT_X500_NAME_STR);
  tmtest::TempDir dir;
  std::string parsed =
      tmtest::RunProcess({"openssl", "asn1parse", "-inform", "DER", "-in", dir.Write("name.der", der)}).out;
  // Squeezes runs of spaces into one, so the searches below don't depend on how openssl pads its
  // columns.
  parsed.erase(std::unique(parsed.begin(), parsed.end(), [](char a, char b) { return a == ' ' && b == ' '; }),
               parsed.end());
  EXPECT_NE(parsed.find("PRINTABLESTRING :DE"), std::string::npos) << parsed;
  EXPECT_NE(parsed.find("UTF8STRING :M\xC3\xBCller"), std::string::npos) << parsed;
  EXPECT_NE(parsed.find("IA5STRING :a@b.example"), std::string::npos) << parsed;
  // Size query and a buffer too small.
  DWORD size = 3;
  BYTE small[3];
  EXPECT_FALSE(CertStrToNameA(X509_ASN_ENCODING, "CN=x", CERT_X500_NAME_STR, nullptr, small, &size, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_MORE_DATA);
  // The needed size is reported even on failure: 3 bytes for the one-letter string, 5 for the OID,
  // and 2 each for the inner sequence, the set and the outer sequence, 14 in all.
  EXPECT_EQ(size, 14u);
}

TEST(Crypt32Names, SubjectOfAnOpensslCertificate) {
  PCCERT_CONTEXT ctx = Create(Der(Maker().Leaf().cert));
  ASSERT_TRUE(ctx);
  std::string subject(ctx->pCertInfo->Subject.cbData, '\0');
  std::memcpy(subject.data(), ctx->pCertInfo->Subject.pbData, subject.size());
  // The parts print in the order the certificate stores them, here O before CN.
  EXPECT_EQ(NameText(subject, CERT_X500_NAME_STR | CERT_NAME_STR_NO_PLUS_FLAG), "O=Tallowmere Tests, CN=localhost");
  // A truncated buffer keeps its terminator.
  char buf[6];
  // The count includes the terminator: 5 characters of text and the zero fill the 6 bytes.
  EXPECT_EQ(CertNameToStrA(X509_ASN_ENCODING, &ctx->pCertInfo->Subject, CERT_X500_NAME_STR, buf, sizeof buf), 6u);
  EXPECT_STREQ(buf, "O=Tal");
  CertFreeCertificateContext(ctx);
}

// The blob points into a local string, so the returned store has to stand on its own once this
// returns. Gives null on failure; otherwise the caller closes the store.
HCERTSTORE ImportFile(const std::string& path, const std::u16string& pass) {
  const std::string bytes = tmtest::ReadFile(path);
  CRYPT_DATA_BLOB blob;
  blob.cbData = DWORD(bytes.size());
  blob.pbData = reinterpret_cast<BYTE*>(const_cast<char*>(bytes.data()));
  return PFXImportCertStore(&blob, pass.c_str(), CRYPT_EXPORTABLE);
}

// Imports files that openssl wrote with different ciphers and pass phrases, then checks the
// certificate, the private key and the container that the import made for it.
TEST_F(Crypt32, PfxImportOfOpensslFiles) {
  // The literal is split before the e because a hex escape takes in as many hex digits as follow:
  // "\x9Fe" would be read as a single number.
  const std::string grusse = "Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC";  // "Grüße €" in UTF-8
  struct Case {
    const char* what;
    // made is the pass phrase the file is written with, given the one used to import it.
    std::string made, given;
    bool legacy, chain, imports;
  } cases[] = {
      {"AES", "secret", "secret", false, false, true},
      {"legacy RC2/3DES", "secret", "secret", true, false, true},
      {"with chain", "secret", "secret", false, true, true},
      {"non-ASCII pass phrase", grusse, grusse, false, false, true},
      {"non-ASCII, legacy", grusse, grusse, true, false, true},
      {"wrong pass phrase", "secret", "Secret", false, false, false},
      {"empty pass phrase, given none", "", "", false, false, true},
      {"empty pass phrase, given one", "", "x", false, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string file = Maker().Pfx(Maker().Leaf(), c.made, c.legacy, c.chain);
    HCERTSTORE store = ImportFile(file, U16(c.given));
    if (!c.imports) {
      // A refused import gives no store, so the row ends with nothing to release.
      EXPECT_EQ(store, nullptr);
      EXPECT_EQ(GetLastError(), ERROR_INVALID_PASSWORD_HR);
      continue;
    }
    ASSERT_TRUE(store);
    PCCERT_CONTEXT first = CertEnumCertificatesInStore(store, nullptr);
    ASSERT_TRUE(first);
    // The leaf comes first even when the file carries its chain.
    EXPECT_EQ(Bytes(first), Der(Maker().Leaf().cert));
    EVP_PKEY* key = CertContextPrivateKey(first);
    ASSERT_TRUE(key);
    EXPECT_EQ(X509_check_private_key(CertContextX509(first), key), 1);
    EVP_PKEY_free(key);
    int count = 1;
    // Enumeration releases the context it is given, so it gets a duplicate and first stays valid
    // for the checks below. The count starts at 1 for first itself.
    for (PCCERT_CONTEXT ctx = CertDuplicateCertificateContext(first); (ctx = CertEnumCertificatesInStore(store, ctx));)
      ++count;
    // With the chain there are leaf, intermediate and root; without it, the leaf alone.
    EXPECT_EQ(count, c.chain ? 3 : 1);
    // The container is deleted by name; nothing of it stays reachable.
    BYTE buf[528];
    DWORD size = sizeof buf;
    ASSERT_TRUE(CertGetCertificateContextProperty(first, CERT_KEY_PROV_INFO_PROP_ID, buf, &size));
    auto* info = reinterpret_cast<CRYPT_KEY_PROV_INFO*>(buf);
    HCRYPTPROV prov = 0;
    // Deleting yields no usable provider handle, so prov is not released afterwards.
    EXPECT_TRUE(CryptAcquireContextW(&prov, info->pwszContainerName, info->pwszProvName, info->dwProvType,
                                     CRYPT_DELETEKEYSET));
    // The certificate still names its container, but the key is looked up there on each call and
    // not kept with the context.
    EXPECT_EQ(CertContextPrivateKey(first), nullptr);
    CertFreeCertificateContext(first);
    CertCloseStore(store, 0);
  }
  // Bytes that are no PFX at all.
  CRYPT_DATA_BLOB junk;
  BYTE bytes[] = {0x30, 0x03, 0x02, 0x01, 0x01};
  junk.cbData = sizeof bytes;
  junk.pbData = bytes;
  // Malformed data has its own error, so a caller can tell it from a wrong pass phrase.
  EXPECT_EQ(PFXImportCertStore(&junk, u"", 0), nullptr);
  EXPECT_EQ(GetLastError(), CRYPT_E_BAD_ENCODE);
}

// Exports an imported store and has openssl open the result, which checks the pass phrase
// conversion, the encryption scheme and the contents independently of the library's own importer.
TEST_F(Crypt32, PfxExportIsAesWithPbkdf2AndReadsBackInOpenssl) {
  HCERTSTORE store = ImportFile(Maker().Pfx(Maker().Leaf(), "in", false, true), u"in");
  ASSERT_TRUE(store);
  CRYPT_DATA_BLOB out;
  // No buffer is set yet, so this call only reports the size in cbData.
  ASSERT_TRUE(PFXExportCertStore(store, &out, u"out \u00e9", EXPORT_PRIVATE_KEYS));
  const DWORD need = out.cbData;
  std::vector<BYTE> small(need - 1);
  out.pbData = small.data();
  out.cbData = DWORD(small.size());
  EXPECT_FALSE(PFXExportCertStore(store, &out, u"out \u00e9", EXPORT_PRIVATE_KEYS));
  EXPECT_EQ(GetLastError(), ERROR_MORE_DATA);
  std::vector<BYTE> bytes(need);
  out.pbData = bytes.data();
  // Set again after the short attempt, so the final call is told the true size of its buffer.
  out.cbData = need;
  ASSERT_TRUE(PFXExportCertStore(store, &out, u"out \u00e9", EXPORT_PRIVATE_KEYS));
  EXPECT_EQ(out.cbData, need);
  CertCloseStore(store, 0);

  tmtest::TempDir dir;
  const std::string file = dir.Write("out.pfx", std::string(bytes.begin(), bytes.end()));
  const tmtest::ProcessResult info = tmtest::RunProcess(
      {"openssl", "pkcs12", "-info", "-in", file, "-passin", "stdin", "-nodes"}, {std::chrono::seconds(30), {}, "", "out \xC3\xA9\n"});
  ASSERT_EQ(info.exitCode, 0) << info.err;
  // The -info details arrive on stderr, while the key and certificates go to stdout.
  EXPECT_NE(info.err.find("PBES2, PBKDF2, AES-256-CBC"), std::string::npos) << info.err;
  EXPECT_NE(info.out.find("BEGIN PRIVATE KEY"), std::string::npos);
  // The intermediate came in with the chain and has to go out again with the leaf.
  EXPECT_NE(info.out.find("CN = Tallowmere Test Intermediate"), std::string::npos);
}

// The platform's PRIVATEKEYBLOB of a PEM RSA key, built from openssl's own
// numbers (`openssl rsa -text`), little-endian fields of the key's length.
std::string PrivateKeyBlob(const std::string& keyFile) {
  const std::string text = Maker().Openssl({"rsa", "-in", keyFile, "-noout", "-text"});
  // Finds a label at the start of a line and collects the hex digits from the indented lines below
  // it, up to the first line that doesn't start with a space. Colons and spaces are skipped; the
  // bytes stay big-endian.
  auto number = [&](const std::string& name) {
    const std::size_t at = text.find("\n" + name + ":");
    std::string hex;
    for (std::size_t i = text.find('\n', at + 1); i < text.size(); ++i) {
      const char c = text[i];
      if (c == '\n' && i + 1 < text.size() && text[i + 1] != ' ') break;
      if (std::isxdigit(static_cast<unsigned char>(c))) hex += c;
    }
    std::string bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) bytes += char(std::stoi(hex.substr(i, 2), nullptr, 16));
    return bytes;
  };
  const std::string n = number("modulus");
  // openssl prints a leading 00 when the top bit is set. A 1024-bit modulus therefore has 129
  // bytes; with one skipped, (129 - 1) * 8 gives 1024 bits.
  std::size_t lead = 0;
  while (lead < n.size() && n[lead] == 0) ++lead;
  const DWORD bits = DWORD(n.size() - lead) * 8;
  // Reverses to little-endian, then fits the length: a short number gets zeros at its high end,
  // and a leading 00 byte, now last, is cut off. A 65-byte prime becomes 64 bytes this way.
  auto field = [](std::string big, std::size_t size) {
    std::string le(big.rbegin(), big.rend());
    le.resize(size, '\0');
    return le.substr(0, size);
  };
  // The length is given because the literal contains zero bytes and would otherwise end at the
  // first one.
  std::string blob("\x07\x02\x00\x00\x00\xA4\x00\x00RSA2", 12);
  for (DWORD v : {bits, DWORD(65537)})
    for (int i = 0; i < 4; ++i) blob += char(v >> (8 * i));
  // The order and widths are fixed: modulus, five half-length numbers, private exponent. For 1024
  // bits that makes 12 + 8 + 128 + 5 * 64 + 128 = 596 bytes.
  blob += field(n, bits / 8);
  for (const char* name : {"prime1", "prime2", "exponent1", "exponent2", "coefficient"})
    blob += field(number(name), bits / 16);
  blob += field(number("privateExponent"), bits / 8);
  return blob;
}

TEST(Crypt32Errors, LastErrorIsPerThread) {
  SetLastError(CRYPT_E_NOT_FOUND);
  // Starts at 1, so the 0 expected below must have been read by the new thread, whose own last
  // error is untouched.
  DWORD other = 1;
  std::thread([&] { other = GetLastError(); }).join();
  EXPECT_EQ(other, 0u);
  EXPECT_EQ(GetLastError(), CRYPT_E_NOT_FOUND);
}

// Takes one container through its life: refused openings, creation, an empty state, a stored key,
// reopening and deletion, checking the file on disk along the way.
TEST_F(Crypt32, KeyContainersOnDiskAndTheirFlags) {
  HCRYPTPROV prov = 0;
  // Delete with "new key set" added never creates the container.
  EXPECT_FALSE(CryptAcquireContextA(&prov, "pem_key_1", nullptr, PROV_RSA_FULL, CRYPT_NEWKEYSET | CRYPT_DELETEKEYSET));
  EXPECT_EQ(GetLastError(), NTE_BAD_KEYSET);
  // Also shows that the combined flags above left no container behind.
  EXPECT_FALSE(CryptAcquireContextA(&prov, "pem_key_1", nullptr, PROV_RSA_FULL, 0));
  EXPECT_EQ(GetLastError(), NTE_BAD_KEYSET);
  EXPECT_FALSE(CryptAcquireContextA(&prov, "x", nullptr, 24, 0));
  EXPECT_EQ(GetLastError(), NTE_BAD_PROV_TYPE);
  ASSERT_TRUE(CryptAcquireContextA(&prov, "my/../key", nullptr, PROV_RSA_FULL, CRYPT_NEWKEYSET));
  // Slashes in a container name are written as %2F, so "my/../key" stays a single file in the keys
  // folder and can't step out of it.
  const std::string file = dir_ / "stores/user/keys/my%2F..%2Fkey.key";
  struct stat st{};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  HCRYPTPROV dup = 0;
  EXPECT_FALSE(CryptAcquireContextA(&dup, "my/../key", nullptr, PROV_RSA_FULL, CRYPT_NEWKEYSET));
  EXPECT_EQ(GetLastError(), NTE_EXISTS);
  HCRYPTKEY key = 0;
  // The container exists but holds no key yet, which is a different error from a container that
  // doesn't exist.
  EXPECT_FALSE(CryptGetUserKey(prov, AT_KEYEXCHANGE, &key));
  EXPECT_EQ(GetLastError(), NTE_NO_KEY);
  BYTE junk[40] = {};
  EXPECT_FALSE(CryptImportKey(prov, junk, sizeof junk, 0, 0, &key));
  EXPECT_EQ(GetLastError(), NTE_BAD_DATA);
  // A key keeps its provider context alive after the context is released (ASan sees
  // a use after free otherwise); the key then reads back from the container's file.
  const std::string blob = PrivateKeyBlob(Maker().RsaKey(1024).key);
  ASSERT_TRUE(CryptImportKey(prov, reinterpret_cast<const BYTE*>(blob.data()), DWORD(blob.size()), 0,
                             CRYPT_EXPORTABLE, &key));
  EXPECT_TRUE(CryptReleaseContext(prov, 0));
  EXPECT_TRUE(CryptDestroyKey(key));
  ASSERT_TRUE(CryptAcquireContextA(&prov, "my/../key", nullptr, PROV_RSA_FULL, 0));
  ASSERT_TRUE(CryptGetUserKey(prov, AT_KEYEXCHANGE, &key));
  EXPECT_TRUE(CryptDestroyKey(key));
  EXPECT_TRUE(CryptReleaseContext(prov, 0));
  const std::string stored = tmtest::ReadFile(file);
  const std::string theirs = Maker().Openssl({"pkcs8", "-topk8", "-nocrypt", "-in", Maker().RsaKey(1024).key,
                                              "-outform", "DER"});
  // The file holds PKCS#8 DER, byte for byte as openssl writes it for the same key.
  EXPECT_EQ(stored, theirs);
  ASSERT_TRUE(CryptAcquireContextA(&prov, "my/../key", nullptr, PROV_RSA_FULL, CRYPT_DELETEKEYSET));
  EXPECT_NE(::stat(file.c_str(), &st), 0);
}

// The store's files (certificates, key containers) are written through new files of
// their own: a link planted beside them, under the names a temporary copy of the
// next certificate or of a key would have, leads nowhere, and the file it points to
// keeps its bytes.
TEST_F(Crypt32, StoreWritesNeverFollowALinkPlantedBesideTheirFiles) {
  // A directory of its own, outside the store root, so any change to the report can only come
  // through a link.
  tmtest::TempDir outside;
  const std::string elsewhere = outside.Write("report.doc", "the patient's report");
  // Opened before the links are made, because its folder has to exist by then. The keys folder has
  // no container yet and is created by hand below.
  HCERTSTORE my = System("my");
  ASSERT_TRUE(my);
  const std::string folder = dir_ / "stores/user/stores/my", keys = dir_ / "stores/user/keys";
  std::filesystem::create_directories(keys);
  // Certificate files are numbered in the order they are added, so these names belong to the two
  // adds that follow.
  for (const std::string& name : {folder + "/0000000001.crt.tmp", folder + "/0000000002.crt.tmp",
                                  keys + "/kept.key.tmp", keys + "/locked.key.tmp"})
    ASSERT_EQ(symlink(elsewhere.c_str(), name.c_str()), 0) << name;

  const std::string a = Der(Maker().Leaf().cert), b = Der(Maker().Ca().cert);
  ASSERT_TRUE(Add(my, a));
  ASSERT_TRUE(Add(my, b));
  CertCloseStore(my, 0);
  // A container made, then its key written; a key that may not leave is read-only.
  const std::string blob = PrivateKeyBlob(Maker().RsaKey(1024).key);
  for (const char* name : {"kept", "locked"}) {
    HCRYPTPROV prov = 0;
    HCRYPTKEY key = 0;
    ASSERT_TRUE(CryptAcquireContextA(&prov, name, nullptr, PROV_RSA_FULL, CRYPT_NEWKEYSET)) << name;
    // Without CRYPT_EXPORTABLE the key's file ends up with mode 0400 instead of 0600, as the table
    // below expects.
    const DWORD flags = std::string(name) == "kept" ? CRYPT_EXPORTABLE : 0;
    ASSERT_TRUE(CryptImportKey(prov, reinterpret_cast<const BYTE*>(blob.data()), DWORD(blob.size()), 0, flags, &key));
    CryptDestroyKey(key);
    CryptReleaseContext(prov, 0);
  }

  EXPECT_EQ(outside.Read("report.doc"), "the patient's report");
  for (const auto& [file, mode] : {std::pair<std::string, unsigned>{folder + "/0000000001.crt", 0600},
                                   {folder + "/0000000002.crt", 0600}, {keys + "/kept.key", 0600},
                                   {keys + "/locked.key", 0400}}) {
    struct stat st {};
    // lstat looks at the entry itself; stat would follow a link and report on its target.
    ASSERT_EQ(::lstat(file.c_str(), &st), 0) << file;
    EXPECT_TRUE(S_ISREG(st.st_mode)) << file;
    EXPECT_EQ(st.st_mode & 0777, mode) << file;
  }
  HCERTSTORE again = System("MY", CERT_STORE_READONLY_FLAG);
  ASSERT_TRUE(again);
  std::vector<std::string> seen;
  for (PCCERT_CONTEXT ctx = nullptr; (ctx = CertEnumCertificatesInStore(again, ctx));) seen.push_back(Bytes(ctx));
  // Reading through a new opening shows that the certificates were stored whole and in order
  // despite the links.
  EXPECT_EQ(seen, (std::vector<std::string>{a, b}));
  CertCloseStore(again, 0);
  for (const char* name : {"kept", "locked"}) {
    HCRYPTPROV prov = 0;
    HCRYPTKEY key = 0;
    ASSERT_TRUE(CryptAcquireContextA(&prov, name, nullptr, PROV_RSA_FULL, 0)) << name;
    // Both keys can still be fetched, the read-only one included.
    EXPECT_TRUE(CryptGetUserKey(prov, AT_KEYEXCHANGE, &key)) << name;
    CryptDestroyKey(key);
    CryptReleaseContext(prov, 0);
  }
}

}  // namespace
