// Fuzzes PEM extraction: certificate and key texts come from files and settings.
#include <cstddef>
#include <cstdint>
#include <initializer_list>

#include "net/tls/Pem.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  for (const char* label : {"CERTIFICATE", "RSA PRIVATE KEY", "NEW CERTIFICATE REQUEST", ""}) {
    DynStrPEM der;
    if (der.Extract(label, data, std::uint32_t(size)) != 0) continue;
    DynStr pem;
    PEMEncode(pem, label, der.Data(), der.Length());
  }
  return 0;
}
