// Certificates and requests signed from their records, requests decoded into
// theirs, a key's length, the key-usage bits and the names of the system stores.
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <openssl/err.h>
#include <openssl/x509v3.h>

#include "platform/crypt32/internal.h"
#include "platform/text.h"

namespace crypt32 {
namespace {

using detail::Lock;

// Turns certificate and request records into signed DER and reads request DER back into a record.
// On the way out, Tlv and SpkiDer build the small DER pieces by hand, OpenSSL parses them into its
// own objects, and SignCert or SignRequest fills, signs and serialises the whole. On the way in,
// Next walks the elements without copying, DecodeRequest keeps pointers into the input, and
// CryptDecodeObject copies them behind the record in the caller's buffer. The signing path holds
// the library's lock while it uses the key. Failures of the public signing and decoding calls are
// reported through SetLastError.
void Tlv(std::vector<BYTE>& out, BYTE tag, const BYTE* content, std::size_t n) {
  out.push_back(tag);
  if (n < 0x80) {
    out.push_back(BYTE(n));
  } else {
    BYTE len[4];
    int k = 0;
    // Collects the length's bytes lowest first, and the loop below writes them back highest first,
    // as DER wants. For n = 300 (0x012C), len holds 2C 01 and k is 2, so the output is 82 01 2C.
    // Four bytes are enough for lengths below 2^32.
    for (std::size_t v = n; v; v >>= 8) len[k++] = BYTE(v);
    out.push_back(BYTE(0x80 | k));
    while (k) out.push_back(len[--k]);
  }
  out.insert(out.end(), content, content + n);
}

// The DER of a public-key record, or none when the identifier is not one.
bool SpkiDer(const CERT_PUBLIC_KEY_INFO& info, std::vector<BYTE>& out) {
  if (!info.Algorithm.pszObjId) return false;
  ASN1_OBJECT* obj = OBJ_txt2obj(info.Algorithm.pszObjId, 1);
  unsigned char* oid = nullptr;
  // i2d_ASN1_OBJECT allocates the buffer and writes the complete OID element, tag and length
  // included, so it can open the algorithm sequence as it is.
  const int n = obj ? i2d_ASN1_OBJECT(obj, &oid) : -1;
  ASN1_OBJECT_free(obj);
  if (n <= 0) return false;
  std::vector<BYTE> alg(oid, oid + n);
  OPENSSL_free(oid);
  // The parameters are expected to be an encoded element already and are appended unchanged;
  // without them the sequence holds the OID alone.
  if (info.Algorithm.Parameters.cbData && info.Algorithm.Parameters.pbData)
    alg.insert(alg.end(), info.Algorithm.Parameters.pbData,
               info.Algorithm.Parameters.pbData + info.Algorithm.Parameters.cbData);
  // The first content byte of a BIT STRING is its count of unused bits, 0 to 7, hence the mask.
  // The key bytes follow it.
  std::vector<BYTE> bits{BYTE(info.PublicKey.cUnusedBits & 7)};
  if (info.PublicKey.cbData && info.PublicKey.pbData)
    bits.insert(bits.end(), info.PublicKey.pbData, info.PublicKey.pbData + info.PublicKey.cbData);
  std::vector<BYTE> body;
  Tlv(body, 0x30, alg.data(), alg.size());
  Tlv(body, 0x03, bits.data(), bits.size());
  // out is cleared only once everything has succeeded, so a false return leaves the caller's
  // vector as it was.
  out.clear();
  Tlv(out, 0x30, body.data(), body.size());
  return true;
}

// Goes through DER so that OpenSSL does the parsing for each key type it knows. The caller owns
// the result and frees it with EVP_PKEY_free; null means a bad identifier or a key that does not
// parse.
EVP_PKEY* PublicKeyOf(const CERT_PUBLIC_KEY_INFO& info) {
  std::vector<BYTE> der;
  if (!SpkiDer(info, der)) return nullptr;
  const unsigned char* p = der.data();
  EVP_PKEY* key = d2i_PUBKEY(nullptr, &p, long(der.size()));
  ERR_clear_error();
  return key;
}

// Parses an encoded name into a new object that the caller frees. A null pointer in the blob gives
// null, which the signing functions treat as failure.
X509_NAME* NameOf(const CERT_NAME_BLOB& blob) {
  const unsigned char* p = blob.pbData;
  return blob.pbData ? d2i_X509_NAME(nullptr, &p, long(blob.cbData)) : nullptr;
}

// The serial number, least significant byte first, as a minimal signed INTEGER.
ASN1_INTEGER* SerialOf(const CRYPT_INTEGER_BLOB& blob) {
  std::vector<BYTE> be;
  be.reserve(std::size_t(blob.cbData) + 1);
  for (DWORD k = blob.pbData ? blob.cbData : 0; k > 0; --k) be.push_back(blob.pbData[k - 1]);
  // An INTEGER needs at least one content byte, so an empty blob becomes serial number 0.
  if (be.empty()) be.push_back(0);
  // Skips leading bytes that only repeat the sign. The blob 80 00 00 reverses to 00 00 80: the
  // first 00 goes, but the second stays because 80 alone would read as negative, leaving 00 80.
  // The last byte is never skipped.
  std::size_t i = 0;
  while (i + 1 < be.size() && ((be[i] == 0 && !(be[i + 1] & 0x80)) || (be[i] == 0xFF && (be[i + 1] & 0x80)))) ++i;
  std::vector<BYTE> der;
  Tlv(der, 0x02, be.data() + i, be.size() - i);
  const unsigned char* p = der.data();
  return d2i_ASN1_INTEGER(nullptr, &p, long(der.size()));
}

// get is one of the X509_getm_ accessors, which return the certificate's own time field, so
// ASN1_TIME_set writes straight into x.
bool SetTime(ASN1_TIME* (*get)(const X509*), X509* x, const FILETIME& ft) {
  const std::int64_t ticks = std::int64_t((std::uint64_t(ft.dwHighDateTime) << 32) | ft.dwLowDateTime);
  // A FILETIME counts 100-nanosecond ticks from 1601 and time_t counts seconds from 1970; the two
  // starts lie 11644473600 seconds apart. 116444736000000000 ticks therefore give 0. Fractions of
  // a second are dropped.
  const time_t t = time_t(ticks / 10000000LL - 11644473600LL);
  return ASN1_TIME_set(get(x), t) != nullptr;
}

// Maps a signature algorithm identifier to its digest by exact text match. Null or an identifier
// outside the table gives nullptr, which the caller reports as NTE_BAD_ALGID.
const EVP_MD* DigestOf(const char* oid) {
  static const struct {
    const char* oid;
    const EVP_MD* (*md)();
  } kDigests[] = {{"1.2.840.113549.1.1.4", EVP_md5},     {"1.2.840.113549.1.1.5", EVP_sha1},
                  {"1.3.14.3.2.29", EVP_sha1},           {"1.2.840.113549.1.1.11", EVP_sha256},
                  {"1.2.840.113549.1.1.12", EVP_sha384}, {"1.2.840.113549.1.1.13", EVP_sha512}};
  for (const auto& d : kDigests)
    if (oid && std::strcmp(oid, d.oid) == 0) return d.md();
  return nullptr;
}

// The signed DER of a to-be-signed certificate record.
bool SignCert(const CERT_INFO& info, EVP_PKEY* key, const EVP_MD* md, std::vector<BYTE>& out) {
  X509* x = X509_new();
  X509_NAME* issuer = NameOf(info.Issuer);
  X509_NAME* subject = NameOf(info.Subject);
  ASN1_INTEGER* serial = SerialOf(info.SerialNumber);
  EVP_PKEY* pub = PublicKeyOf(info.SubjectPublicKeyInfo);
  // The chain stops at the first failure, and the null checks come first because the setters use
  // those objects. The setters take copies or references of their own, so the locals stay owned
  // here and are all freed at the end.
  bool ok = x && issuer && subject && serial && pub && X509_set_version(x, long(info.dwVersion)) &&
            X509_set_serialNumber(x, serial) && X509_set_issuer_name(x, issuer) &&
            X509_set_subject_name(x, subject) && SetTime(X509_getm_notBefore, x, info.NotBefore) &&
            SetTime(X509_getm_notAfter, x, info.NotAfter) && X509_set_pubkey(x, pub);
  // Extensions are added in the record's order, with -1 meaning at the end. A failure clears ok
  // and ends the loop, but only after that round's objects are freed.
  for (DWORD i = 0; ok && i < info.cExtension; ++i) {
    const CERT_EXTENSION& e = info.rgExtension[i];
    ASN1_OBJECT* obj = e.pszObjId ? OBJ_txt2obj(e.pszObjId, 1) : nullptr;
    ASN1_OCTET_STRING* value = ASN1_OCTET_STRING_new();
    ok = obj && value && ASN1_OCTET_STRING_set(value, e.Value.pbData, int(e.Value.cbData));
    // The value is already the extension's DER, so it is wrapped in the OCTET STRING without being
    // interpreted.
    X509_EXTENSION* ext = ok ? X509_EXTENSION_create_by_OBJ(nullptr, obj, e.fCritical, value) : nullptr;
    ok = ext && X509_add_ext(x, ext, -1);
    X509_EXTENSION_free(ext);
    ASN1_OCTET_STRING_free(value);
    ASN1_OBJECT_free(obj);
  }
  // Signing comes last because the signature covers every field set above.
  ok = ok && X509_sign(x, key, md) > 0;
  unsigned char* der = nullptr;
  const int n = ok ? i2d_X509(x, &der) : -1;
  if (n > 0) out.assign(der, der + n);
  // From here on everything is released on success and failure alike; the OpenSSL free functions
  // accept null. The error queue is then emptied so that later OpenSSL calls on this thread do not
  // find stale entries.
  OPENSSL_free(der);
  EVP_PKEY_free(pub);
  ASN1_INTEGER_free(serial);
  X509_NAME_free(subject);
  X509_NAME_free(issuer);
  X509_free(x);
  ERR_clear_error();
  return n > 0;
}

// Works as SignCert does, with the same ownership: the request keeps its own copies, the locals
// are freed on every path, and out changes only on success.
bool SignRequest(const CERT_REQUEST_INFO& info, EVP_PKEY* key, const EVP_MD* md, std::vector<BYTE>& out) {
  X509_REQ* r = X509_REQ_new();
  X509_NAME* subject = NameOf(info.Subject);
  EVP_PKEY* pub = PublicKeyOf(info.SubjectPublicKeyInfo);
  const bool ok = r && subject && pub && X509_REQ_set_version(r, long(info.dwVersion)) &&
                  X509_REQ_set_subject_name(r, subject) && X509_REQ_set_pubkey(r, pub) &&
                  X509_REQ_sign(r, key, md) > 0;
  unsigned char* der = nullptr;
  const int n = ok ? i2d_X509_REQ(r, &der) : -1;
  if (n > 0) out.assign(der, der + n);
  OPENSSL_free(der);
  EVP_PKEY_free(pub);
  X509_NAME_free(subject);
  X509_REQ_free(r);
  ERR_clear_error();
  return n > 0;
}

// A DER element within [p, end): its tag, content and the whole element.
struct Element {
  BYTE tag = 0;
  // Points into the buffer being parsed, as start does, so an Element is valid only while that
  // buffer lives.
  const BYTE* content = nullptr;
  std::size_t length = 0;
  const BYTE* start = nullptr;
  // Covers tag, length bytes and content, counted from start.
  std::size_t size = 0;
};

// Reads one element and moves p past it. On false p has not moved, and e may be partly filled.
bool Next(const BYTE*& p, const BYTE* end, Element& e) {
  if (end - p < 2) return false;
  e.start = p;
  e.tag = p[0];
  if ((e.tag & 0x1F) == 0x1F) return false;  // no high tag numbers here
  std::size_t len = p[1];
  const BYTE* q = p + 2;
  // Long form: the low seven bits say how many length bytes follow. For 30 82 01 2C, k is 2,
  // length becomes 300 and size 304. A k of 0 would be the indefinite form, which DER does not
  // allow, and more than four bytes is refused.
  if (len & 0x80) {
    const std::size_t k = len & 0x7F;
    if (k == 0 || k > 4 || std::size_t(end - q) < k) return false;
    len = 0;
    for (std::size_t i = 0; i < k; ++i) len = (len << 8) | *q++;
  }
  // Compares against the bytes left instead of adding len to a pointer, so a huge length cannot
  // run past end.
  if (std::size_t(end - q) < len) return false;
  e.content = q;
  e.length = len;
  e.size = std::size_t(q - p) + len;
  p = q + len;
  return true;
}

bool OidText(const Element& e, std::string& out) {
  if (e.tag != 0x06) return false;
  // Starts at the tag, not the content, because d2i_ASN1_OBJECT expects the whole element.
  const unsigned char* p = e.start;
  ASN1_OBJECT* obj = d2i_ASN1_OBJECT(nullptr, &p, long(e.size));
  char buf[128];
  // The last argument 1 asks for dotted numbers even where OpenSSL knows a name. The return value
  // is the full text length, so a value of 128 or more means buf was cut short, and it is refused
  // below.
  const int n = obj ? OBJ_obj2txt(buf, sizeof buf, obj, 1) : -1;
  ASN1_OBJECT_free(obj);
  ERR_clear_error();
  if (n <= 0 || n >= int(sizeof buf)) return false;
  out.assign(buf, std::size_t(n));
  return true;
}

// A request's information, signed (CertificationRequest) or alone.
struct DecodedRequest {
  DWORD version = 0;
  // These refer to the decoder's input and are not copies; only version and oid stand on their
  // own.
  Element subject, params, bits;
  bool hasParams = false;
  std::string oid;
};

bool DecodeRequest(const BYTE* der, std::size_t count, DecodedRequest& out) {
  const BYTE* p = der;
  const BYTE* end = der + count;
  Element outer, first;
  // The outer sequence must fill the input exactly; trailing bytes are refused.
  if (!Next(p, end, outer) || outer.tag != 0x30 || p != end) return false;
  const BYTE* q = outer.content;
  const BYTE* qend = outer.content + outer.length;
  if (!Next(q, qend, first)) return false;
  Element info = outer;
  // Unsigned information starts with the version INTEGER, so a sequence in first place marks the
  // signed form. The signature is not checked here.
  if (first.tag == 0x30) info = first;  // the signed form: its first element is the information
  q = info.content;
  qend = info.content + info.length;
  Element version, spki, alg, oid;
  if (!Next(q, qend, version) || version.tag != 0x02 || version.length == 0 || version.length > 4) return false;
  // Joins up to four bytes, highest first, which is as much as a DWORD holds; a content of 01 00
  // gives 256.
  for (std::size_t i = 0; i < version.length; ++i) out.version = (out.version << 8) | version.content[i];
  if (!Next(q, qend, out.subject) || out.subject.tag != 0x30) return false;
  if (!Next(q, qend, spki) || spki.tag != 0x30) return false;
  const BYTE* s = spki.content;
  const BYTE* send = spki.content + spki.length;
  // The bit string needs at least its unused-bits byte, and that byte may not exceed 7.
  // CryptDecodeObject relies on this when it subtracts 1 from the length.
  if (!Next(s, send, alg) || alg.tag != 0x30 || !Next(s, send, out.bits) || out.bits.tag != 0x03 ||
      out.bits.length == 0 || out.bits.content[0] > 7)
    return false;
  const BYTE* a = alg.content;
  const BYTE* aend = alg.content + alg.length;
  if (!Next(a, aend, oid) || !OidText(oid, out.oid)) return false;
  // Parameters are optional: an algorithm sequence that ends after the OID is accepted with
  // hasParams false.
  out.hasParams = a < aend && Next(a, aend, out.params);
  return true;
}

}  // namespace

BOOL CryptSignAndEncodeCertificate(HCRYPTPROV prov, DWORD keySpec, DWORD /*encodingType*/, LPCSTR structType,
                                   const void* structInfo, CRYPT_ALGORITHM_IDENTIFIER* signatureAlgorithm,
                                   const void* /*hashAuxInfo*/, BYTE* encoded, DWORD* size) {
  if (!prov || !structInfo || !signatureAlgorithm || !size) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const EVP_MD* md = DigestOf(signatureAlgorithm->pszObjId);
  if (!md) {
    SetLastError(NTE_BAD_ALGID);
    return FALSE;
  }
  HCRYPTKEY key = 0;
  // CryptGetUserKey sets the error itself, for instance NTE_NO_KEY when the container's key has
  // another spec.
  if (!CryptGetUserKey(prov, keySpec, &key)) return FALSE;
  std::lock_guard<std::recursive_mutex> lock(Lock());
  // Borrowed from the key handle, so the handle must stay open until signing is done.
  EVP_PKEY* pkey = reinterpret_cast<detail::Key*>(key)->pkey;
  std::vector<BYTE> out;
  bool ok = false;
  // The structure type is a small number carried in a string pointer, so it is compared as a
  // number and never dereferenced. Any other type leaves ok false and ends in CRYPT_E_BAD_ENCODE.
  const auto type = reinterpret_cast<std::uintptr_t>(structType);
  if (type == X509_CERT_TO_BE_SIGNED)
    ok = SignCert(*static_cast<const CERT_INFO*>(structInfo), pkey, md, out);
  else if (type == X509_CERT_REQUEST_TO_BE_SIGNED)
    ok = SignRequest(*static_cast<const CERT_REQUEST_INFO*>(structInfo), pkey, md, out);
  // Closed before the result is looked at, so both outcomes release it. It takes the lock again,
  // which works because the mutex is recursive.
  CryptDestroyKey(key);
  if (!ok) {
    SetLastError(CRYPT_E_BAD_ENCODE);
    return FALSE;
  }
  return detail::CopyOut(out.data(), out.size(), encoded, size);
}

BOOL CryptDecodeObject(DWORD /*encodingType*/, LPCSTR structType, const BYTE* encoded, DWORD count,
                       DWORD /*flags*/, void* structInfo, DWORD* size) {
  if (!encoded || !size) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (reinterpret_cast<std::uintptr_t>(structType) != X509_CERT_REQUEST_TO_BE_SIGNED) {
    SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
    return FALSE;
  }
  DecodedRequest r;
  if (!DecodeRequest(encoded, count, r)) {
    SetLastError(CRYPT_E_ASN1_BADTAG);
    return FALSE;
  }
  // The record, then the subject, the identifier's text, the parameters and the key's bits.
  const std::size_t params = r.hasParams ? r.params.size : 0;
  // The 1 added is the text's terminating zero; the 1 taken off is the unused-bits byte, which
  // goes into cUnusedBits instead. A subject of 100 bytes, an identifier of 20 characters, 2 bytes
  // of parameters and a bit string of 271 need 100 + 21 + 2 + 270 = 393 bytes after the record.
  const std::size_t need = sizeof(CERT_REQUEST_INFO) + r.subject.size + r.oid.size() + 1 + params + r.bits.length - 1;
  if (!structInfo) {
    *size = DWORD(need);
    return TRUE;
  }
  if (*size < need) {
    *size = DWORD(need);
    SetLastError(ERROR_MORE_DATA);
    return FALSE;
  }
  // Variable data starts right after the record, and the record's pointers lead into this same
  // buffer, so the caller must not move the bytes elsewhere and must keep the buffer while using
  // them.
  BYTE* p = static_cast<BYTE*>(structInfo) + sizeof(CERT_REQUEST_INFO);
  CERT_REQUEST_INFO info;
  info.dwVersion = r.version;
  // The whole element is copied, tag and length included, so NameOf can parse it again.
  std::memcpy(p, r.subject.start, r.subject.size);
  info.Subject.pbData = p;
  info.Subject.cbData = DWORD(r.subject.size);
  p += r.subject.size;
  std::memcpy(p, r.oid.c_str(), r.oid.size() + 1);
  info.SubjectPublicKeyInfo.Algorithm.pszObjId = reinterpret_cast<LPSTR>(p);
  p += r.oid.size() + 1;
  if (params) {
    std::memcpy(p, r.params.start, params);
    info.SubjectPublicKeyInfo.Algorithm.Parameters.pbData = p;
    info.SubjectPublicKeyInfo.Algorithm.Parameters.cbData = DWORD(params);
    p += params;
  }
  std::memcpy(p, r.bits.content + 1, r.bits.length - 1);
  info.SubjectPublicKeyInfo.PublicKey.pbData = r.bits.length > 1 ? p : nullptr;
  info.SubjectPublicKeyInfo.PublicKey.cbData = DWORD(r.bits.length - 1);
  info.SubjectPublicKeyInfo.PublicKey.cUnusedBits = r.bits.content[0];
  // The record is built in a local and copied as bytes, so structInfo need not be aligned for it.
  std::memcpy(structInfo, &info, sizeof info);
  *size = DWORD(need);
  return TRUE;
}

DWORD CertGetPublicKeyLength(DWORD /*encodingType*/, PCERT_PUBLIC_KEY_INFO key) {
  if (!key) return 0;
  EVP_PKEY* pkey = PublicKeyOf(*key);
  // A key that cannot be parsed counts as 0 bits.
  const int bits = pkey ? EVP_PKEY_get_bits(pkey) : 0;
  EVP_PKEY_free(pkey);
  return DWORD(bits > 0 ? bits : 0);
}

BOOL CertGetIntendedKeyUsage(DWORD /*encodingType*/, PCERT_INFO info, BYTE* usage, DWORD count) {
  // Tells the two FALSE results apart: error 0 means there is no key usage extension,
  // CRYPT_E_ASN1_BADTAG means there is one that cannot be read.
  SetLastError(ERROR_SUCCESS);
  if (!info) return FALSE;
  for (DWORD i = 0; i < info->cExtension; ++i) {
    const CERT_EXTENSION& e = info->rgExtension[i];
    if (!e.pszObjId || std::strcmp(e.pszObjId, szOID_KEY_USAGE) != 0) continue;
    const unsigned char* p = e.Value.pbData;
    ASN1_BIT_STRING* bits = p ? d2i_ASN1_BIT_STRING(nullptr, &p, long(e.Value.cbData)) : nullptr;
    ERR_clear_error();
    if (!bits) {
      SetLastError(CRYPT_E_ASN1_BADTAG);
      return FALSE;
    }
    if (usage) {
      std::memset(usage, 0, count);
      // Copies no more than either side holds; the memset leaves the rest zero. With count 2 and
      // one byte of usage, the second byte is 0.
      std::memcpy(usage, bits->data, std::min<std::size_t>(count, std::size_t(std::max(bits->length, 0))));
    }
    ASN1_BIT_STRING_free(bits);
    return TRUE;
  }
  if (usage) std::memset(usage, 0, count);
  return FALSE;
}

BOOL CertEnumSystemStore(DWORD flags, void* /*locationPara*/, void* arg, PFN_CERT_ENUM_SYSTEM_STORE callback) {
  const DWORD location = flags & CERT_SYSTEM_STORE_LOCATION_MASK;
  if (!callback || (location != CERT_SYSTEM_STORE_CURRENT_USER && location != CERT_SYSTEM_STORE_LOCAL_MACHINE)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // The predefined stores by their own names, and every store folder (a lower-case,
  // escaped name); in name order without regard to case.
  std::vector<std::string> names = {"CA", "MY", "Root"};
  std::error_code ec;
  const std::string base = detail::LocationDir(location == CERT_SYSTEM_STORE_LOCAL_MACHINE) + "/stores";
  // With the error code given, a missing folder yields an empty range, and the predefined stores
  // are still listed.
  for (const auto& e : std::filesystem::directory_iterator(base, ec)) {
    if (!e.is_directory(ec)) continue;
    const std::string folder = e.path().filename().string();
    const std::string name = detail::UnescapeName(folder);
    // The predefined names keep the first three places until the sort, so only those are compared.
    // A folder for "my" is thus not listed beside "MY".
    const bool predefined = std::any_of(names.begin(), names.begin() + 3,
                                        [&](const std::string& n) { return platform::EqualsNoCase(n, name); });
    if (!predefined) names.push_back(name);
  }
  std::sort(names.begin(), names.end(),
            [](const std::string& a, const std::string& b) { return platform::ToLowerAscii(a) < platform::ToLowerAscii(b); });
  for (const std::string& name : names) {
    const std::u16string wide = detail::Utf8ToUtf16(name);
    // The name is valid only during the call. A callback returning FALSE stops the listing and
    // makes the function return FALSE too.
    if (!callback(wide.c_str(), location, nullptr, nullptr, arg)) return FALSE;
  }
  return TRUE;
}

}  // namespace crypt32
