/*
 * Moves certificates between crypt32-style contexts and OpenSSL: a client's certificate and key
 * into an SSL_CTX, and a server's certificates into a context with a memory store.
 */
#include "platform/sspi/ClientCert.h"

#include <openssl/evp.h>

#include "platform/crypt32/crypt32.h"

namespace sspi {

bool UseClientCertificate(SSL_CTX* ctx, const void* certContext, std::string* identity) {
  auto cert = static_cast<crypt32::PCCERT_CONTEXT>(certContext);
  X509* x509 = crypt32::CertContextX509(cert);
  EVP_PKEY* key = crypt32::CertContextPrivateKey(cert);
  const bool ok = x509 && key && SSL_CTX_use_certificate(ctx, x509) == 1 && SSL_CTX_use_PrivateKey(ctx, key) == 1 &&
                  SSL_CTX_check_private_key(ctx) == 1;
  // Freed on success and failure alike: SSL_CTX_use_PrivateKey takes a reference of its own, and a
  // null key is accepted here.
  EVP_PKEY_free(key);
  if (ok) identity->assign(reinterpret_cast<const char*>(cert->pbCertEncoded), cert->cbCertEncoded);
  return ok;
}

namespace {
crypt32::PCCERT_CONTEXT AddTo(crypt32::HCERTSTORE store, X509* cert) {
  unsigned char* der = nullptr;
  const int n = i2d_X509(cert, &der);
  if (n <= 0) return nullptr;
  crypt32::PCCERT_CONTEXT added = nullptr;
  crypt32::CertAddEncodedCertificateToStore(store, crypt32::X509_ASN_ENCODING, der, static_cast<crypt32::DWORD>(n),
                                            crypt32::CERT_STORE_ADD_ALWAYS, &added);
  OPENSSL_free(der);
  return added;
}
}  // namespace

const void* RemoteCertificateContext(X509* leaf, STACK_OF(X509)* sent) {
  crypt32::HCERTSTORE store =
      crypt32::CertOpenStore(crypt32::StoreProvider(crypt32::CERT_STORE_PROV_MEMORY), 0, 0, 0, nullptr);
  if (!store) return nullptr;
  crypt32::PCCERT_CONTEXT context = AddTo(store, leaf);
  for (int i = 0; context && sent && i < sk_X509_num(sent); ++i) {
    X509* other = sk_X509_value(sent, i);
    // The list may hold the leaf too, which is in the store already and would be added twice under
    // CERT_STORE_ADD_ALWAYS.
    if (X509_cmp(other, leaf) == 0) continue;
    // Only the store needs to keep this certificate, so the context handed back is freed at once.
    if (crypt32::PCCERT_CONTEXT c = AddTo(store, other)) crypt32::CertFreeCertificateContext(c);
  }
  crypt32::CertCloseStore(store, 0);  // the context keeps its store
  return context;
}

}  // namespace sspi
