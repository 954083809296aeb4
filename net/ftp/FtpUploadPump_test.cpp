// The upload pump against real servers: files read ahead in large blocks and sent in
// whole TLS records, several to a send, arrive byte for byte at every size, with the
// progress of each block reported; an Interrupt while records wait in the queue ends
// the upload at once; a server that refuses in the middle of the file fails it.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "net/ftp/FtpTestUtil.h"
#include "tests/support/FtpServer.h"
#include "tests/support/FtpTestCert.h"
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

struct Case {
  const char* name;
  FtpServer::Kind kind;
  FtpServer::Tls tls;
};

const Case kCases[] = {
    {"pyftpdlib_plain", FtpServer::Kind::PyFtpd, FtpServer::Tls::None},
    {"pyftpdlib_tls", FtpServer::Kind::PyFtpd, FtpServer::Tls::Explicit},
    {"vsftpd_plain", FtpServer::Kind::Vsftpd, FtpServer::Tls::None},
    {"vsftpd_tls", FtpServer::Kind::Vsftpd, FtpServer::Tls::Explicit},
};

class UploadPump : public TlsTrustTest, public ::testing::WithParamInterface<Case> {
 protected:
  void SetUp() override {
    FtpServer::Options o;
    o.kind = GetParam().kind;
    o.root = root.path();
    o.tls = GetParam().tls;
    if (o.tls != FtpServer::Tls::None) {
      TlsTrustTest::SetUp();
      tmtest::ServeTestCertificate(o);
      o.strictSslReadEof = true;  // vsftpd: an upload must end with close_notify
    }
    server = std::make_unique<FtpServer>(o);
    const bool vsftpd = o.kind == FtpServer::Kind::Vsftpd;
    client.To(server->Host(), server->Port(), vsftpd ? "anonymous" : "user", vsftpd ? "x" : "pass");
    client.ftp.SetPassive(true);
    client.ftp.SetSSLStartMode(o.tls == FtpServer::Tls::None ? sslNone : sslExplicit);
  }
  void TearDown() override {
    if (HasFailure())
      for (auto& t : client.trail) std::cerr << t.first << " " << t.second << "\n";
  }
  fs::path Source() const { return fs::path(local.path()) / "source.bin"; }

  tmtest::TempDir root, local;
  std::unique_ptr<FtpServer> server;
  Client client;
};

// The progress a caller sees: rising, never more than a block at a time, ending at
// the file's size.
void ExpectBlockProgress(const std::vector<std::int32_t>& transfers, std::size_t size) {
  if (size == 0) {
    EXPECT_TRUE(transfers.empty());
    return;
  }
  ASSERT_FALSE(transfers.empty());
  std::int32_t last = 0;
  for (std::int32_t t : transfers) {
    EXPECT_GT(t, last);
    EXPECT_LE(t - last, static_cast<std::int32_t>(CDataInterface::kBlockSize));
    last = t;
  }
  EXPECT_EQ(last, static_cast<std::int32_t>(size));
}

// Sizes at and beside every size the pump works with (a record, a block, the read
// ahead with and without TLS: a file that ends where a read ends), and one that is a
// multiple of none; with the usual send buffer and with a small one that keeps
// filling (records then wait in the queue).
TEST_P(UploadPump, EverySizeArrivesWhole) {
  constexpr std::size_t kAhead = CDataInterface::kReadAhead, kBlock = CDataInterface::kBlockSize;
  constexpr std::size_t kPlainAhead = CDataInterface::kPlainReadAhead;
  const std::size_t sizes[] = {0,          1,          16383,           16384,       16385,
                               kBlock,     kBlock + 1, kAhead - 1,      kAhead,      kAhead + 1,
                               kPlainAhead - 1,        kPlainAhead,     kPlainAhead + 1,
                               2 * kPlainAhead,        3 * kAhead + 5 * kBlock + 777};
  client.ftp.Logon();
  unsigned seed = 10;
  for (int outBuffer : {0, 4096}) {
    if (outBuffer) client.ftp.Config("OutBufferSize=" + std::to_string(outBuffer));
    for (std::size_t size : sizes) {
      SCOPED_TRACE("size " + std::to_string(size) + ", send buffer " + std::to_string(outBuffer));
      const std::string bytes = RandomBytes(size, seed++);
      WriteFile(Source(), bytes);
      const std::string remote = "up" + std::to_string(size) + ".bin";
      client.transfers.clear();
      client.ftp.SetLocalFile(Source().string());
      client.ftp.SetRemoteFile(remote);
      EXPECT_EQ(CodeOf([&] { client.ftp.Upload(); }), 0);
      EXPECT_TRUE(ReadFile(fs::path(root.path()) / remote) == bytes);
      ExpectBlockProgress(client.transfers, size);
    }
  }
}

// The time an Interrupt may take to end the upload: 100 ms, more only on a machine
// whose load leaves this process less than a core.
std::chrono::milliseconds InterruptLimit() {
  double load = 0;
  if (FILE* f = std::fopen("/proc/loadavg", "r")) {
    if (std::fscanf(f, "%lf", &load) != 1) load = 0;
    std::fclose(f);
  }
  const double cores = std::max(1u, std::thread::hardware_concurrency());
  const double factor = std::clamp(load / cores, 1.0, 10.0);
  return std::chrono::milliseconds(static_cast<long>(100 * factor));
}

// An Interrupt from a Transfer handler while encrypted records wait for room in a
// small send buffer: the upload ends with 301 within the limit, the server does not
// get the whole file, and the session can go on.
TEST_P(UploadPump, InterruptWithRecordsQueuedEndsTheUploadAtOnce) {
  const std::size_t size = 64 << 20;
  WriteFile(Source(), RandomBytes(size, 7));
  client.ftp.Logon();
  client.ftp.Config("OutBufferSize=4096");
  client.ftp.SetLocalFile(Source().string());
  client.ftp.SetRemoteFile("cut.bin");
  const bool tls = GetParam().tls != FtpServer::Tls::None;
  int blocks = 0;
  bool queued = false;
  std::chrono::steady_clock::time_point interrupted;
  client.ftp.OnTransfer = [&](TkivFTPS& f, TkivFTPSTransferEventParams&) {
    if (interrupted != std::chrono::steady_clock::time_point{}) return;
    // Under TLS the Interrupt comes while records are queued (the buffer is small:
    // soon they are); a plain upload is interrupted after a few blocks.
    queued = f.Core().Data.PendingOutput.Length() != 0;
    if (++blocks < 3 || (tls && !queued && blocks < 2000)) return;
    interrupted = std::chrono::steady_clock::now();
    f.Interrupt();
  };
  EXPECT_EQ(CodeOf([&] { client.ftp.Upload(); }), 301);
  const auto took = std::chrono::steady_clock::now() - interrupted;
  ASSERT_NE(interrupted, std::chrono::steady_clock::time_point{});
  if (tls) {
    EXPECT_TRUE(queued) << "no record was ever queued";
  }
  EXPECT_LT(took, InterruptLimit()) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
  client.ftp.OnTransfer = nullptr;
  // The server never got the whole file; the session goes on (logging on again).
  EXPECT_LT(fs::exists(fs::path(root.path()) / "cut.bin") ? fs::file_size(fs::path(root.path()) / "cut.bin") : 0, size);
  if (!client.ftp.Connected()) client.ftp.Logon();
  client.ftp.SetCommand("NOOP");
  EXPECT_EQ(client.ftp.LastReply().substr(0, 3), "200");
}

// Many uploads under TLS 1.3, each closed the moment its file has gone: the server's
// session tickets may come only then. The upload ends with its close notification and
// a half close and reads to the server's end, so no reset of ours (the answer of a
// socket closed with the tickets unread) cuts what the server has not read yet: every
// file arrives whole.
TEST_P(UploadPump, Tls13UploadsClosedAtOnceArriveWhole) {
  if (GetParam().tls == FtpServer::Tls::None) GTEST_SKIP() << "TLS only";
  client.ftp.Core().SSLEnabledProtocols = 0x2000;
  client.ftp.Logon();
  for (int round = 0; round < 80; ++round) {
    const std::size_t size = 1 + static_cast<std::size_t>(round) * 7919 % 200000;
    SCOPED_TRACE("size " + std::to_string(size));
    const std::string bytes = RandomBytes(size, static_cast<unsigned>(round) + 100);
    WriteFile(Source(), bytes);
    const std::string remote = "t" + std::to_string(round) + ".bin";
    client.ftp.SetLocalFile(Source().string());
    client.ftp.SetRemoteFile(remote);
    std::string text;
    EXPECT_EQ(CodeOf([&] { client.ftp.Upload(); }, &text), 0) << text;
    EXPECT_TRUE(ReadFile(fs::path(root.path()) / remote) == bytes) << ReadFile(fs::path(root.path()) / remote).size();
    if (!client.ftp.Connected()) client.ftp.Logon();
  }
}

INSTANTIATE_TEST_SUITE_P(Ftp, UploadPump, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// pyftpdlib refusing in the middle of the upload: it closes the data connection after
// part of the file and answers 426. The upload fails, the local file stays, and the
// session goes on in step.
class UploadRefused : public TlsTrustTest, public ::testing::WithParamInterface<FtpServer::Tls> {};

TEST_P(UploadRefused, MidFileFailsTheUpload) {
  tmtest::TempDir root, local;
  FtpServer::Options o;
  o.root = root.path();
  o.tls = GetParam();
  if (o.tls != FtpServer::Tls::None) {
    tmtest::ServeTestCertificate(o);
  }
  FtpServer server(o);
  Client client;
  client.To(server.Host(), server.Port());
  client.ftp.SetSSLStartMode(o.tls == FtpServer::Tls::None ? sslNone : sslExplicit);
  const fs::path source = fs::path(local.path()) / "job.dss";
  const std::string bytes = RandomBytes(8 << 20, 4);
  WriteFile(source, bytes);
  client.ftp.Logon();
  // Past the first read-ahead, in the middle of a block and of a record.
  server.SetFaults({FtpFault::Drop("STOR", 1, CDataInterface::kReadAhead + 100000)});
  client.ftp.SetLocalFile(source.string());
  client.ftp.SetRemoteFile("job.dss");
  std::string text;
  EXPECT_NE(CodeOf([&] { client.ftp.Upload(); }, &text), 0);
  EXPECT_NE(text.find(": "), std::string::npos) << text;
  EXPECT_TRUE(ReadFile(source) == bytes);
  client.ftp.SetCommand("NOOP");
  EXPECT_EQ(client.ftp.LastReply().substr(0, 3), "200");
  // The next upload goes through whole.
  server.SetFaults({});
  client.ftp.Upload();
  EXPECT_TRUE(ReadFile(fs::path(root.path()) / "job.dss") == bytes);
}

INSTANTIATE_TEST_SUITE_P(Ftp, UploadRefused, ::testing::Values(FtpServer::Tls::None, FtpServer::Tls::Explicit),
                         [](const ::testing::TestParamInfo<FtpServer::Tls>& info) {
                           return std::string(info.param == FtpServer::Tls::None ? "plain" : "explicit_tls");
                         });

}  // namespace
