// The certificate manager's core: listings of stores, certificates, chains and key
// containers; the selected certificate's fields; certificate files; keys, requests
// and issuing. It uses no socket; its selection and store settings are CWsock's
// client-certificate ones.
#pragma once

#include <cstdint>
#include <string>

#include "net/core/DynStr.h"
#include "net/core/Wsock.h"
#include "net/tls/CertLibrary.h"

// The receiver of the core's events (the component's sink). Every argument is
// passed by address; each operation returns 0.
class CertMgrEvts {
 public:
  virtual ~CertMgrEvts() = default;
  virtual int Hook(std::int32_t* codePage) = 0;
  virtual int CertChain(const char** cert, std::uint32_t* length, const char** subject, const char** issuer,
                        const char** serial, std::int32_t* errorStatus, std::int32_t* infoStatus) = 0;
  virtual int CertList(const char** cert, std::uint32_t* length, const char** subject, const char** issuer,
                       const char** serial, std::int32_t* hasPrivateKey) = 0;
  virtual int Error(std::int32_t* code, const char** text) = 0;
  virtual int KeyList(const char** container, std::int32_t* keyType, const char** algorithm,
                      std::int32_t* keyLength) = 0;
  virtual int StoreList(const char** store) = 0;
};

class CCertMgr : public CWsock {
 public:
  enum ActionCode { kStop = 0, kListStores = 1, kListCertificates = 2, kShowChain = 3, kListMachineStores = 4 };
  static constexpr const char* kDefaultCSP = "Microsoft Base Cryptographic Provider v1.0";

  CCertMgr();
  ~CCertMgr() override;

  // Ends a running listing and empties the field texts and ListText; validity and
  // key length return to 365 and 1024.
  void ClearFields();
  // Runs a listing; its lines are in ListText afterwards, whatever the outcome.
  virtual int DoAction(int code);
  int Config(ConfigSetting& setting, const char** result) override;
  // The system-store enumeration's callback: one store listed.
  static crypt32::BOOL StoreNameToAnsi(const void* systemStore, crypt32::DWORD flags, void* storeInfo,
                                       void* reserved, void* arg);

  // Fields of the selected certificate (empty, 0 or false without one).
  int EncodedPEM(const char** text, std::uint32_t* length);
  int SelectEncoded(const char* bytes, std::uint32_t length);
  const char* EffectiveDate();
  const char* ExpirationDate();
  const char* Issuer();
  const char* Subject();
  const char* PublicKey();
  const char* PublicKeyAlgorithm();
  std::int32_t PublicKeyLength();
  bool PrivateKeyAvailable();
  const char* PrivateKey();
  const char* PrivateKeyContainer();
  const char* ThumbprintMD5();
  const char* ThumbprintSHA1();
  const char* Usage();
  std::int32_t UsageFlags();
  const char* SerialNumber();
  const char* SignatureAlgorithm();
  const char* Version();

  // Certificate files.
  int ReadCertificate(const char* file);
  int SaveCertificate(const char* file);
  int ExportCertificate(const char* file, const char* password);
  int ImportCertificate(const char* file, const char* password, const char* subject);
  int DeleteCertificate();

  // Keys, requests and issuing.
  int CreateKey(const char* container);
  int DeleteKey(const char* container);
  int ListKeys();
  int GenerateCSR(const char* subject, const char* container);
  int CreateCertificate(const char* subject, std::int32_t serial, bool selfSigned);
  int SignCSR(const char* request, std::uint32_t length, std::int32_t serial);
  int ImportSignedCSR(const char* cert, std::uint32_t length, const char* container);
  int CreateKeyContainer(CryptProv& prov, const char* container);
  void ReportKey(CryptProv& prov, crypt32::DWORD keySpec, const char* container);
  void FillCertInfo(crypt32::CERT_INFO& info, crypt32::BYTE* subject, crypt32::DWORD length, std::int32_t serial);
  int SignWithIssuer(crypt32::CERT_INFO& info, CAPIBlob& out);

  // Events, to the sink in EventSink (nothing without one).
  virtual int FireCertChain(const char* cert, std::uint32_t length, const char* subject, const char* issuer,
                            const char* serial, std::int32_t errorStatus, std::int32_t infoStatus);
  virtual int FireCertList(const char* cert, std::uint32_t length, const char* subject, const char* issuer,
                           const char* serial, std::int32_t hasPrivateKey);
  virtual int FireError(std::int32_t code, const char* text);
  virtual int FireKeyList(const char* container, std::int32_t keyType, const char* algorithm,
                          std::int32_t keyLength);
  virtual int FireStoreList(const char* store);

  std::int32_t RunningAction = 0;
  DynStr EffectiveText;
  DynStr ExpirationText;
  std::int32_t CertValidityTime = 365;
  std::int32_t CertKeyLength = 1024;
  char VersionText[20] = {};
  DynStr EncodedText;
  DynStr PEMOutput;
  DynStr CSP;
  DynStrW WideProvider;
  DynStr SubjectText, IssuerText, PublicKeyText, PrivateKeyText, SerialText, UsageText, ContainerText, MD5Text,
      SHA1Text;
  std::int32_t CertKeyType = 1;
  DynStr20 ListText;

 private:
  crypt32::PCCERT_CONTEXT Selected() const;
  // The event sink after its hook, or none.
  CertMgrEvts* HookedSink();
  void WipePrivateKeyText();
  // ClientCert := cert (a reference the caller hands over), or none.
  void Select(crypt32::PCCERT_CONTEXT cert);
  // Message := text, " (error 0x%x)." with the platform's last error; returns code.
  int Fail(int code, const char* text);
  int FailPlain(int code, const char* text);
  const char* Thumbprint(crypt32::DWORD propId, DynStr& out);
  const char* DateText(const crypt32::FILETIME& time, DynStr& out);
  // The key-provider property naming `container` (in the machine's key set for a
  // machine store), on `cert`.
  bool SetKeyProvInfo(crypt32::PCCERT_CONTEXT cert, const char* container, crypt32::DWORD keySpec);
  // A new, empty container (steps 1 to 3 of CreateKeyContainer). 0 or 221.
  int AcquireNewContainer(CryptProv& prov, const char* container);
  // A new container named `prefix` and the tick count in "0x%x" form; a name that
  // exists takes the next number. With `generate` it gets a new key pair. 0 or the
  // code of CreateKeyContainer.
  int NewContainer(CryptProv& prov, const char* prefix, std::string& name, bool generate);
  // Opens CertStore writable; none with the store-opening text set.
  void* OpenWritable();
  // The end of adding a certificate: it becomes the selection, the store is closed
  // unless current.
  void FinishAdd(crypt32::PCCERT_CONTEXT added, void* store);
  // Writes `bytes` to `file` through a temporary beside it renamed over it. 0, 4 or 7.
  int WriteFileReplacing(const char* file, const void* bytes, std::uint32_t count);
};
