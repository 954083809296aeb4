// The FTP component: TkivFTPS owns one CFTPS, maps its properties and methods onto
// it, turns results into exceptions (TreatErr) and its notifications into events.
//
// The component pattern, shared by the library's components: the component holds an
// owner object (<Name>CThunk) that is at once the core's event sink (<Name>Evts) and
// the container of the core object. A core event goes from the core's Fire operation
// to the sink, whose operation calls the component's Fire<Event>, which builds the
// event record and calls the bound handler.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "net/core/Firewall.h"
#include "net/core/KIVCore.h"
#include "net/ftp/FTP.h"

// Event records.
struct TkivFTPSConnectionStatusEventParams {
  std::string ConnectionEvent;
  int StatusCode = 0;
  std::string Description;
};
struct TkivFTPSDirListEventParams {
  std::string DirEntry;
  std::string FileName;
  bool IsDir = false;
  std::int32_t FileSize = 0;
  std::string FileTime;
};
struct TkivFTPSEndTransferEventParams {};
struct TkivFTPSErrorEventParams {
  int ErrorCode = 0;
  std::string Description;
};
struct TkivFTPSPITrailEventParams {
  int Direction = 0;  // 0 sent, 1 received, 2 information
  std::string Message;
};
struct TkivFTPSSSLServerAuthenticationEventParams {
  std::string CertEncoded;
  std::string CertSubject;
  std::string CertIssuer;
  std::string Status;
  bool Accept = false;
};
struct TkivFTPSSSLStatusEventParams {
  std::string Message;
};
struct TkivFTPSStartTransferEventParams {};
struct TkivFTPSTransferEventParams {
  std::int32_t BytesTransferred = 0;
  std::string Text;
};

// The event sink of the core: a hook before every event, then the events in
// alphabetical order, every argument by address.
class FTPSEvts {
 public:
  virtual ~FTPSEvts() = default;
  virtual int Hook(const std::int32_t* codePage) { (void)codePage; return 0; }
  virtual int ConnectionStatus(const char** event, const int* code, const char** description) = 0;
  virtual int DirList(const char** entry, const char** name, const bool* isDir, const std::int32_t* size,
                      const char** time) = 0;
  virtual int EndTransfer() = 0;
  virtual int Error(const int* code, const char** text) = 0;
  virtual int PITrail(const int* direction, const char** text) = 0;
  virtual int SSLServerAuthentication(const char** certificate, const std::int32_t* length, const char** subject,
                                      const char** issuer, const char** status, bool* accept) = 0;
  virtual int SSLStatus(const char** text) = 0;
  virtual int StartTransfer() = 0;
  virtual int Transfer(const std::int32_t* count, const char** bytes, const std::int32_t* length) = 0;
};

// CFTP with its events routed to the sink (EventSink, an FTPSEvts).
class CFTPS : public CFTP {
 public:
  ~CFTPS() override = default;

  int FireError(int code, const char* text) override;
  int FireConnectionStatus(const char* text, int code, const char* result) override;
  int FireSSLStatus(const char* text) override;
  int FireSSLServerAuthentication(const char* certificate, std::int32_t length, const char* subject,
                                  const char* issuer, const char* status, bool* accept) override;
  int FireDirList(const char* entry, const char* name, bool isDir, std::int32_t size, const char* time) override;
  int FireEndTransfer() override;
  int FirePITrail(int direction, const char* text) override;
  int FireStartTransfer() override;
  int FireTransfer(std::int32_t bytesSoFar, const char* text, std::int32_t length) override;

 private:
  FTPSEvts* Sink();
};

class TkivFTPS;

// The owner object: the sink and, embedded, the core.
class FTPSCThunk : public FTPSEvts {
 public:
  explicit FTPSCThunk(TkivFTPS* component) : Component(component) {}

  int ConnectionStatus(const char** event, const int* code, const char** description) override;
  int DirList(const char** entry, const char** name, const bool* isDir, const std::int32_t* size,
              const char** time) override;
  int EndTransfer() override;
  int Error(const int* code, const char** text) override;
  int PITrail(const int* direction, const char** text) override;
  int SSLServerAuthentication(const char** certificate, const std::int32_t* length, const char** subject,
                              const char** issuer, const char** status, bool* accept) override;
  int SSLStatus(const char** text) override;
  int StartTransfer() override;
  int Transfer(const std::int32_t* count, const char** bytes, const std::int32_t* length) override;

  TkivFTPS* Component;
  CFTPS Core;
};

class TkivFTPS : public KIVCore {
 public:
  template <typename Params>
  using Handler = std::function<void(TkivFTPS& sender, Params& params)>;

  explicit TkivFTPS(void* owner = nullptr);
  ~TkivFTPS() override;

  // Published properties.
  std::string Account() const;
  void SetAccount(const std::string& v);
  std::string FirewallHost();
  void SetFirewallHost(const std::string& v);
  std::string FirewallPassword() const;
  void SetFirewallPassword(const std::string& v);
  int FirewallPort() const;
  void SetFirewallPort(int v);
  TFirewallTypes FirewallType() const;
  void SetFirewallType(TFirewallTypes v);
  std::string FirewallUser() const;
  void SetFirewallUser(const std::string& v);
  bool Idle() const;
  std::string LastReply() const;
  std::string LocalFile() const;
  void SetLocalFile(const std::string& v);
  std::string LocalHost();
  void SetLocalHost(const std::string& v);
  bool Overwrite() const;
  void SetOverwrite(bool v);
  bool Passive() const;
  void SetPassive(bool v);
  std::string Password() const;
  void SetPassword(const std::string& v);
  std::string RemoteFile() const;
  void SetRemoteFile(const std::string& v);
  std::string RemoteHost();
  void SetRemoteHost(const std::string& v);
  // Reading sends "PWD" when connected (empty when not, or refused).
  std::string RemotePath();
  void SetRemotePath(const std::string& v);
  // A server certificate (PEM text or DER bytes) accepted whatever the chain check
  // says of it, on the control and the data connections; empty clears it. Read as
  // base64 lines.
  std::string SSLAcceptServerCert();
  void SetSSLAcceptServerCert(const std::string& v);
  void SetSSLAcceptServerCert(const char* bytes, std::size_t length);
  // The client certificate, presented on the control and the data connections when
  // the server asks for one: SSLCertStore names where it comes from, read as
  // SSLCertStoreType says (set the type first: it selects nothing), and SSLCertSubject
  // picks it. Setting the store or the subject selects it again; after a selection
  // the subject is the certificate's full subject, or empty when none matched.
  std::string SSLCertStore() const;
  void SetSSLCertStore(const std::string& v);
  void SetSSLCertStore(const char* bytes, std::size_t length);
  std::string SSLCertStorePassword() const;
  void SetSSLCertStorePassword(const std::string& v);
  TCertStoreType SSLCertStoreType() const;
  void SetSSLCertStoreType(TCertStoreType v);
  std::string SSLCertSubject() const;
  void SetSSLCertSubject(const std::string& v);
  std::string SSLServerCert() const;
  std::string SSLServerCertStatus() const;
  TSSLStartMode SSLStartMode() const;
  void SetSSLStartMode(TSSLStartMode v);
  int Timeout() const;
  void SetTimeout(int seconds);
  TkivFTPSTransferModes TransferMode() const;
  void SetTransferMode(TkivFTPSTransferModes v);
  std::string User() const;
  void SetUser(const std::string& v);

  // Public properties.
  void SetCommand(const std::string& v);
  bool Connected();
  void SetConnected(bool v);
  // "SIZE": the number after the reply code; -1 when the action failed (no exception).
  int FileSize();
  // "MDTM": the text after the reply code; empty when the action failed.
  std::string FileTime();
  int RemotePort() const;
  void SetRemotePort(int v);
  // The client certificate itself (PEM text or DER bytes): the same certificate is
  // then looked up in SSLCertStore for its private key. Read as base64 lines.
  std::string SSLCertEncoded();
  void SetSSLCertEncoded(const std::string& v);
  void SetSSLCertEncoded(const char* bytes, std::size_t length);
  std::string StartByte() const;
  void SetStartByte(const std::string& v);

  // Methods.
  void Abort();
  void Append();
  std::string Config(const std::string& setting);
  void DeleteFile(const std::string& name);
  void DoEvents();
  void Download();
  void Interrupt();
  void ListDirectory();
  void ListDirectoryLong();
  void Logoff();
  void Logon();
  void MakeDirectory(const std::string& name);
  void RemoveDirectory(const std::string& name);
  void RenameFile(const std::string& newName);
  void StoreUnique();
  void Upload();

  // Events.
  Handler<TkivFTPSConnectionStatusEventParams> OnConnectionStatus;
  Handler<TkivFTPSDirListEventParams> OnDirList;
  Handler<TkivFTPSEndTransferEventParams> OnEndTransfer;
  Handler<TkivFTPSErrorEventParams> OnError;
  Handler<TkivFTPSPITrailEventParams> OnPITrail;
  Handler<TkivFTPSSSLServerAuthenticationEventParams> OnSSLServerAuthentication;
  Handler<TkivFTPSSSLStatusEventParams> OnSSLStatus;
  Handler<TkivFTPSStartTransferEventParams> OnStartTransfer;
  Handler<TkivFTPSTransferEventParams> OnTransfer;

  virtual void FireConnectionStatus(const std::string& event, int code, const std::string& description);
  virtual void FireDirList(const std::string& entry, const std::string& name, bool isDir, std::int32_t size,
                           const std::string& time);
  virtual void FireEndTransfer();
  virtual void FireError(int code, const std::string& text);
  virtual void FirePITrail(int direction, const std::string& text);
  virtual void FireSSLServerAuthentication(const std::string& certificate, const std::string& subject,
                                           const std::string& issuer, const std::string& status, bool* accept);
  virtual void FireSSLStatus(const std::string& text);
  virtual void FireStartTransfer();
  virtual void FireTransfer(std::int32_t count, const std::string& text);

  // The protocol object (for the session's settings the component does not publish).
  CFTPS& Core() { return thunk_->Core; }

  // The unit's use count: the first Initialize starts the library's socket layer, the
  // last Finalize gives its hidden window class back.
  static void Initialize();
  static void Finalize();

 private:
  void Treat(int code);
  int Run(int action);

  std::unique_ptr<FTPSCThunk> thunk_;
};
