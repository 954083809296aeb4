// Certificate chains (X509_verify_cert) and the base and SSL chain policies.
//
// Trusted: OpenSSL's default paths and the Root stores of the user and the
// machine. Untrusted helpers: the additional store and the CA stores. Every error
// of the verification is recorded on its chain element and verification goes on,
// so the chain holds all of them; the policy then picks one in this order:
// signature, untrusted root, partial chain, time, usage, basic constraints, name.
#include <arpa/inet.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "platform/crypt32/internal.h"

namespace crypt32 {
namespace {

using detail::AsCert;
using detail::Cert;
using detail::Lock;
using detail::Store;

constexpr int kSecurityLevel = 2;

struct Chain {
  CERT_CHAIN_CONTEXT ctx;
  CERT_SIMPLE_CHAIN simple;
  PCERT_SIMPLE_CHAIN simples[1];
  std::vector<CERT_CHAIN_ELEMENT> elements;
  std::vector<PCERT_CHAIN_ELEMENT> elementPtrs;
};

DWORD TrustBits(int err) {
  switch (err) {
    case X509_V_OK:
      return 0;
    case X509_V_ERR_CERT_SIGNATURE_FAILURE:
    case X509_V_ERR_UNABLE_TO_DECRYPT_CERT_SIGNATURE:
    case X509_V_ERR_UNABLE_TO_DECODE_ISSUER_PUBLIC_KEY:
    case X509_V_ERR_CA_MD_TOO_WEAK:
    case X509_V_ERR_EE_KEY_TOO_SMALL:
    case X509_V_ERR_CA_KEY_TOO_SMALL:
      return CERT_TRUST_IS_NOT_SIGNATURE_VALID;
    case X509_V_ERR_CERT_NOT_YET_VALID:
    case X509_V_ERR_CERT_HAS_EXPIRED:
    case X509_V_ERR_ERROR_IN_CERT_NOT_BEFORE_FIELD:
    case X509_V_ERR_ERROR_IN_CERT_NOT_AFTER_FIELD:
      return CERT_TRUST_IS_NOT_TIME_VALID;
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_CERT_UNTRUSTED:
    case X509_V_ERR_CERT_REJECTED:
      return CERT_TRUST_IS_UNTRUSTED_ROOT;
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
      return CERT_TRUST_IS_PARTIAL_CHAIN;
    case X509_V_ERR_INVALID_CA:
    case X509_V_ERR_PATH_LENGTH_EXCEEDED:
    case X509_V_ERR_PROXY_PATH_LENGTH_EXCEEDED:
      return CERT_TRUST_INVALID_BASIC_CONSTRAINTS;
    case X509_V_ERR_INVALID_PURPOSE:
    case X509_V_ERR_KEYUSAGE_NO_CERTSIGN:
      return CERT_TRUST_IS_NOT_VALID_FOR_USAGE;
    default:
      return CERT_TRUST_INVALID_EXTENSION;
  }
}

struct VerifyState {
  std::vector<DWORD> errors;  // by depth
};

int g_stateIndex = -1;

int Record(int ok, X509_STORE_CTX* ctx) {
  if (ok) return 1;
  auto* state = static_cast<VerifyState*>(X509_STORE_CTX_get_ex_data(ctx, g_stateIndex));
  const int depth = std::max(0, X509_STORE_CTX_get_error_depth(ctx));
  if (state) {
    if (state->errors.size() <= std::size_t(depth)) state->errors.resize(std::size_t(depth) + 1, 0);
    state->errors[std::size_t(depth)] |= TrustBits(X509_STORE_CTX_get_error(ctx));
  }
  return 1;  // go on: the chain reports every error
}

void AddStoreCerts(STACK_OF(X509) * to, Store* s) {
  if (!s) return;
  for (Cert* c : s->certs) {
    X509_up_ref(c->x509);
    sk_X509_push(to, c->x509);
  }
}

bool HasUsage(X509* x, const char* oid) {
  auto* eku = static_cast<EXTENDED_KEY_USAGE*>(X509_get_ext_d2i(x, NID_ext_key_usage, nullptr, nullptr));
  if (!eku) return true;  // no extension: every usage
  bool found = false;
  for (int i = 0; i < sk_ASN1_OBJECT_num(eku) && !found; ++i) {
    char buf[80];
    OBJ_obj2txt(buf, sizeof buf, sk_ASN1_OBJECT_value(eku, i), 1);
    found = std::strcmp(buf, oid) == 0 || std::strcmp(buf, "2.5.29.37.0") == 0;
  }
  EXTENDED_KEY_USAGE_free(eku);
  return found;
}

// What the trusted store is made of: the bundle file and folder OpenSSL reads and
// the two Root stores. A change of any of them makes the store anew.
std::string TrustKey() {
  auto stamp = [](const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return path + ":-;";
    return path + ":" + std::to_string(st.st_size) + ":" + std::to_string(st.st_mtim.tv_sec) + "." +
           std::to_string(st.st_mtim.tv_nsec) + ";";
  };
  const char* file = std::getenv(X509_get_default_cert_file_env());
  const char* dir = std::getenv(X509_get_default_cert_dir_env());
  std::string key = stamp(file ? file : X509_get_default_cert_file());
  key += std::string(dir ? dir : X509_get_default_cert_dir()) + ";";
  for (bool machine : {false, true}) key += stamp(detail::LocationDir(machine) + "/stores/root");
  return key;
}

// The trusted certificates, kept between checks while nothing of them changes (the
// system bundle alone takes milliseconds to read). A new reference, or none.
X509_STORE* TrustStore() {
  static std::string cachedKey;
  static X509_STORE* cached = nullptr;
  const std::string key = TrustKey();
  if (!cached || key != cachedKey) {
    X509_STORE* trust = X509_STORE_new();
    if (!trust) return nullptr;
    X509_STORE_set_default_paths(trust);
    for (bool machine : {false, true}) {
      for (X509* x : detail::ReadSystemStore(machine, "root")) {
        X509_STORE_add_cert(trust, x);
        X509_free(x);
      }
    }
    X509_STORE_free(cached);
    cached = trust;
    cachedKey = key;
  }
  X509_STORE_up_ref(cached);
  return cached;
}

}  // namespace

BOOL CertGetCertificateChain(HCERTCHAINENGINE /*engine*/, PCCERT_CONTEXT context, FILETIME* time,
                             HCERTSTORE additionalStore, PCERT_CHAIN_PARA para, DWORD /*flags*/,
                             void* /*reserved*/, PCCERT_CHAIN_CONTEXT* out) {
  if (out) *out = nullptr;
  if (!context || !out) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::lock_guard<std::recursive_mutex> lock(Lock());
  if (g_stateIndex < 0) g_stateIndex = X509_STORE_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);

  X509_STORE* trust = TrustStore();
  STACK_OF(X509)* untrusted = sk_X509_new_null();
  X509_STORE_CTX* vctx = X509_STORE_CTX_new();
  if (!trust || !untrusted || !vctx) {
    X509_STORE_free(trust);
    sk_X509_free(untrusted);
    X509_STORE_CTX_free(vctx);
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
  for (bool machine : {false, true})
    for (X509* x : detail::ReadSystemStore(machine, "ca")) sk_X509_push(untrusted, x);
  AddStoreCerts(untrusted, static_cast<Store*>(additionalStore));
  Cert* leaf = AsCert(context);
  X509_STORE_CTX_init(vctx, trust, leaf->x509, untrusted);
  // OpenSSL's security level 2, as its TLS library applies it to the chains it checks:
  // keys of less than 112 bits of strength (RSA, DSA and DH under 2048 bits, EC under
  // 224) and signatures made with MD5 or SHA-1 are errors of their certificate; only
  // the trust anchor's signature on itself is not looked at.
  X509_VERIFY_PARAM_set_auth_level(X509_STORE_CTX_get0_param(vctx), kSecurityLevel);
  X509_STORE_CTX_set_verify_cb(vctx, Record);
  VerifyState state;
  X509_STORE_CTX_set_ex_data(vctx, g_stateIndex, &state);
  if (time) {
    const std::uint64_t ticks = (std::uint64_t(time->dwHighDateTime) << 32) | time->dwLowDateTime;
    X509_STORE_CTX_set_time(vctx, 0, std::time_t(ticks / 10000000ULL) - 11644473600LL);
  }
  X509_verify_cert(vctx);
  STACK_OF(X509)* built = X509_STORE_CTX_get1_chain(vctx);
  X509_STORE_CTX_free(vctx);
  sk_X509_pop_free(untrusted, X509_free);
  X509_STORE_free(trust);

  auto* chain = new Chain;
  const int n = built ? sk_X509_num(built) : 0;
  chain->elements.resize(std::size_t(std::max(n, 1)));
  for (int i = 0; i < std::max(n, 1); ++i) {
    CERT_CHAIN_ELEMENT& e = chain->elements[std::size_t(i)];
    if (i == 0) {
      e.pCertContext = CertDuplicateCertificateContext(context);
    } else {
      X509* x = sk_X509_value(built, i);
      unsigned char* der = nullptr;
      const int len = i2d_X509(x, &der);
      e.pCertContext = CertCreateCertificateContext(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, der, DWORD(len));
      OPENSSL_free(der);
    }
    if (std::size_t(i) < state.errors.size()) e.TrustStatus.dwErrorStatus = state.errors[std::size_t(i)];
    if (i + 1 < n) e.TrustStatus.dwInfoStatus |= CERT_TRUST_HAS_EXACT_MATCH_ISSUER;
    X509* x = built && i < n ? sk_X509_value(built, i) : leaf->x509;
    if (X509_check_issued(x, x) == X509_V_OK) e.TrustStatus.dwInfoStatus |= CERT_TRUST_IS_SELF_SIGNED;
  }
  // Usages asked for are required of the end certificate.
  if (para && para->RequestedUsage.Usage.cUsageIdentifier) {
    for (DWORD i = 0; i < para->RequestedUsage.Usage.cUsageIdentifier; ++i)
      if (!HasUsage(leaf->x509, para->RequestedUsage.Usage.rgpszUsageIdentifier[i]))
        chain->elements[0].TrustStatus.dwErrorStatus |= CERT_TRUST_IS_NOT_VALID_FOR_USAGE;
  }
  if (built) sk_X509_pop_free(built, X509_free);
  for (auto& e : chain->elements) {
    chain->elementPtrs.push_back(&e);
    chain->simple.TrustStatus.dwErrorStatus |= e.TrustStatus.dwErrorStatus;
  }
  // The chain's own information: it ends in a self-signed certificate, and that one is trusted.
  const DWORD& last = chain->elements.back().TrustStatus.dwInfoStatus;
  if (last & CERT_TRUST_IS_SELF_SIGNED) {
    chain->simple.TrustStatus.dwInfoStatus |= CERT_TRUST_IS_SELF_SIGNED;
    if (!(chain->simple.TrustStatus.dwErrorStatus & (CERT_TRUST_IS_UNTRUSTED_ROOT | CERT_TRUST_IS_PARTIAL_CHAIN)))
      chain->simple.TrustStatus.dwInfoStatus |= CERT_TRUST_HAS_PREFERRED_ISSUER;
  }
  chain->simple.cElement = DWORD(chain->elements.size());
  chain->simple.rgpElement = chain->elementPtrs.data();
  chain->simples[0] = &chain->simple;
  chain->ctx.TrustStatus = chain->simple.TrustStatus;
  chain->ctx.cChain = 1;
  chain->ctx.rgpChain = chain->simples;
  *out = &chain->ctx;
  return TRUE;
}

void CertFreeCertificateChain(PCCERT_CHAIN_CONTEXT chain) {
  if (!chain) return;
  auto* c = reinterpret_cast<Chain*>(const_cast<CERT_CHAIN_CONTEXT*>(chain));
  for (auto& e : c->elements) CertFreeCertificateContext(e.pCertContext);
  delete c;
}

BOOL CertVerifyCertificateChainPolicy(LPCSTR policy, PCCERT_CHAIN_CONTEXT chain, PCERT_CHAIN_POLICY_PARA para,
                                      PCERT_CHAIN_POLICY_STATUS status) {
  const auto which = reinterpret_cast<std::uintptr_t>(policy);
  if (!chain || !status || chain->cChain == 0 ||
      (which != CERT_CHAIN_POLICY_BASE && which != CERT_CHAIN_POLICY_SSL)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const DWORD flags = para ? para->dwFlags : 0;
  const SSL_EXTRA_CERT_CHAIN_POLICY_PARA* ssl =
      which == CERT_CHAIN_POLICY_SSL && para
          ? static_cast<const SSL_EXTRA_CERT_CHAIN_POLICY_PARA*>(para->pvExtraPolicyPara)
          : nullptr;
  const DWORD checks = ssl ? ssl->fdwChecks : 0;
  const CERT_SIMPLE_CHAIN* simple = chain->rgpChain[0];
  status->dwError = 0;
  status->lChainIndex = -1;
  status->lElementIndex = -1;

  struct Rule {
    DWORD bit;
    DWORD error;
    bool ignored;
  };
  const Rule rules[] = {
      {CERT_TRUST_IS_NOT_SIGNATURE_VALID, TRUST_E_CERT_SIGNATURE, false},
      {CERT_TRUST_IS_UNTRUSTED_ROOT, CERT_E_UNTRUSTEDROOT,
       (flags & CERT_CHAIN_POLICY_ALLOW_UNKNOWN_CA_FLAG) || (checks & SECURITY_FLAG_IGNORE_UNKNOWN_CA)},
      {CERT_TRUST_IS_PARTIAL_CHAIN, CERT_E_CHAINING,
       (flags & CERT_CHAIN_POLICY_ALLOW_UNKNOWN_CA_FLAG) || (checks & SECURITY_FLAG_IGNORE_UNKNOWN_CA)},
      {CERT_TRUST_IS_NOT_TIME_VALID, CERT_E_EXPIRED,
       (flags & CERT_CHAIN_POLICY_IGNORE_NOT_TIME_VALID_FLAG) ||
           (checks & SECURITY_FLAG_IGNORE_CERT_DATE_INVALID)},
      {CERT_TRUST_IS_NOT_VALID_FOR_USAGE, CERT_E_WRONG_USAGE,
       (flags & CERT_CHAIN_POLICY_IGNORE_WRONG_USAGE_FLAG) || (checks & SECURITY_FLAG_IGNORE_WRONG_USAGE)},
      {CERT_TRUST_INVALID_BASIC_CONSTRAINTS, TRUST_E_BASIC_CONSTRAINTS,
       (flags & CERT_CHAIN_POLICY_IGNORE_INVALID_BASIC_CONSTRAINTS_FLAG) != 0},
      {CERT_TRUST_INVALID_EXTENSION, CERT_E_CRITICAL, false},
  };
  X509* leaf = simple->cElement ? CertContextX509(simple->rgpElement[0]->pCertContext) : nullptr;
  for (const Rule& r : rules) {
    if (r.ignored) continue;
    for (DWORD i = 0; i < simple->cElement; ++i) {
      if (simple->rgpElement[i]->TrustStatus.dwErrorStatus & r.bit) {
        status->dwError = r.error;
        status->lChainIndex = 0;
        status->lElementIndex = LONG(i);
        return TRUE;
      }
    }
    // The SSL policy's own usage check comes at the usage step: the end certificate
    // fit for the TLS server's (or client's) purpose (extended and plain key usage),
    // the certificates above it not barred from it by their extended key usage.
    if (r.bit == CERT_TRUST_IS_NOT_VALID_FOR_USAGE && ssl && leaf) {
      const bool client = ssl->dwAuthType == AUTHTYPE_CLIENT;
      const char* want = client ? "1.3.6.1.5.5.7.3.2" : "1.3.6.1.5.5.7.3.1";
      for (DWORD i = 0; i < simple->cElement; ++i) {
        X509* x = CertContextX509(simple->rgpElement[i]->pCertContext);
        const bool fit =
            i == 0 ? X509_check_purpose(x, client ? X509_PURPOSE_SSL_CLIENT : X509_PURPOSE_SSL_SERVER, 0) == 1
                   : HasUsage(x, want);
        if (!fit) {
          status->dwError = CERT_E_WRONG_USAGE;
          status->lChainIndex = 0;
          status->lElementIndex = LONG(i);
          return TRUE;
        }
      }
    }
  }
  if (ssl && ssl->pwszServerName && !(checks & SECURITY_FLAG_IGNORE_CERT_CN_INVALID) && leaf) {
    const std::string name = detail::Utf16ToUtf8(ssl->pwszServerName);
    unsigned char addr[16];
    int match = 0;
    if (name.empty()) {
      match = 0;
    } else if (inet_pton(AF_INET, name.c_str(), addr) == 1 || inet_pton(AF_INET6, name.c_str(), addr) == 1) {
      match = X509_check_ip_asc(leaf, name.c_str(), 0);
    } else {
      match = X509_check_host(leaf, name.c_str(), name.size(), 0, nullptr);
    }
    if (match != 1) {
      status->dwError = CERT_E_CN_NO_MATCH;
      status->lChainIndex = 0;
      status->lElementIndex = 0;
    }
  }
  return TRUE;
}

}  // namespace crypt32
