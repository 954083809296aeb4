#include "net/core/Firewall.h"

#include <cstdio>
#include <cstring>

#include "net/core/AsyncIPPort.h"

int CFirewall::OnConnected(int code) {
  Reply.Clear();
  if (code != 0) {
    Negotiating = false;
    if (FirewallType != fwNone) Owner->OnStatus("Firewall connection failed.", code);
    return Owner->OnConnected(code);
  }
  if (FirewallType == fwNone) {
    Negotiating = false;
    return Owner->OnConnected(0);
  }
  // The proxy negotiations are not part of this layer yet: a connection that asks
  // for one is refused rather than talking to the proxy as if it were the server.
  Owner->OnStatus("Firewall connection complete.", 0);
  Negotiating = false;
  Owner->OnError(118, "firewall type not supported");
  Owner->OnConnected(118);
  Owner->Connect(false);
  return 0;
}

int CFirewall::OnDataIn(const char* bytes, std::uint32_t count, bool line) {
  return Owner->OnDataIn(bytes, count, line);
}

int CFirewall::OnDisconnected(int code) {
  Negotiating = false;
  Reply.Clear();
  if (FirewallType != fwNone) Owner->OnStatus("Firewall host disconnected.", code);
  return Owner->OnDisconnected(code);
}

int CFirewall::ForwardError(int code, const char* text) { return Owner->OnError(code, text); }

int CFirewall::ForwardReadyToSend() { return Owner->OnReadyToSend(); }

bool CFirewall::IsConnected() const { return Owner->Connected && !Negotiating; }

const char* CFirewall::GetFirewallAddress() {
  if (FirewallAddress == 0) {
    Owner->AddressText[0] = 0;
    return Owner->AddressText;
  }
  const auto* b = reinterpret_cast<const unsigned char*>(&FirewallAddress);
  std::snprintf(Owner->AddressText, sizeof Owner->AddressText, "%d.%d.%d.%d", b[0], b[1], b[2], b[3]);
  return Owner->AddressText;
}

void CFirewall::SetFirewallType(TFirewallTypes type) {
  FirewallType = type;
  FirewallPort = (type == fwSOCKS4 || type == fwSOCKS5) ? 1080 : 80;
}

int CFirewall::SetFirewallHost(const char* name) { return CWsock::ResolveAddress(&FirewallAddress, name); }

namespace {
void SetCut(DynStr& field, const char* text) {
  std::size_t n = text ? std::strlen(text) : 0;
  field.Set(static_cast<std::uint32_t>(n > 255 ? 255 : n), text ? text : "");
}
}  // namespace

void CFirewall::SetFirewallUser(const char* text) { SetCut(FirewallUser, text); }
void CFirewall::SetFirewallPassword(const char* text) { SetCut(FirewallPassword, text); }
