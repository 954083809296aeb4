// The certificate manager component: TkivCertMgr owns one CCertMgr inside its
// owner object (CertMgrCThunk, also the core's event sink), maps its properties
// and methods onto it, turns results into exceptions (TreatErr) and the core's
// notifications into events.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "net/certmgr/CertMgr.h"
#include "net/core/KIVCore.h"

// These numbers are written unchanged into the core's SSLCertStoreType and cast back from its low
// byte, so existing values must not be renumbered.
enum TCertStoreType { sstUser = 0, sstMachine = 1, sstPFXFile = 2, sstPFXBlob = 3, sstPEMKey = 4 };

// Event records.
struct TkivCertMgrCertChainEventParams {
  // Holds the encoding by length, so use size() rather than treating it as a C string.
  std::string CertEncoded;
  std::string CertSubject;
  std::string CertIssuer;
  std::string CertSerialNumber;
  // Both status values are passed through from the core without interpretation.
  int TrustErrorStatus = 0;
  int TrustInfoStatus = 0;
};
struct TkivCertMgrCertListEventParams {
  std::string CertEncoded;
  std::string CertSubject;
  std::string CertIssuer;
  std::string CertSerialNumber;
  // True for any nonzero flag from the core.
  bool HasPrivateKey = false;
};
struct TkivCertMgrErrorEventParams {
  // Code and text arrive as the core's FireError supplied them; this event is separate from the
  // exceptions thrown by TreatErr.
  int ErrorCode = 0;
  std::string Description;
};
struct TkivCertMgrKeyListEventParams {
  std::string KeyContainer;
  int KeyType = 0;
  std::string Algorithm;
  int KeyLength = 0;
};
struct TkivCertMgrStoreListEventParams {
  std::string CertStore;
};

// Declared ahead because the thunk needs only a pointer to it, while the component's inline Core()
// needs the complete thunk.
class TkivCertMgr;

// The owner object: the sink and, embedded, the core.
class CertMgrCThunk : public CertMgrEvts {
 public:
  // Only stores the pointer, so it can be called while the component is still under construction.
  explicit CertMgrCThunk(TkivCertMgr* component) : Component(component) {}

  int Hook(std::int32_t* codePage) override;
  int CertChain(const char** cert, std::uint32_t* length, const char** subject, const char** issuer,
                const char** serial, std::int32_t* errorStatus, std::int32_t* infoStatus) override;
  int CertList(const char** cert, std::uint32_t* length, const char** subject, const char** issuer,
               const char** serial, std::int32_t* hasPrivateKey) override;
  int Error(std::int32_t* code, const char** text) override;
  int KeyList(const char** container, std::int32_t* keyType, const char** algorithm,
              std::int32_t* keyLength) override;
  int StoreList(const char** store) override;

  // Not owned. It becomes null when the component's destructor starts, and the forwarding sink
  // methods test it before use.
  TkivCertMgr* Component;
  // Declared after Component and therefore destroyed before it, so an event raised during the
  // core's destruction can still read that pointer.
  CCertMgr Core;
};

// Neither copyable nor movable, given the unique_ptr member and the declared destructor, so the
// thunk's pointer back to the component stays correct for as long as the component lives.
class TkivCertMgr : public KIVCore {
 public:
  // Handlers take the record by non-const reference, and one event has room for one handler;
  // assigning another replaces it.
  template <typename Params>
  using Handler = std::function<void(TkivCertMgr& sender, Params& params)>;

  explicit TkivCertMgr(void* owner = nullptr);
  ~TkivCertMgr() override;

  // Properties of the selected certificate (read only: empty, 0 or false without one).
  std::string CertEffectiveDate();
  std::string CertExpirationDate();
  std::string CertIssuer();
  std::string CertPrivateKey();
  bool CertPrivateKeyAvailable();
  std::string CertPrivateKeyContainer();
  std::string CertPublicKey();
  std::string CertPublicKeyAlgorithm();
  int CertPublicKeyLength();
  std::string CertSerialNumber();
  std::string CertSignatureAlgorithm();
  std::string CertThumbprintMD5();
  std::string CertThumbprintSHA1();
  std::string CertUsage();
  int CertUsageFlags();
  std::string CertVersion();
  // Read/write properties.
  std::string CertEncoded();
  void SetCertEncoded(const std::string& v);
  // Takes raw bytes with a length, for callers whose data is not in a std::string.
  void SetCertEncoded(const char* bytes, std::uint32_t length);
  std::string CertStore();
  void SetCertStore(const std::string& v);
  // Suits a store that is itself binary data, as with sstPFXBlob; null bytes mean an empty store.
  void SetCertStore(const char* bytes, std::uint32_t length);
  std::string CertStorePassword();
  void SetCertStorePassword(const std::string& v);
  TCertStoreType CertStoreType();
  // Set the type before the store or subject, because only those two setters start a new search.
  void SetCertStoreType(TCertStoreType v);
  std::string CertSubject();
  // Drops the current certificate before searching, so a failed search does not bring the previous
  // one back.
  void SetCertSubject(const std::string& v);

  // Methods.
  std::string Config(const std::string& setting);
  void CreateCertificate(const std::string& subject, int serial);
  void CreateKey(const std::string& container);
  void DeleteCertificate();
  void DeleteKey(const std::string& container);
  void ExportCertificate(const std::string& file, const std::string& password);
  std::string GenerateCSR(const std::string& subject, const std::string& container);
  void ImportCertificate(const std::string& file, const std::string& password, const std::string& subject);
  void ImportSignedCSR(const std::string& cert, const std::string& container);
  // Differs from CreateCertificate only in asking the core for a certificate that is not
  // self-signed.
  void IssueCertificate(const std::string& subject, int serial);
  std::string ListCertificateStores();
  std::string ListKeys();
  std::string ListMachineStores();
  std::string ListStoreCertificates();
  void ReadCertificate(const std::string& file);
  // Clears the selection and the search subject, and sets the store type back to sstUser.
  void Reset();
  void SaveCertificate(const std::string& file);
  std::string ShowCertificateChain();
  std::string SignCSR(const std::string& request, int serial);

  // Events.
  Handler<TkivCertMgrCertChainEventParams> OnCertChain;
  // An unassigned handler is empty, and the matching Fire method then returns without building a
  // record.
  Handler<TkivCertMgrCertListEventParams> OnCertList;
  Handler<TkivCertMgrErrorEventParams> OnError;
  Handler<TkivCertMgrKeyListEventParams> OnKeyList;
  Handler<TkivCertMgrStoreListEventParams> OnStoreList;

  // The Fire methods are virtual, so a derived class can observe or replace events before the
  // handler runs; an override has to call the base version to keep the handler working.
  virtual void FireCertChain(const std::string& cert, const std::string& subject, const std::string& issuer,
                             const std::string& serial, int errorStatus, int infoStatus);
  virtual void FireCertList(const std::string& cert, const std::string& subject, const std::string& issuer,
                            const std::string& serial, bool hasPrivateKey);
  virtual void FireError(int code, const std::string& text);
  virtual void FireKeyList(const std::string& container, int keyType, const std::string& algorithm, int keyLength);
  virtual void FireStoreList(const std::string& store);

  // The core object.
  CCertMgr& Core() { return thunk_->Core; }

  // The unit's use count: the first Initialize makes the library's CWinsock, the
  // last Finalize destroys it.
  static void Initialize();
  // Call once for each Initialize, since the two share a single count.
  static void Finalize();

 private:
  // Core calls that return a code go through here, and the getters rely on it throwing before they
  // copy a result.
  void TreatErr(int code);
  std::string ListText();
  // The search by subject after a change of store or subject (read-only).
  void SelectBySubject();

  // Sole owner of the sink and the core. Core() dereferences it unchecked, so it must be set
  // before any property or method is used.
  std::unique_ptr<CertMgrCThunk> thunk_;
};
