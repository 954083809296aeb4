/*
 * These tests drive the key container, algorithm table and store listing calls through the public
 * API, with the store directory pointed at a temporary folder for each test. Containers are
 * created, released and opened again by name, so that what is checked has been through storage and
 * not just through a live handle. Export asks for the size and then for the data, as callers of
 * this API do. Failures are checked by their last error, which has to be read before another API
 * call can change it.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/crypt32/crypt32.h"
#include "tests/support/fixtures.h"

using namespace crypt32;

namespace {

class KeysMore : public ::testing::Test {
 protected:
  // dir_ is declared before stores_, so it exists when its path is used here. It also outlives
  // stores_, whose destructor runs first.
  KeysMore() : stores_("TM_CERTSTORE_DIR", dir_ / "stores") {}
  tmtest::TempDir dir_;
  tmtest::ScopedEnv stores_;
};

HCRYPTPROV NewContainer(const char* name) {
  HCRYPTPROV prov = 0;
  EXPECT_TRUE(CryptAcquireContextA(&prov, name, nullptr, PROV_RSA_FULL, CRYPT_NEWKEYSET));
  return prov;
}

// Returns an empty vector on failure and leaves the last error for the test to read.
std::vector<BYTE> Export(HCRYPTKEY key, DWORD type) {
  DWORD size = 0;
  if (!CryptExportKey(key, 0, type, 0, nullptr, &size)) return {};
  std::vector<BYTE> blob(size);
  if (!CryptExportKey(key, 0, type, 0, blob.data(), &size)) return {};
  return blob;
}

// The cases cover both ways to name a key's purpose, an AT_ spec and a CALG_ identifier, and a key
// made without CRYPT_EXPORTABLE. The containers stay in the temporary folder, and "exchange" is
// opened again after the loop.
TEST_F(KeysMore, GeneratedKeysKeepTheirSpecAndExportability) {
  const struct {
    const char* name;
    ALG_ID algorithm;
    DWORD flags;
    DWORD spec;
    ALG_ID algid;
    bool exportable;
  } cases[] = {
      {"exchange", AT_KEYEXCHANGE, (512u << 16) | CRYPT_EXPORTABLE, AT_KEYEXCHANGE, CALG_RSA_KEYX, true},
      {"signature", CALG_RSA_SIGN, (768u << 16) | CRYPT_EXPORTABLE, AT_SIGNATURE, CALG_RSA_SIGN, true},
      {"kept in", AT_KEYEXCHANGE, 512u << 16, AT_KEYEXCHANGE, CALG_RSA_KEYX, false},
  };
  for (const auto& c : cases) {
    HCRYPTPROV prov = NewContainer(c.name);
    HCRYPTKEY key = 0;
    ASSERT_TRUE(CryptGenKey(prov, c.algorithm, c.flags, &key)) << c.name;
    // Dropping both handles forces the later calls to get the key and its facts from storage.
    CryptDestroyKey(key);
    CryptReleaseContext(prov, 0);
    // Read back from its container: the key spec it was made with, and no other.
    ASSERT_TRUE(CryptAcquireContextA(&prov, c.name, "Any Provider Name", PROV_RSA_FULL, 0));
    // Asking for the opposite spec must fail, which shows that the spec was stored with the key.
    EXPECT_FALSE(CryptGetUserKey(prov, c.spec == AT_SIGNATURE ? AT_KEYEXCHANGE : AT_SIGNATURE, &key));
    EXPECT_EQ(GetLastError(), NTE_NO_KEY);
    ASSERT_TRUE(CryptGetUserKey(prov, c.spec, &key));
    DWORD value = 0, size = sizeof value;
    ASSERT_TRUE(CryptGetKeyParam(key, KP_ALGID, reinterpret_cast<BYTE*>(&value), &size, 0));
    EXPECT_EQ(value, c.algid);
    ASSERT_TRUE(CryptGetKeyParam(key, KP_KEYLEN, reinterpret_cast<BYTE*>(&value), &size, 0));
    // The length was requested in the upper half of the flags, so shifting it down gives the
    // expected bits.
    EXPECT_EQ(value, c.flags >> 16);
    const std::vector<BYTE> priv = Export(key, PRIVATEKEYBLOB);
    EXPECT_EQ(!priv.empty(), c.exportable) << c.name;
    if (!c.exportable) { EXPECT_EQ(GetLastError(), NTE_BAD_KEY_STATE); }
    // The public blob always: header, RSA1, bits, 65537, modulus.
    const std::vector<BYTE> pub = Export(key, PUBLICKEYBLOB);
    // 20 bytes come before the modulus: 512 bits give 84 bytes in all and 768 bits give 116.
    ASSERT_EQ(pub.size(), 20u + (c.flags >> 16) / 8);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&pub[8]), 4), "RSA1");
    // The exponent is little endian from offset 16, so 65537 reads 01 00 01.
    EXPECT_EQ(pub[16] | pub[17] << 8 | pub[18] << 16, 65537);
    CryptDestroyKey(key);
    CryptReleaseContext(prov, 0);
  }
  // An exported private blob imports into another container as the same key.
  HCRYPTPROV prov = 0, copy = NewContainer("copy");
  HCRYPTKEY key = 0, imported = 0;
  ASSERT_TRUE(CryptAcquireContextA(&prov, "exchange", nullptr, PROV_RSA_FULL, 0));
  ASSERT_TRUE(CryptGetUserKey(prov, AT_KEYEXCHANGE, &key));
  const std::vector<BYTE> blob = Export(key, PRIVATEKEYBLOB);
  // CRYPT_EXPORTABLE is needed here, or the export of the copy on the next line would be refused.
  ASSERT_TRUE(CryptImportKey(copy, blob.data(), DWORD(blob.size()), 0, CRYPT_EXPORTABLE, &imported));
  EXPECT_EQ(Export(imported, PRIVATEKEYBLOB), blob);
  for (HCRYPTKEY k : {key, imported}) CryptDestroyKey(k);
  for (HCRYPTPROV p : {prov, copy}) CryptReleaseContext(p, 0);
}

TEST_F(KeysMore, ContainersAreListedByTheirNamesInOrder) {
  // The slash and percent sign in "a/b%c" cannot simply be taken over into a file name, so this
  // name tests that escaping is undone in the listing.
  for (const char* name : {"zeta", "a/b%c", "Alpha"}) CryptReleaseContext(NewContainer(name), 0);
  HCRYPTPROV all = 0;
  ASSERT_TRUE(CryptAcquireContextA(&all, nullptr, nullptr, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT));
  std::vector<std::string> names;
  char name[1000];
  DWORD size = sizeof name;
  // The call replaces size with the length of the name it returned, so it is reset to the full
  // buffer before each further call.
  for (DWORD flag = CRYPT_FIRST; CryptGetProvParam(all, PP_ENUMCONTAINERS, reinterpret_cast<BYTE*>(name), &size, flag);
       flag = 0, size = sizeof name)
    names.emplace_back(name);
  EXPECT_EQ(GetLastError(), ERROR_NO_MORE_ITEMS);
  // Byte order puts "Alpha" first, as capital letters sort before small ones.
  EXPECT_EQ(names, (std::vector<std::string>{"Alpha", "a/b%c", "zeta"}));
  // A buffer too small: the size needed, and the same name next time.
  size = 2;
  EXPECT_FALSE(CryptGetProvParam(all, PP_ENUMCONTAINERS, reinterpret_cast<BYTE*>(name), &size, CRYPT_FIRST));
  EXPECT_EQ(GetLastError(), ERROR_MORE_DATA);
  // "Alpha" has 5 characters and its terminator makes 6.
  EXPECT_EQ(size, 6u);
  CryptReleaseContext(all, 0);
}

// The identifier with no table entry must give null, shown as "none" so that both outcomes compare
// as strings.
TEST_F(KeysMore, AlgorithmTableAndStoreNames) {
  const struct {
    ALG_ID algid;
    const char* oid;
  } cases[] = {{CALG_RSA_KEYX, "1.2.840.113549.1.1.1"}, {CALG_RSA_SIGN, "1.3.14.3.2.11"}, {0x6610, nullptr}};
  for (const auto& c : cases) {
    ALG_ID a = c.algid;
    const auto* info = static_cast<const CRYPT_OID_INFO*>(CryptFindOIDInfo(CRYPT_OID_INFO_ALGID_KEY, &a, 0));
    EXPECT_EQ(info ? std::string(info->pszOID) : "none", c.oid ? c.oid : "none");
  }
  // The callback's FALSE ends the enumeration, which then fails.
  std::vector<std::u16string> seen;
  auto collect = [](const void* name, DWORD, void*, void*, void* arg) -> BOOL {
    auto* v = static_cast<std::vector<std::u16string>*>(arg);
    v->emplace_back(static_cast<const char16_t*>(name));
    // The second name makes the size 2 and the callback returns FALSE, so exactly two names are
    // collected.
    return v->size() < 2 ? TRUE : FALSE;
  };
  EXPECT_FALSE(CertEnumSystemStore(CERT_SYSTEM_STORE_CURRENT_USER, nullptr, &seen, collect));
  EXPECT_EQ(seen, (std::vector<std::u16string>{u"CA", u"MY"}));
  // An unsupported location value has to be refused with an error of its own.
  EXPECT_FALSE(CertEnumSystemStore(0x30000, nullptr, &seen, collect));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

}  // namespace
