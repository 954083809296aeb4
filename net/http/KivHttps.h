// The HTTP component: TkivHTTPS owns one CHTTPS, maps its properties and methods
// onto it, turns results into exceptions (TreatErr) and the core's notifications
// into events, through the owner object HTTPSCThunk that is at once the core's
// event sink (HTTPSEvts) and the container of the core.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "net/core/KIVCore.h"
#include "net/http/HTTP.h"
#include "net/tls/TlsSession.h"

// The event structures own copies of the core's texts, so a handler may keep them after it
// returns. Changes a handler makes to them are ignored, except for Accept in the redirect and
// server authentication events.
struct TkivHTTPSConnectedEventParams { int StatusCode = 0; std::string Description; };
struct TkivHTTPSConnectionStatusEventParams { std::string ConnectionEvent; int StatusCode = 0; std::string Description; };
struct TkivHTTPSDisconnectedEventParams { int StatusCode = 0; std::string Description; };
struct TkivHTTPSEndTransferEventParams { int Direction = 0; };
struct TkivHTTPSErrorEventParams { int ErrorCode = 0; std::string Description; };
struct TkivHTTPSHeaderEventParams { std::string Field, Value; };
struct TkivHTTPSRedirectEventParams { std::string Location; bool Accept = false; };
struct TkivHTTPSSetCookieEventParams { std::string Name, Value, Expires, Domain, Path; bool Secure = false; };
// CertEncoded holds raw bytes, so use its size and not a terminator. On the core path Status is
// the verdict as text, such as "[0x0] OK" for a sound chain.
struct TkivHTTPSSSLServerAuthenticationEventParams {
  std::string CertEncoded, CertSubject, CertIssuer, Status;
  bool Accept = false;
};
struct TkivHTTPSSSLStatusEventParams { std::string Message; };
struct TkivHTTPSStartTransferEventParams { int Direction = 0; };
struct TkivHTTPSStatusEventParams { std::string HTTPVersion; int StatusCode = 0; std::string Description; };
// The count is 64 bits wide, so a transfer beyond 2 GB is still reported correctly. Text holds
// just the current block and may contain zero bytes.
struct TkivHTTPSTransferEventParams { int Direction = 0; std::int64_t BytesTransferred = 0; std::string Text; };

// Declared ahead because the core keeps a pointer to the component, whose class in turn needs the
// complete core for its inline properties.
class TkivHTTPS;

// CHTTP with the https defaults and its events routed to the component.
// With UseWinInet on, the four request actions run on the platform's HTTP client on a
// worker thread (PlatformPath.cpp) while this thread pumps messages; the worker's
// notifications arrive as message 1147 and become the events here.
class CHTTPS : public CHTTP {
 public:
  ~CHTTPS() override;

  // Not owned: the component owns this core and clears the pointer before destroying it. While it
  // is null, events are dropped.
  TkivHTTPS* Component = nullptr;
  // Off by default, which keeps requests on the component's own TLS. The setting text
  // "UseWinInet=True" given to Config turns it on.
  bool UseWinInet = false;
  bool UseWinInetCookies = true;

  // Hides CHTTP::DoAction: the platform path when UseWinInet is on.
  int DoAction(int code);
  int Config(ConfigSetting& setting, const char** result) override;
  // The worker's notifications depend on this thread handling its messages, so a handler that
  // blocks also delays the events queued behind it.
  std::intptr_t WndProc(std::uint32_t message, std::uintptr_t first, std::intptr_t second) override;

  // These overrides answer 0 whether or not a handler is set. Null texts are allowed and reach the
  // handler as empty strings.
  int FireConnected(int code, const char* text) override;
  int FireConnectionStatus(const char* text, int code, const char* result) override;
  int FireDisconnected(int code, const char* text) override;
  int FireError(int code, const char* text) override;
  int FireSSLStatus(const char* text) override;
  // accept is read and written: it brings the core's verdict in and takes the handler's decision
  // out. A null pointer means that the decision cannot be returned.
  int FireSSLServerAuthentication(const char* certificate, std::int32_t length, const char* subject,
                                  const char* issuer, const char* status, bool* accept) override;
  int FireEndTransfer(int direction) override;
  int FireHeader(const char* name, const char* value) override;
  int FireSetCookie(const char* name, const char* value, const char* expires, const char* domain, const char* path,
                    bool secure) override;
  int FireStartTransfer(int direction) override;
  int FireTransfer(int direction, std::int64_t bytesSoFar, const char* block, std::uint32_t length) override;
  int FireRedirect(const char* location, bool* accept) override;
  int FireStatus(const char* version, int code, const char* text) override;

  // Binds the platform HTTP client's entry points (once per process).
  static void BindPlatformClient();
  // The platform client's error code as text ("[code] (no description available)"
  // for one it does not know).
  static std::string WinInetErrorText(std::uint32_t code);

  // The platform client's notification to this thread (WM_USER + 123).
  static constexpr std::uint32_t kWorkerMessage = 1147;
  // Only declared here, which is enough for the reference parameter below and keeps its contents
  // out of this header.
  struct Request;

 private:
  int WaitWorker();
  void CloseWinInetHandles();
  void EndWorker();
  int WinInetRequest(Request& job);
  // The defaults let a notification that is only a type, or a type and a code, be sent without
  // naming the rest.
  int Report(int type, int code = 0, const char* text = nullptr, const char* value = nullptr,
             std::int64_t count = 0, const char* block = nullptr, std::uint32_t length = 0);
  // Static because the platform client calls back through a plain function pointer, with no
  // object. The context value is the one argument that the client's user can choose.
  static void WinInetStatus(void* handle, std::uintptr_t context, std::uint32_t status, void* info,
                            std::uint32_t length);

  // Atomic so that two threads can read or exchange a handle without a data race; null means that
  // there is none.
  std::atomic<void*> session_{nullptr}, connection_{nullptr}, request_{nullptr};
  // Must be joined or detached before this object is destroyed or another thread is assigned to
  // it, since either would end the process while it is still joinable.
  std::thread worker_;
  std::atomic<bool> workerRunning_{false};
  bool workerAbandoned_ = false;  // the action ended (deadline, interrupt): its events are dropped
  // Unlike the handles and the running flag, the result and its text are not atomic. One thread
  // may read what another wrote only after a join or an atomic signal between them.
  int workerResult_ = 0;
  std::string workerText_;
};

// Cannot be copied, which the core's raw pointer back to its component depends on. The constructor
// either creates the core or throws, so the accessors use core_ without a check. Getters return
// copies, and setters that go through Treat throw if the core reports a failure.
class TkivHTTPS : public KIVCore {
 public:
  // The parameters come by non-const reference so that a handler can answer through Accept.
  template <typename Params>
  using Handler = std::function<void(TkivHTTPS& sender, Params& params)>;

  explicit TkivHTTPS(void* owner = nullptr);
  ~TkivHTTPS() override;

  // Text properties (unchanged texts), by name of the core's field.
  std::string Accept() const { return core_->Accept.Data(); }
  // The text is handed over with its length, but getters that read Data() alone stop at the first
  // zero byte. Properties that may hold binary data pass Length() as well.
  void SetAccept(const std::string& v) { SetText(core_->Accept, v); }
  std::string AttachedFile() const { return core_->AttachedFile.Data(); }
  void SetAttachedFile(const std::string& v) { SetText(core_->AttachedFile, v); }
  std::string Authorization() const { return core_->Authorization.Data(); }
  void SetAuthorization(const std::string& v) { SetText(core_->Authorization, v); }
  THTTPAuthScheme AuthScheme() const { return core_->AuthScheme; }
  void SetAuthScheme(THTTPAuthScheme v) { core_->AuthScheme = v; }
  bool Connected() const { return core_->IsConnected(); }
  void SetConnected(bool v);
  std::string ContentType() const { return core_->ContentType.Data(); }
  void SetContentType(const std::string& v) { SetText(core_->ContentType, v); }
  // The list holds a name and a value for each cookie, so 6 items are 3 cookies.
  int CookieCount() const { return static_cast<int>(core_->Cookies.Count() / 2); }
  void SetCookieCount(int n);
  std::string CookieName(int index);
  void SetCookieName(int index, const std::string& v);
  std::string CookieValue(int index);
  void SetCookieValue(int index, const std::string& v);
  std::string FirewallHost() { return core_->Firewall.GetFirewallAddress(); }
  void SetFirewallHost(const std::string& v);
  std::string FirewallPassword() const { return core_->Firewall.FirewallPassword.Data(); }
  void SetFirewallPassword(const std::string& v) { core_->Firewall.SetFirewallPassword(v.c_str()); }
  int FirewallPort() const { return core_->Firewall.FirewallPort; }
  // Set this after SetFirewallType or SetProxySSL, as both overwrite the port.
  void SetFirewallPort(int v) { core_->Firewall.FirewallPort = v; }
  TFirewallTypes FirewallType() const { return core_->Firewall.FirewallType; }
  void SetFirewallType(TFirewallTypes v);
  std::string FirewallUser() const { return core_->Firewall.FirewallUser.Data(); }
  void SetFirewallUser(const std::string& v) { core_->Firewall.SetFirewallUser(v.c_str()); }
  TFollowRedirects FollowRedirects() const { return core_->FollowRedirects; }
  void SetFollowRedirects(TFollowRedirects v) { core_->FollowRedirects = v; }
  std::string From() const { return core_->From.Data(); }
  void SetFrom(const std::string& v) { SetText(core_->From, v); }
  std::string HTTPMethod() const { return core_->HTTPMethod.Data(); }
  void SetHTTPMethod(const std::string& v) { SetText(core_->HTTPMethod, v); }
  // The core's action code is 0 when no action is running.
  bool Idle() const { return core_->CurrentAction == 0; }
  std::string IfModifiedSince() const { return core_->IfModifiedSince.Data(); }
  void SetIfModifiedSince(const std::string& v) { SetText(core_->IfModifiedSince, v); }
  std::string LocalFile() const { return core_->LocalFile.Data(); }
  void SetLocalFile(const std::string& v) { SetText(core_->LocalFile, v); }
  std::string OtherHeaders() const { return core_->OtherHeaders.Data(); }
  void SetOtherHeaders(const std::string& v) { SetText(core_->OtherHeaders, v); }
  std::string Password() const { return core_->Password.Data(); }
  void SetPassword(const std::string& v) { Treat(core_->SetPassword(v.c_str())); }
  // Read by length, since a request body may contain zero bytes.
  std::string PostData() const { return std::string(core_->PostData.Data(), core_->PostData.Length()); }
  void SetPostData(const std::string& v) { SetText(core_->PostData, v); }
  // For bodies with zero bytes: a bare char pointer given to the one-argument form would be cut at
  // the first of them.
  void SetPostData(const char* bytes, std::size_t length) { SetPostData(std::string(bytes, length)); }
  std::string Pragma() const { return core_->Pragma.Data(); }
  void SetPragma(const std::string& v) { SetText(core_->Pragma, v); }
  std::string ProxyAuthorization() const { return core_->ProxyAuthorization.Data(); }
  void SetProxyAuthorization(const std::string& v) { SetText(core_->ProxyAuthorization, v); }
  std::string ProxyPassword() const { return core_->ProxyPassword.Data(); }
  void SetProxyPassword(const std::string& v) { Treat(core_->SetProxyPassword(v.c_str())); }
  int ProxyPort() const { return core_->ProxyPort; }
  void SetProxyPort(int v) { core_->ProxyPort = v; }
  std::string ProxyServer() const { return core_->ProxyServer.Data(); }
  void SetProxyServer(const std::string& v) { SetText(core_->ProxyServer, v); }
  TProxySSL ProxySSL() const { return core_->ProxySSL; }
  // Also replaces the firewall type and port, so make any separate firewall settings after this
  // call.
  void SetProxySSL(TProxySSL v);
  std::string ProxyUser() const { return core_->ProxyUser.Data(); }
  void SetProxyUser(const std::string& v) { Treat(core_->SetProxyUser(v.c_str())); }
  std::string Range() const { return core_->Range.Data(); }
  void SetRange(const std::string& v) { SetText(core_->Range, v); }
  std::string Referer() const { return core_->Referer.Data(); }
  void SetReferer(const std::string& v) { SetText(core_->Referer, v); }
  std::string LocalHost() { return core_->LocalHost(); }
  void SetLocalHost(const std::string& v);
  std::string SSLAcceptServerCert();
  void SetSSLAcceptServerCert(const std::string& v);
  // Takes pointer and length because an encoded certificate is binary and may contain zero bytes.
  void SetSSLAcceptServerCert(const char* bytes, std::size_t length) { SetSSLAcceptServerCert(std::string(bytes, length)); }
  std::string SSLCertEncoded();
  void SetSSLCertEncoded(const std::string& v);
  void SetSSLCertEncoded(const char* bytes, std::size_t length) { SetSSLCertEncoded(std::string(bytes, length)); }
  std::string SSLCertStore() const;
  void SetSSLCertStore(const std::string& v);
  std::string SSLCertStorePassword() const { return core_->SSLCertStorePassword.Data(); }
  void SetSSLCertStorePassword(const std::string& v) { Treat(core_->SetSSLCertStorePassword(v.c_str())); }
  // Only the low 8 bits are the type; higher bits kept in the core's field are masked off, so
  // 0x10001 would read as 1.
  TCertStoreType SSLCertStoreType() const { return static_cast<TCertStoreType>(core_->SSLCertStoreType & 0xFF); }
  void SetSSLCertStoreType(TCertStoreType v) { Treat(core_->SetSSLCertStoreType(v)); }
  std::string SSLCertSubject() const { return core_->SSLCertSubject.Data(); }
  void SetSSLCertSubject(const std::string& v) { Treat(core_->SetSSLCertSubject(v.c_str())); }
  std::string StatusLine() const { return core_->StatusLine.Data(); }
  int Timeout() const { return core_->GetTimeout(); }
  // In seconds; the constructor starts with 60.
  void SetTimeout(int seconds) { core_->SetTimeout(seconds); }
  // Copied by length, so binary bodies come back whole. Each call copies the entire body, so keep
  // the result instead of calling this in a loop.
  std::string TransferredData() const {
    return std::string(core_->TransferredData.Data(), core_->TransferredData.Length());
  }
  std::string TransferredHeaders() const { return core_->TransferredHeaders.Data(); }
  std::string URL() const { return core_->URL.Data(); }
  // Get, Head, Post and Put set the URL themselves, so an address set here is replaced by the one
  // given to them.
  void SetURL(const std::string& v) { Treat(core_->SetURL(v.c_str(), false)); }
  std::string URLPath() const { return core_->URLPath.Data(); }
  int URLPort() const { return core_->URLPort; }
  std::string URLScheme() const { return core_->URLScheme.Data(); }
  std::string URLServer() const { return core_->URLServer.Data(); }
  std::string User() const { return core_->User.Data(); }
  void SetUser(const std::string& v) { Treat(core_->SetUser(v.c_str())); }

  // Methods.
  void AddCookie(const std::string& name, const std::string& value);
  // Takes one setting as text, in the form "SSLSecurityFlags=0". The settings stay with this
  // component's core and apply to its later requests.
  std::string Config(const std::string& setting) { return CoreConfig(*core_, setting); }
  void DoEvents() { core_->Wait(core_->WaitStep, core_->Window); }
  // The four requests differ only in the action code. Run sets the URL first and throws on a
  // failure of either step, so code after the call runs only if both succeeded.
  void Get(const std::string& url) { Run(url, CHTTP::kGet); }
  void Head(const std::string& url) { Run(url, CHTTP::kHead); }
  void Post(const std::string& url) { Run(url, CHTTP::kPost); }
  void Put(const std::string& url) { Run(url, CHTTP::kPut); }
  // Goes straight to DoAction instead of through Run, so the current URL is left alone.
  void Interrupt() { Treat(core_->DoAction(CHTTP::kInterrupt)); }
  void ResetHeaders() { Treat(core_->DoAction(CHTTP::kResetHeaders)); }

  // A handler runs inside the core call that raised it, and control returns to the core
  // afterwards. It must therefore not destroy the component, nor assign a new function to the
  // handler that is running.
  Handler<TkivHTTPSConnectedEventParams> OnConnected;
  Handler<TkivHTTPSConnectionStatusEventParams> OnConnectionStatus;
  Handler<TkivHTTPSDisconnectedEventParams> OnDisconnected;
  Handler<TkivHTTPSEndTransferEventParams> OnEndTransfer;
  Handler<TkivHTTPSErrorEventParams> OnError;
  Handler<TkivHTTPSHeaderEventParams> OnHeader;
  Handler<TkivHTTPSRedirectEventParams> OnRedirect;
  Handler<TkivHTTPSSetCookieEventParams> OnSetCookie;
  // Accept arrives holding the core's verdict; leave it untouched to agree with it.
  Handler<TkivHTTPSSSLServerAuthenticationEventParams> OnSSLServerAuthentication;
  Handler<TkivHTTPSSSLStatusEventParams> OnSSLStatus;
  Handler<TkivHTTPSStartTransferEventParams> OnStartTransfer;
  Handler<TkivHTTPSStatusEventParams> OnStatus;
  Handler<TkivHTTPSTransferEventParams> OnTransfer;

  // The handler and its parameters share one template type, so pairing an event with the wrong
  // structure does not compile.
  template <typename Params>
  void Fire(const Handler<Params>& handler, Params& params) {
    // Calling an empty std::function would throw, so an event without a handler is skipped here.
    if (handler) handler(*this, params);
  }

  // Calls made through this reference bypass Treat: their result codes are not turned into
  // exceptions, and the caller has to check them. The reference is valid only as long as the
  // component.
  CHTTPS& Core() { return *core_; }

  // The unit's use count: the first Initialize starts the library's socket layer, the
  // last Finalize gives its hidden window class back.
  static void Initialize();
  // Call once for each Initialize, as the count is shared by the whole process.
  static void Finalize();

 private:
  void Treat(int code);
  void SetText(DynStr& field, const std::string& v);
  void Run(const std::string& url, int action);
  // Accepts 1 to CookieCount(). Call it before working out an item number, as the accessors do no
  // other range check.
  void CookieIndex(int index, bool reading);

  // Declared last, so it is destroyed first, while the handlers above still exist.
  std::unique_ptr<CHTTPS> core_;
};
