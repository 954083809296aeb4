// The HTTP client against a scripted Python http.server: redirects by policy and
// count, Digest authentication, chunked bodies, kept connections; curl fetches the
// same resources and must see the same status and bytes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "net/http/HTTP.h"
#include "net/http/Auth.h"
#include "tests/support/HttpPeers.h"
#include "tests/support/fixtures.h"

namespace {

class Client : public CHTTP {
 public:
  std::vector<std::string> redirects;
  bool acceptRedirects = true;
  int FireRedirect(const char* location, bool* accept) override {
    redirects.push_back(std::string(location) + (*accept ? " yes" : " no"));
    if (!acceptRedirects) *accept = false;
    return 0;
  }
};

struct Served : ::testing::Test {
  static tmtest::PyHttpServer* server;
  static void SetUpTestSuite() { server = new tmtest::PyHttpServer(); }
  static void TearDownTestSuite() {
    delete server;
    server = nullptr;
  }
  Client c;
  void SetUp() override {
    ASSERT_GT(server->Port(), 0);
    ASSERT_EQ(c.Init(), 1);
    c.SetTimeout(10);
  }
  static std::string Url(const std::string& path) { return "http://127.0.0.1:" + std::to_string(server->Port()) + path; }
  int Get(const std::string& path, int action = CHTTP::kGet) {
    if (int r = c.SetURL(Url(path).c_str(), false)) return r;
    return c.DoAction(action);
  }
  std::string Data() const { return std::string(c.TransferredData.Data(), c.TransferredData.Length()); }
};
tmtest::PyHttpServer* Served::server = nullptr;

TEST_F(Served, RedirectsAreFollowedUpToTwentyPerAction) {
  c.FollowRedirects = frAlways;
  EXPECT_EQ(Get("/hops/20"), 0) << c.Message.Data();
  EXPECT_EQ(Data(), "done");
  EXPECT_EQ(c.redirects.size(), 20u);
  c.redirects.clear();
  EXPECT_EQ(Get("/hops/21"), 151);
  EXPECT_STREQ(c.Message.Data(), "Too many redirects.");
  c.redirects.clear();
  EXPECT_EQ(Get("/loop/a"), 151);
  EXPECT_STREQ(c.Message.Data(), "Too many redirects.");
  // The next action has its own count.
  EXPECT_EQ(Get("/hops/3"), 0);
}

TEST_F(Served, RedirectPolicyAndRelativeLocations) {
  const std::string host = "127.0.0.1:" + std::to_string(server->Port());
  const struct {
    const char* form;
    std::string finalUrlPath;
  } cases[] = {
      {"../x", "/rel/x"}, {"../../x", "/x"}, {"%3Fq", "/rel/d/a?q"}, {"b.html", "/rel/d/b.html"}, {"./b.html", "/rel/d/b.html"},
      {"/abs", "/abs"},
  };
  c.FollowRedirects = frSameScheme;
  for (const auto& k : cases) {
    EXPECT_EQ(Get(std::string("/rel/d/a?f=") + k.form), 151) << k.form;  // the target is missing: 404
    EXPECT_STREQ(c.Message.Data(), "Not Found") << k.form;
    EXPECT_EQ(std::string(c.URLPath.Data()), k.finalUrlPath) << k.form;
    EXPECT_EQ(Data(), "missing") << k.form;
  }
  // Never: the 3xx ends the action, its body kept.
  c.FollowRedirects = frNever;
  EXPECT_EQ(Get("/hops/1"), 151);
  EXPECT_EQ(Data(), "moved");
  // Same scheme refuses https; a POST is not followed without frAlways.
  c.FollowRedirects = frSameScheme;
  c.redirects.clear();
  EXPECT_EQ(Get("/rel/d/a?f=https%3A//" + host + "/x"), 151);
  ASSERT_EQ(c.redirects.size(), 1u);
  EXPECT_EQ(c.redirects[0], "https://" + host + "/x no");
  c.redirects.clear();
  c.PostData.SetText("p");
  EXPECT_EQ(Get("/hops/1", CHTTP::kPost), 151);
  EXPECT_TRUE(c.redirects.empty());
  // The handler may refuse.
  c.PostData.Clear();
  c.acceptRedirects = false;
  EXPECT_EQ(Get("/hops/1"), 151);
}

TEST_F(Served, DigestAuthenticationAnswersTheChallenge) {
  c.AuthScheme = authDigest;
  c.FixedCnonce = "0a4f113b";
  ASSERT_EQ(c.SetURL(Url("/digest").c_str(), false), 0);
  c.SetUser("u");
  c.SetPassword("p w");
  EXPECT_EQ(c.DoAction(CHTTP::kGet), 0) << c.Message.Data();
  EXPECT_EQ(Data(), "ok");
  EXPECT_TRUE(server->WaitFor("NC 00000001"));
  // The same challenge answers the next request with the next count.
  c.BuildAuthorization();
  EXPECT_NE(std::string(c.Authorization.Data()).find("nc=\"00000002\""), std::string::npos);
  EXPECT_NE(std::string(c.Authorization.Data()).find("cnonce=\"0a4f113b\""), std::string::npos);
  // A wrong password: one retry, then 151 and the count back at 0.
  c.SetPassword("wrong");
  EXPECT_EQ(c.DoAction(CHTTP::kGet), 151);
  EXPECT_EQ(c.DigestRetries, 0);
  EXPECT_TRUE(server->WaitFor("BAD DIGEST"));
}

TEST_F(Served, DigestAuthIntCoversPostDataAndTheAttachedFile) {
  tmtest::TempDir dir;
  const std::string file = dir.Write("body.bin", std::string("file part\0\x01\xff", 12));
  c.AuthScheme = authDigest;
  ASSERT_EQ(c.SetURL(Url("/digest-int").c_str(), false), 0);
  c.SetUser("u");
  c.SetPassword("p w");
  c.PostData.SetText("data part;");
  c.AttachedFile.SetText(file.c_str());
  EXPECT_EQ(c.DoAction(CHTTP::kPut), 0) << c.Message.Data();
  EXPECT_EQ(Data(), "ok");
}

TEST_F(Served, ChunkedBodiesWholeAndLarge) {
  EXPECT_EQ(Get("/chunked"), 0) << c.Message.Data();
  EXPECT_EQ(Data(), "ab\r\ncxyz");
  c.MaxTransferredData = 0;
  EXPECT_EQ(Get("/big"), 0) << c.Message.Data();
  std::string want;
  for (int i = 0; i < (1 << 20); ++i) want += static_cast<char>((i * 7) % 251);
  EXPECT_EQ(http::Md5Hex(Data()), http::Md5Hex(want));
  EXPECT_EQ(c.BytesReceived, 1 << 20);
}

TEST_F(Served, KeptConnectionsCarryBodilessAnswers) {
  c.KeepAliveConnection = true;
  EXPECT_EQ(Get("/status/204"), 0);
  EXPECT_EQ(Get("/status/304"), 151);  // not a success, but the connection stays
  EXPECT_EQ(Get("/status/200"), 0);
  EXPECT_EQ(Data(), "status");
  // All three went over one connection.
  const std::string out = server->Output();
  auto conn = [&](const std::string& path) {
    const std::size_t at = out.rfind(" GET " + path);
    const std::size_t start = out.rfind("REQ ", at);
    return out.substr(start + 4, at - start - 4);
  };
  EXPECT_EQ(conn("/status/204"), conn("/status/304"));
  EXPECT_EQ(conn("/status/304"), conn("/status/200"));
}

TEST_F(Served, CurlSeesTheSameStatusAndBytes) {
  tmtest::TempDir dir;
  c.MaxTransferredData = 0;
  const struct {
    const char* path;
    const char* curlOptions;
    bool follow;
    bool digest;
  } cases[] = {
      {"/chunked", "", false, false},
      {"/big", "", false, false},
      {"/status/200", "", false, false},
      {"/status/204", "", false, false},
      {"/status/304", "", false, false},
      {"/nothing", "", false, false},
      {"/hops/0", "", false, false},
      {"/hops/20", "-L --max-redirs 20", true, false},
      {"/hops/21", "-L --max-redirs 20", true, false},
      {"/loop/a", "-L --max-redirs 20", true, false},
      {"/rel/d/a?f=../x", "-L", true, false},
      {"/rel/d/a?f=b.html", "-L", true, false},
      {"/digest", "--digest -u 'u:p w'", false, true},
  };
  for (const auto& k : cases) {
    c.FollowRedirects = k.follow ? frAlways : frNever;
    int r = 0;
    if (k.digest) {
      c.AuthScheme = authDigest;
      ASSERT_EQ(c.SetURL(Url(k.path).c_str(), false), 0);
      c.SetUser("u");
      c.SetPassword("p w");
      r = c.DoAction(CHTTP::kGet);
    } else {
      r = Get(k.path);
    }
    int status = 0;
    const std::string file = dir.path() + "/curl.out";
    const int rc = tmtest::RunCurl(Url(k.path), file, status, k.curlOptions);
    EXPECT_EQ(r == 0, rc == 0 && status >= 200 && status < 300) << k.path << ": " << r << " / curl " << rc;
    if (rc != 0) continue;  // curl gave up (too many redirects): nothing more to compare
    std::ifstream in(file, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    EXPECT_EQ(c.StatusCode, status) << k.path;
    EXPECT_EQ(Data(), ss.str()) << k.path;
  }
}

}  // namespace
