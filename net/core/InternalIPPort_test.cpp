// The connection notification layer on a plain connection, and the TLS path of
// the line connection through a stand-in TLS core that "encrypts" by copying.
#include "net/core/InternalIPPort.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "net/core/IPPortMsg.h"
#include "net/core/TlsInterface.h"
#include "tests/support/ScriptedPeer.h"

namespace {

using tmtest::Close;
using tmtest::ExpectLine;
using tmtest::Pause;
using tmtest::ScriptedPeer;
using tmtest::Send;
using tmtest::SlowRead;

// Records each overridden hook call as one string, so a test can compare order, codes and texts
// with a single vector.
class RawPort : public CInternalIPPort {
 public:
  std::vector<std::string> events;
  // Lets a test act from inside the data handler. It runs for pieces as well as lines, after the
  // event has been recorded.
  std::function<void(const std::string&)> onLine;
  bool disconnected = false;

  int FireConnected(int code, const char* text) override {
    events.push_back("connected " + std::to_string(code) + " " + text);
    return 0;
  }
  int FireDisconnected(int code, const char* text) override {
    events.push_back("disconnected " + std::to_string(code) + " " + text);
    // Ends the loop in RunUntilDisconnected.
    disconnected = true;
    return 0;
  }
  int FireConnectionStatus(const char* text, int code, const char* result) override {
    events.push_back(std::string("status ") + text + " " + std::to_string(code) + " " + result);
    return 0;
  }
  int DataIn(const char* bytes, std::uint32_t count, bool line) override {
    // Built from pointer and count, so the data needs no terminating zero.
    std::string s(bytes, count);
    events.push_back((line ? "line " : "piece ") + s);
    if (onLine) onLine(s);
    return 0;
  }
};

struct PlainPort : ::testing::Test {
  RawPort port;
  void SetUp() override {
    ASSERT_EQ(port.Init(), 1);
    // Init turns TLS on, so it is switched off after it; the line end set next then goes to the
    // raw receive buffer.
    port.SetTLSMode(false);
    port.SetEOL("\r\n", 2);
    port.SetRemoteHost("127.0.0.1");
  }
  // Connects and pumps events until the disconnect hook has run. A failed ASSERT leaves only this
  // helper, and the calling test goes on to its own checks.
  void RunUntilDisconnected(ScriptedPeer& peer) {
    port.SetRemotePort(peer.Port());
    ASSERT_EQ(port.Connect(true, 0), 0);
    // The limit turns a connection that does not end into a failed assertion instead of a hang.
    auto end = msg::GetTickCount64() + 3000;
    while (!port.disconnected && msg::GetTickCount64() < end) port.Wait(port.WaitStep, port.Window);
    ASSERT_TRUE(port.disconnected);
  }
};

TEST_F(PlainPort, EventsOfAConnectionInOrderWithTheUnfinishedLastLineBeforeTheEnd) {
  // The line "bc" is split over two sends and must come out whole; "last" has no line end and must
  // come out as a piece before the disconnect events.
  ScriptedPeer peer({Send("a\r\nb"), Send("c\r\nlast"), Close()});
  RunUntilDisconnected(peer);
  EXPECT_EQ(port.events, (std::vector<std::string>{
                             "status Remote host connection complete. 0 OK",
                             "connected 0 OK",
                             "line a",
                             "line bc",
                             "piece last",
                             "status Remote host disconnected. 0 OK",
                             "disconnected 0 OK",
                         }));
  EXPECT_EQ(port.Socket, msg::INVALID_SOCKET);
}

TEST_F(PlainPort, DisconnectFromADataHandlerWaitsForTheReceiveLoop) {
  // The peer does not close right after its lines, so the disconnect has to come from the
  // handler's request.
  ScriptedPeer peer({Send("a\r\nb\r\nc\r\n"), Pause(2000)});
  port.onLine = [this](const std::string& line) {
    if (line == "a") {
      port.Connect(false, 0);
      EXPECT_NE(port.Socket, msg::INVALID_SOCKET);  // not under the loop's feet
    }
  };
  RunUntilDisconnected(peer);
  std::vector<std::string> lines;
  for (auto& e : port.events)
    if (e.rfind("line ", 0) == 0) lines.push_back(e);
  // Lines b and c were received together with a, so they are still delivered after the handler
  // asked for the close.
  EXPECT_EQ(lines, (std::vector<std::string>{"line a", "line b", "line c"}));
  EXPECT_EQ(port.events.back(), "disconnected 0 OK");
  EXPECT_EQ(port.Socket, msg::INVALID_SOCKET);
}

// The handler pauses reading as well: the loop ends early, and the disconnect it
// asked for must still happen then, not leave a silent open socket behind.
TEST_F(PlainPort, DisconnectFromADataHandlerThatAlsoPausesReadingStillCloses) {
  ScriptedPeer peer({Send("a\r\nb\r\n"), Pause(2000)});
  port.onLine = [this](const std::string& line) {
    if (line == "a") {
      // Paused before the close is asked for, so the loop stops after this line with b still in
      // the buffer.
      port.SetAcceptData(false);
      port.Connect(false, 0);
    }
  };
  RunUntilDisconnected(peer);
  std::vector<std::string> lines;
  for (auto& e : port.events)
    if (e.rfind("line ", 0) == 0) lines.push_back(e);
  // Unlike in the test above, b is not delivered, because reading was paused when the loop came to
  // it.
  EXPECT_EQ(lines, (std::vector<std::string>{"line a"}));
  EXPECT_EQ(port.events.back(), "disconnected 0 OK");
  EXPECT_EQ(port.Socket, msg::INVALID_SOCKET);
}

TEST_F(PlainPort, BlockModeHandsOnEveryReadAsOneLine) {
  port.SetEOL(nullptr, 0);
  // The pause keeps the two sends apart; without it TCP could join them into a single read.
  ScriptedPeer peer({Send("first"), Pause(200), Send("second\r\n"), Close()});
  RunUntilDisconnected(peer);
  std::vector<std::string> data;
  for (auto& e : port.events)
    if (e.rfind("line ", 0) == 0 || e.rfind("piece ", 0) == 0) data.push_back(e);
  // With no line end set, the CR LF is ordinary data and stays in the block.
  EXPECT_EQ(data, (std::vector<std::string>{"line first", "line second\r\n"}));
}

TEST_F(PlainPort, EndOfLineChangedWhileConnectedReCutsTheBuffer) {
  ScriptedPeer peer({Send("x;y;z"), Pause(1000)});
  port.SetRemotePort(peer.Port());
  ASSERT_EQ(port.Connect(true, 0), 0);
  auto pump = [this](int ms) {
    // Runs for a fixed time, since the test waits for the absence of an event and has nothing to
    // stop on.
    auto end = msg::GetTickCount64() + static_cast<std::uint64_t>(ms);
    while (msg::GetTickCount64() < end) port.Wait(port.WaitStep, port.Window);
  };
  pump(200);
  // The line end is still CR LF, so "x;y;z" is one unfinished line and must not be delivered.
  EXPECT_EQ(std::count_if(port.events.begin(), port.events.end(),
                          [](const std::string& e) { return e.rfind("line", 0) == 0; }),
            0);
  ASSERT_EQ(port.SetEOL(";", 1), 0);
  pump(100);
  std::vector<std::string> lines;
  for (auto& e : port.events)
    if (e.rfind("line ", 0) == 0) lines.push_back(e);
  // z has no semicolon behind it and goes on waiting as an unfinished line.
  EXPECT_EQ(lines, (std::vector<std::string>{"line x", "line y"}));
  port.Connect(false, 0);
}

// Decrypted bytes go through the plaintext buffer: complete lines at once; an
// unfinished line waits while 256 bytes or more are free, and goes on as a piece
// once less is free; what does not fit waits as pending plaintext.
TEST(PlaintextDelivery, LinesPiecesAndPendingBytes) {
  struct Case {
    const char* name;
    const char* eol;
    std::vector<std::string> deliveries;
    std::vector<std::string> events;
    std::uint32_t buffered;  // left in the plaintext buffer
  };
  // The sizes sit on both sides of the limits of the 2048-byte buffer: 1700 leaves 348 bytes free,
  // 1800 leaves 248, and 3000 does not fit at all.
  const std::string a1700(1700, 'a'), b100(100, 'b'), c3000(3000, 'c');
  // In the CR cases the piece stops before the CR. 1801 buffered bytes give a piece of 1800, and
  // the CR then meets the LF of the next delivery as an empty line. Likewise 2047 c's and a CR
  // fill the buffer exactly, while the LF waits among the pending bytes.
  const std::vector<Case> cases = {
      {"line then an unfinished rest", "\r\n", {"one\r\ntw", "o\r\nthr"}, {"line one", "line two"}, 3},
      {"unfinished line waits with room", "\r\n", {a1700}, {}, 1700},
      {"less than 256 free: a piece", "\r\n", {a1700, b100}, {"piece " + a1700 + b100}, 0},
      {"more than the buffer: full buffer, then the rest waits", "\r\n", {c3000},
       {"piece " + std::string(2048, 'c')}, 952},
      {"block mode: every delivery whole, as a line", "", {"xyz", "w"}, {"line xyz", "line w"}, 0},
      {"a piece keeps a CR at its end for the LF that follows", "\r\n", {a1700, b100 + "\r", "\nnext\r\n"},
       {"piece " + a1700 + b100, "line ", "line next"}, 0},
      {"a full buffer ending in CR", "\r\n", {std::string(2047, 'c') + "\r\nz\r\n"},
       {"piece " + std::string(2047, 'c'), "line ", "line z"}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new port for each case, so no buffered rest reaches the next one.
    RawPort port;
    ASSERT_EQ(port.Init(), 1);
    // DeliverData reads from PlainFIFO, and SetEOL reaches that buffer only with TLS on.
    ASSERT_TRUE(port.TLSEnabled);
    ASSERT_EQ(port.SetEOL(c.eol, static_cast<std::uint32_t>(std::strlen(c.eol))), 0);
    for (const std::string& d : c.deliveries)
      EXPECT_EQ(port.DeliverData(d.data(), static_cast<std::uint32_t>(d.size())), 0);
    EXPECT_EQ(port.events, c.events);
    EXPECT_EQ(port.PlainFIFO.Count(), c.buffered);
    // With reading not paused, the loop moves every pending byte into the buffer or on to the
    // handler.
    EXPECT_EQ(port.PartialText.Length(), 0u);
  }
}

// A TLS core stand-in: the session comes up at once and records are the plaintext
// itself, so the port's TLS path (plaintext buffer, pending output) is exercised
// without a security library.
class CopyingTls : public TlsCoreInterface {
 public:
  int AcquireCredentials(CWsock&) override { return 0; }
  void FreeCredentials(CWsock&) override {}
  void ReleaseSSL(CWsock&) override {}
  // Runs inside OnConnected, in the place of a real handshake. The state is set before
  // NotifyConnected, so a handler called from there already sees IsConnected as true.
  int StartHandshake(CInternalIPPort& p) override {
    p.TLSState = 2;
    p.MaxMessageSize = 16384;
    p.OnStatus("SSL handshake complete.", 0);
    p.NotifyConnected(0);
    return 0;
  }
  // Puts nothing on the wire, so a peer receives exactly the bytes a test sent.
  int SendCloseNotify(CInternalIPPort&) override { return 0; }
  // Queued bytes go first, then the new ones. A would-block result means that older output is
  // still waiting and the new bytes were queued behind it.
  int SendRaw(CInternalIPPort& p, const char* bytes, int count, int) override {
    if (p.PendingOutput.Length() != 0) {
      int r = p.Send(p.PendingOutput.Data(), p.PendingOutput.Length(), 0, true);
      // A send that would block may still have taken a part; BytesSent says how much to drop from
      // the front.
      if (r == 0 || r == msg::WSAEWOULDBLOCK) p.PendingOutput.DropFront(static_cast<std::uint32_t>(p.BytesSent));
      if (r != 0 || p.PendingOutput.Length() != 0) {
        // Sent directly, these bytes would overtake the queued ones.
        if (count) p.PendingOutput.Append(bytes, static_cast<std::uint32_t>(count));
        return r == msg::WSAEWOULDBLOCK || r == 0 ? msg::WSAEWOULDBLOCK : r;
      }
    }
    if (count == 0) return 0;
    int r = p.Send(bytes, static_cast<std::uint32_t>(count), 0, true);
    if (r == msg::WSAEWOULDBLOCK) {
      p.PendingOutput.Append(bytes + p.BytesSent, static_cast<std::uint32_t>(count - p.BytesSent));
      // Answers 0 although a rest is queued; Encrypt finds that out from PendingOutput and not
      // from this result.
      return 0;
    }
    return r;
  }
  void DeleteContext(CInternalIPPort&) override {}
  // Takes at most MaxMessageSize bytes a call. 120000 bytes need eight calls: seven of 16384 and
  // one of 5312.
  int Encrypt(CInternalIPPort& p, const char* bytes, int count, int) override {
    if (p.TLSState != 2) return msg::WSAENOTCONN;
    int take = std::min(count, static_cast<int>(p.MaxMessageSize));
    p.BytesTaken = take;
    int r = SendRaw(p, bytes, take, 0);
    if (r != 0 && r != msg::WSAEWOULDBLOCK) return r;
    // Would-block covers two cases: input left over or output still queued. The caller has to read
    // BytesTaken to know where to go on.
    return (take < count || p.PendingOutput.Length() != 0) ? msg::WSAEWOULDBLOCK : 0;
  }
  int OnDataIn(CInternalIPPort& p, const char* bytes, int count, bool) override {
    // The line flag is ignored, because lines are cut in the plaintext buffer and not in the raw
    // one.
    return p.DeliverData(bytes, static_cast<std::uint32_t>(count));
  }
  int OnDisconnected(CInternalIPPort& p, int code) override {
    // Cleared before the notification, so handlers find the connection down.
    p.TLSState = 0;
    p.OnStatus("SSL connection terminated.", code);
    return p.NotifyDisconnected(code);
  }
  int OnReadyToSend(CInternalIPPort& p) override {
    SendRaw(p, nullptr, 0, 0);
    // Queued output had its turn above; the hook that offers new data runs only while the session
    // is up.
    return p.TLSState == 2 ? p.FireReadyToSend() : 0;
  }
  int StartTLS(CIPPortMsg&) override { return tls_error::kNoSecurityLibrary; }
};

struct TlsPath : ::testing::Test {
  CopyingTls tls;
  CIPPortMsg port;
  void SetUp() override {
    // The port looks the core up at each operation, so it has to be installed before the first
    // connect.
    SetTlsCore(&tls);
    ASSERT_EQ(port.Init(), 1);
    ASSERT_TRUE(port.TLSEnabled);  // the default
    port.SetEOL("\r\n", 2);
    port.SetRemoteHost("127.0.0.1");
  }
  void TearDown() override {
    port.Connect(false, 0);
    SetTlsCore(nullptr);
  }
  std::string Reply() { return std::string(port.Reply.Data(), port.Reply.Length()); }
};

TEST_F(TlsPath, LinesComeThroughThePlaintextBuffer) {
  std::string longLine(3000, 'L');
  // ExpectLine holds the long line back until the command has arrived, so it can only be the reply
  // to LIST.
  ScriptedPeer peer({Send("220-a\r\n220 b\r\n"), ExpectLine(), Send(longLine + "\r\n")});
  port.SetRemotePort(peer.Port());
  ASSERT_EQ(port.ConnectAndWait(), 0);
  EXPECT_EQ(port.TLSState, 2u);
  ASSERT_EQ(port.WaitLine(), 0);
  EXPECT_EQ(Reply(), "220-a");
  ASSERT_EQ(port.WaitLine(), 0);
  EXPECT_EQ(Reply(), "220 b");
  ASSERT_EQ(port.SendLine("LIST", nullptr, "\r\n"), 0);
  EXPECT_EQ(Reply(), longLine);  // longer than the 2048-byte buffer: collected from pieces
  EXPECT_EQ(peer.Lines(), std::vector<std::string>{"LIST"});
}

TEST_F(TlsPath, SendAllReturnsOnlyOnceHeldBackRecordsAreOut) {
  ScriptedPeer peer({SlowRead(1)});
  // A small send buffer and a slow reader make the socket block, so records pile up in
  // PendingOutput.
  port.SetOutBufferSize(4096);
  port.SetRemotePort(peer.Port());
  ASSERT_EQ(port.ConnectAndWait(), 0);
  std::string data(120000, '\0');
  // A record of 16384 bytes is not a multiple of 26, so swapped or lost records break the pattern
  // and show up in the comparison.
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>('A' + i % 26);
  ASSERT_EQ(port.SendAll(data.data(), static_cast<std::uint32_t>(data.size()), false), 0);
  // SendAll may report success only when the queue is empty, since the close follows at once.
  EXPECT_EQ(port.PendingOutput.Length(), 0u);
  port.Connect(false, 0);
  // Gives the slow reader up to six seconds (300 times 20 ms) to take in everything.
  for (int i = 0; i < 300 && !peer.Finished(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // Compared as a bool, so a failure prints the size received and not 120000 characters.
  EXPECT_TRUE(peer.Received() == data) << peer.Received().size();
}

TEST_F(TlsPath, ConnectRefusedBeforeAnySocketLeavesNoSessionBehind) {
  ScriptedPeer peer({Send("220 hi\r\n")});
  port.SetRemotePort(0);
  // With port 0 the connect fails before there is a socket, and the state has to return from 1 to
  // 0. Otherwise the second connect below would be answered with "Already connected".
  EXPECT_EQ(port.ConnectAndWait(), 116);
  EXPECT_EQ(port.TLSState, 0u);
  port.SetRemotePort(peer.Port());
  ASSERT_EQ(port.ConnectAndWait(), 0);
  ASSERT_EQ(port.WaitLine(), 0);
  EXPECT_EQ(Reply(), "220 hi");
}

TEST_F(TlsPath, DecryptedLinesOutliveTheClose) {
  ScriptedPeer peer({Send("1\r\n2\r\n3\r\n"), Close()});
  port.SetRemotePort(peer.Port());
  ASSERT_EQ(port.ConnectAndWait(), 0);
  ASSERT_EQ(port.WaitLine(), 0);
  EXPECT_EQ(Reply(), "1");
  auto end = msg::GetTickCount64() + 300;
  while (msg::GetTickCount64() < end) port.Wait(port.WaitStep, port.Window);
  EXPECT_FALSE(port.IsConnected());
  ASSERT_EQ(port.WaitLine(), 0);
  EXPECT_EQ(Reply(), "2");
  ASSERT_EQ(port.WaitLine(), 0);
  EXPECT_EQ(Reply(), "3");
  // Only after the buffered lines are used up does the wait report WSAENOTCONN.
  EXPECT_EQ(port.WaitLine(), 10057);
}

TEST_F(TlsPath, MaxLineLengthOfThePlaintextBufferIsFixedWhileConnected) {
  ScriptedPeer peer({Pause(500)});
  port.SetRemotePort(peer.Port());
  ASSERT_EQ(port.ConnectAndWait(), 0);
  // 112 is the busy error; the buffer may hold undelivered plaintext by now and keeps its size.
  EXPECT_EQ(port.SetMaxLineLength(100), 112);
  EXPECT_EQ(port.PlainFIFO.Size(), 2048u);
}

}  // namespace

namespace {

// Only one buffer cuts lines at a time, and the line end must survive each switch between them.
TEST(TlsSwitch, EndOfLineMovesBetweenTheBuffersAndComesBack) {
  CInternalIPPort p;
  ASSERT_EQ(p.Init(), 1);
  ASSERT_TRUE(p.TLSEnabled);
  ASSERT_EQ(p.SetEOL("\r\n", 2), 0);  // TLS on: the plaintext buffer cuts lines
  EXPECT_TRUE(p.Buffer.BlockMode());
  EXPECT_EQ(std::string(p.PlainFIFO.EOL()), "\r\n");
  // Copies the line end to the raw buffer; PlainFIFO keeps its own copy.
  p.SetTLSMode(false);
  EXPECT_EQ(std::string(p.Buffer.EOL()), "\r\n");
  // The line end is read from Buffer before that is put into block mode; the other order would
  // lose it.
  p.SetTLSMode(true);
  EXPECT_TRUE(p.Buffer.BlockMode());  // TLS records are not lines
  EXPECT_EQ(std::string(p.PlainFIFO.EOL()), "\r\n");
  p.SetTLSMode(false);
  EXPECT_EQ(std::string(p.Buffer.EOL()), "\r\n");
}

}  // namespace
