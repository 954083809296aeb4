/*
 * Publishes the mail core as a component with properties, methods and events. Property calls go
 * down to the core, and where a setter has a result code it ends in TreatErr. Events come up in
 * three steps: the core's Fire method calls its sink, the thunk forwards to its Owner, and the
 * component's Fire method calls the user's handler if one is set. The thunk holds the core and the
 * link back to the component, so the constructor connects both before setting defaults and the
 * destructor cuts the link before anything else.
 */
#include "net/mail/FileMailerS.h"

#include <new>

#include "net/core/Winsock.h"
#include "net/tls/TlsSession.h"

namespace Kivlib {

namespace {

constexpr char kOutOfMemoryText[] = "FileMailerS. Out of memory.";
UnitUses unitUses;
// Constructing a std::string from a null pointer is undefined, so texts that may be null pass
// through here before they reach a handler's parameters.
const char* OrEmpty(const char* text) { return text ? text : ""; }
// Built from data and length, so a zero byte inside the value does not cut it short.
std::string Str(const DynStr& s) { return std::string(s.Data(), s.Length()); }
std::string Str(const DynStr20& s) { return std::string(s.Data(), s.Length()); }

}  // namespace

// ---- core side: events to the sink ----

int CFileMailerS::FireError(int code, const char* text) {
  if (FileMailerSEvts* sink = Sink()) {
    text = OrEmpty(text);
    sink->CodePageHook(&CodePage);
    sink->Error(&code, &text);
  }
  return 0;
}

int CFileMailerS::FireConnectionStatus(const char* text, int code, const char* result) {
  if (FileMailerSEvts* sink = Sink()) {
    text = OrEmpty(text);
    result = OrEmpty(result);
    sink->CodePageHook(&CodePage);
    sink->ConnectionStatus(&text, &code, &result);
  }
  return 0;
}

int CFileMailerS::FireSSLStatus(const char* text) {
  if (FileMailerSEvts* sink = Sink()) {
    text = OrEmpty(text);
    sink->CodePageHook(&CodePage);
    sink->SSLStatus(&text);
  }
  return 0;
}

// Unlike the other events this one brings an answer back: accept is the caller's own pointer,
// handed on unchanged, so what the sink writes there is what the caller reads. The texts are
// passed as they are; nulls are replaced only in the component's method of the same name.
int CFileMailerS::FireSSLServerAuthentication(const char* certificate, std::int32_t length, const char* subject,
                                              const char* issuer, const char* status, bool* accept) {
  if (FileMailerSEvts* sink = Sink()) {
    sink->CodePageHook(&CodePage);
    sink->SSLServerAuthentication(&certificate, &length, &subject, &issuer, &status, accept);
  }
  return 0;
}

int CFileMailerS::FireEndTransfer() {
  if (FileMailerSEvts* sink = Sink()) {
    sink->CodePageHook(&CodePage);
    sink->EndTransfer();
  }
  return 0;
}

int CFileMailerS::FirePITrail(int direction, const char* text) {
  if (FileMailerSEvts* sink = Sink()) {
    text = OrEmpty(text);
    sink->CodePageHook(&CodePage);
    sink->PITrail(&direction, &text);
  }
  return 0;
}

int CFileMailerS::FireStartTransfer() {
  if (FileMailerSEvts* sink = Sink()) {
    sink->CodePageHook(&CodePage);
    sink->StartTransfer();
  }
  return 0;
}

int CFileMailerS::FireTransfer(int bytes) {
  if (FileMailerSEvts* sink = Sink()) {
    sink->CodePageHook(&CodePage);
    sink->Transfer(&bytes);
  }
  return 0;
}

// ---- sink: to the component ----

int FileMailerSCThunk::ConnectionStatus(const char* const* event, const int* code, const char* const* description) {
  // Owner is null before the constructor sets it and again once the destructor has begun; events
  // in those times are dropped.
  if (Owner) Owner->FireConnectionStatus(*event, *code, *description);
  return 0;
}
int FileMailerSCThunk::EndTransfer() {
  if (Owner) Owner->FireEndTransfer();
  return 0;
}
int FileMailerSCThunk::Error(const int* code, const char* const* text) {
  if (Owner) Owner->FireError(*code, *text);
  return 0;
}
int FileMailerSCThunk::PITrail(const int* direction, const char* const* text) {
  if (Owner) Owner->FirePITrail(*direction, *text);
  return 0;
}
int FileMailerSCThunk::SSLServerAuthentication(const char* const* cert, const std::int32_t* length,
                                               const char* const* subject, const char* const* issuer,
                                               const char* const* status, bool* accept) {
  // The owner works on a local flag, because accept itself may be null. The flag starts with the
  // proposed answer, so without a handler that answer stands: false in gives false out, and only a
  // handler that sets Accept to true turns it into true. A null accept counts as false, and the
  // decision is then not stored.
  if (Owner) {
    bool flag = accept && *accept;
    Owner->FireSSLServerAuthentication(*cert, *length, *subject, *issuer, *status, flag);
    if (accept) *accept = flag;
  }
  return 0;
}
int FileMailerSCThunk::SSLStatus(const char* const* text) {
  if (Owner) Owner->FireSSLStatus(*text);
  return 0;
}
int FileMailerSCThunk::StartTransfer() {
  if (Owner) Owner->FireStartTransfer();
  return 0;
}
int FileMailerSCThunk::Transfer(const int* bytes) {
  if (Owner) Owner->FireTransfer(*bytes);
  return 0;
}

// ---- component ----

TkivFileMailerS::TkivFileMailerS(void* owner) : KIVCore(owner) {
  // With nothrow a failed allocation gives null, skips the whole block and ends in the throw after
  // it.
  FileMailerSCThunk* thunk = new (std::nothrow) FileMailerSCThunk(nullptr);
  if (thunk) {
    if (!thunk->Core.Init()) {
      // Deleted by hand, since thunk_ does not own it yet and a constructor that throws never runs
      // its own destructor.
      delete thunk;
      throw EOutOfMemory("could not initialize FileMailerS (out of memory)");
    }
    // Owner and sink are connected before the setters run, so an event fired by one of them
    // already has its full path.
    thunk->Owner = this;
    thunk->Core.EventSink = static_cast<FileMailerSEvts*>(thunk);
    thunk_ = thunk;
    // The published properties' defaults, through their setters; results ignored.
    auto quietly = [](auto&& step) {
      // Each step has a try of its own, so a setter that fails leaves the following ones to run.
      // One try around the whole list would skip all the defaults after the first failure.
      try {
        step();
      } catch (const std::exception&) {
      }
    };
    quietly([&] { SetAttachmentCount(0); });
    quietly([&] { SetAuthMechanism(amUserPassword); });
    quietly([&] { SetBCc(""); });
    quietly([&] { SetCc(""); });
    quietly([&] { SetDeliveryNotificationTo(""); });
    quietly([&] { SetFirewallHost(""); });
    quietly([&] { SetFirewallPassword(""); });
    quietly([&] { SetFirewallPort(0); });
    quietly([&] { SetFirewallType(fwNone); });
    quietly([&] { SetFirewallUser(""); });
    quietly([&] { SetFrom(""); });
    quietly([&] { SetImportance(miUnspecified); });
    quietly([&] { SetMailServer(""); });
    quietly([&] { SetMessageText(""); });
    quietly([&] { SetPriority(epUnspecified); });
    quietly([&] { SetReadReceiptTo(""); });
    quietly([&] { SetReplyTo(""); });
    quietly([&] { SetSendTo(""); });
    quietly([&] { SetSensitivity(esUnspecified); });
    quietly([&] { SetSSLCertStore("MY"); });
    quietly([&] { SetSSLCertStorePassword(""); });
    quietly([&] { SetSSLCertStoreType(sstUser); });
    quietly([&] { SetSSLCertSubject(""); });
    quietly([&] { SetSSLStartMode(sslAutomatic); });
    quietly([&] { SetSubject(""); });
    quietly([&] { SetTimeout(60); });
  }
  if (!thunk_) throw EOutOfMemory("Error initializing TkivFileMailerS");
  InitNetworkLibraries();
  // The TLS core, for STARTTLS and implicit TLS.
  LoadSecurityInterface();
}

TkivFileMailerS::~TkivFileMailerS() {
  if (!thunk_) return;
  // No QUIT: the connection is simply closed with the core.
  thunk_->Owner = nullptr;
  // With Owner already null, events raised by the interrupt or by the core's destruction stop in
  // the thunk instead of reaching a component that is being destroyed. The qualified name calls
  // the port's own Interrupt directly, without virtual dispatch.
  thunk_->Core.CIPPortMsg::Interrupt();
  delete thunk_;
  thunk_ = nullptr;
}

void TkivFileMailerS::Initialize() { unitUses.Initialize(); }

void TkivFileMailerS::Finalize() { unitUses.Finalize(); }

// The common end of the setters and methods: it adds the core, whose Message may hold the error
// text, and this component's own out-of-memory text to the code.
void TkivFileMailerS::TreatErr(int code) { KIVCore::TreatErr(Core(), code, kOutOfMemoryText); }

// The value is encoded when it is set, with the line length and charset mode in force at that
// moment. Changing either later does not touch stored fields, so set them before the headers. The
// getters return the stored, encoded form and not the text that was passed in. Message is cleared
// first so that an older error text is not taken for this one's.
void TkivFileMailerS::SetHeaderForm(DynStrJRFC822& field, const std::string& value, bool addressList) {
  CFileMailerS& c = Core();
  c.CCore::Message.Clear();
  const int rc = addressList ? field.EncodeAddressList(value.c_str(), c.MaxHeaderLength, c.CharsetMode)
                             : field.EncodeText(value.c_str(), c.MaxHeaderLength, c.CharsetMode);
  TreatErr(rc);
}

int TkivFileMailerS::AttachmentCount() { return static_cast<int>(Core().AttachmentList.Count()); }

void TkivFileMailerS::SetAttachmentCount(int count) {
  CFileMailerS& c = Core();
  c.CCore::Message.Clear();
  // Once a message is built its parts are fixed, so the list may not change until FinishMessage
  // has reset MessagePending. The other two attachment setters keep the same rule.
  if (c.MessagePending) {
    c.CCore::Message.SetText(kBusyText);
    return TreatErr(smtp_error::kBusy);
  }
  // Checked before the cast: -1 as an unsigned 32-bit count would be 4294967295.
  if (count < 0) {
    c.CCore::Message.SetText("Invalid attachment index (out of range).");
    return TreatErr(169);
  }
  TreatErr(c.AttachmentList.SetCount(static_cast<std::uint32_t>(count)));
}

std::string TkivFileMailerS::Attachments(int index) {
  CFileMailerS& c = Core();
  c.CCore::Message.Clear();
  // Indexes count from 1 here and from 0 in the core. With two attachments, 1 and 2 reach items 0
  // and 1, while 0 and 3 are refused. The getter throws directly because it has no value to return
  // for a bad index.
  if (index < 1 || index > AttachmentCount()) {
    c.CCore::Message.SetText("Invalid attachment index (out of range).");
    throw EKIVCore(169, "Invalid array index AttachmentIndex");
  }
  return c.AttachmentList.Item(static_cast<std::uint32_t>(index - 1));
}

void TkivFileMailerS::SetAttachments(int index, const std::string& name) {
  CFileMailerS& c = Core();
  c.CCore::Message.Clear();
  if (c.MessagePending) {
    c.CCore::Message.SetText(kBusyText);
    return TreatErr(smtp_error::kBusy);
  }
  // The range ends at the current count, so a new entry needs SetAttachmentCount or AddAttachment
  // first; setting index 3 of a list of two does not extend it.
  if (index < 1 || index > AttachmentCount()) {
    c.CCore::Message.SetText("Invalid attachment index (out of range).");
    return TreatErr(169);
  }
  TreatErr(c.AttachmentList.Set(static_cast<std::uint32_t>(index - 1), name.data(),
                                static_cast<std::uint32_t>(name.size())));
}

void TkivFileMailerS::AddAttachment(const std::string& name) {
  CFileMailerS& c = Core();
  c.CCore::Message.Clear();
  if (c.MessagePending) {
    c.CCore::Message.SetText(kBusyText);
    return TreatErr(smtp_error::kBusy);
  }
  // Needs no index check, and grows the list without a prior SetAttachmentCount.
  TreatErr(c.AttachmentList.Add(name.data(), static_cast<std::uint32_t>(name.size())));
}

TAuthMechanism TkivFileMailerS::AuthMechanism() { return static_cast<TAuthMechanism>(Core().AuthMechanism); }
void TkivFileMailerS::SetAuthMechanism(TAuthMechanism value) { Core().AuthMechanism = value; }

std::string TkivFileMailerS::BCc() { return Str(Core().BCc); }
void TkivFileMailerS::SetBCc(const std::string& value) { SetHeaderForm(Core().BCc, value, true); }
std::string TkivFileMailerS::Cc() { return Str(Core().Cc); }
void TkivFileMailerS::SetCc(const std::string& value) { SetHeaderForm(Core().Cc, value, true); }
std::string TkivFileMailerS::From() { return Str(Core().From); }
void TkivFileMailerS::SetFrom(const std::string& value) { SetHeaderForm(Core().From, value, true); }
std::string TkivFileMailerS::ReplyTo() { return Str(Core().ReplyTo); }
void TkivFileMailerS::SetReplyTo(const std::string& value) { SetHeaderForm(Core().ReplyTo, value, true); }
std::string TkivFileMailerS::SendTo() { return Str(Core().SendTo); }
void TkivFileMailerS::SetSendTo(const std::string& value) { SetHeaderForm(Core().SendTo, value, true); }
std::string TkivFileMailerS::Subject() { return Str(Core().Subject); }
// The only field here encoded as plain text; the others are address lists and pass true.
void TkivFileMailerS::SetSubject(const std::string& value) { SetHeaderForm(Core().Subject, value, false); }

void TkivFileMailerS::SetCommand(const std::string& command) {
  CFileMailerS& c = Core();
  if (c.Command.Set(static_cast<std::uint32_t>(command.size()), command.data())) TreatErr(core_error::kOutOfMemory);
  // The command is stored first because the action takes no argument. The call names CSMTP, as
  // CFileMailer::DoAction knows only interrupt and send and returns 0 for any other code without
  // doing anything.
  TreatErr(c.CSMTP::DoAction(CSMTP::kRawCommand));
}

bool TkivFileMailerS::Connected() { return Core().IsConnected(); }

// Connecting is a full session action whose result is reported. Switching off closes the
// connection directly and reports nothing, in contrast to Disconnect, which runs the session's own
// action.
void TkivFileMailerS::SetConnected(bool value) {
  CFileMailerS& c = Core();
  if (value) return TreatErr(c.CSMTP::DoAction(CSMTP::kConnect));
  c.Connect(false, 0);
}

std::string TkivFileMailerS::DeliveryNotificationTo() { return Str(Core().DeliveryNotificationTo); }
void TkivFileMailerS::SetDeliveryNotificationTo(const std::string& value) {
  // Kept exactly as given, without the encoding that SetHeaderForm applies to the other address
  // fields; ReadReceiptTo is treated the same way.
  TreatErr(Core().DeliveryNotificationTo.Set(static_cast<std::uint32_t>(value.size()), value.data()));
}
std::string TkivFileMailerS::ReadReceiptTo() { return Str(Core().ReadReceiptTo); }
void TkivFileMailerS::SetReadReceiptTo(const std::string& value) {
  TreatErr(Core().ReadReceiptTo.Set(static_cast<std::uint32_t>(value.size()), value.data()));
}

std::string TkivFileMailerS::FirewallHost() { return Core().Firewall.GetFirewallAddress(); }
void TkivFileMailerS::SetFirewallHost(const std::string& value) {
  Core().CCore::Message.Clear();
  TreatErr(Core().Firewall.SetFirewallHost(value.c_str()));
}
std::string TkivFileMailerS::FirewallPassword() { return Str(Core().Firewall.FirewallPassword); }
void TkivFileMailerS::SetFirewallPassword(const std::string& value) {
  Core().Firewall.SetFirewallPassword(value.c_str());
}
int TkivFileMailerS::FirewallPort() { return Core().Firewall.FirewallPort; }
void TkivFileMailerS::SetFirewallPort(int value) { Core().Firewall.FirewallPort = value; }
TFirewallTypes TkivFileMailerS::FirewallType() { return Core().Firewall.FirewallType; }
void TkivFileMailerS::SetFirewallType(TFirewallTypes value) { Core().Firewall.SetFirewallType(value); }
std::string TkivFileMailerS::FirewallUser() { return Str(Core().Firewall.FirewallUser); }
void TkivFileMailerS::SetFirewallUser(const std::string& value) { Core().Firewall.SetFirewallUser(value.c_str()); }

// The exact opposite of the busy test in CFileMailer::DoAction, so while this is false a Send is
// refused. Both parts are needed: the session can be busy with an action of its own, such as a
// connect, when no message is being sent.
bool TkivFileMailerS::Idle() { return Core().CurrentAction == 0 && !Core().Sending; }

TImportance TkivFileMailerS::Importance() { return static_cast<TImportance>(Core().Importance); }
void TkivFileMailerS::SetImportance(TImportance value) { Core().Importance = value; }
TPriority TkivFileMailerS::Priority() { return static_cast<TPriority>(Core().Priority); }
void TkivFileMailerS::SetPriority(TPriority value) { Core().Priority = value; }
TSensitivity TkivFileMailerS::Sensitivity() { return static_cast<TSensitivity>(Core().Sensitivity); }
void TkivFileMailerS::SetSensitivity(TSensitivity value) { Core().Sensitivity = value; }

std::string TkivFileMailerS::LastReply() { return Str(Core().Reply); }

std::string TkivFileMailerS::LocalHost() { return Core().LocalHost(); }
void TkivFileMailerS::SetLocalHost(const std::string& value) {
  Core().CCore::Message.Clear();
  TreatErr(Core().ResolveHost(value.c_str()));
}

int TkivFileMailerS::MailPort() { return Core().RemotePort; }
void TkivFileMailerS::SetMailPort(int value) { TreatErr(Core().SetRemotePort(value)); }

std::string TkivFileMailerS::MailServer() { return Core().GetRemoteHost(); }
void TkivFileMailerS::SetMailServer(const std::string& value) {
  CFileMailerS& c = Core();
  // The name goes to two places, the TLS server name and the remote host. They must change
  // together, or a TLS session would go by the name of the previous server.
  if (c.TLSServerName.SetText(value.c_str())) TreatErr(core_error::kOutOfMemory);
  TreatErr(c.SetRemoteHost(value.c_str()));
}

std::string TkivFileMailerS::MessageDate() { return Core().MessageDateValue(); }
void TkivFileMailerS::SetMessageDate(const std::string& value) {
  CFileMailerS& c = Core();
  c.CCore::Message.Clear();
  // Folded now, with the current MaxHeaderLength; a later change of that limit does not fold the
  // date again.
  TreatErr(c.MessageDate.SetFolded(value.c_str(), c.MaxHeaderLength));
}
std::string TkivFileMailerS::MessageId() { return Core().MessageIdValue(); }
void TkivFileMailerS::SetMessageId(const std::string& value) {
  TreatErr(Core().MessageId.Set(static_cast<std::uint32_t>(value.size()), value.data()));
}

// Returns the stored form: in charset mode 1 that is the converted text, not the one passed in.
// After Send or Queue it is empty, even if they failed, because FinishMessage clears it; a retry
// has to set the text again.
std::string TkivFileMailerS::MessageText() { return Str(Core().MessageText); }
void TkivFileMailerS::SetMessageText(const std::string& value) {
  TreatErr(Core().SetMessageText(value.data(), static_cast<std::uint32_t>(value.size())));
}

// Qualified because CSMTP has a member of the same name, which BuildMessage overwrites with these
// lines plus the MIME headers. Reading or setting that one would mix the caller's lines with
// generated ones.
std::string TkivFileMailerS::OtherHeaders() { return Str(Core().CFileMailer::OtherHeaders); }
void TkivFileMailerS::SetOtherHeaders(const std::string& value) {
  TreatErr(Core().CFileMailer::OtherHeaders.Set(static_cast<std::uint32_t>(value.size()), value.data()));
}

std::string TkivFileMailerS::Password() { return Str(Core().Password); }
void TkivFileMailerS::SetPassword(const std::string& value) {
  TreatErr(Core().Password.Set(static_cast<std::uint32_t>(value.size()), value.data()));
}
std::string TkivFileMailerS::User() { return Str(Core().User); }
void TkivFileMailerS::SetUser(const std::string& value) {
  TreatErr(Core().User.Set(static_cast<std::uint32_t>(value.size()), value.data()));
}

std::string TkivFileMailerS::SSLAcceptServerCert() { return CertificateText(Core(), &CWsock::GetSSLAcceptServerCert); }
void TkivFileMailerS::SetSSLAcceptServerCert(const std::string& value) {
  // Certificates are passed with their size, so binary data with zero bytes arrives whole. The
  // store password and the subject below go as C strings and end at the first zero byte.
  TreatErr(Core().SetSSLAcceptServerCert(value.data(), static_cast<std::uint32_t>(value.size())));
}
std::string TkivFileMailerS::SSLCertEncoded() { return CertificateText(Core(), &CWsock::GetSSLCertEncoded); }
void TkivFileMailerS::SetSSLCertEncoded(const std::string& value) {
  TreatErr(Core().SetSSLCertEncoded(value.data(), static_cast<std::uint32_t>(value.size())));
}
std::string TkivFileMailerS::SSLCertStore() { return Str(Core().SSLCertStore); }
void TkivFileMailerS::SetSSLCertStore(const std::string& value) {
  TreatErr(Core().SetSSLCertStore(value.data(), static_cast<std::uint32_t>(value.size())));
}
std::string TkivFileMailerS::SSLCertStorePassword() { return Str(Core().SSLCertStorePassword); }
void TkivFileMailerS::SetSSLCertStorePassword(const std::string& value) {
  TreatErr(Core().SetSSLCertStorePassword(value.c_str()));
}
TCertStoreType TkivFileMailerS::SSLCertStoreType() { return static_cast<TCertStoreType>(Core().SSLCertStoreType); }
void TkivFileMailerS::SetSSLCertStoreType(TCertStoreType value) { TreatErr(Core().SetSSLCertStoreType(value)); }
std::string TkivFileMailerS::SSLCertSubject() { return Str(Core().SSLCertSubject); }
void TkivFileMailerS::SetSSLCertSubject(const std::string& value) { TreatErr(Core().SetSSLCertSubject(value.c_str())); }
std::string TkivFileMailerS::SSLServerCert() { return Str(Core().SSLServerCert); }
std::string TkivFileMailerS::SSLServerCertStatus() { return Str(Core().SSLServerCertStatus); }
TSSLStartMode TkivFileMailerS::SSLStartMode() { return static_cast<TSSLStartMode>(Core().SSLStartMode); }
void TkivFileMailerS::SetSSLStartMode(TSSLStartMode value) { Core().SSLStartMode = static_cast<std::uint8_t>(value); }

int TkivFileMailerS::Timeout() { return Core().GetTimeout(); }
void TkivFileMailerS::SetTimeout(int seconds) { Core().SetTimeout(seconds); }

// ---- methods ----

std::string TkivFileMailerS::Config(const std::string& setting) { return KIVCore::CoreConfig(Core(), setting); }
// Connect, Disconnect and ResetHeaders are session actions and have to be called through CSMTP,
// since the plain DoAction of the core is the mailer's with its own two codes.
void TkivFileMailerS::Connect() { TreatErr(Core().CSMTP::DoAction(CSMTP::kConnect)); }
void TkivFileMailerS::Disconnect() { TreatErr(Core().CSMTP::DoAction(CSMTP::kDisconnect)); }
void TkivFileMailerS::DoEvents() { Core().Wait(Core().WaitStep, Core().Window); }
void TkivFileMailerS::Interrupt() { TreatErr(Core().DoAction(CFileMailer::kInterrupt)); }
void TkivFileMailerS::ProcessQueue(const std::string& folder) { TreatErr(Core().ProcessQueueFolder(folder.c_str())); }
std::string TkivFileMailerS::Queue(const std::string& folder) {
  DynStr name;
  // The result is checked before the name is returned. As with Send, the text is gone afterwards
  // while the attachments stay, but no mail session is run and the connection is left alone.
  TreatErr(Core().Queue(folder.c_str(), name));
  return Str(name);
}
void TkivFileMailerS::ResetHeaders() { TreatErr(Core().CSMTP::DoAction(CSMTP::kResetHeaders)); }
// Builds, sends and cleans up in one call. It always hangs up at the end, so several messages mean
// a connection for each one, even after an explicit Connect.
void TkivFileMailerS::Send() { TreatErr(Core().DoAction(CFileMailer::kSend)); }

// ---- events ----

void TkivFileMailerS::FireConnectionStatus(const char* event, int code, const char* description) {
  if (!OnConnectionStatus) return;
  TkivFileMailerSConnectionStatusEventParams e{OrEmpty(event), code, OrEmpty(description)};
  OnConnectionStatus(*this, e);
}
void TkivFileMailerS::FireEndTransfer() {
  if (!OnEndTransfer) return;
  TkivFileMailerSEndTransferEventParams e;
  OnEndTransfer(*this, e);
}
void TkivFileMailerS::FireError(int code, const char* text) {
  if (!OnError) return;
  TkivFileMailerSErrorEventParams e{code, OrEmpty(text)};
  OnError(*this, e);
}
void TkivFileMailerS::FirePITrail(int direction, const char* text) {
  if (!OnPITrail) return;
  TkivFileMailerSPITrailEventParams e{direction, OrEmpty(text)};
  OnPITrail(*this, e);
}
void TkivFileMailerS::FireSSLServerAuthentication(const char* cert, std::int32_t length, const char* subject,
                                                  const char* issuer, const char* status, bool& accept) {
  if (!OnSSLServerAuthentication) return;
  // The length is needed because the certificate may contain zero bytes. A null pointer or a
  // length of zero or less gives an empty string; the check comes before the cast, since a
  // negative length would turn into a huge size.
  TkivFileMailerSSSLServerAuthenticationEventParams e{
      cert ? std::string(cert, length > 0 ? static_cast<std::size_t>(length) : 0) : std::string(), OrEmpty(subject),
      OrEmpty(issuer), OrEmpty(status), accept};
  OnSSLServerAuthentication(*this, e);
  // Carries the handler's decision back by reference into the thunk's flag and from there to the
  // core. Accept was filled with the proposed answer, so a handler that leaves it alone confirms
  // that answer.
  accept = e.Accept;
}
void TkivFileMailerS::FireSSLStatus(const char* text) {
  if (!OnSSLStatus) return;
  TkivFileMailerSSSLStatusEventParams e{OrEmpty(text)};
  OnSSLStatus(*this, e);
}
void TkivFileMailerS::FireStartTransfer() {
  if (!OnStartTransfer) return;
  TkivFileMailerSStartTransferEventParams e;
  OnStartTransfer(*this, e);
}
void TkivFileMailerS::FireTransfer(int bytes) {
  if (!OnTransfer) return;
  TkivFileMailerSTransferEventParams e{bytes};
  OnTransfer(*this, e);
}

}  // namespace Kivlib
