// The fault injection of the pyftpdlib test server, seen by curl: a reply per command
// and occurrence, a final reply after the data, a RETR cut short but ended by 226, a
// closed control connection, late replies, and faults changed while it runs.
#include "tests/support/FtpServer.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "tests/support/fixtures.h"

namespace {

using tmtest::FtpFault;
using tmtest::FtpServer;

class FtpFaults : public ::testing::Test {
 protected:
  void Start(std::vector<FtpFault> faults) {
    FtpServer::Options o;
    o.root = root.path();
    o.faults = std::move(faults);
    server = std::make_unique<FtpServer>(o);
  }

  tmtest::ProcessResult Curl(std::vector<std::string> args) {
    std::vector<std::string> argv = {"curl", "-s", "-S", "--max-time", "20", "-u", "user:pass"};
    argv.insert(argv.end(), args.begin(), args.end());
    return tmtest::RunProcess(argv);
  }

  tmtest::ProcessResult Put(const std::string& local, const std::string& remote) {
    return Curl({"-T", local, server->Url() + "/" + remote});
  }

  tmtest::ProcessResult Get(const std::string& remote, const std::string& local) {
    return Curl({"-o", local, server->Url() + "/" + remote});
  }

  tmtest::TempDir root, local;
  std::unique_ptr<FtpServer> server;
};

TEST_F(FtpFaults, ThirdStoreRefusedOthersStored) {
  Start({FtpFault::Reply("STOR", 3, "451 Local error in processing.")});
  std::string src = local.Write("a.bin", std::string(5000, 'a'));
  for (int i = 1; i <= 4; ++i) {
    auto r = Put(src, "f" + std::to_string(i));
    EXPECT_EQ(r.exitCode == 0, i != 3) << i << r.err;
    EXPECT_EQ(tmtest::ReadFile(root / ("f" + std::to_string(i))).size(), i == 3 ? 0u : 5000u) << i;
  }
  EXPECT_EQ(server->Commands("STOR").size(), 4u);
}

TEST_F(FtpFaults, ReplyAfterTheDataKeepsTheBytesButFails) {
  Start({FtpFault::AfterData("STOR", 1, "552 Quota exceeded.")});
  std::string src = local.Write("a.bin", std::string(3000, 'q'));
  auto r = Put(src, "q1");
  EXPECT_NE(r.exitCode, 0);
  EXPECT_EQ(tmtest::ReadFile(root / "q1").size(), 3000u);  // the data did arrive
  EXPECT_EQ(Put(src, "q2").exitCode, 0);
}

TEST_F(FtpFaults, RetrCutShortEndsWith226) {
  root.Write("big", std::string(200000, 'b'));
  Start({FtpFault::Cut(2, 1000)});
  ASSERT_EQ(Get("big", local / "1").exitCode, 0);
  EXPECT_EQ(tmtest::ReadFile(local / "1").size(), 200000u);
  Get("big", local / "2");  // curl may or may not notice: the server said 226
  EXPECT_EQ(tmtest::ReadFile(local / "2").size(), 1000u);
  EXPECT_EQ(Get("big", local / "3").exitCode, 0);
  EXPECT_EQ(tmtest::ReadFile(local / "3").size(), 200000u);
}

TEST_F(FtpFaults, DataDroppedAfterBytes) {
  root.Write("big", std::string(100000, 'd'));
  Start({FtpFault::Drop("RETR", 1, 4096)});
  auto r = Get("big", local / "1");
  EXPECT_NE(r.exitCode, 0);
  EXPECT_LE(tmtest::ReadFile(local / "1").size(), 4096u);
}

TEST_F(FtpFaults, HangupMidStoreLeavesThePartialFile) {
  Start({FtpFault::Hangup("STOR", 1, 8192)});
  std::string src = local.Write("a.bin", std::string(1 << 20, 'h'));
  EXPECT_NE(Put(src, "h1").exitCode, 0);
  const size_t got = tmtest::ReadFile(root / "h1").size();
  EXPECT_GE(got, 8192u);
  EXPECT_LT(got, 1u << 20);
}

TEST_F(FtpFaults, CloseAfterCommandsAndChangedFaults) {
  root.Write("x", "hello");
  // curl sends USER, PASS, PWD, ... : the 2nd command closes the connection.
  Start({FtpFault::Close("*", 2)});
  EXPECT_NE(Get("x", local / "1").exitCode, 0);
  EXPECT_EQ(server->Commands().size(), 2u);
  // New faults count afresh; none means a clean run.
  server->SetFaults({});
  EXPECT_EQ(Get("x", local / "2").exitCode, 0);
  EXPECT_EQ(tmtest::ReadFile(local / "2"), "hello");
  server->SetFaults({FtpFault::Reply("RETR", 1, "550 Gone.")});
  EXPECT_NE(Get("x", local / "3").exitCode, 0);
  EXPECT_EQ(Get("x", local / "4").exitCode, 0);
  // The same faults set again count afresh as well.
  server->SetFaults({FtpFault::Reply("RETR", 1, "550 Gone.")});
  EXPECT_NE(Get("x", local / "5").exitCode, 0);
  EXPECT_EQ(Get("x", local / "6").exitCode, 0);
}

TEST_F(FtpFaults, DelayedReplies) {
  root.Write("x", "hello");
  Start({FtpFault::Delay("RETR", 0, 0.6)});
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(Get("x", local / "1").exitCode, 0);
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(550));
  EXPECT_EQ(tmtest::ReadFile(local / "1"), "hello");
}

// vsftpd on a port another socket holds (another test's data connection, say) does
// not start, and its launcher neither takes that socket for vsftpd nor connects to it.
TEST(FtpServerStart, VsftpdOnATakenPortFailsWithoutTouchingItsHolder) {
  int port = 0;
  const int holder = tmtest::ListenOnLoopback(&port);
  ASSERT_GE(holder, 0);
  tmtest::TempDir root;
  FtpServer::Options o;
  o.kind = FtpServer::Kind::Vsftpd;
  o.root = root.path();
  o.port = port;
  EXPECT_THROW(FtpServer server(o), std::runtime_error);
  pollfd p{holder, POLLIN, 0};
  EXPECT_EQ(::poll(&p, 1, 0), 0) << "the launcher connected to a socket that is not its server's";
  ::close(holder);
}

}  // namespace
