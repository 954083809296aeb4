// Fuzzes PFX import: PFX files and blobs come from the user's settings.
#include <cstddef>
#include <cstdint>

#include "platform/crypt32/crypt32.h"

using namespace crypt32;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // OpenSSL's providers load on the first import and stay: not a leak of an input.
  BYTE junk = 0;
  CRYPT_DATA_BLOB blob;
  blob.cbData = 1;
  blob.pbData = &junk;
  PFXImportCertStore(&blob, u"", 0);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  CRYPT_DATA_BLOB blob;
  blob.cbData = DWORD(size);
  blob.pbData = const_cast<BYTE*>(data);
  HCERTSTORE store = PFXImportCertStore(&blob, u"", CRYPT_EXPORTABLE);
  if (!store) return 0;
  for (PCCERT_CONTEXT c = nullptr; (c = CertEnumCertificatesInStore(store, c));) {
    alignas(CRYPT_KEY_PROV_INFO) BYTE buf[528];
    DWORD n = sizeof buf;
    if (CertGetCertificateContextProperty(c, CERT_KEY_PROV_INFO_PROP_ID, buf, &n)) {
      auto* info = reinterpret_cast<CRYPT_KEY_PROV_INFO*>(buf);
      HCRYPTPROV prov = 0;
      CryptAcquireContextW(&prov, info->pwszContainerName, nullptr, PROV_RSA_FULL, CRYPT_DELETEKEYSET);
    }
  }
  CertCloseStore(store, 0);
  return 0;
}
