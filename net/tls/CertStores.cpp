// Client certificates: opening stores, PFX and PEM imports, the current store and
// the selection of ClientCert by subject or by its encoded bytes.
#include "net/tls/CertStores.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "net/core/Wsock.h"
#include "net/tls/CertLibrary.h"
#include "net/tls/Pem.h"

using namespace crypt32;

namespace {

constexpr DWORD kEncoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;
constexpr DWORD kSubjectForm = CERT_X500_NAME_STR | CERT_NAME_STR_NO_PLUS_FLAG;
// The transient PFX of a PEM import never leaves the process.
constexpr char kTransientPassword[] = "~";

// The key containers each PFX import made, by the store it made. A store that is
// disposed of deletes these and no others.
struct ImportedKey {
  std::u16string container, provider;
  DWORD provType = 0, flags = 0;
};
std::mutex importsLock;
std::map<void*, std::vector<ImportedKey>>& Imports() {
  static std::map<void*, std::vector<ImportedKey>> m;
  return m;
}

bool KeyProvInfoOf(PCCERT_CONTEXT cert, ImportedKey& out) {
  alignas(CRYPT_KEY_PROV_INFO) BYTE buf[528];
  DWORD size = sizeof buf;
  if (!CWsock::CertGetCertificateContextProperty(cert, CERT_KEY_PROV_INFO_PROP_ID, buf, &size)) return false;
  const auto* info = reinterpret_cast<const CRYPT_KEY_PROV_INFO*>(buf);
  out.container = info->pwszContainerName ? info->pwszContainerName : u"";
  out.provider = info->pwszProvName ? info->pwszProvName : u"";
  out.provType = info->dwProvType;
  out.flags = info->dwFlags;
  return true;
}

void SetErrorText(CWsock& s, const char* head, DWORD value, const char* tail) {
  s.Message.SetText(head);
  s.Message.AppendText(crypt32::ErrorText(value).c_str());
  s.Message.AppendText(tail);
}

// The subject of a certificate in the X.500 form, at most `size` bytes with the terminator.
void SubjectText(PCCERT_CONTEXT cert, DynStr20& out, DWORD size) {
  std::vector<char> buf(size, 0);
  CWsock::CertNameToStrA(cert->dwCertEncodingType, &cert->pCertInfo->Subject, kSubjectForm, buf.data(), size);
  out.SetText(buf.data());
}

// ClientCert := a new reference to `cert` (none only clears) with its subject in
// SSLCertSubject; the old one released when asked.
void SetClientCert(CWsock& s, PCCERT_CONTEXT cert, bool releaseOld) {
  s.SSLCertSubject.Set(0);
  if (releaseOld && s.ClientCert)
    CWsock::CertFreeCertificateContext(static_cast<PCCERT_CONTEXT>(s.ClientCert));
  s.ClientCert = nullptr;
  if (!cert) return;
  s.ClientCert = const_cast<CERT_CONTEXT*>(CWsock::CertDuplicateCertificateContext(cert));
  SubjectText(cert, s.SSLCertSubject, 2000);
}

void ReleaseClientCert(CWsock& s) {
  if (s.ClientCert) CWsock::CertFreeCertificateContext(static_cast<PCCERT_CONTEXT>(s.ClientCert));
  s.ClientCert = nullptr;
}

// The end of a search: the found certificate selected, or the not-found text.
int FinishSearch(CWsock& s, void* store, PCCERT_CONTEXT found) {
  SetClientCert(s, found, true);
  if (found) {
    SubjectText(found, s.SSLCertSubject, 2000);
    CWsock::CertFreeCertificateContext(found);
    if (store != s.CurrentStore) CWsock::CertCloseStore(store, 0);
    return 0;
  }
  const DWORD error = GetLastError();
  if (store != s.CurrentStore) CWsock::CertCloseStore(store, 0);
  SetErrorText(s, "The certificate could not be found (", error, ").");
  s.SSLCertSubject.Set(0);
  return 0;
}

// What the code of a failed opening of the settings' store means for the kind of
// store the settings name; empty where the code's own text says enough.
std::string StoreFailureWords(const CWsock& s, DWORD error) {
  const std::string name(s.SSLCertStore.Data(), s.SSLCertStore.Length());
  switch (s.SSLCertStoreType) {
    case 0:  // sstUser
    case 1: {  // sstMachine
      const std::string store = (s.SSLCertStoreType == 0 ? "the user's store \"" : "the machine's store \"") + name + "\"";
      if (error == ERROR_FILE_NOT_FOUND) return store + " does not exist";
      if (error == ERROR_ACCESS_DENIED) return store + " cannot be read";
      return "";
    }
    case 2:  // sstPFXFile
      if (error == ERROR_FILE_NOT_FOUND) return "the PFX file \"" + name + "\" does not exist";
      if (error == ERROR_ACCESS_DENIED) return "the PFX file \"" + name + "\" cannot be read";
      if (error == CRYPT_E_BAD_ENCODE) return "the file \"" + name + "\" is not a PFX";
      return "";
    case 3:  // sstPFXBlob: the bytes themselves are never shown
      return error == CRYPT_E_BAD_ENCODE ? "the bytes are not a PFX" : "";
    case 4:  // sstPEMKey: nor is the text, which holds a private key
      if (error == CRYPT_E_ASN1_BADTAG) return "the PEM text holds no certificate that can be read";
      if (error == NTE_NO_KEY) return "the PEM text holds no private key for the certificate";
      if (error == NTE_BAD_TYPE) return "the PEM text's private key is not an \"RSA PRIVATE KEY\"";
      if (error == NTE_BAD_KEY) return "the PEM text's private key cannot be read";
      // The export of certificate and key refuses a key of another certificate.
      if (error == NTE_BAD_DATA) return "the PEM text's private key does not belong to its certificate";
      return "";
    default:
      return "the store type " + std::to_string(s.SSLCertStoreType) + " is unknown";
  }
}

int StoreNotOpened(CWsock& s) {
  const DWORD error = GetLastError();
  std::string text = crypt32::ErrorText(error);
  const std::string words = StoreFailureWords(s, error);
  // A code that already carries its words keeps them.
  if (!words.empty() && text.find(':') == std::string::npos) text += ": " + words;
  s.Message.SetText(("The certificate store could not be opened (" + text + ").").c_str());
  return kStoreNotOpened;
}

// The bit length of a big-endian unsigned integer (leading zero bytes skipped).
std::int32_t BitLength(const DynStr& n) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(n.Data());
  std::uint32_t i = 0;
  while (i < n.Length() && p[i] == 0) ++i;
  if (i == n.Length()) return 0;
  std::int32_t bits = std::int32_t(n.Length() - i) * 8;
  for (std::uint8_t top = p[i]; !(top & 0x80); top <<= 1) --bits;
  return bits;
}

// Overwrites the strings' bytes when the scope ends: they held private key numbers.
class Wipe {
 public:
  explicit Wipe(std::initializer_list<DynStrTemplate<99>*> strings) : strings_(strings) {}
  ~Wipe() {
    for (DynStrTemplate<99>* s : strings_) std::memset(s->Data(), 0, s->Length());
  }

 private:
  std::vector<DynStrTemplate<99>*> strings_;
};

}  // namespace

int PemKeyBlob(const char* text, std::uint32_t length, DynStr& blob) {
  DynStrPEM der;
  ASNWrap key;
  // 0 version, 1 modulus, 2 public exponent, 3 private exponent, 4 prime1,
  // 5 prime2, 6 exponent1, 7 exponent2, 8 coefficient.
  DynStr field[9];
  const Wipe wipe{&der, &key, &field[3], &field[4], &field[5], &field[6], &field[7], &field[8]};
  if (int rc = der.Extract("RSA PRIVATE KEY", text, length)) return rc;
  if (int rc = key.Set(der.Length(), der.Data())) return rc;
  if (int rc = key.StripHeader(nullptr)) return rc;
  std::int32_t exponent = 0;
  for (int i : {0, 1, 3, 4, 5, 6, 7, 8})
    if (int rc = key.ElementAt(i, field[i], nullptr)) return rc;
  if (int rc = key.ElementInteger(2, &exponent, nullptr)) return rc;
  // The fields are sized from the modulus's own bit length, so keys of any size
  // (768, 1280 bits ...) keep every byte.
  const std::int32_t bits = BitLength(field[1]);
  if (bits == 0) return der_error::kMalformed;
  const std::int32_t full = (bits + 7) / 8, half = (bits + 15) / 16;
  const std::uint8_t head[] = {0x07, 0x02, 0x00, 0x00, 0x00, 0xA4, 0x00, 0x00, 'R', 'S', 'A', '2'};
  std::uint8_t numbers[8];
  for (int i = 0; i < 4; ++i) {
    numbers[i] = std::uint8_t(std::uint32_t(bits) >> (8 * i));
    numbers[4 + i] = std::uint8_t(std::uint32_t(exponent) >> (8 * i));
  }
  blob.Set(0);
  int rc = 0;
  if ((rc = blob.Append(head, sizeof head)) || (rc = blob.Append(numbers, sizeof numbers))) return rc;
  const struct {
    int element;
    std::int32_t size;
  } layout[] = {{1, full}, {4, half}, {5, half}, {6, half}, {7, half}, {8, half}, {3, full}};
  for (const auto& f : layout)
    if ((rc = blob.AppendReversed(field[f.element].Data(), std::int32_t(field[f.element].Length()), f.size)))
      return rc;
  return 0;
}

void* CWsock::OpenCertStore(const char* bytes, std::uint32_t length, std::int32_t type, const char* password,
                            bool readOnly) {
  if (!bytes || length == 0) return nullptr;
  const DWORD ro = readOnly ? CERT_STORE_READONLY_FLAG : 0;
  switch (type) {
    case 0:  // sstUser
      return CertOpenStore(StoreProvider(CERT_STORE_PROV_SYSTEM_A), 0, 0,
                           CERT_SYSTEM_STORE_CURRENT_USER | CERT_STORE_OPEN_EXISTING_FLAG | ro, bytes);
    case 1:  // sstMachine
      return CertOpenStore(StoreProvider(CERT_STORE_PROV_SYSTEM_A), 0, 0,
                           CERT_SYSTEM_STORE_LOCAL_MACHINE | CERT_STORE_OPEN_EXISTING_FLAG | ro, bytes);
    case 2:  // sstPFXFile
      return LoadPFXFile(bytes, password);
    case 3:  // sstPFXBlob
      return LoadPFXBlob(bytes, length, password);
    case 4:  // sstPEMKey
      return LoadPEMKey(bytes, length);
    default:
      SetLastError(ERROR_INVALID_PARAMETER);
      return nullptr;
  }
}

void* CWsock::LoadPFXFile(const char* fileName, const char* password) {
  const int fd = ::open(fileName, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    SetLastError(errno == ENOENT || errno == ENOTDIR ? ERROR_FILE_NOT_FOUND : ERROR_ACCESS_DENIED);
    return nullptr;
  }
  struct stat st {};
  DynStr bytes;
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size < 0x7FFFFFFF &&
            bytes.Set(std::uint32_t(st.st_size)) == 0;
  std::uint32_t got = 0;
  while (ok && got < bytes.Length()) {
    const ssize_t n = ::read(fd, bytes.Data() + got, bytes.Length() - got);
    if (n <= 0)
      ok = false;
    else
      got += std::uint32_t(n);
  }
  ::close(fd);
  if (!ok) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  return LoadPFXBlob(bytes.Data(), bytes.Length(), password);
}

void* CWsock::LoadPFXBlob(const char* bytes, std::uint32_t length, const char* password) {
  DynStrW pass;
  pass.SetText(password ? password : "");
  CRYPT_DATA_BLOB blob;
  blob.cbData = length;
  blob.pbData = reinterpret_cast<BYTE*>(const_cast<char*>(bytes));
  HCERTSTORE store = PFXImportCertStore(&blob, pass.WideText(), CRYPT_EXPORTABLE);
  if (!store) store = PFXImportCertStore(&blob, pass.WideText(), CRYPT_EXPORTABLE | CRYPT_MACHINE_KEYSET);
  // The import's failure stays the last error, whatever disposing of the old store leaves.
  const DWORD error = GetLastError();
  SetCurrentStore(store, true);
  SetLastError(error);
  if (store) {
    // What this import made, so that disposing of the store deletes exactly that.
    std::vector<ImportedKey> made;
    for (PCCERT_CONTEXT c = nullptr;
         (c = CertFindCertificateInStore(store, kEncoding, 0, CERT_FIND_ANY, nullptr, c));) {
      ImportedKey k;
      if (KeyProvInfoOf(c, k)) made.push_back(k);
    }
    std::lock_guard<std::mutex> lock(importsLock);
    Imports()[store] = std::move(made);
  }
  return store;
}

void* CWsock::SetCurrentStore(void* store, bool dispose) {
  if (CurrentStore && dispose && CurrentStore != store) DisposeStore(CurrentStore);
  CurrentStore = store;
  return store;
}

int CWsock::DisposeStore(void* store) {
  if (!store) return 1;
  // The key containers its import made, as recorded then; any other store (a system
  // store made current, say) loses neither a certificate nor a key.
  std::vector<ImportedKey> made;
  {
    std::lock_guard<std::mutex> lock(importsLock);
    auto it = Imports().find(store);
    if (it != Imports().end()) {
      made = std::move(it->second);
      Imports().erase(it);
    }
  }
  for (const ImportedKey& k : made) {
    HCRYPTPROV prov = 0;
    CryptAcquireContextU(&prov, k.container.c_str(), k.provider.c_str(), k.provType,
                         CRYPT_DELETEKEYSET | (k.flags & CRYPT_MACHINE_KEYSET));
  }
  CertCloseStore(store, 0);
  return 1;
}

int CWsock::DecodeCert(void*& slot, const char* bytes, std::uint32_t length) {
  if (slot) CertFreeCertificateContext(static_cast<PCCERT_CONTEXT>(slot));
  slot = nullptr;
  if (!bytes || length == 0) return 0;
  DynStrPEM der;
  if (int rc = der.Extract("CERTIFICATE", bytes, length)) return rc;
  slot = const_cast<CERT_CONTEXT*>(
      CertCreateCertificateContext(kEncoding, reinterpret_cast<const BYTE*>(der.Data()), der.Length()));
  if (!slot) {
    SetErrorText(*this, "The certificate could not be decoded (error ", GetLastError(), ").");
    return kCertNotDecoded;
  }
  return 0;
}

void* CWsock::LoadPEMKey(const char* text, std::uint32_t length) {
  char container[64];
  std::snprintf(container, sizeof container, "pem_key_%llu_%llu",
                static_cast<unsigned long long>(msg::GetTickCount64()),
                static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(text)));
  CryptProv prov;
  HCERTSTORE memory = nullptr;
  CAPIBlob pfx;
  // Each stop before the PFX import leaves a code that says what the text lacks.
  bool ok = DecodeCert(ClientCert, text, length) == 0 && ClientCert;
  if (!ok) SetLastError(CRYPT_E_ASN1_BADTAG);
  DynStr blob;
  if (ok && PemKeyBlob(text, length, blob) != 0) {
    ok = false;
    const std::string_view pem(text, length);
    SetLastError(pem.find("RSA PRIVATE KEY") != std::string_view::npos ? NTE_BAD_KEY
                 : pem.find("PRIVATE KEY") != std::string_view::npos    ? NTE_BAD_TYPE
                                                                        : NTE_NO_KEY);
  }
  ok = ok && prov.Acquire(container, "", PROV_RSA_FULL, 0) == 0;
  if (ok && !crypt32::CryptImportKey(prov.Prov, reinterpret_cast<const BYTE*>(blob.Data()), blob.Length(), 0,
                                     CRYPT_EXPORTABLE, &prov.Key)) {
    ok = false;
    SetLastError(NTE_BAD_KEY);  // numbers that make no key
  }
  std::memset(blob.Data(), 0, blob.Length());
  if (ok) {
    DynStrW name;
    name.SetText(container);
    CRYPT_KEY_PROV_INFO info;
    info.pwszContainerName = const_cast<char16_t*>(name.WideText());
    info.pwszProvName = const_cast<char16_t*>(u"");
    info.dwProvType = PROV_RSA_FULL;
    info.dwKeySpec = AT_KEYEXCHANGE;
    ok = CertSetCertificateContextProperty(static_cast<PCCERT_CONTEXT>(ClientCert),
                                           CERT_KEY_PROV_INFO_PROP_ID, 0, &info);
  }
  if (ok) {
    SSLCertSubject.SetText("*");
    memory = CertOpenStore(StoreProvider(CERT_STORE_PROV_MEMORY), 0, 0, 0, nullptr);
    ok = memory && CertAddCertificateContextToStore(memory, static_cast<PCCERT_CONTEXT>(ClientCert),
                                                    CERT_STORE_ADD_REPLACE_EXISTING, nullptr);
  }
  DynStrW pass;
  pass.SetText(kTransientPassword);
  // The blob is sized by asking the export first: a fixed 3000 bytes would refuse
  // keys of 4096 bits.
  CRYPT_DATA_BLOB size;
  ok = ok && PFXExportCertStore(memory, &size, pass.WideText(), EXPORT_PRIVATE_KEYS);
  ok = ok && pfx.Allocate(size.cbData) == 0;
  ok = ok && PFXExportCertStore(memory, &pfx.Blob, pass.WideText(), EXPORT_PRIVATE_KEYS);
  // Why it stopped outlives the clean-up (deleting the container sets codes of its own).
  const DWORD error = GetLastError();
  if (memory) CertCloseStore(memory, 0);
  prov.Acquire(container, "", PROV_RSA_FULL, CRYPT_DELETEKEYSET);
  if (!ok) {
    SetLastError(error);
    return nullptr;
  }
  void* store = LoadPFXBlob(pfx.Data(), pfx.Blob.cbData, kTransientPassword);
  // Under its fixed pass phrase the transient PFX is as good as a plain key.
  std::memset(pfx.Data(), 0, pfx.Length());
  return store;
}

int CWsock::SelectCertBySubject(bool readOnly) {
  ReleaseClientCert(*this);
  if (SSLCertStore.Length() == 0 || SSLCertSubject.Length() == 0) return 0;
  Message.Set(0);
  void* store = OpenCertStore(SSLCertStore.Data(), SSLCertStore.Length(), SSLCertStoreType,
                              SSLCertStorePassword.Data(), readOnly);
  if (!store) return StoreNotOpened(*this);
  // The subject is copied: the search rewrites SSLCertSubject.
  const std::string subject(SSLCertSubject.Data(), SSLCertSubject.Length());
  return FindCertBySubject(store, subject.c_str());
}

int CWsock::FindCertBySubject(void* store, const char* subject) {
  if (!subject || !*subject) return 0;
  const std::string wanted(subject);
  ReleaseClientCert(*this);
  Message.Set(0);
  PCCERT_CONTEXT found = nullptr;
  if (wanted[0] != '*') {
    BYTE name[2000];
    DWORD size = sizeof name;
    if (CertStrToNameA(kEncoding, wanted.c_str(), CERT_OID_NAME_STR, nullptr, name, &size, nullptr)) {
      CERT_NAME_BLOB blob;
      blob.cbData = size;
      blob.pbData = name;
      found = CertFindCertificateInStore(store, kEncoding, 0, CERT_FIND_SUBJECT_NAME, &blob, nullptr);
    }
  }
  for (PCCERT_CONTEXT c = nullptr;
       !found && (c = CertFindCertificateInStore(store, kEncoding, 0, CERT_FIND_ANY, nullptr, c));) {
    if (wanted == "*") {
      found = c;
      break;
    }
    char text[999] = {};
    CertNameToStrA(c->dwCertEncodingType, &c->pCertInfo->Subject, kSubjectForm, text, sizeof text);
    if (wanted == text) {
      found = c;
      break;
    }
  }
  if (!found)
    found = CertFindCertificateInStore(store, kEncoding, 0, CERT_FIND_SUBJECT_STR_A, wanted.c_str(), nullptr);
  return FinishSearch(*this, store, found);
}

int CWsock::SelectCertByEncoded(bool readOnly) {
  if (SSLCertStore.Length() == 0) return 0;
  SSLCertSubject.Set(0);
  if (!ClientCert) return 0;
  Message.Set(0);
  void* store = OpenCertStore(SSLCertStore.Data(), SSLCertStore.Length(), SSLCertStoreType,
                              SSLCertStorePassword.Data(), readOnly);
  if (!store) return StoreNotOpened(*this);
  const auto* mine = static_cast<PCCERT_CONTEXT>(ClientCert);
  PCCERT_CONTEXT found = nullptr;
  for (PCCERT_CONTEXT c = nullptr;
       (c = CertFindCertificateInStore(store, kEncoding, 0, CERT_FIND_ANY, nullptr, c));) {
    if (c->cbCertEncoded == mine->cbCertEncoded &&
        std::memcmp(c->pbCertEncoded, mine->pbCertEncoded, c->cbCertEncoded) == 0) {
      found = c;
      break;
    }
  }
  return FinishSearch(*this, store, found);
}
