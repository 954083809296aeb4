// Abort from a download's own Transfer handler against servers that answer ABOR in
// their own way: the transfer's 426 and ABOR's 226 in either order, a single 226, or
// nothing at all. Abort returns within a few seconds, and the next command gets its
// own reply (on the same session, or on a new one when the old one was out of step).
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "net/ftp/KivFtps.h"
#include "tests/support/TlsTestPort.h"
#include "tests/support/FtpServer.h"
#include "tests/support/FtpTestCert.h"
#include "tests/support/fixtures.h"

namespace fs = std::filesystem;

namespace {

using tmtest::FtpFault;
using tmtest::FtpServer;

struct AbortCase {
  const char* name;
  std::vector<std::string> replies;  // what the server answers to ABOR
};

const AbortCase kCases[] = {
    {"426 then 226", {"426 Transfer aborted.", "226 ABOR command successful."}},
    {"226 then 426", {"226 Abort successful.", "426 Transfer aborted."}},
    {"a single 226", {"226 Abort successful."}},
    {"nothing", {}},
};

int CodeOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const EKIVCore& e) {
    return e.Code();
  }
  return 0;
}

class FtpAbort : public TlsTrustTest, public ::testing::WithParamInterface<FtpServer::Tls> {};

TEST_P(FtpAbort, ReturnsSoonWhateverTheServerAnswersAndTheNextCommandGetsItsOwnReply) {
  const bool tls = GetParam() != FtpServer::Tls::None;
  tmtest::TempDir root, local;
  {
    std::mt19937 gen(11);
    std::string bytes(8 << 20, '\0');
    for (auto& c : bytes) c = static_cast<char>(gen());
    std::ofstream(fs::path(root.path()) / "remote.bin", std::ios::binary) << bytes;
  }
  FtpServer::Options o;
  o.root = root.path();
  o.tls = GetParam();
  if (tls) {
    tmtest::ServeTestCertificate(o);
  }
  FtpServer server(o);
  TkivFTPS ftp;
  ftp.SetSSLStartMode(tls ? sslExplicit : sslNone);
  ftp.SetTimeout(20);
  ftp.SetTransferMode(tmBinary);
  ftp.SetPassive(true);
  ftp.SetOverwrite(true);
  ftp.SetRemoteHost(server.Host());
  ftp.SetRemotePort(server.Port());
  ftp.SetUser("user");
  ftp.SetPassword("pass");
  ftp.Logon();
  const fs::path target = fs::path(local.path()) / "aborted.bin";
  for (const AbortCase& c : kCases) {
    SCOPED_TRACE(c.name);
    server.SetFaults({FtpFault::AbortReplies("RETR", 0, c.replies)});
    int blocks = 0, abortResult = -1;
    double abortSeconds = 0;
    ftp.OnTransfer = [&](TkivFTPS& f, TkivFTPSTransferEventParams&) {
      if (++blocks != 3) return;
      const auto start = std::chrono::steady_clock::now();
      abortResult = CodeOf([&] { f.Abort(); });
      abortSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };
    ftp.SetLocalFile(target.string());
    ftp.SetRemoteFile("remote.bin");
    EXPECT_EQ(CodeOf([&] { ftp.Download(); }), 301);
    ftp.OnTransfer = nullptr;
    EXPECT_EQ(abortResult, 0);
    // Well below the Timeout of 20 s that a wait for a reply never coming would take.
    EXPECT_LT(abortSeconds, 8.0);
    EXPECT_FALSE(fs::exists(target));
    // NOOP's own reply, never a late one of ABOR's.
    ftp.SetCommand("NOOP");
    EXPECT_EQ(ftp.LastReply().substr(0, 3), "200") << ftp.LastReply();
    EXPECT_TRUE(ftp.Connected());
  }
  ftp.Logoff();
}

INSTANTIATE_TEST_SUITE_P(Ftp, FtpAbort, ::testing::Values(FtpServer::Tls::None, FtpServer::Tls::Explicit),
                         [](const ::testing::TestParamInfo<FtpServer::Tls>& info) {
                           return info.param == FtpServer::Tls::None ? std::string("plain")
                                                                     : std::string("explicit_tls");
                         });

}  // namespace
