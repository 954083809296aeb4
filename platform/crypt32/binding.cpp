// The library as a loadable module: its calls by their platform names.
#include <cstring>

#include "platform/crypt32/crypt32.h"
#include "platform/text.h"

namespace crypt32 {
namespace {

// One callable function: the exact name GetProcAddress compares, and the address it hands out.
struct Entry {
  const char* name;
  void* address;
};

// Erases the signature so that functions of different types fit one table. Whoever gets the
// pointer must cast it back to the function's true type before calling. C++ leaves
// function-to-object pointer casts to the platform; POSIX systems support them for dlsym.
template <class F>
void* Address(F f) {
  return reinterpret_cast<void*>(f);
}

// A function can be found by name only if it is listed here. The U and W names of
// CryptAcquireContext share one address.
const Entry kEntries[] = {
    {"CertDuplicateCertificateContext", Address(&CertDuplicateCertificateContext)},
    {"CertFreeCertificateContext", Address(&CertFreeCertificateContext)},
    {"CertCloseStore", Address(&CertCloseStore)},
    {"CertNameToStrA", Address(&CertNameToStrA)},
    {"CertFindCertificateInStore", Address(&CertFindCertificateInStore)},
    {"CertStrToNameA", Address(&CertStrToNameA)},
    {"CertOpenStore", Address(&CertOpenStore)},
    {"CertVerifyCertificateChainPolicy", Address(&CertVerifyCertificateChainPolicy)},
    {"CertGetCertificateChain", Address(&CertGetCertificateChain)},
    {"CertFreeCertificateChain", Address(&CertFreeCertificateChain)},
    {"CertCreateCertificateContext", Address(&CertCreateCertificateContext)},
    {"CertGetCertificateContextProperty", Address(&CertGetCertificateContextProperty)},
    {"CertDeleteCertificateFromStore", Address(&CertDeleteCertificateFromStore)},
    {"CryptAcquireContextU", Address(&CryptAcquireContextW)},
    {"CryptAcquireContextW", Address(&CryptAcquireContextW)},
    {"CryptAcquireContextA", Address(&CryptAcquireContextA)},
    {"PFXImportCertStore", Address(&PFXImportCertStore)},
    {"PFXExportCertStore", Address(&PFXExportCertStore)},
    {"CertSetCertificateContextProperty", Address(&CertSetCertificateContextProperty)},
    {"CertAddEncodedCertificateToStore", Address(&CertAddEncodedCertificateToStore)},
    {"CertAddCertificateContextToStore", Address(&CertAddCertificateContextToStore)},
    {"CertEnumCertificatesInStore", Address(&CertEnumCertificatesInStore)},
    {"CertEnumSystemStore", Address(&CertEnumSystemStore)},
    {"CertGetPublicKeyLength", Address(&CertGetPublicKeyLength)},
    {"CertGetIntendedKeyUsage", Address(&CertGetIntendedKeyUsage)},
    {"CryptAcquireCertificatePrivateKey", Address(&CryptAcquireCertificatePrivateKey)},
    {"CryptSignAndEncodeCertificate", Address(&CryptSignAndEncodeCertificate)},
    {"CryptExportPublicKeyInfo", Address(&CryptExportPublicKeyInfo)},
    {"CryptDecodeObject", Address(&CryptDecodeObject)},
    {"CryptFindOIDInfo", Address(&CryptFindOIDInfo)},
};

// Only the address matters: it is the handle that LoadLibraryA gives out and GetProcAddress
// recognises.
int module = 0;

}  // namespace

// Loads nothing: each successful call returns the same handle, with no count kept. A null or
// different name sets ERROR_FILE_NOT_FOUND and returns null.
void* LoadLibraryA(LPCSTR name) {
  if (!name || !platform::EqualsNoCase(name, "crypt32.dll")) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return nullptr;
  }
  return &module;
}

// Accepts only the handle from LoadLibraryA; a different handle, a null name or an unlisted name
// gives null.
void* GetProcAddress(void* handle, LPCSTR name) {
  if (handle != &module || !name) return nullptr;
  // A linear, case-sensitive search, so "certclosestore" is not found.
  for (const Entry& e : kEntries)
    if (std::strcmp(e.name, name) == 0) return e.address;
  return nullptr;
}

}  // namespace crypt32
