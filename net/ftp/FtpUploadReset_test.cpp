// A server that resets an upload's data connection: the upload fails with the reset
// (10054, "Connection reset by peer") every time, however the reset reaches the
// client (a read, a send, the close notice), and the local file stays as it was.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "net/ftp/FtpTestUtil.h"
#include "tests/support/FtpServer.h"
#include "tests/support/TlsTestPort.h"
#include "tests/support/fixtures.h"

namespace fs = std::filesystem;

namespace {

using ftptest::Client;
using ftptest::CodeOf;
using ftptest::RandomBytes;
using ftptest::ReadFile;
using ftptest::WriteFile;
using tmtest::FtpFault;
using tmtest::FtpServer;

class FtpUploadReset : public TlsTrustTest, public ::testing::WithParamInterface<FtpServer::Tls> {
 protected:
  void SetUp() override {
    FtpServer::Options o;
    o.root = root.path();
    o.tls = GetParam();
    if (o.tls != FtpServer::Tls::None) {
      TlsTrustTest::SetUp();
      o.certFile = TlsTestMaker().LeafChain();
      o.keyFile = TlsTestMaker().Leaf().key;
    }
    server = std::make_unique<FtpServer>(o);
    client.To(server->Host(), server->Port());
    client.ftp.SetSSLStartMode(o.tls == FtpServer::Tls::None ? sslNone : sslExplicit);
  }

  tmtest::TempDir root, local;
  std::unique_ptr<FtpServer> server;
  Client client;
};

// The reset comes after 100000 bytes, then the server reports "226" as if the file
// were whole. Several uploads in one session meet it at different points of the
// client's sending.
TEST_P(FtpUploadReset, TheUploadFailsWithTheReset) {
  const fs::path source = fs::path(local.path()) / "job.dss";
  const std::string bytes = RandomBytes(4 << 20, 9);
  WriteFile(source, bytes);
  client.ftp.Logon();
  client.ftp.SetLocalFile(source.string());
  client.ftp.SetRemoteFile("job.dss");
  server->SetFaults({FtpFault::Abrupt("STOR", 0, 100000, "reset")});  // every STOR
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    std::string text;
    EXPECT_EQ(CodeOf([&] { client.ftp.Upload(); }, &text), 10054) << text;
    EXPECT_EQ(text, "10054: [10054] Connection reset by peer");
    EXPECT_EQ(ReadFile(source), bytes);
  }
}

INSTANTIATE_TEST_SUITE_P(Ftp, FtpUploadReset, ::testing::Values(FtpServer::Tls::None, FtpServer::Tls::Explicit),
                         [](const ::testing::TestParamInfo<FtpServer::Tls>& info) {
                           return std::string(info.param == FtpServer::Tls::None ? "plain" : "tls");
                         });

}  // namespace
