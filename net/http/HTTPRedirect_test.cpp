// Credentials across redirects: a server on 127.0.0.1 redirects to a second one on
// 127.0.0.2, which echoes the headers it received. The redirect is followed, but
// what was given for the first server (the authorization of User and Password,
// credential headers of OtherHeaders, the request cookies) never reaches the second.
#include "net/http/HTTP.h"

#include <gtest/gtest.h>

#include <string>

#include "net/tls/TlsTestPort.h"
#include "tests/support/HttpPeers.h"

namespace {

struct HttpRedirect : TlsTrustTest {
  CHTTP c;
  void SetUp() override {
    TlsTrustTest::SetUp();
    ASSERT_EQ(c.Init(), 1);
    c.SetTimeout(10);
    c.DefaultScheme = "https";  // as the component has it: https and http both go
  }
  // Sets the credentials of every kind and follows `url`; the echoed request.
  std::string Follow(const std::string& url, TFollowRedirects policy) {
    c.FollowRedirects = policy;
    EXPECT_EQ(c.SetURL(url.c_str(), false), 0);
    c.SetUser("ann");
    c.SetPassword("secret");
    c.OtherHeaders.SetText("Authorization: Bearer token\r\nX-Kept: 1\r\nCookie: sid=1\r\n"
                           "Proxy-Authorization: Basic cHU6cHA=\r\n");
    c.Cookies.SetCount(0);
    c.Cookies.AddText("session");
    c.Cookies.AddText("42");
    EXPECT_EQ(c.DoAction(CHTTP::kGet), 0) << url << ": " << c.Message.Data();
    return std::string(c.TransferredData.Data(), c.TransferredData.Length());
  }
  static std::string Redirect(const std::string& from, const std::string& to) { return from + "/redirect?to=" + to; }
};

TEST_F(HttpRedirect, CredentialsStayWithTheirServer) {
  tmtest::PyHttpServer first;
  tmtest::PyHttpServer second(tmtest::PyHttpServer::On{"127.0.0.2"});
  ASSERT_GT(first.Port(), 0);
  ASSERT_GT(second.Port(), 0);
  const std::string a = "http://127.0.0.1:" + std::to_string(first.Port());
  const std::string b = "http://127.0.0.2:" + std::to_string(second.Port());
  for (TFollowRedirects policy : {frAlways, frSameScheme}) {
    const std::string echoed = Follow(Redirect(a, b + "/echo"), policy);
    EXPECT_EQ(echoed.rfind("GET /echo HTTP/1.1\r\n", 0), 0u) << policy << ": " << echoed;
    for (const char* secret : {"Authorization:", "Cookie:", "sid=1", "session=42", "Bearer", "cHU6cHA="})
      EXPECT_EQ(echoed.find(secret), std::string::npos) << policy << " " << secret << ":\n" << echoed;
    EXPECT_NE(echoed.find("X-Kept: 1"), std::string::npos) << policy;
  }
  // The same server again (another path) gets them all.
  const std::string echoed = Follow(Redirect(a, a + "/echo"), frAlways);
  EXPECT_NE(echoed.find("Authorization: Basic YW5uOnNlY3JldA=="), std::string::npos) << echoed;
  EXPECT_NE(echoed.find("Cookie: session=42"), std::string::npos) << echoed;
  EXPECT_NE(echoed.find("Cookie: sid=1"), std::string::npos) << echoed;
  // The host's port is part of the server: another port on the same address gets none.
  tmtest::PyHttpServer third;
  const std::string other = "http://127.0.0.1:" + std::to_string(third.Port());
  EXPECT_EQ(Follow(Redirect(a, other + "/echo"), frAlways).find("Authorization:"), std::string::npos);
}

// From https to http (under frAlways, which follows it) nothing secret goes in clear.
TEST_F(HttpRedirect, NothingSecretLeavesTlsForClearText) {
  tmtest::PyHttpServer secure(TlsTestMaker().LeafChain(), TlsTestMaker().Leaf().key);
  tmtest::PyHttpServer plain(tmtest::PyHttpServer::On{"127.0.0.2"});
  ASSERT_GT(secure.Port(), 0);
  ASSERT_GT(plain.Port(), 0);
  const std::string from = "https://localhost:" + std::to_string(secure.Port());
  const std::string echoed = Follow(Redirect(from, "http://127.0.0.2:" + std::to_string(plain.Port()) + "/echo"), frAlways);
  EXPECT_EQ(echoed.rfind("GET /echo HTTP/1.1\r\n", 0), 0u) << echoed;
  for (const char* secret : {"Authorization:", "Cookie:", "Bearer"})
    EXPECT_EQ(echoed.find(secret), std::string::npos) << secret << ":\n" << echoed;
}

}  // namespace
