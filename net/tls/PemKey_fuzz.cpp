// Fuzzes the DER readers on raw bytes and the PEM key import on text: element
// walks, integers, the key blob and the whole import with its key container.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <string>

#include "net/core/Wsock.h"
#include "net/tls/CertLibrary.h"
#include "net/tls/CertStores.h"
#include "net/tls/Pem.h"
#include "platform/fs.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Key containers of the import go to a private folder of this run, removed at exit.
  static platform::PrivateTempDir dir("tm-pemkey-fuzz-");
  setenv("TM_CERTSTORE_DIR", dir.path().c_str(), 1);
  LoadCrypt32();
  // OpenSSL's providers load on the first import and stay: not a leak of an input.
  crypt32::BYTE junk = 0;
  crypt32::CRYPT_DATA_BLOB blob;
  blob.cbData = 1;
  blob.pbData = &junk;
  crypt32::PFXImportCertStore(&blob, u"", 0);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  ASNWrap w;
  w.Set(std::uint32_t(size), data);
  for (int i = 0; i < 10; ++i) {
    DynStr out;
    std::int32_t v = 0;
    w.Element(i, out, nullptr);
    w.ElementInteger(i, &v, nullptr);
  }
  if (w.StripHeader(nullptr) == 0) {
    for (int i = 0; i < 10; ++i) {
      DynStr out;
      w.ElementAt(i, out, nullptr);
    }
  }
  DynStr blob;
  PemKeyBlob(reinterpret_cast<const char*>(data), std::uint32_t(size), blob);
  CWsock s;
  const std::string text(reinterpret_cast<const char*>(data), size);
  s.LoadPEMKey(text.c_str(), std::uint32_t(text.size()));
  s.SetCurrentStore(nullptr, true);
  if (s.ClientCert) CWsock::CertFreeCertificateContext(static_cast<crypt32::PCCERT_CONTEXT>(s.ClientCert));
  s.ClientCert = nullptr;
  return 0;
}
