#include "net/tls/TlsSession.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <ostream>
#include <thread>

#include "net/core/Winsock.h"
#include "tests/support/TlsTestPort.h"
#include "platform/msg/window.h"
#include "tests/support/CertMaker.h"
#include "tests/support/ScriptedPeer.h"
#include "tests/support/TlsPeers.h"
#include "tests/support/fixtures.h"

namespace {

using tmtest::PyTlsServer;
using tmtest::SServer;

tmtest::CertMaker& Maker() { return TlsTestMaker(); }

struct Session : TlsTrustTest {
  std::string cert, key;  // the server's chain (leaf, intermediate) and key
  TlsTestPort port;

  void SetUp() override {
    TlsTrustTest::SetUp();
    cert = Maker().LeafChain();
    key = Maker().Leaf().key;
    ASSERT_EQ(port.Init(), 1);
    port.SetTimeout(20);
    port.SetEOL("\r\n", 2);
    port.SetRemoteHost("127.0.0.1");
    port.TLSServerName.SetText("localhost");
  }
  // s_server's arguments with the intermediate to send after the leaf.
  static std::vector<std::string> Chain(std::vector<std::string> args) {
    args.insert(args.end(), {"-cert_chain", Maker().Intermediate().cert});
    return args;
  }
  void TearDown() override { port.Connect(false, 0); }

  int ConnectTo(int p) {
    port.SetRemotePort(p);
    return port.ConnectAndWait();
  }
  // Pumps the connection's messages for `ms` or until `done` holds.
  template <typename F>
  bool PumpUntil(F done, int ms = 10000) {
    const auto end = msg::GetTickCount64() + static_cast<std::uint64_t>(ms);
    while (msg::GetTickCount64() < end) {
      if (done()) return true;
      port.Wait(port.WaitStep, port.Window);
    }
    return done();
  }
};

TEST_F(Session, StatusTextsComeInTheirOrderAndNameTheNegotiatedParameters) {
  SServer srv(Chain({"-tls1_2", "-cipher", "AES128-SHA"}), cert, key);
  ASSERT_EQ(ConnectTo(srv.Port()), 0) << port.Message.Data() << "\n" << port.Log();
  const std::vector<std::string> status = port.Only("S ");
  ASSERT_GE(status.size(), 7u) << port.Log();
  EXPECT_EQ(status[0], "S Attempting to connect to server.");
  EXPECT_EQ(status[1], "S Socket connection established.");
  EXPECT_EQ(status[2], "S Starting secure channel handshake.");
  EXPECT_EQ(status[3].rfind("S Sending ", 0), 0u);
  EXPECT_NE(status[3].find(" bytes of handshake data."), std::string::npos);
  EXPECT_EQ(status[4].rfind("S Receiving ", 0), 0u) << port.Log();
  EXPECT_EQ(status.back(),
            "S Negotiated SSL parameters: Protocol: 0x800 Cipher: 0x660e Cipher strength: 128 Hash: SHA "
            "Hash strength: 160 Key exchange: RSA Key exchange strength: 2048 ");
  EXPECT_TRUE(port.Has("N SSL handshake complete. 0")) << port.Log();
  EXPECT_TRUE(port.Has("C 0 OK"));
  EXPECT_TRUE(port.IsConnected());
}

// The same session against both peers, in TLS 1.2 and 1.3.
struct Peer {
  const char* name;
  bool python;
  const char* version;  // "1.2" or "1.3"
};
std::ostream& operator<<(std::ostream& o, const Peer& p) { return o << p.name; }

struct EachPeer : Session, ::testing::WithParamInterface<Peer> {
  std::unique_ptr<tmtest::PeerProcess> Start(std::vector<std::string> extra = {}) {
    const Peer& p = GetParam();
    if (p.python) {
      std::vector<std::string> args = {"--min", p.version, "--max", p.version};
      args.insert(args.end(), extra.begin(), extra.end());
      return std::make_unique<PyTlsServer>(cert, key, args);
    }
    std::vector<std::string> args = {std::string("-tls") + (p.version[2] == '2' ? "1_2" : "1_3")};
    args.insert(args.end(), extra.begin(), extra.end());
    return std::make_unique<SServer>(Chain(args), cert, key);
  }
  std::string Protocol() const { return GetParam().version[2] == '2' ? "Protocol: 0x800 " : "Protocol: 0x2000 "; }
  // A new connection set up for the peer (line replies, server name localhost).
  static bool ToLocalhost(TlsTestPort& p, int port) {
    if (p.Init() != 1) return false;
    p.SetTimeout(20);
    p.SetEOL("\r\n", 2);
    p.SetRemoteHost("127.0.0.1");
    p.SetRemotePort(port);
    p.TLSServerName.SetText("localhost");
    return true;
  }
};

std::string Pattern(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + (i * 7) % 26);
  return s;
}

// Python's peer echoes and reports what it saw of the connection.
struct PythonPeer : EachPeer {};

TEST_P(PythonPeer, FourMegabytesEachWayInRecordsOfAtMostTheMaximumMessage) {
  auto srv = Start();
  ASSERT_EQ(ConnectTo(srv->Port()), 0) << port.Log();
  EXPECT_NE(port.Only("S Negotiated").at(0).find(Protocol()), std::string::npos) << port.Log();
  EXPECT_EQ(port.MaxMessageSize, 16384u);
  port.SetEOL("", 0);  // blocks
  port.StopReadingAfterReply = false;
  const std::string sent = Pattern(4 << 20);
  const auto start = msg::GetTickCount64();
  ASSERT_EQ(port.SendAll(sent.data(), static_cast<std::uint32_t>(sent.size()), false), 0);
  // Records go one after another while the socket takes them, not one per wait
  // step (256 records of 16 KB would take over 5 s that way).
  EXPECT_LT(msg::GetTickCount64() - start, 2500u);
  ASSERT_TRUE(PumpUntil([&] { return port.raw.size() >= sent.size(); }, 30000)) << port.raw.size();
  EXPECT_TRUE(port.raw == sent);
  EXPECT_EQ(port.Connect(false, 0), 0);
  EXPECT_TRUE(srv->WaitFor("RECEIVED 4194304"));
}

TEST_P(EachPeer, StatusTextsComeInTheirOrder) {
  auto srv = Start();
  ASSERT_EQ(ConnectTo(srv->Port()), 0) << port.Log();
  // Everything up to the connection's being declared up, events of both kinds.
  std::vector<std::string> kinds;
  for (const std::string& e : port.log) {
    if (e.rfind("S Sending ", 0) == 0)
      kinds.push_back(e.find("bytes of handshake data") != std::string::npos ? "first token" : "token");
    else if (e.rfind("S Receiving ", 0) == 0 && (kinds.empty() || kinds.back() != "received"))
      kinds.push_back("received");  // a flight may come in several reads
    else if (e.rfind("S Receiving ", 0) == 0)
      continue;
    else if (e.rfind("S Negotiated SSL parameters: " + Protocol(), 0) == 0)
      kinds.push_back("parameters");
    else
      kinds.push_back(e);
  }
  std::vector<std::string> expected = {"S Attempting to connect to server.", "N Remote host connection complete. 0",
                                       "S Socket connection established.", "S Starting secure channel handshake.",
                                       "first token", "received", "token"};
  if (GetParam().version[2] == '2') expected.push_back("received");  // the server's last flight
  expected.insert(expected.end(), {"A 1", "parameters", "N SSL handshake complete. 0", "C 0 OK"});
  EXPECT_EQ(kinds, expected) << port.Log();
}

TEST_P(EachPeer, SecondConnectionResumesTheFirstOnesSession) {
  auto srv = Start();
  sspi::ClearSessionCache();
  for (int round = 0; round < 2; ++round) {
    TlsTestPort p;
    ASSERT_TRUE(ToLocalhost(p, srv->Port()));
    ASSERT_EQ(p.ConnectAndWait(), 0) << p.Log();
    if (GetParam().python) {
      // A line there and back lets the session tickets of TLS 1.3 arrive.
      ASSERT_EQ(p.SendLine("ping", nullptr, "\r\n"), 0);
      EXPECT_EQ(std::string(p.Reply.Data()), "ping");
    } else {
      p.SetEOL("\n", 1);
      srv->Type("hello\n");
      ASSERT_EQ(p.WaitLine(), 0);
      EXPECT_EQ(std::string(p.Reply.Data()), "hello");
    }
    EXPECT_EQ(p.Connect(false, 0), 0) << p.Message.Data();
    if (GetParam().python) {
      EXPECT_TRUE(srv->WaitFor(round == 0 ? "REUSED 0" : "REUSED 1")) << srv->Output();
    } else {
      if (round == 0) {
        EXPECT_TRUE(srv->WaitFor("CONNECTION CLOSED"));
        EXPECT_EQ(srv->Output().find("Reused session-id"), std::string::npos);
      } else {
        EXPECT_TRUE(srv->WaitFor("Reused session-id")) << srv->Output();
      }
    }
  }
}

// With a session group, sessions are resumed only by connections of the same group
// (an FTP data connection takes its own control connection's session), never by
// another group's connection to the same host.
TEST_P(PythonPeer, SessionsOfAGroupAreResumedOnlyWithinIt) {
  auto srv = Start();
  sspi::ClearSessionCache();
  const struct {
    const char* group;
    const char* seen;  // the server's report of the connection
  } rounds[] = {{"ftp A", "REUSED 0"}, {"ftp B", "REUSED 0"}, {"ftp A", "REUSED 1"}, {"ftp B", "REUSED 1"}};
  std::size_t reports = 0;
  for (const auto& r : rounds) {
    SCOPED_TRACE(r.group);
    TlsTestPort p;
    ASSERT_TRUE(ToLocalhost(p, srv->Port()));
    p.TLSSessionGroup.SetText(r.group);
    ASSERT_EQ(p.ConnectAndWait(), 0) << p.Log();
    ASSERT_EQ(p.SendLine("ping", nullptr, "\r\n"), 0);  // lets the TLS 1.3 tickets in
    EXPECT_EQ(p.Connect(false, 0), 0);
    ++reports;
    std::string out;
    for (int i = 0; i < 500; ++i) {
      out = srv->Output();
      std::size_t n = 0;
      for (std::size_t at = out.find("REUSED "); at != std::string::npos; at = out.find("REUSED ", at + 1)) ++n;
      if (n >= reports) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(out.substr(out.rfind("REUSED "), 8), r.seen) << out;
  }
}

TEST_P(PythonPeer, ServerNameIsSentOnlyForAHostName) {
  auto srv = Start();
  struct Case {
    const char* serverName;
    const char* seen;
  };
  for (const Case& c : {Case{"localhost", "SNI localhost"}, Case{"127.0.0.1", "SNI None\n"}, Case{"", "SNI None\n"}}) {
    TlsTestPort p;
    ASSERT_EQ(p.Init(), 1);
    p.SetTimeout(20);
    p.SetRemoteHost("127.0.0.1");
    p.SetRemotePort(srv->Port());
    p.TLSServerName.SetText(c.serverName);
    p.onAuth = [](bool* accept) { *accept = true; };  // an empty name never matches
    const std::string before = srv->Output();
    ASSERT_EQ(p.ConnectAndWait(), 0) << p.Log();
    std::string seen;
    for (int i = 0; i < 500 && seen.find("VERSION") == std::string::npos; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      seen = srv->Output().substr(before.size());
    }
    EXPECT_NE(seen.find(c.seen), std::string::npos) << c.serverName << ": " << seen;
    p.Connect(false, 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Peers, EachPeer,
                         ::testing::Values(Peer{"SServer12", false, "1.2"}, Peer{"SServer13", false, "1.3"},
                                           Peer{"Python12", true, "1.2"}, Peer{"Python13", true, "1.3"}),
                         [](const auto& info) { return std::string(info.param.name); });
INSTANTIATE_TEST_SUITE_P(Peers, PythonPeer,
                         ::testing::Values(Peer{"Python12", true, "1.2"}, Peer{"Python13", true, "1.3"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

namespace {

using tmtest::Relay;
using tmtest::ScriptedPeer;
using namespace tmtest;  // ScriptedPeer's steps

// A port set up as the fixture's, for tests that make several connections.
void Configure(TlsTestPort& p, int serverPort, const char* eol = "\r\n") {
  ASSERT_EQ(p.Init(), 1);
  p.SetTimeout(20);
  p.SetEOL(eol, static_cast<std::uint32_t>(std::strlen(eol)));
  p.SetRemoteHost("127.0.0.1");
  p.SetRemotePort(serverPort);
  p.TLSServerName.SetText("localhost");
}

void Pump(TlsTestPort& p, int ms) {
  const auto end = msg::GetTickCount64() + static_cast<std::uint64_t>(ms);
  while (msg::GetTickCount64() < end) p.Wait(p.WaitStep, p.Window);
}

TEST_F(Session, ServerCommandsMidTransferKeepBothDirectionsGoing) {
  struct Case {
    const char* version;
    const char* command;
    const char* seen;  // what s_server reports for the command
  };
  for (const Case& c : {Case{"-tls1_2", "r", "SSL_do_handshake -> 1"}, Case{"-tls1_3", "k", "SSL_do_handshake -> 1"},
                        Case{"-tls1_3", "K", "SSL_do_handshake -> 1"}}) {
    SCOPED_TRACE(c.command);
    SServer srv(Chain({c.version}), cert, key);
    TlsTestPort p;
    Configure(p, srv.Port(), "\n");
    ASSERT_EQ(p.ConnectAndWait(), 0) << p.Log();
    const int lines = 100;
    for (int i = 0; i < lines; ++i) {
      const std::string line = "line " + std::to_string(i) + "\n";
      ASSERT_EQ(p.SendAll(line.data(), static_cast<std::uint32_t>(line.size()), false), 0) << p.Log();
      if (i == lines / 2) {
        // s_server takes what it reads at once as one command: "during" follows once it
        // has reported the command's handshake step (sent without waiting for us).
        const std::size_t before = srv.Output().size();
        srv.Type(std::string(c.command) + "\n");
        for (int k = 0; k < 1000 && srv.Output().find(c.seen, before) == std::string::npos; ++k)
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_NE(srv.Output().find(c.seen, before), std::string::npos) << srv.Output();
        srv.Type("during\n");  // the server sends while the client has not answered yet
      }
      Pump(p, 2);
    }
    EXPECT_TRUE(srv.WaitFor("line " + std::to_string(lines - 1) + "\n")) << srv.Output();
    EXPECT_TRUE(srv.WaitFor(c.seen)) << srv.Output();
    srv.Type("after\n");
    ASSERT_EQ(p.WaitLine(), 0) << p.Log();
    EXPECT_EQ(std::string(p.Reply.Data()), "after");
    EXPECT_EQ(p.data, "during\nafter\n");
    EXPECT_EQ(srv.Output().find("ERROR"), std::string::npos) << srv.Output();
    if (c.command[0] == 'r') { EXPECT_EQ(p.Only("N SSL handshake complete. 0").size(), 2u) << p.Log(); }
    p.Connect(false, 0);
  }
}

// A 1.2 server may go on sending data after its hello request until the client's
// new hello reaches it: that data is delivered, and the renegotiation completes.
TEST_F(Session, DataSentDuringARenegotiationIsDelivered) {
  SServer srv(Chain({"-tls1_2"}), cert, key);
  port.SetEOL("\n", 1);
  ASSERT_EQ(ConnectTo(srv.Port()), 0) << port.Log();
  srv.Type("r\n");
  ASSERT_TRUE(srv.WaitFor("SSL_do_handshake -> 1"));
  srv.Type("during\n");
  // Pacing, not synchronisation: both most likely arrive before the client reads, the
  // harder case; the test holds whichever way they arrive.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  ASSERT_EQ(port.WaitLine(), 0) << port.Log();
  EXPECT_STREQ(port.Reply.Data(), "during");
  ASSERT_TRUE(PumpUntil([&] { return port.Only("N SSL handshake complete. 0").size() == 2; })) << port.Log();
  EXPECT_TRUE(port.Only("E ").empty()) << port.Log();
  srv.Type("after\n");
  ASSERT_EQ(port.WaitLine(), 0) << port.Log();
  EXPECT_STREQ(port.Reply.Data(), "after");
}

TEST_F(Session, PlainTextOnTheWireEndsTheSessionWith284) {
  SServer srv(Chain({}), cert, key);
  ASSERT_EQ(ConnectTo(srv.Port()), 0);
  srv.Type("P\n");
  ASSERT_TRUE(PumpUntil([&] { return !port.IsConnected(); })) << port.Log();
  EXPECT_TRUE(port.Has("E 284 error decrypting data (error 0x80090326)")) << port.Log();
  EXPECT_EQ(port.Socket, msg::INVALID_SOCKET);
}

// All of the data, also the records read together with the notification, comes before
// it: with reads of 2 KB (records in pieces) and of 64 KB (several records at a time).
TEST_F(Session, ServerCloseNotifyIsSeenAfterTheDataBeforeIt) {
  for (const char* version : {"1.2", "1.3"}) {
    for (std::int32_t readSize : {2048, 65536}) {
      SCOPED_TRACE(std::string(version) + " reads of " + std::to_string(readSize));
      PyTlsServer srv(cert, key, {"--min", version, "--max", version, "--send", "70000", "--close-after-send"});
      TlsTestPort p;
      Configure(p, srv.Port(), "");
      ASSERT_EQ(p.CAsyncIPPort::SetMaxLineLength(readSize), 0);  // the socket's reads
      ASSERT_EQ(p.SetMaxLineLength(readSize), 0);                // the plaintext buffer
      p.StopReadingAfterReply = false;
      p.onData = [&p](const char*, std::uint32_t) {
        if (p.log.empty() || p.log.back() != "data") p.log.push_back("data");
      };
      ASSERT_EQ(p.ConnectAndWait(), 0) << p.Log();
      ASSERT_TRUE(srv.WaitFor("CLOSED"));
      WaitUntilClosed(p);
      EXPECT_EQ(p.raw.size(), 70000u);
      const auto& log = p.log;
      auto at = [&](const std::string& e) { return std::find(log.begin(), log.end(), e) - log.begin(); };
      const auto lastData = log.rend() - std::find(log.rbegin(), log.rend(), std::string("data")) - 1;
      EXPECT_LT(lastData, at("S Server signaled end of session.")) << p.Log();
      EXPECT_LT(at("S Server signaled end of session."), at("N SSL connection terminated. 0")) << p.Log();
      EXPECT_TRUE(p.Has("D 0")) << p.Log();
    }
  }
}

TEST_F(Session, LingerHoldsACloseWhileRecordsWaitAndLetsItGoWhenOff) {
  PyTlsServer srv(cert, key, {"--stall"});
  port.SetOutBufferSize(4096);
  ASSERT_EQ(ConnectTo(srv.Port()), 0);
  // Records until the socket takes no more, even after a pause.
  const std::string chunk(16384, 'x');
  for (int round = 0; round < 50; ++round) {
    for (int i = 0; i < 5000 && port.PendingOutput.Length() == 0; ++i) {
      const int r = port.Encrypt(chunk.data(), static_cast<std::uint32_t>(chunk.size()), 0);
      ASSERT_TRUE(r == 0 || r == msg::WSAEWOULDBLOCK) << r;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // pacing: the loop ends on what it sees
    port.SendRaw(nullptr, 0);
    if (port.PendingOutput.Length() != 0) break;
  }
  ASSERT_NE(port.PendingOutput.Length(), 0u);
  EXPECT_EQ(port.Connect(false, 0), msg::WSAEWOULDBLOCK);
  EXPECT_STREQ(port.Message.Data(), "Operation would block. (To force disconnection, set Linger false).");
  EXPECT_TRUE(port.IsConnected());
  port.Linger = false;
  EXPECT_EQ(port.Connect(false, 0), 0);
  EXPECT_FALSE(port.IsConnected());
  EXPECT_EQ(port.Socket, msg::INVALID_SOCKET);
}

TEST_F(Session, StartTLSSwitchesAnOpenPlainConnection) {
  PyTlsServer srv(cert, key, {"--starttls"});
  port.SetTLSMode(false);
  ASSERT_EQ(ConnectTo(srv.Port()), 0);
  ASSERT_EQ(port.WaitLine(), 0);
  EXPECT_STREQ(port.Reply.Data(), "220 ready");
  ASSERT_EQ(port.SendLine("STARTTLS", nullptr, "\r\n"), 0);
  EXPECT_STREQ(port.Reply.Data(), "220 go");
  ASSERT_EQ(port.StartTLS(), 0) << port.Message.Data() << port.Log();
  EXPECT_TRUE(port.TLSEnabled);
  EXPECT_EQ(port.Only("S ").at(0), "S Starting secure channel handshake.");
  ASSERT_EQ(port.SendLine("hello", nullptr, "\r\n"), 0);
  EXPECT_STREQ(port.Reply.Data(), "hello");
}

TEST_F(Session, StartTLSAgainstASilentServerEndsAtTheTimeout) {
  ScriptedPeer peer({Send("220 ready\r\n"), ExpectLine(), Send("220 go\r\n"), Pause(9000)});
  port.SetTLSMode(false);
  port.SetTimeout(5);
  ASSERT_EQ(ConnectTo(peer.Port()), 0);
  ASSERT_EQ(port.WaitLine(), 0);
  ASSERT_EQ(port.SendLine("STARTTLS", nullptr, "\r\n"), 0);
  const auto start = msg::GetTickCount64();
  EXPECT_EQ(port.StartTLS(), 301);
  const auto took = msg::GetTickCount64() - start;
  EXPECT_STREQ(port.Message.Data(), "Timeout.");
  EXPECT_GE(took, 4500u);
  EXPECT_LT(took, 7000u);
  EXPECT_EQ(port.Socket, msg::INVALID_SOCKET);
}

TEST_F(Session, PeersThatEndTheHandshakeEarlyGive276) {
  struct Case {
    const char* name;
    std::vector<PeerStep> script;
    const char* error;
  };
  const Case cases[] = {
      {"closes at once", {Close()}, "E 276 Server disconnected before handshake completion [0xffffffff]."},
      {"closes after the client hello", {Pause(300), Close()},
       "E 276 Server disconnected before handshake completion [0xffffffff]."},
      {"closes in the middle of its hello", {Pause(100), Send(std::string("\x16\x03\x03\x00\x40\x02\x00\x00", 8)), Close()},
       "E 276 Server disconnected before handshake completion [0xffffffff]."},
      {"answers in plain text", {Send("220 hello\r\n"), Pause(3000)}, "E 276 error during handshake[2]: 0x80090326"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedPeer peer(c.script);
    TlsTestPort p;
    Configure(p, peer.Port());
    const auto start = msg::GetTickCount64();
    EXPECT_EQ(p.ConnectAndWait(), 276) << p.Log();
    EXPECT_LT(msg::GetTickCount64() - start, 2500u);  // at once, not at the peer's close or a timeout
    EXPECT_TRUE(p.Has(c.error)) << p.Log();
    const auto log = p.Only("C ");
    ASSERT_EQ(log.size(), 1u) << p.Log();
    EXPECT_EQ(log[0].rfind("C 276 ", 0), 0u);
    EXPECT_EQ(p.Only("N SSL handshake failed.").size(), 1u) << p.Log();
  }
}

TEST_F(Session, HandshakeThroughADribblingOrCoalescingRelay) {
  for (const char* version : {"1.2", "1.3"}) {
    for (Relay::Mode mode : {Relay::Dribble, Relay::Coalesce}) {
      SCOPED_TRACE(std::string(version) + (mode == Relay::Dribble ? " dribble" : " coalesce"));
      // The server sends right after its last flight: the data comes with it.
      PyTlsServer srv(cert, key, {"--min", version, "--max", version, "--send", "3000"});
      Relay relay(srv.Port(), mode);
      TlsTestPort p;
      Configure(p, relay.Port(), "");
      p.StopReadingAfterReply = false;
      p.onData = [&p](const char*, std::uint32_t) { p.log.push_back("data"); };
      ASSERT_EQ(p.ConnectAndWait(), 0) << p.Log();
      const auto end = msg::GetTickCount64() + 15000;
      while (p.raw.size() < 3000 && msg::GetTickCount64() < end) p.Wait(p.WaitStep, p.Window);
      EXPECT_EQ(p.raw.size(), 3000u);
      const auto& log = p.log;
      const auto connected = std::find(log.begin(), log.end(), "C 0 OK");
      const auto data = std::find(log.begin(), log.end(), "data");
      EXPECT_LT(connected - log.begin(), data - log.begin()) << p.Log();
      ASSERT_EQ(p.SendAll("back\n", 5, false), 0);
      while (p.raw.size() < 3005 && msg::GetTickCount64() < end) p.Wait(p.WaitStep, p.Window);
      EXPECT_EQ(p.raw.substr(3000), "back\n");
      p.Connect(false, 0);
    }
  }
}

// A handler that waits (a message box, a progress loop) while the server goes on
// sending and then closes: the session must neither decrypt under the running
// step nor lose the closing records.
TEST_F(Session, HandlersThatPumpWhileThePeerSendsAndCloses) {
  for (const char* version : {"1.2", "1.3"}) {
    SCOPED_TRACE(version);
    PyTlsServer srv(cert, key, {"--min", version, "--max", version, "--send", "300000", "--close-after-send"});
    TlsTestPort p;
    Configure(p, srv.Port(), "");
    p.StopReadingAfterReply = false;
    bool pumped = false;
    p.onAuth = [&](bool* accept) {
      Pump(p, 300);  // the server's data and more arrive meanwhile
      *accept = true;
    };
    p.onData = [&](const char*, std::uint32_t) {
      if (pumped) return;
      pumped = true;
      p.SetAcceptData(true);  // as a handler's own wait for a reply would
      Pump(p, 500);
    };
    ASSERT_EQ(p.ConnectAndWait(), 0) << p.Log();
    WaitUntilClosed(p, 15000);
    std::string expected;
    for (std::size_t i = 0; expected.size() < 300000; ++i) {
      std::string block(65536, '\0');
      for (std::size_t j = 0; j < block.size(); ++j) block[j] = static_cast<char>((j * 7) % 256);
      expected += block;
    }
    expected.resize(300000);
    EXPECT_TRUE(p.raw == expected) << p.raw.size();
    EXPECT_TRUE(p.Only("E ").empty()) << p.Log();
    EXPECT_TRUE(p.Has("S Server signaled end of session.")) << p.Log();
    EXPECT_TRUE(p.Has("N SSL connection terminated. 0")) << p.Log();
    EXPECT_EQ(p.authCount, 1);
  }
}

// A read the reply wait forces (not one a read notification brought) leaves later
// notifications free to read: handlers that wait while that read's records are
// handed on (lines, which leave the plaintext buffer short of room for a whole read)
// let their waits read into the socket's buffer those records came from. Every byte
// still arrives once and in order.
TEST_F(Session, HandlersWaitingInAForcedReadKeepTheRecordsInOrder) {
  const std::size_t total = 600000;
  std::string stream(total, '\0');
  for (std::size_t i = 0; i < total; ++i) stream[i] = static_cast<char>(((i % 65536) * 7) % 256);
  const std::string lines = stream.substr(0, stream.rfind('\n') + 1);  // the last one stays unfinished
  for (const char* version : {"1.2", "1.3"}) {
    SCOPED_TRACE(version);
    PyTlsServer srv(cert, key, {"--min", version, "--max", version, "--send", std::to_string(total), "--no-echo"});
    TlsTestPort p;
    Configure(p, srv.Port(), "\n");
    ASSERT_EQ(p.CAsyncIPPort::SetMaxLineLength(65536), 0);  // reads of several records
    ASSERT_EQ(p.SetMaxLineLength(65536), 0);
    p.StopReadingAfterReply = false;
    std::size_t next = 50000;
    int waits = 0;
    p.onData = [&](const char*, std::uint32_t) {
      if (p.data.size() < next) return;
      next += 50000;
      ++waits;
      p.SetAcceptData(true);
      Pump(p, 100);
    };
    ASSERT_EQ(p.ConnectAndWait(), 0) << p.Log();
    // Reading paused while the server's bytes gather in the socket; then one forced read.
    p.SetAcceptData(false);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    Pump(p, 50);
    p.AcceptData = true;
    p.ReceiveData(0);
    const auto end = msg::GetTickCount64() + 15000;
    while (p.data.size() < lines.size() && msg::GetTickCount64() < end) p.Wait(p.WaitStep, p.Window);
    EXPECT_GT(waits, 3);
    EXPECT_EQ(p.data.size(), lines.size());
    EXPECT_TRUE(p.data == lines);
    EXPECT_TRUE(p.Only("E ").empty()) << p.Log();
    p.Connect(false, 0);
  }
}

// A close asked for by a handler inside a handshake step waits for the step: the
// renegotiation's decision handler closing must not pull the context from under it.
TEST_F(Session, AHandlersCloseInsideAStepWaitsForTheStep) {
  SServer srv(Chain({"-tls1_2"}), cert, key);
  port.SetEOL("\n", 1);
  port.onAuth = [&](bool* accept) {
    *accept = true;
    if (port.authCount == 2) {
      port.Connect(false, 0);
      PumpUntil([] { return false; }, 200);
    }
  };
  ASSERT_EQ(ConnectTo(srv.Port()), 0) << port.Log();
  srv.Type("r\n");
  ASSERT_TRUE(srv.WaitFor("SSL_do_handshake -> 1"));
  srv.Type("hello\n");
  ASSERT_TRUE(PumpUntil([&] { return port.Socket == msg::INVALID_SOCKET; })) << port.Log();
  EXPECT_EQ(port.authCount, 2);
  EXPECT_TRUE(port.Only("E ").empty()) << port.Log();
  EXPECT_EQ(port.TLSState, 0);
  EXPECT_EQ(port.SecurityContextPtr, nullptr);
  EXPECT_TRUE(srv.WaitFor("shutting down SSL")) << srv.Output();
}

TEST_F(Session, WithoutTheSecurityProviderAConnectFailsBeforeAnySocket) {
  ScriptedPeer peer({Pause(300), Close()});
  const sspi::SecurityFunctionTableA saved = SecurityTable();
  std::memset(&SecurityTable(), 0, sizeof saved);
  port.SetRemotePort(peer.Port());
  EXPECT_EQ(port.ConnectAndWait(), 270);
  EXPECT_STREQ(port.Message.Data(), "The security library could not be loaded");
  EXPECT_EQ(port.Socket, msg::INVALID_SOCKET);
  EXPECT_EQ(port.TLSState, 0);
  SecurityTable() = saved;
  EXPECT_EQ(port.ConnectAndWait(), 276) << port.Log();  // the peer speaks no TLS: the port still works
}

}  // namespace

namespace {

TEST_F(Session, ClientCertificateFromEachSourcePassesAServerThatRequiresOne) {
  const tmtest::CertMaker::Pair pemKey = Maker().RsaKey(2048);
  const std::string trusted = dir.Write(
      "client-cas.pem", tmtest::ReadFile(Maker().Ca().cert) + tmtest::ReadFile(Maker().Intermediate().cert) +
                            tmtest::ReadFile(pemKey.cert));
  const std::string pfxFile = Maker().Pfx(Maker().Leaf(), "pw", false, true);
  const std::string pem = tmtest::ReadFile(pemKey.cert) + tmtest::ReadFile(pemKey.key);
  InstallWithKey("MY", crypt32::CERT_SYSTEM_STORE_CURRENT_USER);
  InstallWithKey("MY", crypt32::CERT_SYSTEM_STORE_LOCAL_MACHINE);
  struct Case {
    const char* name;
    TCertStoreType type;
    std::string store;
    const char* subject;
  };
  const Case cases[] = {
      {"user store", sstUser, "MY", "localhost"},
      {"machine store", sstMachine, "MY", "localhost"},
      {"PFX file", sstPFXFile, pfxFile, "localhost"},
      {"PFX bytes", sstPFXBlob, tmtest::ReadFile(pfxFile), "localhost"},
      {"PEM key", sstPEMKey, pem, "Key 2048"},
  };
  for (const char* version : {"-tls1_2", "-tls1_3"}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(version) + " " + c.name);
      SServer srv(Chain({version, "-Verify", "1", "-verify_return_error", "-CAfile", trusted}), cert, key);
      TlsTestPort p;
      Configure(p, srv.Port(), "\n");
      ASSERT_EQ(p.SetSSLCertStoreType(c.type), 0);
      ASSERT_EQ(p.SetSSLCertStorePassword("pw"), 0);
      ASSERT_EQ(p.SetSSLCertStore(c.store.data(), static_cast<std::uint32_t>(c.store.size())), 0);
      ASSERT_EQ(p.SetSSLCertSubject(c.subject), 0) << p.Message.Data();
      ASSERT_NE(p.ClientCert, nullptr);
      ASSERT_EQ(p.ConnectAndWait(), 0) << p.Log() << srv.Output();
      EXPECT_EQ(p.Only("S Client certificate requested from server.").size(), 1u) << p.Log();
      srv.Type("welcome\n");  // only once the server has taken the certificate
      ASSERT_EQ(p.WaitLine(), 0) << p.Log() << srv.Output();
      EXPECT_STREQ(p.Reply.Data(), "welcome");
      EXPECT_TRUE(srv.WaitFor(std::string("CN = ") + c.subject)) << srv.Output();
      p.Connect(false, 0);
    }
  }
}

TEST_F(Session, WithoutAClientCertificateAServerThatRequiresOneRefuses) {
  const std::string trusted = Maker().Ca().cert;
  {
    SServer srv(Chain({"-tls1_2", "-Verify", "1", "-verify_return_error", "-CAfile", trusted}), cert, key);
    TlsTestPort p;
    Configure(p, srv.Port());
    EXPECT_EQ(p.ConnectAndWait(), 276) << p.Log();
    EXPECT_EQ(p.Only("S Client certificate requested from server.").size(), 1u) << p.Log();
    EXPECT_EQ(p.Only("E 276 error during handshake[2]: 0x").size(), 1u) << p.Log();
  }
  {
    // TLS 1.3: the client is through before the server has looked at its answer.
    SServer srv(Chain({"-tls1_3", "-Verify", "1", "-verify_return_error", "-CAfile", trusted}), cert, key);
    TlsTestPort p;
    Configure(p, srv.Port());
    ASSERT_EQ(p.ConnectAndWait(), 0) << p.Log();
    EXPECT_TRUE(p.Has("C 0 OK"));
    WaitUntilClosed(p);
    EXPECT_EQ(p.Only("E 284").size(), 1u) << p.Log();
    EXPECT_FALSE(p.IsConnected());
  }
}

TEST_F(Session, ProtocolMaskChoosesTheVersions) {
  SServer srv(Chain({}), cert, key);
  struct Case {
    std::int32_t mask;
    int result;
    const char* protocol;  // in the parameters text
  };
  for (const Case& c : {Case{0x800, 0, "Protocol: 0x800 "}, Case{0x2000, 0, "Protocol: 0x2000 "},
                        Case{0xA00, 0, "Protocol: 0x800 "}, Case{0x80, 0, "Protocol: 0x2000 "},
                        Case{0x280 | 0x2000, 0, "Protocol: 0x2000 "}, Case{0x10, 273, nullptr},
                        Case{0x40, 273, nullptr}, Case{0x200, 276, nullptr}}) {
    SCOPED_TRACE(c.mask);
    TlsTestPort p;
    Configure(p, srv.Port());
    p.SSLEnabledProtocols = c.mask;
    EXPECT_EQ(p.ConnectAndWait(), c.result) << p.Log();
    if (c.protocol) {
      EXPECT_NE(p.Only("S Negotiated").at(0).find(c.protocol), std::string::npos) << p.Log();
    } else if (c.result == 273) {
      EXPECT_STREQ(p.Message.Data(), "Could not acquire security credentials: error 0x80090331.");
      EXPECT_EQ(p.Socket, msg::INVALID_SOCKET);
    } else {
      // TLS 1.1 alone: OpenSSL's level allows nothing, so not even a first token
      // can be made; the connection fails at once instead of waiting.
      EXPECT_EQ(p.Only("E 276 error during handshake[2]: 0x").size(), 1u) << p.Log();
      EXPECT_TRUE(p.Has("N SSL handshake failed. 276")) << p.Log();
      EXPECT_EQ(p.Socket, msg::INVALID_SOCKET);
    }
    p.Connect(false, 0);
  }
}

}  // namespace
