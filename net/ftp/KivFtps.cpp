/*
 * Implements the FTP-over-TLS component as a thin layer over a protocol core. Calls go down: a
 * property writes a field of the core or calls its setter, and an operation hands an action code
 * to the core's DoAction, after which Treat raises a failure as an exception. Events come back up
 * while the action is still running: the core's Fire methods find the sink in EventSink, the sink
 * is the FTPSCThunk that holds the core, and the thunk calls the component, which calls the user's
 * handler. The component owns the thunk, and the thunk points back at the component without owning
 * it, so that back pointer has to be cleared before the component goes.
 */
#include "net/ftp/KivFtps.h"

#include <cstring>
#include <new>

#include "net/core/Core.h"
#include "net/core/Winsock.h"

namespace {

constexpr const char* kOutOfMemoryText = "FTPS. Out of memory.";
// One object for the whole process: Initialize and Finalize are passed on to it and touch no
// component instance.
UnitUses unitUses;

// Copies by the stored length, not up to a terminating zero, so a value with zero bytes inside,
// such as a binary certificate store, comes back whole.
std::string Text(const DynStr& s) { return std::string(s.Data(), s.Length()); }
template <std::uint32_t N>
std::string Text(const DynStrTemplate<N>& s) { return std::string(s.Data(), s.Length()); }

}  // namespace

// ---------------------------------------------------------------------------
// CFTPS: the core's events to the sink

FTPSEvts* CFTPS::Sink() {
  // The cast must name the very type the constructor stored in EventSink. With no sink set the
  // result is null, and the Fire methods below then drop the event and still return 0.
  auto* sink = static_cast<FTPSEvts*>(EventSink);
  if (sink) sink->Hook(&CodePage);
  return sink;
}

// The sink takes the address of every argument, hence the local variables. A null text becomes ""
// because the thunk builds a std::string from it, which must not be done from a null pointer; the
// other Fire methods replace null texts for the same reason.
int CFTPS::FireError(int code, const char* text) {
  if (FTPSEvts* s = Sink()) {
    const char* t = text ? text : "";
    s->Error(&code, &t);
  }
  return 0;
}

int CFTPS::FireConnectionStatus(const char* text, int code, const char* result) {
  if (FTPSEvts* s = Sink()) {
    const char* t = text ? text : "";
    const char* r = result ? result : "";
    s->ConnectionStatus(&t, &code, &r);
  }
  return 0;
}

int CFTPS::FireSSLStatus(const char* text) {
  if (FTPSEvts* s = Sink()) {
    const char* t = text ? text : "";
    s->SSLStatus(&t);
  }
  return 0;
}

// The only event here that carries an answer back. The accept flag goes in holding the library's
// verdict and comes out holding the handler's; a null accept is offered as false and the answer is
// dropped.
int CFTPS::FireSSLServerAuthentication(const char* certificate, std::int32_t length, const char* subject,
                                       const char* issuer, const char* status, bool* accept) {
  if (FTPSEvts* s = Sink()) {
    const char* c = certificate ? certificate : "";
    const char* su = subject ? subject : "";
    const char* is = issuer ? issuer : "";
    const char* st = status ? status : "";
    // The certificate now points at "", so a length left over from the caller would make the thunk
    // read past the end of that empty string.
    if (!certificate) length = 0;
    bool a = accept && *accept;
    s->SSLServerAuthentication(&c, &length, &su, &is, &st, &a);
    if (accept) *accept = a;
  }
  return 0;
}

int CFTPS::FireDirList(const char* entry, const char* name, bool isDir, std::int32_t size, const char* time) {
  if (FTPSEvts* s = Sink()) {
    const char* e = entry ? entry : "";
    const char* n = name ? name : "";
    const char* t = time ? time : "";
    s->DirList(&e, &n, &isDir, &size, &t);
  }
  return 0;
}

int CFTPS::FireEndTransfer() {
  if (FTPSEvts* s = Sink()) s->EndTransfer();
  return 0;
}

int CFTPS::FirePITrail(int direction, const char* text) {
  if (FTPSEvts* s = Sink()) {
    const char* t = text ? text : "";
    s->PITrail(&direction, &t);
  }
  return 0;
}

int CFTPS::FireStartTransfer() {
  if (FTPSEvts* s = Sink()) s->StartTransfer();
  return 0;
}

int CFTPS::FireTransfer(std::int32_t bytesSoFar, const char* text, std::int32_t length) {
  if (FTPSEvts* s = Sink()) {
    const char* t = text ? text : "";
    // As with the certificate: the thunk copies exactly this many bytes, and "" has none to give.
    if (!text) length = 0;
    s->Transfer(&bytesSoFar, &t, &length);
  }
  return 0;
}

// ---------------------------------------------------------------------------
// FTPSCThunk: the sink's operations to the component

int FTPSCThunk::ConnectionStatus(const char** event, const int* code, const char** description) {
  // Component is null once the component's destructor has run its body, so an event raised while
  // the core is torn down ends here. Every forwarding method below makes the same check.
  if (Component) Component->FireConnectionStatus(*event, *code, *description);
  return 0;
}

int FTPSCThunk::DirList(const char** entry, const char** name, const bool* isDir, const std::int32_t* size,
                        const char** time) {
  if (Component) Component->FireDirList(*entry, *name, *isDir, *size, *time);
  return 0;
}

int FTPSCThunk::EndTransfer() {
  if (Component) Component->FireEndTransfer();
  return 0;
}

int FTPSCThunk::Error(const int* code, const char** text) {
  if (Component) Component->FireError(*code, *text);
  return 0;
}

int FTPSCThunk::PITrail(const int* direction, const char** text) {
  if (Component) Component->FirePITrail(*direction, *text);
  return 0;
}

int FTPSCThunk::SSLServerAuthentication(const char** certificate, const std::int32_t* length, const char** subject,
                                        const char** issuer, const char** status, bool* accept) {
  if (Component) {
    // The handler works on a copy, written back only after it returns. If it throws, the caller's
    // flag still holds the library's verdict.
    bool a = *accept;
    // Built from pointer and length, since a conversion from a C string would stop at the first
    // zero byte of a binary certificate.
    Component->FireSSLServerAuthentication(std::string(*certificate, static_cast<std::size_t>(*length)), *subject,
                                           *issuer, *status, &a);
    *accept = a;
  }
  return 0;
}

int FTPSCThunk::SSLStatus(const char** text) {
  if (Component) Component->FireSSLStatus(*text);
  return 0;
}

int FTPSCThunk::StartTransfer() {
  if (Component) Component->FireStartTransfer();
  return 0;
}

int FTPSCThunk::Transfer(const std::int32_t* count, const char** bytes, const std::int32_t* length) {
  // Transferred data may hold zero bytes anywhere, so the length decides how much is copied. The
  // count is passed on separately: it is the total so far, not the size of this piece.
  if (Component) Component->FireTransfer(*count, std::string(*bytes, static_cast<std::size_t>(*length)));
  return 0;
}

// ---------------------------------------------------------------------------
// TkivFTPS

TkivFTPS::TkivFTPS(void* owner) : KIVCore(owner) {
  // The TLS core, once for the process.
  static const bool tlsLoaded = LoadSecurityInterface() != nullptr;
  (void)tlsLoaded;
  // The owner object with its core: when it cannot be had, the component's own error.
  std::unique_ptr<FTPSCThunk> thunk(new (std::nothrow) FTPSCThunk(this));
  // The nothrow form of new gives null instead of throwing std::bad_alloc, which lets the
  // component raise its own exception with its own text.
  if (!thunk) throw EOutOfMemory("Error initializing TkivFTPS");
  CFTPS& c = thunk->Core;
  const bool ok = c.Init();
  c.Passive = true;
  // Leaving here frees the thunk and its core through the local unique_ptr. The component's
  // destructor does not run for a constructor that throws.
  if (!ok) throw EOutOfMemory("could not initialize FTPS (out of memory)");
  // The core keeps a raw pointer to the thunk. It stays valid across the move in the next line,
  // because moving a unique_ptr hands over ownership and leaves the object at its address.
  c.EventSink = static_cast<FTPSEvts*>(thunk.get());
  thunk_ = std::move(thunk);
  // Defaults, through the same steps as the setters.
  c.Account.Clear();
  c.Firewall.SetFirewallHost("");
  c.Firewall.SetFirewallPassword("");
  c.Firewall.FirewallPort = 0;
  c.Firewall.SetFirewallType(fwNone);
  c.Firewall.SetFirewallUser("");
  c.LocalFile.Clear();
  c.Overwrite = false;
  c.Passive = true;
  c.Password.Clear();
  c.RemoteFile.Clear();
  c.TLSServerName.Clear();
  c.SetRemoteHost("");
  c.ChangeDirectory("");
  // The 2 is the length of "MY"; the store is passed as bytes with a length because it can also be
  // binary data.
  c.SetSSLCertStore("MY", 2);
  c.SetSSLCertStorePassword("");
  c.SetSSLCertStoreType(sstUser);
  c.SetSSLCertSubject("");
  c.SSLStartMode = sslAutomatic;
  c.SetTimeout(60);
  c.SetTransferType(tmDefault);
  c.User.Clear();
}

TkivFTPS::~TkivFTPS() {
  // The thunk and its core are destroyed after this body, together with the other members. Without
  // the cleared pointer, an event raised then would reach handlers of a component already partly
  // destroyed.
  if (thunk_) thunk_->Component = nullptr;
}

void TkivFTPS::Initialize() { unitUses.Initialize(); }

void TkivFTPS::Finalize() { unitUses.Finalize(); }

// Turns a result of the core into the component's exception; 0 means success. The fallback text is
// used only when Message is empty, so a text the core has set is kept. With an empty Message, a
// code such as 10054 (connection reset) that has a socket description is left for TreatErr to
// word, while a code without one gets its text from ftp_error.
void TkivFTPS::Treat(int code) {
  CFTPS& c = thunk_->Core;
  // A result that came without a text of its own still says what happened: the core's
  // own words for an interrupt, a socket error's description, else the component's.
  if (code != 0 && c.Message.Length() == 0 && code != core_error::kInterrupted &&
      code != core_error::kOutOfMemory && !WinsockErrorDescription(code))
    c.Message.SetText(ftp_error::Text(code).c_str());
  TreatErr(c, code, kOutOfMemoryText);
}

// The events of an action are raised inside DoAction, so a handler can come back in here on the
// same core before the outer call has returned, as Interrupt does from a Transfer handler.
int TkivFTPS::Run(int action) {
  const int r = thunk_->Core.DoAction(action);
  Treat(r);
  return r;
}

namespace {
// Storing can itself fail, for which Set returns a code; that code goes straight to TreatErr, so a
// plain property assignment can throw.
void SetText(CCore& core, DynStr& field, const std::string& v) {
  KIVCore::TreatErr(core, field.Set(static_cast<std::uint32_t>(v.size()), v.data()), kOutOfMemoryText);
}
}  // namespace

std::string TkivFTPS::Account() const { return Text(thunk_->Core.Account); }
void TkivFTPS::SetAccount(const std::string& v) { SetText(thunk_->Core, thunk_->Core.Account, v); }
std::string TkivFTPS::FirewallHost() { return thunk_->Core.Firewall.GetFirewallAddress(); }
void TkivFTPS::SetFirewallHost(const std::string& v) {
  CFTPS& c = thunk_->Core;
  // Emptied first because Treat adds a text only when Message is empty: one left by an earlier
  // call would otherwise be reported as the reason for this failure.
  c.Message.Clear();
  const int r = c.Firewall.SetFirewallHost(v.c_str());
  if (r) c.ErrorText(r);
  Treat(r);
}
std::string TkivFTPS::FirewallPassword() const { return Text(thunk_->Core.Firewall.FirewallPassword); }
void TkivFTPS::SetFirewallPassword(const std::string& v) { thunk_->Core.Firewall.SetFirewallPassword(v.c_str()); }
int TkivFTPS::FirewallPort() const { return thunk_->Core.Firewall.FirewallPort; }
void TkivFTPS::SetFirewallPort(int v) { thunk_->Core.Firewall.FirewallPort = v; }
TFirewallTypes TkivFTPS::FirewallType() const { return thunk_->Core.Firewall.FirewallType; }
void TkivFTPS::SetFirewallType(TFirewallTypes v) { thunk_->Core.Firewall.SetFirewallType(v); }
std::string TkivFTPS::FirewallUser() const { return Text(thunk_->Core.Firewall.FirewallUser); }
void TkivFTPS::SetFirewallUser(const std::string& v) { thunk_->Core.Firewall.SetFirewallUser(v.c_str()); }
// False when asked from an event handler of a running action; DoEvents uses the same field to tell
// the two situations apart.
bool TkivFTPS::Idle() const { return thunk_->Core.CurrentAction == 0; }
std::string TkivFTPS::LastReply() const { return thunk_->Core.Reply.Data(); }
std::string TkivFTPS::LocalFile() const { return Text(thunk_->Core.LocalFile); }
void TkivFTPS::SetLocalFile(const std::string& v) { SetText(thunk_->Core, thunk_->Core.LocalFile, v); }
std::string TkivFTPS::LocalHost() { return thunk_->Core.LocalHost(); }
void TkivFTPS::SetLocalHost(const std::string& v) { Treat(thunk_->Core.ResolveHost(v.c_str())); }
bool TkivFTPS::Overwrite() const { return thunk_->Core.Overwrite; }
void TkivFTPS::SetOverwrite(bool v) { thunk_->Core.Overwrite = v; }
bool TkivFTPS::Passive() const { return thunk_->Core.Passive; }
void TkivFTPS::SetPassive(bool v) { thunk_->Core.Passive = v; }
std::string TkivFTPS::Password() const { return Text(thunk_->Core.Password); }
void TkivFTPS::SetPassword(const std::string& v) { SetText(thunk_->Core, thunk_->Core.Password, v); }
std::string TkivFTPS::RemoteFile() const { return Text(thunk_->Core.RemoteFile); }
void TkivFTPS::SetRemoteFile(const std::string& v) { SetText(thunk_->Core, thunk_->Core.RemoteFile, v); }
std::string TkivFTPS::RemoteHost() { return thunk_->Core.GetRemoteHost(); }
void TkivFTPS::SetRemoteHost(const std::string& v) {
  CFTPS& c = thunk_->Core;
  // Keeps the host name as the caller wrote it. While a socket is open the name is left alone, so
  // it goes on naming the host that the existing connection was made to.
  if (c.Socket == msg::INVALID_SOCKET) SetText(c, c.TLSServerName, v);
  Treat(c.SetRemoteHost(v.c_str()));
}
std::string TkivFTPS::RemotePath() { return thunk_->Core.GetCurrentDirectory(); }
void TkivFTPS::SetRemotePath(const std::string& v) { Treat(thunk_->Core.ChangeDirectory(v.c_str())); }
std::string TkivFTPS::SSLAcceptServerCert() {
  // The getter is passed as a member pointer, so this property and SSLCertEncoded share one helper
  // for reading certificate data.
  return CertificateText(thunk_->Core, &CWsock::GetSSLAcceptServerCert);
}
void TkivFTPS::SetSSLAcceptServerCert(const std::string& v) { SetSSLAcceptServerCert(v.data(), v.size()); }
// The string overload ends up here too. Passing a length instead of relying on a terminator is
// what lets binary certificates through, and the same pairing is used for SSLCertStore and
// SSLCertEncoded.
void TkivFTPS::SetSSLAcceptServerCert(const char* bytes, std::size_t length) {
  Treat(thunk_->Core.SetSSLAcceptServerCert(bytes, static_cast<std::uint32_t>(length)));
}
std::string TkivFTPS::SSLCertStore() const { return Text(thunk_->Core.SSLCertStore); }
void TkivFTPS::SetSSLCertStore(const std::string& v) { SetSSLCertStore(v.data(), v.size()); }
void TkivFTPS::SetSSLCertStore(const char* bytes, std::size_t length) {
  Treat(thunk_->Core.SetSSLCertStore(bytes, static_cast<std::uint32_t>(length)));
}
std::string TkivFTPS::SSLCertStorePassword() const { return Text(thunk_->Core.SSLCertStorePassword); }
void TkivFTPS::SetSSLCertStorePassword(const std::string& v) {
  Treat(thunk_->Core.SetSSLCertStorePassword(v.c_str()));
}
TCertStoreType TkivFTPS::SSLCertStoreType() const {
  // Only the low byte of the core's value is reported: a stored 0x102 would read back as 2.
  return static_cast<TCertStoreType>(thunk_->Core.SSLCertStoreType & 0xFF);
}
void TkivFTPS::SetSSLCertStoreType(TCertStoreType v) { Treat(thunk_->Core.SetSSLCertStoreType(v)); }
std::string TkivFTPS::SSLCertSubject() const { return Text(thunk_->Core.SSLCertSubject); }
void TkivFTPS::SetSSLCertSubject(const std::string& v) { Treat(thunk_->Core.SetSSLCertSubject(v.c_str())); }
std::string TkivFTPS::SSLServerCert() const { return Text(thunk_->Core.SSLServerCert); }
std::string TkivFTPS::SSLServerCertStatus() const { return Text(thunk_->Core.SSLServerCertStatus); }
TSSLStartMode TkivFTPS::SSLStartMode() const { return static_cast<TSSLStartMode>(thunk_->Core.SSLStartMode); }
void TkivFTPS::SetSSLStartMode(TSSLStartMode v) { thunk_->Core.SSLStartMode = v; }
int TkivFTPS::Timeout() const { return thunk_->Core.GetTimeout(); }
void TkivFTPS::SetTimeout(int seconds) { thunk_->Core.SetTimeout(seconds); }
TkivFTPSTransferModes TkivFTPS::TransferMode() const {
  return static_cast<TkivFTPSTransferModes>(thunk_->Core.TransferType);
}
void TkivFTPS::SetTransferMode(TkivFTPSTransferModes v) { Treat(thunk_->Core.SetTransferType(v)); }
std::string TkivFTPS::User() const { return Text(thunk_->Core.User); }
void TkivFTPS::SetUser(const std::string& v) { SetText(thunk_->Core, thunk_->Core.User, v); }

// Assigning this property talks to the server: the command is stored and run at once, and a
// failure throws from the assignment. The answer is read afterwards through LastReply; after
// "NOOP", for example, it may start with "200".
void TkivFTPS::SetCommand(const std::string& v) {
  SetText(thunk_->Core, thunk_->Core.Command, v);
  Run(CFTP::kRawCommand);
}

bool TkivFTPS::Connected() { return thunk_->Core.ControlConnectionUp(); }

void TkivFTPS::SetConnected(bool v) {
  CFTPS& c = thunk_->Core;
  if (!v) {
    // Closes through the core's Connect directly, without running the logoff action that Logoff
    // uses.
    Treat(c.Connect(false, 0));
    return;
  }
  if (c.ControlConnectionUp()) return;  // a second greeting would never come
  // ConnectServer is called directly here and not as an action through DoAction, so the time limit
  // has to be started by hand just before it.
  c.SetDeadline();
  Treat(c.ConnectServer());
}

int TkivFTPS::FileSize() {
  CFTPS& c = thunk_->Core;
  const int r = c.DoAction(CFTP::kSize);
  // A failed query has no size: -1, never the error code read as one.
  if (r != 0) return -1;
  // The reply is split in place at its first space. For "213 1000" the number is read from "1000"
  // and Reply keeps only "213", so LastReply no longer shows the size after this call.
  char* after = StrSplitAt(c.Reply.Data(), ' ');
  c.Reply.Set(static_cast<std::uint32_t>(std::strlen(c.Reply.Data())));
  return ConfigValueInt2(after);
}

std::string TkivFTPS::FileTime() {
  CFTPS& c = thunk_->Core;
  // A failed query gives an empty string and no exception, because the result is not passed to
  // Treat. On success the text after the first space is returned as the server sent it, and Reply
  // is cut to the part before it, as in FileSize.
  if (c.DoAction(CFTP::kMdtm) != 0) return "";
  std::string after = StrSplitAt(c.Reply.Data(), ' ');
  c.Reply.Set(static_cast<std::uint32_t>(std::strlen(c.Reply.Data())));
  return after;
}

int TkivFTPS::RemotePort() const { return thunk_->Core.RemotePort; }
void TkivFTPS::SetRemotePort(int v) { Treat(thunk_->Core.SetRemotePort(v)); }
std::string TkivFTPS::SSLCertEncoded() { return CertificateText(thunk_->Core, &CWsock::GetSSLCertEncoded); }
void TkivFTPS::SetSSLCertEncoded(const std::string& v) { SetSSLCertEncoded(v.data(), v.size()); }
void TkivFTPS::SetSSLCertEncoded(const char* bytes, std::size_t length) {
  Treat(thunk_->Core.SetSSLCertEncoded(bytes, static_cast<std::uint32_t>(length)));
}
std::string TkivFTPS::StartByte() const { return Text(thunk_->Core.StartByte); }
void TkivFTPS::SetStartByte(const std::string& v) { SetText(thunk_->Core, thunk_->Core.StartByte, v); }

void TkivFTPS::Abort() { Run(CFTP::kAbort); }
void TkivFTPS::Append() { Run(CFTP::kAppend); }
std::string TkivFTPS::Config(const std::string& setting) { return CoreConfig(thunk_->Core, setting); }
// The name is stored in RemoteFile and stays there, so a later Upload or Download uses it unless
// RemoteFile is set again. MakeDirectory and RemoveDirectory do the same.
void TkivFTPS::DeleteFile(const std::string& name) {
  SetRemoteFile(name);
  Run(CFTP::kDeleteFile);
}
void TkivFTPS::DoEvents() {
  // Inside a running action (a Transfer handler) the action's own wait loop does the
  // waiting: a step there handles what is queued and never sleeps, or an upload
  // would stall 20 ms after every block.
  // An Interrupt met in the step (a Cancel handled there, or raised just before it)
  // belongs to the running action: it stays raised for the action's own wait loop,
  // which would otherwise never see it and finish the transfer.
  CFTPS& c = thunk_->Core;
  const bool inAction = c.CurrentAction != 0;
  // All three conditions count: the wait failed, an action is running, and the failure was an
  // interrupt and not some other error. Outside an action there is no outer loop to receive the
  // request, so raising it again would leave it for whatever runs next.
  if (!c.Wait(inAction ? 0 : c.WaitStep, c.Window) && inAction &&
      std::strcmp(c.Message.Data(), "Interrupted.") == 0)
    c.InterruptRequest = true;
  // Passes 0 whatever the wait returned, so a failed step is not raised from DoEvents itself.
  Treat(0);
}
void TkivFTPS::Download() { Run(CFTP::kDownload); }
// Meant for use while another action runs, for instance from a Transfer handler; the interrupted
// Upload is then the call that fails, with code 301.
void TkivFTPS::Interrupt() { Run(CFTP::kInterrupt); }
void TkivFTPS::ListDirectory() { Run(CFTP::kListDirectory); }
void TkivFTPS::ListDirectoryLong() { Run(CFTP::kListDirectoryLong); }
void TkivFTPS::Logoff() { Run(CFTP::kLogoff); }
void TkivFTPS::Logon() { Run(CFTP::kLogon); }
void TkivFTPS::MakeDirectory(const std::string& name) {
  SetRemoteFile(name);
  Run(CFTP::kMakeDirectory);
}
void TkivFTPS::RemoveDirectory(const std::string& name) {
  SetRemoteFile(name);
  Run(CFTP::kRemoveDirectory);
}
// The new name goes to RenameTarget, so unlike the other calls that take a name this one leaves
// RemoteFile as it was.
void TkivFTPS::RenameFile(const std::string& newName) {
  SetText(thunk_->Core, thunk_->Core.RenameTarget, newName);
  Run(CFTP::kRenameFile);
}
void TkivFTPS::StoreUnique() { Run(CFTP::kStoreUnique); }
// LocalFile and RemoteFile must be set beforehand. They stay set, so calling this again after a
// failure repeats the same upload.
void TkivFTPS::Upload() { Run(CFTP::kUpload); }

// ---------------------------------------------------------------------------
// Events

void TkivFTPS::FireConnectionStatus(const std::string& event, int code, const std::string& description) {
  // Handlers are optional, and an empty one must not be called. A handler runs synchronously
  // inside the core's action, so a slow one holds up the transfer; the other Fire methods follow
  // the same pattern.
  if (!OnConnectionStatus) return;
  TkivFTPSConnectionStatusEventParams p{event, code, description};
  OnConnectionStatus(*this, p);
}

void TkivFTPS::FireDirList(const std::string& entry, const std::string& name, bool isDir, std::int32_t size,
                           const std::string& time) {
  if (!OnDirList) return;
  TkivFTPSDirListEventParams p{entry, name, isDir, size, time};
  OnDirList(*this, p);
}

void TkivFTPS::FireEndTransfer() {
  if (!OnEndTransfer) return;
  TkivFTPSEndTransferEventParams p;
  OnEndTransfer(*this, p);
}

void TkivFTPS::FireError(int code, const std::string& text) {
  if (!OnError) return;
  TkivFTPSErrorEventParams p{code, text};
  OnError(*this, p);
}

void TkivFTPS::FirePITrail(int direction, const std::string& text) {
  if (!OnPITrail) return;
  TkivFTPSPITrailEventParams p{direction, text};
  OnPITrail(*this, p);
}

void TkivFTPS::FireSSLServerAuthentication(const std::string& certificate, const std::string& subject,
                                           const std::string& issuer, const std::string& status, bool* accept) {
  // Without a handler the library's own verdict stands.
  if (!OnSSLServerAuthentication) return;
  // The handler starts from the library's verdict in Accept. One that only reads the status, as a
  // logging handler would, therefore leaves the decision unchanged, and setting Accept overrides
  // it for the core.
  TkivFTPSSSLServerAuthenticationEventParams p{certificate, subject, issuer, status, *accept};
  OnSSLServerAuthentication(*this, p);
  *accept = p.Accept;
}

void TkivFTPS::FireSSLStatus(const std::string& text) {
  if (!OnSSLStatus) return;
  TkivFTPSSSLStatusEventParams p{text};
  OnSSLStatus(*this, p);
}

void TkivFTPS::FireStartTransfer() {
  if (!OnStartTransfer) return;
  TkivFTPSStartTransferEventParams p;
  OnStartTransfer(*this, p);
}

// The count rises to the file's size over a transfer, so the size of one step is the difference
// from the previous count: 300 after 200 means 100 more bytes.
void TkivFTPS::FireTransfer(std::int32_t count, const std::string& text) {
  if (!OnTransfer) return;
  TkivFTPSTransferEventParams p{count, text};
  OnTransfer(*this, p);
}
