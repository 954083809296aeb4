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
#include "tests/support/EndlessReply.h"
#include "tests/support/ScriptedPeer.h"

namespace {

using Kivlib::TkivFileMailerS;
using tmtest::ExpectLine;
using tmtest::PeerStep;
using tmtest::ScriptedPeer;
using tmtest::Send;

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

using tmtest::EndlessReply;

class SmtpEndlessReply : public ::testing::TestWithParam<EndlessReply> {};

// The greeting, or the reply to EHLO, never ends.
TEST_P(SmtpEndlessReply, FailsSoonAndHoldsLittle) {
  const EndlessReply& e = GetParam();
  std::vector<PeerStep> script;
  if (e.toCommand) script = {Send("220 hi\r\n"), ExpectLine()};
  for (const PeerStep& step : tmtest::EndlessSteps(e, e.toCommand ? "250" : "220")) script.push_back(step);
  ScriptedPeer peer(script);
  auto mailer = Mailer(peer.Port(), e.timeout);
  tmtest::PeakMemory peak;
  const auto start = std::chrono::steady_clock::now();
  std::string text;
  const int code = SendCode(*mailer, &text);
  EXPECT_LT(std::chrono::steady_clock::now() - start, tmtest::EndlessTimeLimit(e));
  EXPECT_EQ(code, e.code) << text;
  EXPECT_EQ(text, e.code == 303 ? tmtest::kReplyTooLongResult : "301: Timeout.");
  // Past the bound the connection is closed; a time-out leaves it as it is.
  if (e.code == 303) {
    EXPECT_FALSE(mailer->Connected());
  }
  tmtest::ExpectHeldLittle(peer, peak, e.code == 303);
}

INSTANTIATE_TEST_SUITE_P(Mail, SmtpEndlessReply, ::testing::ValuesIn(tmtest::kEndlessReplies),
                         [](const ::testing::TestParamInfo<EndlessReply>& info) {
                           return std::string(info.param.name);
                         });

// A long EHLO reply within the bound is read whole, and a message that a slow server
// takes longer than the time-out to read (over 3 s against 2 s) still goes: what leaves
// moves the deadline.
TEST(SmtpLongReply, ALongEhloAndASlowlyReadMessageGoThrough) {
  std::string ehlo = "250-mail.example greets client.example\r\n";
  while (ehlo.size() + 40 < CIPPortMsg::kMaxReplySize) ehlo += "250-X-EXTENSION-WITH-A-RATHER-LONG-NAME\r\n";
  ehlo += "250 HELP\r\n";
  ASSERT_LE(ehlo.size(), CIPPortMsg::kMaxReplySize);
  ScriptedPeer peer({Send("220 hi\r\n"), ExpectLine(), Send(ehlo), ExpectLine(), Send("250 reset\r\n"), ExpectLine(),
                     Send("250 from\r\n"), ExpectLine(), Send("250 to\r\n"), ExpectLine(), Send("354 go\r\n"),
                     tmtest::ReadAtRate(100000)});
  auto mailer = Mailer(peer.Port(), 10);
  mailer->Config("OutBufferSize=4096");
  mailer->Connect();  // the greeting and EHLO
  std::string body;
  for (int i = 0; body.size() < 320000; ++i) body += "Line " + std::to_string(i) + " of the report\r\n";
  mailer->SetMessageText(body);
  mailer->SetTimeout(2);
  std::string text;
  const auto start = std::chrono::steady_clock::now();
  // The server never answers the message's end: the send itself must not time out.
  EXPECT_EQ(SendCode(*mailer, &text), 301) << text;
  EXPECT_GT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3)) << "ended too early";
  // Everything had left before the wait for the verdict began.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (peer.Received().find("\r\n.\r\n") == std::string::npos && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const std::string wire = peer.Received();
  EXPECT_NE(wire.find(body + "\r\n.\r\n"), std::string::npos) << "the message did not go whole";
}

}  // namespace
