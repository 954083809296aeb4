/*
 * Binds certificate functions from crypt32.dll at run time and passes calls on to them, so the
 * program can still run where the library or one of its functions is absent. LoadCrypt32 fills the
 * single table that Crypt32() hands out, and each CWsock forwarder reads its slot from that table
 * at call time. A forwarder does not load the library itself, so LoadCrypt32 has to run first;
 * until then the slots are null and calls yield zero. CryptProv stands apart from the table and
 * calls the provider functions directly, while CAPIBlob supplies a buffer in the shape the
 * library's calls take.
 */
#include "net/tls/CertLibrary.h"

#include "net/core/Wsock.h"

// The table is built on the first call and returned by reference, so whatever is written through
// it, by LoadCrypt32 or by a test that swaps in an empty table, is what the forwarders see from
// then on.
Crypt32Binding& Crypt32() {
  static Crypt32Binding binding;
  return binding;
}

// Each slot takes the library entry point of its own name.
#define TM_BIND(name) b.name = reinterpret_cast<decltype(b.name)>(crypt32::GetProcAddress(b.Module, #name))

void LoadCrypt32() {
  Crypt32Binding& b = Crypt32();
  // The module handle alone marks the work as done. A slot that came back null is therefore not
  // looked up again while the module stays set.
  if (b.Module) return;
  b.Module = crypt32::LoadLibraryA("crypt32.dll");
  // Module is still null here, which is what lets a later call try again. The slots keep the
  // values they had.
  if (!b.Module) return;
  // The macro turns the slot's name into the lookup string and casts the result to the slot's own
  // type. The slot must therefore be spelled exactly like the export, and its declared signature
  // must match, as the cast hides any mismatch from the compiler.
  TM_BIND(CertDuplicateCertificateContext);
  TM_BIND(CertFreeCertificateContext);
  TM_BIND(CertCloseStore);
  TM_BIND(CertNameToStrA);
  TM_BIND(CertFindCertificateInStore);
  TM_BIND(CertStrToNameA);
  // This slot is a plain void*, so the address is stored without a signature. Calling it would
  // first need a function type in the table and a forwarder below.
  TM_BIND(CertOpenSystemStoreA);
  TM_BIND(CertOpenStore);
  TM_BIND(CertVerifyCertificateChainPolicy);
  TM_BIND(CertGetCertificateChain);
  TM_BIND(CertFreeCertificateChain);
  TM_BIND(CertEnumSystemStore);
  TM_BIND(CertGetPublicKeyLength);
  TM_BIND(CertGetIntendedKeyUsage);
  TM_BIND(CertCreateCertificateContext);
  TM_BIND(CertGetCertificateContextProperty);
  // The seven message functions from here to CryptVerifyMessageSignature are untyped slots too,
  // and no forwarder reads them.
  TM_BIND(CryptEncryptMessage);
  TM_BIND(CryptSignMessage);
  TM_BIND(CryptSignAndEncryptMessage);
  TM_BIND(CryptDecryptMessage);
  TM_BIND(CryptDecryptAndVerifyMessageSignature);
  TM_BIND(CryptVerifyDetachedMessageSignature);
  TM_BIND(CryptVerifyMessageSignature);
  TM_BIND(CertDeleteCertificateFromStore);
  TM_BIND(CryptAcquireContextU);
  TM_BIND(PFXImportCertStore);
  TM_BIND(PFXExportCertStore);
  TM_BIND(CryptAcquireCertificatePrivateKey);
  TM_BIND(CertSetCertificateContextProperty);
  TM_BIND(CertAddEncodedCertificateToStore);
  TM_BIND(CertAddCertificateContextToStore);
  TM_BIND(CryptSignAndEncodeCertificate);
  TM_BIND(CryptExportPublicKeyInfo);
  TM_BIND(CryptEncodeObject);
  TM_BIND(CryptDecodeObject);
  TM_BIND(CryptFindOIDInfo);
}
#undef TM_BIND

int CAPIBlob::Allocate(std::uint32_t n) {
  // Sizing comes first because the pointer taken below must refer to the buffer as Set leaves it.
  // On failure the early return keeps the previous count and pointer.
  if (int rc = Set(n)) return rc;
  // After Allocate(3000), cbData is 3000 and pbData equals Data(). Only this method sets the view,
  // so resizing the bytes in another way does not update it.
  Blob.cbData = n;
  Blob.pbData = reinterpret_cast<crypt32::BYTE*>(Data());
  return 0;
}

// Shared by the destructor and Acquire. A zero handle counts as not held, so an object that never
// acquired anything makes no platform call.
void CryptProv::Release() {
  if (Prov) crypt32::CryptReleaseContext(Prov, 0);
  if (Key) crypt32::CryptDestroyKey(Key);
  // Clearing both handles makes a repeated Release do nothing, which matters because the
  // destructor runs it again after an explicit call.
  Prov = 0;
  Key = 0;
}

int CryptProv::Acquire(const char* container, const char* provider, crypt32::DWORD provType,
                       crypt32::DWORD flags) {
  // Whatever was held is given up before the attempt, so a failed Acquire leaves the object empty
  // rather than with its earlier context and key.
  Release();
  // The platform takes a null name as a request for the default provider, so "" is turned into
  // null. The null test comes first to keep a null pointer from being read.
  if (provider && !*provider) provider = nullptr;
  if (crypt32::CryptAcquireContextA(&Prov, container, provider, provType, flags)) return 0;
  // Only NTE_BAD_KEYSET leads to a second try. With flags 0 the retry passes just CRYPT_NEWKEYSET
  // and creates the container; other flags are kept alongside it. A call that already asks for a
  // new key set and fails with NTE_EXISTS is not retried.
  if (crypt32::GetLastError() == crypt32::NTE_BAD_KEYSET &&
      crypt32::CryptAcquireContextA(&Prov, container, provider, provType, flags | crypt32::CRYPT_NEWKEYSET))
    return 0;
  // Zero keeps a later Release from passing on a handle that was not acquired. No platform call
  // follows the failure, so the caller can still read its last error.
  Prov = 0;
  return kAcquireFailed;
}

// The forwarding calls: the entry point's arguments and result unchanged, or
// nothing done and 0 when the library lacks it.
crypt32::PCCERT_CONTEXT CWsock::CertDuplicateCertificateContext(crypt32::PCCERT_CONTEXT context) {
  // The forwarders share this pattern: the slot is copied once, then tested and called through the
  // copy. When it is null the forwarder sets no last error, so GetLastError then tells nothing
  // about this call.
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

// The library's count includes the terminating null, so even an empty name gives 1. A result of 0
// thus points to the missing entry point, and text has not been written.
crypt32::DWORD CWsock::CertNameToStrA(crypt32::DWORD encodingType, const crypt32::CERT_NAME_BLOB* name,
                                      crypt32::DWORD strType, crypt32::LPSTR text, crypt32::DWORD size) {
  auto f = Crypt32().CertNameToStrA;
  return f ? f(encodingType, name, strType, text, size) : crypt32::DWORD{};
}

// The library frees previous on each call, which suits a search loop that feeds each result back
// in. With the slot null, previous is left unfreed.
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

// storeProvider may be a small predefined number cast to a pointer rather than real text, so it
// must be passed on without being read.
crypt32::HCERTSTORE CWsock::CertOpenStore(crypt32::LPCSTR storeProvider, crypt32::DWORD encodingType,
                                          crypt32::HCRYPTPROV_LEGACY prov, crypt32::DWORD flags,
                                          const void* para) {
  auto f = Crypt32().CertOpenStore;
  return f ? f(storeProvider, encodingType, prov, flags, para) : crypt32::HCERTSTORE{};
}

// TRUE means only that the check could be carried out; the verdict on the chain is in the error
// field of status. When the slot is null, status is not written, so the result must be tested
// before status is read.
crypt32::BOOL CWsock::CertVerifyCertificateChainPolicy(crypt32::LPCSTR policy,
                                                       crypt32::PCCERT_CHAIN_CONTEXT chain,
                                                       crypt32::PCERT_CHAIN_POLICY_PARA para,
                                                       crypt32::PCERT_CHAIN_POLICY_STATUS status) {
  auto f = Crypt32().CertVerifyCertificateChainPolicy;
  return f ? f(policy, chain, para, status) : crypt32::BOOL{};
}

// On success the caller owns the chain and gives it back through CertFreeCertificateChain. With no
// entry point *chain is not touched.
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

// Without the entry point the callback is never run, so a caller gathering store names just ends
// up with none.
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

// A null data pointer asks for the size alone, which comes back through size. If the slot is null
// *size keeps the caller's value, so it is meaningful only after a nonzero result.
crypt32::BOOL CWsock::CertGetCertificateContextProperty(crypt32::PCCERT_CONTEXT context,
                                                        crypt32::DWORD propId, void* data,
                                                        crypt32::DWORD* size) {
  auto f = Crypt32().CertGetCertificateContextProperty;
  return f ? f(context, propId, data, size) : crypt32::BOOL{};
}

// The library frees context even when the deletion fails, so a caller that still needs it must
// duplicate it beforehand. With the slot null the reference stays with the caller.
crypt32::BOOL CWsock::CertDeleteCertificateFromStore(crypt32::PCCERT_CONTEXT context) {
  auto f = Crypt32().CertDeleteCertificateFromStore;
  return f ? f(context) : crypt32::BOOL{};
}

// Takes wide names and goes through the table, unlike CryptProv::Acquire, which takes narrow names
// and calls the platform directly.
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

// The library reports through callerFreeProv whether the caller has to release the handle. A
// cached handle is not the caller's to release.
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

// The result is untyped, so the caller casts it to the library's info structure. That structure
// belongs to the library and must not be freed. The meaning of key depends on keyType.
const void* CWsock::CryptFindOIDInfo(crypt32::DWORD keyType, void* key, crypt32::DWORD groupId) {
  auto f = Crypt32().CryptFindOIDInfo;
  return f ? f(keyType, key, groupId) : nullptr;
}
