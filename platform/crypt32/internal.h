#pragma once
// The objects behind the certificate library's handles, shared by its units.
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <openssl/evp.h>
#include <openssl/x509.h>

#include "platform/crypt32/crypt32.h"

namespace crypt32::detail {

// The most key-derivation iterations a PFX may ask for, of its MAC or of any of its
// encryptions. The usual tools write 2,048 to 600,000; the count is the file's own
// word, and a file asking for billions would hold the thread for hours.
constexpr std::int64_t kMaxPfxIterations = 1000000;

struct Store;
struct Prov;
void ReleaseProv(Prov* p);

// A certificate context. The platform's record comes first, so a PCCERT_CONTEXT is
// a pointer to the whole object.
struct Cert {
  CERT_CONTEXT ctx;
  CERT_INFO info;
  Store* store = nullptr;
  int refs = 0;          // references handed out (the store's own membership is not counted)
  bool member = true;    // false once deleted from its store
  X509* x509 = nullptr;
  std::vector<BYTE> der;
  std::vector<BYTE> serial;   // little-endian
  std::vector<BYTE> issuer, subject, keyParams, keyBits, sigParams;
  std::string sigOid, keyOid;
  std::vector<std::string> extOids;
  std::vector<std::vector<BYTE>> extValues;
  std::vector<CERT_EXTENSION> exts;
  std::map<DWORD, std::vector<BYTE>> props;  // 2 in its packed form; 3, 4, 6 are computed
  std::string file;  // its file in a system store's folder
  std::uintptr_t cachedProv = 0;  // CryptAcquireCertificatePrivateKey's, kept with the certificate

  ~Cert();
};

struct Store {
  int handles = 0;      // open handles
  int outstanding = 0;  // context references of its certificates still held
  bool readOnly = false;
  std::string dir;      // a system store's folder; empty for a memory store
  std::vector<Cert*> certs;    // in insertion order
  std::vector<Cert*> removed;  // deleted but still referenced
};

// One lock over every store, context, provider and key.
std::recursive_mutex& Lock();

Cert* AsCert(PCCERT_CONTEXT context);
// A new certificate object of the DER bytes (not yet in a store), or none.
Cert* MakeCert(const BYTE* der, DWORD count);
// A reference for the caller.
PCCERT_CONTEXT Hand(Cert* cert);
Store* NewMemoryStore();
// Puts a certificate object into a store (last); writes its file in a system store.
void Insert(Store* store, Cert* cert, Cert* replacing);
// Frees the store when no handle and no context reference is left.
void MaybeFree(Store* store);

// Property 2 packed: provider type, flags, key spec, then the two names as UTF-16.
std::vector<BYTE> PackKeyProvInfo(const CRYPT_KEY_PROV_INFO& info);
struct KeyProvInfo {
  std::u16string container, provider;
  DWORD provType = 0, flags = 0, keySpec = 0;
};
bool UnpackKeyProvInfo(const std::vector<BYTE>& packed, KeyProvInfo& out);

// Folders: the store root ($TM_CERTSTORE_DIR or the config folder's "certstores").
std::string StoreRoot();
std::string LocationDir(bool machine);
// The certificates of a system store's folder, read-only, for chain building;
// none when the folder does not exist.
std::vector<X509*> ReadSystemStore(bool machine, const char* name);

// A provider context and a key handle (HCRYPTPROV and HCRYPTKEY point at them).
struct Prov {
  int refs = 1;
  bool verifyOnly = false;
  bool machine = false;
  std::u16string container;
  std::vector<std::string> enumerated;  // PP_ENUMCONTAINERS: the names, read at CRYPT_FIRST
  std::size_t enumNext = 0;
};

struct Key {
  Prov* prov = nullptr;
  EVP_PKEY* pkey = nullptr;
  DWORD spec = AT_KEYEXCHANGE;
  bool exportable = true;
};

using ContainerId = std::pair<bool, std::u16string>;
// Containers a PFX import made, by (machine, name).
std::map<ContainerId, EVP_PKEY*>& MemoryContainers();
// The file of a container on disk.
std::string ContainerFile(const std::u16string& name, bool machine);
bool FileExists(const std::string& path);
bool ContainerExists(const std::u16string& name, bool machine);
// A key handle owning `pkey` and a reference to the provider context.
HCRYPTKEY NewKey(Prov* p, EVP_PKEY* pkey, DWORD spec);
void ReleaseProv(Prov* p);
// The key of a container on disk as PKCS#8 (a signature key carries the key usage
// attribute digitalSignature, as openssl pkcs12 -keysig writes it); a key that may
// not be exported has its file read-only. False when it cannot be written.
bool WriteContainerKey(const std::u16string& name, bool machine, EVP_PKEY* key, DWORD spec, bool exportable);
// The key of the context's container, in memory or on disk.
bool PutContainerKey(Prov* p, EVP_PKEY* key, DWORD spec, bool exportable);
// What a container's key is: its spec and whether it may be exported. False when
// the container holds no key.
// A store or container name from its escaped file name (%XX).
std::string UnescapeName(const std::string& escaped);
bool ContainerKeyFacts(const std::u16string& name, bool machine, DWORD* spec, bool* exportable);

// Key containers: the private key of a container, a new reference or none.
EVP_PKEY* ContainerKey(const std::u16string& container, bool machine);
// Places a key in a new in-memory container (PFX import); the name is returned.
std::u16string NewMemoryContainer(EVP_PKEY* key, bool machine);

std::string Utf16ToUtf8(const char16_t* text);
std::u16string Utf8ToUtf16(const std::string& text);

// The platform's output buffer rule: without a buffer the size is reported (TRUE);
// a buffer too small gets ERROR_MORE_DATA and the size needed (FALSE); else the bytes.
BOOL CopyOut(const void* bytes, std::size_t count, void* out, DWORD* size);

// Writes a file of `mode` (the owner's alone) through a new staging file and a
// rename (platform::StagedFile); false on failure.
bool WritePrivateFile(const std::string& path, const void* bytes, std::size_t count, unsigned mode = 0600);
bool MakePrivateDirs(const std::string& path);

}  // namespace crypt32::detail
