#pragma once
// The PFX fuzzers' import: a PFX imported with the empty pass phrase, and the key
// containers its certificates name deleted again, so a run of millions of inputs
// leaves no key file behind.
#include "platform/crypt32/crypt32.h"

namespace tmtest {

inline void ImportPfxAndForgetKeys(const crypt32::BYTE* data, crypt32::DWORD size) {
  using namespace crypt32;
  CRYPT_DATA_BLOB blob;
  blob.cbData = size;
  blob.pbData = const_cast<BYTE*>(data);
  HCERTSTORE store = PFXImportCertStore(&blob, u"", CRYPT_EXPORTABLE);
  if (!store) return;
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
}

}  // namespace tmtest
