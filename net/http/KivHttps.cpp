/*
 * Passes notifications from the HTTP core up to the component's handlers, and the component's
 * calls down to the core. On the way up, a Fire method copies the core's raw arguments into an
 * event structure, runs the handler through Component and returns 0; the two events that carry a
 * decision also write Accept back to the core. On the way down, setters and actions hand the
 * core's result code to Treat, which turns a failure into an exception. The two sides are joined
 * by the Component pointer, set late in the constructor and cleared first in the destructor, so
 * events outside that span are dropped.
 */
#include "net/http/KivHttps.h"

#include <new>

#include "net/core/Winsock.h"
#include "net/tls/TlsSession.h"

namespace {
constexpr const char* kOutOfMemoryText = "HTTPS. Out of memory.";
// A std::string must not be built from a null pointer, so a missing text becomes an empty one.
const char* Or(const char* text) { return text ? text : ""; }
UnitUses unitUses;
}  // namespace

// ---- core events to the component ----

int CHTTPS::FireConnected(int code, const char* text) {
  // Null while the core's Init runs and again once the component is being destroyed; the event is
  // then dropped and still answered with 0.
  if (!Component) return 0;
  TkivHTTPSConnectedEventParams e{code, Or(text)};
  Component->Fire(Component->OnConnected, e);
  return 0;
}
int CHTTPS::FireConnectionStatus(const char* text, int code, const char* result) {
  if (!Component) return 0;
  TkivHTTPSConnectionStatusEventParams e{Or(text), code, Or(result)};
  Component->Fire(Component->OnConnectionStatus, e);
  return 0;
}
int CHTTPS::FireDisconnected(int code, const char* text) {
  if (!Component) return 0;
  TkivHTTPSDisconnectedEventParams e{code, Or(text)};
  Component->Fire(Component->OnDisconnected, e);
  return 0;
}
int CHTTPS::FireError(int code, const char* text) {
  if (!Component) return 0;
  TkivHTTPSErrorEventParams e{code, Or(text)};
  Component->Fire(Component->OnError, e);
  return 0;
}
int CHTTPS::FireSSLStatus(const char* text) {
  if (!Component) return 0;
  TkivHTTPSSSLStatusEventParams e{Or(text)};
  Component->Fire(Component->OnSSLStatus, e);
  return 0;
}
int CHTTPS::FireSSLServerAuthentication(const char* certificate, std::int32_t length, const char* subject,
                                        const char* issuer, const char* status, bool* accept) {
  if (!Component) return 0;
  // The certificate is copied by length because its bytes may include zeros, while the other texts
  // end at their terminator. Accept starts as the core's own verdict, or false if the core passed
  // no pointer.
  TkivHTTPSSSLServerAuthenticationEventParams e{
      certificate ? std::string(certificate, static_cast<std::size_t>(length)) : std::string(), Or(subject), Or(issuer),
      Or(status), accept && *accept};
  Component->Fire(Component->OnSSLServerAuthentication, e);
  // With no handler set, e.Accept is unchanged and the core's verdict stands; a handler can turn
  // it either way.
  if (accept) *accept = e.Accept;
  return 0;
}
int CHTTPS::FireEndTransfer(int direction) {
  if (!Component) return 0;
  TkivHTTPSEndTransferEventParams e{direction};
  Component->Fire(Component->OnEndTransfer, e);
  return 0;
}
int CHTTPS::FireHeader(const char* name, const char* value) {
  if (!Component) return 0;
  TkivHTTPSHeaderEventParams e{Or(name), Or(value)};
  Component->Fire(Component->OnHeader, e);
  return 0;
}
int CHTTPS::FireSetCookie(const char* name, const char* value, const char* expires, const char* domain,
                          const char* path, bool secure) {
  if (!Component) return 0;
  TkivHTTPSSetCookieEventParams e{Or(name), Or(value), Or(expires), Or(domain), Or(path), secure};
  Component->Fire(Component->OnSetCookie, e);
  return 0;
}
int CHTTPS::FireStartTransfer(int direction) {
  if (!Component) return 0;
  TkivHTTPSStartTransferEventParams e{direction};
  Component->Fire(Component->OnStartTransfer, e);
  return 0;
}
int CHTTPS::FireTransfer(int direction, std::int64_t bytesSoFar, const char* block, std::uint32_t length) {
  if (!Component || !Component->OnTransfer) return 0;  // no copy of the block for nobody
  // A null block or a zero length gives an empty Text, yet the event is still raised with its
  // direction and byte count.
  TkivHTTPSTransferEventParams e{direction, bytesSoFar, block && length ? std::string(block, length) : std::string()};
  Component->Fire(Component->OnTransfer, e);
  return 0;
}
int CHTTPS::FireRedirect(const char* location, bool* accept) {
  if (!Component) return 0;
  // The handler sees the core's own choice first and may overturn it; without a handler that
  // choice goes back unchanged.
  TkivHTTPSRedirectEventParams e{Or(location), accept && *accept};
  Component->Fire(Component->OnRedirect, e);
  if (accept) *accept = e.Accept;
  return 0;
}
int CHTTPS::FireStatus(const char* version, int code, const char* text) {
  if (!Component) return 0;
  TkivHTTPSStatusEventParams e{Or(version), code, Or(text)};
  Component->Fire(Component->OnStatus, e);
  return 0;
}

// ---- the component ----

TkivHTTPS::TkivHTTPS(void* owner) : KIVCore(owner) {
  InitNetworkLibraries();
  LoadSecurityInterface();
  // The local pointer owns the core until it is ready, so a throw below frees it. The nothrow form
  // gives null, which becomes the component's own exception type.
  std::unique_ptr<CHTTPS> core(new (std::nothrow) CHTTPS);
  if (!core) throw EOutOfMemory("Error initializing TkivHTTPS");
  // Init answers true for success, the reverse of the result codes given to Treat, where 0 is
  // success.
  if (!core->Init()) throw EOutOfMemory("could not initialize HTTPS (out of memory)");
  core->DefaultScheme = "https";
  // Both ports are set, so the component starts at 443 even before a URL has been given.
  core->DefaultPort = core->URLPort = 443;
  core->Component = this;
  core_ = std::move(core);
  CHTTPS& c = *core_;
  c.Firewall.SetFirewallHost("");
  c.Firewall.SetFirewallType(fwNone);
  c.Firewall.FirewallPort = 80;
  c.ProxyPort = 80;
  // The 2 is the length of "MY", since a store is passed as bytes with a count.
  c.SetSSLCertStore("MY", 2);
  c.SetSSLCertStorePassword("");
  c.SetSSLCertStoreType(sstUser);
  c.SetSSLCertSubject("");
  c.SetTimeout(60);
  c.SetURL("", false);
  CHTTPS::BindPlatformClient();
}

TkivHTTPS::~TkivHTTPS() {
  // core_ is destroyed after this body, and anything its teardown reports must not reach handlers
  // of a component that is going away.
  if (core_) core_->Component = nullptr;
}

void TkivHTTPS::Treat(int code) { TreatErr(*core_, code, kOutOfMemoryText); }

void TkivHTTPS::SetText(DynStr& field, const std::string& v) {
  Treat(field.Set(static_cast<std::uint32_t>(v.size()), v.data()));
}

void TkivHTTPS::Run(const std::string& url, int action) {
  // A URL the core refuses throws here, so the action never starts with the previous address.
  Treat(core_->SetURL(url.c_str(), false));
  // core_ points to a CHTTPS, so this call picks the DoAction that hides CHTTP's and can take the
  // platform path. Through a CHTTP pointer it would not.
  Treat(core_->DoAction(action));
}

void TkivHTTPS::SetConnected(bool v) { Treat(core_->Connect(v, 0)); }

void TkivHTTPS::SetFirewallHost(const std::string& v) {
  core_->Message.Clear();
  const int r = core_->Firewall.SetFirewallHost(v.c_str());
  // Has to come before Treat, which does not return on a failure.
  if (r) core_->ErrorText(r);
  Treat(r);
}

void TkivHTTPS::SetFirewallType(TFirewallTypes v) {
  core_->Firewall.SetFirewallType(v);
  // Choosing a type overwrites the port, so a custom port must be set afterwards:
  // SetFirewallPort(3128) followed by SetFirewallType(fwSOCKS5) leaves 1080.
  core_->Firewall.FirewallPort = v == fwSOCKS4 || v == fwSOCKS5 ? 1080 : 80;
}

void TkivHTTPS::SetProxySSL(TProxySSL v) {
  core_->ProxySSL = v;
  // Shares the firewall settings: a value other than psTunnel sets fwNone, which also drops a
  // SOCKS type chosen earlier, and the port goes back to 80 in both cases.
  core_->Firewall.SetFirewallType(v == psTunnel ? fwTunnel : fwNone);
  core_->Firewall.FirewallPort = 80;
}

void TkivHTTPS::Initialize() { unitUses.Initialize(); }
void TkivHTTPS::Finalize() { unitUses.Finalize(); }

void TkivHTTPS::SetLocalHost(const std::string& v) {
  core_->Message.Clear();
  Treat(core_->ResolveHost(v.c_str()));
}

std::string TkivHTTPS::SSLAcceptServerCert() { return CertificateText(*core_, &CWsock::GetSSLAcceptServerCert); }
std::string TkivHTTPS::SSLCertEncoded() { return CertificateText(*core_, &CWsock::GetSSLCertEncoded); }
void TkivHTTPS::SetSSLCertEncoded(const std::string& v) {
  Treat(core_->SetSSLCertEncoded(v.data(), static_cast<std::uint32_t>(v.size())));
}

void TkivHTTPS::SetSSLAcceptServerCert(const std::string& v) {
  Treat(core_->SetSSLAcceptServerCert(v.data(), static_cast<std::uint32_t>(v.size())));
}

std::string TkivHTTPS::SSLCertStore() const {
  return std::string(core_->SSLCertStore.Data(), core_->SSLCertStore.Length());
}

void TkivHTTPS::SetSSLCertStore(const std::string& v) {
  Treat(core_->SetSSLCertStore(v.data(), static_cast<std::uint32_t>(v.size())));
}

// Names and values alternate in one flat list, so 3 cookies need 6 items. A negative count is
// taken as 0, and the cast comes before the doubling so that a large int cannot overflow.
void TkivHTTPS::SetCookieCount(int n) { Treat(core_->Cookies.SetCount(static_cast<std::uint32_t>(n < 0 ? 0 : n) * 2)); }

void TkivHTTPS::AddCookie(const std::string& name, const std::string& value) {
  int r = core_->Cookies.AddText(name.c_str());
  // Added only if the name went in; otherwise the value would take a name's place and shift the
  // later pairs.
  if (!r) r = core_->Cookies.AddText(value.c_str());
  Treat(r);
}

void TkivHTTPS::CookieIndex(int index, bool reading) {
  core_->Message.Clear();
  // Indexes start at 1, so 0 is refused, as is everything on an empty list.
  if (index >= 1 && index <= CookieCount()) return;
  core_->Message.SetText("Invalid cookie index (out of range).");
  if (reading) throw EKIVCore(http_error::kCookieIndex, "Invalid array index CookieIndex");
  // The setters rely on this throwing: index 0 would otherwise become item -2, a huge number once
  // unsigned.
  Treat(http_error::kCookieIndex);
}

std::string TkivHTTPS::CookieName(int index) {
  CookieIndex(index, true);
  // Cookie 1 has its name in item 0 and its value in item 1; cookie 3 uses items 4 and 5.
  return core_->Cookies.Item(static_cast<std::uint32_t>(2 * index - 2));
}
std::string TkivHTTPS::CookieValue(int index) {
  CookieIndex(index, true);
  return core_->Cookies.Item(static_cast<std::uint32_t>(2 * index - 1));
}
void TkivHTTPS::SetCookieName(int index, const std::string& v) {
  CookieIndex(index, false);
  // Only a cookie within the current count can be changed here; new ones come from AddCookie or a
  // larger SetCookieCount.
  Treat(core_->Cookies.SetText(static_cast<std::uint32_t>(2 * index - 2), v.c_str()));
}
void TkivHTTPS::SetCookieValue(int index, const std::string& v) {
  CookieIndex(index, false);
  Treat(core_->Cookies.SetText(static_cast<std::uint32_t>(2 * index - 1), v.c_str()));
}
