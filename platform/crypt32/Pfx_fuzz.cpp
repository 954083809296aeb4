// Fuzzes PFX import: PFX files and blobs come from the user's settings.
#include <cstddef>
#include <cstdint>

#include "tests/support/PfxFuzzImport.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // OpenSSL's providers load on the first import and stay: not a leak of an input.
  crypt32::BYTE junk = 0;
  tmtest::ImportPfxAndForgetKeys(&junk, 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  tmtest::ImportPfxAndForgetKeys(data, crypt32::DWORD(size));
  return 0;
}
