// The proxy layer of a connection. Every connect result, received piece and
// disconnect passes through it first. With FirewallType fwNone (the only type this
// layer handles so far) it passes everything straight on to its port.
#pragma once

#include <cstdint>

#include "net/core/DynStr.h"

class CAsyncIPPort;

enum TFirewallTypes : std::uint8_t { fwNone = 0, fwTunnel = 1, fwSOCKS4 = 2, fwSOCKS5 = 3 };

class CFirewall {
 public:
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
};
