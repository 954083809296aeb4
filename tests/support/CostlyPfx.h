#pragma once
// A PFX that asks an importer for more work than it gives: the bytes of a PFX with
// the iteration count of its MAC raised to `iterations`. Nothing is derived in
// making it (the MAC itself no longer matches, which an importer that refuses the
// count never finds out).
#include <openssl/pkcs12.h>

#include <cstdint>
#include <string>

namespace tmtest {

inline std::string WithMacIterations(const std::string& pfx, std::int64_t iterations) {
  const auto* p = reinterpret_cast<const unsigned char*>(pfx.data());
  PKCS12* p12 = d2i_PKCS12(nullptr, &p, long(pfx.size()));
  if (!p12) return {};
  const ASN1_INTEGER* count = nullptr;
  PKCS12_get0_mac(nullptr, nullptr, nullptr, &count, p12);
  std::string out;
  unsigned char* der = nullptr;
  int n = 0;
  if (count && ASN1_INTEGER_set_int64(const_cast<ASN1_INTEGER*>(count), iterations) &&
      (n = i2d_PKCS12(p12, &der)) > 0)
    out.assign(reinterpret_cast<const char*>(der), std::size_t(n));
  OPENSSL_free(der);
  PKCS12_free(p12);
  return out;
}

}  // namespace tmtest
