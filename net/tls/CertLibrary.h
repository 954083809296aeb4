// The binding of the certificate library, made at run time, and the small
// classes the certificate code keeps on the stack.
#pragma once

#include <cstdint>

#include "net/core/DynStr.h"
#include "platform/crypt32/crypt32.h"

// One per process, never released: the module and one slot per entry point, in
// the order they are looked up; a slot the library lacks stays none. The nine
// untyped slots are looked up and never called.
struct Crypt32Binding {
  void* Module = nullptr;
  crypt32::PCCERT_CONTEXT (*CertDuplicateCertificateContext)(crypt32::PCCERT_CONTEXT) = nullptr;
  crypt32::BOOL (*CertFreeCertificateContext)(crypt32::PCCERT_CONTEXT) = nullptr;
  crypt32::BOOL (*CertCloseStore)(crypt32::HCERTSTORE, crypt32::DWORD) = nullptr;
  crypt32::DWORD (*CertNameToStrA)(crypt32::DWORD, const crypt32::CERT_NAME_BLOB*, crypt32::DWORD,
                                   crypt32::LPSTR, crypt32::DWORD) = nullptr;
  crypt32::PCCERT_CONTEXT (*CertFindCertificateInStore)(crypt32::HCERTSTORE, crypt32::DWORD, crypt32::DWORD,
                                                        crypt32::DWORD, const void*,
                                                        crypt32::PCCERT_CONTEXT) = nullptr;
  crypt32::BOOL (*CertStrToNameA)(crypt32::DWORD, crypt32::LPCSTR, crypt32::DWORD, void*, crypt32::BYTE*,
                                  crypt32::DWORD*, crypt32::LPCSTR*) = nullptr;
  void* CertOpenSystemStoreA = nullptr;
  crypt32::HCERTSTORE (*CertOpenStore)(crypt32::LPCSTR, crypt32::DWORD, crypt32::HCRYPTPROV_LEGACY,
                                       crypt32::DWORD, const void*) = nullptr;
  crypt32::BOOL (*CertVerifyCertificateChainPolicy)(crypt32::LPCSTR, crypt32::PCCERT_CHAIN_CONTEXT,
                                                    crypt32::PCERT_CHAIN_POLICY_PARA,
                                                    crypt32::PCERT_CHAIN_POLICY_STATUS) = nullptr;
  crypt32::BOOL (*CertGetCertificateChain)(crypt32::HCERTCHAINENGINE, crypt32::PCCERT_CONTEXT,
                                           crypt32::FILETIME*, crypt32::HCERTSTORE, crypt32::PCERT_CHAIN_PARA,
                                           crypt32::DWORD, void*, crypt32::PCCERT_CHAIN_CONTEXT*) = nullptr;
  void (*CertFreeCertificateChain)(crypt32::PCCERT_CHAIN_CONTEXT) = nullptr;
  crypt32::BOOL (*CertEnumSystemStore)(crypt32::DWORD, void*, void*,
                                       crypt32::PFN_CERT_ENUM_SYSTEM_STORE) = nullptr;
  crypt32::DWORD (*CertGetPublicKeyLength)(crypt32::DWORD, crypt32::PCERT_PUBLIC_KEY_INFO) = nullptr;
  crypt32::BOOL (*CertGetIntendedKeyUsage)(crypt32::DWORD, crypt32::PCERT_INFO, crypt32::BYTE*,
                                           crypt32::DWORD) = nullptr;
  crypt32::PCCERT_CONTEXT (*CertCreateCertificateContext)(crypt32::DWORD, const crypt32::BYTE*,
                                                          crypt32::DWORD) = nullptr;
  crypt32::BOOL (*CertGetCertificateContextProperty)(crypt32::PCCERT_CONTEXT, crypt32::DWORD, void*,
                                                     crypt32::DWORD*) = nullptr;
  void* CryptEncryptMessage = nullptr;
  void* CryptSignMessage = nullptr;
  void* CryptSignAndEncryptMessage = nullptr;
  void* CryptDecryptMessage = nullptr;
  void* CryptDecryptAndVerifyMessageSignature = nullptr;
  void* CryptVerifyDetachedMessageSignature = nullptr;
  void* CryptVerifyMessageSignature = nullptr;
  crypt32::BOOL (*CertDeleteCertificateFromStore)(crypt32::PCCERT_CONTEXT) = nullptr;
  crypt32::BOOL (*CryptAcquireContextU)(crypt32::HCRYPTPROV*, crypt32::LPCWSTR, crypt32::LPCWSTR,
                                        crypt32::DWORD, crypt32::DWORD) = nullptr;
  crypt32::HCERTSTORE (*PFXImportCertStore)(crypt32::CRYPT_DATA_BLOB*, crypt32::LPCWSTR,
                                            crypt32::DWORD) = nullptr;
  crypt32::BOOL (*PFXExportCertStore)(crypt32::HCERTSTORE, crypt32::CRYPT_DATA_BLOB*, crypt32::LPCWSTR,
                                      crypt32::DWORD) = nullptr;
  crypt32::BOOL (*CryptAcquireCertificatePrivateKey)(crypt32::PCCERT_CONTEXT, crypt32::DWORD, void*,
                                                     crypt32::HCRYPTPROV*, crypt32::DWORD*,
                                                     crypt32::BOOL*) = nullptr;
  crypt32::BOOL (*CertSetCertificateContextProperty)(crypt32::PCCERT_CONTEXT, crypt32::DWORD, crypt32::DWORD,
                                                     const void*) = nullptr;
  crypt32::BOOL (*CertAddEncodedCertificateToStore)(crypt32::HCERTSTORE, crypt32::DWORD, const crypt32::BYTE*,
                                                    crypt32::DWORD, crypt32::DWORD,
                                                    crypt32::PCCERT_CONTEXT*) = nullptr;
  crypt32::BOOL (*CertAddCertificateContextToStore)(crypt32::HCERTSTORE, crypt32::PCCERT_CONTEXT,
                                                    crypt32::DWORD, crypt32::PCCERT_CONTEXT*) = nullptr;
  crypt32::BOOL (*CryptSignAndEncodeCertificate)(crypt32::HCRYPTPROV, crypt32::DWORD, crypt32::DWORD,
                                                 crypt32::LPCSTR, const void*,
                                                 crypt32::CRYPT_ALGORITHM_IDENTIFIER*, const void*,
                                                 crypt32::BYTE*, crypt32::DWORD*) = nullptr;
  crypt32::BOOL (*CryptExportPublicKeyInfo)(crypt32::HCRYPTPROV, crypt32::DWORD, crypt32::DWORD,
                                            crypt32::PCERT_PUBLIC_KEY_INFO, crypt32::DWORD*) = nullptr;
  void* CryptEncodeObject = nullptr;
  crypt32::BOOL (*CryptDecodeObject)(crypt32::DWORD, crypt32::LPCSTR, const crypt32::BYTE*, crypt32::DWORD,
                                     crypt32::DWORD, void*, crypt32::DWORD*) = nullptr;
  const void* (*CryptFindOIDInfo)(crypt32::DWORD, void*, crypt32::DWORD) = nullptr;
};

// The process's binding (tests may blank it to play a machine without the
// library).
Crypt32Binding& Crypt32();
// Loads "crypt32.dll" and looks up its entry points, once; a failed load is
// tried again by the next call.
void LoadCrypt32();

// Bytes with the library's blob view of them (count, pointer), set by Allocate.
class CAPIBlob : public DynStr {
 public:
  // n bytes, content undefined, and the view on them. 0 or 200 (view
  // unchanged).
  int Allocate(std::uint32_t n);
  crypt32::CRYPT_DATA_BLOB Blob;
};

// A provider context and a key, both owned and released with the object.
class CryptProv {
 public:
  static constexpr int kAcquireFailed = 221;

  CryptProv() = default;
  ~CryptProv() { Release(); }
  CryptProv(const CryptProv&) = delete;
  CryptProv& operator=(const CryptProv&) = delete;

  // Releases what is held, then acquires the container of the provider (an
  // empty text: the type's default); a missing container is asked for once more
  // with CRYPT_NEWKEYSET added. 0, or 221 (the platform's last error says why).
  int Acquire(const char* container, const char* provider, crypt32::DWORD provType, crypt32::DWORD flags);
  void Release();

  crypt32::HCRYPTPROV Prov = 0;
  crypt32::HCRYPTKEY Key = 0;
};
