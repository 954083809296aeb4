#include "net/tls/CertLibrary.h"

#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "net/core/Wsock.h"
#include "net/tls/CertStores.h"
#include "tests/support/CertMaker.h"
#include "tests/support/fixtures.h"

using namespace crypt32;

namespace {

TEST(CertLibrary, LoadsOnceAndEveryCalledEntryPointIsFound) {
  LoadCrypt32();
  Crypt32Binding& b = Crypt32();
  ASSERT_NE(b.Module, nullptr);
  const Crypt32Binding first = b;
  LoadCrypt32();
  EXPECT_EQ(std::memcmp(&first, &b, sizeof b), 0);
  // The calls the client-certificate, TLS and certificate manager code make are
  // all there; the nine never called are not offered.
  EXPECT_TRUE(b.CertDuplicateCertificateContext && b.CertFreeCertificateContext && b.CertCloseStore &&
              b.CertNameToStrA && b.CertFindCertificateInStore && b.CertStrToNameA && b.CertOpenStore &&
              b.CertVerifyCertificateChainPolicy && b.CertGetCertificateChain && b.CertFreeCertificateChain &&
              b.CertCreateCertificateContext && b.CertGetCertificateContextProperty &&
              b.CertDeleteCertificateFromStore && b.CryptAcquireContextU && b.PFXImportCertStore &&
              b.PFXExportCertStore && b.CertSetCertificateContextProperty &&
              b.CertAddEncodedCertificateToStore && b.CertAddCertificateContextToStore &&
              b.CertEnumSystemStore && b.CertGetPublicKeyLength && b.CertGetIntendedKeyUsage &&
              b.CryptAcquireCertificatePrivateKey && b.CryptSignAndEncodeCertificate &&
              b.CryptExportPublicKeyInfo && b.CryptDecodeObject && b.CryptFindOIDInfo);
  EXPECT_EQ(b.CryptEncryptMessage, nullptr);
  EXPECT_EQ(b.CertOpenSystemStoreA, nullptr);
  // A forwarder passes its arguments and result through.
  EXPECT_EQ(CWsock::CertCreateCertificateContext(X509_ASN_ENCODING, reinterpret_cast<const BYTE*>("x"), 1),
            nullptr);
  EXPECT_EQ(GetLastError(), CRYPT_E_ASN1_BADTAG);
}

TEST(CertLibrary, WithoutTheLibraryEveryCallFailsQuietly) {
  tmtest::TempDir dir;
  tmtest::ScopedEnv stores("TM_CERTSTORE_DIR", dir / "stores");
  LoadCrypt32();
  const Crypt32Binding saved = Crypt32();
  Crypt32() = Crypt32Binding{};  // a machine without the library: nothing is bound
  EXPECT_EQ(CWsock::CertOpenStore(StoreProvider(CERT_STORE_PROV_MEMORY), 0, 0, 0, nullptr), nullptr);
  EXPECT_EQ(CWsock::CertCloseStore(reinterpret_cast<HCERTSTORE>(1), 0), FALSE);
  EXPECT_EQ(CWsock::CertNameToStrA(0, nullptr, 0, nullptr, 0), 0u);
  EXPECT_EQ(CWsock::CryptFindOIDInfo(0, nullptr, 0), nullptr);
  CWsock::CertFreeCertificateChain(reinterpret_cast<PCCERT_CHAIN_CONTEXT>(1));  // does nothing
  {
    CWsock s;
    s.SSLCertStore.SetText("MY");
    s.SSLCertSubject.SetText("*");
    EXPECT_EQ(s.SelectCertBySubject(true), kStoreNotOpened);
    EXPECT_EQ(s.ClientCert, nullptr);
  }
  Crypt32() = saved;
}

TEST(CertLibrary, CryptProvAcquiresCreatesAndDeletes) {
  tmtest::TempDir dir;
  tmtest::ScopedEnv stores("TM_CERTSTORE_DIR", dir / "stores");
  {
    CryptProv never;  // releases nothing
  }
  CryptProv p;
  // A missing container is made on the second try; the empty provider is the default.
  ASSERT_EQ(p.Acquire("test container", "", PROV_RSA_FULL, 0), 0);
  EXPECT_NE(p.Prov, 0u);
  ASSERT_EQ(p.Acquire("test container", nullptr, PROV_RSA_FULL, 0), 0);
  // There is one provider: any name reaches the same containers (no new one is made).
  EXPECT_EQ(p.Acquire("test container", "No Such Provider", PROV_RSA_FULL, CRYPT_NEWKEYSET), CryptProv::kAcquireFailed);
  EXPECT_EQ(GetLastError(), NTE_EXISTS);
  EXPECT_EQ(p.Acquire("test container", "", PROV_RSA_FULL, CRYPT_DELETEKEYSET), 0);
  // Deleting again: the retry adds "new key set" and still makes nothing.
  EXPECT_EQ(p.Acquire("test container", "", PROV_RSA_FULL, CRYPT_DELETEKEYSET), CryptProv::kAcquireFailed);
  HCRYPTPROV check = 0;
  EXPECT_FALSE(CryptAcquireContextA(&check, "test container", nullptr, PROV_RSA_FULL, 0));
}

TEST(CertLibrary, CapiBlobViewsItsBytes) {
  CAPIBlob blob;
  ASSERT_EQ(blob.Allocate(3000), 0);
  EXPECT_EQ(blob.Blob.cbData, 3000u);
  EXPECT_EQ(reinterpret_cast<char*>(blob.Blob.pbData), blob.Data());
  EXPECT_EQ(blob.Length(), 3000u);
}

}  // namespace
