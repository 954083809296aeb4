// The calls the socket core makes into the TLS and certificate core.
//
// The TLS core lives in a library above this one, so the socket core reaches it
// through this interface, which the TLS core installs with SetTlsCore when it is
// loaded. Until then every TLS operation fails with 270 "The security library
// could not be loaded", as it does when the platform has no security library.
#pragma once

class CWsock;
class CInternalIPPort;
class CIPPortMsg;

namespace tls_error {
inline constexpr int kNoSecurityLibrary = 270;
inline constexpr const char* kNoSecurityLibraryText = "The security library could not be loaded";
}  // namespace tls_error

class TlsCoreInterface {
 public:
  virtual ~TlsCoreInterface() = default;

  // Credentials for an outbound connection (frees earlier ones first): 0 or a code.
  virtual int AcquireCredentials(CWsock& socket) = 0;
  virtual void FreeCredentials(CWsock& socket) = 0;
  // Drops the accepted server certificate, credentials, current store and client certificate.
  virtual void ReleaseSSL(CWsock& socket) = 0;

  virtual int StartHandshake(CInternalIPPort& port) = 0;
  virtual int SendCloseNotify(CInternalIPPort& port) = 0;
  // Sends pending encrypted output, then the bytes; what the socket does not take
  // stays pending. 10035 while output is still pending.
  virtual int SendRaw(CInternalIPPort& port, const char* bytes, int count, int flags) = 0;
  virtual void DeleteContext(CInternalIPPort& port) = 0;
  // The TLS halves of the port's operations (called only with the TLS flag on).
  virtual int Encrypt(CInternalIPPort& port, const char* bytes, int count, int flags) = 0;
  virtual int OnDataIn(CInternalIPPort& port, const char* bytes, int count, bool line) = 0;
  virtual int OnDisconnected(CInternalIPPort& port, int code) = 0;
  virtual int OnReadyToSend(CInternalIPPort& port) = 0;
  // Switches an open plain connection (or a new one) to TLS and waits for the session.
  virtual int StartTLS(CIPPortMsg& port) = 0;
};

// The installed TLS core, or nullptr.
TlsCoreInterface* TlsCore();
void SetTlsCore(TlsCoreInterface* core);
