// The HTTP component against nginx: a large file plain and over TLS 1.2 and 1.3 into
// LocalFile, 404, Range, 304, Basic authentication, a DAV PUT of PostData and a
// file, and one connection carrying several requests.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <sstream>
#include <string>

#include "net/http/Auth.h"
#include "net/http/KivHttps.h"
#include "tests/support/TlsTestPort.h"
#include "tests/support/Nginx.h"

namespace {

std::string Blob(std::size_t n) {
  std::string s(n, 0);
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + i / 977) & 0xff);
  return s;
}

struct NginxHttp : TlsTrustTest {};

TEST_F(NginxHttp, LargeFilePlainAndOverTls) {
  const std::string blob = Blob(8 << 20);
  tmtest::Nginx plain;
  tmtest::Nginx secure(TlsTestMaker().LeafChain(), TlsTestMaker().Leaf().key);
  tmtest::WriteFile(plain.Root() + "/big.bin", blob);
  tmtest::WriteFile(secure.Root() + "/big.bin", blob);
  const struct {
    std::string url;
    const char* protocols;
  } cases[] = {
      {"http://127.0.0.1:" + std::to_string(plain.Port()) + "/big.bin", nullptr},
      {"https://localhost:" + std::to_string(secure.Port()) + "/big.bin", "SSLEnabledProtocols=2048"},  // 1.2
      {"https://localhost:" + std::to_string(secure.Port()) + "/big.bin", "SSLEnabledProtocols=8192"},  // 1.3
  };
  for (const auto& c : cases) {
    TkivHTTPS h;
    h.SetTimeout(30);
    if (c.protocols) h.Config(c.protocols);
    const std::string file = dir / "out.bin";
    h.SetLocalFile(file);
    h.Get(c.url);
    EXPECT_EQ(http::Md5Hex(tmtest::ReadFile(file)), http::Md5Hex(blob)) << c.url;
    EXPECT_EQ(h.Core().BytesReceived, static_cast<std::int64_t>(blob.size())) << c.url;
  }
}

TEST_F(NginxHttp, StatusRangeAuthenticationPutAndReuse) {
  tmtest::Nginx web;
  tmtest::WriteFile(web.Root() + "/a.txt", "0123456789abcdef");
  tmtest::WriteFile(web.Root() + "/private/p.txt", "secret");
  const std::string base = "http://127.0.0.1:" + std::to_string(web.Port());
  TkivHTTPS h;
  h.SetTimeout(10);
  h.Config("KeepAlive=true");
  // 404.
  try {
    h.Get(base + "/missing");
    ADD_FAILURE();
  } catch (const EKIVCore& e) {
    EXPECT_EQ(e.Code(), 151);
    EXPECT_EQ(h.Core().StatusCode, 404);
  }
  // Range.
  h.SetRange("2-5");
  h.Get(base + "/a.txt");
  EXPECT_EQ(h.Core().StatusCode, 206);
  EXPECT_EQ(h.TransferredData(), "2345");
  h.SetRange("");
  // 304 against the file's own date.
  h.Get(base + "/a.txt");
  std::string modified;
  const std::string headers = h.TransferredHeaders();
  const std::size_t at = headers.find("Last-Modified: ");
  ASSERT_NE(at, std::string::npos);
  modified = headers.substr(at + 15, headers.find("\r\n", at) - at - 15);
  h.SetIfModifiedSince(modified);
  EXPECT_THROW(h.Get(base + "/a.txt"), EKIVCore);
  EXPECT_EQ(h.Core().StatusCode, 304);
  h.SetIfModifiedSince("");
  // Basic authentication.
  EXPECT_THROW(h.Get(base + "/private/p.txt"), EKIVCore);
  EXPECT_EQ(h.Core().StatusCode, 401);
  h.SetUser("user");
  h.SetPassword("pass");
  h.Get(base + "/private/p.txt");
  EXPECT_EQ(h.TransferredData(), "secret");
  h.SetUser("");
  h.SetPassword("");
  // PUT of PostData followed by a file.
  const std::string part = dir.Write("part.bin", std::string("\0file\xff", 6));
  h.SetPostData("data:");
  h.SetAttachedFile(part);
  h.Put(base + "/dav/new.bin");
  EXPECT_EQ(h.Core().StatusCode, 201);
  EXPECT_EQ(tmtest::ReadFile(web.Root() + "/dav/new.bin"), std::string("data:\0file\xff", 11));
  h.SetPostData("");
  h.SetAttachedFile("");
  // All of it on one connection (the number before each request names it). nginx
  // logs a request once its answer is out: the last line may come a moment later.
  auto lines = [&] {
    const std::string text = web.AccessLog();
    return std::count(text.begin(), text.end(), '\n');
  };
  for (int i = 0; i < 100 && lines() < 7; ++i) usleep(20000);
  const std::string all = web.AccessLog();
  std::istringstream log(all);
  std::string line, first;
  int requests = 0;
  while (std::getline(log, line)) {
    const std::string connection = line.substr(0, line.find(' '));
    if (first.empty()) first = connection;
    EXPECT_EQ(connection, first) << all;
    ++requests;
  }
  EXPECT_EQ(requests, 7) << all;
}

}  // namespace
