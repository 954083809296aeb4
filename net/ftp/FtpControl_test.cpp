// The control connection's safety: a refused TLS never lets the log-on go in clear,
// and a connection the server closed (421, a plain close, an idle time-out) is seen
// as closed at once, so that the next action logs on again.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "net/ftp/FtpTestUtil.h"
#include "tests/support/TlsTestPort.h"
#include "tests/support/FtpServer.h"
#include "tests/support/FtpTestCert.h"
#include "tests/support/ScriptedPeer.h"
#include "tests/support/fixtures.h"

namespace fs = std::filesystem;

namespace {

using ftptest::After;
using ftptest::Client;
using ftptest::CodeOf;
using ftptest::ReadFile;
using ftptest::WriteFile;
using tmtest::ExpectLine;
using tmtest::FtpFault;
using tmtest::FtpServer;
using tmtest::ScriptedPeer;
using tmtest::Send;

bool SawUser(const std::string& received) {
  return received.find("USER") != std::string::npos || received.find("PASS") != std::string::npos;
}

// A server that refuses AUTH: the connection ends at the refusal, and the next Logon
// connects anew (this peer never greets a second connection) instead of sending the
// credentials over the connection in clear.
TEST(FtpTlsAsked, RefusedAuthEndsTheConnectionAndNoCredentialsGoInClear) {
  for (const char* reply : {"500 AUTH not understood.", "502 Command not implemented.", "534 Policy denied."}) {
    SCOPED_TRACE(reply);
    ScriptedPeer peer({Send("220 ready\r\n"), ExpectLine(), Send(std::string(reply) + "\r\n")});
    Client client;
    client.To("127.0.0.1", peer.Port());
    client.ftp.SetSSLStartMode(sslExplicit);
    client.ftp.SetTimeout(1);
    std::string text;
    EXPECT_EQ(CodeOf([&] { client.ftp.Logon(); }, &text), 141);
    EXPECT_EQ(text, "141: " + std::string(reply));
    EXPECT_FALSE(client.ftp.Connected());
    EXPECT_NE(CodeOf([&] { client.ftp.Logon(); }), 0);
    EXPECT_FALSE(SawUser(peer.Received())) << peer.Received();
    EXPECT_EQ(peer.Lines(), std::vector<std::string>{"AUTH TLS"});
  }
}

// A connection made in clear while TLS was off is not used for a log-on once TLS is asked.
TEST(FtpTlsAsked, ConnectionMadeInClearIsNotUsedForTheLogOn) {
  ScriptedPeer peer({Send("220 ready\r\n")});
  Client client;
  client.To("127.0.0.1", peer.Port());
  client.ftp.SetTimeout(1);
  client.ftp.SetConnected(true);
  ASSERT_TRUE(client.ftp.Connected());
  client.ftp.SetSSLStartMode(sslExplicit);
  EXPECT_NE(CodeOf([&] { client.ftp.Logon(); }), 0);
  EXPECT_FALSE(SawUser(peer.Received())) << peer.Received();
}

struct RealTls : TlsTrustTest {
  std::unique_ptr<FtpServer> Start(FtpServer::Options o, FtpServer::Tls tls) {
    o.root = root.path();
    o.tls = tls;
    if (tls != FtpServer::Tls::None) {
      TlsTrustTest::SetUp();
      tmtest::ServeTestCertificate(o);
    }
    return std::make_unique<FtpServer>(o);
  }
  void To(Client& client, const FtpServer& server, FtpServer::Tls tls) {
    client.To(server.Host(), server.Port());
    client.ftp.SetSSLStartMode(tls == FtpServer::Tls::None ? sslNone : sslExplicit);
  }
  void SetUp() override {}  // the trust is set up by Start when TLS is used
  tmtest::TempDir root, local;
};

// PBSZ or PROT refused after the handshake: the session ends there too; no log-on.
TEST_F(RealTls, RefusedPbszOrProtEndsTheConnection) {
  for (const char* canned : {"PBSZ=502 PBSZ not implemented.", "PROT=534 PROT P refused."}) {
    SCOPED_TRACE(canned);
    FtpServer::Options o;
    o.cannedReplies = {canned};
    auto server = Start(o, FtpServer::Tls::Explicit);
    Client client;
    To(client, *server, FtpServer::Tls::Explicit);
    for (int attempt = 0; attempt < 2; ++attempt) {
      EXPECT_EQ(CodeOf([&] { client.ftp.Logon(); }), 141);
      EXPECT_FALSE(client.ftp.Connected());
    }
    EXPECT_TRUE(server->Commands("USER").empty());
    EXPECT_TRUE(server->Commands("PASS").empty());
    EXPECT_EQ(server->Commands("AUTH").size(), 2u);
  }
}

// A server that answers STOR with 421 and closes: the action fails with its reply,
// the component knows at once that it is no longer connected, and the very next
// upload logs on again and goes through.
TEST_F(RealTls, FourTwentyOneAndCloseIsSeenAtOnce) {
  for (auto tls : {FtpServer::Tls::None, FtpServer::Tls::Explicit}) {
    SCOPED_TRACE(tls == FtpServer::Tls::None ? "plain" : "explicit TLS");
    FtpServer::Options o;
    o.faults = {FtpFault::ReplyAndClose("STOR", 1, "421 Service not available, closing control connection.")};
    auto server = Start(o, tls);
    Client client;
    To(client, *server, tls);
    const fs::path source = fs::path(local.path()) / "job.dss";
    WriteFile(source, ftptest::RandomBytes(50000, 1));
    client.ftp.SetLocalFile(source.string());
    client.ftp.SetRemoteFile("job.dss");
    std::string text;
    EXPECT_EQ(CodeOf([&] { client.ftp.Upload(); }, &text), 141);
    EXPECT_EQ(text, "141: 421 Service not available, closing control connection.");
    EXPECT_FALSE(client.ftp.Connected());
    EXPECT_EQ(CodeOf([&] { client.ftp.Upload(); }, &text), 0) << text;
    EXPECT_EQ(ReadFile(fs::path(root.path()) / "job.dss"), ftptest::RandomBytes(50000, 1));
    EXPECT_EQ(server->Commands("USER").size(), 2u);
  }
}

// A server that closes an idle session (its 421, then the close) while the program
// runs its own loop: Connected is false, and the next action logs on again.
TEST_F(RealTls, IdleTimeOutOfTheServerIsSeen) {
  for (auto tls : {FtpServer::Tls::None, FtpServer::Tls::Explicit}) {
    SCOPED_TRACE(tls == FtpServer::Tls::None ? "plain" : "explicit TLS");
    FtpServer::Options o;
    o.idleTimeout = 1;
    auto server = Start(o, tls);
    WriteFile(fs::path(root.path()) / "doc.rtf", "typed");
    Client client;
    To(client, *server, tls);
    client.ftp.Logon();
    // Idle past the server's time-out, the messages running as in the program's loop.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(2500);
    while (std::chrono::steady_clock::now() < end) client.ftp.DoEvents();
    EXPECT_FALSE(client.ftp.Connected());
    client.ftp.SetRemoteFile("doc.rtf");
    EXPECT_EQ(client.ftp.FileSize(), 5);
    EXPECT_EQ(server->Commands("USER").size(), 2u);
  }
}

// The server closes or resets the control connection while a reply is awaited: the
// action fails with the lost connection and its socket text (nothing was
// interrupted), and the component is no longer connected.
TEST(FtpControlLost, CloseOrResetDuringAReplyWait) {
  struct Row {
    const char* name;
    tmtest::PeerStep end;
    int code;
    const char* text;
  } rows[] = {
      {"close", tmtest::Close(), 10057, "10057: [10057] Socket is not connected"},
      {"reset", tmtest::Reset(), 10054, "10054: [10054] Connection reset by peer"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    ScriptedPeer peer(After({ExpectLine(), r.end}));
    Client client;
    client.To("127.0.0.1", peer.Port());
    client.ftp.Logon();
    std::string text;
    EXPECT_EQ(CodeOf([&] { client.ftp.DeleteFile("f"); }, &text), r.code);
    EXPECT_EQ(text, r.text);
    EXPECT_FALSE(client.ftp.Connected());
  }
}

}  // namespace
