// The certificate manager's object, its listings and settings, and the fields of
// the selected certificate.
#include "net/certmgr/CertMgr.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "net/certmgr/CertMgrText.h"
#include "net/core/Encoders.h"
#include "net/tls/Oid.h"
#include "net/tls/Pem.h"

using namespace crypt32;
using certmgr_text::Ansi;
using certmgr_text::kEncoding;
using certmgr_text::kNameForm;

// Starts with the default provider, so that keys can be made without setting CSP first.
CCertMgr::CCertMgr() { CSP.SetText(kDefaultCSP); }

CCertMgr::~CCertMgr() {
  WipePrivateKeyText();
  // The selection and the current store go with the object.
  Select(nullptr);
  SetCurrentStore(nullptr, true);
}

// Lends out the selected certificate without adding a reference: callers must not free it, and it
// is good until the selection changes. A context without certificate data counts as no selection,
// so callers may use pCertInfo after the null check.
PCCERT_CONTEXT CCertMgr::Selected() const {
  const auto* c = static_cast<PCCERT_CONTEXT>(ClientCert);
  return c && c->pCertInfo ? c : nullptr;
}

// Takes over the caller's reference and frees the old one. Whoever wants to keep a reference must
// pass a duplicate, as FinishAdd does. Null clears the selection.
void CCertMgr::Select(PCCERT_CONTEXT cert) {
  if (ClientCert) CertFreeCertificateContext(static_cast<PCCERT_CONTEXT>(ClientCert));
  ClientCert = const_cast<CERT_CONTEXT*>(cert);
}

// Sets the message with the system's error text in brackets and returns the code, so that callers
// can fail in one statement. The last error is read first, before the work on the message could
// change it.
int CCertMgr::Fail(int code, const char* text) {
  const std::string error = crypt32::ErrorText(GetLastError());
  Message.SetText(text);
  Message.AppendText(" (error ");
  Message.AppendText(error.c_str());
  Message.AppendText(").");
  return code;
}

// For failures that the code finds itself, where the system's last error would say nothing useful.
int CCertMgr::FailPlain(int code, const char* text) {
  Message.SetText(text);
  return code;
}

// Empties the cached texts and puts validity and key length back to 365 days and 1024 bits, so
// values set earlier through Config are lost. The selection, Message and CertKeyType stay.
void CCertMgr::ClearFields() {
  // A listing that is still running sees this at its next check and stops.
  RunningAction = 0;
  for (DynStr* s : {&EffectiveText, &ExpirationText, &SubjectText, &IssuerText, &PublicKeyText, &PrivateKeyText,
                    &SerialText, &UsageText, &MD5Text, &SHA1Text})
    s->Set(0);
  WipePrivateKeyText();
  VersionText[0] = 0;
  CertValidityTime = 365;
  CertKeyLength = 1024;
  ListText.Set(0);
}

// Called once for each store that CertEnumSystemStore finds, with the object passed through arg.
// The name is cut to 999 characters, then goes to ListText and to the event.
BOOL CCertMgr::StoreNameToAnsi(const void* systemStore, DWORD /*flags*/, void* /*storeInfo*/, void* /*reserved*/,
                               void* arg) {
  auto* self = static_cast<CCertMgr*>(arg);
  std::string name = Ansi(static_cast<const char16_t*>(systemStore));
  if (name.size() > 999) name.resize(999);
  self->ListText.AppendText(name.c_str());
  self->ListText.AppendText("\r\n");
  self->FireStoreList(name.c_str());
  // The handler of the event may have stopped the action; returning FALSE then ends the
  // enumeration.
  return self->RunningAction != 0 ? TRUE : FALSE;
}

// Runs one listing and reports its entries both in ListText and as events. Handlers run in the
// middle of it and may call back into the object, which is why RunningAction serves as both the
// busy mark and the stop signal.
int CCertMgr::DoAction(int code) {
  Message.Set(0);
  ListText.Set(0);
  DynStr subject, issuer, serial, pem;
  if (subject.Set(2000) || issuer.Set(2000)) return core_error::kOutOfMemory;
  // Handled before the busy check, because stopping makes sense just while another action runs. It
  // only clears the mark; the running loop ends itself when it looks at it.
  if (code == kStop) {
    RunningAction = 0;
    return 0;
  }
  if (RunningAction != 0) return FailPlain(143, "Busy performing current action.");
  RunningAction = code;
  int rc = 0;
  void* store = nullptr;
  bool storeIsCurrent = false;
  PCCERT_CONTEXT walk = nullptr;
  // The end of every action, also when a handler's exception passes through.
  struct End {
    CCertMgr& self;
    void*& store;
    bool& storeIsCurrent;
    PCCERT_CONTEXT& walk;
    ~End() {
      self.RunningAction = 0;
      if (walk) CertFreeCertificateContext(walk);
      if (store && !storeIsCurrent) CertCloseStore(store, 0);
    }
  } end{*this, store, storeIsCurrent, walk};
  // The name and serial texts of a certificate into the local buffers.
  auto describe = [&](PCCERT_CONTEXT c) {
    CertNameToStrA(c->dwCertEncodingType, &c->pCertInfo->Subject, kNameForm, subject.Data(), 2000);
    CertNameToStrA(c->dwCertEncodingType, &c->pCertInfo->Issuer, kNameForm, issuer.Data(), 2000);
    HexReversed(c->pCertInfo->SerialNumber.pbData, c->pCertInfo->SerialNumber.cbData, serial);
    pem.Set(0);
    PEMEncode(pem, "CERTIFICATE", c->pbCertEncoded, c->cbCertEncoded);
  };
  switch (code) {
    case kListStores:
    case kListMachineStores:
      if (!CertEnumSystemStore(code == kListStores ? CERT_SYSTEM_STORE_CURRENT_USER : CERT_SYSTEM_STORE_LOCAL_MACHINE,
                               nullptr, this, StoreNameToAnsi))
        rc = Fail(279, "Error enumerating certificate stores");
      break;
    case kListCertificates:
      store = OpenCertStore(SSLCertStore.Data(), SSLCertStore.Length(), SSLCertStoreType & 0xFF,
                            SSLCertStorePassword.Data(), true);
      if (!store) {
        rc = Fail(271, "The certificate store could not be opened.");
        break;
      }
      // Settled before the first event is fired, so the clean-up does not depend on what a handler
      // does to the current store.
      storeIsCurrent = store == CurrentStore;
      // Each call frees the context passed in and returns the next one. After a full pass walk is
      // null; after a break or an exception it still holds a reference, which End frees.
      while ((walk = CertFindCertificateInStore(store, kEncoding, 0, CERT_FIND_ANY, nullptr, walk))) {
        if (RunningAction == 0) {
          rc = FailPlain(301, "Interrupted.");
          break;
        }
        describe(walk);
        DWORD size = 0;
        // Asks for the size of the key property without reading it: if it has one, the certificate
        // is linked to a private key.
        const bool hasKey = CertGetCertificateContextProperty(walk, CERT_KEY_SPEC_PROP_ID, nullptr, &size) && size;
        for (const char* part : std::initializer_list<const char*>{subject.Data(), "\t", issuer.Data(), "\t", serial.Data(), "\t"})
          ListText.AppendText(part);
        ListText.AppendText(hasKey ? "1\r\n" : "0\r\n");
        FireCertList(pem.Data(), pem.Length(), subject.Data(), issuer.Data(), serial.Data(), hasKey ? 1 : 0);
      }
      break;
    case kShowChain: {
      PCCERT_CONTEXT sel = Selected();
      // Without a selection the action succeeds and lists nothing.
      if (!sel) break;
      CERT_CHAIN_PARA para;
      PCCERT_CHAIN_CONTEXT chain = nullptr;
      // The store the certificate came from is searched too, so issuers kept beside it can be
      // found.
      if (!CertGetCertificateChain(nullptr, sel, nullptr, sel->hCertStore, &para, 0, nullptr, &chain) || !chain) {
        rc = Fail(275, "Can't get certificate chain");
        break;
      }
      // Frees the chain when the case is left, also if a handler throws.
      const std::unique_ptr<const CERT_CHAIN_CONTEXT, void (*)(PCCERT_CHAIN_CONTEXT)> held(chain,
                                                                                          CertFreeCertificateChain);
      // These are the flags of the chain as a whole. They are repeated in the line and event of
      // each element and do not tell which certificate caused an error.
      const DWORD error = chain->TrustStatus.dwErrorStatus, info = chain->TrustStatus.dwInfoStatus;
      char status[32];
      std::snprintf(status, sizeof status, "0x%x\t0x%x\r\n", unsigned(error), unsigned(info));
      for (DWORD i = 0; i < chain->cChain; ++i) {
        const CERT_SIMPLE_CHAIN* simple = chain->rgpChain[i];
        for (DWORD j = 0; j < simple->cElement; ++j) {
          describe(simple->rgpElement[j]->pCertContext);
          for (const char* part : std::initializer_list<const char*>{subject.Data(), "\t", issuer.Data(), "\t", serial.Data(), "\t", status})
            ListText.AppendText(part);
          FireCertChain(pem.Data(), pem.Length(), subject.Data(), issuer.Data(), serial.Data(), std::int32_t(error),
                        std::int32_t(info));
        }
      }
      break;
    }
    default:
      break;
  }
  return rc;
}

// Answers or sets the settings known here and hands other names to CWsock. A query clears Message
// first; setting a value leaves it alone.
int CCertMgr::Config(ConfigSetting& setting, const char** result) {
  std::int32_t* number = setting.Is("CertValidityTime") ? &CertValidityTime
                         : setting.Is("CertKeyLength")  ? &CertKeyLength
                         : setting.Is("CertKeyType")    ? &CertKeyType
                                                        : nullptr;
  // The three numeric settings differ just in the member they refer to, so one pointer serves both
  // query and change. Values are stored without a range check here.
  if (number) {
    if (setting.Query) {
      Message.Set(0);
      return AnswerNumber(*number, result);
    }
    *number = ConfigValueInt(setting.Value.Data());
    return 0;
  }
  if (setting.Is("CSP")) {
    if (setting.Query) {
      Message.Set(0);
      return AnswerText(CSP.Data(), result);
    }
    return CSP.Set(setting.Value.Length(), setting.Value.Data());
  }
  return CWsock::Config(setting, result);
}

// Fields.

int CCertMgr::EncodedPEM(const char** text, std::uint32_t* length) {
  // The PEM text is built anew from the selection on each call, and the pointer returned leads
  // into EncodedText, so it is valid until that text changes. Without a selection the result is 0
  // with an empty text. Either output may be null.
  EncodedText.Set(0);
  int rc = 0;
  if (PCCERT_CONTEXT c = Selected()) rc = PEMEncode(EncodedText, "CERTIFICATE", c->pbCertEncoded, c->cbCertEncoded);
  if (text) *text = EncodedText.Data();
  if (length) *length = EncodedText.Length();
  return rc;
}

int CCertMgr::SelectEncoded(const char* bytes, std::uint32_t length) {
  // Decodes the bytes into the selection, then looks for the same certificate in a store, where it
  // may come with its private key.
  if (DecodeCert(ClientCert, bytes, length) == 0 && ClientCert) SelectCertByEncoded(true);
  // A readable subject is taken as proof that a certificate is selected. An empty one leads to the
  // second try below.
  if (*Subject()) return 0;
  // The certificate stands alone, outside any store.
  ClearFields();
  SSLCertStore.Set(0);
  SelectCertBySubject(true);
  // Decoded again because the steps before it reset the fields and the selection by subject.
  return DecodeCert(ClientCert, bytes, length);
}

// Gives local time in the form 01-Jan-1970 00:00:00. If the time can't be converted, the text
// stays empty.
const char* CCertMgr::DateText(const FILETIME& time, DynStr& out) {
  static const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                  "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  out.Set(0);
  const std::int64_t ticks = std::int64_t((std::uint64_t(time.dwHighDateTime) << 32) | time.dwLowDateTime);
  // Goes from steps of 100 nanoseconds since 1601 to seconds since 1970. The value
  // 116444736000000000 gives 11644473600 after the division and 0 after the subtraction.
  const std::time_t t = std::time_t(ticks / 10000000LL - 11644473600LL);
  std::tm tm{};
  if (!localtime_r(&t, &tm)) return out.Data();
  char buf[40];
  std::snprintf(buf, sizeof buf, "%02d-%s-%04d %02d:%02d:%02d", tm.tm_mday, kMonths[tm.tm_mon % 12],
                tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
  out.SetText(buf);
  return out.Data();
}

const char* CCertMgr::EffectiveDate() {
  // Like the other text getters, it empties its member first and returns a pointer into it.
  // Without a selection the caller gets an empty text, not null, and a later call of the same
  // getter overwrites the result.
  EffectiveText.Set(0);
  PCCERT_CONTEXT c = Selected();
  return c ? DateText(c->pCertInfo->NotBefore, EffectiveText) : EffectiveText.Data();
}

const char* CCertMgr::ExpirationDate() {
  ExpirationText.Set(0);
  PCCERT_CONTEXT c = Selected();
  return c ? DateText(c->pCertInfo->NotAfter, ExpirationText) : ExpirationText.Data();
}

const char* CCertMgr::Issuer() {
  IssuerText.Set(0);
  if (PCCERT_CONTEXT c = Selected()) {
    char buf[1000] = {};
    // The name call returns 0 on failure, in which case the text stays empty.
    if (CertNameToStrA(c->dwCertEncodingType, &c->pCertInfo->Issuer, kNameForm, buf, sizeof buf)) IssuerText.SetText(buf);
  }
  return IssuerText.Data();
}

// SelectEncoded relies on the empty result to see that no certificate was selected.
const char* CCertMgr::Subject() {
  SubjectText.Set(0);
  if (PCCERT_CONTEXT c = Selected()) {
    char buf[1000] = {};
    if (CertNameToStrA(c->dwCertEncodingType, &c->pCertInfo->Subject, kNameForm, buf, sizeof buf))
      SubjectText.SetText(buf);
  }
  return SubjectText.Data();
}

const char* CCertMgr::PublicKey() {
  PublicKeyText.Set(0);
  if (PCCERT_CONTEXT c = Selected()) {
    const CRYPT_BIT_STRING_BLOB& bits = c->pCertInfo->SubjectPublicKeyInfo.PublicKey;
    char hex[3];
    for (DWORD i = 0; i < bits.cbData; ++i) {
      // The key is a bit string whose last byte may be partly unused. That byte is shifted down by
      // the unused bits: with 3 of them, 0xA8 is shown as 15. Keys of whole bytes have 0 unused
      // bits and are shown unchanged.
      const unsigned b = i + 1 < bits.cbData ? bits.pbData[i] : unsigned(bits.pbData[i]) >> bits.cUnusedBits;
      std::snprintf(hex, sizeof hex, "%02X", b & 0xFF);
      PublicKeyText.Append(hex, 2);
    }
  }
  return PublicKeyText.Data();
}

const char* CCertMgr::PublicKeyAlgorithm() {
  PCCERT_CONTEXT c = Selected();
  return c ? OIDName(c->pCertInfo->SubjectPublicKeyInfo.Algorithm.pszObjId) : "";
}

std::int32_t CCertMgr::PublicKeyLength() {
  PCCERT_CONTEXT c = Selected();
  return c ? std::int32_t(CertGetPublicKeyLength(c->dwCertEncodingType, &c->pCertInfo->SubjectPublicKeyInfo)) : 0;
}

bool CCertMgr::PrivateKeyAvailable() {
  PCCERT_CONTEXT c = Selected();
  DWORD size = 0;
  // Looks at the property alone and does not open the key, so true means that a key is linked, not
  // that it can be read or exported.
  return c && CertGetCertificateContextProperty(c, CERT_KEY_SPEC_PROP_ID, nullptr, &size) && size != 0;
}

// The private key's text is overwritten before its buffer is given up.
void CCertMgr::WipePrivateKeyText() {
  std::memset(PrivateKeyText.Data(), 0, PrivateKeyText.Length());
  PrivateKeyText.Clear();
}

// Returns the selected certificate's private key as hex of the exported blob. The text is empty if
// there is no selection, no key, or a key that may not be exported. It stays in PrivateKeyText
// until the next wipe.
const char* CCertMgr::PrivateKey() {
  WipePrivateKeyText();
  PCCERT_CONTEXT c = Selected();
  HCRYPTPROV prov = 0;
  DWORD spec = 0;
  BOOL callerFree = FALSE;
  if (!c || !CryptAcquireCertificatePrivateKey(c, CRYPT_ACQUIRE_CACHE_FLAG, nullptr, &prov, &spec, &callerFree))
    return PrivateKeyText.Data();
  HCRYPTKEY key = 0;
  if (crypt32::CryptGetUserKey(prov, spec, &key)) {
    // Sized by asking first, so that keys of any length show.
    DWORD size = 0;
    std::vector<BYTE> blob;
    if (crypt32::CryptExportKey(key, 0, PRIVATEKEYBLOB, 0, nullptr, &size)) {
      blob.resize(size);
      if (crypt32::CryptExportKey(key, 0, PRIVATEKEYBLOB, 0, blob.data(), &size))
        HexLower(PrivateKeyText, blob.data(), size);
      // The binary copy of the key is cleared whether or not the second export worked.
      std::memset(blob.data(), 0, blob.size());
    }
    crypt32::CryptDestroyKey(key);
  }
  // The key handle is destroyed before the provider it belongs to is released.
  if (callerFree) crypt32::CryptReleaseContext(prov, 0);
  return PrivateKeyText.Data();
}

const char* CCertMgr::PrivateKeyContainer() {
  ContainerText.Set(0);
  if (PCCERT_CONTEXT c = Selected()) {
    // The property is a record followed by the strings it points to, so the buffer must be aligned
    // for it and still exist when the container name is read. A property that doesn't fit makes
    // the call fail and the text stays empty.
    alignas(CRYPT_KEY_PROV_INFO) BYTE buf[1000];
    DWORD size = sizeof buf;
    if (CertGetCertificateContextProperty(c, CERT_KEY_PROV_INFO_PROP_ID, buf, &size)) {
      const auto* info = reinterpret_cast<const CRYPT_KEY_PROV_INFO*>(buf);
      ContainerText.SetText(Ansi(info->pwszContainerName).c_str());
    }
  }
  return ContainerText.Data();
}

// The digest as every other tool prints it: upper-case hex, first byte first.
const char* CCertMgr::Thumbprint(DWORD propId, DynStr& out) {
  out.Set(0);
  if (PCCERT_CONTEXT c = Selected()) {
    BYTE hash[100];
    DWORD size = sizeof hash;
    // The library computes the hash when it is not stored yet and sets size to its true length, 16
    // bytes for MD5 and 20 for SHA-1, so one method serves both.
    if (CertGetCertificateContextProperty(c, propId, hash, &size)) {
      char hex[3];
      for (DWORD i = 0; i < size; ++i) {
        std::snprintf(hex, sizeof hex, "%02X", unsigned(hash[i]));
        out.Append(hex, 2);
      }
    }
  }
  return out.Data();
}

const char* CCertMgr::ThumbprintMD5() { return Thumbprint(CERT_MD5_HASH_PROP_ID, MD5Text); }
const char* CCertMgr::ThumbprintSHA1() { return Thumbprint(CERT_SHA1_HASH_PROP_ID, SHA1Text); }

std::int32_t CCertMgr::UsageFlags() {
  PCCERT_CONTEXT c = Selected();
  BYTE usage = 0;
  // Just the first byte of the usage bits is asked for. A certificate without the extension gives
  // 0, the same as no selection.
  if (!c || !CertGetIntendedKeyUsage(c->dwCertEncodingType, c->pCertInfo, &usage, 1)) return 0;
  return usage;
}

// Names the usage bits, highest first. Flags of 0xA1 give "Digital Signatures, Key Encryption,
// Other Purposes: 0x1".
const char* CCertMgr::Usage() {
  std::int32_t flags = UsageFlags();
  UsageText.Set(0);
  static const struct {
    std::int32_t bit;
    const char* text;
  } kBits[] = {{0x80, "Digital Signatures, "}, {0x40, "Key Authentication, "}, {0x20, "Key Encryption, "},
               {0x10, "Data Encryption, "},    {0x08, "Key Agreement, "},      {0x04, "Certificate Signing, "},
               {0x02, "Key Signing, "}};
  for (const auto& b : kBits) {
    if (flags & b.bit) {
      UsageText.AppendText(b.text);
      // Named bits are taken out, so what is left after the loop has no name in the table and is
      // shown as a number.
      flags &= ~b.bit;
    }
  }
  if (flags) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "Other Purposes: 0x%0x, ", unsigned(flags));
    UsageText.AppendText(buf);
  }
  // Each part ends in a comma and a space, and these two characters are dropped from the end. With
  // no flags there is nothing to drop.
  if (UsageText.Length() >= 2) {
    UsageText.DropLast();
    UsageText.DropLast();
  }
  return UsageText.Data();
}

const char* CCertMgr::SerialNumber() {
  SerialText.Set(0);
  if (PCCERT_CONTEXT c = Selected())
    HexReversed(c->pCertInfo->SerialNumber.pbData, c->pCertInfo->SerialNumber.cbData, SerialText);
  return SerialText.Data();
}

const char* CCertMgr::SignatureAlgorithm() {
  PCCERT_CONTEXT c = Selected();
  return c ? OIDName(c->pCertInfo->SignatureAlgorithm.pszObjId) : "";
}

const char* CCertMgr::Version() {
  VersionText[0] = 0;
  if (PCCERT_CONTEXT c = Selected()) {
    const DWORD v = c->pCertInfo->dwVersion;
    // The stored number counts from 0, so 0 to 2 are shown as V1 to V3. Higher values are shown as
    // they are, without the V.
    if (v <= 2)
      std::snprintf(VersionText, sizeof VersionText, "V%u", unsigned(v + 1));
    else
      std::snprintf(VersionText, sizeof VersionText, "%d", int(v));
  }
  return VersionText;
}

// Events: each goes to the sink, its hook first, missing texts as empty ones.

CertMgrEvts* CCertMgr::HookedSink() {
  auto* sink = static_cast<CertMgrEvts*>(EventSink);
  if (!sink) return nullptr;
  std::int32_t cp = CodePage;
  sink->Hook(&cp);
  return sink;
}

namespace {

// Takes the addresses of the texts so that it can replace null pointers in the caller's own
// variables.
void Blank(std::initializer_list<const char**> texts) {
  for (const char** t : texts)
    if (!*t) *t = "";
}

}  // namespace

int CCertMgr::FireCertChain(const char* cert, std::uint32_t length, const char* subject, const char* issuer,
                            const char* serial, std::int32_t errorStatus, std::int32_t infoStatus) {
  // A null text or a zero length makes both empty, so the handler does not see a length without
  // data to match.
  if (!cert || !length) cert = "", length = 0;
  Blank({&subject, &issuer, &serial});
  if (CertMgrEvts* sink = HookedSink())
    sink->CertChain(&cert, &length, &subject, &issuer, &serial, &errorStatus, &infoStatus);
  return 0;
}

int CCertMgr::FireCertList(const char* cert, std::uint32_t length, const char* subject, const char* issuer,
                           const char* serial, std::int32_t hasPrivateKey) {
  if (!cert || !length) cert = "", length = 0;
  Blank({&subject, &issuer, &serial});
  if (CertMgrEvts* sink = HookedSink()) sink->CertList(&cert, &length, &subject, &issuer, &serial, &hasPrivateKey);
  return 0;
}

// Reports an error to the sink and leaves Message as it is.
int CCertMgr::FireError(std::int32_t code, const char* text) {
  Blank({&text});
  if (CertMgrEvts* sink = HookedSink()) sink->Error(&code, &text);
  return 0;
}

int CCertMgr::FireKeyList(const char* container, std::int32_t keyType, const char* algorithm,
                          std::int32_t keyLength) {
  Blank({&container, &algorithm});
  if (CertMgrEvts* sink = HookedSink()) sink->KeyList(&container, &keyType, &algorithm, &keyLength);
  return 0;
}

// The result is 0 with or without a sink, as in the other Fire methods; a handler that wants to
// stop a listing does so through DoAction.
int CCertMgr::FireStoreList(const char* store) {
  Blank({&store});
  if (CertMgrEvts* sink = HookedSink()) sink->StoreList(&store);
  return 0;
}
