// Key pairs made in containers, their blobs and parameters, the listing of
// containers, the private key behind a certificate and the algorithm table.
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/pkcs12.h>
#include <openssl/x509v3.h>

#include "platform/crypt32/internal.h"
#include "platform/text.h"

namespace crypt32 {
namespace detail {

// Stores the key as PKCS#8 DER and keeps the key's two facts outside the key itself. AT_SIGNATURE
// becomes a key usage attribute, while an exchange key gets no mark. Exportability becomes the
// file's owner write bit. ContainerKeyFacts reads both back, so a change to either encoding has to
// be made in both functions.
bool WriteContainerKey(const std::u16string& name, bool machine, EVP_PKEY* key, DWORD spec, bool exportable) {
  PKCS8_PRIV_KEY_INFO* p8 = EVP_PKEY2PKCS8(key);
  if (!p8) return false;
  if (spec == AT_SIGNATURE) PKCS8_add_keyusage(p8, KU_DIGITAL_SIGNATURE);
  unsigned char* der = nullptr;
  const int n = i2d_PKCS8_PRIV_KEY_INFO(p8, &der);
  PKCS8_PRIV_KEY_INFO_free(p8);
  const std::string file = ContainerFile(name, machine);
  // A key that may not be exported is read-only from the start.
  const bool ok = n > 0 && MakePrivateDirs(LocationDir(machine) + "/keys") &&
                  WritePrivateFile(file, der, std::size_t(n), exportable ? 0600 : 0400);
  // These bytes are the private key, so they are wiped as they are freed. When encoding failed, n
  // is not positive and the length passed is 0.
  OPENSSL_clear_free(der, n > 0 ? std::size_t(n) : 0);
  return ok;
}

// Chooses between the map of in-memory containers and a key file. The caller keeps its own
// reference to the key, because the map takes another one. The map stores neither spec nor
// exportable, and ContainerKeyFacts answers AT_KEYEXCHANGE and exportable for every container in
// it. The function takes no lock itself; CryptGenKey calls it with Lock() held.
bool PutContainerKey(Prov* p, EVP_PKEY* key, DWORD spec, bool exportable) {
  auto& mem = MemoryContainers();
  auto it = mem.find({p->machine, p->container});
  if (it == mem.end()) return WriteContainerKey(p->container, p->machine, key, spec, exportable);
  EVP_PKEY_free(it->second);
  EVP_PKEY_up_ref(key);
  it->second = key;
  return true;
}

// Returns false when the container has no readable key, and then the two outputs hold just their
// defaults. Those defaults are also the answer for an in-memory container. For a key file, spec
// comes from the attribute inside the PKCS#8 record and exportable from the file mode.
bool ContainerKeyFacts(const std::u16string& name, bool machine, DWORD* spec, bool* exportable) {
  std::lock_guard<std::recursive_mutex> lock(Lock());
  *spec = AT_KEYEXCHANGE;
  *exportable = true;
  if (MemoryContainers().count({machine, name})) return true;
  const std::string file = ContainerFile(name, machine);
  std::ifstream f(file, std::ios::binary);
  const std::string der((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  // A file that cannot be opened also reads as an empty string, so a missing key and an empty file
  // end here alike.
  if (der.empty()) return false;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
  PKCS8_PRIV_KEY_INFO* p8 = d2i_PKCS8_PRIV_KEY_INFO(nullptr, &p, long(der.size()));
  if (!p8) return false;
  const STACK_OF(X509_ATTRIBUTE)* attrs = PKCS8_pkey_get0_attrs(p8);
  // Starting from -1 searches from the first attribute. A negative result means the attribute is
  // absent, which leaves the spec at AT_KEYEXCHANGE.
  const int at = attrs ? X509at_get_attr_by_NID(attrs, NID_key_usage, -1) : -1;
  if (at >= 0) {
    ASN1_TYPE* v = X509_ATTRIBUTE_get0_type(X509at_get_attr(attrs, at), 0);
    // The type and length are tested before data[0] is read, since the attribute comes from a file
    // and could hold another type or an empty bit string.
    if (v && v->type == V_ASN1_BIT_STRING && v->value.bit_string->length > 0 &&
        (v->value.bit_string->data[0] & KU_DIGITAL_SIGNATURE))
      *spec = AT_SIGNATURE;
  }
  PKCS8_PRIV_KEY_INFO_free(p8);
  struct stat st{};
  // Mode 0600 gives true and 0400 gives false, matching what WriteContainerKey sets.
  if (::stat(file.c_str(), &st) == 0) *exportable = (st.st_mode & S_IWUSR) != 0;
  return true;
}

// Turns %XX back into the byte it stands for, so "a%2Fb%25c" becomes "a/b%c". A percent sign
// without two hexadecimal digits after it is copied as it is. Decoded bytes are not looked at
// again: "%2541" gives "%41", not "A".
std::string UnescapeName(const std::string& s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && std::isxdigit(static_cast<unsigned char>(s[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
      // Both characters have been tested as hexadecimal digits, so std::stoi cannot throw here.
      out += char(std::stoi(s.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

}  // namespace detail

using namespace detail;

namespace {

// A handle is the object's address itself, so these casts check nothing. Callers test for zero
// first.
Prov* AsProv(HCRYPTPROV prov) { return reinterpret_cast<Prov*>(prov); }
Key* AsKey(HCRYPTKEY key) { return reinterpret_cast<Key*>(key); }

// The returned number is newly allocated and belongs to the caller, who frees it, with
// BN_clear_free if it is secret. It is null when the key has no such parameter.
BIGNUM* Param(EVP_PKEY* key, const char* name) {
  BIGNUM* bn = nullptr;
  EVP_PKEY_get_bn_param(key, name, &bn);
  return bn;
}

// n bytes of a number, least significant first (zero padded).
void PutLittleEndian(std::vector<BYTE>& out, const BIGNUM* bn, std::size_t n) {
  const std::size_t at = out.size();
  out.resize(at + n, 0);
  // The space is already zeroed, so a missing number still fills its n bytes and later fields keep
  // their offsets. For example, 65537 in 4 bytes is 01 00 01 00.
  if (bn) BN_bn2lebinpad(bn, out.data() + at, int(n));
}

// The table is static because CryptFindOIDInfo hands out pointers into it, which stay valid and
// are not the caller's to free.
const CRYPT_OID_INFO* OidTable(std::size_t* count) {
  static const CRYPT_OID_INFO table[] = {
      {sizeof(CRYPT_OID_INFO), szOID_RSA_RSA, u"RSA", 3, CALG_RSA_KEYX, {}},
      {sizeof(CRYPT_OID_INFO), szOID_OIWSEC_rsaSign, u"RSA_SIGN", 3, CALG_RSA_SIGN, {}},
      {sizeof(CRYPT_OID_INFO), szOID_RSA_SHA1RSA, u"sha1RSA", 4, 0x8004, {}},
  };
  *count = sizeof table / sizeof table[0];
  return table;
}

}  // namespace

// Makes an RSA key, stores it in the context's container and only then creates the handle, so a
// key that could not be stored never reaches the caller. *key is 0 after every failure. On the
// failure paths pkey is freed here; on success it goes to NewKey.
BOOL CryptGenKey(HCRYPTPROV prov, ALG_ID algorithm, DWORD flags, HCRYPTKEY* key) {
  if (key) *key = 0;
  if (!prov || !key) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  DWORD spec = 0;
  // The caller may name the key by its spec or by its algorithm identifier. Anything else leaves
  // spec at 0 and is refused.
  if (algorithm == AT_KEYEXCHANGE || algorithm == CALG_RSA_KEYX) spec = AT_KEYEXCHANGE;
  if (algorithm == AT_SIGNATURE || algorithm == CALG_RSA_SIGN) spec = AT_SIGNATURE;
  if (!spec) {
    SetLastError(NTE_BAD_ALGID);
    return FALSE;
  }
  // The upper 16 bits of flags carry the key length and the lower 16 the options. (512 << 16) |
  // CRYPT_EXPORTABLE therefore asks for 512 bits, and an upper half of 0 means 1024.
  const DWORD bits = (flags >> 16) ? (flags >> 16) : 1024;
  if (bits < 384 || bits > 16384 || (flags & 0xFFFF & ~(CRYPT_EXPORTABLE | CRYPT_USER_PROTECTED))) {
    SetLastError(NTE_BAD_FLAGS);
    return FALSE;
  }
  std::lock_guard<std::recursive_mutex> lock(Lock());
  Prov* p = AsProv(prov);
  if (p->verifyOnly) {
    SetLastError(NTE_BAD_KEYSET);
    return FALSE;
  }
  EVP_PKEY* pkey = nullptr;
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr);
  const bool made = ctx && EVP_PKEY_keygen_init(ctx) > 0 && EVP_PKEY_CTX_set_rsa_keygen_bits(ctx, int(bits)) > 0 &&
                    EVP_PKEY_keygen(ctx, &pkey) > 0;
  EVP_PKEY_CTX_free(ctx);
  if (!made) {
    EVP_PKEY_free(pkey);
    SetLastError(NTE_BAD_FLAGS);
    return FALSE;
  }
  const bool exportable = (flags & CRYPT_EXPORTABLE) != 0;
  if (!PutContainerKey(p, pkey, spec, exportable)) {
    EVP_PKEY_free(pkey);
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  *key = NewKey(p, pkey, spec);
  AsKey(*key)->exportable = exportable;
  return TRUE;
}

// Builds the whole blob in memory and lets CopyOut deal with the caller's buffer and size. Each
// number in it is little endian. A public blob ends after the modulus; a private one goes on with
// the primes and the values derived from them.
BOOL CryptExportKey(HCRYPTKEY key, HCRYPTKEY /*expKey*/, DWORD blobType, DWORD /*flags*/, BYTE* data,
                    DWORD* size) {
  if (!key || !size) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::lock_guard<std::recursive_mutex> lock(Lock());
  Key* k = AsKey(key);
  if (blobType != PRIVATEKEYBLOB && blobType != PUBLICKEYBLOB) {
    SetLastError(NTE_BAD_TYPE);
    return FALSE;
  }
  // Only the private blob depends on exportability. The public half can be had from any key.
  if (blobType == PRIVATEKEYBLOB && !k->exportable) {
    SetLastError(NTE_BAD_KEY_STATE);
    return FALSE;
  }
  const int bits = EVP_PKEY_get_bits(k->pkey);
  BIGNUM* e = Param(k->pkey, OSSL_PKEY_PARAM_RSA_E);
  std::vector<BYTE> out;
  const BYTE head[] = {BYTE(blobType), CUR_BLOB_VERSION, 0, 0};
  out.insert(out.end(), head, head + 4);
  const ALG_ID alg = k->spec == AT_SIGNATURE ? CALG_RSA_SIGN : CALG_RSA_KEYX;
  const DWORD magic = blobType == PRIVATEKEYBLOB ? 0x32415352 : 0x31415352;  // "RSA2", "RSA1"
  const DWORD pubexp = e ? DWORD(BN_get_word(e)) : 0;
  // Four values of 4 bytes follow the 4-byte head, so the modulus starts at offset 20.
  for (DWORD v : {alg, magic, DWORD(bits), pubexp})
    for (int i = 0; i < 4; ++i) out.push_back(BYTE(v >> (8 * i)));
  BN_free(e);
  // Both lengths round up: 1025 bits give 129 and 65 bytes. A 512-bit key has full 64 and half 32,
  // so its private blob is 20 + 64 + 5 * 32 + 64 = 308 bytes.
  const std::size_t full = std::size_t(bits + 7) / 8, half = std::size_t(bits + 15) / 16;
  BIGNUM* n = Param(k->pkey, OSSL_PKEY_PARAM_RSA_N);
  PutLittleEndian(out, n, full);
  BN_free(n);
  if (blobType == PRIVATEKEYBLOB) {
    const char* names[] = {OSSL_PKEY_PARAM_RSA_FACTOR1,   OSSL_PKEY_PARAM_RSA_FACTOR2,
                           OSSL_PKEY_PARAM_RSA_EXPONENT1, OSSL_PKEY_PARAM_RSA_EXPONENT2,
                           OSSL_PKEY_PARAM_RSA_COEFFICIENT1, OSSL_PKEY_PARAM_RSA_D};
    // The order of names is the order in the blob and must stay as it is, because the fields carry
    // no tags. The private exponent is last and is the only one padded to the full length.
    for (const char* name : names) {
      BIGNUM* b = Param(k->pkey, name);
      PutLittleEndian(out, b, std::strcmp(name, OSSL_PKEY_PARAM_RSA_D) == 0 ? full : half);
      BN_clear_free(b);
    }
  }
  // The result is kept in a variable because the private bytes still have to be wiped after the
  // copy.
  const BOOL ok = CopyOut(out.data(), out.size(), data, size);
  OPENSSL_cleanse(out.data(), out.size());
  return ok;
}

// Lists one container name per call. CRYPT_FIRST takes a snapshot of the key directory into the
// context, and later calls walk through it, so containers made or removed meanwhile do not show
// until the next CRYPT_FIRST. In-memory containers are not part of the list.
BOOL CryptGetProvParam(HCRYPTPROV prov, DWORD param, BYTE* data, DWORD* size, DWORD flags) {
  if (!prov || !size) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (param != PP_ENUMCONTAINERS) {
    SetLastError(NTE_BAD_TYPE);
    return FALSE;
  }
  std::lock_guard<std::recursive_mutex> lock(Lock());
  Prov* p = AsProv(prov);
  if (flags & CRYPT_FIRST) {
    p->enumerated.clear();
    p->enumNext = 0;
    std::error_code ec;
    // With the error code form, a directory that does not exist yet gives an empty list, and the
    // call ends in ERROR_NO_MORE_ITEMS instead of an exception.
    for (const auto& e : std::filesystem::directory_iterator(LocationDir(p->machine) + "/keys", ec)) {
      const std::string file = e.path().filename().string();
      // At least 5 characters means at least one before ".key".
      if (file.size() < 5 || file.compare(file.size() - 4, 4, ".key") != 0 || !e.is_regular_file(ec)) continue;
      p->enumerated.push_back(platform::Utf8ToCp1252(UnescapeName(file.substr(0, file.size() - 4))));
    }
    // Directory order is unspecified. Sorting compares bytes, so capitals come before small
    // letters.
    std::sort(p->enumerated.begin(), p->enumerated.end());
  }
  if (p->enumNext >= p->enumerated.size()) {
    SetLastError(ERROR_NO_MORE_ITEMS);
    return FALSE;
  }
  const std::string& name = p->enumerated[p->enumNext];
  if (!CopyOut(name.c_str(), name.size() + 1, data, size)) return FALSE;
  // The position moves only once a name has really been delivered. Asking for the size with null
  // data, or passing too small a buffer, leaves the same name for the next call.
  if (data) ++p->enumNext;
  return TRUE;
}

BOOL CryptGetKeyParam(HCRYPTKEY key, DWORD param, BYTE* data, DWORD* size, DWORD /*flags*/) {
  if (!key || !size) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::lock_guard<std::recursive_mutex> lock(Lock());
  Key* k = AsKey(key);
  DWORD value = 0;
  if (param == KP_ALGID)
    value = k->spec == AT_SIGNATURE ? CALG_RSA_SIGN : CALG_RSA_KEYX;
  else if (param == KP_KEYLEN)
    value = DWORD(EVP_PKEY_get_bits(k->pkey));
  else {
    SetLastError(NTE_BAD_TYPE);
    return FALSE;
  }
  return CopyOut(&value, sizeof value, data, size);
}

// Opens the container named in the certificate's key property. Without CRYPT_ACQUIRE_CACHE_FLAG
// the caller owns the new context and must release it. With the flag the certificate owns it, and
// callerFree says FALSE.
BOOL CryptAcquireCertificatePrivateKey(PCCERT_CONTEXT context, DWORD flags, void* /*parameters*/,
                                       HCRYPTPROV* prov, DWORD* keySpec, BOOL* callerFree) {
  if (prov) *prov = 0;
  if (!context || !prov) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::lock_guard<std::recursive_mutex> lock(Lock());
  Cert* c = AsCert(context);
  auto it = c->props.find(CERT_KEY_PROV_INFO_PROP_ID);
  KeyProvInfo kpi;
  if (it == c->props.end() || !UnpackKeyProvInfo(it->second, kpi)) {
    SetLastError(CRYPT_E_NO_KEY_PROPERTY);
    return FALSE;
  }
  const bool machine = (kpi.flags & CRYPT_MACHINE_KEYSET) != 0;
  if (c->cachedProv) {
    Prov* cached = AsProv(c->cachedProv);
    // The property may have been changed since the context was cached, so the container and the
    // location must both still match before it is reused.
    if (cached->container == kpi.container && cached->machine == machine && (flags & CRYPT_ACQUIRE_CACHE_FLAG)) {
      *prov = c->cachedProv;
      if (keySpec) *keySpec = kpi.keySpec;
      if (callerFree) *callerFree = FALSE;
      return TRUE;
    }
  }
  HCRYPTPROV got = 0;
  // A provider type of 0 in the property stands for PROV_RSA_FULL. On failure the error set by the
  // inner call is left for the caller.
  if (!CryptAcquireContextW(&got, kpi.container.c_str(), kpi.provider.c_str(), kpi.provType ? kpi.provType : PROV_RSA_FULL,
                            machine ? CRYPT_MACHINE_KEYSET : 0))
    return FALSE;
  DWORD spec = 0;
  bool exportable = false;
  // Opening a container does not prove that it holds a key. This call serves as that test, and the
  // key spec reported to the caller comes from the property.
  if (!ContainerKeyFacts(kpi.container, machine, &spec, &exportable)) {
    CryptReleaseContext(got, 0);
    SetLastError(NTE_NO_KEY);
    return FALSE;
  }
  if (flags & CRYPT_ACQUIRE_CACHE_FLAG) {
    // A cached context that no longer matches is released before the new one takes its place;
    // otherwise it would leak.
    if (c->cachedProv) ReleaseProv(AsProv(c->cachedProv));
    c->cachedProv = got;
  }
  *prov = got;
  if (keySpec) *keySpec = kpi.keySpec;
  if (callerFree) *callerFree = (flags & CRYPT_ACQUIRE_CACHE_FLAG) ? FALSE : TRUE;
  return TRUE;
}

// Writes a record and everything it points to into one caller buffer. A null info only asks for
// the size, and a short buffer gets the size with ERROR_MORE_DATA.
BOOL CryptExportPublicKeyInfo(HCRYPTPROV prov, DWORD keySpec, DWORD /*encodingType*/, PCERT_PUBLIC_KEY_INFO info,
                              DWORD* size) {
  if (!prov || !size) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  HCRYPTKEY key = 0;
  if (!CryptGetUserKey(prov, keySpec, &key)) return FALSE;
  std::lock_guard<std::recursive_mutex> lock(Lock());
  X509_PUBKEY* pub = nullptr;
  X509_PUBKEY_set(&pub, AsKey(key)->pkey);
  // The encoded public key is independent of the handle by now, so the handle can go before the
  // bits are read.
  CryptDestroyKey(key);
  const unsigned char* bits = nullptr;
  int bitsLen = 0;
  if (!pub || !X509_PUBKEY_get0_param(nullptr, &bits, &bitsLen, nullptr, pub)) {
    X509_PUBKEY_free(pub);
    SetLastError(NTE_BAD_KEY);
    return FALSE;
  }
  // The record, then the identifier's text, the NULL parameters and the key's bits.
  const std::string oid = szOID_RSA_RSA;
  const BYTE params[] = {0x05, 0x00};
  // For the 20-character RSA identifier this is the record plus 20 + 1 + 2 bytes plus the key
  // bits.
  std::vector<BYTE> out(sizeof(CERT_PUBLIC_KEY_INFO) + oid.size() + 1 + sizeof params + std::size_t(bitsLen));
  const DWORD need = DWORD(out.size());
  BOOL ok = TRUE;
  if (!info) {
    *size = need;
  } else if (*size < need) {
    *size = need;
    SetLastError(ERROR_MORE_DATA);
    ok = FALSE;
  } else {
    // The pointers in the record lead into this same buffer, so a plain byte copy of it elsewhere
    // would still point back here. The record is filled in locally and stored last.
    BYTE* base = reinterpret_cast<BYTE*>(info);
    BYTE* p = base + sizeof(CERT_PUBLIC_KEY_INFO);
    CERT_PUBLIC_KEY_INFO rec;
    std::memcpy(p, oid.c_str(), oid.size() + 1);
    rec.Algorithm.pszObjId = reinterpret_cast<LPSTR>(p);
    p += oid.size() + 1;
    std::memcpy(p, params, sizeof params);
    rec.Algorithm.Parameters.pbData = p;
    rec.Algorithm.Parameters.cbData = sizeof params;
    p += sizeof params;
    std::memcpy(p, bits, std::size_t(bitsLen));
    rec.PublicKey.pbData = p;
    rec.PublicKey.cbData = DWORD(bitsLen);
    rec.PublicKey.cUnusedBits = 0;
    *info = rec;
    *size = need;
  }
  X509_PUBKEY_free(pub);
  return ok;
}

// keyType decides what key points to: an ALG_ID or the identifier's text. A group of 0 matches
// every row. The first match wins, and a null key, an unknown keyType or no match gives null.
const void* CryptFindOIDInfo(DWORD keyType, void* key, DWORD groupId) {
  std::size_t n = 0;
  const CRYPT_OID_INFO* table = OidTable(&n);
  for (std::size_t i = 0; key && i < n; ++i) {
    if (groupId && table[i].dwGroupId != groupId) continue;
    if (keyType == CRYPT_OID_INFO_ALGID_KEY && table[i].Algid == *static_cast<const ALG_ID*>(key)) return &table[i];
    if (keyType == CRYPT_OID_INFO_OID_KEY && std::strcmp(table[i].pszOID, static_cast<const char*>(key)) == 0)
      return &table[i];
  }
  return nullptr;
}

}  // namespace crypt32
