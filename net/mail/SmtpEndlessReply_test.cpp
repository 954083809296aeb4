// A mail server whose reply never ends: one line without an end, or lines that never
// close the reply, at full speed or dripping. Sending fails with a clear text (the
// reply is too long, and the connection is closed) or at the time-out, and the client
// holds little whatever the server keeps sending. A long reply within the bound, and
// a message that takes longer than the time-out to go out, still work.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "net/core/IPPortMsg.h"
#include "net/mail/FileMailerS.h"
#include "tests/support/PeakMemory.h"
#include "tests/support/ScriptedPeer.h"

namespace {

using Kivlib::TkivFileMailerS;
using tmtest::ExpectLine;
using tmtest::Flood;
using tmtest::PeerStep;
using tmtest::ScriptedPeer;
using tmtest::Send;

// What an endless server sends at most (a client that reads it all fails the checks).
constexpr std::size_t kFlood = 64u << 20;

std::string Times(const std::string& text, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += text;
  return out;
}

std::unique_ptr<TkivFileMailerS> Mailer(int port, int timeout) {
  auto m = std::make_unique<TkivFileMailerS>();
  m->SetMailServer("127.0.0.1");
  m->SetMailPort(port);
  m->SetSSLStartMode(sslNone);
  m->SetTimeout(timeout);
  m->Config("Hello=client.example");
  m->SetFrom("sender@example.com");
  m->SetSendTo("rcpt@example.org");
  m->SetSubject("Report");
  m->SetMessageText("Line one\r\n");
  return m;
}

// Runs Send and gives its exception's code and text (0 and "" when none).
int SendCode(TkivFileMailerS& m, std::string* text) {
  try {
    m.Send();
  } catch (const EKIVCore& e) {
    *text = e.what();
    return e.Code();
  }
  return 0;
}

struct Endless {
  const char* name;
  std::vector<PeerStep> script;
  int timeout;
  int code;
  const char* text;
};

void PrintTo(const Endless& e, std::ostream* os) { *os << e.name; }

const char* const kTooLong = "303: The server's reply is too long (more than 65536 bytes).";

const Endless kEndless[] = {
    {"greeting_without_line_end", {Send("220 "), Flood(std::string(4096, 'x'), 0, kFlood)}, 10, 303, kTooLong},
    {"greeting_lines_without_end", {Flood(Times("220-welcome\r\n", 300), 0, kFlood)}, 10, 303, kTooLong},
    {"ehlo_lines_without_end",
     {Send("220 hi\r\n"), ExpectLine(), Flood(Times("250-FEATURE\r\n", 300), 0, kFlood)}, 10, 303, kTooLong},
    {"ehlo_line_without_end",
     {Send("220 hi\r\n"), ExpectLine(), Send("250 "), Flood(std::string(4096, 'y'), 0, kFlood)}, 10, 303, kTooLong},
    // A line every 100 ms: little data, but the reply never ends. 5 s of it at most.
    {"ehlo_lines_dripping", {Send("220 hi\r\n"), ExpectLine(), Flood("250-still here\r\n", 100, 50 * 16)}, 1, 301,
     "301: Timeout."},
};

class SmtpEndlessReply : public ::testing::TestWithParam<Endless> {};

TEST_P(SmtpEndlessReply, FailsSoonAndHoldsLittle) {
  const Endless& e = GetParam();
  ScriptedPeer peer(e.script);
  auto mailer = Mailer(peer.Port(), e.timeout);
  tmtest::PeakMemory peak;
  const auto start = std::chrono::steady_clock::now();
  std::string text;
  EXPECT_EQ(SendCode(*mailer, &text), e.code) << text;
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(text, e.text);
  // At once for a flood; at the time-out (not later) for a drip.
  EXPECT_LT(took, std::chrono::seconds(e.code == 301 ? e.timeout + 2 : 5));
  if (e.code == 303) {
    EXPECT_FALSE(mailer->Connected());
    for (int i = 0; i < 300 && !peer.Finished(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(peer.Finished()) << "the connection stayed open";
  }
  EXPECT_LT(peer.Flooded(), 16u << 20);
  EXPECT_LT(peak.Growth(), 16u << 20);
}

INSTANTIATE_TEST_SUITE_P(Mail, SmtpEndlessReply, ::testing::ValuesIn(kEndless),
                         [](const ::testing::TestParamInfo<Endless>& info) { return std::string(info.param.name); });

// A long EHLO reply within the bound is read whole, and a message that a slow server
// takes longer than the time-out to read still goes: what leaves moves the deadline.
TEST(SmtpLongReply, ALongEhloAndASlowlyReadMessageGoThrough) {
  std::string ehlo = "250-mail.example greets client.example\r\n";
  while (ehlo.size() + 40 < CIPPortMsg::kMaxReplySize) ehlo += "250-X-EXTENSION-WITH-A-RATHER-LONG-NAME\r\n";
  ehlo += "250 HELP\r\n";
  ASSERT_LE(ehlo.size(), CIPPortMsg::kMaxReplySize);
  ScriptedPeer peer({Send("220 hi\r\n"), ExpectLine(), Send(ehlo), ExpectLine(), Send("250 reset\r\n"), ExpectLine(),
                     Send("250 from\r\n"), ExpectLine(), Send("250 to\r\n"), ExpectLine(), Send("354 go\r\n"),
                     tmtest::SlowRead(20)});
  auto mailer = Mailer(peer.Port(), 1);
  mailer->Config("OutBufferSize=4096");
  std::string body;
  for (int i = 0; body.size() < 150000; ++i) body += "Line " + std::to_string(i) + " of the report\r\n";
  mailer->SetMessageText(body);
  std::string text;
  const auto start = std::chrono::steady_clock::now();
  // The server never answers the message's end: the send itself must not time out.
  EXPECT_EQ(SendCode(*mailer, &text), 301) << text;
  EXPECT_GT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2)) << "ended too early";
  // Everything had left before the wait for the verdict began.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (peer.Received().find("\r\n.\r\n") == std::string::npos && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const std::string wire = peer.Received();
  EXPECT_NE(wire.find(body + "\r\n.\r\n"), std::string::npos) << "the message did not go whole";
}

}  // namespace
