// The root of every core class that owns sockets: its hidden window, the wait loop
// with interruption and deadline, the local host and address, its settings, and
// the TLS settings it keeps for the TLS core.
#pragma once

#include <cstdint>

#include "net/core/Core.h"
#include "platform/crypt32/crypt32.h"
#include "platform/msg/window.h"

class CWsock : public CCore {
 public:
  CWsock() = default;
  ~CWsock() override;

  // Creates the hidden window (unless one was given before: a data connection
  // shares its owner's) and, with the flag, starts the socket layer. 1, or 0 when
  // the window cannot be created.
  int Init(bool loadWinsock);

  std::intptr_t WndProc(std::uint32_t message, std::uintptr_t first, std::intptr_t second) override;
  int Config(ConfigSetting& setting, const char** result) override;
  virtual const char* LocalHost();
  // Sets the local address that sockets are bound to (empty name: any).
  virtual int ResolveHost(const char* name);
  // One step of a wait loop: 1 go on, 0 stop (the caller reports 301). Ends on an
  // interrupt request ("Interrupted."), the deadline ("Timeout."), a quit message
  // (posted again for the enclosing loop), a close message for any window of the
  // thread, or when `window` is gone.
  virtual int Wait(std::uint32_t ms, msg::HWND window);

  // Timeout in seconds; disarms the deadline.
  void SetTimeout(int seconds);
  int GetTimeout() const { return TimeoutMs / 1000; }
  // Deadline := now + Timeout (none with Timeout 0; already past with a negative
  // Timeout, the asynchronous mode); returns it.
  std::uint64_t SetDeadline();

  int SetWinsockLoaded(bool flag);
  bool WinsockLoaded() const { return winsockLoaded_; }
  const char* WinsockInfo() const;
  const char* WinsockStatus() const;
  const char* WinsockPath() const;
  int WinsockMaxSockets() const;
  int WinsockMaxDatagramSize() const;

  // Resolves a host name the way every connection does: a dotted quad, else the
  // first address of a lookup. 0 (address set, 0 for an empty name) or the WSA code;
  // a socket layer that is not started counts as success with address 0.
  static int ResolveAddress(std::uint32_t* address, const char* name);

  // The certificate library, bound at run time (LoadCrypt32); each call forwards
  // to its entry point and, when the library lacks it, does nothing and returns 0.
  // Defined by the TLS core (net/tls).
  static crypt32::PCCERT_CONTEXT CertDuplicateCertificateContext(crypt32::PCCERT_CONTEXT context);
  static crypt32::BOOL CertFreeCertificateContext(crypt32::PCCERT_CONTEXT context);
  static crypt32::BOOL CertCloseStore(crypt32::HCERTSTORE store, crypt32::DWORD flags);
  static crypt32::DWORD CertNameToStrA(crypt32::DWORD encodingType, const crypt32::CERT_NAME_BLOB* name,
                                       crypt32::DWORD strType, crypt32::LPSTR text, crypt32::DWORD size);
  static crypt32::PCCERT_CONTEXT CertFindCertificateInStore(crypt32::HCERTSTORE store, crypt32::DWORD encodingType,
                                                            crypt32::DWORD findFlags, crypt32::DWORD findType,
                                                            const void* para, crypt32::PCCERT_CONTEXT previous);
  static crypt32::BOOL CertStrToNameA(crypt32::DWORD encodingType, crypt32::LPCSTR text, crypt32::DWORD strType,
                                      void* reserved, crypt32::BYTE* encoded, crypt32::DWORD* size,
                                      crypt32::LPCSTR* error);
  static crypt32::HCERTSTORE CertOpenStore(crypt32::LPCSTR storeProvider, crypt32::DWORD encodingType,
                                           crypt32::HCRYPTPROV_LEGACY prov, crypt32::DWORD flags,
                                           const void* para);
  static crypt32::BOOL CertVerifyCertificateChainPolicy(crypt32::LPCSTR policy, crypt32::PCCERT_CHAIN_CONTEXT chain,
                                                        crypt32::PCERT_CHAIN_POLICY_PARA para,
                                                        crypt32::PCERT_CHAIN_POLICY_STATUS status);
  static crypt32::BOOL CertGetCertificateChain(crypt32::HCERTCHAINENGINE engine, crypt32::PCCERT_CONTEXT context,
                                               crypt32::FILETIME* time, crypt32::HCERTSTORE additionalStore,
                                               crypt32::PCERT_CHAIN_PARA para, crypt32::DWORD flags,
                                               void* reserved, crypt32::PCCERT_CHAIN_CONTEXT* chain);
  static void CertFreeCertificateChain(crypt32::PCCERT_CHAIN_CONTEXT chain);
  static crypt32::BOOL CertEnumSystemStore(crypt32::DWORD flags, void* locationPara, void* arg,
                                           crypt32::PFN_CERT_ENUM_SYSTEM_STORE callback);
  static crypt32::DWORD CertGetPublicKeyLength(crypt32::DWORD encodingType, crypt32::PCERT_PUBLIC_KEY_INFO key);
  static crypt32::BOOL CertGetIntendedKeyUsage(crypt32::DWORD encodingType, crypt32::PCERT_INFO info,
                                               crypt32::BYTE* usage, crypt32::DWORD count);
  static crypt32::PCCERT_CONTEXT CertCreateCertificateContext(crypt32::DWORD encodingType,
                                                              const crypt32::BYTE* encoded, crypt32::DWORD count);
  static crypt32::BOOL CertGetCertificateContextProperty(crypt32::PCCERT_CONTEXT context, crypt32::DWORD propId,
                                                         void* data, crypt32::DWORD* size);
  static crypt32::BOOL CertDeleteCertificateFromStore(crypt32::PCCERT_CONTEXT context);
  static crypt32::BOOL CryptAcquireContextU(crypt32::HCRYPTPROV* prov, crypt32::LPCWSTR container,
                                            crypt32::LPCWSTR provider, crypt32::DWORD provType,
                                            crypt32::DWORD flags);
  static crypt32::HCERTSTORE PFXImportCertStore(crypt32::CRYPT_DATA_BLOB* pfx, crypt32::LPCWSTR password,
                                                crypt32::DWORD flags);
  static crypt32::BOOL PFXExportCertStore(crypt32::HCERTSTORE store, crypt32::CRYPT_DATA_BLOB* pfx,
                                          crypt32::LPCWSTR password, crypt32::DWORD flags);
  static crypt32::BOOL CryptAcquireCertificatePrivateKey(crypt32::PCCERT_CONTEXT context, crypt32::DWORD flags,
                                                         void* parameters, crypt32::HCRYPTPROV* prov,
                                                         crypt32::DWORD* keySpec, crypt32::BOOL* callerFreeProv);
  static crypt32::BOOL CertSetCertificateContextProperty(crypt32::PCCERT_CONTEXT context, crypt32::DWORD propId,
                                                         crypt32::DWORD flags, const void* data);
  static crypt32::BOOL CertAddEncodedCertificateToStore(crypt32::HCERTSTORE store, crypt32::DWORD encodingType,
                                                        const crypt32::BYTE* encoded, crypt32::DWORD count,
                                                        crypt32::DWORD disposition, crypt32::PCCERT_CONTEXT* added);
  static crypt32::BOOL CertAddCertificateContextToStore(crypt32::HCERTSTORE store, crypt32::PCCERT_CONTEXT context,
                                                        crypt32::DWORD disposition, crypt32::PCCERT_CONTEXT* added);
  static crypt32::BOOL CryptSignAndEncodeCertificate(crypt32::HCRYPTPROV prov, crypt32::DWORD keySpec,
                                                     crypt32::DWORD encodingType, crypt32::LPCSTR structType,
                                                     const void* structInfo,
                                                     crypt32::CRYPT_ALGORITHM_IDENTIFIER* signatureAlgorithm,
                                                     const void* hashAuxInfo, crypt32::BYTE* encoded,
                                                     crypt32::DWORD* size);
  static crypt32::BOOL CryptExportPublicKeyInfo(crypt32::HCRYPTPROV prov, crypt32::DWORD keySpec,
                                                crypt32::DWORD encodingType, crypt32::PCERT_PUBLIC_KEY_INFO info,
                                                crypt32::DWORD* size);
  static crypt32::BOOL CryptDecodeObject(crypt32::DWORD encodingType, crypt32::LPCSTR structType,
                                         const crypt32::BYTE* encoded, crypt32::DWORD count, crypt32::DWORD flags,
                                         void* structInfo, crypt32::DWORD* size);
  static const void* CryptFindOIDInfo(crypt32::DWORD keyType, void* key, crypt32::DWORD groupId);

  // Client certificates from stores, PFX and PEM (net/tls). Store handles are
  // HCERTSTORE, certificate slots PCCERT_CONTEXT. Codes: 200, 271 store not
  // opened, 280 certificate not decoded.
  void* OpenCertStore(const char* bytes, std::uint32_t length, std::int32_t type, const char* password,
                      bool readOnly);
  void* LoadPFXFile(const char* fileName, const char* password);
  void* LoadPFXBlob(const char* bytes, std::uint32_t length, const char* password);
  void* LoadPEMKey(const char* text, std::uint32_t length);
  void* SetCurrentStore(void* store, bool dispose);
  int DisposeStore(void* store);
  int DecodeCert(void*& slot, const char* bytes, std::uint32_t length);
  int SelectCertBySubject(bool readOnly);
  int FindCertBySubject(void* store, const char* subject);
  int SelectCertByEncoded(bool readOnly);

  // Deferred deletion. A component may be deleted from a handler that runs inside
  // one of its own waits; deleting it there would pull the object out from under
  // the wait. Every action that waits holds an ActionScope; Delete deletes at once
  // when none runs, else interrupts the wait and deletes when the outermost scope ends.
  class ActionScope {
   public:
    explicit ActionScope(CWsock& o) : o_(o) { ++o_.actionDepth_; }
    ~ActionScope();
    ActionScope(const ActionScope&) = delete;
    ActionScope& operator=(const ActionScope&) = delete;

   private:
    CWsock& o_;
  };
  static void Delete(CWsock* object);
  bool DeletePending() const { return deletePending_; }

  msg::HWND Window = 0;
  std::int32_t TimeoutMs = 0;
  std::uint64_t Deadline = 0;  // 0 = none; monotonic milliseconds, never wraps
  char LocalHostText[101] = {};
  std::uint32_t WaitStep = 20;
  std::uint32_t LocalAddress = 0;  // network byte order
  bool AbsoluteTimeout = false;
  bool InterruptRequest = false;
  char AddressText[21] = {};

  // TLS settings: the TLS core sets and reads them. The void* fields hold the
  // certificate library's contexts and store, owned (one reference each).
  DynStr20 ProviderName;          // security package of the credentials
  DynStr20 SSLCertStore;          // store name, PFX file name, PFX bytes or PEM text
  DynStr20 SSLCertStorePassword;
  DynStr20 SSLCertSubject;        // after a selection: the selected certificate's subject
  std::int32_t SSLCertStoreType = 0;
  void* ClientCert = nullptr;     // PCCERT_CONTEXT presented in the handshake
  DynStr ClientCertText;          // scratch of the SSLCertEncoded getter
  // Why the client certificate the settings ask for could not be had (271 or 280;
  // 0 when none is asked for or it was selected), with its text: a log-on under TLS
  // fails with it instead of going on without the certificate.
  int ClientCertFailure = 0;
  DynStr ClientCertFailureText;
  void* CurrentStore = nullptr;   // HCERTSTORE opened or imported last
  std::int32_t SSLEnabledProtocols = 255;
  std::int32_t MinCipherStrength = 40;
  std::int32_t SSLSecurityFlags = 0;
  std::uintptr_t Credentials[2] = {0, 0};
  std::uintptr_t* CredentialsPtr = nullptr;  // points at Credentials while they are held
  DynStr20 SSLServerCert;         // base64 lines of the last handshake's server certificate
  DynStr20 SSLServerCertStatus;   // "[0x%x] " and the verdict text of the last check
  // The fatal alert the peer ended the last TLS session with, in words ("The server
  // requires a client certificate (TLS alert ...)."); empty when none came.
  DynStr TLSAlertText;
  void* AcceptedServerCert = nullptr;  // PCCERT_CONTEXT accepted whatever the check says
  DynStr AcceptedServerCertText;  // scratch of the SSLAcceptServerCert getter

  // The TLS settings' defaults; 1.
  int SetSSLDefaults();

  // TLS settings and certificates; defined by the TLS core (net/tls).
  // Base64 lines (64 characters, CR LF between) of a certificate slot's DER bytes,
  // built in `scratch`; empty without a certificate. 0.
  int CertEncodedText(void* certificate, DynStr& scratch, const char** text, std::int32_t* length);
  // Drops ClientCert (releasing it when asked) and takes `certificate` (a new
  // reference) with its subject in SSLCertSubject; null only clears. 0.
  int SetSSLCert(void* certificate, bool releaseOld);
  // The settings' setters and getters that the components' SSL... properties call;
  // the store and subject setters select the client certificate again (codes of
  // SelectCertBySubject), the encoded-certificate setters decode it (280).
  // How a selection the settings ran ended (its result `r`, returned): a failed
  // one that was asked for (`asked`) is kept in ClientCertFailure, anything else clears it.
  int NoteCertSelection(int r, bool asked);
  int SetSSLCertStore(const char* bytes, std::uint32_t length);
  int SetSSLCertSubject(const char* text);
  int SetSSLCertStorePassword(const char* text);
  int SetSSLCertStoreType(std::int32_t type);
  int SetSSLCertEncoded(const char* bytes, std::uint32_t length);
  int GetSSLCertEncoded(const char** text, std::int32_t* length);
  int SetSSLAcceptServerCert(const char* bytes, std::uint32_t length);
  int GetSSLAcceptServerCert(const char** text, std::int32_t* length);
  int AcquireCredentials(std::uint32_t direction);
  void FreeCredentials();
  void ReleaseSSL();
  // The check of a server certificate (a PCCERT_CONTEXT): 0 passed, else the policy's
  // error value or 274, 275, 285; status, subject and issuer texts filled.
  int VerifyServerCert(const void* certificate, const char* hostName, std::uint32_t authType, DynStr20& status,
                       DynStr& subject, DynStr& issuer);
  // "Negotiated SSL parameters: ..." of a security context: 0, 1 (no information) or 270.
  int GetNegotiatedParams(void* context, DynStr& text);

 protected:
  // "%d.%d.%d.%d" of an address in network byte order, in AddressText.
  const char* FormatAddress(std::uint32_t address);

 private:
  bool winsockLoaded_ = false;
  bool ownsWindow_ = false;
  int actionDepth_ = 0;
  bool deletePending_ = false;
};

// The window procedure of every hidden socket window: hands the message to the
// object stored in the window's first slot.
msg::LRESULT SocketWindowProc(msg::HWND hwnd, msg::UINT message, msg::WPARAM first, msg::LPARAM second);
