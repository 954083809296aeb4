// Fuzzes what lies behind a PFX's MAC: each input is given a valid MAC for the empty
// pass phrase (one iteration) before it is imported, so mutated bags, keys and
// encrypted parts reach their parsers instead of stopping at the MAC.
#include <cstddef>
#include <cstdint>

#include <openssl/err.h>
#include <openssl/pkcs12.h>

#include "tests/support/PfxFuzzImport.h"

using crypt32::BYTE;
using crypt32::DWORD;
using tmtest::ImportPfxAndForgetKeys;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // OpenSSL's providers load on the first import and stay: not a leak of an input.
  BYTE junk = 0;
  ImportPfxAndForgetKeys(&junk, 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const unsigned char* p = data;
  PKCS12* p12 = d2i_PKCS12(nullptr, &p, long(size));
  unsigned char* der = nullptr;
  int n = -1;
  if (p12 && PKCS12_set_mac(p12, "", 0, nullptr, 0, 1, nullptr)) n = i2d_PKCS12(p12, &der);
  PKCS12_free(p12);
  ERR_clear_error();
  if (n > 0) ImportPfxAndForgetKeys(der, DWORD(n));
  OPENSSL_free(der);
  return 0;
}
