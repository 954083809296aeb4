// The SMTP session against a scripted peer: exact bytes on the wire.
#include "net/mail/FileMailerS.h"
#include "net/mail/MailTestUtil.h"
#include "tests/support/ScriptedPeer.h"
#include "platform/fs.h"
#include "tests/support/fixtures.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using mailtest::CodeOf;
using Kivlib::TkivFileMailerS;
using tmtest::ExpectLine;
using tmtest::ScriptedPeer;
using tmtest::TempDir;

// Every PITrail as "<direction> <text>".
struct Session {
  // The mailer is held by pointer, and its handlers below capture this Session's address, so a
  // Session must stay where it was constructed: moving one would leave the handlers writing into
  // the old object.
  std::unique_ptr<TkivFileMailerS> mailer = std::make_unique<TkivFileMailerS>();
  std::vector<std::string> trail;
  std::vector<std::string> errors;

  // Fixes what would otherwise vary between runs: no TLS, so the peer sees readable commands, and
  // a set Hello, so the greeting line does not depend on the machine. The time-out of 10 limits
  // how long a missing scripted reply can hold a test.
  explicit Session(int port) {
    mailer->SetMailServer("127.0.0.1");
    mailer->SetMailPort(port);
    mailer->SetSSLStartMode(sslNone);
    mailer->SetTimeout(10);
    mailer->Config("Hello=client.example");
    // In the tests below direction 0 is a command sent, 1 a reply line received and 2 a progress
    // text. Trail relies on the direction being a single digit.
    mailer->OnPITrail = [this](TkivFileMailerS&, Kivlib::TkivFileMailerSPITrailEventParams& e) {
      trail.push_back(std::to_string(e.Direction) + " " + e.Message);
    };
    mailer->OnError = [this](TkivFileMailerS&, Kivlib::TkivFileMailerSErrorEventParams& e) {
      errors.push_back(std::to_string(e.ErrorCode) + " " + e.Description);
    };
  }
  // A message with fixed date and id, so the wire is the same on every run.
  void Message(const std::string& to = "rcpt@example.org") {
    // Call this before changing single fields, since it overwrites them. The text holds a line
    // with a lone ".", so a plain send of it already exercises dot-stuffing: 25 bytes here become
    // 26 on the wire.
    mailer->SetFrom("sender@example.com");
    mailer->SetSendTo(to);
    mailer->SetSubject("Hello");
    mailer->SetMessageDate("Sat, 5 Dec 2026 10:11:12 GMT");
    mailer->SetMessageId("<1@example.com>");
    mailer->SetMessageText("Line one\r\n.\r\nLine three\r\n");
  }
  // Selects by the first character and cuts two, the digit and the blank: "1 250 ok" asked for
  // with '1' gives "250 ok".
  std::vector<std::string> Trail(char direction) const {
    std::vector<std::string> out;
    for (const auto& t : trail)
      if (t[0] == direction) out.push_back(t.substr(2));
    return out;
  }
};

// What the peer received once the client has gone.
std::string Wire(ScriptedPeer& peer) {
  // Waits at most 500 times 10 ms, about 5 seconds, then returns what has arrived even if the peer
  // is still running. Close the client's connection first, or the whole wait is spent and the
  // bytes may be incomplete.
  for (int i = 0; i < 500 && !peer.Finished(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return peer.Received();
}

// Must match the values set by Message() and the order in which the header block is written. It
// ends with the blank line, so tests can search for it and take what follows as the body.
constexpr char kHeaders[] =
    "To: rcpt@example.org\r\nFrom: sender@example.com\r\nSubject: Hello\r\n"
    "Date: Sat, 5 Dec 2026 10:11:12 GMT\r\nMessage-Id: <1@example.com>\r\n\r\n";

TEST(Smtp, EhloRefusedFallsBackToHelo) {
  // The ExpectLine steps hold each reply back until the client has sent a line, so the 500 answers
  // EHLO and the 250 answers HELO.
  ScriptedPeer peer({tmtest::Send("220 hi\r\n"), ExpectLine(), tmtest::Send("500 what\r\n"), ExpectLine(),
                     tmtest::Send("250 hello\r\n")});
  Session s(peer.Port());
  s.mailer->Connect();
  EXPECT_TRUE(s.mailer->Connected());
  EXPECT_EQ(peer.Lines(), (std::vector<std::string>{"EHLO client.example", "HELO client.example"}));
  EXPECT_EQ(s.mailer->LastReply(), "250 hello");
  s.mailer->SetConnected(false);
  EXPECT_FALSE(s.mailer->Connected());
  // Closed on the socket level: no QUIT.
  EXPECT_EQ(Wire(peer), "EHLO client.example\r\nHELO client.example\r\n");
  EXPECT_EQ(s.Trail('0'), (std::vector<std::string>{"EHLO client.example", "HELO client.example"}));
}

TEST(Smtp, OneTrailPerReplyLine) {
  // All replies arrive in one go, and the client has to take just one whole reply per command: two
  // lines for the greeting, three for EHLO, one for QUIT. Stopping at a "250-" line would leave
  // the rest to be read as the answer to QUIT.
  ScriptedPeer peer({tmtest::Send("220-first\r\n220 second\r\n250-a\r\n250-b\r\n250 c\r\n221 bye\r\n")});
  Session s(peer.Port());
  s.mailer->Connect();
  s.mailer->Disconnect();
  EXPECT_EQ(s.Trail('1'), (std::vector<std::string>{"220-first", "220 second", "250-a", "250-b", "250 c", "221 bye"}));
  EXPECT_EQ(s.Trail('2').front(), "Connecting to mail server.");
  EXPECT_EQ(Wire(peer), "EHLO client.example\r\nQUIT\r\n");
  EXPECT_FALSE(s.mailer->Connected());
}

TEST(Smtp, AuthLoginAndCramMd5) {
  {
    // The two 334 lines each ask for one value; the user goes out first and the password second,
    // each on a line of its own in base64.
    ScriptedPeer peer({tmtest::Send("220 hi\r\n250 ok\r\n334 VXNlcm5hbWU6\r\n334 UGFzc3dvcmQ6\r\n235 ok\r\n")});
    Session s(peer.Port());
    s.mailer->SetUser("tim");
    s.mailer->SetPassword("secret");
    s.mailer->Connect();
    s.mailer->SetConnected(false);
    EXPECT_EQ(Wire(peer), "EHLO client.example\r\nAUTH LOGIN\r\ndGlt\r\nc2VjcmV0\r\n");
    // The password never shows in the trail.
    for (const auto& t : s.trail) EXPECT_EQ(t.find("c2VjcmV0"), std::string::npos);
  }
  {
    // The challenge and answer of RFC 2195.
    ScriptedPeer peer({tmtest::Send("220 hi\r\n250 ok\r\n"
                                    "334 PDE4OTYuNjk3MTcwOTUyQHBvc3RvZmZpY2UucmVzdG9uLm1jaS5uZXQ+\r\n235 ok\r\n")});
    Session s(peer.Port());
    s.mailer->SetUser("tim");
    s.mailer->SetPassword("tanstaaftanstaaf");
    // With this mechanism a single line answers the challenge, carrying the user and a digest
    // keyed with the password, so the password itself does not go over the wire.
    s.mailer->SetAuthMechanism(amCRAMMD5);
    s.mailer->Connect();
    s.mailer->SetConnected(false);
    EXPECT_EQ(Wire(peer), "EHLO client.example\r\nAUTH CRAM-MD5\r\ndGltIGI5MTNhNjAyYzdlZGE3YTQ5NWI0ZTZlNzMzNGQzODkw\r\n");
  }
  // A challenge line without a blank, or with nothing after it, is refused.
  for (const char* reply : {"334\r\n", "334 \r\n", "334 ===\r\n"}) {
    // The peer sends nothing after the bad challenge, and the wire below ends at the AUTH line:
    // the client gives up with 161 instead of sending an answer computed from an empty challenge.
    ScriptedPeer peer({tmtest::Send(std::string("220 hi\r\n250 ok\r\n") + reply)});
    Session s(peer.Port());
    s.mailer->SetUser("tim");
    s.mailer->SetPassword("pw");
    s.mailer->SetAuthMechanism(amCRAMMD5);
    EXPECT_EQ(CodeOf([&] { s.mailer->Connect(); }), 161) << reply;
    s.mailer->SetConnected(false);
    EXPECT_EQ(Wire(peer), "EHLO client.example\r\nAUTH CRAM-MD5\r\n") << reply;
  }
}

TEST(Smtp, SenderLines) {
  // A display name is dropped and the bare address put in angle brackets; a non-empty ReturnPath
  // takes the place of From. A From that starts with the bell character "\a" is sent as it stands
  // after that character, without brackets.
  const struct {
    const char* from;
    const char* returnPath;
    const char* line;
  } cases[] = {
      {"a@example.com", "", "MAIL FROM: <a@example.com>"},
      {"<a@example.com>", "", "MAIL FROM: <a@example.com>"},
      {"Ann Smith <a@example.com>", "", "MAIL FROM: <a@example.com>"},
      {"Ann Smith <a@example.com>", "bounce@example.com", "MAIL FROM: <bounce@example.com>"},
      {"\aanything goes", "", "MAIL FROM: anything goes"},
  };
  for (const auto& c : cases) {
    // The 550 answers MAIL, so the session stops right after the line under test. The expected
    // wire has no QUIT: a send that fails here closes the connection without one.
    ScriptedPeer peer({tmtest::Send("220 hi\r\n250 ok\r\n250 reset\r\n550 no\r\n221 bye\r\n")});
    Session s(peer.Port());
    s.Message();
    s.mailer->SetFrom(c.from);
    s.mailer->Config(std::string("ReturnPath=") + c.returnPath);
    EXPECT_EQ(CodeOf([&] { s.mailer->Send(); }), 161);
    EXPECT_EQ(Wire(peer), std::string("EHLO client.example\r\nRSET\r\n") + c.line + "\r\n") << c.from;
  }
}

TEST(Smtp, RecipientLists) {
  // A comma inside quotes or a comment does not split the list, nor do ">" and "(" inside quotes
  // or an escaped "<" count as syntax. Blanks around an address are trimmed, and the trailing
  // comma yields no empty address.
  const struct {
    const char* list;
    std::vector<std::string> addresses;
  } cases[] = {
      {"\"Smith, John\" <js@example.org>, bob@example.org (Bob, the builder)", {"js@example.org", "bob@example.org"}},
      {"\"a>b (c\" <c@example.org>", {"c@example.org"}},
      {"  x@example.org ,y@example.org,", {"x@example.org", "y@example.org"}},
      {"(lead) z@example.org", {"z@example.org"}},
      {"name \\<not\\> <w@example.org>", {"w@example.org"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> seen;
    // The address comes as a pointer and a length, so it is copied with both. Returning 0 keeps
    // the walk going; another value would end it at that address.
    ForEachRecipient(c.list, static_cast<std::uint32_t>(std::strlen(c.list)), [&](const char* a, std::uint32_t n) {
      seen.emplace_back(a, n);
      return 0;
    });
    EXPECT_EQ(seen, c.addresses) << c.list;
  }
  // On the wire, through the header-form setter.
  ScriptedPeer peer({tmtest::Send("220 hi\r\n250 ok\r\n250 reset\r\n250 from\r\n250 a\r\n250 b\r\n554 stop\r\n")});
  Session s(peer.Port());
  s.Message(cases[0].list);
  EXPECT_EQ(CodeOf([&] { s.mailer->Send(); }), 161);
  EXPECT_EQ(Wire(peer),
            "EHLO client.example\r\nRSET\r\nMAIL FROM: <sender@example.com>\r\n"
            "RCPT TO:<js@example.org>\r\nRCPT TO:<bob@example.org>\r\nDATA\r\n");
}

TEST(Smtp, WholeMessageOnTheWire) {
  ScriptedPeer peer({tmtest::Send("220 hi\r\n250 ok\r\n250 reset\r\n250 from\r\n250 to\r\n354 go\r\n250 queued\r\n221 bye\r\n")});
  Session s(peer.Port());
  s.Message();
  std::vector<int> transfers;
  int starts = 0, ends = 0;
  s.mailer->OnTransfer = [&](TkivFileMailerS&, Kivlib::TkivFileMailerSTransferEventParams& e) {
    transfers.push_back(e.BytesTransferred);
  };
  s.mailer->OnStartTransfer = [&](TkivFileMailerS&, Kivlib::TkivFileMailerSStartTransferEventParams&) { ++starts; };
  s.mailer->OnEndTransfer = [&](TkivFileMailerS&, Kivlib::TkivFileMailerSEndTransferEventParams&) { ++ends; };
  s.mailer->Send();
  // The end of data is sent as CR LF "." CR LF whatever the text ends with. This text already ends
  // in CR LF, so an empty line appears before the final dot.
  EXPECT_EQ(Wire(peer), std::string("EHLO client.example\r\nRSET\r\nMAIL FROM: <sender@example.com>\r\n"
                                    "RCPT TO:<rcpt@example.org>\r\nDATA\r\n") +
                            kHeaders + "Line one\r\n..\r\nLine three\r\n\r\n.\r\nQUIT\r\n");
  EXPECT_EQ(starts, 1);
  EXPECT_EQ(ends, 1);
  ASSERT_FALSE(transfers.empty());
  // The last report covers the stuffed text without headers or final dot: 10 bytes for "Line one",
  // 4 for the doubled dot line and 12 for "Line three" make 26.
  EXPECT_EQ(transfers.back(), 26);
  // After Send: the text is gone, the connection is down.
  EXPECT_EQ(s.mailer->MessageText(), "");
  EXPECT_FALSE(s.mailer->Connected());
}

TEST(Smtp, BareLineEndsCannotEndTheDataEarly) {
  ScriptedPeer peer({tmtest::Send("220 hi\r\n250 ok\r\n250 reset\r\n250 from\r\n250 to\r\n354 go\r\n250 queued\r\n221 bye\r\n")});
  Session s(peer.Port());
  s.Message();
  // Three dots start a line here: one after a bare LF, one after a bare CR and one after CR LF at
  // the very end. Each must be doubled and each bare line end made CR LF, or a server could take
  // one of them for the end of the message.
  s.mailer->SetMessageText("a\n.\nb\r.\r\nc\r\n.");
  s.mailer->Send();
  const std::string wire = Wire(peer);
  const std::size_t data = wire.find(kHeaders);
  ASSERT_NE(data, std::string::npos);
  EXPECT_EQ(wire.substr(data + std::strlen(kHeaders)), "a\r\n..\r\nb\r\n..\r\nc\r\n..\r\n.\r\nQUIT\r\n");
}

TEST(Smtp, RefusedBccIsReportedRefusedToIsFatal) {
  {
    ScriptedPeer peer({tmtest::Send("220 hi\r\n250 ok\r\n250 reset\r\n250 from\r\n250 to\r\n550 no bcc\r\n354 go\r\n"
                                    "250 queued\r\n221 bye\r\n")});
    Session s(peer.Port());
    s.Message();
    s.mailer->SetBCc("hidden@example.org");
    s.mailer->Send();
    // The refusal of the hidden recipient reaches OnError, while Send returns normally; the final
    // dot on the wire shows that the message still went to the other recipient.
    EXPECT_EQ(s.errors, (std::vector<std::string>{"161 550 no bcc"}));
    EXPECT_NE(Wire(peer).find("\r\n.\r\nQUIT\r\n"), std::string::npos);
  }
  {
    ScriptedPeer peer({tmtest::Send("220 hi\r\n250 ok\r\n250 reset\r\n250 from\r\n550 no such user\r\n")});
    Session s(peer.Port());
    s.Message("a@example.org, b@example.org");
    try {
      s.mailer->Send();
      FAIL();
    } catch (const EKIVCore& e) {
      EXPECT_EQ(e.Code(), 161);
      EXPECT_STREQ(e.what(), "161: 550 no such user");
    }
    EXPECT_EQ(Wire(peer), "EHLO client.example\r\nRSET\r\nMAIL FROM: <sender@example.com>\r\nRCPT TO:<a@example.org>\r\n");
  }
}

TEST(Smtp, DropAfterFirstRecipientSendsNothingMore) {
  // The four lines read are EHLO, RSET, MAIL and the first RCPT; the peer then closes without
  // answering the last. A lost connection must stop all the lists, even BCc, where a mere refusal
  // is tolerated.
  ScriptedPeer peer({tmtest::Send("220 hi\r\n250 ok\r\n250 reset\r\n250 from\r\n"), ExpectLine(), ExpectLine(),
                     ExpectLine(), ExpectLine(), tmtest::Close()});
  Session s(peer.Port());
  s.Message("a@example.org, b@example.org");
  s.mailer->SetCc("c@example.org");
  s.mailer->SetBCc("d@example.org");
  EXPECT_NE(CodeOf([&] { s.mailer->Send(); }), 0);
  EXPECT_EQ(Wire(peer), "EHLO client.example\r\nRSET\r\nMAIL FROM: <sender@example.com>\r\nRCPT TO:<a@example.org>\r\n");
}

TEST(Smtp, ShortReplyLines) {
  // The third reply, "250", answers the VRFY. It has no text after its code, so SendTo, which
  // takes the result, becomes empty; reading past the code without a length check would run off
  // the line.
  ScriptedPeer peer({tmtest::Send("220 hi\r\n250 ok\r\n250\r\n25\r\n2\r\n")});
  Session s(peer.Port());
  s.mailer->SetSendTo("someone");
  s.mailer->Connect();
  s.mailer->Core().CSMTP::DoAction(CSMTP::kVerify);
  EXPECT_EQ(s.mailer->SendTo(), "");
  s.mailer->SetCommand("NOOP");
  EXPECT_EQ(s.mailer->LastReply(), "25");
  s.mailer->SetCommand("NOOP");
  EXPECT_EQ(s.mailer->LastReply(), "2");
}

TEST(Smtp, InterruptFromTransferNeverSendsTheFinalDot) {
  ScriptedPeer peer({tmtest::Send("220 hi\r\n250 ok\r\n250 reset\r\n250 from\r\n250 to\r\n354 go\r\n250 queued\r\n")});
  Session s(peer.Port());
  s.Message();
  // The text is large enough that a transfer event comes while much of it is still unsent. The
  // interrupt is raised inside that event, and a wire shorter than 200000 bytes proves the sending
  // stopped midway.
  s.mailer->SetMessageText(std::string(200000, 'x'));
  s.mailer->OnTransfer = [](TkivFileMailerS& m, Kivlib::TkivFileMailerSTransferEventParams&) { m.Interrupt(); };
  try {
    s.mailer->Send();
    FAIL();
  } catch (const EKIVCore& e) {
    EXPECT_EQ(e.Code(), 301);
  }
  EXPECT_FALSE(s.mailer->Connected());
  const std::string wire = Wire(peer);
  EXPECT_EQ(wire.find("\r\n.\r\n"), std::string::npos);
  EXPECT_LT(wire.size(), 200000u);
  // The text is dropped after a failed send as well as after a good one, and the mailer is idle
  // again, so the interrupt request does not outlive the action.
  EXPECT_EQ(s.mailer->MessageText(), "");
  EXPECT_TRUE(s.mailer->Idle());
}

TEST(Smtp, SecondActionInsideARunningOneIsBusy) {
  ScriptedPeer peer({tmtest::Send("220 hi\r\n250 ok\r\n250 noop\r\n250 reset\r\n250 from\r\n250 to\r\n354 go\r\n"
                                  "250 queued\r\n")});
  Session s(peer.Port());
  s.Message();
  std::vector<int> codes;
  // Replaces the Session's own trail handler, so s.trail stays empty here. Each command sent
  // triggers three nested calls, and CodeOf catches their exceptions so that they do not disturb
  // the running action.
  s.mailer->OnPITrail = [&](TkivFileMailerS& m, Kivlib::TkivFileMailerSPITrailEventParams& e) {
    if (e.Direction != 0) return;
    codes.push_back(CodeOf([&] { m.Connect(); }));
    codes.push_back(CodeOf([&] { m.Send(); }));
    codes.push_back(CodeOf([&] { m.SetCommand("NOOP"); }));
  };
  s.mailer->Connect();
  // Connect's own EHLO has already filled the list, so it is emptied to leave three codes for the
  // single NOOP line.
  codes.clear();
  // The raw command counts as running.
  s.mailer->SetCommand("NOOP");
  EXPECT_EQ(codes, (std::vector<int>{166, 166, 166}));
  codes.clear();
  // Send on the open connection; it closes it afterwards without QUIT.
  s.mailer->Send();
  // Send closes the connection although Connect opened it. The number of codes is left open
  // because it grows with the command lines of the transaction; each must be 166.
  EXPECT_FALSE(s.mailer->Connected());
  EXPECT_EQ(Wire(peer).find("QUIT"), std::string::npos);
  ASSERT_FALSE(codes.empty());
  for (int c : codes) EXPECT_EQ(c, 166);
}

TEST(Smtp, PlaintextAfterTheStartTlsReplyFails) {
  // The extra line arrives in clear together with the 220. Kept in the buffer, it would be read as
  // the reply to the first command inside TLS, so Connect has to fail; the wire shows that not
  // even a handshake was begun.
  ScriptedPeer peer({tmtest::Send("220 hi\r\n250 ok\r\n220 go ahead\r\n250 injected\r\n")});
  Session s(peer.Port());
  s.mailer->SetSSLStartMode(sslExplicit);
  EXPECT_EQ(CodeOf([&] { s.mailer->Connect(); }), 161);
  EXPECT_FALSE(s.mailer->Connected());
  EXPECT_EQ(Wire(peer), "EHLO client.example\r\nSTARTTLS\r\n");
}

TEST(Smtp, ExplicitModeRefusedStartTlsNeverFallsBack) {
  ScriptedPeer peer({tmtest::Send("220 hi\r\n250 ok\r\n502 not here\r\n")});
  Session s(peer.Port());
  s.mailer->SetSSLStartMode(sslExplicit);
  EXPECT_EQ(CodeOf([&] { s.mailer->Connect(); }), 161);
  EXPECT_EQ(s.mailer->LastReply(), "502 not here");
  // The refusal closed the connection: nothing can follow on it in clear.
  EXPECT_FALSE(s.mailer->Connected());
  EXPECT_EQ(Wire(peer), "EHLO client.example\r\nSTARTTLS\r\n");
}

// A message sent after the refusal never goes over the refused connection: the
// peer (which would take every command) sees nothing after STARTTLS, and the send
// fails on the new connection it tries, which this one-connection peer never greets.
TEST(Smtp, SendAfterARefusedStartTlsSendsNothingInClear) {
  // The script goes on with good replies for a whole transaction, so a client that carried on in
  // clear would succeed and its commands would show up in the wire check.
  std::vector<tmtest::PeerStep> script = {tmtest::Send("220 hi\r\n"), ExpectLine(), tmtest::Send("250 ok\r\n"),
                                          ExpectLine(), tmtest::Send("502 not here\r\n")};
  for (const char* reply : {"250 reset\r\n", "250 from\r\n", "250 to\r\n", "354 go\r\n"}) {
    script.push_back(ExpectLine());
    script.push_back(tmtest::Send(reply));
  }
  ScriptedPeer peer(script);
  Session s(peer.Port());
  s.mailer->SetSSLStartMode(sslExplicit);
  s.mailer->SetUser("tim");
  s.mailer->SetPassword("secret");
  s.Message();
  EXPECT_EQ(CodeOf([&] { s.mailer->Connect(); }), 161);
  // The second connection gets no greeting, so Send waits for the full time-out; a short one keeps
  // the test quick.
  s.mailer->SetTimeout(1);
  EXPECT_NE(CodeOf([&] { s.mailer->Send(); }), 0);
  EXPECT_FALSE(s.mailer->Connected());
  EXPECT_EQ(Wire(peer), "EHLO client.example\r\nSTARTTLS\r\n");
}

// The message file goes out in blocks of 16384 bytes; a "." and a CR LF cut by a
// block's edge are stuffed and kept whole.
TEST(Smtp, MessageFileBlockEdges) {
  TempDir dir;
  // The CR is the last byte of the first block and its LF the first of the second. Whether a CR
  // came just before must carry over, or that LF would be taken for a bare one and written as
  // another CR LF.
  std::string content(16383, 'a');
  content += "\r\n.x\r\n";                        // CR at byte 16383, its LF in the next block
  // The second block already holds LF, ".x" and CR LF, 5 bytes; 16378 letters and the LF fill it
  // to exactly 16384. The next "." thus opens the third block and is doubled only if the start of
  // a line is remembered across the edge.
  content += std::string(16384 - 6, 'b') + "\n";  // a bare LF ends the second block
  content += ".\rend";
  const std::string file = dir.Write("body.txt", content);
  ScriptedPeer peer({tmtest::Send("220 hi\r\n250 ok\r\n250 reset\r\n250 from\r\n250 to\r\n354 go\r\n250 queued\r\n221 bye\r\n")});
  Session s(peer.Port());
  s.Message();
  // With an empty text the data consists of the file alone, so the bytes after the headers can be
  // compared exactly.
  s.mailer->SetMessageText("");
  Kivlib::CFileMailerS& core = s.mailer->Core();
  core.MessageFile.SetText(file.c_str());
  ASSERT_EQ(core.CSMTP::DoAction(CSMTP::kSendMail), 0) << core.CCore::Message.Data();
  const std::string wire = Wire(peer);
  const std::size_t data = wire.find(kHeaders);
  ASSERT_NE(data, std::string::npos);
  const std::string expected = std::string(16383, 'a') + "\r\n..x\r\n" + std::string(16384 - 6, 'b') + "\r\n" +
                               "..\r\nend\r\n.\r\nQUIT\r\n";
  EXPECT_EQ(wire.substr(data + std::strlen(kHeaders)), expected);
}

TEST(Smtp, HeaderInjectionIsRefusedBeforeMail) {
  // The values cover CR LF, a bare LF, a bare CR and, in OtherHeaders, a blank line, which would
  // end the header block and turn the rest into body.
  const struct {
    const char* field;
    std::string value;
  } cases[] = {
      {"ReadReceiptTo", "a@example.org\r\nBcc: victim@example.org"},
      {"DeliveryNotificationTo", "a@example.org\nX: y"},
      {"MessageId", "<1@x>\rX: y"},
      {"OtherHeaders", "X-A: 1\r\n\r\nbody smuggled"},
  };
  for (const auto& c : cases) {
    ScriptedPeer peer({tmtest::Send("220 hi\r\n250 ok\r\n221 bye\r\n")});
    Session s(peer.Port());
    auto prepare = [&] {
      s.Message();
      const std::string f = c.field;
      if (f == "ReadReceiptTo") s.mailer->SetReadReceiptTo(c.value);
      if (f == "DeliveryNotificationTo") s.mailer->SetDeliveryNotificationTo(c.value);
      if (f == "MessageId") s.mailer->SetMessageId(c.value);
      if (f == "OtherHeaders") s.mailer->SetOtherHeaders(c.value);
    };
    prepare();
    try {
      s.mailer->Send();
      ADD_FAILURE() << c.field;
    } catch (const EKIVCore& e) {
      EXPECT_EQ(e.Code(), 10022);
      EXPECT_STREQ(e.what(), "10022: A header value may not contain CR or LF.");
    }
    EXPECT_EQ(Wire(peer).find("MAIL"), std::string::npos) << c.field;
    TempDir dir;
    // The fields are filled again because Send clears at least the text. Queueing must refuse the
    // same value and leave no file behind, since a queue file is replayed later as it was written.
    prepare();
    EXPECT_EQ(CodeOf([&] { s.mailer->Queue(dir.path()); }), 10022);
    EXPECT_TRUE(platform::ListFolder(dir.path(), "*").empty());
  }
  // Subject and addresses lose their line breaks in the setters.
  TkivFileMailerS m;
  // These setters remove line breaks instead of raising 10022, so the rest of the value stays on
  // the same header line and cannot become a header of its own.
  m.SetSubject("a\r\nBcc: x");
  EXPECT_EQ(m.Subject().find_first_of("\r\n"), std::string::npos);
  m.SetSendTo("a@example.org\r\nBcc: x");
  EXPECT_EQ(m.SendTo().find_first_of("\r\n"), std::string::npos);
}

}  // namespace
