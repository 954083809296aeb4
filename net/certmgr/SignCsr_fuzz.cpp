// Fuzzes the decoding of a certificate request as signing one takes it from outside:
// PEM extraction, the request record and the key read from it.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "net/core/DynStr.h"
#include "platform/crypt32/crypt32.h"

using namespace crypt32;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  DynStrPEM der;
  if (der.Extract("NEW CERTIFICATE REQUEST", data, std::uint32_t(size)) != 0) return 0;
  const auto* bytes = reinterpret_cast<const BYTE*>(der.Data());
  DWORD need = 0;
  if (!CryptDecodeObject(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, StructType(X509_CERT_REQUEST_TO_BE_SIGNED), bytes,
                         der.Length(), 0, nullptr, &need))
    return 0;
  std::vector<std::uint64_t> buffer(need / 8 + 1);
  DWORD got = need;
  if (!CryptDecodeObject(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, StructType(X509_CERT_REQUEST_TO_BE_SIGNED), bytes,
                         der.Length(), 0, buffer.data(), &got))
    __builtin_trap();  // the size it asked for must do
  auto* info = reinterpret_cast<CERT_REQUEST_INFO*>(buffer.data());
  CertGetPublicKeyLength(X509_ASN_ENCODING, &info->SubjectPublicKeyInfo);
  char text[512];
  CertNameToStrA(X509_ASN_ENCODING, &info->Subject, CERT_X500_NAME_STR, text, sizeof text);
  return 0;
}
