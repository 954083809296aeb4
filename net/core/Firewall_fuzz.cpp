// Fuzzes the proxy reply handling: every firewall type and negotiation step, with
// the proxy's bytes cut into reads where the input says.
//
// Input: one byte of settings (bits 0-1 the type, 1 to 3; bit 2 credentials;
// bits 3-4 the target: a dotted address, a name for the proxy, an empty name, a
// name over 255 bytes), then reads, each a byte (bits 0-6 its length, bit 7 the line
// flag) and its bytes.
#include <cstddef>
#include <cstdint>
#include <string>

#include "net/core/AsyncIPPort.h"

namespace {

class Harness : public CAsyncIPPort {
 public:
  int connects = 0;
  int OnConnected(int) override {
    ++connects;
    return 0;
  }
  int OnDisconnected(int) override { return 0; }
  int OnDataIn(const char*, std::uint32_t, bool) override { return 0; }
  int OnError(int, const char*) override { return 0; }
  int OnReadyToSend() override { return 0; }
  int OnStatus(const char*, int) override { return 0; }
  void Reset() {
    Buffer.SetSize(Buffer.Size());
    Drained.Clear();
    connects = 0;
  }
};

Harness& Port() {
  static Harness* port = [] {
    auto* p = new Harness;
    p->Init();
    p->SetEOL("\r\n", 2);
    return p;
  }();
  return *port;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  Harness& port = Port();
  port.Reset();
  const std::uint8_t settings = data[0];
  const auto type = static_cast<TFirewallTypes>(1 + (settings & 3) % 3);
  port.Firewall.SetFirewallType(type);
  port.Firewall.SetFirewallUser(settings & 4 ? "user" : "");
  port.Firewall.SetFirewallPassword(settings & 4 ? "pass" : "");
  // Never a name that needs a lookup: no traffic leaves the machine.
  switch ((settings >> 3) & 3) {
    case 0: port.RemoteHost.SetText("127.0.0.1"); break;
    case 1: port.RemoteHost.SetText(type == fwSOCKS4 ? "127.0.0.2" : "*example.org"); break;
    case 2: port.RemoteHost.SetText(""); break;
    default: port.RemoteHost.SetText(type == fwSOCKS4 ? "" : ("*" + std::string(256, 'n')).c_str()); break;
  }
  port.RemotePort = 2121;

  port.Firewall.OnConnected(0);
  std::size_t at = 1;
  while (at < size) {
    const std::uint8_t head = data[at++];
    std::size_t n = head & 0x7f;
    if (n > size - at) n = size - at;
    const bool wasNegotiating = port.Firewall.Negotiating;
    port.Firewall.OnDataIn(reinterpret_cast<const char*>(data + at), static_cast<std::uint32_t>(n), head & 0x80);
    at += n;
    // A negotiation ends at most once, and only with a connected event.
    if (wasNegotiating && !port.Firewall.Negotiating && port.connects != 1) __builtin_trap();
    if (port.connects > 1) __builtin_trap();
    if (port.Firewall.Reply.Length() > CFirewall::kMaxTunnelReply + 128) __builtin_trap();
  }
  port.Firewall.OnDisconnected(0);
  if (port.Firewall.Negotiating) __builtin_trap();
  return 0;
}
