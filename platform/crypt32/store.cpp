// Certificate contexts and stores: reference counts, properties, memory and system
// stores (folders of files), search, add and delete.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/md5.h>
#include <openssl/objects.h>
#include <openssl/sha.h>

#include "platform/crypt32/internal.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "platform/locale.h"
#include "platform/text.h"

namespace crypt32 {
namespace {
// Kept per thread, so a failure on one thread cannot overwrite the code that another is about to
// read. It starts at 0.
thread_local DWORD lastError = 0;
}  // namespace

// Successful calls such as CertFindCertificateInStore do not reset the code, so it tells something
// only right after a call that reported failure. The exception is deleting a store, where
// CertOpenStore returns null either way and this value tells the two apart.
DWORD GetLastError() { return lastError; }
void SetLastError(DWORD code) { lastError = code; }

// Starts with the code in hex (5 gives "0x5") and adds a sentence for the two codes that have one
// here. The buffer has room to spare: "0x", at most eight digits for 32 bits, and the NUL.
std::string ErrorText(DWORD code) {
  char number[16];
  std::snprintf(number, sizeof number, "0x%x", unsigned(code));
  std::string text = number;
  // Only the PFX import sets these values.
  if (code == NTE_NOT_SUPPORTED)
    text += ": the PFX's key derivation or MAC asks for more than " +
            platform::FormatThousands(detail::kMaxPfxIterations) + " iterations";
  else if (code == ERROR_INVALID_PASSWORD_HR)
    text += ": the PFX's password is wrong";
  return text;
}

namespace detail {

// One lock guards all stores and contexts. It has to be recursive because public functions call
// each other while they hold it: CertFindCertificateInStore and CertDeleteCertificateFromStore
// both end in CertFreeCertificateContext, which locks again. As a function-local static it is
// constructed on first use, safely across threads.
std::recursive_mutex& Lock() {
  static std::recursive_mutex m;
  return m;
}

// Releases what the certificate owns but does not touch its store's lists. Whoever deletes a Cert
// must first take it out of certs and removed, or be deleting the store as well, or the store is
// left with a dangling pointer.
Cert::~Cert() {
  X509_free(x509);
  if (cachedProv) ReleaseProv(reinterpret_cast<Prov*>(cachedProv));
}

// Callers hold a pointer to the ctx member that Hand gave out, and this turns it back into the
// whole Cert. That works only while ctx sits at the very start of Cert, and only for contexts made
// by this library, not for a CERT_CONTEXT that a caller filled in.
Cert* AsCert(PCCERT_CONTEXT context) {
  return const_cast<Cert*>(reinterpret_cast<const Cert*>(context));
}

namespace {

// A missing or unreadable time gives the FILETIME as default-constructed, with no error reported.
FILETIME ToFileTime(const ASN1_TIME* t) {
  FILETIME ft;
  std::tm tm{};
  if (!t || !ASN1_TIME_to_tm(t, &tm)) return ft;
  // FILETIME counts 100 ns ticks from 1601, Unix time counts seconds from 1970, and the constant
  // is the distance between them in seconds. 1970-01-01 00:00:00 UTC thus becomes 11644473600 *
  // 10000000 = 116444736000000000 ticks, split below into two 32-bit halves.
  const std::int64_t secs = std::int64_t(timegm(&tm)) + 11644473600LL;
  const std::uint64_t ticks = std::uint64_t(secs) * 10000000ULL;
  ft.dwLowDateTime = DWORD(ticks);
  ft.dwHighDateTime = DWORD(ticks >> 32);
  return ft;
}

std::string OidText(const ASN1_OBJECT* obj) {
  char buf[128];
  const int n = OBJ_obj2txt(buf, sizeof buf, obj, 1);
  // OBJ_obj2txt returns the length the whole text needs, which can exceed the buffer. The clamp to
  // 127 keeps the copy within what was really written; a failure gives an empty string.
  return n > 0 ? std::string(buf, std::min<int>(n, sizeof buf - 1)) : std::string();
}

// Encodes in two calls of the i2d function: the first, with no buffer, only measures, the second
// writes. The second advances the pointer it is given, hence the separate p. An object that cannot
// be encoded gives an empty vector.
template <class T, class F>
std::vector<BYTE> Der(const T* object, F i2d) {
  std::vector<BYTE> out;
  const int n = i2d(object, nullptr);
  if (n <= 0) return out;
  out.resize(std::size_t(n));
  unsigned char* p = out.data();
  i2d(object, &p);
  return out;
}

// Borrows the vector's memory rather than copying it, so the vector must neither be resized nor
// destroyed while the blob is in use. MakeCert therefore calls it only on members of the Cert,
// once they are filled.
CRYPT_DATA_BLOB Blob(std::vector<BYTE>& v) {
  CRYPT_DATA_BLOB b;
  b.cbData = DWORD(v.size());
  b.pbData = v.empty() ? nullptr : v.data();
  return b;
}

}  // namespace

// Parses one DER certificate into a Cert whose CERT_INFO points into vectors and strings owned by
// that same Cert. These must not be changed, nor the Cert copied, afterwards. Returns null for
// empty or undecodable input and sets no error code, which is left to the caller. The result
// belongs to no store yet: the caller has to set store and ctx.hCertStore, as Insert does, or
// delete it.
Cert* MakeCert(const BYTE* der, DWORD count) {
  if (!der || count == 0) return nullptr;
  const unsigned char* p = der;
  X509* x = d2i_X509(nullptr, &p, long(count));
  if (!x) return nullptr;
  auto* c = new Cert;
  c->x509 = x;
  // The context's bytes are the certificate's own, without anything behind it.
  c->der.assign(der, p);
  c->ctx.dwCertEncodingType = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;
  c->ctx.pbCertEncoded = c->der.data();
  c->ctx.cbCertEncoded = DWORD(c->der.size());
  c->ctx.pCertInfo = &c->info;

  CERT_INFO& info = c->info;
  info.dwVersion = DWORD(X509_get_version(x));
  const ASN1_INTEGER* serial = X509_get0_serialNumber(x);
  // The DER content as it stands, sign byte kept (255 is 00 FF), least significant first.
  unsigned char* integer = nullptr;
  // OpenSSL allocates the buffer here, since integer is null, and it is freed below. It holds tag,
  // length and content: serial 255 is 02 02 00 FF, whose content 00 FF is reversed to FF 00.
  const int serialLength = i2d_ASN1_INTEGER(serial, &integer);
  if (serialLength >= 2) {
    // Steps over the tag and the length. A length byte below 0x80 is the length itself, so two
    // bytes are skipped; otherwise its low seven bits say how many length bytes follow. For 128
    // bytes of content the header is 02 81 80, and skip is 2 + 1 = 3.
    const std::size_t skip = (integer[1] & 0x80) ? 2 + (integer[1] & 0x7F) : 2;
    if (std::size_t(serialLength) > skip) c->serial.assign(integer + skip, integer + serialLength);
  }
  OPENSSL_free(integer);
  std::reverse(c->serial.begin(), c->serial.end());
  info.SerialNumber = Blob(c->serial);
  const X509_ALGOR* sig = nullptr;
  X509_get0_signature(nullptr, &sig, x);
  const ASN1_OBJECT* sigObj = nullptr;
  const void* sigPar = nullptr;
  int sigType = 0;
  X509_ALGOR_get0(&sigObj, &sigType, &sigPar, sig);
  c->sigOid = OidText(sigObj);
  // The parameters are wrapped in an ASN1_TYPE to be encoded with their tag, so an explicit NULL
  // and absent parameters stay distinct. A NULL may come with no value pointer, and absent ones
  // leave the blob empty.
  if (sigType != V_ASN1_UNDEF && sigPar) {
    ASN1_TYPE* t = ASN1_TYPE_new();
    ASN1_TYPE_set1(t, sigType, sigPar);
    c->sigParams = Der(t, i2d_ASN1_TYPE);
    ASN1_TYPE_free(t);
  }
  info.SignatureAlgorithm.pszObjId = c->sigOid.data();
  info.SignatureAlgorithm.Parameters = Blob(c->sigParams);
  c->issuer = Der(X509_get_issuer_name(x), i2d_X509_NAME);
  c->subject = Der(X509_get_subject_name(x), i2d_X509_NAME);
  info.Issuer = Blob(c->issuer);
  info.Subject = Blob(c->subject);
  info.NotBefore = ToFileTime(X509_get0_notBefore(x));
  info.NotAfter = ToFileTime(X509_get0_notAfter(x));
  X509_PUBKEY* pub = X509_get_X509_PUBKEY(x);
  const unsigned char* keyBytes = nullptr;
  int keyLen = 0;
  X509_ALGOR* keyAlg = nullptr;
  ASN1_OBJECT* keyObj = nullptr;
  // The key bits are the content of the public key's BIT STRING, copied because keyBytes points
  // into the X509. If the key information cannot be read, the OID, bits and parameters stay empty.
  if (pub && X509_PUBKEY_get0_param(&keyObj, &keyBytes, &keyLen, &keyAlg, pub)) {
    c->keyOid = OidText(keyObj);
    c->keyBits.assign(keyBytes, keyBytes + keyLen);
    const void* par = nullptr;
    int parType = 0;
    X509_ALGOR_get0(nullptr, &parType, &par, keyAlg);
    if (parType != V_ASN1_UNDEF) {
      ASN1_TYPE* t = ASN1_TYPE_new();
      ASN1_TYPE_set1(t, parType, par);
      c->keyParams = Der(t, i2d_ASN1_TYPE);
      ASN1_TYPE_free(t);
    }
  }
  info.SubjectPublicKeyInfo.Algorithm.pszObjId = c->keyOid.data();
  info.SubjectPublicKeyInfo.Algorithm.Parameters = Blob(c->keyParams);
  info.SubjectPublicKeyInfo.PublicKey.cbData = DWORD(c->keyBits.size());
  info.SubjectPublicKeyInfo.PublicKey.pbData = c->keyBits.empty() ? nullptr : c->keyBits.data();
  const int n = X509_get_ext_count(x);
  // Two passes over the extensions: the first fills extOids and extValues completely, the second
  // takes pointers into them. Done in one pass, a growing vector could move its strings, and a
  // short string keeps its text inside itself, so pszObjId would be left pointing at freed memory.
  c->extOids.reserve(std::size_t(std::max(n, 0)));
  for (int i = 0; i < n; ++i) {
    X509_EXTENSION* e = X509_get_ext(x, i);
    c->extOids.push_back(OidText(X509_EXTENSION_get_object(e)));
    const ASN1_OCTET_STRING* v = X509_EXTENSION_get_data(e);
    c->extValues.emplace_back(v->data, v->data + v->length);
  }
  for (int i = 0; i < n; ++i) {
    CERT_EXTENSION e;
    e.pszObjId = c->extOids[std::size_t(i)].data();
    e.fCritical = X509_EXTENSION_get_critical(X509_get_ext(x, i)) ? TRUE : FALSE;
    e.Value = Blob(c->extValues[std::size_t(i)]);
    c->exts.push_back(e);
  }
  info.cExtension = DWORD(c->exts.size());
  // Set only after the last push_back, since growing exts would move the array.
  info.rgExtension = c->exts.empty() ? nullptr : c->exts.data();
  return c;
}

// Gives a caller one reference, which CertFreeCertificateContext takes back. Two counts go up
// together: refs keeps a certificate that has left its store alive, outstanding keeps the store
// alive for as long as any of its contexts is held, even after its last handle is closed.
PCCERT_CONTEXT Hand(Cert* cert) {
  ++cert->refs;
  ++cert->store->outstanding;
  return &cert->ctx;
}

// The store starts with no handles. A caller that returns it as an HCERTSTORE sets handles to 1;
// one that only hands out a context leaves it at 0, and the outstanding count alone keeps the
// store.
Store* NewMemoryStore() {
  auto* s = new Store;
  s->handles = 0;
  return s;
}

// Deletes the store once neither handles nor contexts refer to it, along with its members and the
// removed certificates. The store pointer may be dangling after this call, so callers make it
// their last use of the store.
void MaybeFree(Store* store) {
  if (store->handles > 0 || store->outstanding > 0) return;
  for (Cert* c : store->certs) delete c;
  for (Cert* c : store->removed) delete c;
  delete store;
}

std::string Utf16ToUtf8(const char16_t* text) { return platform::Utf16ToUtf8(text); }

// Decodes by lead byte. A byte that cannot start a sequence, or a sequence cut off by the end of
// the string, gives '?' and moves on by one byte, so the loop always advances.
std::u16string Utf8ToUtf16(const std::string& s) {
  std::u16string out;
  for (std::size_t i = 0; i < s.size();) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    std::uint32_t cp = '?';
    std::size_t len = 1;
    if (c < 0x80) {
      cp = c;
    } else if ((c >> 5) == 6 && i + 1 < s.size()) {
      cp = ((c & 0x1Fu) << 6) | (s[i + 1] & 0x3F);
      len = 2;
    } else if ((c >> 4) == 14 && i + 2 < s.size()) {
      cp = ((c & 0x0Fu) << 12) | ((s[i + 1] & 0x3Fu) << 6) | (s[i + 2] & 0x3F);
      len = 3;
    } else if ((c >> 3) == 30 && i + 3 < s.size()) {
      cp = ((c & 0x07u) << 18) | ((s[i + 1] & 0x3Fu) << 12) | ((s[i + 2] & 0x3Fu) << 6) |
           (s[i + 3] & 0x3F);
      len = 4;
    }
    i += len;
    // Code points beyond 16 bits become a surrogate pair. For U+1F600 the remainder is 0xF600: its
    // upper bits, 0x3D, give D83D and its lower ten, 0x200, give DE00.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out += char16_t(0xD800 + (cp >> 10));
      out += char16_t(0xDC00 + (cp & 0x3FF));
    } else {
      out += char16_t(cp);
    }
  }
  return out;
}

// Flattens the record into bytes that hold no pointers, so that it can be kept as a property and
// written to a store file: type, flags and key spec as 32-bit little-endian, then each name as a
// count of UTF-16 units and the units. "ab" becomes 02 00 00 00 61 00 62 00. A null name is stored
// as an empty one. UnpackKeyProvInfo must read the same order.
std::vector<BYTE> PackKeyProvInfo(const CRYPT_KEY_PROV_INFO& info) {
  std::vector<BYTE> out;
  auto put32 = [&](DWORD v) {
    for (int i = 0; i < 4; ++i) out.push_back(BYTE(v >> (8 * i)));
  };
  auto putText = [&](const char16_t* t) {
    std::u16string s = t ? std::u16string(t) : std::u16string();
    put32(DWORD(s.size()));
    for (char16_t u : s) {
      out.push_back(BYTE(u));
      out.push_back(BYTE(u >> 8));
    }
  };
  put32(info.dwProvType);
  put32(info.dwFlags);
  put32(info.dwKeySpec);
  putText(info.pwszContainerName);
  putText(info.pwszProvName);
  return out;
}

// Reads what PackKeyProvInfo wrote and returns false if the bytes run out, in which case out may
// be partly filled. Empty input fails at the first number. Bytes after the second name are
// ignored.
bool UnpackKeyProvInfo(const std::vector<BYTE>& in, KeyProvInfo& out) {
  std::size_t pos = 0;
  auto get32 = [&](DWORD& v) {
    if (in.size() - pos < 4) return false;
    v = DWORD(in[pos]) | DWORD(in[pos + 1]) << 8 | DWORD(in[pos + 2]) << 16 | DWORD(in[pos + 3]) << 24;
    pos += 4;
    return true;
  };
  auto getText = [&](std::u16string& s) {
    DWORD n = 0;
    // Compares in units, dividing what remains rather than doubling n: a huge count read from a
    // damaged file could overflow when doubled and pass the check.
    if (!get32(n) || (in.size() - pos) / 2 < n) return false;
    s.clear();
    for (DWORD i = 0; i < n; ++i, pos += 2) s += char16_t(in[pos] | in[pos + 1] << 8);
    return true;
  };
  return get32(out.provType) && get32(out.flags) && get32(out.keySpec) &&
         getText(out.container) && getText(out.provider);
}

// TM_CERTSTORE_DIR, when set and not empty, replaces the default place under the configuration
// folder. It is read on each call, so a change takes effect for the next store opened; the tests
// use this to work in a temporary folder.
std::string StoreRoot() {
  const std::string env = platform::GetEnvOr("TM_CERTSTORE_DIR", "");
  return env.empty() ? platform::ConfigDir() + "/certstores" : env;
}

std::string LocationDir(bool machine) { return StoreRoot() + (machine ? "/machine" : "/user"); }

// The usual Win32 size protocol: *size goes in as the room available and comes out as the size
// needed, whatever the result. With a null out the call only asks for the size and succeeds. With
// room for 10 and 20 bytes to give, it writes nothing, sets *size to 20 and fails with
// ERROR_MORE_DATA.
BOOL CopyOut(const void* bytes, std::size_t count, void* out, DWORD* size) {
  const DWORD have = *size;
  *size = DWORD(count);
  if (!out) return TRUE;
  if (have < count) {
    SetLastError(ERROR_MORE_DATA);
    return FALSE;
  }
  if (count) std::memcpy(out, bytes, count);
  return TRUE;
}

// Creates each missing level in turn: for "/a/b" first "/a", then "/a/b". New folders get mode
// 0700 at most; existing ones keep the mode they have.
bool MakePrivateDirs(const std::string& path) {
  std::string cur;
  std::size_t pos = 0;
  while (pos != std::string::npos) {
    pos = path.find('/', pos + 1);
    cur = path.substr(0, pos);
    if (cur.empty()) continue;
    if (::mkdir(cur.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  // EEXIST is also what mkdir says when a plain file has the name, so the end result is checked to
  // be a folder.
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool WritePrivateFile(const std::string& path, const void* bytes, std::size_t count, unsigned mode) {
  // A new file under a fresh name, written through its own descriptor: nothing put
  // under a name beside the store's files (a link to a file elsewhere) is followed.
  platform::StagedFile staged(path);
  // Write and Commit return something that tests true on failure, hence the negations. A mode
  // other than the private one is set before Commit, and a failure at any step skips the rest.
  return !staged.Write(std::string_view(static_cast<const char*>(bytes), count)) &&
         (mode == platform::kPrivateFileMode || ::fchmod(staged.fd(), mode) == 0) && !staged.Commit(true);
}

namespace {

// A store name as a folder name: lower case, every byte other than a letter, digit,
// '.', '-' or '_' as %XX (so "." and ".." cannot be names either).
std::string EscapeName(const std::string& name) {
  // "My Store" becomes "my%20store", and ".." becomes "%2E.", as a dot is kept only after another
  // character. '%' is itself escaped, so two names share a folder only if they differ in nothing
  // but case. A '/' cannot get through, which keeps the result a single path component.
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : platform::ToLowerAscii(name)) {
    if (std::isalnum(c) || c == '-' || c == '_' || (c == '.' && !out.empty())) {
      out += char(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

// A system store's file: records of (property number, length, bytes), 32-bit
// little-endian; number 32 holds the certificate.
constexpr DWORD kCertRecord = 32;

// The certificate goes first, which Deserialize relies on: it takes the first record numbered 32
// that decodes as the certificate and any later one as a property. A property 2 of three bytes
// takes 11 bytes: 02 00 00 00, 03 00 00 00, then the three.
std::vector<BYTE> Serialize(const Cert* c) {
  std::vector<BYTE> out;
  auto put = [&](DWORD id, const std::vector<BYTE>& v) {
    for (DWORD x : {id, DWORD(v.size())})
      for (int i = 0; i < 4; ++i) out.push_back(BYTE(x >> (8 * i)));
    out.insert(out.end(), v.begin(), v.end());
  };
  put(kCertRecord, c->der);
  for (const auto& [id, v] : c->props) put(id, v);
  return out;
}

// Returns null when no record gives a certificate. A record cut short ends the reading, and what
// came before it is kept. The caller owns the result, which has no store or file set yet.
Cert* Deserialize(const std::vector<BYTE>& in) {
  std::size_t pos = 0;
  Cert* cert = nullptr;
  std::map<DWORD, std::vector<BYTE>> props;
  while (in.size() - pos >= 8) {
    DWORD id = 0, len = 0;
    for (int i = 0; i < 4; ++i) id |= DWORD(in[pos + i]) << (8 * i);
    for (int i = 0; i < 4; ++i) len |= DWORD(in[pos + 4 + i]) << (8 * i);
    pos += 8;
    // pos never passes the end, so the subtraction cannot wrap, and comparing it with len avoids
    // adding a length from the file to pos.
    if (in.size() - pos < len) break;
    std::vector<BYTE> v(in.begin() + long(pos), in.begin() + long(pos + len));
    pos += len;
    if (id == kCertRecord && !cert)
      cert = MakeCert(v.data(), DWORD(v.size()));
    else
      props[id] = std::move(v);
  }
  if (cert) cert->props = std::move(props);
  return cert;
}

std::vector<BYTE> ReadAll(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<BYTE>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// The certificate files of a store folder, in insertion order.
std::vector<std::string> StoreFiles(const std::string& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  // With the error code passed, a folder that is missing or cannot be opened gives an empty list
  // instead of an exception.
  for (const auto& e : std::filesystem::directory_iterator(dir, ec)) {
    const std::string n = e.path().filename().string();
    // Ten characters and ".crt", the form SaveCert gives its files; other lengths and endings are
    // passed over. Because the numbers are padded to a fixed width, sorting them as text also
    // sorts them by value.
    if (n.size() == 14 && n.compare(10, 4, ".crt") == 0) names.push_back(n);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Writes the certificate with all its properties, so a change to a single property rewrites the
// whole file. A memory store has no folder, and there it does nothing and reports success.
bool SaveCert(Store* store, Cert* c) {
  if (store->dir.empty()) return true;
  if (c->file.empty()) {
    const std::vector<std::string> names = StoreFiles(store->dir);
    // One past the highest number in use, not the first gap: with 0000000001.crt and
    // 0000000003.crt present, the next is 0000000004.crt. This keeps a new certificate last when
    // the store is opened again.
    unsigned long next = names.empty() ? 1 : std::stoul(names.back().substr(0, 10)) + 1;
    char name[32];
    std::snprintf(name, sizeof name, "%010lu.crt", next);
    c->file = store->dir + "/" + name;
  }
  const std::vector<BYTE> bytes = Serialize(c);
  return WritePrivateFile(c->file, bytes.data(), bytes.size());
}

bool SameBytes(const Cert* a, const BYTE* der, DWORD count) {
  return a->der.size() == count && std::memcmp(a->der.data(), der, count) == 0;
}

// Case-insensitive substring of a name's simple text (the values alone, ", " between them).
bool NameContains(const std::vector<BYTE>& name, const char* text) {
  CERT_NAME_BLOB b;
  b.cbData = DWORD(name.size());
  b.pbData = const_cast<BYTE*>(name.data());
  // The first call asks for the length and the second fills the string. The text is then cut at
  // its NUL, so that the terminator does not count as part of it.
  const DWORD n = CertNameToStrA(X509_ASN_ENCODING, &b, CERT_SIMPLE_NAME_STR, nullptr, 0);
  std::string s(n, '\0');
  CertNameToStrA(X509_ASN_ENCODING, &b, CERT_SIMPLE_NAME_STR, s.data(), n);
  s.resize(std::strlen(s.c_str()));
  // A null text is treated as empty, and the empty string is found in any name, so it matches
  // every certificate.
  return platform::ToLowerAscii(s).find(platform::ToLowerAscii(text ? text : "")) !=
         std::string::npos;
}

bool BlobEquals(const std::vector<BYTE>& v, const CRYPT_DATA_BLOB* b) {
  return b && v.size() == b->cbData && (b->cbData == 0 || std::memcmp(v.data(), b->pbData, b->cbData) == 0);
}

// The find type decides what para points to: a name blob, a narrow string, another context or a
// hash blob. A null blob or context matches nothing, and neither does an unknown find type, which
// the caller then sees as CRYPT_E_NOT_FOUND.
bool Matches(Cert* c, DWORD findType, const void* para) {
  switch (findType) {
    case CERT_FIND_ANY:
      return true;
    case CERT_FIND_SUBJECT_NAME:
      return BlobEquals(c->subject, static_cast<const CERT_NAME_BLOB*>(para));
    case CERT_FIND_ISSUER_NAME:
      return BlobEquals(c->issuer, static_cast<const CERT_NAME_BLOB*>(para));
    case CERT_FIND_SUBJECT_STR_A:
      return NameContains(c->subject, static_cast<const char*>(para));
    case CERT_FIND_ISSUER_STR_A:
      return NameContains(c->issuer, static_cast<const char*>(para));
    case CERT_FIND_EXISTING: {
      auto* other = static_cast<PCCERT_CONTEXT>(para);
      return other && SameBytes(c, other->pbCertEncoded, other->cbCertEncoded);
    }
    case CERT_FIND_SHA1_HASH: {
      BYTE md[SHA_DIGEST_LENGTH];
      SHA1(c->der.data(), c->der.size(), md);
      auto* b = static_cast<const CRYPT_DATA_BLOB*>(para);
      return b && b->cbData == sizeof md && std::memcmp(md, b->pbData, sizeof md) == 0;
    }
    default:
      return false;
  }
}

// Opens, creates or deletes the folder of a named store, depending on the flags. The result has no
// handles yet; CertOpenStore adds the first. The certificates are read once, here, so two stores
// opened on the same folder do not see each other's later changes.
Store* OpenSystemStore(const std::string& name, DWORD flags) {
  const DWORD location = flags & CERT_SYSTEM_STORE_LOCATION_MASK;
  if (location != CERT_SYSTEM_STORE_CURRENT_USER && location != CERT_SYSTEM_STORE_LOCAL_MACHINE) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (name.empty()) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return nullptr;
  }
  const std::string base = LocationDir(location == CERT_SYSTEM_STORE_LOCAL_MACHINE) + "/stores";
  const std::string dir = base + "/" + EscapeName(name);
  struct stat st{};
  const bool exists = ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  if (flags & CERT_STORE_DELETE_FLAG) {
    std::error_code ec;
    if (!exists) {
      SetLastError(ERROR_FILE_NOT_FOUND);
      return nullptr;
    }
    std::filesystem::remove_all(dir, ec);
    // Deleting yields no store, so null is returned on success as well, with ERROR_SUCCESS as the
    // code to tell it from a failure.
    SetLastError(ec ? ERROR_ACCESS_DENIED : ERROR_SUCCESS);
    return nullptr;
  }
  if (!exists) {
    const std::string lower = platform::ToLowerAscii(name);
    // These three always count as existing: they are created on first use even when the caller
    // asks only for an existing or read-only store. Any other missing name is then refused.
    const bool predefined = lower == "my" || lower == "root" || lower == "ca";
    if (!predefined && (flags & (CERT_STORE_OPEN_EXISTING_FLAG | CERT_STORE_READONLY_FLAG))) {
      SetLastError(ERROR_FILE_NOT_FOUND);
      return nullptr;
    }
    if (!MakePrivateDirs(dir)) {
      SetLastError(ERROR_ACCESS_DENIED);
      return nullptr;
    }
  } else if (flags & CERT_STORE_CREATE_NEW_FLAG) {
    SetLastError(CRYPT_E_EXISTS);
    return nullptr;
  }
  Store* s = NewMemoryStore();
  s->dir = dir;
  s->readOnly = (flags & CERT_STORE_READONLY_FLAG) != 0;
  for (const std::string& f : StoreFiles(dir)) {
    Cert* c = Deserialize(ReadAll(dir + "/" + f));
    if (!c) continue;  // a damaged file is skipped, never deleted
    c->file = dir + "/" + f;
    c->store = s;
    c->ctx.hCertStore = s;
    s->certs.push_back(c);
  }
  return s;
}

}  // namespace

// Reads straight from the files without opening a Store, and does not create a missing folder,
// which gives an empty result. The caller owns one reference to each X509 and must free it.
std::vector<X509*> ReadSystemStore(bool machine, const char* name) {
  std::vector<X509*> out;
  const std::string dir = LocationDir(machine) + "/stores/" + EscapeName(name);
  for (const std::string& f : StoreFiles(dir)) {
    Cert* c = Deserialize(ReadAll(dir + "/" + f));
    if (!c) continue;
    // Deleting the Cert frees its own reference, so without this extra one the pointer in out
    // would dangle.
    X509_up_ref(c->x509);
    out.push_back(c->x509);
    delete c;
  }
  return out;
}

// Takes ownership of cert. When replacing is given it must be a member of this store: the new
// certificate takes over its place in the list and its file, so the order survives and the file is
// overwritten rather than a second one added.
void Insert(Store* store, Cert* cert, Cert* replacing) {
  cert->store = store;
  cert->ctx.hCertStore = store;
  cert->member = true;
  if (replacing) {
    cert->file = replacing->file;
    auto it = std::find(store->certs.begin(), store->certs.end(), replacing);
    *it = cert;
    // No longer a member, the old certificate still names the file that now belongs to the new
    // one. The member checks in CertSetCertificateContextProperty and
    // CertDeleteCertificateFromStore stop it from overwriting or deleting that file. If callers
    // still hold it, it waits in removed until its last reference is freed.
    replacing->member = false;
    if (replacing->refs > 0)
      store->removed.push_back(replacing);
    else
      delete replacing;
  } else {
    store->certs.push_back(cert);
  }
  SaveCert(store, cert);
}

}  // namespace detail

using namespace detail;

PCCERT_CONTEXT CertCreateCertificateContext(DWORD encodingType, const BYTE* encoded, DWORD count) {
  std::lock_guard<std::recursive_mutex> lock(Lock());
  if (!(encodingType & X509_ASN_ENCODING)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  Cert* c = MakeCert(encoded, count);
  if (!c) {
    SetLastError(CRYPT_E_ASN1_BADTAG);
    return nullptr;
  }
  // A context always needs a store, so a lone certificate gets one of its own. No handle is ever
  // opened on it, and it goes away when the last context is freed.
  Store* s = NewMemoryStore();
  c->store = s;
  c->ctx.hCertStore = s;
  s->certs.push_back(c);
  return Hand(c);
}

// Returns the same pointer with one more reference, not a copy: a property set through one is seen
// through the other, and each needs its own CertFreeCertificateContext.
PCCERT_CONTEXT CertDuplicateCertificateContext(PCCERT_CONTEXT context) {
  if (!context) return nullptr;
  std::lock_guard<std::recursive_mutex> lock(Lock());
  return Hand(AsCert(context));
}

BOOL CertFreeCertificateContext(PCCERT_CONTEXT context) {
  if (!context) return TRUE;
  std::lock_guard<std::recursive_mutex> lock(Lock());
  Cert* c = AsCert(context);
  Store* s = c->store;
  --c->refs;
  --s->outstanding;
  // A member stays in its store at zero references, ready to be found again. Only one that was
  // deleted or replaced goes now, and it must leave removed first, or MaybeFree would delete it a
  // second time.
  if (!c->member && c->refs == 0) {
    s->removed.erase(std::remove(s->removed.begin(), s->removed.end(), c), s->removed.end());
    delete c;
  }
  MaybeFree(s);
  return TRUE;
}

// Hashes are computed from the DER on each call, the key spec is taken from the stored key
// provider record, and other properties are returned as stored. The size protocol is that of
// CopyOut, which the provider record follows in its own code, because it has to place pointers in
// the caller's buffer.
BOOL CertGetCertificateContextProperty(PCCERT_CONTEXT context, DWORD propId, void* data, DWORD* size) {
  if (!context || !size) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::lock_guard<std::recursive_mutex> lock(Lock());
  Cert* c = AsCert(context);
  std::vector<BYTE> value;
  if (propId == CERT_SHA1_HASH_PROP_ID) {
    value.resize(SHA_DIGEST_LENGTH);
    SHA1(c->der.data(), c->der.size(), value.data());
  } else if (propId == CERT_SHA256_HASH_PROP_ID) {
    value.resize(32);
    unsigned int n = 32;
    EVP_Digest(c->der.data(), c->der.size(), value.data(), &n, EVP_sha256(), nullptr);
  } else if (propId == CERT_MD5_HASH_PROP_ID) {
    value.resize(16);
    unsigned int n = 16;
    EVP_Digest(c->der.data(), c->der.size(), value.data(), &n, EVP_md5(), nullptr);
  } else if (propId == CERT_KEY_SPEC_PROP_ID || propId == CERT_KEY_PROV_INFO_PROP_ID) {
    auto it = c->props.find(CERT_KEY_PROV_INFO_PROP_ID);
    KeyProvInfo kpi;
    if (it == c->props.end() || !UnpackKeyProvInfo(it->second, kpi)) {
      SetLastError(CRYPT_E_NOT_FOUND);
      return FALSE;
    }
    if (propId == CERT_KEY_SPEC_PROP_ID) {
      value.resize(4);
      std::memcpy(value.data(), &kpi.keySpec, 4);
    } else {
      // The record, then the two names (each NUL-terminated), in the caller's buffer.
      const std::size_t head = sizeof(CRYPT_KEY_PROV_INFO);
      // Sizes are in bytes, two per UTF-16 unit, with a NUL for each name: names of 3 and 2
      // characters need 2 * (4 + 3) = 14 bytes after the record.
      const std::size_t need = head + 2 * (kpi.container.size() + 1 + kpi.provider.size() + 1);
      if (!data) {
        *size = DWORD(need);
        return TRUE;
      }
      if (*size < need) {
        *size = DWORD(need);
        SetLastError(ERROR_MORE_DATA);
        return FALSE;
      }
      auto* rec = static_cast<CRYPT_KEY_PROV_INFO*>(data);
      *rec = CRYPT_KEY_PROV_INFO{};
      // The names lie right behind the record and its pointers lead into this same buffer. The
      // caller must therefore align the buffer for the record and cannot use a copy of it once the
      // original is gone.
      char16_t* text = reinterpret_cast<char16_t*>(static_cast<BYTE*>(data) + head);
      std::memcpy(text, kpi.container.c_str(), 2 * (kpi.container.size() + 1));
      rec->pwszContainerName = text;
      text += kpi.container.size() + 1;
      std::memcpy(text, kpi.provider.c_str(), 2 * (kpi.provider.size() + 1));
      rec->pwszProvName = text;
      rec->dwProvType = kpi.provType;
      rec->dwFlags = kpi.flags;
      rec->dwKeySpec = kpi.keySpec;
      *size = DWORD(need);
      return TRUE;
    }
  } else {
    auto it = c->props.find(propId);
    if (it == c->props.end()) {
      SetLastError(CRYPT_E_NOT_FOUND);
      return FALSE;
    }
    value = it->second;
  }
  return CopyOut(value.data(), value.size(), data, size);
}

BOOL CertSetCertificateContextProperty(PCCERT_CONTEXT context, DWORD propId, DWORD /*flags*/,
                                       const void* data) {
  // The hashes and the key spec are derived on reading, so a stored value would never be returned;
  // setting them is refused.
  if (!context || propId == 0 || propId == CERT_SHA1_HASH_PROP_ID || propId == CERT_MD5_HASH_PROP_ID ||
      propId == CERT_SHA256_HASH_PROP_ID || propId == CERT_KEY_SPEC_PROP_ID) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::lock_guard<std::recursive_mutex> lock(Lock());
  Cert* c = AsCert(context);
  // Null data removes the property, and removing one that is not there is no error. For the key
  // provider record data is the structure itself; for any other property it is a blob.
  if (!data) {
    c->props.erase(propId);
  } else if (propId == CERT_KEY_PROV_INFO_PROP_ID) {
    c->props[propId] = PackKeyProvInfo(*static_cast<const CRYPT_KEY_PROV_INFO*>(data));
  } else {
    auto* b = static_cast<const CRYPT_DATA_BLOB*>(data);
    c->props[propId] = std::vector<BYTE>(b->pbData, b->pbData + b->cbData);
  }
  // Only a member of a writable system store is saved. In a memory store, in a read-only one, or
  // on a certificate that has left its store, the change lives in memory alone and still counts as
  // success.
  if (c->member && !c->store->readOnly && !c->store->dir.empty() && !SaveCert(c->store, c)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  return TRUE;
}

HCERTSTORE CertOpenStore(LPCSTR storeProvider, DWORD /*encodingType*/, HCRYPTPROV_LEGACY /*prov*/,
                         DWORD flags, const void* para) {
  std::lock_guard<std::recursive_mutex> lock(Lock());
  // The provider is a small number passed in a string pointer's place, so it is compared as an
  // integer and never read as text.
  const auto provider = reinterpret_cast<std::uintptr_t>(storeProvider);
  Store* s = nullptr;
  if (provider == CERT_STORE_PROV_MEMORY) {
    s = NewMemoryStore();
  } else if (provider == CERT_STORE_PROV_SYSTEM_A) {
    s = OpenSystemStore(para ? static_cast<const char*>(para) : "", flags);
  } else if (provider == CERT_STORE_PROV_SYSTEM_W) {
    s = OpenSystemStore(Utf16ToUtf8(static_cast<const char16_t*>(para)), flags);
  } else {
    SetLastError(ERROR_FILE_NOT_FOUND);
  }
  if (!s) return nullptr;
  s->handles = 1;
  return s;
}

// Drops one handle. Contexts still held keep the store and its certificates alive, and the last
// one freed then deletes it.
BOOL CertCloseStore(HCERTSTORE store, DWORD /*flags*/) {
  if (!store) return TRUE;
  std::lock_guard<std::recursive_mutex> lock(Lock());
  Store* s = static_cast<Store*>(store);
  if (s->handles > 0) --s->handles;
  MaybeFree(s);
  return TRUE;
}

// Continues after previous, and always frees it, even when the store is null or nothing is found.
// A caller can thus loop by passing back each result, but must duplicate a context it wants to
// keep.
PCCERT_CONTEXT CertFindCertificateInStore(HCERTSTORE store, DWORD /*encodingType*/, DWORD /*findFlags*/,
                                          DWORD findType, const void* para, PCCERT_CONTEXT previous) {
  std::lock_guard<std::recursive_mutex> lock(Lock());
  Store* s = static_cast<Store*>(store);
  if (!s) {
    if (previous) CertFreeCertificateContext(previous);
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  std::size_t start = 0;
  if (previous) {
    Cert* p = AsCert(previous);
    auto it = std::find(s->certs.begin(), s->certs.end(), p);
    // A previous certificate that has since been deleted or replaced has no position left, so the
    // search ends there instead of starting over.
    start = it == s->certs.end() ? s->certs.size() : std::size_t(it - s->certs.begin()) + 1;
  }
  Cert* found = nullptr;
  for (std::size_t i = start; i < s->certs.size() && !found; ++i)
    if (Matches(s->certs[i], findType, para)) found = s->certs[i];
  // The new context is handed out before the old one is freed. If the store's handles are already
  // closed, previous may be all that keeps it alive, and freeing it first would delete the store
  // along with found.
  PCCERT_CONTEXT result = found ? Hand(found) : nullptr;
  if (previous) CertFreeCertificateContext(previous);
  if (!result) SetLastError(CRYPT_E_NOT_FOUND);
  return result;
}

PCCERT_CONTEXT CertEnumCertificatesInStore(HCERTSTORE store, PCCERT_CONTEXT previous) {
  return CertFindCertificateInStore(store, 0, 0, CERT_FIND_ANY, nullptr, previous);
}

namespace {

// Takes ownership of fresh on every path: it is either inserted or deleted. Two certificates are
// the same when their DER bytes are equal. For a duplicate the disposition decides between
// failing, keeping the old one, replacing it or adding a second; without a duplicate, each valid
// disposition simply inserts.
BOOL AddCert(Store* s, Cert* fresh, const std::map<DWORD, std::vector<BYTE>>* props, DWORD disposition,
             PCCERT_CONTEXT* added) {
  if (added) *added = nullptr;
  if (s->readOnly) {
    delete fresh;
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  Cert* existing = nullptr;
  for (Cert* c : s->certs)
    if (c->der == fresh->der) {
      existing = c;
      break;
    }
  Cert* result = nullptr;
  switch (disposition) {
    case CERT_STORE_ADD_NEW:
      if (existing) {
        delete fresh;
        SetLastError(CRYPT_E_EXISTS);
        return FALSE;
      }
      break;
    case CERT_STORE_ADD_USE_EXISTING:
      if (existing) {
        delete fresh;
        result = existing;
        if (props)
          for (const auto& [id, v] : *props) existing->props.emplace(id, v);
        SaveCert(s, existing);
      }
      break;
    case CERT_STORE_ADD_REPLACE_EXISTING:
    case CERT_STORE_ADD_ALWAYS:
      break;
    case CERT_STORE_ADD_REPLACE_EXISTING_INHERIT_PROPERTIES:
      // The old properties are the starting point, and those that come with the new certificate
      // are laid over them below, so here the new values win.
      if (existing) fresh->props = existing->props;
      break;
    default:
      delete fresh;
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
  }
  if (!result) {
    if (props)
      for (const auto& [id, v] : *props) fresh->props[id] = v;
    const bool replace = existing && disposition != CERT_STORE_ADD_ALWAYS;
    Insert(s, fresh, replace ? existing : nullptr);
    result = fresh;
  }
  if (added) *added = Hand(result);
  return TRUE;
}

}  // namespace

BOOL CertAddCertificateContextToStore(HCERTSTORE store, PCCERT_CONTEXT context, DWORD disposition,
                                      PCCERT_CONTEXT* added) {
  if (added) *added = nullptr;
  if (!store || !context) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::lock_guard<std::recursive_mutex> lock(Lock());
  Cert* src = AsCert(context);
  // Parsed again from the bytes, so the certificate in the target store shares no memory with the
  // source, which may belong to a store that is closed sooner.
  Cert* fresh = MakeCert(src->der.data(), DWORD(src->der.size()));
  if (!fresh) {
    SetLastError(CRYPT_E_ASN1_BADTAG);
    return FALSE;
  }
  // A copy, because the source may itself be the existing certificate in the target store, and
  // AddCert would then walk the very map it is adding to.
  const auto props = src->props;
  return AddCert(static_cast<Store*>(store), fresh, &props, disposition, added);
}

BOOL CertAddEncodedCertificateToStore(HCERTSTORE store, DWORD /*encodingType*/, const BYTE* encoded,
                                      DWORD count, DWORD disposition, PCCERT_CONTEXT* added) {
  if (added) *added = nullptr;
  if (!store) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::lock_guard<std::recursive_mutex> lock(Lock());
  Cert* fresh = MakeCert(encoded, count);
  if (!fresh) {
    SetLastError(CRYPT_E_ASN1_BADTAG);
    return FALSE;
  }
  return AddCert(static_cast<Store*>(store), fresh, nullptr, disposition, added);
}

// Frees the caller's context whether or not the deletion succeeds, so it must not be used
// afterwards; a caller in an enumeration duplicates it first. Deleting one that has already left
// its store succeeds.
BOOL CertDeleteCertificateFromStore(PCCERT_CONTEXT context) {
  if (!context) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::lock_guard<std::recursive_mutex> lock(Lock());
  Cert* c = AsCert(context);
  Store* s = c->store;
  BOOL ok = TRUE;
  if (!c->member) {
    // Already gone from the store.
  } else if (s->readOnly) {
    SetLastError(ERROR_ACCESS_DENIED);
    ok = FALSE;
  } else {
    // The file goes first: if it cannot be removed, the certificate stays a member and memory
    // still agrees with the folder. A file that is already gone counts as removed.
    if (!c->file.empty() && ::unlink(c->file.c_str()) != 0 && errno != ENOENT) {
      SetLastError(ERROR_ACCESS_DENIED);
      ok = FALSE;
    } else {
      s->certs.erase(std::remove(s->certs.begin(), s->certs.end(), c), s->certs.end());
      c->member = false;
      // Parked here because the caller's reference is still open. The free below deletes it if
      // that was the last one.
      s->removed.push_back(c);
    }
  }
  CertFreeCertificateContext(context);
  return ok;
}

// The X509 stays owned by the context: the caller must not free it, and needs X509_up_ref to keep
// it beyond the context's life.
X509* CertContextX509(PCCERT_CONTEXT context) {
  return context ? AsCert(context)->x509 : nullptr;
}

}  // namespace crypt32
