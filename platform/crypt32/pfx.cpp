// PFX (PKCS #12) import into a memory store and export of a store.
#include <cstdint>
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

bool TooMany(const ASN1_INTEGER* count) {
  std::int64_t n = 0;
  if (!count) return false;  // absent: the default, one
  if (!ASN1_INTEGER_get_int64(&n, count)) {
    ERR_clear_error();
    return true;  // beyond 64 bits
  }
  return n > kMaxPfxIterations;
}

// Whether an encryption algorithm asks for more iterations than we run: PKCS #12 and
// PKCS #5 v1 PBE, and PBES2 with PBKDF2 or scrypt (its cost times its parallelism).
// Parameters that cannot be read are left to the decryption, which refuses them.
bool AsksTooMuch(const X509_ALGOR* alg) {
  if (!alg) return false;
  const ASN1_OBJECT* oid = nullptr;
  int type = 0;
  const void* value = nullptr;
  X509_ALGOR_get0(&oid, &type, &value, alg);
  if (type != V_ASN1_SEQUENCE || !value) return false;
  const auto* seq = static_cast<const ASN1_STRING*>(value);
  const unsigned char* p = seq->data;
  bool tooMany = false;
  if (OBJ_obj2nid(oid) != NID_pbes2) {
    if (PBEPARAM* pbe = d2i_PBEPARAM(nullptr, &p, seq->length)) {
      tooMany = TooMany(pbe->iter);
      PBEPARAM_free(pbe);
    }
    ERR_clear_error();
    return tooMany;
  }
  PBE2PARAM* pbe2 = d2i_PBE2PARAM(nullptr, &p, seq->length);
  if (pbe2 && pbe2->keyfunc) {
    const int kdf = OBJ_obj2nid(pbe2->keyfunc->algorithm);
    const ASN1_TYPE* params = pbe2->keyfunc->parameter;
    if (kdf == NID_id_pbkdf2) {
      if (auto* k = static_cast<PBKDF2PARAM*>(ASN1_TYPE_unpack_sequence(ASN1_ITEM_rptr(PBKDF2PARAM), params))) {
        tooMany = TooMany(k->iter);
        PBKDF2PARAM_free(k);
      }
    } else if (kdf == NID_id_scrypt) {
      if (auto* k = static_cast<SCRYPT_PARAMS*>(ASN1_TYPE_unpack_sequence(ASN1_ITEM_rptr(SCRYPT_PARAMS), params))) {
        std::uint64_t cost = 0, parallel = 0;
        tooMany = !k->costParameter || !k->parallelizationParameter ||
                  !ASN1_INTEGER_get_uint64(&cost, k->costParameter) ||
                  !ASN1_INTEGER_get_uint64(&parallel, k->parallelizationParameter) || cost > kMaxPfxIterations ||
                  parallel > kMaxPfxIterations || cost * parallel > kMaxPfxIterations;
        SCRYPT_PARAMS_free(k);
      }
    }
  }
  PBE2PARAM_free(pbe2);
  ERR_clear_error();
  return tooMany;
}

// Whether a shrouded key among the bags (nested ones included) asks for too much.
bool BagsAskTooMuch(const STACK_OF(PKCS12_SAFEBAG) * bags) {
  for (int i = 0; i < sk_PKCS12_SAFEBAG_num(bags); ++i) {
    const PKCS12_SAFEBAG* bag = sk_PKCS12_SAFEBAG_value(bags, i);
    switch (PKCS12_SAFEBAG_get_nid(bag)) {
      case NID_pkcs8ShroudedKeyBag: {
        const X509_ALGOR* alg = nullptr;
        X509_SIG_get0(PKCS12_SAFEBAG_get0_pkcs8(bag), &alg, nullptr);
        if (AsksTooMuch(alg)) return true;
        break;
      }
      case NID_safeContentsBag:
        if (BagsAskTooMuch(PKCS12_SAFEBAG_get0_safes(bag))) return true;
        break;
      default:
        break;
    }
  }
  return false;
}

const X509_ALGOR* EncryptionOf(const PKCS7* p7) {
  return p7->d.encrypted && p7->d.encrypted->enc_data ? p7->d.encrypted->enc_data->algorithm : nullptr;
}

// Whether the MAC, an encrypted part or a key in a plain part asks for too much: all
// of them are seen before any key is derived. (Keys inside an encrypted part are seen
// when it has been decrypted, before their own derivation.)
bool AsksTooMuch(PKCS12* p12) {
  const ASN1_INTEGER* macIterations = nullptr;
  if (PKCS12_mac_present(p12)) {
    PKCS12_get0_mac(nullptr, nullptr, nullptr, &macIterations, p12);
    if (TooMany(macIterations)) return true;
  }
  STACK_OF(PKCS7)* parts = PKCS12_unpack_authsafes(p12);
  bool tooMuch = false;
  for (int i = 0; parts && i < sk_PKCS7_num(parts) && !tooMuch; ++i) {
    PKCS7* p7 = sk_PKCS7_value(parts, i);
    const int nid = OBJ_obj2nid(p7->type);
    if (nid == NID_pkcs7_encrypted) {
      tooMuch = AsksTooMuch(EncryptionOf(p7));
    } else if (nid == NID_pkcs7_data) {
      STACK_OF(PKCS12_SAFEBAG)* bags = PKCS12_unpack_p7data(p7);
      tooMuch = bags && BagsAskTooMuch(bags);
      sk_PKCS12_SAFEBAG_pop_free(bags, PKCS12_SAFEBAG_free);
    }
  }
  sk_PKCS7_pop_free(parts, PKCS7_free);
  ERR_clear_error();
  return tooMuch;
}

// The first key and every certificate of the bags, nested ones included. False when
// one of them does not decode or decrypt (as OpenSSL's own PKCS12_parse).
bool TakeBags(const STACK_OF(PKCS12_SAFEBAG) * bags, const char* pass, EVP_PKEY** key,
              STACK_OF(X509) * certs) {
  for (int i = 0; i < sk_PKCS12_SAFEBAG_num(bags); ++i) {
    const PKCS12_SAFEBAG* bag = sk_PKCS12_SAFEBAG_value(bags, i);
    switch (PKCS12_SAFEBAG_get_nid(bag)) {
      case NID_keyBag:
        if (*key) break;
        *key = EVP_PKCS82PKEY(PKCS12_SAFEBAG_get0_p8inf(bag));
        if (!*key) return false;
        break;
      case NID_pkcs8ShroudedKeyBag: {
        if (*key) break;
        PKCS8_PRIV_KEY_INFO* p8 = PKCS12_decrypt_skey(bag, pass, -1);
        if (!p8) return false;
        *key = EVP_PKCS82PKEY(p8);
        PKCS8_PRIV_KEY_INFO_free(p8);
        if (!*key) return false;
        break;
      }
      case NID_certBag: {
        if (PKCS12_SAFEBAG_get_bag_nid(bag) != NID_x509Certificate) break;
        X509* x = PKCS12_SAFEBAG_get1_cert(bag);
        if (!x) return false;
        if (!sk_X509_push(certs, x)) {
          X509_free(x);
          return false;
        }
        break;
      }
      case NID_safeContentsBag:
        if (!TakeBags(PKCS12_SAFEBAG_get0_safes(bag), pass, key, certs)) return false;
        break;
      default:
        break;
    }
  }
  return true;
}

enum class Outcome { Parsed, Failed, TooCostly };

// What OpenSSL's PKCS12_parse does (the MAC with the pass phrase, or with none and
// then with an empty one when none is given; the first key; the certificate that
// matches it, the others after it), with each encrypted part's keys looked at before
// they are derived.
Outcome Parse(PKCS12* p12, const char* pass, EVP_PKEY** key, X509** cert, STACK_OF(X509)** ca) {
  *key = nullptr;
  *cert = nullptr;
  *ca = nullptr;
  bool macVerified = true;
  if (!pass || !*pass) {
    const bool none = !PKCS12_mac_present(p12) || PKCS12_verify_mac(p12, nullptr, 0);
    const bool empty = !none && PKCS12_verify_mac(p12, "", 0);
    pass = empty ? "" : nullptr;
    macVerified = none || empty;
  } else {
    macVerified = PKCS12_verify_mac(p12, pass, -1) == 1;
  }
  if (!macVerified) {
    ERR_clear_error();
    return Outcome::Failed;
  }
  STACK_OF(PKCS7)* parts = PKCS12_unpack_authsafes(p12);
  STACK_OF(X509)* certs = sk_X509_new_null();
  Outcome outcome = parts && certs ? Outcome::Parsed : Outcome::Failed;
  for (int i = 0; outcome == Outcome::Parsed && i < sk_PKCS7_num(parts); ++i) {
    PKCS7* p7 = sk_PKCS7_value(parts, i);
    const int nid = OBJ_obj2nid(p7->type);
    STACK_OF(PKCS12_SAFEBAG)* bags = nullptr;
    if (nid == NID_pkcs7_data)
      bags = PKCS12_unpack_p7data(p7);
    else if (nid == NID_pkcs7_encrypted)
      bags = PKCS12_unpack_p7encdata(p7, pass, -1);
    else
      continue;
    if (!bags)
      outcome = Outcome::Failed;
    else if (BagsAskTooMuch(bags))
      outcome = Outcome::TooCostly;
    else if (!TakeBags(bags, pass, key, certs))
      outcome = Outcome::Failed;
    sk_PKCS12_SAFEBAG_pop_free(bags, PKCS12_SAFEBAG_free);
  }
  sk_PKCS7_pop_free(parts, PKCS7_free);
  if (outcome == Outcome::Parsed) {
    *ca = sk_X509_new_null();
    if (!*ca) outcome = Outcome::Failed;
  }
  while (X509* x = certs ? sk_X509_shift(certs) : nullptr) {
    if (outcome == Outcome::Parsed && *key && !*cert) {
      ERR_set_mark();
      const bool match = X509_check_private_key(x, *key) == 1;
      ERR_pop_to_mark();
      if (match) {
        *cert = x;
        continue;
      }
    }
    if (outcome != Outcome::Parsed || !sk_X509_push(*ca, x)) {
      X509_free(x);
      if (outcome == Outcome::Parsed) outcome = Outcome::Failed;
    }
  }
  sk_X509_free(certs);
  ERR_clear_error();
  if (outcome != Outcome::Parsed) {
    EVP_PKEY_free(*key);
    X509_free(*cert);
    sk_X509_pop_free(*ca, X509_free);
    *key = nullptr;
    *cert = nullptr;
    *ca = nullptr;
  }
  return outcome;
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
  // A file that asks for more work than we give is refused before any of it.
  Outcome outcome = AsksTooMuch(p12) ? Outcome::TooCostly : Parse(p12, pass.c_str(), &key, &cert, &ca);
  // The pass phrase as given, then as none (a PFX made without one).
  if (outcome == Outcome::Failed) outcome = Parse(p12, nullptr, &key, &cert, &ca);
  OPENSSL_cleanse(pass.data(), pass.size());
  PKCS12_free(p12);
  if (outcome != Outcome::Parsed) {
    SetLastError(outcome == Outcome::TooCostly ? NTE_NOT_SUPPORTED : ERROR_INVALID_PASSWORD_HR);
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
