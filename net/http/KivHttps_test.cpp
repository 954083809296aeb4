// The HTTP component: defaults, the property interplay, cookie indexes, and https
// against a Python server whose certificate comes from a test root.
#include "net/http/KivHttps.h"
#include "net/core/Encoders.h"

#include <gtest/gtest.h>

#include <chrono>

#include "tests/support/TlsTestPort.h"
#include "tests/support/HttpPeers.h"
#include "tests/support/Proxies.h"

namespace {

TEST(KivHttps, DefaultsAndPropertyInterplay) {
  TkivHTTPS h;
  EXPECT_EQ(h.URLScheme(), "https");
  EXPECT_EQ(h.URLPort(), 443);
  EXPECT_EQ(h.ProxyPort(), 80);
  EXPECT_EQ(h.FirewallPort(), 80);
  EXPECT_EQ(h.Timeout(), 60);
  EXPECT_EQ(h.SSLCertStore(), "MY");
  EXPECT_EQ(h.CookieCount(), 0);
  EXPECT_TRUE(h.Idle());
  EXPECT_FALSE(h.Connected());
  h.SetFirewallType(fwSOCKS4);
  EXPECT_EQ(h.FirewallPort(), 1080);
  h.SetProxySSL(psTunnel);
  EXPECT_EQ(h.FirewallType(), fwTunnel);
  EXPECT_EQ(h.FirewallPort(), 80);
  h.SetProxySSL(psAlways);
  EXPECT_EQ(h.FirewallType(), fwNone);
  h.SetProxyUser(std::string(300, 'u'));
  EXPECT_EQ(h.ProxyUser().size(), 300u);
  EXPECT_EQ(h.FirewallUser().size(), 255u);
  h.SetPostData(std::string("a\0b", 3));
  EXPECT_EQ(h.PostData(), std::string("a\0b", 3));
  h.SetFirewallHost("127.0.0.5");
  EXPECT_EQ(h.FirewallHost(), "127.0.0.5");
  h.SetFirewallHost("");
  EXPECT_EQ(h.FirewallHost(), "");
  h.SetURL("https://h:8443/x?y");
  EXPECT_EQ(h.URLPort(), 8443);
  EXPECT_EQ(h.URLPath(), "/x?y");
  h.SetURL("");
  EXPECT_EQ(h.URLScheme(), "https");
  EXPECT_EQ(h.URLPort(), 443);
  EXPECT_EQ(h.URLServer(), "");
  EXPECT_EQ(h.Config("KeepAlive"), "False");
  h.DoEvents();
  h.Interrupt();
  h.DoEvents();
}

TEST(KivHttps, CertificateAndLocalHostProperties) {
  TkivHTTPS h;
  EXPECT_EQ(h.SSLCertStoreType(), sstUser);
  EXPECT_EQ(h.SSLCertStorePassword(), "");
  EXPECT_EQ(h.SSLCertSubject(), "");
  EXPECT_EQ(h.SSLCertEncoded(), "");
  EXPECT_EQ(h.SSLAcceptServerCert(), "");
  h.SetLocalHost("127.0.0.1");
  EXPECT_EQ(h.LocalHost(), "127.0.0.1");
  // An accepted server certificate comes back as base64 text of its DER bytes.
  const std::string der = TlsTestMaker().Der(TlsTestMaker().SelfSigned().cert);
  h.SetSSLAcceptServerCert(der);
  const std::string text = h.SSLAcceptServerCert();
  std::string joined;
  for (char c : text)
    if (c != '\r' && c != '\n') joined += c;
  DynStr expected;
  ASSERT_EQ(Base64Encode(expected, der.data(), static_cast<std::uint32_t>(der.size()), false), 0);
  EXPECT_EQ(joined, expected.Data());
  try {
    h.SetSSLAcceptServerCert("no certificate");
    ADD_FAILURE() << "bytes that are no certificate were taken";
  } catch (const EKIVCore& e) {
    EXPECT_EQ(e.Code(), 280);
  }
  h.SetSSLCertStoreType(sstMachine);
  EXPECT_EQ(h.SSLCertStoreType(), sstMachine);
}

TEST(KivHttps, CookieIndexesOutsideTheListRaise156) {
  TkivHTTPS h;
  h.AddCookie("a", "1");
  EXPECT_EQ(h.CookieCount(), 1);
  EXPECT_EQ(h.CookieName(1), "a");
  EXPECT_EQ(h.CookieValue(1), "1");
  for (int index : {0, 2, -1}) {
    try {
      h.CookieName(index);
      ADD_FAILURE() << index;
    } catch (const EKIVCore& e) {
      EXPECT_EQ(e.Code(), 156);
      EXPECT_STREQ(e.what(), "156: Invalid array index CookieIndex");
    }
  }
  try {
    h.SetCookieValue(2, "x");
    ADD_FAILURE();
  } catch (const EKIVCore& e) {
    EXPECT_EQ(e.Code(), 156);
    EXPECT_STREQ(e.what(), "156: Invalid cookie index (out of range).");
  }
  h.SetCookieCount(3);
  EXPECT_EQ(h.CookieCount(), 3);
  EXPECT_EQ(h.CookieName(3), "");
  h.SetCookieCount(1);
  EXPECT_EQ(h.CookieValue(1), "1");
}

struct KivHttpsTls : TlsTrustTest {};

TEST_F(KivHttpsTls, HttpsVerifiesTheServer) {
  const auto leaf = TlsTestMaker().Leaf();
  tmtest::PyHttpServer server(TlsTestMaker().LeafChain(), leaf.key);
  ASSERT_GT(server.Port(), 0);
  TkivHTTPS h;
  h.SetTimeout(10);
  std::vector<std::string> statuses;
  h.OnStatus = [&](TkivHTTPS&, TkivHTTPSStatusEventParams& e) { statuses.push_back(std::to_string(e.StatusCode)); };
  h.Get("https://localhost:" + std::to_string(server.Port()) + "/chunked");
  EXPECT_EQ(h.TransferredData(), "ab\r\ncxyz");
  EXPECT_EQ(statuses, std::vector<std::string>{"200"});

  // A server the roots do not vouch for is refused unless the handler accepts it.
  const auto self = TlsTestMaker().SelfSigned();
  tmtest::PyHttpServer untrusted(self.cert, self.key);
  ASSERT_GT(untrusted.Port(), 0);
  TkivHTTPS u;
  u.SetTimeout(10);
  std::string status;
  u.OnSSLServerAuthentication = [&](TkivHTTPS&, TkivHTTPSSSLServerAuthenticationEventParams& e) { status = e.Status; };
  try {
    u.Get("https://localhost:" + std::to_string(untrusted.Port()) + "/chunked");
    ADD_FAILURE() << "an unverified server was accepted";
  } catch (const EKIVCore& e) {
    EXPECT_EQ(e.Code(), 276) << e.what();  // the verification failure itself, not a protocol error
  }
  EXPECT_FALSE(status.empty());
  u.OnSSLServerAuthentication = [&](TkivHTTPS&, TkivHTTPSSSLServerAuthenticationEventParams& e) { e.Accept = true; };
  u.Get("https://localhost:" + std::to_string(untrusted.Port()) + "/chunked");
  EXPECT_EQ(u.TransferredData(), "ab\r\ncxyz");
}

// A server that completes the handshake and then says nothing: the wait for the
// answer runs out, and the action says so ("Timeout."), with the inactivity
// deadline as with the absolute one, although closing the TLS session is a send.
TEST_F(KivHttpsTls, AServerSilentAfterTheHandshakeTimesOut) {
  tmtest::PyTlsServer mute(TlsTestMaker().LeafChain(), TlsTestMaker().Leaf().key, {"--no-echo"});
  ASSERT_GT(mute.Port(), 0);
  for (const char* absolute : {"false", "true"}) {
    TkivHTTPS h;
    h.SetTimeout(1);
    h.Config(std::string("AbsoluteTimeout=") + absolute);
    try {
      h.Get("https://localhost:" + std::to_string(mute.Port()) + "/x");
      ADD_FAILURE() << "a silent server answered";
    } catch (const EKIVCore& e) {
      EXPECT_STREQ(e.what(), "301: Timeout.") << "absolute " << absolute;
    }
  }
}

// A server that ends its answer with close_notify and leaves the TCP connection open
// (openssl s_server -WWW does): a body read to the close ends with the notification
// and the request succeeds at once; a body whose length or chunks the notification
// cuts short fails, also at once.
TEST_F(KivHttpsTls, CloseNotifyEndsTheAnswer) {
  const std::string cert = TlsTestMaker().LeafChain(), key = TlsTestMaker().Leaf().key;
  const auto took = [](std::chrono::steady_clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  };
  {
    tmtest::SServer www({"-WWW", "-cert_chain", TlsTestMaker().Intermediate().cert}, cert, key);
    TkivHTTPS h;
    h.SetTimeout(10);
    const auto start = std::chrono::steady_clock::now();
    h.Get("https://localhost:" + std::to_string(www.Port()) + "//x");
    EXPECT_EQ(h.TransferredData(), "'/x' is an invalid path\r\n");
    EXPECT_LT(took(start), 5000);
  }
  const struct {
    const char* name;
    std::string answer;
  } cut[] = {
      {"length", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n0123456789"},
      {"chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\na\r\n0123456789\r\n"},
  };
  for (const auto& c : cut) {
    SCOPED_TRACE(c.name);
    tmtest::PyTlsServer srv(cert, key, {"--http-answer", c.answer});
    TkivHTTPS h;
    h.SetTimeout(10);
    const auto start = std::chrono::steady_clock::now();
    try {
      h.Get("https://localhost:" + std::to_string(srv.Port()) + "/x");
      ADD_FAILURE() << "a cut body was taken whole";
    } catch (const EKIVCore& e) {
      EXPECT_EQ(e.Code(), 151) << e.what();
    }
    EXPECT_LT(took(start), 5000);
    EXPECT_TRUE(srv.WaitFor("NOTIFIED")) << srv.Output();
  }
}

}  // namespace

namespace {

// Through tinyproxy: the absolute URL, a CONNECT tunnel with TLS inside, the proxy's
// Basic authentication, and the tunnel undone by a request without proxy.
TEST_F(KivHttpsTls, ThroughAProxyAndATunnel) {
  tmtest::PyHttpServer plain;
  tmtest::PyHttpServer secure(TlsTestMaker().LeafChain(), TlsTestMaker().Leaf().key);
  tmtest::TinyProxy proxy({"pu", "pp"});
  ASSERT_GT(plain.Port(), 0);
  ASSERT_GT(secure.Port(), 0);
  TkivHTTPS h;
  h.SetTimeout(10);
  h.SetProxyServer("127.0.0.1");
  h.SetProxyPort(proxy.Port());
  const std::string plainUrl = "http://127.0.0.1:" + std::to_string(plain.Port()) + "/chunked";
  const std::string secureUrl = "https://localhost:" + std::to_string(secure.Port()) + "/chunked";
  // Without credentials the proxy answers 407.
  try {
    h.Get(plainUrl);
    ADD_FAILURE() << "the proxy let an unauthenticated request through";
  } catch (const EKIVCore& e) {
    EXPECT_EQ(e.Code(), 151);
    EXPECT_EQ(h.Core().StatusCode, 407);
  }
  h.SetProxyUser("pu");
  h.SetProxyPassword("pp");
  h.Get(plainUrl);
  EXPECT_EQ(h.TransferredData(), "ab\r\ncxyz");
  EXPECT_TRUE(plain.WaitFor("GET /chunked"));

  h.SetProxySSL(psTunnel);
  h.Get(secureUrl);
  EXPECT_EQ(h.TransferredData(), "ab\r\ncxyz");
  EXPECT_TRUE(secure.WaitFor("GET /chunked"));

  // Without a proxy the next request goes straight to the server.
  h.SetProxyServer("");
  proxy.Stop();
  h.Get(secureUrl);
  EXPECT_EQ(h.TransferredData(), "ab\r\ncxyz");
  EXPECT_EQ(h.Core().Firewall.FirewallType, fwNone);
}

}  // namespace
