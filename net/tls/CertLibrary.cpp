#include "net/tls/CertLibrary.h"

#include "net/core/Wsock.h"

Crypt32Binding& Crypt32() {
  static Crypt32Binding binding;
  return binding;
}

void LoadCrypt32() {
  Crypt32Binding& b = Crypt32();
  if (b.Module) return;
  b.Module = crypt32::LoadLibraryA("crypt32.dll");
  if (!b.Module) return;
  b.CertDuplicateCertificateContext = reinterpret_cast<decltype(b.CertDuplicateCertificateContext)>(
      crypt32::GetProcAddress(b.Module, "CertDuplicateCertificateContext"));
  b.CertFreeCertificateContext = reinterpret_cast<decltype(b.CertFreeCertificateContext)>(
      crypt32::GetProcAddress(b.Module, "CertFreeCertificateContext"));
  b.CertCloseStore =
      reinterpret_cast<decltype(b.CertCloseStore)>(crypt32::GetProcAddress(b.Module, "CertCloseStore"));
  b.CertNameToStrA =
      reinterpret_cast<decltype(b.CertNameToStrA)>(crypt32::GetProcAddress(b.Module, "CertNameToStrA"));
  b.CertFindCertificateInStore = reinterpret_cast<decltype(b.CertFindCertificateInStore)>(
      crypt32::GetProcAddress(b.Module, "CertFindCertificateInStore"));
  b.CertStrToNameA =
      reinterpret_cast<decltype(b.CertStrToNameA)>(crypt32::GetProcAddress(b.Module, "CertStrToNameA"));
  b.CertOpenSystemStoreA = reinterpret_cast<decltype(b.CertOpenSystemStoreA)>(
      crypt32::GetProcAddress(b.Module, "CertOpenSystemStoreA"));
  b.CertOpenStore =
      reinterpret_cast<decltype(b.CertOpenStore)>(crypt32::GetProcAddress(b.Module, "CertOpenStore"));
  b.CertVerifyCertificateChainPolicy = reinterpret_cast<decltype(b.CertVerifyCertificateChainPolicy)>(
      crypt32::GetProcAddress(b.Module, "CertVerifyCertificateChainPolicy"));
  b.CertGetCertificateChain = reinterpret_cast<decltype(b.CertGetCertificateChain)>(
      crypt32::GetProcAddress(b.Module, "CertGetCertificateChain"));
  b.CertFreeCertificateChain = reinterpret_cast<decltype(b.CertFreeCertificateChain)>(
      crypt32::GetProcAddress(b.Module, "CertFreeCertificateChain"));
  b.CertEnumSystemStore = reinterpret_cast<decltype(b.CertEnumSystemStore)>(
      crypt32::GetProcAddress(b.Module, "CertEnumSystemStore"));
  b.CertGetPublicKeyLength = reinterpret_cast<decltype(b.CertGetPublicKeyLength)>(
      crypt32::GetProcAddress(b.Module, "CertGetPublicKeyLength"));
  b.CertGetIntendedKeyUsage = reinterpret_cast<decltype(b.CertGetIntendedKeyUsage)>(
      crypt32::GetProcAddress(b.Module, "CertGetIntendedKeyUsage"));
  b.CertCreateCertificateContext = reinterpret_cast<decltype(b.CertCreateCertificateContext)>(
      crypt32::GetProcAddress(b.Module, "CertCreateCertificateContext"));
  b.CertGetCertificateContextProperty = reinterpret_cast<decltype(b.CertGetCertificateContextProperty)>(
      crypt32::GetProcAddress(b.Module, "CertGetCertificateContextProperty"));
  b.CryptEncryptMessage = reinterpret_cast<decltype(b.CryptEncryptMessage)>(
      crypt32::GetProcAddress(b.Module, "CryptEncryptMessage"));
  b.CryptSignMessage =
      reinterpret_cast<decltype(b.CryptSignMessage)>(crypt32::GetProcAddress(b.Module, "CryptSignMessage"));
  b.CryptSignAndEncryptMessage = reinterpret_cast<decltype(b.CryptSignAndEncryptMessage)>(
      crypt32::GetProcAddress(b.Module, "CryptSignAndEncryptMessage"));
  b.CryptDecryptMessage = reinterpret_cast<decltype(b.CryptDecryptMessage)>(
      crypt32::GetProcAddress(b.Module, "CryptDecryptMessage"));
  b.CryptDecryptAndVerifyMessageSignature =
      reinterpret_cast<decltype(b.CryptDecryptAndVerifyMessageSignature)>(
          crypt32::GetProcAddress(b.Module, "CryptDecryptAndVerifyMessageSignature"));
  b.CryptVerifyDetachedMessageSignature = reinterpret_cast<decltype(b.CryptVerifyDetachedMessageSignature)>(
      crypt32::GetProcAddress(b.Module, "CryptVerifyDetachedMessageSignature"));
  b.CryptVerifyMessageSignature = reinterpret_cast<decltype(b.CryptVerifyMessageSignature)>(
      crypt32::GetProcAddress(b.Module, "CryptVerifyMessageSignature"));
  b.CertDeleteCertificateFromStore = reinterpret_cast<decltype(b.CertDeleteCertificateFromStore)>(
      crypt32::GetProcAddress(b.Module, "CertDeleteCertificateFromStore"));
  b.CryptAcquireContextU = reinterpret_cast<decltype(b.CryptAcquireContextU)>(
      crypt32::GetProcAddress(b.Module, "CryptAcquireContextU"));
  b.PFXImportCertStore = reinterpret_cast<decltype(b.PFXImportCertStore)>(
      crypt32::GetProcAddress(b.Module, "PFXImportCertStore"));
  b.PFXExportCertStore = reinterpret_cast<decltype(b.PFXExportCertStore)>(
      crypt32::GetProcAddress(b.Module, "PFXExportCertStore"));
  b.CryptAcquireCertificatePrivateKey = reinterpret_cast<decltype(b.CryptAcquireCertificatePrivateKey)>(
      crypt32::GetProcAddress(b.Module, "CryptAcquireCertificatePrivateKey"));
  b.CertSetCertificateContextProperty = reinterpret_cast<decltype(b.CertSetCertificateContextProperty)>(
      crypt32::GetProcAddress(b.Module, "CertSetCertificateContextProperty"));
  b.CertAddEncodedCertificateToStore = reinterpret_cast<decltype(b.CertAddEncodedCertificateToStore)>(
      crypt32::GetProcAddress(b.Module, "CertAddEncodedCertificateToStore"));
  b.CertAddCertificateContextToStore = reinterpret_cast<decltype(b.CertAddCertificateContextToStore)>(
      crypt32::GetProcAddress(b.Module, "CertAddCertificateContextToStore"));
  b.CryptSignAndEncodeCertificate = reinterpret_cast<decltype(b.CryptSignAndEncodeCertificate)>(
      crypt32::GetProcAddress(b.Module, "CryptSignAndEncodeCertificate"));
  b.CryptExportPublicKeyInfo = reinterpret_cast<decltype(b.CryptExportPublicKeyInfo)>(
      crypt32::GetProcAddress(b.Module, "CryptExportPublicKeyInfo"));
  b.CryptEncodeObject =
      reinterpret_cast<decltype(b.CryptEncodeObject)>(crypt32::GetProcAddress(b.Module, "CryptEncodeObject"));
  b.CryptDecodeObject =
      reinterpret_cast<decltype(b.CryptDecodeObject)>(crypt32::GetProcAddress(b.Module, "CryptDecodeObject"));
  b.CryptFindOIDInfo =
      reinterpret_cast<decltype(b.CryptFindOIDInfo)>(crypt32::GetProcAddress(b.Module, "CryptFindOIDInfo"));
}

int CAPIBlob::Allocate(std::uint32_t n) {
  if (int rc = Set(n)) return rc;
  Blob.cbData = n;
  Blob.pbData = reinterpret_cast<crypt32::BYTE*>(Data());
  return 0;
}

void CryptProv::Release() {
  if (Prov) crypt32::CryptReleaseContext(Prov, 0);
  if (Key) crypt32::CryptDestroyKey(Key);
  Prov = 0;
  Key = 0;
}

int CryptProv::Acquire(const char* container, const char* provider, crypt32::DWORD provType,
                       crypt32::DWORD flags) {
  Release();
  if (provider && !*provider) provider = nullptr;
  if (crypt32::CryptAcquireContextA(&Prov, container, provider, provType, flags)) return 0;
  if (crypt32::GetLastError() == crypt32::NTE_BAD_KEYSET &&
      crypt32::CryptAcquireContextA(&Prov, container, provider, provType, flags | crypt32::CRYPT_NEWKEYSET))
    return 0;
  Prov = 0;
  return kAcquireFailed;
}

// The forwarding calls: the entry point's arguments and result unchanged, or
// nothing done and 0 when the library lacks it.
crypt32::PCCERT_CONTEXT CWsock::CertDuplicateCertificateContext(crypt32::PCCERT_CONTEXT context) {
  auto f = Crypt32().CertDuplicateCertificateContext;
  return f ? f(context) : crypt32::PCCERT_CONTEXT{};
}

crypt32::BOOL CWsock::CertFreeCertificateContext(crypt32::PCCERT_CONTEXT context) {
  auto f = Crypt32().CertFreeCertificateContext;
  return f ? f(context) : crypt32::BOOL{};
}

crypt32::BOOL CWsock::CertCloseStore(crypt32::HCERTSTORE store, crypt32::DWORD flags) {
  auto f = Crypt32().CertCloseStore;
  return f ? f(store, flags) : crypt32::BOOL{};
}

crypt32::DWORD CWsock::CertNameToStrA(crypt32::DWORD encodingType, const crypt32::CERT_NAME_BLOB* name,
                                      crypt32::DWORD strType, crypt32::LPSTR text, crypt32::DWORD size) {
  auto f = Crypt32().CertNameToStrA;
  return f ? f(encodingType, name, strType, text, size) : crypt32::DWORD{};
}

crypt32::PCCERT_CONTEXT CWsock::CertFindCertificateInStore(crypt32::HCERTSTORE store,
                                                           crypt32::DWORD encodingType,
                                                           crypt32::DWORD findFlags, crypt32::DWORD findType,
                                                           const void* para,
                                                           crypt32::PCCERT_CONTEXT previous) {
  auto f = Crypt32().CertFindCertificateInStore;
  return f ? f(store, encodingType, findFlags, findType, para, previous) : crypt32::PCCERT_CONTEXT{};
}

crypt32::BOOL CWsock::CertStrToNameA(crypt32::DWORD encodingType, crypt32::LPCSTR text,
                                     crypt32::DWORD strType, void* reserved, crypt32::BYTE* encoded,
                                     crypt32::DWORD* size, crypt32::LPCSTR* error) {
  auto f = Crypt32().CertStrToNameA;
  return f ? f(encodingType, text, strType, reserved, encoded, size, error) : crypt32::BOOL{};
}

crypt32::HCERTSTORE CWsock::CertOpenStore(crypt32::LPCSTR storeProvider, crypt32::DWORD encodingType,
                                          crypt32::HCRYPTPROV_LEGACY prov, crypt32::DWORD flags,
                                          const void* para) {
  auto f = Crypt32().CertOpenStore;
  return f ? f(storeProvider, encodingType, prov, flags, para) : crypt32::HCERTSTORE{};
}

crypt32::BOOL CWsock::CertVerifyCertificateChainPolicy(crypt32::LPCSTR policy,
                                                       crypt32::PCCERT_CHAIN_CONTEXT chain,
                                                       crypt32::PCERT_CHAIN_POLICY_PARA para,
                                                       crypt32::PCERT_CHAIN_POLICY_STATUS status) {
  auto f = Crypt32().CertVerifyCertificateChainPolicy;
  return f ? f(policy, chain, para, status) : crypt32::BOOL{};
}

crypt32::BOOL CWsock::CertGetCertificateChain(crypt32::HCERTCHAINENGINE engine,
                                              crypt32::PCCERT_CONTEXT context, crypt32::FILETIME* time,
                                              crypt32::HCERTSTORE additionalStore,
                                              crypt32::PCERT_CHAIN_PARA para, crypt32::DWORD flags,
                                              void* reserved, crypt32::PCCERT_CHAIN_CONTEXT* chain) {
  auto f = Crypt32().CertGetCertificateChain;
  return f ? f(engine, context, time, additionalStore, para, flags, reserved, chain) : crypt32::BOOL{};
}

void CWsock::CertFreeCertificateChain(crypt32::PCCERT_CHAIN_CONTEXT chain) {
  auto f = Crypt32().CertFreeCertificateChain;
  if (f) f(chain);
}

crypt32::BOOL CWsock::CertEnumSystemStore(crypt32::DWORD flags, void* locationPara, void* arg,
                                          crypt32::PFN_CERT_ENUM_SYSTEM_STORE callback) {
  auto f = Crypt32().CertEnumSystemStore;
  return f ? f(flags, locationPara, arg, callback) : crypt32::BOOL{};
}

crypt32::DWORD CWsock::CertGetPublicKeyLength(crypt32::DWORD encodingType,
                                              crypt32::PCERT_PUBLIC_KEY_INFO key) {
  auto f = Crypt32().CertGetPublicKeyLength;
  return f ? f(encodingType, key) : crypt32::DWORD{};
}

crypt32::BOOL CWsock::CertGetIntendedKeyUsage(crypt32::DWORD encodingType, crypt32::PCERT_INFO info,
                                              crypt32::BYTE* usage, crypt32::DWORD count) {
  auto f = Crypt32().CertGetIntendedKeyUsage;
  return f ? f(encodingType, info, usage, count) : crypt32::BOOL{};
}

crypt32::PCCERT_CONTEXT CWsock::CertCreateCertificateContext(crypt32::DWORD encodingType,
                                                             const crypt32::BYTE* encoded,
                                                             crypt32::DWORD count) {
  auto f = Crypt32().CertCreateCertificateContext;
  return f ? f(encodingType, encoded, count) : crypt32::PCCERT_CONTEXT{};
}

crypt32::BOOL CWsock::CertGetCertificateContextProperty(crypt32::PCCERT_CONTEXT context,
                                                        crypt32::DWORD propId, void* data,
                                                        crypt32::DWORD* size) {
  auto f = Crypt32().CertGetCertificateContextProperty;
  return f ? f(context, propId, data, size) : crypt32::BOOL{};
}

crypt32::BOOL CWsock::CertDeleteCertificateFromStore(crypt32::PCCERT_CONTEXT context) {
  auto f = Crypt32().CertDeleteCertificateFromStore;
  return f ? f(context) : crypt32::BOOL{};
}

crypt32::BOOL CWsock::CryptAcquireContextU(crypt32::HCRYPTPROV* prov, crypt32::LPCWSTR container,
                                           crypt32::LPCWSTR provider, crypt32::DWORD provType,
                                           crypt32::DWORD flags) {
  auto f = Crypt32().CryptAcquireContextU;
  return f ? f(prov, container, provider, provType, flags) : crypt32::BOOL{};
}

crypt32::HCERTSTORE CWsock::PFXImportCertStore(crypt32::CRYPT_DATA_BLOB* pfx, crypt32::LPCWSTR password,
                                               crypt32::DWORD flags) {
  auto f = Crypt32().PFXImportCertStore;
  return f ? f(pfx, password, flags) : crypt32::HCERTSTORE{};
}

crypt32::BOOL CWsock::PFXExportCertStore(crypt32::HCERTSTORE store, crypt32::CRYPT_DATA_BLOB* pfx,
                                         crypt32::LPCWSTR password, crypt32::DWORD flags) {
  auto f = Crypt32().PFXExportCertStore;
  return f ? f(store, pfx, password, flags) : crypt32::BOOL{};
}

crypt32::BOOL CWsock::CryptAcquireCertificatePrivateKey(crypt32::PCCERT_CONTEXT context, crypt32::DWORD flags,
                                                        void* parameters, crypt32::HCRYPTPROV* prov,
                                                        crypt32::DWORD* keySpec,
                                                        crypt32::BOOL* callerFreeProv) {
  auto f = Crypt32().CryptAcquireCertificatePrivateKey;
  return f ? f(context, flags, parameters, prov, keySpec, callerFreeProv) : crypt32::BOOL{};
}

crypt32::BOOL CWsock::CertSetCertificateContextProperty(crypt32::PCCERT_CONTEXT context,
                                                        crypt32::DWORD propId, crypt32::DWORD flags,
                                                        const void* data) {
  auto f = Crypt32().CertSetCertificateContextProperty;
  return f ? f(context, propId, flags, data) : crypt32::BOOL{};
}

crypt32::BOOL CWsock::CertAddEncodedCertificateToStore(crypt32::HCERTSTORE store, crypt32::DWORD encodingType,
                                                       const crypt32::BYTE* encoded, crypt32::DWORD count,
                                                       crypt32::DWORD disposition,
                                                       crypt32::PCCERT_CONTEXT* added) {
  auto f = Crypt32().CertAddEncodedCertificateToStore;
  return f ? f(store, encodingType, encoded, count, disposition, added) : crypt32::BOOL{};
}

crypt32::BOOL CWsock::CertAddCertificateContextToStore(crypt32::HCERTSTORE store,
                                                       crypt32::PCCERT_CONTEXT context,
                                                       crypt32::DWORD disposition,
                                                       crypt32::PCCERT_CONTEXT* added) {
  auto f = Crypt32().CertAddCertificateContextToStore;
  return f ? f(store, context, disposition, added) : crypt32::BOOL{};
}

crypt32::BOOL CWsock::CryptSignAndEncodeCertificate(crypt32::HCRYPTPROV prov, crypt32::DWORD keySpec,
                                                    crypt32::DWORD encodingType, crypt32::LPCSTR structType,
                                                    const void* structInfo,
                                                    crypt32::CRYPT_ALGORITHM_IDENTIFIER* signatureAlgorithm,
                                                    const void* hashAuxInfo, crypt32::BYTE* encoded,
                                                    crypt32::DWORD* size) {
  auto f = Crypt32().CryptSignAndEncodeCertificate;
  return f ? f(prov, keySpec, encodingType, structType, structInfo, signatureAlgorithm, hashAuxInfo, encoded,
               size)
           : crypt32::BOOL{};
}

crypt32::BOOL CWsock::CryptExportPublicKeyInfo(crypt32::HCRYPTPROV prov, crypt32::DWORD keySpec,
                                               crypt32::DWORD encodingType,
                                               crypt32::PCERT_PUBLIC_KEY_INFO info, crypt32::DWORD* size) {
  auto f = Crypt32().CryptExportPublicKeyInfo;
  return f ? f(prov, keySpec, encodingType, info, size) : crypt32::BOOL{};
}

crypt32::BOOL CWsock::CryptDecodeObject(crypt32::DWORD encodingType, crypt32::LPCSTR structType,
                                        const crypt32::BYTE* encoded, crypt32::DWORD count,
                                        crypt32::DWORD flags, void* structInfo, crypt32::DWORD* size) {
  auto f = Crypt32().CryptDecodeObject;
  return f ? f(encodingType, structType, encoded, count, flags, structInfo, size) : crypt32::BOOL{};
}

const void* CWsock::CryptFindOIDInfo(crypt32::DWORD keyType, void* key, crypt32::DWORD groupId) {
  auto f = Crypt32().CryptFindOIDInfo;
  return f ? f(keyType, key, groupId) : nullptr;
}
