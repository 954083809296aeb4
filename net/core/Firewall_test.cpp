// The proxy negotiations of a line connection, byte for byte against a scripted
// proxy: every request form, replies cut across reads or sharing a segment with the
// server's greeting, and every refusal.
#include "net/core/Firewall.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "net/core/IPPortMsg.h"
#include "tests/support/FtpServer.h"
#include "tests/support/Proxies.h"
#include "tests/support/ScriptedPeer.h"
#include "tests/support/fixtures.h"

namespace {

using tmtest::Close;
using tmtest::ExpectBytes;
using tmtest::PeerStep;
using tmtest::ScriptedPeer;
using tmtest::Send;

// Records each event as one line of text in the order it fires, so a test can compare a whole
// sequence or look for a single entry. The vector is not emptied by a new connect; a test that
// reuses the port has to clear it.
class ProxiedPort : public CIPPortMsg {
 public:
  std::vector<std::string> events;
  int FireConnected(int code, const char*) override {
    events.push_back("connected " + std::to_string(code));
    return 0;
  }
  int FireDisconnected(int, const char*) override {
    events.push_back("disconnected");
    return 0;
  }
  // The status code is left out of the record, so the tests pin the wording and the order but not
  // the number.
  int FireConnectionStatus(const char* text, int, const char*) override {
    events.push_back(std::string("status ") + text);
    return 0;
  }
  // Code and text are joined by a blank, for example "error 118 no acceptable firewall
  // authentication methods", which lets one search check both.
  int FireError(int code, const char* text) override {
    events.push_back("error " + std::to_string(code) + " " + text);
    return 0;
  }
};

// Takes ints so that values above 127, such as 0x90 or 255, need no cast in the tables. The result
// may hold zero bytes, at which a plain C string would end.
std::string Bytes(std::initializer_list<int> list) {
  std::string s;
  for (int b : list) s.push_back(static_cast<char>(b));
  return s;
}

// The target every request names: 127.0.0.9 port 2121 (0x0849).
const std::string kTarget = Bytes({0x7f, 0, 0, 9});
const std::string kPort = Bytes({0x08, 0x49});
// Version 5, command 1, a reserved 0, address type 1, then address and port: 10 bytes. SOCKS5 puts
// the address before the port, SOCKS4 the port before the address.
const std::string kSocks5Connect = Bytes({5, 1, 0, 1}) + kTarget + kPort;
const std::string kSocks5Open = Bytes({5, 0, 0, 1, 127, 0, 0, 1, 0x1f, 0x90});
// Stands for the target server's first line. Each case that opens a path must still deliver it
// whole, even when it shares a read with the proxy's last reply.
const std::string kGreeting = "220 server ready\r\n";

// One scripted negotiation: the settings to apply, what the proxy does, and what must come of it.
// The message is compared only when result is not 0.
struct Case {
  std::string name;
  TFirewallTypes type;
  std::string user, password, host;
  std::vector<PeerStep> script;
  std::string sent;     // every byte the proxy must have received
  int result;           // of ConnectAndWait
  std::string message;  // the error text of a refusal
};

// The script step waits for the number of bytes only; their content is checked at the end against
// the case's sent text.
PeerStep Expect(const std::string& request) { return ExpectBytes(static_cast<int>(request.size())); }

std::vector<Case> Cases() {
  const std::string tunnel = "CONNECT 127.0.0.9:2121 HTTP/1.0\r\n\r\n";
  // With both credentials set, the header follows the request line and comes before the closing
  // blank line.
  const std::string tunnelAuth =
      "CONNECT 127.0.0.9:2121 HTTP/1.0\r\nProxy-authorization: Basic dXNlcjpwYXNz\r\n\r\n";
  // A user name without a password still produces the header here, while the same settings under
  // SOCKS5 offer no log-on at all.
  const std::string tunnelUserOnly =
      "CONNECT 127.0.0.9:2121 HTTP/1.0\r\nProxy-authorization: Basic YWxpY2U6\r\n\r\n";
  // The user id lies between the address and the closing zero byte; in the variant below it is
  // empty and only the zero remains.
  const std::string socks4 = Bytes({4, 1}) + kPort + kTarget + "bob" + Bytes({0});
  const std::string socks4NoUser = Bytes({4, 1}) + kPort + kTarget + Bytes({0});
  const std::string greetNone = Bytes({5, 1, 0});
  const std::string greetAuth = Bytes({5, 2, 0, 2});
  // Version 1, then each field behind its length byte: 1 + 1 + 4 + 1 + 4 = 11 bytes, the number
  // the dropped-connection test waits for.
  const std::string credentials = Bytes({1, 4}) + "user" + Bytes({4}) + "pass";
  const std::string refused407 = "HTTP/1.0 407 Proxy Authentication Required\r\nProxy-agent: x\r\n\r\n";
  // The status is a good one and no blank line follows, so only the size limit can end this reply.
  // The first line has 17 bytes and each filler 72, and the loop stops after 910 fillers at 65537
  // bytes, one more than the limit.
  std::string endless = "HTTP/1.0 200 OK\r\n";
  while (endless.size() <= CFirewall::kMaxTunnelReply) endless += "X-Filler: " + std::string(60, 'a') + "\r\n";

  // Replies are cut at awkward places on purpose: after the first status digit, between CR and LF,
  // and inside the fixed SOCKS headers. Other cases put the greeting straight behind the reply,
  // which checks that the surplus goes back to the line buffer. Cases with an empty script fail
  // before a single byte is sent.
  std::vector<Case> cases = {
      {"tunnel, reply cut across reads", fwTunnel, "", "", "127.0.0.9",
       {Expect(tunnel), Send("HTTP/1.0 2"), Send("00 Connection established\r\n"), Send("\r"), Send("\n"),
        Send(kGreeting)},
       tunnel, 0, ""},
      {"tunnel with credentials, greeting in the reply's segment", fwTunnel, "user", "pass", "127.0.0.9",
       {Expect(tunnelAuth), Send("HTTP/1.1 200 OK\r\nVia: proxy\r\n\r\n" + kGreeting)}, tunnelAuth, 0, ""},
      {"tunnel with a user name only", fwTunnel, "alice", "", "127.0.0.9",
       {Expect(tunnelUserOnly), Send("HTTP/1.0 200 OK\n\n" + kGreeting)}, tunnelUserOnly, 0, ""},
      {"tunnel refused", fwTunnel, "", "", "127.0.0.9", {Expect(tunnel), Send(refused407)}, tunnel, 118,
       refused407},
      {"tunnel reply without end", fwTunnel, "", "", "127.0.0.9", {Expect(tunnel), Send(endless)}, tunnel, 118,
       "firewall reply longer than 64 KB without its end"},
      {"tunnel host with a line break", fwTunnel, "", "", "127.0.0.9\r\nX: y", {}, "", 118,
       "RemoteHost may not contain CR, LF or a blank"},
      {"tunnel host with a blank", fwTunnel, "", "", "127.0.0.9 HTTP/1.0", {}, "", 118,
       "RemoteHost may not contain CR, LF or a blank"},
      {"socks4 granted, reply cut", fwSOCKS4, "bob", "", "127.0.0.9",
       {Expect(socks4), Send(Bytes({0, 90, 0, 0})), Send(Bytes({0, 0, 0, 0})), Send(kGreeting)}, socks4, 0, ""},
      {"socks4 greeting in the reply's segment", fwSOCKS4, "", "", "127.0.0.9",
       {Expect(socks4NoUser), Send(Bytes({0, 90, 0, 0, 0, 0, 0, 0}) + kGreeting)}, socks4NoUser, 0, ""},
      {"socks4 91", fwSOCKS4, "", "", "127.0.0.9", {Expect(socks4NoUser), Send(Bytes({0, 91, 0, 0, 0, 0, 0, 0}))},
       socks4NoUser, 118, "firewall request rejected or failed"},
      {"socks4 92", fwSOCKS4, "", "", "127.0.0.9", {Expect(socks4NoUser), Send(Bytes({0, 92, 0, 0, 0, 0, 0, 0}))},
       socks4NoUser, 118, "firewall request rejected because identd is not available"},
      {"socks4 93", fwSOCKS4, "", "", "127.0.0.9", {Expect(socks4NoUser), Send(Bytes({0, 93, 0, 0, 0, 0, 0, 0}))},
       socks4NoUser, 118, "firewall request rejected because identd reports different user"},
      {"socks4 other", fwSOCKS4, "", "", "127.0.0.9", {Expect(socks4NoUser), Send(Bytes({0, 17, 0, 0, 0, 0, 0, 0}))},
       socks4NoUser, 118, "unknown firewall error: 17"},
      {"socks4 host without address", fwSOCKS4, "", "", "", {}, "", 118, "[11001] Host not found"},
      {"socks5 without credentials, replies cut", fwSOCKS5, "user", "", "127.0.0.9",
       {Expect(greetNone), Send(Bytes({5})), Send(Bytes({0})), Expect(kSocks5Connect), Send(kSocks5Open.substr(0, 3)),
        Send(kSocks5Open.substr(3)), Send(kGreeting)},
       greetNone + kSocks5Connect, 0, ""},
      {"socks5 with credentials, greeting in the reply's segment", fwSOCKS5, "user", "pass", "127.0.0.9",
       {Expect(greetAuth), Send(Bytes({5, 2})), Expect(credentials), Send(Bytes({1, 0})), Expect(kSocks5Connect),
        Send(kSocks5Open + kGreeting)},
       greetAuth + credentials + kSocks5Connect, 0, ""},
      {"socks5 credentials refused", fwSOCKS5, "user", "pass", "127.0.0.9",
       {Expect(greetAuth), Send(Bytes({5, 2})), Expect(credentials), Send(Bytes({1, 1}))}, greetAuth + credentials,
       118, "firewall authentication failed: 1"},
      {"socks5 no acceptable method", fwSOCKS5, "", "", "127.0.0.9", {Expect(greetNone), Send(Bytes({5, 255}))},
       greetNone, 118, "no acceptable firewall authentication methods"},
      {"socks5 unknown method", fwSOCKS5, "", "", "127.0.0.9", {Expect(greetNone), Send(Bytes({5, 1}))}, greetNone,
       118, "unknown firewall authentication method"},
      {"socks5 bound name, greeting in the reply's segment", fwSOCKS5, "", "", "127.0.0.9",
       {Expect(greetNone), Send(Bytes({5, 0})), Expect(kSocks5Connect),
        Send(Bytes({5, 0, 0, 3, 9}) + "localhost" + kPort + kGreeting)},
       greetNone + kSocks5Connect, 0, ""},
      {"socks5 bound IPv6 address, greeting in the reply's segment", fwSOCKS5, "", "", "127.0.0.9",
       {Expect(greetNone), Send(Bytes({5, 0})), Expect(kSocks5Connect),
        Send(Bytes({5, 0, 0, 4}) + std::string(15, '\0') + Bytes({1}) + kPort + kGreeting)},
       greetNone + kSocks5Connect, 0, ""},
      {"socks5 name sent to the proxy", fwSOCKS5, "", "", "*example.org",
       {Expect(greetNone), Send(Bytes({5, 0})), ExpectBytes(7 + 11), Send(kSocks5Open), Send(kGreeting)},
       greetNone + Bytes({5, 1, 0, 3, 11}) + "example.org" + kPort, 0, ""},
      {"socks5 name over 255 bytes", fwSOCKS5, "", "", "*" + std::string(300, 'n'), {}, "", 118,
       "firewall host name longer than 255 bytes"},
      {"socks5 answers both steps at once", fwSOCKS5, "", "", "127.0.0.9",
       {Expect(greetNone), Send(Bytes({5, 0}) + kSocks5Open + kGreeting), Expect(kSocks5Connect)}, greetNone + kSocks5Connect, 0, ""},
  };
  // Index 0 belongs to code 1. The last entry is for code 9, which lies outside the table of known
  // texts and so shows the fallback with the number.
  const char* texts[] = {"general SOCKS server failure", "connection not allowed by ruleset", "network unreachable",
                         "host unreachable", "connection refused", "TTL expired", "command not supported",
                         "address type not supported", "unknown firewall error: 9"};
  // Each reply has the full 10 bytes although it is a refusal, because the code waits for the
  // complete reply before it looks at the result.
  for (int code = 1; code <= 9; ++code) {
    cases.push_back({"socks5 connect reply " + std::to_string(code), fwSOCKS5, "", "", "127.0.0.9",
                     {Expect(greetNone), Send(Bytes({5, 0})), Expect(kSocks5Connect),
                      Send(Bytes({5, code, 0, 1, 0, 0, 0, 0, 0, 0}))},
                     greetNone + kSocks5Connect, 118, texts[code - 1]});
  }
  return cases;
}

// A line connection aimed through a proxy on 127.0.0.1.
struct ProxiedTest : ::testing::Test {
  // Created with new and handed to CWsock::Delete in TearDown, so each test starts with a port of
  // its own.
  ProxiedPort* port = new ProxiedPort;
  void SetUp() override {
    ASSERT_EQ(port->Init(), 1);
    port->SetTLSMode(false);
    // The line end has to be set for WaitLine to find the greeting, and it is also what the
    // firewall code puts back behind a line that came without its end.
    ASSERT_EQ(port->SetEOL("\r\n", 2), 0);
    port->SetTimeout(10);
  }
  void TearDown() override { CWsock::Delete(port); }
  void Aim(TFirewallTypes type, int proxyPort, const std::string& user, const std::string& password,
           const std::string& host, int targetPort) {
    // The type goes first because setting it resets FirewallPort to 80 or 1080; the proxy's real
    // port, assigned below, would otherwise be lost.
    port->Firewall.SetFirewallType(type);
    EXPECT_EQ(port->Firewall.SetFirewallHost("127.0.0.1"), 0);
    port->Firewall.FirewallPort = proxyPort;
    port->Firewall.SetFirewallUser(user.c_str());
    port->Firewall.SetFirewallPassword(password.c_str());
    EXPECT_EQ(port->SetRemoteHost(host.c_str()), 0);
    EXPECT_EQ(port->SetRemotePort(targetPort), 0);
  }
};

struct FirewallTable : ProxiedTest {
  // Hides the longer form of the base class and fixes the target port at 2121, the number written
  // into the expected requests.
  void Aim(const Case& c, int proxyPort) { ProxiedTest::Aim(c.type, proxyPort, c.user, c.password, c.host, 2121); }
};

// One port runs through all the cases, so this also checks that nothing of one negotiation, such
// as leftover reply bytes or the step, carries over into the next.
TEST_F(FirewallTable, EveryRequestAndReplyByteForByte) {
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.name);
    // Events of the previous case would satisfy the searches below, so they have to go first.
    port->events.clear();
    ScriptedPeer proxy(c.script);
    Aim(c, proxy.Port());
    const int result = port->ConnectAndWait();
    ASSERT_EQ(result, c.result) << std::string(port->Message.Data());
    // A proxy that answers ahead may not have read the last request yet.
    for (int i = 0; i < 200 && proxy.Received().size() < c.sent.size(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Equality also catches surplus bytes, and for the cases that expect nothing it proves that
    // the refusal came before any sending.
    EXPECT_EQ(proxy.Received(), c.sent);
    if (result == 0) {
      EXPECT_TRUE(port->IsConnected());
      // The greeting is read through the ordinary line interface, so a reply length wrong by even
      // one byte would show as a damaged or missing line.
      ASSERT_EQ(port->WaitLine(), 0);
      EXPECT_EQ(std::string(port->Reply.Data()), "220 server ready");
      EXPECT_EQ(port->events.back(), "connected 0");
      // A successful case leaves the socket open; it is closed here so that the next case can
      // connect. A refused one was already closed by the firewall code.
      port->Connect(false, 0);
    } else {
      EXPECT_EQ(std::string(port->Message.Data()), c.message);
      EXPECT_EQ(port->Socket, msg::INVALID_SOCKET) << "a refused path must not stay open";
      // Fail reports twice, as an error event with the text and as a connected event with the
      // code, and both must be there.
      EXPECT_NE(std::find(port->events.begin(), port->events.end(), "error 118 " + c.message), port->events.end());
      EXPECT_NE(std::find(port->events.begin(), port->events.end(), "connected 118"), port->events.end());
      EXPECT_FALSE(port->Firewall.Negotiating);
    }
  }
}

// Compares the complete lists, so an extra, missing or swapped event fails the test. On success
// the firewall's status comes before the remote host's, and the connected event is last. On
// refusal the error precedes the failed connect, and the disconnect messages follow because the
// connection is closed last.
TEST_F(FirewallTable, EventsOfAnOpenedAndOfARefusedPathInOrder) {
  {
    // Three bytes are the greeting without credentials: version, a count of 1 and method 0.
    ScriptedPeer proxy({ExpectBytes(3), Send(Bytes({5, 0})), Expect(kSocks5Connect), Send(kSocks5Open)});
    Aim({"", fwSOCKS5, "", "", "127.0.0.9", {}, "", 0, ""}, proxy.Port());
    ASSERT_EQ(port->ConnectAndWait(), 0);
    EXPECT_EQ(port->events, (std::vector<std::string>{"status Firewall connection complete.",
                                                      "status Remote host connection complete.", "connected 0"}));
    port->Connect(false, 0);
  }
  // Removes the disconnect events of the first half, which would otherwise head the second list.
  port->events.clear();
  ScriptedPeer proxy({ExpectBytes(3), Send(Bytes({5, 255}))});
  Aim({"", fwSOCKS5, "", "", "127.0.0.9", {}, "", 0, ""}, proxy.Port());
  ASSERT_EQ(port->ConnectAndWait(), 118);
  EXPECT_EQ(port->events, (std::vector<std::string>{
                              "status Firewall connection complete.",
                              "error 118 no acceptable firewall authentication methods",
                              "status Remote host connection failed.",
                              "connected 118",
                              "status Firewall host disconnected.",
                              "status Remote host disconnected.",
                              "disconnected",
                          }));
}

// The proxy asks for the log-on, takes it and closes without a verdict. The waiting connect must
// still return with some error code; which one is left open, since only a value other than 0 is
// required.
TEST_F(FirewallTable, AProxyThatDropsMidNegotiationEndsTheConnect) {
  ScriptedPeer proxy({ExpectBytes(4), Send(Bytes({5, 2})), ExpectBytes(11), Close()});
  Aim({"", fwSOCKS5, "user", "pass", "127.0.0.9", {}, "", 0, ""}, proxy.Port());
  EXPECT_NE(port->ConnectAndWait(), 0);
  EXPECT_EQ(port->Socket, msg::INVALID_SOCKET);
  EXPECT_FALSE(port->Firewall.Negotiating);
  EXPECT_NE(std::find(port->events.begin(), port->events.end(), "status Firewall host disconnected."),
            port->events.end());
  // The port must not report success at any moment, even though the TCP connection to the proxy
  // itself had been made.
  EXPECT_EQ(std::find(port->events.begin(), port->events.end(), "connected 0"), port->events.end());
}

// Works on a bare CFirewall with no owner, which is possible because these setters touch only its
// own fields.
TEST(FirewallSettings, TypeSetsThePortAndCredentialsAreCutAt255) {
  CFirewall f;
  f.SetFirewallType(fwSOCKS5);
  EXPECT_EQ(f.FirewallPort, 1080);
  f.SetFirewallType(fwTunnel);
  EXPECT_EQ(f.FirewallPort, 80);
  f.SetFirewallUser(std::string(300, 'u').c_str());
  EXPECT_EQ(f.FirewallUser.Length(), 255u);
}

}  // namespace

// The same negotiations against real proxies, with pyftpdlib behind them.
namespace {

// Directory and FTP server are static and shared by the tests of this suite, while each test still
// gets a fresh port from the base fixture.
struct RealProxy : ProxiedTest {
  static inline tmtest::TempDir* root = nullptr;
  static inline tmtest::FtpServer* server = nullptr;
  static void SetUpTestSuite() {
    root = new tmtest::TempDir;
    tmtest::FtpServer::Options o;
    o.root = root->path();
    server = new tmtest::FtpServer(o);
  }
  static void TearDownTestSuite() {
    // The server goes before the directory it serves.
    delete server;
    delete root;
  }

  // The target is the FTP server's actual port, so a result of 0 means the proxy agreed to reach
  // it. ExpectServerReached then shows that data really flows.
  int Through(TFirewallTypes type, const tmtest::ProxyProcess& proxy, const std::string& user,
              const std::string& password, const std::string& host = "127.0.0.1") {
    Aim(type, proxy.Port(), user, password, host, server->Port());
    return port->ConnectAndWait();
  }
  // The server's greeting arrives through the path, and a command's reply comes back.
  void ExpectServerReached() {
    // The greeting must be taken first, or it would be mistaken for the reply to the command that
    // follows.
    ASSERT_EQ(port->WaitLine(), 0);
    EXPECT_EQ(std::string(port->Reply.Data()).substr(0, 4), "220 ");
    ASSERT_EQ(port->SendLine("NOOP", nullptr, "\r\n"), 0);
    EXPECT_EQ(std::string(port->Reply.Data()).substr(0, 4), "200 ");
  }
  void ExpectRefused(int result, const std::string& textStart) {
    EXPECT_EQ(result, 118);
    // Only the beginning is compared, because a refused tunnel reports the proxy's own reply and
    // the rest of that is the proxy's wording.
    EXPECT_EQ(std::string(port->Message.Data()).substr(0, textStart.size()), textStart)
        << port->Message.Data();
    EXPECT_EQ(port->Socket, msg::INVALID_SOCKET);
  }
};

using ProxyMaker = std::function<std::unique_ptr<tmtest::ProxyProcess>()>;
// Returns a function that builds the proxy when called, with the arguments copied into it. The
// tables can thus list many proxies while only the current row's one exists.
template <class P, class... A>
ProxyMaker Make(A... args) {
  return [=] { return std::make_unique<P>(args...); };
}
// The log-on the guarded proxies are started with; the rows that must succeed give the same pair
// to the port.
const tmtest::ProxyCredentials kLogOn{"clinic", "s3cret"};

TEST_F(RealProxy, EveryModeReachesTheServer) {
  struct Row {
    const char* name;
    ProxyMaker proxy;
    TFirewallTypes type;
    std::string user, password, host;
  } rows[] = {
      {"tinyproxy", Make<tmtest::TinyProxy>(), fwTunnel, "", "", "127.0.0.1"},
      {"tinyproxy with BasicAuth", Make<tmtest::TinyProxy>(kLogOn), fwTunnel, "clinic", "s3cret", "127.0.0.1"},
      {"microsocks", Make<tmtest::MicroSocks>(), fwSOCKS5, "", "", "127.0.0.1"},
      {"microsocks with -u/-P", Make<tmtest::MicroSocks>(kLogOn), fwSOCKS5, "clinic", "s3cret", "127.0.0.1"},
      {"microsocks given a name", Make<tmtest::MicroSocks>(), fwSOCKS5, "", "", "*127.0.0.1"},
      {"dante socks4 with a user id", Make<tmtest::DanteProxy>(), fwSOCKS4, "clinic", "", "127.0.0.1"},
      {"dante socks5", Make<tmtest::DanteProxy>(), fwSOCKS5, "", "", "127.0.0.1"},
      {"dante socks5 given a name", Make<tmtest::DanteProxy>(), fwSOCKS5, "", "", "*127.0.0.1"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    auto proxy = r.proxy();
    // The proxy's log is added to the failure text, since the port's message tells only its own
    // side.
    ASSERT_EQ(Through(r.type, *proxy, r.user, r.password, r.host), 0) << port->Message.Data() << proxy->Log();
    ExpectServerReached();
    // Closed while the proxy still exists; it is destroyed at the end of each pass.
    port->Connect(false, 0);
  }
}

// Shows three ways to be turned away: by an HTTP status, by the verdict on the credentials, and
// already at the choice of method. In the last row the empty password makes the greeting offer
// only method 0. Each must end with 118 and a closed socket.
TEST_F(RealProxy, ABadLogOnIsRefusedAndClosed) {
  struct Row {
    const char* name;
    ProxyMaker proxy;
    TFirewallTypes type;
    std::string user, password, text;
  } rows[] = {
      // tinyproxy answers a CONNECT without valid credentials with 401.
      {"tinyproxy, wrong password", Make<tmtest::TinyProxy>(kLogOn), fwTunnel, "clinic", "wrong", "HTTP/1.0 401 "},
      {"microsocks, wrong password", Make<tmtest::MicroSocks>(kLogOn), fwSOCKS5, "clinic", "wrong",
       "firewall authentication failed: "},
      // A user name alone offers no log-on, which this proxy does not take.
      {"microsocks, user name only", Make<tmtest::MicroSocks>(kLogOn), fwSOCKS5, "clinic", "",
       "no acceptable firewall authentication methods"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    auto proxy = r.proxy();
    ExpectRefused(Through(r.type, *proxy, r.user, r.password), r.text);
  }
}

}  // namespace
