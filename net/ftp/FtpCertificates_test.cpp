// The FTP component's certificate properties: the client certificate from each kind
// of source, presented to servers that require one on the control connection and on
// every data connection, and a self-signed server certificate accepted by setting it.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "net/core/Encoders.h"
#include "net/ftp/FtpTestUtil.h"
#include "net/ftp/KivFtps.h"
#include "tests/support/ClosedPort.h"
#include "tests/support/CertMaker.h"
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
using tmtest::FtpServer;

constexpr std::int32_t kTls12 = 0x800, kTls13 = 0x2000;

// What a log-on reads when the server ends it for want of a client certificate: the
// alert TLS 1.2 servers send for it differs from TLS 1.3's.
std::string CertificateRequiredText(std::int32_t protocols) {
  return std::string("276: The server requires a client certificate (TLS alert ") +
         (protocols == kTls12 ? "handshake failure)." : "certificate required).");
}

// The base64 lines (64 characters, CR LF between, none after the last) of DER bytes.
std::string Base64Lines(const std::string& der) {
  DynStr text;
  Base64Encode(text, der.data(), static_cast<std::uint32_t>(der.size()), true);
  return std::string(text.Data(), text.Length());
}

// Connections trust the test root; the user's "MY" store holds the test leaf with its key.
struct FtpCertificates : TlsTrustTest {
  tmtest::TempDir root, local;

  void SetUp() override {
    TlsTrustTest::SetUp();
    InstallWithKey("MY", crypt32::CERT_SYSTEM_STORE_CURRENT_USER);
  }

  // A TLS server of `kind` showing `served` (else the test certificate); with
  // `clientCas` (a PEM file) every connection must show a client certificate they
  // issued, and pyftpdlib resumes no session, so each data connection asks for it again.
  std::unique_ptr<FtpServer> Start(FtpServer::Kind kind, const std::string& clientCas,
                                   const tmtest::CertMaker::Pair* served = nullptr) {
    FtpServer::Options o;
    o.kind = kind;
    o.root = root.path();
    o.tls = FtpServer::Tls::Explicit;
    if (served) {
      o.certFile = served->cert;
      o.keyFile = served->key;
    } else {
      tmtest::ServeTestCertificate(o);
    }
    o.clientCaFile = clientCas;
    o.noTlsResumption = kind == FtpServer::Kind::PyFtpd;
    return std::make_unique<FtpServer>(o);
  }

  // A PEM file of the issuers of the test leaf, for a server that requires a
  // certificate they issued.
  std::string IssuersOfTheLeaf() {
    tmtest::CertMaker& m = TlsTestMaker();
    return dir.Write("client-cas.pem", tmtest::ReadFile(m.Ca().cert) + tmtest::ReadFile(m.Intermediate().cert));
  }

  // The client of a session with `server` (vsftpd knows only its anonymous user).
  static void To(Client& c, const FtpServer& server, bool vsftpd, std::int32_t protocols, bool passive) {
    c.To(server.Host(), server.Port(), vsftpd ? "anonymous" : "user", vsftpd ? "x" : "pass");
    c.ftp.SetSSLStartMode(sslExplicit);
    c.ftp.Core().SSLEnabledProtocols = protocols;
    c.ftp.SetPassive(passive);
  }

  // Logs on, then an upload, a download and a listing, each over a data connection of
  // its own, and logs off; the code of the first failure (0 when all went through).
  int Session(Client& c, std::string* text) {
    const std::string bytes = RandomBytes(40000, 5);
    const fs::path source = fs::path(local.path()) / "up.bin";
    WriteFile(source, bytes);
    fs::create_directories(fs::path(root.path()) / "in");
    return CodeOf(
        [&] {
          c.ftp.Logon();
          c.ftp.SetLocalFile(source.string());
          c.ftp.SetRemoteFile("in/up.bin");
          c.ftp.Upload();
          EXPECT_EQ(ReadFile(fs::path(root.path()) / "in" / "up.bin"), bytes);
          c.received.clear();
          c.ftp.SetLocalFile("");
          c.ftp.Download();
          EXPECT_EQ(c.received, bytes);
          c.entries.clear();
          c.ftp.SetRemoteFile("in");
          c.ftp.ListDirectory();
          ASSERT_EQ(c.entries.size(), 1u);
          EXPECT_EQ(fs::path(c.entries[0].FileName).filename(), "up.bin");
          c.ftp.Logoff();
        },
        text);
  }
};

TEST_F(FtpCertificates, ClientCertificateFromEachSourceServesServersThatRequireOne) {
  tmtest::CertMaker& m = TlsTestMaker();
  const tmtest::CertMaker::Pair pemKey = m.RsaKey(2048);
  const std::string clientCas =
      dir.Write("client-cas.pem", tmtest::ReadFile(m.Ca().cert) + tmtest::ReadFile(m.Intermediate().cert) +
                                      tmtest::ReadFile(pemKey.cert));
  const std::string pfxFile = m.Pfx(m.Leaf(), "pw", false, true);
  struct Source {
    const char* name;
    TCertStoreType type;
    std::string store;
    std::string subject;  // empty: the certificate itself is given (SSLCertEncoded)
    const char* selected;  // what the subject reads once the certificate is selected
  };
  const std::vector<Source> sources = {
      {"user store", sstUser, "MY", "localhost", "O=Tallowmere Tests, CN=localhost"},
      {"certificate with its key in the user store", sstUser, "MY", "", "O=Tallowmere Tests, CN=localhost"},
      {"PFX file", sstPFXFile, pfxFile, "localhost", "O=Tallowmere Tests, CN=localhost"},
      {"PFX bytes", sstPFXBlob, tmtest::ReadFile(pfxFile), "localhost", "O=Tallowmere Tests, CN=localhost"},
      {"PEM text", sstPEMKey, tmtest::ReadFile(pemKey.cert) + tmtest::ReadFile(pemKey.key), "Key 2048",
       "CN=Key 2048"},
  };
  for (auto kind : {FtpServer::Kind::Vsftpd, FtpServer::Kind::PyFtpd}) {
    const bool vsftpd = kind == FtpServer::Kind::Vsftpd;
    auto server = Start(kind, clientCas);
    for (std::int32_t protocols : {kTls12, kTls13}) {
      for (std::size_t i = 0; i < sources.size(); ++i) {
        const Source& s = sources[i];
        const bool passive = i % 2 == 0;
        SCOPED_TRACE(std::string(vsftpd ? "vsftpd" : "pyftpdlib") + (protocols == kTls12 ? " TLS 1.2 " : " TLS 1.3 ") +
                     s.name + (passive ? ", passive" : ", active"));
        Client c;
        To(c, *server, vsftpd, protocols, passive);
        c.ftp.SetSSLCertStoreType(s.type);
        c.ftp.SetSSLCertStorePassword("pw");
        c.ftp.SetSSLCertStore(s.store);
        if (s.subject.empty())
          c.ftp.SetSSLCertEncoded(tmtest::ReadFile(m.Leaf().cert));
        else
          c.ftp.SetSSLCertSubject(s.subject);
        EXPECT_EQ(c.ftp.SSLCertSubject(), s.selected);
        std::string text;
        EXPECT_EQ(Session(c, &text), 0) << text;
        // Without resumption every data connection is asked for the certificate again.
        const auto asked = std::count(c.trail.begin(), c.trail.end(),
                                      std::make_pair(3, std::string("[DI] Client certificate requested from server.")));
        if (!vsftpd) {
          EXPECT_EQ(asked, 3);
        }
      }
    }
    // Without a client certificate the server refuses the session before the log-on.
    for (std::int32_t protocols : {kTls12, kTls13}) {
      SCOPED_TRACE(std::string(vsftpd ? "vsftpd" : "pyftpdlib") + " without a certificate, " +
                   (protocols == kTls12 ? "TLS 1.2" : "TLS 1.3"));
      Client c;
      To(c, *server, vsftpd, protocols, true);
      EXPECT_NE(CodeOf([&] { c.ftp.Logon(); }), 0);
      EXPECT_FALSE(c.ftp.Connected());
      for (const std::string& line : c.Sent()) EXPECT_NE(line.rfind("PASS", 0), 0u) << line;
    }
  }
}

// A client certificate that fails a server requiring one says why: a log-on without
// one, whatever the server answers (TLS 1.2: a handshake failure alert during the
// handshake; TLS 1.3: the certificate-required alert after it, followed by a reset or
// close), names the server's demand, and one with a certificate of an issuer the
// server does not know names its refusal; a PFX whose password is wrong says so, and
// the log-on it was meant for fails with that reason instead of going on without it;
// the right password then serves.
TEST_F(FtpCertificates, ClientCertificateFailuresSayWhy) {
  tmtest::CertMaker& m = TlsTestMaker();
  const std::string clientCas = IssuersOfTheLeaf();
  const std::string pfxFile = m.Pfx(m.Leaf(), "pw", false, true);
  const std::string strangerPfx = m.Pfx(m.SelfSigned(), "pw", false, true);
  for (auto kind : {FtpServer::Kind::Vsftpd, FtpServer::Kind::PyFtpd}) {
    const bool vsftpd = kind == FtpServer::Kind::Vsftpd;
    auto server = Start(kind, clientCas);
    for (std::int32_t protocols : {kTls12, kTls13}) {
      const std::string where =
          std::string(vsftpd ? "vsftpd" : "pyftpdlib") + (protocols == kTls12 ? " TLS 1.2" : " TLS 1.3");
      for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(where + ", no certificate, round " + std::to_string(round));
        Client c;
        To(c, *server, vsftpd, protocols, true);
        std::string text;
        EXPECT_EQ(CodeOf([&] { c.ftp.Logon(); }, &text), 276);
        EXPECT_EQ(text, CertificateRequiredText(protocols));
        EXPECT_FALSE(c.ftp.Connected());
      }
      {
        SCOPED_TRACE(where + ", a certificate of an issuer it does not know");
        Client c;
        To(c, *server, vsftpd, protocols, true);
        c.ftp.SetSSLCertStoreType(sstPFXFile);
        c.ftp.SetSSLCertStorePassword("pw");
        c.ftp.SetSSLCertStore(strangerPfx);
        c.ftp.SetSSLCertSubject("*");
        std::string text;
        EXPECT_EQ(CodeOf([&] { c.ftp.Logon(); }, &text), 276);
        EXPECT_EQ(text, "276: The server refused the client certificate (TLS alert unknown CA).");
      }
      for (std::int32_t type : {sstPFXFile, sstPFXBlob}) {
        SCOPED_TRACE(where + (type == sstPFXFile ? ", PFX file" : ", PFX bytes"));
        Client c;
        To(c, *server, vsftpd, protocols, true);
        c.ftp.SetSSLCertStoreType(static_cast<TCertStoreType>(type));
        c.ftp.SetSSLCertStorePassword("wrong");
        c.ftp.SetSSLCertStore(type == sstPFXFile ? pfxFile : tmtest::ReadFile(pfxFile));
        const std::string wrong =
            "271: The certificate store could not be opened (0x80070056: the PFX's password is wrong).";
        std::string text;
        EXPECT_EQ(CodeOf([&] { c.ftp.SetSSLCertSubject("localhost"); }, &text), 271);
        EXPECT_EQ(text, wrong);
        c.trail.clear();
        EXPECT_EQ(CodeOf([&] { c.ftp.Logon(); }, &text), 271);
        EXPECT_EQ(text, wrong);
        EXPECT_TRUE(c.Sent().empty()) << "nothing goes to the server";
        // An action's own log-on fails alike.
        EXPECT_EQ(CodeOf([&] { c.ftp.ListDirectory(); }, &text), 271);
        EXPECT_EQ(text, wrong);
        c.ftp.SetSSLCertStorePassword("pw");
        c.ftp.SetSSLCertSubject("localhost");
        EXPECT_EQ(c.ftp.SSLCertSubject(), "O=Tallowmere Tests, CN=localhost");
        EXPECT_EQ(Session(c, &text), 0) << text;
      }
    }
  }
}

// A subject that no certificate of the store matches fails its setter and every
// log-on after it, naming the subject, before anything goes to a server that requires
// a certificate; the subject stays asked for, so that a store set after it selects
// by it, and a subject that matches then serves.
TEST_F(FtpCertificates, ASubjectThatMatchesNoCertificateFailsNamingIt) {
  tmtest::CertMaker& m = TlsTestMaker();
  const std::string clientCas = IssuersOfTheLeaf();
  const std::string pfxFile = m.Pfx(m.Leaf(), "pw", false, true);
  const std::string otherPfx = m.Pfx(m.WrongHost(), "pw", false, true);
  const struct {
    const char* what;
    std::function<void(Client&)> store;  // the store, before the subject
    const char* subject;
    std::function<void(Client&)> mend;  // after which the certificate serves
  } cases[] = {
      {"user store", [](Client&) {}, "nobody here", [](Client& c) { c.ftp.SetSSLCertSubject("localhost"); }},
      {"the subject set before the PFX file that holds it",
       [&](Client& c) {
         c.ftp.SetSSLCertStoreType(sstPFXFile);
         c.ftp.SetSSLCertStorePassword("pw");
         c.ftp.SetSSLCertStore(otherPfx);
       },
       "localhost", [&](Client& c) { c.ftp.SetSSLCertStore(pfxFile); }},
  };
  for (auto kind : {FtpServer::Kind::Vsftpd, FtpServer::Kind::PyFtpd}) {
    const bool vsftpd = kind == FtpServer::Kind::Vsftpd;
    auto server = Start(kind, clientCas);
    for (std::int32_t protocols : {kTls12, kTls13}) {
      for (const auto& k : cases) {
        SCOPED_TRACE(std::string(vsftpd ? "vsftpd" : "pyftpdlib") + (protocols == kTls12 ? " TLS 1.2, " : " TLS 1.3, ") +
                     k.what);
        Client c;
        To(c, *server, vsftpd, protocols, true);
        k.store(c);
        const std::string missing = std::string("272: The certificate \"") + k.subject + "\" could not be found (0x80092004).";
        std::string text;
        EXPECT_EQ(CodeOf([&] { c.ftp.SetSSLCertSubject(k.subject); }, &text), 272);
        EXPECT_EQ(text, missing);
        EXPECT_EQ(c.ftp.SSLCertEncoded(), "");
        EXPECT_EQ(CodeOf([&] { c.ftp.Logon(); }, &text), 272);
        EXPECT_EQ(text, missing);
        // An action's own log-on fails alike.
        EXPECT_EQ(CodeOf([&] { c.ftp.ListDirectory(); }, &text), 272);
        EXPECT_EQ(text, missing);
        EXPECT_TRUE(c.Sent().empty()) << "nothing goes to the server";
        k.mend(c);
        EXPECT_EQ(c.ftp.SSLCertSubject(), "O=Tallowmere Tests, CN=localhost");
        EXPECT_EQ(Session(c, &text), 0) << text;
      }
    }
  }
}

// The alert a server ended a log-on with is that log-on's reason alone: the next
// log-on of the same component, to a port where nobody listens, fails with the
// refusal (10061), not with the alert of the session before.
TEST_F(FtpCertificates, AnAlertIsTheReasonOfItsOwnLogonOnly) {
  const std::string clientCas = IssuersOfTheLeaf();
  const tmtest::ClosedPort closed;
  for (auto kind : {FtpServer::Kind::Vsftpd, FtpServer::Kind::PyFtpd}) {
    const bool vsftpd = kind == FtpServer::Kind::Vsftpd;
    auto server = Start(kind, clientCas);
    for (std::int32_t protocols : {kTls12, kTls13}) {
      SCOPED_TRACE(std::string(vsftpd ? "vsftpd" : "pyftpdlib") + (protocols == kTls12 ? " TLS 1.2" : " TLS 1.3"));
      Client c;
      To(c, *server, vsftpd, protocols, true);
      std::string text;
      EXPECT_EQ(CodeOf([&] { c.ftp.Logon(); }, &text), 276);
      EXPECT_EQ(text, CertificateRequiredText(protocols));
      c.ftp.SetRemoteHost(closed.Host());
      c.ftp.SetRemotePort(closed.Port());
      EXPECT_EQ(CodeOf([&] { c.ftp.Logon(); }, &text), 10061);
      EXPECT_EQ(text.find("alert"), std::string::npos) << text;
      EXPECT_FALSE(c.ftp.Connected());
    }
  }
}

TEST_F(FtpCertificates, SelfSignedServerCertificateAcceptedBySettingIt) {
  tmtest::CertMaker& m = TlsTestMaker();
  const tmtest::CertMaker::Pair self = m.SelfSigned();
  for (auto kind : {FtpServer::Kind::Vsftpd, FtpServer::Kind::PyFtpd}) {
    const bool vsftpd = kind == FtpServer::Kind::Vsftpd;
    auto server = Start(kind, "", &self);
    for (std::int32_t protocols : {kTls12, kTls13}) {
      SCOPED_TRACE(std::string(vsftpd ? "vsftpd" : "pyftpdlib") + (protocols == kTls12 ? " TLS 1.2" : " TLS 1.3"));
      // Unknown to the trust, refused before the credentials.
      {
        Client c;
        To(c, *server, vsftpd, protocols, true);
        EXPECT_NE(CodeOf([&] { c.ftp.Logon(); }), 0);
        for (const std::string& line : c.Sent()) EXPECT_NE(line.rfind("PASS", 0), 0u) << line;
        // Another certificate accepted does not let it in either.
        c.trail.clear();
        c.ftp.SetSSLAcceptServerCert(tmtest::ReadFile(m.UnknownCa().cert));
        EXPECT_NE(CodeOf([&] { c.ftp.Logon(); }), 0);
        for (const std::string& line : c.Sent()) EXPECT_NE(line.rfind("PASS", 0), 0u) << line;
      }
      // Accepted by setting it (PEM text, or the DER bytes): the session and its data
      // connections, passive and active, go through, and a handler learns that the
      // certificate is accepted.
      for (bool passive : {true, false}) {
        SCOPED_TRACE(passive ? "passive" : "active");
        Client c;
        To(c, *server, vsftpd, protocols, passive);
        if (passive) {
          c.ftp.SetSSLAcceptServerCert(tmtest::ReadFile(self.cert));
        } else {
          const std::string der = m.Der(self.cert);
          c.ftp.SetSSLAcceptServerCert(der.data(), der.size());
        }
        std::vector<bool> verdicts;
        c.ftp.OnSSLServerAuthentication = [&](TkivFTPS&, TkivFTPSSSLServerAuthenticationEventParams& p) {
          verdicts.push_back(p.Accept);
        };
        std::string text;
        EXPECT_EQ(Session(c, &text), 0) << text;
        ASSERT_FALSE(verdicts.empty());
        EXPECT_TRUE(std::all_of(verdicts.begin(), verdicts.end(), [](bool a) { return a; }));
      }
    }
  }
}

TEST_F(FtpCertificates, PropertiesSelectDecodeAndReadBack) {
  tmtest::CertMaker& m = TlsTestMaker();
  TkivFTPS f;
  EXPECT_EQ(f.SSLCertStore(), "MY");
  EXPECT_EQ(f.SSLCertStoreType(), sstUser);
  EXPECT_EQ(f.SSLCertStorePassword(), "");
  EXPECT_EQ(f.SSLCertSubject(), "");
  EXPECT_EQ(f.SSLCertEncoded(), "");
  EXPECT_EQ(f.SSLAcceptServerCert(), "");

  // A part of the subject selects from the store; the subject then reads in full and
  // the certificate comes back as base64 lines of its DER bytes.
  const std::string leaf = Base64Lines(m.Der(m.Leaf().cert));
  f.SetSSLCertSubject("LOCALHOST");
  EXPECT_EQ(f.SSLCertSubject(), "O=Tallowmere Tests, CN=localhost");
  EXPECT_EQ(f.SSLCertEncoded(), leaf);
  // The store type selects nothing; the store selects again, under the type set before.
  f.SetSSLCertStoreType(sstPFXFile);
  EXPECT_EQ(f.SSLCertEncoded(), leaf);
  std::string text;
  EXPECT_EQ(CodeOf([&] { f.SetSSLCertStore((fs::path(dir.path()) / "missing.pfx").string()); }, &text), 271);
  EXPECT_EQ(f.SSLCertEncoded(), "");
  f.SetSSLCertStoreType(sstUser);
  f.SetSSLCertStore("MY");
  // No match: the setter fails naming the subject, which stays asked for; no certificate.
  EXPECT_EQ(CodeOf([&] { f.SetSSLCertSubject("nobody here"); }, &text), 272);
  EXPECT_EQ(text, "272: The certificate \"nobody here\" could not be found (0x80092004).");
  EXPECT_EQ(f.SSLCertSubject(), "nobody here");
  EXPECT_EQ(f.SSLCertEncoded(), "");

  // The certificate itself, as DER bytes: the one in the store, with its key, is taken.
  const std::string der = m.Der(m.Leaf().cert);
  f.SetSSLCertEncoded(der.data(), der.size());
  EXPECT_EQ(f.SSLCertSubject(), "O=Tallowmere Tests, CN=localhost");
  EXPECT_EQ(f.SSLCertEncoded(), leaf);
  EXPECT_EQ(CodeOf([&] { f.SetSSLCertEncoded("no certificate"); }), 280);

  f.SetSSLAcceptServerCert(tmtest::ReadFile(m.SelfSigned().cert));
  EXPECT_EQ(f.SSLAcceptServerCert(), Base64Lines(m.Der(m.SelfSigned().cert)));
  EXPECT_EQ(CodeOf([&] { f.SetSSLAcceptServerCert("no certificate"); }), 280);
  f.SetSSLAcceptServerCert("");
  EXPECT_EQ(f.SSLAcceptServerCert(), "");
}

}  // namespace
