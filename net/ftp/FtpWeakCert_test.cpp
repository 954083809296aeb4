// An explicit-TLS FTP server whose chain is too weak for OpenSSL's security level 2
// (an MD5 or SHA-1 signature, a 1024-bit key) is refused at "AUTH TLS": the log-on
// fails with the verification failure and the credentials never leave; the same
// server with a sound chain logs on.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "net/ftp/KivFtps.h"
#include "tests/support/TlsTestPort.h"
#include "tests/support/CertMaker.h"
#include "tests/support/FtpServer.h"
#include "tests/support/TlsPeers.h"
#include "tests/support/fixtures.h"

namespace {

using M = tmtest::CertMaker;
using Pair = M::Pair;
using tmtest::FtpServer;

struct FtpWeakCert : TlsTrustTest {
  tmtest::TempDir root;
  tmtest::WeakCertServers lowLevel;  // the FTP server may load a weak certificate

  struct Result {
    int code = 0;
    std::string status;             // the verdict the SSLServerAuthentication event saw
    std::vector<std::string> sent;  // the command lines sent
    bool connected = false;
  };
  Result Logon(const Pair& leaf, const Pair& issuer, std::int32_t flags = 0) {
    FtpServer::Options o;
    o.root = root.path();
    o.tls = FtpServer::Tls::Explicit;
    o.certFile = dir.Write("served.pem", tmtest::ReadFile(leaf.cert) + tmtest::ReadFile(issuer.cert));
    o.keyFile = leaf.key;
    FtpServer server(o);
    TkivFTPS ftp;
    ftp.SetTimeout(10);
    ftp.SetRemoteHost("localhost");
    ftp.SetRemotePort(server.Port());
    ftp.SetUser("user");
    ftp.SetPassword("pass");
    ftp.SetSSLStartMode(sslExplicit);
    ftp.Core().SSLSecurityFlags = flags;
    Result r;
    ftp.OnSSLServerAuthentication = [&](TkivFTPS&, TkivFTPSSSLServerAuthenticationEventParams& p) {
      r.status = p.Status;
    };
    ftp.OnPITrail = [&](TkivFTPS&, TkivFTPSPITrailEventParams& p) {
      if (p.Direction == 0) r.sent.push_back(p.Message);
    };
    try {
      ftp.Logon();
    } catch (const EKIVCore& e) {
      r.code = e.Code();
    }
    r.connected = ftp.Connected();
    return r;
  }
};

TEST_F(FtpWeakCert, WeakChainsAreRefusedBeforeTheCredentials) {
  const struct {
    const char* what;
    Pair (M::*leaf)();
    Pair (M::*issuer)();
  } cases[] = {
      {"leaf signed with MD5", &M::Md5Leaf, &M::Intermediate},
      {"leaf signed with SHA-1", &M::Sha1Leaf, &M::Intermediate},
      {"intermediate signed with SHA-1", &M::UnderSha1Intermediate, &M::Sha1Intermediate},
      {"1024-bit RSA leaf", &M::Rsa1024Leaf, &M::Intermediate},
  };
  for (const auto& c : cases) {
    for (std::int32_t flags : {0, static_cast<std::int32_t>(0x8000003Fu)}) {
      SCOPED_TRACE(std::string(c.what) + (flags ? ", every error waived" : ""));
      const Result r = Logon((TlsTestMaker().*c.leaf)(), (TlsTestMaker().*c.issuer)(), flags);
      EXPECT_EQ(r.code, 276);
      EXPECT_EQ(r.status, "[0x80096004] The signature of the certificate cannot be verified.");
      EXPECT_FALSE(r.connected);
      EXPECT_EQ(r.sent, std::vector<std::string>{"AUTH TLS"});
    }
  }
}

TEST_F(FtpWeakCert, SoundChainLogsOn) {
  const Result r = Logon(TlsTestMaker().Leaf(), TlsTestMaker().Intermediate());
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.status, "[0x0] OK");
  EXPECT_TRUE(r.connected);
}

}  // namespace
