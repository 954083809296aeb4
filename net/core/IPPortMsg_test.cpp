// Line connections against a scripted peer on loopback.
#include "net/core/IPPortMsg.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "net/core/KIVCore.h"
#include "tests/support/ScriptedPeer.h"

namespace {

using tmtest::Close;
using tmtest::Pause;
using tmtest::Reset;
using tmtest::ScriptedPeer;
using tmtest::Send;
using tmtest::SlowRead;
using tmtest::ExpectLine;

// A line connection that records its hooks.
class TestPort : public CIPPortMsgPlusFile {
 public:
  // One DataIn call as it came in. line is true for the piece that completes a line and false for
  // a piece of a line still going on, so a test can see where a long line was cut.
  struct Piece {
    std::string bytes;
    bool line;
  };
  // Connection hooks in the order they fired, each flattened to text with its code, so one string
  // comparison checks hook, code and message together.
  std::vector<std::string> events;
  std::vector<Piece> pieces;
  std::vector<std::uint32_t> progress;
  // Points to a flag outside the port, because a member could not be read once the port is gone.
  bool* destroyed = nullptr;

  ~TestPort() override {
    if (destroyed) *destroyed = true;
  }
  int FireConnected(int code, const char* text) override {
    events.push_back("connected " + std::to_string(code) + " " + text);
    return 0;
  }
  int FireDisconnected(int code, const char* text) override {
    events.push_back("disconnected " + std::to_string(code) + " " + text);
    return 0;
  }
  int FireConnectionStatus(const char* text, int code, const char*) override {
    events.push_back(std::string("status ") + text + " " + std::to_string(code));
    return 0;
  }
  int FireError(int code, const char* text) override {
    events.push_back("error " + std::to_string(code) + " " + text);
    return 0;
  }
  // Records the piece first, then passes it on: the base class fills Reply and ends the wait, so
  // without that call WaitLine would not see its line.
  int DataIn(const char* bytes, std::uint32_t count, bool line) override {
    pieces.push_back(Piece{std::string(bytes, count), line});
    return CIPPortMsgPlusFile::DataIn(bytes, count, line);
  }
  // Reached from SendAll through OnSendProgress. The result must be 0, since a non-zero one ends
  // the send.
  int OnUploadProgress(std::uint32_t sent) override {
    progress.push_back(sent);
    return 0;
  }
};

std::string ReplyOf(CIPPortMsg& p) { return std::string(p.Reply.Data(), p.Reply.Length()); }

// Whether the socket has come to its closed state (the peer's reset arrived) within
// the time, without a message being handled.
bool ClosedWithin(msg::SOCKET socket, std::chrono::seconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    tcp_info info{};
    socklen_t len = sizeof info;
    if (msg::getsockopt(socket, IPPROTO_TCP, TCP_INFO, &info, &len) != 0) return false;
    if (info.tcpi_state == TCP_CLOSE) return true;
    // Polls without calling Wait, which would handle the queued socket events and so use up the
    // very reset the caller wants to meet itself.
    std::this_thread::yield();
  }
  return false;
}
std::string MessageOf(CCore& c) { return std::string(c.Message.Data(), c.Message.Length()); }

struct LinePort : ::testing::Test {
  TestPort* port = new TestPort;
  void SetUp() override {
    // Init reports success as 1, while the setters below report it as 0.
    ASSERT_EQ(port->Init(), 1);
    // A fresh port has TLS on, and the scripted peers talk plain text.
    port->SetTLSMode(false);
    ASSERT_EQ(port->SetEOL("\r\n", 2), 0);
    ASSERT_EQ(port->SetRemoteHost("127.0.0.1"), 0);
  }
  void TearDown() override { CWsock::Delete(port); }
  // Aims the port at this peer and waits for the connection. The port must be disconnected when
  // this is called, because SetRemotePort is refused during a connection and ConnectAndWait would
  // return 0 at once on the old one.
  int Connect(ScriptedPeer& peer) {
    port->SetRemotePort(peer.Port());
    return port->ConnectAndWait();
  }
  // Runs wait steps for a while (socket events are handled meanwhile).
  void Pump(int ms) {
    auto end = msg::GetTickCount64() + static_cast<std::uint64_t>(ms);
    while (msg::GetTickCount64() < end) port->Wait(port->WaitStep, port->Window);
  }
};

TEST_F(LinePort, CommandAndReplyInStep) {
  ScriptedPeer peer({Send("220 ready\r\n"), ExpectLine(), Send("331 need password\r\n"), ExpectLine(),
                     Send("230 in\r\n")});
  ASSERT_EQ(Connect(peer), 0);
  EXPECT_TRUE(port->IsConnected());
  ASSERT_EQ(port->SendLine(nullptr, nullptr, nullptr), 0);  // only waits: the greeting
  EXPECT_EQ(ReplyOf(*port), "220 ready");
  ASSERT_EQ(port->SendLine("USER", "anonymous", "\r\n"), 0);
  EXPECT_EQ(ReplyOf(*port), "331 need password");
  ASSERT_EQ(port->SendLine("PASS", "", "\r\n"), 0);  // an empty argument adds no blank
  EXPECT_EQ(ReplyOf(*port), "230 in");
  // The trailing blank is what matters here: "PASS" with an empty argument must arrive as "PASS",
  // not as "PASS ".
  EXPECT_EQ(peer.Lines(), (std::vector<std::string>{"USER anonymous", "PASS"}));
  ASSERT_GE(port->events.size(), 2u);
  EXPECT_EQ(port->events[0], "status Remote host connection complete. 0");
  EXPECT_EQ(port->events[1], "connected 0 OK");
}

TEST_F(LinePort, LinesAreCutWhateverTheSegments) {
  // Each case lists what the peer sends and the lines the waits must hand out. In the first, "22",
  // "0 a", "b" with CR, then LF and "next" must come out as "220 ab" and "next", wherever the cuts
  // fall.
  struct Case {
    const char* name;
    std::vector<tmtest::PeerStep> script;
    std::vector<std::string> lines;
  };
  std::vector<Case> cases = {
      {"split across segments", {Send("22"), Send("0 a"), Send("b\r"), Send("\nnext\r\n")}, {"220 ab", "next"}},
      {"two lines in one segment", {Send("211-first\r\n211 second\r\n")}, {"211-first", "211 second"}},
      {"three lines and a split end", {Send("1\r\n2\r\n3\r"), Send("\n")}, {"1", "2", "3"}},
      {"empty line", {Send("\r\nx\r\n")}, {"", "x"}},
      {"lone LF is no line end", {Send("a\nb\r\n")}, {"a\nb"}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedPeer peer(c.script);
    ASSERT_EQ(Connect(peer), 0);
    for (auto& want : c.lines) {
      ASSERT_EQ(port->WaitLine(), 0);
      EXPECT_EQ(ReplyOf(*port), want);
    }
    // Ends this connection so that the next case can set the port of its own peer.
    port->Connect(false, 0);
  }
}

TEST_F(LinePort, SecondBufferedLineNeedsNoNewTraffic) {
  ScriptedPeer peer({Send("211-a\r\n211 b\r\n"), Pause(3000), Send("late\r\n")});
  ASSERT_EQ(Connect(peer), 0);
  ASSERT_EQ(port->WaitLine(), 0);
  EXPECT_EQ(ReplyOf(*port), "211-a");
  auto t0 = msg::GetTickCount64();
  ASSERT_EQ(port->WaitLine(), 0);
  EXPECT_EQ(ReplyOf(*port), "211 b");
  // The peer pauses 3000 ms before it sends again. A wait that needed fresh traffic would take
  // about that long, so 500 ms tells a buffered line from a newly received one.
  EXPECT_LT(msg::GetTickCount64() - t0, 500u);
}

// With a limit of 8, the 20 bytes of the first line arrive as 8 + 8 + 4. The first two pieces only
// add to Reply, and the third, marked as the line's end, lets WaitLine return.
TEST_F(LinePort, LongLineArrivesInPiecesAndEndsTheWaitOnlyWhenComplete) {
  ASSERT_EQ(port->SetMaxLineLength(8), 0);
  ScriptedPeer peer({Send("0123456789"), Send("ABCDEFGHIJ\r\nnext\r\n")});
  ASSERT_EQ(Connect(peer), 0);
  ASSERT_EQ(port->WaitLine(), 0);
  EXPECT_EQ(ReplyOf(*port), "0123456789ABCDEFGHIJ");
  // "next" may already have been received, but reading pauses after a complete line, so it is not
  // among the pieces until the next WaitLine.
  ASSERT_EQ(port->pieces.size(), 3u);
  EXPECT_EQ(port->pieces[0].bytes, "01234567");
  EXPECT_FALSE(port->pieces[0].line);
  EXPECT_EQ(port->pieces[1].bytes, "89ABCDEF");
  EXPECT_FALSE(port->pieces[1].line);
  EXPECT_EQ(port->pieces[2].bytes, "GHIJ");
  EXPECT_TRUE(port->pieces[2].line);
  ASSERT_EQ(port->WaitLine(), 0);
  EXPECT_EQ(ReplyOf(*port), "next");
}

// A long line whose CR is the last byte that fits: the LF comes with the next
// read, and the line must still end there, not run on into the next line.
TEST_F(LinePort, LineEndCutByTheBufferEdgeStillEndsTheLine) {
  // "0123456" and its CR are exactly 8 bytes, the whole limit, so the LF has no room in the same
  // read.
  const struct {
    const char* name;
    std::vector<tmtest::PeerStep> script;
  } cases[] = {
      {"one segment", {Send("0123456\r\nnext\r\n")}},
      {"cut between the segments", {Send("0123456\r"), Pause(100), Send("\nnext\r\n")}},
      {"then the peer closes", {Send("0123456\r\nnext\r\n"), Close()}},
  };
  ASSERT_EQ(port->SetMaxLineLength(8), 0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedPeer peer(c.script);
    ASSERT_EQ(Connect(peer), 0);
    ASSERT_EQ(port->WaitLine(), 0);
    EXPECT_EQ(ReplyOf(*port), "0123456");
    ASSERT_EQ(port->WaitLine(), 0);
    EXPECT_EQ(ReplyOf(*port), "next");
    port->Connect(false, 0);
  }
}

// The length is held between 1 and 65536: 0 and -5 become 1, 100000 becomes 65536, and 512 stays.
// Each text is tried on the receive buffer with TLS off and on the plaintext buffer with TLS on.
TEST_F(LinePort, MaxLineLengthIsClampedAndFixedWhileConnected) {
  struct Case {
    const char* text;
    const char* query;
  } cases[] = {{"MaxLineLength=0", "1"}, {"MaxLineLength=-5", "1"}, {"MaxLineLength=100000", "65536"},
               {"MaxLineLength=512", "512"}};
  for (auto& c : cases) {
    SCOPED_TRACE(c.text);
    KIVCore::CoreConfig(*port, c.text);
    EXPECT_EQ(std::to_string(port->Buffer.Size()), c.query);
    // The protocol classes set the TLS plaintext buffer's length directly.
    port->SetTLSMode(true);
    // Skips past the equals sign, so the direct setter gets the same number the configuration text
    // carried.
    EXPECT_EQ(port->SetMaxLineLength(ConfigValueInt(std::strchr(c.text, '=') + 1)), 0);
    EXPECT_EQ(std::to_string(port->PlainFIFO.Size()), c.query);
    port->SetTLSMode(false);
  }
  // A name without a value queries the setting. It returns 512 because that is the last case of
  // the table.
  EXPECT_EQ(KIVCore::CoreConfig(*port, "MaxLineLength"), "512");
  ScriptedPeer peer({Send("x\r\n")});
  ASSERT_EQ(Connect(peer), 0);
  // A refused change comes back from CoreConfig as an exception, not as a result code, and its
  // text starts with the code.
  try {
    KIVCore::CoreConfig(*port, "MaxLineLength=10");
    FAIL() << "accepted while connected";
  } catch (const EKIVCore& e) {
    EXPECT_EQ(e.Code(), 112);
    EXPECT_STREQ(e.what(), "112: You cannot change MaxLineSize at this time. A connection is in progress.");
  }
}

TEST_F(LinePort, InactivityDeadlineMovesWithTrafficUnlessAbsolute) {
  struct Case {
    bool absolute;
    int wantCode;
  } cases[] = {{false, 0}, {true, 301}};
  // In the absolute case the deadline stays 2000 ms after SetDeadline. Lines leave the peer at
  // about 0, 700, 1400 and 2100 ms, so the fourth is already too late. In the other case each line
  // moves the deadline on, and all five arrive.
  for (auto& c : cases) {
    SCOPED_TRACE(c.absolute ? "absolute" : "inactivity");
    // Five lines 700 ms apart: 2.8 s of traffic against a 2 s timeout, with room for
    // a busy machine to wake either side late.
    ScriptedPeer peer({Send("1\r\n"), Pause(700), Send("2\r\n"), Pause(700), Send("3\r\n"), Pause(700),
                       Send("4\r\n"), Pause(700), Send("5\r\n")});
    KIVCore::CoreConfig(*port, c.absolute ? "AbsoluteTimeout=true" : "AbsoluteTimeout=false");
    port->SetTimeout(2);
    ASSERT_EQ(Connect(peer), 0);
    auto t0 = msg::GetTickCount64();
    // Starts the 2 s after the connection is up, so that the time spent connecting does not count
    // against them.
    port->SetDeadline();
    int code = 0;
    int got = 0;
    while (got < 5 && (code = port->WaitLine()) == 0) ++got;
    auto took = msg::GetTickCount64() - t0;
    EXPECT_EQ(code, c.wantCode);
    if (c.absolute) {
      EXPECT_EQ(MessageOf(*port), "Timeout.");
      // Asks just for fewer than five lines, not for exactly three, so a late wake-up on either
      // side does not fail the test.
      EXPECT_LT(got, 5);
      EXPECT_GE(took, 1950u);
      EXPECT_LT(took, 2700u);
    } else {
      EXPECT_EQ(got, 5);
      EXPECT_GE(took, 2700u);
    }
    port->Connect(false, 0);
    port->SetTimeout(0);
  }
}

TEST_F(LinePort, SilentPeerTimesOut) {
  ScriptedPeer peer({Pause(5000)});
  port->SetTimeout(1);
  ASSERT_EQ(Connect(peer), 0);
  // WaitLine sets no deadline itself, so the one second is counted from this call.
  port->SetDeadline();
  auto t0 = msg::GetTickCount64();
  EXPECT_EQ(port->WaitLine(), 301);
  EXPECT_EQ(MessageOf(*port), "Timeout.");
  auto took = msg::GetTickCount64() - t0;
  EXPECT_GE(took, 950u);
  EXPECT_LT(took, 1600u);
  EXPECT_TRUE(port->IsConnected());  // a timeout does not drop the connection by itself
}

TEST_F(LinePort, ConnectThatNeverCompletesTimesOutAndLeavesNoSocket) {
  // A listener whose accept queue is full drops further handshakes.
  int l = ::socket(AF_INET, SOCK_STREAM, 0);
  // The port stays 0 in the bind, which lets the system choose a free one. getsockname then reads
  // the choice back into the same structure.
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(l, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::listen(l, 0);
  socklen_t len = sizeof a;
  ::getsockname(l, reinterpret_cast<sockaddr*>(&a), &len);
  std::vector<int> fillers;
  for (int i = 0; i < 3; ++i) {
    // Non-blocking, because the later connects cannot complete and would otherwise hold up the
    // test itself.
    int c = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    ::connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a);
    fillers.push_back(c);
  }
  // The first filler's handshake completes (the queue holds one); from then on the
  // queue is full and every later handshake is dropped.
  pollfd first{fillers[0], POLLOUT, 0};
  // Waits until the first handshake is done. Without this the queue might still have room and the
  // port under test could get connected.
  ASSERT_EQ(::poll(&first, 1, 5000), 1);
  port->SetRemotePort(ntohs(a.sin_port));
  port->SetTimeout(1);
  port->SetDeadline();
  auto t0 = msg::GetTickCount64();
  EXPECT_EQ(port->ConnectAndWait(), 301);
  auto took = msg::GetTickCount64() - t0;
  EXPECT_EQ(MessageOf(*port), "Timeout.");
  EXPECT_GE(took, 950u);
  EXPECT_LT(took, 1600u);
  // When the wait ends early, ConnectAndWait calls Connect(false, 0) to abandon the half-made
  // connection, so no socket may be left behind.
  EXPECT_EQ(port->Socket, msg::INVALID_SOCKET);
  EXPECT_EQ(KIVCore::CoreConfig(*port, "SocketHandle"), "-1");
  for (int c : fillers) ::close(c);
  ::close(l);
}

TEST_F(LinePort, RefusedConnectGivesItsCodeAndTextAndNoDisconnect) {
  int l = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(l, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(l, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(l);  // bound, never listened: the port refuses
  port->SetRemotePort(ntohs(a.sin_port));
  // The failure arrives as a connected event with a non-zero code. That ends the loop in
  // ConnectAndWait, which puts the saved text back into Message and returns the code.
  EXPECT_EQ(port->ConnectAndWait(), 10061);
  EXPECT_EQ(MessageOf(*port), "[10061] Connection refused");
  // Compares the complete list, so a disconnected event for a connection that never came up would
  // fail here.
  EXPECT_EQ(port->events, (std::vector<std::string>{"status Remote host connection failed. 10061",
                                                    "connected 10061 [10061] Connection refused"}));
  EXPECT_EQ(port->Socket, msg::INVALID_SOCKET);
}

TEST_F(LinePort, RefusalsBeforeAnySocket) {
  // These settings are refused by Connect itself, so ConnectAndWait returns the code without
  // entering its wait loop. An empty host shows up in the text as 0.0.0.0.
  struct Case {
    const char* host;
    int port;
    int code;
    const char* text;
  } cases[] = {
      {"127.0.0.1", 0, 116, "RemotePort can't be zero. Please specify a valid service port number."},
      {"", 21, 102, "The RemoteHost address is invalid (0.0.0.0)."},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.text);
    port->SetRemoteHost(c.host);
    port->SetRemotePort(c.port);
    EXPECT_EQ(port->ConnectAndWait(), c.code);
    EXPECT_EQ(MessageOf(*port), c.text);
    EXPECT_EQ(port->Socket, msg::INVALID_SOCKET);
  }
}

TEST_F(LinePort, ChangesRefusedWhileConnected) {
  ScriptedPeer peer({Send("x\r\n")});
  ASSERT_EQ(Connect(peer), 0);
  EXPECT_EQ(port->ConnectAndWait(), 0);  // already up: nothing to do
  // Calls the base class directly, because ConnectAndWait returns 0 on a live connection before it
  // gets as far as Connect.
  EXPECT_EQ(port->CAsyncIPPort::Connect(true), 104);
  EXPECT_EQ(port->SetRemoteHost("10.0.0.1"), 101);
  // A refused change must leave the old value in place, not just return an error.
  EXPECT_STREQ(port->GetRemoteHost(), "127.0.0.1");
  EXPECT_EQ(port->SetRemotePort(1), 100);
  EXPECT_EQ(port->RemotePort, peer.Port());
}

TEST_F(LinePort, PeerClosingWhileReadingIsPausedLosesNoLines) {
  // "tail" has no line end, so it can never complete a wait.
  ScriptedPeer peer({Send("220-a\r\n220-b\r\n220 c\r\ntail"), Close()});
  ASSERT_EQ(Connect(peer), 0);
  ASSERT_EQ(port->WaitLine(), 0);
  EXPECT_EQ(ReplyOf(*port), "220-a");
  Pump(300);  // the close arrives while nobody reads
  EXPECT_FALSE(port->IsConnected());
  ASSERT_EQ(port->WaitLine(), 0);
  EXPECT_EQ(ReplyOf(*port), "220-b");
  ASSERT_EQ(port->WaitLine(), 0);
  EXPECT_EQ(ReplyOf(*port), "220 c");
  // Only an unfinished rest is left: the wait ends with the lost connection.
  EXPECT_EQ(port->WaitLine(), 10057);
  // The unfinished rest was added to Reply without ending the wait, which then returned
  // LostConnection's result. The caller can still read what came.
  EXPECT_EQ(ReplyOf(*port), "tail");
  EXPECT_EQ(MessageOf(*port), "[10057] Socket is not connected");
  EXPECT_EQ(port->WaitLine(), 10057);
  // WaitLine clears Reply before it waits, so the rest is handed out once and not repeated.
  EXPECT_EQ(ReplyOf(*port), "");
  int disconnects = 0;
  // The lost connection is reported by several waits, but its event must have fired once.
  for (auto& e : port->events) disconnects += e.rfind("disconnected", 0) == 0;
  EXPECT_EQ(disconnects, 1);
  // An orderly close leaves this at 0, and LostConnection then returns 10057 in its place.
  EXPECT_EQ(port->DisconnectCode, 0);
}

TEST_F(LinePort, ManyLinesBeyondTheBufferSurviveAClose) {
  // The burst is 1890 bytes (10 lines of 8, 90 of 9 and 100 of 10), nearly thirty times this
  // limit, so most of it cannot sit in the line buffer when the close arrives.
  ASSERT_EQ(port->SetMaxLineLength(64), 0);
  std::string burst;
  for (int i = 0; i < 200; ++i) burst += "line " + std::to_string(i) + "\r\n";
  ScriptedPeer peer({Send(burst), Close()});
  ASSERT_EQ(Connect(peer), 0);
  ASSERT_EQ(port->WaitLine(), 0);
  EXPECT_EQ(ReplyOf(*port), "line 0");
  Pump(300);
  for (int i = 1; i < 200; ++i) {
    ASSERT_EQ(port->WaitLine(), 0) << i;
    ASSERT_EQ(ReplyOf(*port), "line " + std::to_string(i));
  }
  EXPECT_EQ(port->WaitLine(), 10057);
}

TEST_F(LinePort, ResetEndsTheWaitWithTheResetCode) {
  ScriptedPeer peer({Send("220 hi\r\n"), Pause(200), Reset()});
  ASSERT_EQ(Connect(peer), 0);
  ASSERT_EQ(port->WaitLine(), 0);
  // The second wait is running or about to start when the reset comes. NotifyDisconnected stores
  // 10054, and LostConnection prefers that code to the general 10057.
  EXPECT_EQ(port->WaitLine(), 10054);
  EXPECT_EQ(MessageOf(*port), "[10054] Connection reset by peer");
  EXPECT_EQ(port->DisconnectCode, 10054);
  EXPECT_FALSE(port->IsConnected());
}

// Two read notices may be queued when the reset comes: the first read meets the
// reset, the second only the end of the stream. The connection still ends with it.
TEST_F(LinePort, AResetAnEarlierReadMetIsTheEndOfTheConnection) {
  ScriptedPeer peer({Send("220 hi\r\n"), Reset()});
  ASSERT_EQ(Connect(peer), 0);
  ASSERT_EQ(port->WaitLine(), 0);
  // The reset has arrived once the socket is closed; no message is handled meanwhile.
  ASSERT_TRUE(ClosedWithin(port->Socket, std::chrono::seconds(10)));
  port->AcceptData = true;  // as the next wait for a line allows it
  EXPECT_EQ(port->ReceiveData(0), 10054);
  // The first read reports the reset but leaves the connection marked as up. The second read finds
  // the end of the stream and must end the connection with the earlier code, not as an orderly
  // close.
  ASSERT_TRUE(port->IsConnected());
  port->ReceiveData(0);
  EXPECT_FALSE(port->IsConnected());
  EXPECT_EQ(port->DisconnectCode, 10054);
}

TEST_F(LinePort, CommandsWithLineBreaksAreRefusedUnsent) {
  // The peer expects a single line. Had any refused command gone out, it would have been taken for
  // that line and would show in the comparison at the end.
  ScriptedPeer peer({ExpectLine(), Send("250 ok\r\n")});
  ASSERT_EQ(Connect(peer), 0);
  struct Case {
    const char* command;
    const char* argument;
  } cases[] = {{"DELE", "a\r\nRMD /"}, {"DELE", "a\nRMD /"}, {"DE\rLE", "a"}, {"NOOP\r\n", nullptr}};
  for (auto& c : cases) {
    EXPECT_EQ(port->SendLine(c.command, c.argument, "\r\n"), 10022);
    // No reply is due for a command that was not sent, so the flag must be down again after the
    // refusal.
    EXPECT_FALSE(port->WaitingForReply);
  }
  ASSERT_EQ(port->SendLine("NOOP", nullptr, "\r\n"), 0);
  EXPECT_EQ(ReplyOf(*port), "250 ok");
  EXPECT_EQ(peer.Lines(), std::vector<std::string>{"NOOP"});
}

// Calls Interrupt (or deletes the port) from a timer, as a Cancel button would.
struct TimerAction {
  // Static because a window procedure is a plain function and cannot carry captured state. Tests
  // reset it to null, as the stored lambda refers to objects that end with the test.
  static inline std::function<void()> action;
  static msg::LRESULT Proc(msg::HWND h, msg::UINT m, msg::WPARAM w, msg::LPARAM l) {
    if (m == msg::WM_TIMER) {
      // Stops the timer before the action runs, so the action happens once even though timers
      // repeat.
      msg::KillTimer(h, w);
      if (action) action();
      return 0;
    }
    return msg::DefWindowProc(h, m, w, l);
  }
};

TEST_F(LinePort, InterruptEndsTheWaitAndKeepsTheConnection) {
  ScriptedPeer peer({Pause(3000)});
  ASSERT_EQ(Connect(peer), 0);
  msg::RegisterClass("test_timer_action", TimerAction::Proc, 0);
  msg::HWND w = msg::CreateWindow("test_timer_action");
  // The request has to come during the wait: WaitLine clears InterruptRequest at its start, so an
  // earlier Interrupt would be forgotten.
  TimerAction::action = [this] { port->Interrupt(); };
  msg::SetTimer(w, 1, 100);
  auto t0 = msg::GetTickCount64();
  EXPECT_EQ(port->WaitLine(), 301);
  EXPECT_LT(msg::GetTickCount64() - t0, 1000u);
  EXPECT_EQ(MessageOf(*port), "Interrupted.");
  EXPECT_TRUE(port->IsConnected());
  msg::DestroyWindow(w);
  TimerAction::action = nullptr;
}

TEST_F(LinePort, DeletingThePortInsideItsOwnWaitIsDeferred) {
  ScriptedPeer peer({Pause(3000)});
  ASSERT_EQ(Connect(peer), 0);
  bool destroyed = false;
  port->destroyed = &destroyed;
  msg::RegisterClass("test_timer_action", TimerAction::Proc, 0);
  msg::HWND w = msg::CreateWindow("test_timer_action");
  // A copy of the pointer, used by the timer's lambda and for the wait below.
  TestPort* p = port;
  TimerAction::action = [p, &destroyed] {
    CWsock::Delete(p);
    EXPECT_FALSE(destroyed);  // still inside WaitLine
  };
  msg::SetTimer(w, 1, 100);
  EXPECT_EQ(p->WaitLine(), 301);
  // The destruction put off during the wait must have taken place by the time WaitLine has
  // returned. From here on p may not be used.
  EXPECT_TRUE(destroyed);
  // Keeps TearDown from deleting the same port a second time.
  port = nullptr;
  msg::DestroyWindow(w);
  TimerAction::action = nullptr;
}

TEST_F(LinePort, SendTakesWhatTheSocketTakesAndSaysWouldBlockForTheRest) {
  ScriptedPeer peer({Pause(3000)});  // reads nothing
  port->SetOutBufferSize(4096);
  ASSERT_EQ(Connect(peer), 0);
  // 16 MiB is far more than the small send buffer and a peer that reads nothing can absorb, so a
  // single Send must stop part of the way.
  const std::string data(16 * 1024 * 1024, 'x');
  const auto count = static_cast<std::uint32_t>(data.size());
  EXPECT_EQ(port->Send(data.data(), count, 0, true), 10035);
  EXPECT_EQ(msg::WSAGetLastError(), 10035);
  EXPECT_GT(port->BytesSent, 0);
  EXPECT_LT(static_cast<std::uint32_t>(port->BytesSent), count);
  // Once nothing more fits, the socket's own would-block: 10035 and nothing taken.
  int refusals = 0;
  // Further sends may still squeeze some bytes in, so this repeats until one takes nothing, at
  // most 100 times.
  for (int i = 0; i < 100 && refusals == 0; ++i) {
    EXPECT_EQ(port->Send(data.data(), count, 0, true), 10035);
    if (port->BytesSent == 0) ++refusals;
  }
  EXPECT_EQ(refusals, 1);
  // Sending zero bytes succeeds even while the socket is full.
  EXPECT_EQ(port->Send(data.data(), 0, 0, true), 0);
  port->Connect(false, 0);
  EXPECT_EQ(port->Send(data.data(), 1, 0, true), 10057);
}

TEST_F(LinePort, LargeSendToASlowPeerReportsProgressAndArrivesWhole) {
  ScriptedPeer peer({SlowRead(2)});
  port->SetOutBufferSize(4096);
  ASSERT_EQ(Connect(peer), 0);
  std::string data(100000, '\0');
  // The pattern repeats every 23 letters, which does not divide the usual block sizes. Losing 4096
  // bytes, for example, would shift the letters by 2 (4096 = 178 * 23 + 2) and show in the
  // comparison.
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>('a' + i % 23);
  ASSERT_EQ(port->SendAll(data.data(), static_cast<std::uint32_t>(data.size()), true), 0);
  ASSERT_FALSE(port->progress.empty()) << "the socket never pushed back";
  for (std::size_t i = 1; i < port->progress.size(); ++i) EXPECT_GE(port->progress[i], port->progress[i - 1]);
  // The last part leaves in the Encrypt call that returns 0, and SendAll then returns without a
  // progress report. The final report therefore stays below 100000.
  EXPECT_LT(port->progress.back(), data.size());
  port->Connect(false, 0);
  // Gives the slow peer up to 300 * 20 ms = 6 s to read what is still under way.
  for (int i = 0; i < 300 && !peer.Finished(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // Compares inside EXPECT_TRUE so that a failure prints the byte count and not 100000 characters.
  EXPECT_TRUE(peer.Received() == data) << "received " << peer.Received().size() << " bytes";
}

TEST_F(LinePort, NewConnectionStartsWithTlsAndFailsWithoutTheSecurityLibrary) {
  // A separate port, because SetUp has already turned TLS off on the shared one.
  TestPort fresh;
  ASSERT_EQ(fresh.Init(), 1);
  fresh.SetRemoteHost("127.0.0.1");
  fresh.SetRemotePort(21);
  EXPECT_EQ(fresh.ConnectAndWait(), 270);
  EXPECT_EQ(MessageOf(fresh), "The security library could not be loaded");
  EXPECT_EQ(fresh.Socket, msg::INVALID_SOCKET);
}

// A send may meet the reset before any read does, and takes the socket's error with
// it: the end of the stream the next read finds is still that reset, not a close.
TEST_F(LinePort, AResetASendMetIsTheEndOfTheConnection) {
  ScriptedPeer peer({Send("220 hi\r\n"), Reset()});
  ASSERT_EQ(Connect(peer), 0);
  ASSERT_EQ(port->WaitLine(), 0);
  // The reset has arrived once the socket is closed; no message is handled meanwhile.
  ASSERT_TRUE(ClosedWithin(port->Socket, std::chrono::seconds(10)));
  // Uses Send directly: SendLine would return the send's error at once, and the read that must
  // still report the reset would not take place.
  EXPECT_EQ(port->Send("NOOP\r\n", 6, 0, true), 10054);
  EXPECT_EQ(port->WaitLine(), 10054);
  EXPECT_EQ(MessageOf(*port), "[10054] Connection reset by peer");
  EXPECT_EQ(port->DisconnectCode, 10054);
  EXPECT_FALSE(port->IsConnected());
}

// One reply may take kMaxReplySize bytes (its lines, each with its line end), counted
// from the SendLine that awaits it through the WaitLines that read on in it. One byte
// more ends the wait with 303 and closes the connection; the next reply counts anew.
TEST_F(LinePort, OneReplyIsBounded) {
  const struct {
    const char* name;
    std::size_t over;
    int code;
  } cases[] = {{"exactly the bound", 0, 0}, {"one byte more", 1, 303}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string reply;
    while (reply.size() + 2000 < CIPPortMsg::kMaxReplySize) reply += "220-" + std::string(994, 'a') + "\r\n";
    // Full lines are 4 + 994 + 2 = 1000 bytes, and the loop stops at 64000. The last line gets
    // 65536 - 64000 - 6 = 1530 letters, so with its code, blank and line end it adds 1536 and the
    // reply is exactly 65536 bytes, or 65537 with one over.
    const std::string last = "220 " + std::string(CIPPortMsg::kMaxReplySize - reply.size() - 6 + c.over, 'z');
    reply += last + "\r\n";
    ScriptedPeer peer({Send(reply), ExpectLine(), Send("250 next\r\n")});
    ASSERT_EQ(Connect(peer), 0);
    // Sends nothing, but sets the count back to 0 for the reply that the following waits read on
    // in.
    int code = port->SendLine(nullptr, nullptr, nullptr);
    while (code == 0 && ReplyOf(*port) != last) code = port->WaitLine();
    EXPECT_EQ(code, c.code);
    if (c.code == 0) {
      // The reply before filled the bound completely, so this one can only pass if the count
      // starts again with the new SendLine.
      EXPECT_EQ(port->SendLine("NOOP", nullptr, "\r\n"), 0);
      EXPECT_EQ(ReplyOf(*port), "250 next");
    } else {
      EXPECT_EQ(MessageOf(*port), "The server's reply is too long (more than 65536 bytes).");
      EXPECT_FALSE(port->IsConnected());
      EXPECT_EQ(port->Socket, msg::INVALID_SOCKET);
    }
    port->Connect(false, 0);
  }
}

// Where the connection's traffic does not move the deadline, a reply is timed as a
// whole from the SendLine that awaits it: lines that keep coming without its last
// line do not restart the wait.
TEST_F(LinePort, AReplyIsTimedAsAWholeWhereTrafficDoesNotMoveTheDeadline) {
  std::vector<tmtest::PeerStep> drip;
  // The final line leaves after 8 * 250 = 2000 ms, twice the timeout, yet no gap comes near 1 s.
  // If each line restarted the deadline, the reply would complete with 0.
  for (int i = 0; i < 8; ++i) {
    drip.push_back(Send("220-line " + std::to_string(i) + "\r\n"));
    drip.push_back(Pause(250));
  }
  drip.push_back(Send("220 end\r\n"));
  ScriptedPeer peer(drip);
  port->TrafficMovesDeadline = false;
  port->SetTimeout(1);
  ASSERT_EQ(Connect(peer), 0);
  const auto t0 = msg::GetTickCount64();
  // Even without a command this sets the deadline, since TrafficMovesDeadline is off. The
  // WaitLines after it leave it alone.
  int code = port->SendLine(nullptr, nullptr, nullptr);
  while (code == 0 && ReplyOf(*port) != "220 end") code = port->WaitLine();
  const auto took = msg::GetTickCount64() - t0;
  EXPECT_EQ(code, 301);
  EXPECT_EQ(MessageOf(*port), "Timeout.");
  EXPECT_GE(took, 950u);
  EXPECT_LT(took, 1600u);
}

}  // namespace
