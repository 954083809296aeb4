// A server whose reply never ends: one line without an end, or lines that never
// close the reply, at full speed or dripping. The action fails with a clear text (the
// reply is too long) or at the time-out, the connection is closed, and the client
// holds little whatever the server keeps sending. Long replies within the bound, and
// transfers that take longer than the time-out while their bytes flow, still work.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "net/core/IPPortMsg.h"
#include "net/ftp/FtpTestUtil.h"
#include "tests/support/EndlessReply.h"
#include "tests/support/FtpServer.h"
#include "tests/support/FtpTestCert.h"
#include "tests/support/ScriptedPeer.h"
#include "tests/support/fixtures.h"

namespace {

using ftptest::After;
using ftptest::Client;
using ftptest::CodeOf;
using ftptest::PasvReply;
using tmtest::ExpectLine;
using tmtest::PeerStep;
using tmtest::ScriptedPeer;
using tmtest::Send;

using tmtest::EndlessReply;
using tmtest::FtpFault;
using tmtest::FtpServer;

class FtpEndlessReply : public ::testing::TestWithParam<EndlessReply> {};

// The greeting, or the reply to LIST (after the log-on and PASV), never ends.
TEST_P(FtpEndlessReply, FailsSoonClosesAndHoldsLittle) {
  const EndlessReply& e = GetParam();
  ScriptedPeer data({});
  std::vector<PeerStep> script;
  if (e.toCommand) script = After({ExpectLine(), Send(PasvReply(data.Port())), ExpectLine()});
  for (const PeerStep& step : tmtest::EndlessSteps(e, e.toCommand ? "150" : "220")) script.push_back(step);
  ScriptedPeer control(script);
  Client client;
  client.To("127.0.0.1", control.Port());
  client.ftp.SetTimeout(e.timeout);
  tmtest::PeakMemory peak;
  const auto start = std::chrono::steady_clock::now();
  std::string text;
  const int code = CodeOf(
      [&] {
        client.ftp.Logon();
        if (e.toCommand) client.ftp.ListDirectory();
      },
      &text);
  EXPECT_LT(std::chrono::steady_clock::now() - start, tmtest::EndlessTimeLimit(e));
  EXPECT_EQ(code, e.code) << text;
  EXPECT_EQ(text, e.code == 303 ? tmtest::kReplyTooLongResult : "301: Timeout");
  EXPECT_FALSE(client.ftp.Connected());
  tmtest::ExpectHeldLittle(control, peak, true);
}

INSTANTIATE_TEST_SUITE_P(Ftp, FtpEndlessReply, ::testing::ValuesIn(tmtest::kEndlessReplies),
                         [](const ::testing::TestParamInfo<EndlessReply>& info) {
                           return std::string(info.param.name);
                         });

// A reply past the bound closes the connection; the next action logs on again with
// nothing of the old connection left and goes through at once, plain and under
// explicit TLS (where the long reply's lines were decrypted ahead of the close).
class FtpReplyTooLong : public TlsTrustTest, public ::testing::WithParamInterface<FtpServer::Tls> {};

TEST_P(FtpReplyTooLong, TheNextActionLogsOnAgainAndGoesThroughAtOnce) {
  std::string feat;
  while (feat.size() < CIPPortMsg::kMaxReplySize + 8000) feat += "211- X-FEATURE-WITH-A-RATHER-LONG-NAME-00\r\n";
  feat += "211 End";
  tmtest::TempDir root;
  FtpServer::Options o;
  o.root = root.path();
  o.tls = GetParam();
  if (o.tls != FtpServer::Tls::None) tmtest::ServeTestCertificate(o);
  o.faults = {FtpFault::Reply("FEAT", 1, feat)};
  FtpServer server(o);
  Client client;
  client.To(server.Host(), server.Port());
  client.ftp.SetSSLStartMode(o.tls == FtpServer::Tls::None ? sslNone : sslExplicit);
  client.ftp.SetTimeout(10);
  client.ftp.Logon();
  std::string text;
  EXPECT_EQ(CodeOf([&] { client.ftp.SetCommand("FEAT"); }, &text), 303) << text;
  EXPECT_FALSE(client.ftp.Connected());
  for (int action = 0; action < 2; ++action) {
    SCOPED_TRACE(action);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(CodeOf([&] { client.ftp.ListDirectoryLong(); }, &text), 0) << text;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  }
  EXPECT_EQ(server.Commands("USER").size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(Ftp, FtpReplyTooLong, ::testing::Values(FtpServer::Tls::None, FtpServer::Tls::Explicit),
                         [](const ::testing::TestParamInfo<FtpServer::Tls>& info) {
                           return std::string(info.param == FtpServer::Tls::None ? "plain" : "explicit_tls");
                         });

// Long replies within the bound are read whole: a multi-line FEAT of nearly 64 KiB,
// and a long preliminary line before a listing.
TEST(FtpLongReply, RepliesWithinTheBoundAreRead) {
  std::string feat = "211-Features:\r\n";
  while (feat.size() + 40 < CIPPortMsg::kMaxReplySize) feat += " X-FEATURE-WITH-A-RATHER-LONG-NAME-00\r\n";
  feat += "211 End\r\n";
  ASSERT_LE(feat.size(), CIPPortMsg::kMaxReplySize);
  ScriptedPeer data({Send("one\r\ntwo\r\n"), tmtest::Close()});
  const std::string opening = "150 Opening data connection for " + std::string(8000, 'n') + "\r\n";
  ScriptedPeer control(After({ExpectLine(), Send(feat), ExpectLine(), Send(PasvReply(data.Port())), ExpectLine(),
                              Send(opening), tmtest::Pause(200), Send("226 Done.\r\n")}));
  Client client;
  client.To("127.0.0.1", control.Port());
  client.ftp.Logon();
  client.ftp.SetCommand("FEAT");
  EXPECT_EQ(client.ftp.LastReply(), "211 End");
  std::string text;
  EXPECT_EQ(CodeOf([&] { client.ftp.ListDirectory(); }, &text), 0) << text;
  ASSERT_EQ(client.entries.size(), 2u);
  EXPECT_EQ(client.entries[1].FileName, "two");
}

// A download that takes longer than the time-out goes through while its bytes flow.
TEST(FtpLongReply, ATransferLongerThanTheTimeoutGoesThroughWhileBytesFlow) {
  tmtest::TempDir local;
  std::vector<PeerStep> slow;
  for (int i = 0; i < 10; ++i) {
    slow.push_back(Send(std::string(1000, static_cast<char>('a' + i))));
    slow.push_back(tmtest::Pause(300));
  }
  slow.push_back(tmtest::Close());
  ScriptedPeer data(slow);
  ScriptedPeer control(After({ExpectLine(), Send(PasvReply(data.Port())), ExpectLine(), Send("150 Sending.\r\n"),
                              tmtest::Pause(3300), Send("226 Done.\r\n")}));
  Client client;
  client.To("127.0.0.1", control.Port());
  client.ftp.SetTimeout(2);
  const std::string file = local / "doc.rtf";
  client.ftp.SetLocalFile(file);
  client.ftp.SetRemoteFile("doc.rtf");
  const auto start = std::chrono::steady_clock::now();
  std::string text;
  EXPECT_EQ(CodeOf([&] { client.ftp.Download(); }, &text), 0) << text;
  EXPECT_GT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
  EXPECT_EQ(ftptest::ReadFile(file).size(), 10000u);
}

}  // namespace
