// TkivFileMailerS, the mail sender component: one message with file attachments
// sent over SMTP (plain, STARTTLS or implicit TLS; AUTH LOGIN or CRAM-MD5), or
// written as a queue file and sent later by ProcessQueue. Properties read and
// write the core through accessors that end in TreatErr; methods run core actions;
// the core's events reach the component through its sink (FileMailerSCThunk) and
// the component's Fire<Event> operations.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "net/core/Firewall.h"
#include "net/core/KIVCore.h"
#include "net/mail/FileMailer.h"

namespace Kivlib {

// Declared ahead because the event alias takes the component by reference and the thunk keeps a
// pointer to it, both before the class itself is defined.
class TkivFileMailerS;

struct TkivFileMailerSConnectionStatusEventParams {
  std::string ConnectionEvent;
  int StatusCode;
  std::string Description;
};
struct TkivFileMailerSEndTransferEventParams {};
struct TkivFileMailerSErrorEventParams {
  int ErrorCode;
  std::string Description;
};
struct TkivFileMailerSPITrailEventParams {
  int Direction;
  std::string Message;
};
// The certificate arrives as encoded text next to its subject, issuer and status. Accept is the
// one field meant as an answer: it pairs with the bool reference of FireSSLServerAuthentication.
struct TkivFileMailerSSSLServerAuthenticationEventParams {
  std::string CertEncoded;
  std::string CertSubject;
  std::string CertIssuer;
  std::string Status;
  bool Accept;
};
struct TkivFileMailerSSSLStatusEventParams {
  std::string Message;
};
struct TkivFileMailerSStartTransferEventParams {};
struct TkivFileMailerSTransferEventParams {
  int BytesTransferred;
};

// The parameters come by non-const reference, so a handler can write to them. An unassigned
// std::function is empty and throws std::bad_function_call when called, so code raising an event
// has to test the field first.
template <typename Params>
using TkivFileMailerSEvent = std::function<void(TkivFileMailerS& sender, Params& e)>;

// The sink the core reports to; every argument by address.
class FileMailerSEvts {
 public:
  virtual ~FileMailerSEvts() = default;
  // No Fire override in CFileMailerS corresponds to this entry, and the component has no event for
  // it.
  virtual int CodePageHook(const std::int32_t* codePage) = 0;
  virtual int ConnectionStatus(const char* const* event, const int* code, const char* const* description) = 0;
  virtual int EndTransfer() = 0;
  virtual int Error(const int* code, const char* const* text) = 0;
  virtual int PITrail(const int* direction, const char* const* text) = 0;
  // The certificate travels with an explicit length, the other texts as plain character pointers.
  // The accept pointer is the way back for the decision.
  virtual int SSLServerAuthentication(const char* const* cert, const std::int32_t* length,
                                      const char* const* subject, const char* const* issuer,
                                      const char* const* status, bool* accept) = 0;
  virtual int SSLStatus(const char* const* text) = 0;
  virtual int StartTransfer() = 0;
  virtual int Transfer(const int* bytes) = 0;
};

// The component's core: CFileMailer with its events routed to the sink.
class CFileMailerS : public CFileMailer {
 public:
  // These overrides receive plain values while the sink wants addresses. An address of a parameter
  // is good only until the call returns, so a sink has to copy what it wants to keep.
  int FireError(int code, const char* text) override;
  int FireConnectionStatus(const char* text, int code, const char* result) override;
  int FireSSLStatus(const char* text) override;
  int FireSSLServerAuthentication(const char* certificate, std::int32_t length, const char* subject,
                                  const char* issuer, const char* status, bool* accept) override;
  int FireEndTransfer() override;
  int FirePITrail(int direction, const char* text) override;
  int FireStartTransfer() override;
  int FireTransfer(int bytes) override;

 private:
  // The cast does no run-time check, so EventSink must hold a FileMailerSEvts pointer or null; a
  // null stays null and has to be tested by the caller.
  FileMailerSEvts* Sink() { return static_cast<FileMailerSEvts*>(EventSink); }
};

// The sink and the core in one allocation.
class FileMailerSCThunk final : public FileMailerSEvts {
 public:
  // Only the back pointer is stored here. Pointing the core's EventSink at this object is a
  // separate step for the code that creates the thunk.
  explicit FileMailerSCThunk(TkivFileMailerS* owner) : Owner(owner) {}
  int CodePageHook(const std::int32_t*) override { return 0; }
  int ConnectionStatus(const char* const* event, const int* code, const char* const* description) override;
  int EndTransfer() override;
  int Error(const int* code, const char* const* text) override;
  int PITrail(const int* direction, const char* const* text) override;
  int SSLServerAuthentication(const char* const* cert, const std::int32_t* length, const char* const* subject,
                              const char* const* issuer, const char* const* status, bool* accept) override;
  int SSLStatus(const char* const* text) override;
  int StartTransfer() override;
  int Transfer(const int* bytes) override;

  // Owner stands before Core, so it is set before the core is constructed and still readable while
  // the core is destroyed. It is a plain back pointer and must not be used once the component is
  // gone.
  TkivFileMailerS* Owner;
  CFileMailerS Core;
};

class TkivFileMailerS : public KIVCore {
 public:
  explicit TkivFileMailerS(void* owner = nullptr);
  ~TkivFileMailerS() override;

  // ---- properties ----
  int AttachmentCount();
  // Growing the list adds empty names and shrinking keeps the first ones. A negative count raises
  // 169 and leaves the list as it was; while a built message is pending the call raises 166.
  void SetAttachmentCount(int count);
  // Indexes count from 1: with two attachments 1 and 2 are valid, while 0, 3 and -1 raise 169.
  std::string Attachments(int index);
  void SetAttachments(int index, const std::string& name);
  TAuthMechanism AuthMechanism();
  void SetAuthMechanism(TAuthMechanism value);
  std::string BCc();
  void SetBCc(const std::string& value);
  std::string Cc();
  void SetCc(const std::string& value);
  void SetCommand(const std::string& command);
  bool Connected();
  void SetConnected(bool value);
  std::string DeliveryNotificationTo();
  void SetDeliveryNotificationTo(const std::string& value);
  std::string FirewallHost();
  void SetFirewallHost(const std::string& value);
  std::string FirewallPassword();
  // Keeps the first 255 characters and drops the rest without an error; the firewall user is cut
  // the same way.
  void SetFirewallPassword(const std::string& value);
  int FirewallPort();
  void SetFirewallPort(int value);
  TFirewallTypes FirewallType();
  // Also sets the port that goes with the type, 1080 for SOCKS5 and 80 for a tunnel, so a port of
  // one's own has to be set after the type.
  void SetFirewallType(TFirewallTypes value);
  std::string FirewallUser();
  void SetFirewallUser(const std::string& value);
  std::string From();
  void SetFrom(const std::string& value);
  bool Idle();
  TImportance Importance();
  void SetImportance(TImportance value);
  std::string LastReply();
  std::string LocalHost();
  void SetLocalHost(const std::string& value);
  int MailPort();
  void SetMailPort(int value);
  std::string MailServer();
  void SetMailServer(const std::string& value);
  std::string MessageDate();
  void SetMessageDate(const std::string& value);
  std::string MessageId();
  void SetMessageId(const std::string& value);
  std::string MessageText();
  // A non-empty text raises 166 while a built message is pending; an empty one is accepted even
  // then.
  void SetMessageText(const std::string& value);
  std::string OtherHeaders();
  // The last line may come without a line end, since BuildHeaders adds it. An empty line between
  // two header lines is refused by CheckHeaderValues.
  void SetOtherHeaders(const std::string& value);
  std::string Password();
  void SetPassword(const std::string& value);
  TPriority Priority();
  void SetPriority(TPriority value);
  std::string ReadReceiptTo();
  void SetReadReceiptTo(const std::string& value);
  std::string ReplyTo();
  void SetReplyTo(const std::string& value);
  std::string SendTo();
  void SetSendTo(const std::string& value);
  TSensitivity Sensitivity();
  void SetSensitivity(TSensitivity value);
  std::string SSLAcceptServerCert();
  void SetSSLAcceptServerCert(const std::string& value);
  std::string SSLCertEncoded();
  void SetSSLCertEncoded(const std::string& value);
  std::string SSLCertStore();
  void SetSSLCertStore(const std::string& value);
  std::string SSLCertStorePassword();
  void SetSSLCertStorePassword(const std::string& value);
  TCertStoreType SSLCertStoreType();
  void SetSSLCertStoreType(TCertStoreType value);
  std::string SSLCertSubject();
  void SetSSLCertSubject(const std::string& value);
  std::string SSLServerCert();
  std::string SSLServerCertStatus();
  TSSLStartMode SSLStartMode();
  void SetSSLStartMode(TSSLStartMode value);
  std::string Subject();
  void SetSubject(const std::string& value);
  int Timeout();
  void SetTimeout(int seconds);
  std::string User();
  void SetUser(const std::string& value);

  // ---- methods ----
  void AddAttachment(const std::string& name);
  // "Name" reads a setting and "Name=value" writes it; an unknown name raises -1. Booleans read
  // back in one form, so after "KeepQueue=yes" the value is "True".
  std::string Config(const std::string& setting);
  void Connect();
  void Disconnect();
  void DoEvents();
  void Interrupt();
  // Sends the queued files of the folder and stops at the first one that fails: that file is
  // renamed as failed, the error is raised, and later files stay queued for another run.
  void ProcessQueue(const std::string& folder);
  // Returns the path of the queue file. It needs no server, but a missing sender raises 164 and a
  // missing recipient 165.
  std::string Queue(const std::string& folder);
  // Clears addresses and subject and lets a new date be generated. Message text, OtherHeaders and
  // attachments stay, so a caller reusing the object must clear those itself.
  void ResetHeaders();
  // Opens a connection if there is none. Afterwards the message text is empty but the attachment
  // list remains, so a second Send would carry the same files.
  void Send();

  // ---- events ----
  TkivFileMailerSEvent<TkivFileMailerSConnectionStatusEventParams> OnConnectionStatus;
  TkivFileMailerSEvent<TkivFileMailerSEndTransferEventParams> OnEndTransfer;
  TkivFileMailerSEvent<TkivFileMailerSErrorEventParams> OnError;
  TkivFileMailerSEvent<TkivFileMailerSPITrailEventParams> OnPITrail;
  TkivFileMailerSEvent<TkivFileMailerSSSLServerAuthenticationEventParams> OnSSLServerAuthentication;
  TkivFileMailerSEvent<TkivFileMailerSSSLStatusEventParams> OnSSLStatus;
  TkivFileMailerSEvent<TkivFileMailerSStartTransferEventParams> OnStartTransfer;
  TkivFileMailerSEvent<TkivFileMailerSTransferEventParams> OnTransfer;

  virtual void FireConnectionStatus(const char* event, int code, const char* description);
  virtual void FireEndTransfer();
  virtual void FireError(int code, const char* text);
  virtual void FirePITrail(int direction, const char* text);
  // Accept is a reference, so what is left in it on return is the answer to the caller.
  virtual void FireSSLServerAuthentication(const char* cert, std::int32_t length, const char* subject,
                                           const char* issuer, const char* status, bool& accept);
  virtual void FireSSLStatus(const char* text);
  virtual void FireStartTransfer();
  virtual void FireTransfer(int bytes);

  // The core object, for tests and the rest of the library.
  CFileMailerS& Core() { return thunk_->Core; }

  // The unit's use count: the first Initialize starts the library's socket layer, the
  // last Finalize gives its hidden window class back.
  static void Initialize();
  static void Finalize();

 private:
  // Turns a core error code into an EKIVCore exception; Code() returns the number and the text
  // begins with it. Property reads can therefore throw as well as writes.
  void TreatErr(int code);
  // A header-form setter: CR and LF become blanks, long values are folded.
  void SetHeaderForm(DynStrJRFC822& field, const std::string& value, bool addressList);

  // Core() dereferences this without a test, so it must be set before anything asks for the core.
  FileMailerSCThunk* thunk_ = nullptr;
};

}  // namespace Kivlib
