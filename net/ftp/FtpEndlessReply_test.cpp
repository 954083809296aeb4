// A server whose reply never ends: one line without an end, or lines that never
// close the reply, at full speed or dripping. The action fails with a clear text (the
// reply is too long) or at the time-out, the connection is closed, and the client
// holds little whatever the server keeps sending. Long replies within the bound, and
// transfers that take longer than the time-out while their bytes flow, still work.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "net/core/IPPortMsg.h"
#include "net/ftp/FtpTestUtil.h"
#include "tests/support/PeakMemory.h"
#include "tests/support/ScriptedPeer.h"
#include "tests/support/fixtures.h"

namespace {

using ftptest::After;
using ftptest::Client;
using ftptest::CodeOf;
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

std::string PasvReply(int port) {
  return "227 Entering Passive Mode (127,0,0,1," + std::to_string(port / 256) + "," + std::to_string(port % 256) +
         ")\r\n";
}

struct Endless {
  const char* name;
  bool list;  // the flood answers LIST (after the log-on); else it is the greeting
  std::vector<PeerStep> reply;
  int timeout;
  int code;
  const char* text;
};

void PrintTo(const Endless& e, std::ostream* os) { *os << e.name; }

const char* const kTooLong = "303: The server's reply is too long (more than 65536 bytes).";

const Endless kEndless[] = {
    {"greeting_without_line_end", false, {Send("220 "), Flood(std::string(4096, 'x'), 0, kFlood)}, 10, 303, kTooLong},
    {"greeting_lines_without_end", false, {Flood(Times("220-welcome\r\n", 300), 0, kFlood)}, 10, 303, kTooLong},
    {"list_lines_without_end", true, {Flood(Times("150-here it comes\r\n", 200), 0, kFlood)}, 10, 303, kTooLong},
    {"list_line_without_end", true, {Send("150 "), Flood(std::string(4096, 'y'), 0, kFlood)}, 10, 303, kTooLong},
    // A line every 100 ms: little data, but the reply never ends. 5 s of it at most.
    {"greeting_lines_dripping", false, {Flood("220-still here\r\n", 100, 50 * 16)}, 1, 301, "301: Timeout"},
    {"list_lines_dripping", true, {Flood("150-still here\r\n", 100, 50 * 16)}, 1, 301, "301: Timeout"},
};

class FtpEndlessReply : public ::testing::TestWithParam<Endless> {};

TEST_P(FtpEndlessReply, FailsSoonClosesAndHoldsLittle) {
  const Endless& e = GetParam();
  ScriptedPeer data({});
  std::vector<PeerStep> script = e.reply;
  if (e.list) {
    script = After({ExpectLine(), Send(PasvReply(data.Port())), ExpectLine()});
    script.insert(script.end(), e.reply.begin(), e.reply.end());
  }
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
        if (e.list) client.ftp.ListDirectory();
      },
      &text);
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(code, e.code) << text;
  EXPECT_EQ(text, e.text);
  // At once for a flood; at the time-out (not later) for a drip.
  EXPECT_LT(took, std::chrono::seconds(e.code == 301 ? e.timeout + 2 : 5));
  EXPECT_FALSE(client.ftp.Connected());
  for (int i = 0; i < 300 && !control.Finished(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(control.Finished()) << "the connection stayed open";
  EXPECT_LT(control.Flooded(), 16u << 20);
  EXPECT_LT(peak.Growth(), 16u << 20);
}

INSTANTIATE_TEST_SUITE_P(Ftp, FtpEndlessReply, ::testing::ValuesIn(kEndless),
                         [](const ::testing::TestParamInfo<Endless>& info) { return std::string(info.param.name); });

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
