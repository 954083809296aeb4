// A line connection against real FTP servers: greeting, multi-line replies read one
// line per wait, commands answered in step.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "net/core/IPPortMsg.h"
#include "tests/support/FtpServer.h"
#include "tests/support/fixtures.h"

namespace {

std::string ReplyOf(CIPPortMsg& p) { return std::string(p.Reply.Data(), p.Reply.Length()); }

// Reads one whole reply: lines until "NNN " with the code of the first line.
std::vector<std::string> ReadReply(CIPPortMsg& p, bool sendFirst, const char* command) {
  std::vector<std::string> lines;
  int r = sendFirst ? p.SendLine(command, nullptr, "\r\n") : p.WaitLine();
  EXPECT_EQ(r, 0);
  if (r) return lines;
  lines.push_back(ReplyOf(p));
  std::string code = lines[0].substr(0, 3);
  if (lines[0].size() > 3 && lines[0][3] == '-') {
    for (;;) {
      if (p.WaitLine() != 0) {
        ADD_FAILURE() << "reply ended early";
        break;
      }
      lines.push_back(ReplyOf(p));
      if (lines.back().rfind(code + " ", 0) == 0) break;
    }
  }
  return lines;
}

class RealServers : public ::testing::TestWithParam<tmtest::FtpServer::Kind> {};

TEST_P(RealServers, GreetingAndMultiLineRepliesLineByLine) {
  tmtest::TempDir root;
  tmtest::FtpServer::Options o;
  o.kind = GetParam();
  o.root = root.path();
  o.anonymous = true;
  o.greeting = {"Welcome to the Tallowmere test server.", "Second line of the greeting."};
  tmtest::FtpServer server(o);

  CIPPortMsg p;
  ASSERT_EQ(p.Init(), 1);
  p.SetTLSMode(false);
  p.SetEOL("\r\n", 2);
  ASSERT_EQ(p.SetRemoteHost(server.Host().c_str()), 0);
  p.SetRemotePort(server.Port());
  p.SetTimeout(10);
  p.SetDeadline();
  ASSERT_EQ(p.ConnectAndWait(), 0);

  // A multi-line greeting: each wait hands out one of its lines.
  auto greeting = ReadReply(p, false, nullptr);
  ASSERT_EQ(greeting.size(), 3u);
  EXPECT_EQ(greeting[0], "220-Welcome to the Tallowmere test server.");
  EXPECT_EQ(greeting[1].rfind("220-Second line of the greeting.", 0), 0u) << greeting[1];
  EXPECT_EQ(greeting[2].substr(0, 4), "220 ");

  // FEAT answers several lines at once; each wait hands out exactly one of them.
  auto feat = ReadReply(p, true, "FEAT");
  ASSERT_GE(feat.size(), 3u);
  EXPECT_EQ(feat.front().substr(0, 4), "211-");
  EXPECT_EQ(feat.back().substr(0, 4), "211 ");
  bool sawSize = false;
  for (std::size_t i = 1; i + 1 < feat.size(); ++i) {
    EXPECT_EQ(feat[i][0], ' ') << feat[i];
    sawSize |= feat[i].find("SIZE") != std::string::npos;
  }
  EXPECT_TRUE(sawSize);

  // The next command's reply is not mixed up with the one before.
  auto user = ReadReply(p, true, "USER anonymous");
  ASSERT_FALSE(user.empty());
  std::string code = user.back().substr(0, 3);
  EXPECT_TRUE(code == "331" || code == "230") << user.back();  // vsftpd needs no password
  auto quit = ReadReply(p, true, "QUIT");
  ASSERT_FALSE(quit.empty());
  EXPECT_EQ(quit.back().substr(0, 3), "221");
}

INSTANTIATE_TEST_SUITE_P(Ftp, RealServers,
                         ::testing::Values(tmtest::FtpServer::Kind::PyFtpd, tmtest::FtpServer::Kind::Vsftpd),
                         [](const auto& info) {
                           return info.param == tmtest::FtpServer::Kind::PyFtpd ? std::string("pyftpdlib")
                                                                                : std::string("vsftpd");
                         });

}  // namespace
