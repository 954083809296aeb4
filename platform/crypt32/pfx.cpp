// PFX (PKCS #12) import into a memory store and export of a store.
#include <cstdlib>
#include <cstring>
#include <mutex>

#include <openssl/err.h>
#include <openssl/pkcs12.h>
#include <openssl/provider.h>

#include "platform/crypt32/internal.h"

namespace crypt32 {
namespace {

using namespace detail;

// Older PFX files use RC2 and 3DES, which OpenSSL 3 keeps in its legacy provider.
void LoadProviders() {
  static std::once_flag once;
  static OSSL_PROVIDER* loaded[2] = {};
  std::call_once(once, [] {
    loaded[0] = OSSL_PROVIDER_load(nullptr, "default");
    loaded[1] = OSSL_PROVIDER_load(nullptr, "legacy");
    // Unloaded at exit, before OpenSSL's own clean-up (registered earlier, run later).
    std::atexit([] {
      for (OSSL_PROVIDER* p : loaded)
        if (p) OSSL_PROVIDER_unload(p);
    });
  });
}

bool Parse(PKCS12* p12, const char* pass, EVP_PKEY** key, X509** cert, STACK_OF(X509)** ca) {
  *key = nullptr;
  *cert = nullptr;
  *ca = nullptr;
  if (!PKCS12_parse(p12, pass, key, cert, ca)) {
    // What a failed parse may have left behind.
    EVP_PKEY_free(*key);
    X509_free(*cert);
    sk_X509_pop_free(*ca, X509_free);
    *key = nullptr;
    *cert = nullptr;
    *ca = nullptr;
    ERR_clear_error();
    return false;
  }
  return true;
}

}  // namespace

HCERTSTORE PFXImportCertStore(CRYPT_DATA_BLOB* pfx, LPCWSTR password, DWORD flags) {
  if (!pfx || !pfx->pbData || pfx->cbData == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  LoadProviders();
  const unsigned char* p = pfx->pbData;
  PKCS12* p12 = d2i_PKCS12(nullptr, &p, long(pfx->cbData));
  if (!p12) {
    ERR_clear_error();
    SetLastError(CRYPT_E_BAD_ENCODE);
    return nullptr;
  }
  std::string pass = Utf16ToUtf8(password);
  EVP_PKEY* key = nullptr;
  X509* cert = nullptr;
  STACK_OF(X509)* ca = nullptr;
  // The pass phrase as given, then as none (a PFX made without one).
  const bool ok = Parse(p12, pass.c_str(), &key, &cert, &ca) || Parse(p12, nullptr, &key, &cert, &ca);
  OPENSSL_cleanse(pass.data(), pass.size());
  PKCS12_free(p12);
  if (!ok) {
    SetLastError(ERROR_INVALID_PASSWORD_HR);
    return nullptr;
  }
  std::lock_guard<std::recursive_mutex> lock(Lock());
  Store* s = NewMemoryStore();
  s->handles = 1;
  auto add = [&](X509* x, EVP_PKEY* k) {
    unsigned char* der = nullptr;
    const int n = i2d_X509(x, &der);
    Cert* c = n > 0 ? MakeCert(der, DWORD(n)) : nullptr;
    OPENSSL_free(der);
    if (!c) return;
    if (k) {
      const bool machine = (flags & CRYPT_MACHINE_KEYSET) != 0;
      const std::u16string container = NewMemoryContainer(k, machine);
      const std::u16string provider = Utf8ToUtf16(MS_ENHANCED_PROV_A);
      CRYPT_KEY_PROV_INFO info;
      info.pwszContainerName = const_cast<char16_t*>(container.c_str());
      info.pwszProvName = const_cast<char16_t*>(provider.c_str());
      info.dwProvType = PROV_RSA_FULL;
      info.dwFlags = machine ? CRYPT_MACHINE_KEYSET : 0;
      info.dwKeySpec = AT_KEYEXCHANGE;
      c->props[CERT_KEY_PROV_INFO_PROP_ID] = PackKeyProvInfo(info);
    }
    Insert(s, c, nullptr);
  };
  if (cert) add(cert, key);
  for (int i = 0; ca && i < sk_X509_num(ca); ++i) add(sk_X509_value(ca, i), nullptr);
  X509_free(cert);
  EVP_PKEY_free(key);
  sk_X509_pop_free(ca, X509_free);
  return s;
}

BOOL PFXExportCertStore(HCERTSTORE store, CRYPT_DATA_BLOB* pfx, LPCWSTR password, DWORD flags) {
  if (!store || !pfx) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  LoadProviders();
  std::lock_guard<std::recursive_mutex> lock(Lock());
  Store* s = static_cast<Store*>(store);
  // The first certificate with a usable key goes with its key; the others as certificates.
  X509* keyed = nullptr;
  EVP_PKEY* key = nullptr;
  STACK_OF(X509)* others = sk_X509_new_null();
  for (Cert* c : s->certs) {
    if (!keyed && (flags & EXPORT_PRIVATE_KEYS)) {
      EVP_PKEY* k = CertContextPrivateKey(&c->ctx);
      // A key made without CRYPT_EXPORTABLE never leaves its container.
      KeyProvInfo kpi;
      DWORD spec = 0;
      bool exportable = true;
      if (k && UnpackKeyProvInfo(c->props[CERT_KEY_PROV_INFO_PROP_ID], kpi) &&
          ContainerKeyFacts(kpi.container, (kpi.flags & CRYPT_MACHINE_KEYSET) != 0, &spec, &exportable) &&
          !exportable) {
        EVP_PKEY_free(k);
        sk_X509_free(others);
        SetLastError(NTE_BAD_KEY_STATE);
        return FALSE;
      }
      if (k) {
        keyed = c->x509;
        key = k;
        continue;
      }
      if (c->props.count(CERT_KEY_PROV_INFO_PROP_ID) && (flags & REPORT_NOT_ABLE_TO_EXPORT_PRIVATE_KEY)) {
        sk_X509_free(others);
        SetLastError(NTE_BAD_KEY);
        return FALSE;
      }
    }
    sk_X509_push(others, c->x509);
  }
  if (!key && (flags & REPORT_NO_PRIVATE_KEY) && (flags & EXPORT_PRIVATE_KEYS)) {
    sk_X509_free(others);
    SetLastError(NTE_NO_KEY);
    return FALSE;
  }
  std::string pass = Utf16ToUtf8(password);
  PKCS12* p12 = PKCS12_create_ex(pass.c_str(), nullptr, key, keyed, others, NID_aes_256_cbc,
                                 NID_aes_256_cbc, PKCS12_DEFAULT_ITER, 1, 0, nullptr, nullptr);
  if (p12 && !PKCS12_set_mac(p12, pass.c_str(), -1, nullptr, 0, PKCS12_DEFAULT_ITER, EVP_sha256())) {
    PKCS12_free(p12);
    p12 = nullptr;
  }
  OPENSSL_cleanse(pass.data(), pass.size());
  sk_X509_free(others);
  EVP_PKEY_free(key);
  if (!p12) {
    ERR_clear_error();
    SetLastError(NTE_BAD_DATA);
    return FALSE;
  }
  unsigned char* der = nullptr;
  const int n = i2d_PKCS12(p12, &der);
  PKCS12_free(p12);
  if (n <= 0) {
    SetLastError(NTE_BAD_DATA);
    return FALSE;
  }
  const BOOL result = CopyOut(der, std::size_t(n), pfx->pbData, &pfx->cbData);
  OPENSSL_clear_free(der, std::size_t(n));
  return result;
}

}  // namespace crypt32
