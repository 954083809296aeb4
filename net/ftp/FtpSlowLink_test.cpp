// Transfers over a slow link (explicit TLS through a relay that delays every byte 20 ms
// each way, tests/support/relay.py) and with a server slow to answer, against
// pyftpdlib, which closes a data connection whose TLS handshake reaches it before the
// transfer command: the data connection's handshake waits for the command's
// preliminary reply, so every transfer arrives whole. Every result the component
// reports has words.
#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "net/core/CoreErrors.h"
#include "net/core/TlsInterface.h"
#include "net/ftp/FtpTestUtil.h"
#include "net/tls/CertLibrary.h"
#include "net/tls/CertStores.h"
#include "net/tls/Pem.h"
#include "platform/msg/socket.h"
#include "tests/support/FtpServer.h"
#include "tests/support/FtpTestCert.h"
#include "tests/support/SlowLink.h"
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

class FtpSlowLink : public TlsTrustTest {
 protected:
  void Start(int delayMs) {
    FtpServer::Options o;
    o.root = root.path();
    o.tls = FtpServer::Tls::Explicit;
    tmtest::ServeTestCertificate(o);
    if (delayMs > 0) {
      link = std::make_unique<tmtest::SlowLink>(delayMs);
      link->Serve(o);
    }
    server = std::make_unique<FtpServer>(o);
    if (link) link->Start(server->Port());
    client.To(link ? link->Host() : server->Host(), link ? link->Port() : server->Port());
    client.ftp.SetPassive(true);
    client.ftp.SetSSLStartMode(sslExplicit);
    client.ftp.SetOverwrite(true);
    // The test certificate names 127.0.0.1, not the relay's address.
    client.ftp.OnSSLServerAuthentication = [](TkivFTPS&, TkivFTPSSSLServerAuthenticationEventParams& p) {
      p.Accept = true;
    };
    client.ftp.Logon();
  }

  tmtest::TempDir root, local;
  std::unique_ptr<tmtest::SlowLink> link;
  std::unique_ptr<FtpServer> server;
  Client client;
};

// Uploads and downloads over a link of 20 ms each way, passive, explicit TLS: every one
// arrives whole (a handshake sent at connect time reached the server before the
// transfer command now and then, and the server closed the connection).
TEST_F(FtpSlowLink, EachTransferArrivesWhole) {
  Start(20);
  const fs::path source = fs::path(local.path()) / "job.dss", back = fs::path(local.path()) / "back.dss";
  for (int round = 0; round < 60; ++round) {
    SCOPED_TRACE(round);
    const std::string bytes = RandomBytes(1000 + (round * 7919) % 40000, round);
    const std::string remote = "job" + std::to_string(round) + ".dss";
    WriteFile(source, bytes);
    WriteFile(back, "old");
    std::string text;
    client.ftp.SetLocalFile(source.string());
    client.ftp.SetRemoteFile(remote);
    EXPECT_EQ(CodeOf([&] { client.ftp.Upload(); }, &text), 0) << text;
    EXPECT_TRUE(ReadFile(fs::path(root.path()) / remote) == bytes);
    if (!client.ftp.Connected()) client.ftp.Logon();
    WriteFile(fs::path(root.path()) / remote, bytes);
    client.ftp.SetLocalFile(back.string());
    client.ftp.SetRemoteFile(remote);
    EXPECT_EQ(CodeOf([&] { client.ftp.Download(); }, &text), 0) << text;
    EXPECT_TRUE(ReadFile(back) == bytes);
    if (!client.ftp.Connected()) client.ftp.Logon();
  }
}

// A server that takes its time with the transfer command (pyftpdlib, the command
// answered 0.5 s late) would close a data connection whose handshake came first: the
// handshake waits for the command's preliminary reply, in passive and in active mode,
// and the transfers go through.
TEST_F(FtpSlowLink, AServerSlowToAnswerTheCommandGetsTheHandshakeAfterIt) {
  Start(0);
  const fs::path source = fs::path(local.path()) / "job.dss", back = fs::path(local.path()) / "back.dss";
  const std::string bytes = RandomBytes(30000, 1);
  WriteFile(source, bytes);
  client.ftp.SetTimeout(5);
  for (bool passive : {true, false}) {
    SCOPED_TRACE(passive ? "passive" : "active");
    client.ftp.SetPassive(passive);
    std::string text;
    server->SetFaults({FtpFault::Delay("STOR", 0, 0.5), FtpFault::Delay("RETR", 0, 0.5)});
    client.ftp.SetLocalFile(source.string());
    client.ftp.SetRemoteFile("job.dss");
    EXPECT_EQ(CodeOf([&] { client.ftp.Upload(); }, &text), 0) << text;
    EXPECT_TRUE(ReadFile(fs::path(root.path()) / "job.dss") == bytes);
    WriteFile(back, "old");
    client.ftp.SetLocalFile(back.string());
    EXPECT_EQ(CodeOf([&] { client.ftp.Download(); }, &text), 0) << text;
    EXPECT_TRUE(ReadFile(back) == bytes);
    fs::remove(fs::path(root.path()) / "job.dss");
    if (!client.ftp.Connected()) client.ftp.Logon();
  }
}

// Every result the component can report has words of its own, for a failure whose
// action left no text: its own codes, the socket core's, the TLS core's and the
// certificate stores', and the socket codes the message layer maps from the system's.
TEST(FtpErrorTexts, EveryCodeHasWords) {
  const int codes[] = {
      core_error::kUnknownConfig, 3, 4, 5, 7, 8, core_error::kRemotePortBusy, core_error::kRemoteHostBusy,
      core_error::kInvalidAddress, core_error::kAlreadyConnected, core_error::kMaxLineSizeBusy,
      core_error::kInvalidPort, core_error::kFirewall, ftp_error::kReply, ftp_error::kConnection, ftp_error::kBusy,
      ftp_error::kLocalRead, ftp_error::kNoLocalFile, ftp_error::kNoRemoteFile, ftp_error::kLocalExists,
      core_error::kOutOfMemory, CryptProv::kAcquireFailed, tls_error::kNoSecurityLibrary, kStoreNotOpened,
      kCertNotFound, tls_error::kCredentials, tls_error::kChain, tls_error::kVerifyChain, tls_error::kHandshake,
      tls_error::kVerifyServerCert, kCertNotDecoded, tls_error::kNoServerCert, tls_error::kEncrypt,
      tls_error::kDecrypt, tls_error::kServerName, core_error::kInterrupted, core_error::kReplyTooLong,
      core_error::kAcceptFailed, core_error::kAsyncSelectFailed, core_error::kIndexOutOfRange, der_error::kMalformed,
      der_error::kMissing,
      // What the message layer makes of the system's errors, and of a name look-up.
      msg::WSAEINTR, msg::WSAEBADF, msg::WSAEACCES, msg::WSAEFAULT, msg::WSAEINVAL, msg::WSAEMFILE,
      msg::WSAEWOULDBLOCK, msg::WSAEINPROGRESS, msg::WSAEALREADY, msg::WSAENOTSOCK, 10039, msg::WSAEMSGSIZE, 10041,
      10042, 10043, 10044, 10045, 10046, 10047, msg::WSAEADDRINUSE, msg::WSAEADDRNOTAVAIL, msg::WSAENETDOWN,
      msg::WSAENETUNREACH, 10052, msg::WSAECONNABORTED, msg::WSAECONNRESET, msg::WSAENOBUFS, msg::WSAEISCONN,
      msg::WSAENOTCONN, msg::WSAESHUTDOWN, 10059, msg::WSAETIMEDOUT, msg::WSAECONNREFUSED, 10062, 10063, 10064,
      msg::WSAEHOSTUNREACH, 10066, 10068, 10069, 10070, 10071, msg::WSAVERNOTSUPPORTED, msg::WSAHOST_NOT_FOUND,
      msg::WSATRY_AGAIN, msg::WSANO_RECOVERY, msg::WSANO_DATA,
  };
  std::map<std::string, int> said;  // words -> the first code with them
  for (int code : codes) {
    const std::string words = ftp_error::Text(code);
    EXPECT_GE(words.size(), 10u) << code << ": " << words;
    EXPECT_EQ(words.find("no description"), std::string::npos) << code << ": " << words;
    EXPECT_EQ(words.find("Unknown error"), std::string::npos) << code << ": " << words;
    EXPECT_EQ(words.find(std::to_string(code)), std::string::npos) << code << ": " << words;
    // Each code has words of its own (a code listed under two names counts once); only
    // the data connection's local-file codes share theirs (3, 4 and 8 opening, 5 and 7
    // writing).
    const auto [first, fresh] = said.emplace(words, code);
    const std::set<int> opening{3, 4, 8}, writing{5, 7};
    EXPECT_TRUE(fresh || first->second == code || (opening.count(first->second) && opening.count(code)) ||
                (writing.count(first->second) && writing.count(code)))
        << code << " has the words of " << first->second << ": " << words;
  }
  // The component's own refusals of a transfer, in the words of their code.
  EXPECT_EQ(ftp_error::Text(ftp_error::kNoLocalFile), "The local file of the upload cannot be read.");
  EXPECT_EQ(ftp_error::Text(ftp_error::kNoRemoteFile), "Please specify a remote file for upload.");
  EXPECT_EQ(ftp_error::Text(ftp_error::kLocalRead), "Error reading from local file.");
  EXPECT_EQ(ftp_error::Text(ftp_error::kLocalExists), "LocalFile already exists and Overwrite is False.");
}

}  // namespace
