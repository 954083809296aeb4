// Provider contexts, key containers and keys (the advapi32 calls the core makes).
//
// A container on disk is one 0600 file under <store root>/<user|machine>/keys named
// by the escaped container name: empty until a key is placed in it, then the key
// as unencrypted PKCS#8 DER. Containers a PFX import makes live in memory only.
#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>
#include <random>

#include <sys/stat.h>
#include <unistd.h>

#include <openssl/core_names.h>
#include <openssl/param_build.h>
#include <openssl/x509.h>

#include "platform/crypt32/internal.h"
#include "platform/text.h"

namespace crypt32 {
namespace detail {

// Never destroyed: containers still held at exit stay reachable (they go with the process).
std::map<ContainerId, EVP_PKEY*>& MemoryContainers() {
  // The map owns one reference to each key: NewMemoryContainer adds it, and deleting the container
  // in Acquire drops it.
  static auto* m = new std::map<ContainerId, EVP_PKEY*>;
  return *m;
}

std::string ContainerFile(const std::u16string& name, bool machine) {
  static const char* hex = "0123456789ABCDEF";
  std::string esc;
  // Works on UTF-8 bytes, so a space becomes %20. A dot is kept except in first place, and a slash
  // is escaped: "../x" becomes "%2E.%2Fx", which stays one file name inside the keys folder.
  for (unsigned char c : Utf16ToUtf8(name.c_str())) {
    if (std::isalnum(c) || c == '-' || c == '_' || (c == '.' && !esc.empty())) {
      esc += char(c);
    } else {
      esc += '%';
      esc += hex[c >> 4];
      esc += hex[c & 15];
    }
  }
  return LocationDir(machine) + "/keys/" + esc + ".key";
}

// An empty file counts as well, since that is how a container without a key looks on disk.
bool FileExists(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool ContainerExists(const std::u16string& name, bool machine) {
  return MemoryContainers().count({machine, name}) || FileExists(ContainerFile(name, machine));
}

// A key handle owning the key and a reference to its provider context.
HCRYPTKEY NewKey(Prov* p, EVP_PKEY* pkey, DWORD spec) {
  auto* k = new Key;
  k->prov = p;
  ++p->refs;
  // Takes over the caller's reference instead of adding one; CryptDestroyKey frees it. The
  // provider's count was raised above, so the context outlives CryptReleaseContext while a key
  // still points at it.
  k->pkey = pkey;
  k->spec = spec;
  return reinterpret_cast<HCRYPTKEY>(k);
}

void ReleaseProv(Prov* p) {
  // A Prov starts with one reference for its handle, and each key adds one. The count is a plain
  // int, so the lock must be held.
  if (p && --p->refs == 0) delete p;
}

namespace {

// Serves both public forms. Flags choose one of four ways, tested in this order: a context without
// a container, deletion, creation, or opening an existing container. Only deletion succeeds
// without handing out a handle.
BOOL Acquire(HCRYPTPROV* out, const std::u16string* container, const std::string& provider,
             DWORD provType, DWORD flags) {
  if (!out) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *out = 0;
  if (provType != PROV_RSA_FULL) {
    SetLastError(NTE_BAD_PROV_TYPE);
    return FALSE;
  }
  // One provider: any provider name, the empty one too, reaches the same containers.
  (void)provider;
  if (flags & ~(CRYPT_VERIFYCONTEXT | CRYPT_NEWKEYSET | CRYPT_DELETEKEYSET | CRYPT_MACHINE_KEYSET |
                CRYPT_SILENT)) {
    SetLastError(NTE_BAD_FLAGS);
    return FALSE;
  }
  std::lock_guard<std::recursive_mutex> lock(Lock());
  const bool machine = (flags & CRYPT_MACHINE_KEYSET) != 0;
  // Compares all bits of the constant, so a flag sharing only some of them does not match. Such a
  // context names no container, and CryptGetUserKey finds no key through it.
  if ((flags & CRYPT_VERIFYCONTEXT) == CRYPT_VERIFYCONTEXT) {
    auto* p = new Prov;
    p->verifyOnly = true;
    *out = reinterpret_cast<HCRYPTPROV>(p);
    return TRUE;
  }
  // A null and an empty name both mean the container "default".
  const std::u16string name = container && !container->empty() ? *container : u"default";
  if (flags & CRYPT_DELETEKEYSET) {
    // Deleting never creates, also with CRYPT_NEWKEYSET added.
    auto& mem = MemoryContainers();
    // Memory is looked at before disk, the same order as in ContainerKey, so the container deleted
    // is the one whose key would have been used.
    auto it = mem.find({machine, name});
    if (it != mem.end()) {
      // Drops only the map's reference; key handles that are still open keep theirs.
      EVP_PKEY_free(it->second);
      mem.erase(it);
      return TRUE;
    }
    const std::string file = ContainerFile(name, machine);
    if (::unlink(file.c_str()) == 0) return TRUE;
    SetLastError(errno == ENOENT ? NTE_BAD_KEYSET : ERROR_ACCESS_DENIED);
    return FALSE;
  }
  const bool exists = ContainerExists(name, machine);
  if (flags & CRYPT_NEWKEYSET) {
    if (exists) {
      SetLastError(NTE_EXISTS);
      return FALSE;
    }
    const std::string file = ContainerFile(name, machine);
    // The empty file is what makes the container exist until a key is placed in it.
    if (!MakePrivateDirs(LocationDir(machine) + "/keys") || !WritePrivateFile(file, "", 0)) {
      SetLastError(ERROR_ACCESS_DENIED);
      return FALSE;
    }
  } else if (!exists) {
    SetLastError(NTE_BAD_KEYSET);
    return FALSE;
  }
  // Opening does not ask for a key; an empty container is noticed only when CryptGetUserKey
  // returns NTE_NO_KEY.
  auto* p = new Prov;
  p->machine = machine;
  p->container = name;
  *out = reinterpret_cast<HCRYPTPROV>(p);
  return TRUE;
}

// A private key from the platform's PRIVATEKEYBLOB (RSA), or none.
EVP_PKEY* KeyFromBlob(const BYTE* data, DWORD count) {
  BLOBHEADER h;
  RSAPUBKEY r;
  // Must come before the size check below, whose subtraction would otherwise wrap for a short
  // blob.
  if (!data || count < sizeof h + sizeof r) return nullptr;
  std::memcpy(&h, data, sizeof h);
  std::memcpy(&r, data + sizeof h, sizeof r);
  if (h.bType != PRIVATEKEYBLOB || r.magic != 0x32415352 /* "RSA2" */ || r.bitlen == 0 ||
      r.bitlen > 16384)
    return nullptr;
  // Field sizes in bytes, rounded up. For 2048 bits full is 256 and half is 128, so the fields
  // need 2 * 256 + 5 * 128 = 1152 bytes after the two headers.
  const std::size_t full = (r.bitlen + 7) / 8, half = (r.bitlen + 15) / 16;
  if (count - sizeof h - sizeof r < 2 * full + 5 * half) return nullptr;
  const BYTE* p = data + sizeof h + sizeof r;
  // Reads the next little-endian number and moves on, so the order of the calls below is the
  // layout of the blob and must not change.
  auto take = [&](std::size_t n) {
    BIGNUM* bn = BN_lebin2bn(p, int(n), nullptr);
    p += n;
    return bn;
  };
  BIGNUM* n = take(full);
  BIGNUM* p1 = take(half);
  BIGNUM* p2 = take(half);
  BIGNUM* e1 = take(half);
  BIGNUM* e2 = take(half);
  BIGNUM* co = take(half);
  BIGNUM* d = take(full);
  BIGNUM* e = BN_new();
  // The public exponent comes from the RSAPUBKEY header, not from the fields that follow it.
  BN_set_word(e, r.pubexp);
  EVP_PKEY* key = nullptr;
  OSSL_PARAM_BLD* bld = OSSL_PARAM_BLD_new();
  if (bld && OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_N, n) &&
      OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_E, e) &&
      OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_D, d) &&
      OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_FACTOR1, p1) &&
      OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_FACTOR2, p2) &&
      OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_EXPONENT1, e1) &&
      OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_EXPONENT2, e2) &&
      OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_COEFFICIENT1, co)) {
    // The builder keeps only pointers to the numbers until this call, so they must stay alive at
    // least this far.
    OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(bld);
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr);
    if (params && ctx && EVP_PKEY_fromdata_init(ctx) > 0)
      EVP_PKEY_fromdata(ctx, &key, EVP_PKEY_KEYPAIR, params);
    // A blob whose fields do not make one key (cut or damaged) is refused.
    if (key) {
      EVP_PKEY_CTX* check = EVP_PKEY_CTX_new(key, nullptr);
      // Checks that the private and public halves belong together, which building the key from its
      // fields does not establish.
      if (!check || EVP_PKEY_pairwise_check(check) != 1) {
        EVP_PKEY_free(key);
        key = nullptr;
      }
      EVP_PKEY_CTX_free(check);
    }
    EVP_PKEY_CTX_free(ctx);
    OSSL_PARAM_free(params);
  }
  OSSL_PARAM_BLD_free(bld);
  // Clears the memory before freeing it, since most of these numbers are secret. Null entries are
  // accepted.
  for (BIGNUM* b : {n, p1, p2, e1, e2, co, d, e}) BN_clear_free(b);
  return key;
}

}  // namespace

EVP_PKEY* ContainerKey(const std::u16string& container, bool machine) {
  std::lock_guard<std::recursive_mutex> lock(Lock());
  auto& mem = MemoryContainers();
  auto it = mem.find({machine, container});
  if (it != mem.end()) {
    // The map keeps its reference and the caller gets another, so the caller frees the result in
    // the same way whether it came from memory or from disk.
    EVP_PKEY_up_ref(it->second);
    return it->second;
  }
  std::ifstream f(ContainerFile(container, machine), std::ios::binary);
  if (!f) return nullptr;
  const std::string der((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  // An empty file is a container with no key yet, which gives the same null as a missing one.
  if (der.empty()) return nullptr;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
  // Detects the key type from the DER itself and returns a key that the caller owns.
  return d2i_AutoPrivateKey(nullptr, &p, long(der.size()));
}

std::u16string NewMemoryContainer(EVP_PKEY* key, bool machine) {
  std::lock_guard<std::recursive_mutex> lock(Lock());
  // Shared by all calls and not thread-safe itself; the lock taken above protects it.
  static std::mt19937_64 rng{std::random_device{}()};
  std::u16string name;
  do {
    char buf[48];
    const std::uint64_t a = rng(), b = rng();
    // Spreads the 128 random bits over a GUID-shaped name, each used once: 32, 16 and 16 from a,
    // then 16 and 48 from b. The text has 38 characters, which fits buf with its terminator.
    std::snprintf(buf, sizeof buf, "{%08X-%04X-%04X-%04X-%012llX}", unsigned(a >> 32),
                  unsigned(a >> 16) & 0xFFFF, unsigned(a) & 0xFFFF, unsigned(b >> 48),
                  static_cast<unsigned long long>(b & 0xFFFFFFFFFFFFULL));
    name = Utf8ToUtf16(buf);
  } while (ContainerExists(name, machine));
  // The map takes a reference of its own, so the caller still has to free the one it passed in.
  EVP_PKEY_up_ref(key);
  MemoryContainers()[{machine, name}] = key;
  return name;
}

}  // namespace detail

using namespace detail;

BOOL CryptAcquireContextA(HCRYPTPROV* prov, LPCSTR container, LPCSTR provider, DWORD provType,
                          DWORD flags) {
  // Converts from Windows-1252, so a name with accents reaches the same container through this
  // form and the wide one.
  const std::u16string name = container ? Utf8ToUtf16(platform::Cp1252ToUtf8(container)) : u"";
  return Acquire(prov, container ? &name : nullptr, provider ? provider : "", provType, flags);
}

BOOL CryptAcquireContextW(HCRYPTPROV* prov, LPCWSTR container, LPCWSTR provider, DWORD provType,
                          DWORD flags) {
  const std::u16string name = container ? std::u16string(container) : u"";
  return Acquire(prov, container ? &name : nullptr, Utf16ToUtf8(provider), provType, flags);
}

BOOL CryptReleaseContext(HCRYPTPROV prov, DWORD /*flags*/) {
  if (!prov) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  std::lock_guard<std::recursive_mutex> lock(Lock());
  // Gives up only the handle's reference; the context itself stays until its last key is
  // destroyed.
  ReleaseProv(reinterpret_cast<Prov*>(prov));
  return TRUE;
}

BOOL CryptImportKey(HCRYPTPROV prov, const BYTE* data, DWORD count, HCRYPTKEY /*pubKey*/,
                    DWORD flags, HCRYPTKEY* key) {
  if (key) *key = 0;
  if (!prov || !key) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::lock_guard<std::recursive_mutex> lock(Lock());
  Prov* p = reinterpret_cast<Prov*>(prov);
  EVP_PKEY* pkey = KeyFromBlob(data, count);
  if (!pkey) {
    SetLastError(NTE_BAD_DATA);
    return FALSE;
  }
  // Remembered in the key handle and, for a real container, passed on with the stored key.
  const bool exportable = (flags & CRYPT_EXPORTABLE) != 0;
  // A verify-only context has no container, so its imported key lives only as long as the handle.
  // Otherwise the key must be stored first, and if that fails no handle is made and the key is
  // freed here.
  if (!p->verifyOnly && !PutContainerKey(p, pkey, AT_KEYEXCHANGE, exportable)) {
    EVP_PKEY_free(pkey);
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  *key = NewKey(p, pkey, AT_KEYEXCHANGE);
  reinterpret_cast<Key*>(*key)->exportable = exportable;
  return TRUE;
}

BOOL CryptGetUserKey(HCRYPTPROV prov, DWORD keySpec, HCRYPTKEY* key) {
  if (key) *key = 0;
  if (!prov || !key) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::lock_guard<std::recursive_mutex> lock(Lock());
  Prov* p = reinterpret_cast<Prov*>(prov);
  // A container holds one key, of the key spec it was made with.
  DWORD spec = AT_KEYEXCHANGE;
  bool exportable = true;
  // The tests run in order: a verify-only context is never looked up, the facts fill in spec
  // before it is compared, and the key is loaded only when the spec matches. Asking for a
  // signature key in a container made for key exchange thus gives NTE_NO_KEY.
  EVP_PKEY* pkey = p->verifyOnly || !ContainerKeyFacts(p->container, p->machine, &spec, &exportable) ||
                           spec != keySpec
                       ? nullptr
                       : ContainerKey(p->container, p->machine);
  if (!pkey) {
    SetLastError(NTE_NO_KEY);
    return FALSE;
  }
  *key = NewKey(p, pkey, keySpec);
  reinterpret_cast<Key*>(*key)->exportable = exportable;
  return TRUE;
}

BOOL CryptDestroyKey(HCRYPTKEY key) {
  if (!key) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  std::lock_guard<std::recursive_mutex> lock(Lock());
  Key* k = reinterpret_cast<Key*>(key);
  EVP_PKEY_free(k->pkey);
  // May delete the provider context, if its own handle was released earlier and this was the last
  // key.
  ReleaseProv(k->prov);
  delete k;
  return TRUE;
}

// Finds the private key through the container named in the certificate's key provider property.
// The caller owns the returned reference; null means no context, no such property, one that does
// not unpack, or a container without a key.
EVP_PKEY* CertContextPrivateKey(PCCERT_CONTEXT context) {
  if (!context) return nullptr;
  std::lock_guard<std::recursive_mutex> lock(Lock());
  Cert* c = AsCert(context);
  auto it = c->props.find(CERT_KEY_PROV_INFO_PROP_ID);
  KeyProvInfo kpi;
  if (it == c->props.end() || !UnpackKeyProvInfo(it->second, kpi)) return nullptr;
  // The property's flags decide between the machine's and the user's containers, as they do in
  // Acquire.
  return ContainerKey(kpi.container, (kpi.flags & CRYPT_MACHINE_KEYSET) != 0);
}

}  // namespace crypt32
