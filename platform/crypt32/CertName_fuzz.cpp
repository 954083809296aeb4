// Fuzzes certificate decoding and the name texts: certificates come from servers,
// files and settings, subject texts from the user.
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "platform/crypt32/crypt32.h"

using namespace crypt32;

namespace {

// Asks for each text form first without a buffer, for its size, and then with a buffer of exactly
// that size, so a write beyond the announced size would land outside the vector.
void NameTexts(const CERT_NAME_BLOB* name) {
  for (DWORD type : {CERT_SIMPLE_NAME_STR, CERT_OID_NAME_STR, CERT_X500_NAME_STR | CERT_NAME_STR_NO_PLUS_FLAG,
                     CERT_X500_NAME_STR | CERT_NAME_STR_REVERSE_FLAG | CERT_NAME_STR_CRLF_FLAG}) {
    std::vector<char> text(CertNameToStrA(X509_ASN_ENCODING, name, type, nullptr, 0));
    CertNameToStrA(X509_ASN_ENCODING, name, type, text.data(), DWORD(text.size()));
    // Eight bytes are too few for many names, which exercises the bounded write.
    char small[8];
    CertNameToStrA(X509_ASN_ENCODING, name, type, small, sizeof small);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (PCCERT_CONTEXT c = CertCreateCertificateContext(X509_ASN_ENCODING, data, DWORD(size))) {
    NameTexts(&c->pCertInfo->Subject);
    NameTexts(&c->pCertInfo->Issuer);
    // The name blobs belong to the context, so it is freed only after both were used.
    CertFreeCertificateContext(c);
  }
  CERT_NAME_BLOB raw;
  raw.cbData = DWORD(size);
  raw.pbData = const_cast<BYTE*>(data);
  // Input that is no certificate still reaches the name decoder this way.
  NameTexts(&raw);
  const std::string text(reinterpret_cast<const char*>(data), size);
  for (DWORD type :
       {CERT_X500_NAME_STR, CERT_OID_NAME_STR | CERT_NAME_STR_NO_PLUS_FLAG | CERT_NAME_STR_COMMA_FLAG}) {
    DWORD n = 0;
    const char* error = nullptr;
    if (!CertStrToNameA(X509_ASN_ENCODING, text.c_str(), type, nullptr, nullptr, &n, &error)) continue;
    std::vector<BYTE> der(n);
    if (!CertStrToNameA(X509_ASN_ENCODING, text.c_str(), type, nullptr, der.data(), &n, nullptr)) continue;
    CERT_NAME_BLOB name;
    // Read after the second call, which may have updated n.
    name.cbData = n;
    name.pbData = der.data();
    NameTexts(&name);
  }
  return 0;
}
