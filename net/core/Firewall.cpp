/*
 * Sits between the socket's events and the port's own handlers and, when a proxy type is set, runs
 * the proxy handshake before the connection counts as made. OnConnected sends the first request,
 * OnDataIn gathers the answers in Reply and hands them to the parser for the type, and the
 * exchange ends in Open, in Fail or in a disconnect. Negotiating is the switch they share: while
 * it is true, received bytes belong to the proxy, and afterwards they go straight to Owner. Owner,
 * type and credentials must be in place before the connect result arrives.
 */
#include "net/core/Firewall.h"

#include <cstdio>
#include <cstring>

#include "net/core/AsyncIPPort.h"
#include "net/core/Encoders.h"

namespace {

// Null for a code outside 1 to 8 makes the caller print the number instead, so 9 becomes "unknown
// firewall error: 9".
const char* SOCKS5ReplyText(unsigned code) {
  switch (code) {
    case 1: return "general SOCKS server failure";
    case 2: return "connection not allowed by ruleset";
    case 3: return "network unreachable";
    case 4: return "host unreachable";
    case 5: return "connection refused";
    case 6: return "TTL expired";
    case 7: return "command not supported";
    case 8: return "address type not supported";
    default: return nullptr;
  }
}

// First offset of `needle` in the bytes, -1 when absent.
long Find(const char* bytes, std::uint32_t count, const char* needle) {
  const std::uint32_t n = static_cast<std::uint32_t>(std::strlen(needle));
  // The sum stands on the left because count - n would wrap when the needle is longer. With 3
  // bytes and a needle of 4, 0 + 4 <= 3 fails at once and the result is -1.
  for (std::uint32_t i = 0; i + n <= count; ++i)
    if (std::memcmp(bytes + i, needle, n) == 0) return static_cast<long>(i);
  return -1;
}

// High byte first, whatever the machine's order: 2121 is 0x0849 and goes out as 0x08, 0x49.
void AppendPort(DynStr& s, std::int32_t port) {
  s.AppendChar(static_cast<char>((port >> 8) & 0xff));
  s.AppendChar(static_cast<char>(port & 0xff));
}

}  // namespace

int CFirewall::OnConnected(int code) {
  // Bytes left from an earlier connection would otherwise be read as the start of this proxy's
  // answer.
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
  // Set before any request is built, because Fail clears it: set afterwards, a refused host name
  // would leave the flag on.
  Negotiating = true;
  Owner->OnStatus("Firewall connection complete.", 0);
  switch (FirewallType) {
    case fwTunnel:
      SendTunnelRequest();
      break;
    case fwSOCKS4:
      SendSOCKS4Request();
      break;
    case fwSOCKS5: {
      const char* host = Owner->RemoteHost.Data();
      // A name goes with a length byte: one that does not fit fails before anything
      // is sent, rather than going out cut or with a wrapped length.
      if (host[0] == '*' && std::strlen(host + 1) > 255) {
        Fail("firewall host name longer than 255 bytes");
        break;
      }
      // Both parts are needed to offer the log-on: version 5, two methods, 0 (none) and 2 (user
      // name and password). A user name alone offers method 0 only.
      if (FirewallUser.Length() != 0 && FirewallPassword.Length() != 0) {
        static const char kGreeting[] = {5, 2, 0, 2};
        SendRequest(kGreeting, sizeof kGreeting);
      } else {
        static const char kGreeting[] = {5, 1, 0};
        SendRequest(kGreeting, sizeof kGreeting);
      }
      // The step names the answer awaited: 1 the chosen method, 2 the verdict on the credentials,
      // 3 the reply to the connect request.
      SOCKS5Step = 1;
      break;
    }
    default:
      break;
  }
  return 0;
}

void CFirewall::SendRequest(const void* bytes, std::uint32_t count) {
  Owner->Send(static_cast<const char*>(bytes), count, 0, false);
}

void CFirewall::SendTunnelRequest() {
  const char* host = Owner->RemoteHost.Data();
  // The name goes into a request line: a line break or a blank in it would let it
  // add header lines or a second request.
  if (std::strpbrk(host, "\r\n ") != nullptr) {
    Fail("RemoteHost may not contain CR, LF or a blank");
    return;
  }
  DynStr request;
  char port[16];
  std::snprintf(port, sizeof port, "%d", Owner->RemotePort);
  request.AppendText("CONNECT ");
  request.AppendText(host);
  request.AppendChar(':');
  request.AppendText(port);
  request.AppendText(" HTTP/1.0\r\n");
  // One of the two is enough here, unlike SOCKS5. The colon is written even when the password is
  // empty.
  if (FirewallUser.Length() != 0 || FirewallPassword.Length() != 0) {
    DynStr credentials;
    credentials.Append(FirewallUser.Data(), FirewallUser.Length());
    credentials.AppendChar(':');
    credentials.Append(FirewallPassword.Data(), FirewallPassword.Length());
    request.AppendText("Proxy-authorization: Basic ");
    Base64Encode(request, credentials.Data(), credentials.Length(), false);
    request.AppendText("\r\n");
  }
  request.AppendText("\r\n");
  SendRequest(request.Data(), request.Length());
}

bool CFirewall::ResolveTarget(std::uint32_t* address) {
  if (msg::WSAIsBlocking()) msg::WSACancelBlockingCall();
  const char* host = Owner->RemoteHost.Data();
  *address = msg::inet_addr(host);
  // A dotted address is done here without a lookup; other text goes on to the resolver.
  if (*address != msg::INADDR_NONE_VALUE) return true;
  if (int code = msg::ResolveHostName(host, address)) {
    // The text is read back from Owner->Message, so nothing may write there between these two
    // steps.
    Owner->ErrorText(code);
    DynStr text;
    text.Set(Owner->Message.Length(), Owner->Message.Data());
    Fail(text.Data());
    return false;
  }
  return true;
}

// The port comes before the address, and a zero byte ends the user id, so an empty id makes a
// request of 9 bytes: 1 + 1 + 2 + 4 + 1.
void CFirewall::SendSOCKS4Request() {
  std::uint32_t address;
  if (!ResolveTarget(&address)) return;
  DynStr request;
  request.AppendChar(4);
  request.AppendChar(1);
  AppendPort(request, Owner->RemotePort);
  // Already in network byte order, so the four bytes are copied as they lie in memory.
  request.Append(&address, 4);
  request.Append(FirewallUser.Data(), FirewallUser.Length());
  request.AppendChar(0);
  SendRequest(request.Data(), request.Length());
}

void CFirewall::SendSOCKS5Connect() {
  const char* host = Owner->RemoteHost.Data();
  DynStr request;
  request.AppendChar(5);
  request.AppendChar(1);
  request.AppendChar(0);
  // A leading '*' leaves the lookup to the proxy and is not sent itself: "*example.org" becomes
  // type 3, length 11 and the 11 letters.
  if (host[0] == '*') {
    const std::size_t length = std::strlen(host + 1);
    if (length > 255) {
      Fail("firewall host name longer than 255 bytes");
      return;
    }
    request.AppendChar(3);
    request.AppendChar(static_cast<char>(length));
    request.Append(host + 1, static_cast<std::uint32_t>(length));
  } else {
    std::uint32_t address;
    if (!ResolveTarget(&address)) return;
    request.AppendChar(1);
    request.Append(&address, 4);
  }
  AppendPort(request, Owner->RemotePort);
  SendRequest(request.Data(), request.Length());
  SOCKS5Step = 3;
}

void CFirewall::Fail(const char* text) {
  DynStr copy;  // the text may lie in the reply buffer, which a handler may clear
  copy.SetText(text);
  Owner->OnError(core_error::kFirewall, copy.Data());
  Negotiating = false;
  // Set after the error event, whose handler may have changed Message, so that the caller of the
  // connect finds the refusal's text there.
  Owner->Message.Set(copy.Length(), copy.Data());
  Owner->OnConnected(core_error::kFirewall);
  // Closing comes last, so the owner hears of the error and the failed connect before the
  // disconnect.
  Owner->Connect(false);
}

void CFirewall::Open(std::uint32_t replyLength, bool line) {
  // Cleared first, so that IsConnected already answers true inside the owner's connected handler.
  Negotiating = false;
  // The bytes behind the reply are the server's first: they go back to the line
  // buffer before the owner learns of the connection (its handler may close it,
  // which empties the reply buffer).
  if (Reply.Length() > replyLength) {
    DynStr rest;
    rest.Set(Reply.Length() - replyLength, Reply.Data() + replyLength);
    // A line arrives without its end, which the line buffer needs to find the line again. A
    // 10-byte reply followed by "220 server ready" gives back 16 bytes plus the end.
    if (line && Owner->Buffer.EOLLength() != 0) rest.Append(Owner->Buffer.EOL(), Owner->Buffer.EOLLength());
    Owner->ReturnReceived(rest.Data(), rest.Length());
  }
  Reply.Clear();
  Owner->OnConnected(0);
}

int CFirewall::OnDataIn(const char* bytes, std::uint32_t count, bool line) {
  if (FirewallType == fwNone || !Negotiating) return Owner->OnDataIn(bytes, count, line);
  Reply.Append(bytes, count);
  switch (FirewallType) {
    case fwTunnel:
      // A line came without its end: put the end back.
      if (line && Owner->Buffer.EOLLength() != 0) Reply.Append(Owner->Buffer.EOL(), Owner->Buffer.EOLLength());
      OnTunnelData();
      break;
    case fwSOCKS4:
      OnSOCKS4Data(line);
      break;
    case fwSOCKS5:
      OnSOCKS5Data(line);
      break;
    default:
      break;
  }
  return 0;
}

void CFirewall::OnTunnelData() {
  const char* d = Reply.Data();
  const std::uint32_t n = Reply.Length();
  // "HTTP/1.0 2" is 10 bytes, the least that shows the first status digit; a shorter piece waits
  // for more.
  if (n >= 10) {
    const void* blank = std::memchr(d, ' ', n);
    if (blank) {
      std::uint32_t i = static_cast<std::uint32_t>(static_cast<const char*>(blank) - d);
      while (i < n && d[i] == ' ') ++i;
      if (i < n && d[i] != '2') {
        // The error text is the reply as far as it has arrived, header lines included.
        Fail(d);
        return;
      }
    }
  }
  long end = Find(d, n, "\r\n\r\n");
  if (end >= 0) {
    // The end is counted past the blank line, since Open takes the length of the whole reply. For
    // "HTTP/1.0 200 OK\n\n" the match is at 15 and the length 17.
    end += 4;
  } else if ((end = Find(d, n, "\n\n")) >= 0) {
    end += 2;
  }
  if (end >= 0) {
    Open(static_cast<std::uint32_t>(end), false);
    return;
  }
  // A proxy that never ends its reply must not grow the buffer without bound.
  if (n > kMaxTunnelReply) Fail("firewall reply longer than 64 KB without its end");
}

void CFirewall::OnSOCKS4Data(bool line) {
  // A SOCKS4 reply has a fixed 8 bytes with the result in the second; until they are all there,
  // the bytes stay in Reply.
  if (Reply.Length() < 8) return;
  Negotiating = false;
  const unsigned code = static_cast<unsigned char>(Reply.Data()[1]);
  switch (code) {
    case 90:
      Open(8, line);
      return;
    case 91:
      Fail("firewall request rejected or failed");
      return;
    case 92:
      Fail("firewall request rejected because identd is not available");
      return;
    case 93:
      Fail("firewall request rejected because identd reports different user");
      return;
    default: {
      char text[48];
      std::snprintf(text, sizeof text, "unknown firewall error: %u", code);
      Fail(text);
      return;
    }
  }
}

void CFirewall::OnSOCKS5Data(bool line) {
  // A reply may hold the answers of more than one step only when a proxy answers
  // ahead; each step takes its own bytes and leaves the rest for the next.
  while (Negotiating) {
    const unsigned char* d = reinterpret_cast<const unsigned char*>(Reply.Data());
    const std::uint32_t n = Reply.Length();
    switch (SOCKS5Step) {
      case 1:
        if (n < 2) return;
        if (d[1] == 0) {
          // Sending may end in Fail, which clears Negotiating and so stops the loop. The two bytes
          // are dropped before that, and d must not be read after the drop.
          SOCKS5Step = 3;
          Reply.DropFront(2);
          SendSOCKS5Connect();
        } else if (d[1] == 2) {
          DynStr request;
          request.AppendChar(1);
          // One byte holds the length because the setters cut both fields at 255.
          request.AppendChar(static_cast<char>(FirewallUser.Length()));
          request.Append(FirewallUser.Data(), FirewallUser.Length());
          request.AppendChar(static_cast<char>(FirewallPassword.Length()));
          request.Append(FirewallPassword.Data(), FirewallPassword.Length());
          SendRequest(request.Data(), request.Length());
          SOCKS5Step = 2;
          Reply.DropFront(2);
        } else if (d[1] == 255) {
          Fail("no acceptable firewall authentication methods");
          return;
        } else {
          Fail("unknown firewall authentication method");
          return;
        }
        break;
      case 2:
        if (n < 2) return;
        if (d[1] != 0) {
          char text[48];
          std::snprintf(text, sizeof text, "firewall authentication failed: %u", static_cast<unsigned>(d[1]));
          Fail(text);
          return;
        }
        Reply.DropFront(2);
        SendSOCKS5Connect();
        break;
      case 3: {
        // The bound address is an IPv4 address (type 1), a name with its length
        // (type 3) or an IPv6 address (type 4); the whole reply is taken.
        if (n < 5) return;
        // Four bytes of header, the address and two of port: 4 + 4 + 2 = 10 for IPv4, 4 + 16 + 2 =
        // 22 for IPv6, and 4 + 1 + 9 + 2 = 16 for the name "localhost". The length byte of a name
        // is d[4], hence the wait for 5 bytes.
        std::uint32_t length = 10;
        if (d[3] == 3) length = 7 + d[4];
        else if (d[3] == 4) length = 22;
        if (n < length) return;
        Negotiating = false;
        if (d[1] != 0) {
          const char* text = SOCKS5ReplyText(d[1]);
          // Declared outside the if because text may point into it until Fail has copied it.
          char unknown[48];
          if (!text) {
            std::snprintf(unknown, sizeof unknown, "unknown firewall error: %u", static_cast<unsigned>(d[1]));
            text = unknown;
          }
          Fail(text);
          return;
        }
        Open(length, line);
        return;
      }
      default:
        return;
    }
  }
}

int CFirewall::OnDisconnected(int code) {
  // A proxy that drops in the middle of the handshake ends it here, with no connected event from
  // this layer.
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
  // The address is kept in network byte order, so its bytes in memory are already in reading
  // order.
  const auto* b = reinterpret_cast<const unsigned char*>(&FirewallAddress);
  std::snprintf(Owner->AddressText, sizeof Owner->AddressText, "%d.%d.%d.%d", b[0], b[1], b[2], b[3]);
  return Owner->AddressText;
}

void CFirewall::SetFirewallType(TFirewallTypes type) {
  FirewallType = type;
  // This replaces a port set earlier, so a custom FirewallPort must be assigned after the type.
  FirewallPort = (type == fwSOCKS4 || type == fwSOCKS5) ? 1080 : 80;
}

int CFirewall::SetFirewallHost(const char* name) { return CWsock::ResolveAddress(&FirewallAddress, name); }

namespace {
void SetCut(DynStr& field, const char* text) {
  // Null counts as empty, and 300 characters are stored as the first 255.
  std::size_t n = text ? std::strlen(text) : 0;
  field.Set(static_cast<std::uint32_t>(n > 255 ? 255 : n), text ? text : "");
}
}  // namespace

void CFirewall::SetFirewallUser(const char* text) { SetCut(FirewallUser, text); }
void CFirewall::SetFirewallPassword(const char* text) { SetCut(FirewallPassword, text); }
