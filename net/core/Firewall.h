// The proxy layer of a connection. Every connect result, received piece and
// disconnect passes through it first. With a firewall type set, the port connects
// to the proxy, and this layer opens the path to RemoteHost:RemotePort over that
// connection (an HTTP CONNECT tunnel, SOCKS4, or SOCKS5 with an optional user name
// and password) before the port's own handlers see the connection as made. With
// fwNone it passes everything straight on.
#pragma once

#include <cstdint>

#include "net/core/DynStr.h"

class CAsyncIPPort;

enum TFirewallTypes : std::uint8_t { fwNone = 0, fwTunnel = 1, fwSOCKS4 = 2, fwSOCKS5 = 3 };

class CFirewall {
 public:
  // The longest tunnel reply taken without its blank line.
  static constexpr std::uint32_t kMaxTunnelReply = 65536;

  // Connected (code 0) or failed (the connect's WSA code).
  int OnConnected(int code);
  int OnDataIn(const char* bytes, std::uint32_t count, bool line);
  int OnDisconnected(int code);
  int ForwardError(int code, const char* text);
  int ForwardReadyToSend();
  // The owner's socket is connected and no negotiation runs.
  bool IsConnected() const;
  // Dotted text of the firewall address in the owner's address buffer; "" for 0.
  const char* GetFirewallAddress();
  // Also sets FirewallPort: 1080 for the SOCKS types, 80 otherwise.
  void SetFirewallType(TFirewallTypes type);
  // Resolves the name at once: 0 or the WSA code (address 0 then).
  int SetFirewallHost(const char* name);
  void SetFirewallUser(const char* text);
  void SetFirewallPassword(const char* text);

  CAsyncIPPort* Owner = nullptr;
  TFirewallTypes FirewallType = fwNone;
  std::uint8_t SOCKS5Step = 0;
  bool Negotiating = false;
  std::int32_t FirewallPort = 80;
  DynStr Reply;
  DynStr FirewallUser;
  DynStr FirewallPassword;
  DynStr FirewallData;
  std::uint32_t FirewallAddress = 0;  // network byte order

 private:
  // Ends the negotiation as refused: error 118 with the text, the owner's connected
  // event with 118, and the connection closed.
  void Fail(const char* text);
  // RemoteHost's address (network byte order); false after Fail when it has none.
  bool ResolveTarget(std::uint32_t* address);
  void SendRequest(const void* bytes, std::uint32_t count);
  void SendTunnelRequest();
  void SendSOCKS4Request();
  void SendSOCKS5Connect();
  // The negotiation succeeded; what followed the reply in the buffer goes back to
  // the port's line buffer.
  void Open(std::uint32_t replyLength, bool line);
  void OnTunnelData();
  void OnSOCKS4Data(bool line);
  void OnSOCKS5Data(bool line);
};
