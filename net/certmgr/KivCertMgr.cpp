/*
 * Forwards the component's properties and methods to the core embedded in its thunk, and carries
 * the core's notifications back out to bound handlers. Result codes pass through TreatErr, which
 * throws on failure, before any output is copied from the core. Events travel the other way: the
 * core calls the thunk's sink methods, these call the component's Fire methods, and those fill a
 * record for the handler. The selected certificate, ClientCert, is shared state: setting the store
 * or the subject searches for it again, and the certificate getters report on it.
 */
#include "net/certmgr/KivCertMgr.h"

#include "net/core/Winsock.h"

namespace {

constexpr const char* kOutOfMemoryText = "CertMgr. Out of memory.";

// One use count for the whole program, not one per component, since Initialize and Finalize are
// static.
UnitUses unitUses;

// The explicit length keeps zero bytes inside the value, which matters when a setting holds binary
// content.
std::string Text(const DynStr20& s) { return std::string(s.Data(), s.Length()); }

}  // namespace

// The sink: each event's values read behind their addresses, to the component.

int CertMgrCThunk::Hook(std::int32_t* /*codePage*/) { return 0; }

int CertMgrCThunk::CertChain(const char** cert, std::uint32_t* length, const char** subject, const char** issuer,
                             const char** serial, std::int32_t* errorStatus, std::int32_t* infoStatus) {
  // The certificate is copied by its length, since an encoding may contain zero bytes. The other
  // texts end at their first zero byte and must not be null, because each becomes a std::string.
  // The event is dropped once the component's destructor has cleared Component.
  if (Component)
    Component->FireCertChain(std::string(*cert, *length), *subject, *issuer, *serial, *errorStatus, *infoStatus);
  return 0;
}

int CertMgrCThunk::CertList(const char** cert, std::uint32_t* length, const char** subject, const char** issuer,
                            const char** serial, std::int32_t* hasPrivateKey) {
  if (Component) Component->FireCertList(std::string(*cert, *length), *subject, *issuer, *serial, *hasPrivateKey != 0);
  return 0;
}

int CertMgrCThunk::Error(std::int32_t* code, const char** text) {
  // An exception thrown by a handler is not caught here, so it passes on into the core code that
  // raised the event.
  if (Component) Component->FireError(*code, *text);
  return 0;
}

int CertMgrCThunk::KeyList(const char** container, std::int32_t* keyType, const char** algorithm,
                           std::int32_t* keyLength) {
  if (Component) Component->FireKeyList(*container, *keyType, *algorithm, *keyLength);
  return 0;
}

int CertMgrCThunk::StoreList(const char** store) {
  if (Component) Component->FireStoreList(*store);
  return 0;
}

// Construction and destruction.

TkivCertMgr::TkivCertMgr(void* owner) : KIVCore(owner) {
  LoadCrypt32();
  auto thunk = std::make_unique<CertMgrCThunk>(this);
  // On failure the thunk is still owned by the local pointer, so the throw frees it together with
  // its core.
  if (!thunk->Core.Init(true)) throw EOutOfMemory("could not initialize CertMgr (out of memory)");
  // The sink is the object that contains the core, so this pointer stays valid for the core's
  // whole life; moving the unique_ptr below does not move the object.
  thunk->Core.EventSink = static_cast<CertMgrEvts*>(thunk.get());
  // The setters below reach the core through thunk_, so it has to be filled first.
  thunk_ = std::move(thunk);
  // The writable properties' defaults, through their setters; results ignored.
  try {
    // SetCertSubject comes last, so its search runs with all four defaults in place. If a setter
    // throws, the ones after it are skipped and construction still goes on.
    SetCertStore("MY");
    SetCertStorePassword("");
    SetCertStoreType(sstUser);
    SetCertSubject("");
  } catch (const std::exception&) {
  }
  if (!thunk_) throw EOutOfMemory("Error initializing TkivCertMgr");
  InitNetworkLibraries();
}

TkivCertMgr::~TkivCertMgr() {
  // Cleared before the core is destroyed, so that an event raised during its teardown cannot reach
  // a component that is itself being destroyed.
  if (thunk_) thunk_->Component = nullptr;
  thunk_.reset();
}

void TkivCertMgr::Initialize() { unitUses.Initialize(); }

void TkivCertMgr::Finalize() { unitUses.Finalize(); }

// The qualified name is required: this one-argument member hides the base class's TreatErr, and an
// unqualified call would not compile.
void TkivCertMgr::TreatErr(int code) { KIVCore::TreatErr(Core(), code, kOutOfMemoryText); }

std::string TkivCertMgr::ListText() { return Text(Core().ListText); }

void TkivCertMgr::SelectBySubject() { TreatErr(Core().SelectCertBySubject(true)); }

// Properties of the selected certificate.

std::string TkivCertMgr::CertEffectiveDate() { return Core().EffectiveDate(); }
// The text getters copy the core's C strings, so a result stays valid when the selection changes.
// They bypass TreatErr and so do not turn a core failure into an exception.
std::string TkivCertMgr::CertExpirationDate() { return Core().ExpirationDate(); }
std::string TkivCertMgr::CertIssuer() { return Core().Issuer(); }
std::string TkivCertMgr::CertPrivateKey() { return Core().PrivateKey(); }
bool TkivCertMgr::CertPrivateKeyAvailable() { return Core().PrivateKeyAvailable(); }
std::string TkivCertMgr::CertPrivateKeyContainer() { return Core().PrivateKeyContainer(); }
std::string TkivCertMgr::CertPublicKey() { return Core().PublicKey(); }
std::string TkivCertMgr::CertPublicKeyAlgorithm() { return Core().PublicKeyAlgorithm(); }
int TkivCertMgr::CertPublicKeyLength() { return Core().PublicKeyLength(); }
std::string TkivCertMgr::CertSerialNumber() { return Core().SerialNumber(); }
std::string TkivCertMgr::CertSignatureAlgorithm() { return Core().SignatureAlgorithm(); }
std::string TkivCertMgr::CertThumbprintMD5() { return Core().ThumbprintMD5(); }
std::string TkivCertMgr::CertThumbprintSHA1() { return Core().ThumbprintSHA1(); }
std::string TkivCertMgr::CertUsage() { return Core().Usage(); }
int TkivCertMgr::CertUsageFlags() { return Core().UsageFlags(); }
std::string TkivCertMgr::CertVersion() { return Core().Version(); }

// Read/write properties.

std::string TkivCertMgr::CertEncoded() {
  // With null and 0 as starting values, a core call that sets neither yields an empty string.
  const char* text = nullptr;
  std::uint32_t length = 0;
  TreatErr(Core().EncodedPEM(&text, &length));
  return std::string(text ? text : "", length);
}

// Passing the size lets binary encodings with zero bytes through uncut.
void TkivCertMgr::SetCertEncoded(const std::string& v) { SetCertEncoded(v.data(), std::uint32_t(v.size())); }

void TkivCertMgr::SetCertEncoded(const char* bytes, std::uint32_t length) {
  TreatErr(Core().SelectEncoded(bytes, length));
}

std::string TkivCertMgr::CertStore() { return Text(Core().SSLCertStore); }

void TkivCertMgr::SetCertStore(const std::string& v) { SetCertStore(v.data(), std::uint32_t(v.size())); }

void TkivCertMgr::SetCertStore(const char* bytes, std::uint32_t length) {
  // Clearing comes first, so the old fields are gone even if a later step throws. It also returns
  // validity and key length to 365 and 1024, so other values for them must be set after the store.
  Core().ClearFields();
  // A null pointer counts as an empty store whatever length is given. A failure here throws before
  // the search, leaving the selection to what ClearFields left.
  TreatErr(Core().SSLCertStore.Set(bytes ? length : 0, bytes));
  SelectBySubject();
}

std::string TkivCertMgr::CertStorePassword() { return Text(Core().SSLCertStorePassword); }

void TkivCertMgr::SetCertStorePassword(const std::string& v) {
  // Only stores the password; a search that should use it has to be started afterwards, for
  // example by setting the store.
  TreatErr(Core().SSLCertStorePassword.Set(std::uint32_t(v.size()), v.data()));
}

// Only the low byte is kept: a stored 0x102 reads as 2, sstPFXFile.
TCertStoreType TkivCertMgr::CertStoreType() { return TCertStoreType(Core().SSLCertStoreType & 0xFF); }

// No search runs here, so the current selection stays even though the type has changed.
void TkivCertMgr::SetCertStoreType(TCertStoreType v) { Core().SSLCertStoreType = std::int32_t(v); }

// Reads the selected certificate's subject, not the search text given to SetCertSubject, so the
// two can differ.
std::string TkivCertMgr::CertSubject() { return Core().Subject(); }

void TkivCertMgr::SetCertSubject(const std::string& v) {
  CCertMgr& c = Core();
  // The old certificate is released and the pointer cleared before anything can throw, so a
  // failure below leaves no selection rather than a dangling one.
  if (c.ClientCert) c.CertFreeCertificateContext(static_cast<crypt32::PCCERT_CONTEXT>(c.ClientCert));
  c.ClientCert = nullptr;
  TreatErr(c.SSLCertSubject.Set(std::uint32_t(v.size()), v.data()));
  SelectBySubject();
}

// Methods.

std::string TkivCertMgr::Config(const std::string& setting) { return CoreConfig(Core(), setting); }

void TkivCertMgr::CreateCertificate(const std::string& subject, int serial) {
  // The final argument is selfSigned; IssueCertificate makes the same call with false.
  TreatErr(Core().CreateCertificate(subject.c_str(), serial, true));
}

void TkivCertMgr::IssueCertificate(const std::string& subject, int serial) {
  TreatErr(Core().CreateCertificate(subject.c_str(), serial, false));
}

void TkivCertMgr::CreateKey(const std::string& container) { TreatErr(Core().CreateKey(container.c_str())); }
void TkivCertMgr::DeleteKey(const std::string& container) { TreatErr(Core().DeleteKey(container.c_str())); }
void TkivCertMgr::DeleteCertificate() { TreatErr(Core().DeleteCertificate()); }

void TkivCertMgr::ExportCertificate(const std::string& file, const std::string& password) {
  TreatErr(Core().ExportCertificate(file.c_str(), password.c_str()));
}

void TkivCertMgr::ImportCertificate(const std::string& file, const std::string& password, const std::string& subject) {
  TreatErr(Core().ImportCertificate(file.c_str(), password.c_str(), subject.c_str()));
}

std::string TkivCertMgr::GenerateCSR(const std::string& subject, const std::string& container) {
  TreatErr(Core().GenerateCSR(subject.c_str(), container.c_str()));
  // GenerateCSR and SignCSR both return PEMOutput, so it is copied out before another call can
  // replace it. On failure TreatErr throws and nothing is returned.
  return std::string(Core().PEMOutput.Data(), Core().PEMOutput.Length());
}

std::string TkivCertMgr::SignCSR(const std::string& request, int serial) {
  TreatErr(Core().SignCSR(request.data(), std::uint32_t(request.size()), serial));
  return std::string(Core().PEMOutput.Data(), Core().PEMOutput.Length());
}

void TkivCertMgr::ImportSignedCSR(const std::string& cert, const std::string& container) {
  TreatErr(Core().ImportSignedCSR(cert.data(), std::uint32_t(cert.size()), container.c_str()));
}

std::string TkivCertMgr::ListCertificateStores() {
  // DoAction leaves its lines in ListText even when it fails, but TreatErr then throws, so the
  // caller gets the list only on success. The other listings follow the same pattern.
  TreatErr(Core().DoAction(CCertMgr::kListStores));
  return ListText();
}

std::string TkivCertMgr::ListMachineStores() {
  TreatErr(Core().DoAction(CCertMgr::kListMachineStores));
  return ListText();
}

std::string TkivCertMgr::ListStoreCertificates() {
  TreatErr(Core().DoAction(CCertMgr::kListCertificates));
  return ListText();
}

std::string TkivCertMgr::ShowCertificateChain() {
  TreatErr(Core().DoAction(CCertMgr::kShowChain));
  return ListText();
}

std::string TkivCertMgr::ListKeys() {
  // Key listing has its own core method instead of an action code, yet its result is read from the
  // same ListText.
  TreatErr(Core().ListKeys());
  return ListText();
}

void TkivCertMgr::ReadCertificate(const std::string& file) { TreatErr(Core().ReadCertificate(file.c_str())); }
void TkivCertMgr::SaveCertificate(const std::string& file) { TreatErr(Core().SaveCertificate(file.c_str())); }

void TkivCertMgr::Reset() {
  CCertMgr& c = Core();
  // The type is set directly and the old certificate dropped before the search, so that search
  // sees the user store type and an empty subject. The store name and password are not assigned
  // here.
  c.SSLCertStoreType = sstUser;
  if (c.ClientCert) c.CertFreeCertificateContext(static_cast<crypt32::PCCERT_CONTEXT>(c.ClientCert));
  c.ClientCert = nullptr;
  c.SSLCertSubject.Set(0);
  // The results of this search and of SelectEncoded are discarded, and TreatErr receives a plain
  // 0, so a failure in either is not reported.
  c.SelectCertBySubject(true);
  c.SelectEncoded("", 0);
  c.ClearFields();
  TreatErr(0);
}

// Events: each builds its record and calls the bound handler.

void TkivCertMgr::FireCertChain(const std::string& cert, const std::string& subject, const std::string& issuer,
                                const std::string& serial, int errorStatus, int infoStatus) {
  if (!OnCertChain) return;
  // The record is a local copy: a handler may change its members, but nothing reads them back
  // afterwards.
  TkivCertMgrCertChainEventParams e{cert, subject, issuer, serial, errorStatus, infoStatus};
  OnCertChain(*this, e);
}

void TkivCertMgr::FireCertList(const std::string& cert, const std::string& subject, const std::string& issuer,
                               const std::string& serial, bool hasPrivateKey) {
  if (!OnCertList) return;
  TkivCertMgrCertListEventParams e{cert, subject, issuer, serial, hasPrivateKey};
  OnCertList(*this, e);
}

void TkivCertMgr::FireError(int code, const std::string& text) {
  if (!OnError) return;
  TkivCertMgrErrorEventParams e{code, text};
  OnError(*this, e);
}

void TkivCertMgr::FireKeyList(const std::string& container, int keyType, const std::string& algorithm,
                              int keyLength) {
  if (!OnKeyList) return;
  TkivCertMgrKeyListEventParams e{container, keyType, algorithm, keyLength};
  OnKeyList(*this, e);
}

void TkivCertMgr::FireStoreList(const std::string& store) {
  if (!OnStoreList) return;
  TkivCertMgrStoreListEventParams e{store};
  OnStoreList(*this, e);
}
