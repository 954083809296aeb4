// How the HTTP client frames answers it must not trust: transfer codings it does not
// decode, header blocks without end, answers without a status line; which answers
// raise the transfer events; and when a kept connection must not be used again.
#include "net/http/HTTP.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "tests/support/HttpPeers.h"
#include "tests/support/HttpTestClient.h"
#include "tests/support/ScriptedPeer.h"

namespace {

using tmtest::Close;
using tmtest::ScriptedPeer;
using tmtest::Send;

struct HttpFraming : tmtest::HttpClientTest {
  // One request to a peer that answers `answer` and closes.
  int Answer(const std::string& answer, int action = CHTTP::kGet) {
    ScriptedPeer peer({tmtest::ExpectLine(), Send(answer), Close()});
    c.events.clear();
    EXPECT_EQ(c.SetURL(Url(peer.Port()).c_str(), false), 0);
    return c.DoAction(action);
  }
  std::string Body() const { return std::string(c.TransferredData.Data(), c.TransferredData.Length()); }
  // The events that start and end a transfer, the others left out.
  std::vector<std::string> TransferEnds() const {
    std::vector<std::string> ends;
    for (const auto& e : c.events)
      if (e.rfind("start ", 0) == 0 || e.rfind("end ", 0) == 0) ends.push_back(e);
    return ends;
  }
};

TEST_F(HttpFraming, OnlyTheChunkedCodingIsTaken) {
  const std::string gzipped("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03", 10);
  const struct {
    const char* name;
    std::string answer;
    int want;
    std::string body;
  } cases[] = {
      {"unknown coding beside a length", "HTTP/1.1 200 OK\r\nTransfer-Encoding: foo\r\nContent-Length: 3\r\n\r\nabc", 151, ""},
      {"gzip under chunked",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, chunked\r\n\r\na\r\n" + gzipped + "\r\n0\r\n\r\n", 151, ""},
      {"gzip in a header of its own",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n", 151, ""},
      {"chunked twice", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked, chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n", 151, ""},
      {"chunked then gzip", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked, gzip\r\n\r\nabc", 151, ""},
      {"chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: Chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n", 0, "abc"},
      {"chunked beside a length", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nContent-Length: 99\r\n\r\n3\r\nabc\r\n0\r\n\r\n",
       0, "abc"},
      {"no body to decode", "HTTP/1.1 204 No Content\r\nTransfer-Encoding: gzip, chunked\r\n\r\n", 0, ""},
  };
  for (const auto& k : cases) {
    EXPECT_EQ(Answer(k.answer), k.want) << k.name << ": " << c.Message.Data();
    if (k.want == 151) {
      EXPECT_STREQ(c.Message.Data(), "The response uses a transfer coding that this client does not decode (only chunked is).")
          << k.name;
    }
    EXPECT_EQ(Body(), k.body) << k.name;
  }
}

// A server that streams header lines ends the request with 151 as soon as the
// header block passes its cap, with bounded memory, long before the time-out:
// short lines meet the cap on their count, long ones on the bytes of the whole
// block (each line alone stays under the line cap).
TEST_F(HttpFraming, AnEndlessHeaderBlockIsRefused) {
  tmtest::PyHttpServer server;
  ASSERT_GT(server.Port(), 0);
  c.SetTimeout(30);
  for (const char* path : {"/endless-headers", "/endless-headers?fill=60000"}) {
    SCOPED_TRACE(path);
    ASSERT_EQ(c.SetURL(Url(server.Port(), path).c_str(), false), 0);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(c.DoAction(CHTTP::kGet), 151);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    EXPECT_STREQ(c.Message.Data(), "The header block of the response is too large.");
    EXPECT_LE(c.TransferredHeaders.Length(), http::ResponseReader::kMaxHeaderBytes);
  }
}

TEST_F(HttpFraming, HeaderLinesAreCounted) {
  std::string many = "HTTP/1.1 200 OK\r\n";
  for (int i = 0; i < 1000; ++i) many += "A: 1\r\n";
  EXPECT_EQ(Answer(many + "Content-Length: 2\r\n\r\nok"), 151);
  EXPECT_STREQ(c.Message.Data(), "The header block of the response is too large.");
  // Interim answers count too: they never end an action by themselves.
  std::string interim;
  for (int i = 0; i < 600; ++i) interim += "HTTP/1.1 100 Continue\r\n\r\n";
  EXPECT_EQ(Answer(interim + "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"), 151);
  EXPECT_STREQ(c.Message.Data(), "The header block of the response is too large.");
  // An ordinary large block passes.
  std::string fine = "HTTP/1.1 200 OK\r\n";
  for (int i = 0; i < 200; ++i) fine += "Set-Cookie: c" + std::to_string(i) + "=" + std::string(200, 'v') + "\r\n";
  EXPECT_EQ(Answer(fine + "Content-Length: 2\r\n\r\nok"), 0) << c.Message.Data();
  EXPECT_EQ(Body(), "ok");
}

TEST_F(HttpFraming, AnAnswerWithoutAStatusLineIsRefusedWithAText) {
  EXPECT_EQ(Answer("<html>old server</html>\r\n"), 151);
  EXPECT_STREQ(c.Message.Data(), "The server answered without a status line (an HTTP/0.9 answer), which is not accepted.");
  EXPECT_EQ(Body(), "");
}

TEST_F(HttpFraming, TransferEventsComeInPairsOnlyForABody) {
  const struct {
    const char* name;
    std::string answer;
    int action;
    std::vector<std::string> events;
  } cases[] = {
      {"HEAD", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n", CHTTP::kHead, {}},
      {"204", "HTTP/1.1 204 No Content\r\n\r\n", CHTTP::kGet, {}},
      {"GET", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", CHTTP::kGet, {"start 1", "end 1"}},
      {"empty body", "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", CHTTP::kGet, {"start 1", "end 1"}},
  };
  for (const auto& k : cases) {
    EXPECT_EQ(Answer(k.answer, k.action), 0) << k.name << ": " << c.Message.Data();
    EXPECT_EQ(TransferEnds(), k.events) << k.name;
  }
}

TEST_F(HttpFraming, ASchemeWithoutAServerIsTheSchemesFault) {
  ASSERT_EQ(c.SetURL("h:8080/x", false), 0);
  EXPECT_EQ(c.DoAction(CHTTP::kGet), 153);
  EXPECT_STREQ(c.Message.Data(), "Specified URLScheme is invalid.");
  ASSERT_EQ(c.SetURL("http:///x", false), 0);
  EXPECT_EQ(c.DoAction(CHTTP::kGet), 152);
}

// With KeepAlive on, a connection the answer gave up is closed by the client and
// never used for the next request: the server sees the connection end, and the
// next request on a new one.
TEST_F(HttpFraming, AGivenUpConnectionIsNotUsedAgain) {
  tmtest::PyHttpServer server;
  ASSERT_GT(server.Port(), 0);
  c.KeepAliveConnection = true;
  c.SetTimeout(5);
  int requests = 0;
  // The connection number the server gave the latest request.
  auto connectionOf = [&](const std::string& path) {
    ++requests;
    EXPECT_EQ(c.SetURL(Url(server.Port(), path).c_str(), false), 0);
    EXPECT_EQ(c.DoAction(CHTTP::kGet), 0) << path << ": " << c.Message.Data();
    EXPECT_TRUE(server.WaitFor("GET " + path + "\n", 5000)) << path;
    const std::string out = server.Output();
    const std::size_t at = out.rfind("REQ ", out.rfind("GET " + path + "\n"));
    return at == std::string::npos ? -1 : std::stoi(out.substr(at + 4));
  };
  // A kept connection is used again: the test can see reuse.
  const int kept = connectionOf("/status/200");
  EXPECT_EQ(connectionOf("/status/201"), kept);
  for (const char* path : {"/close-header", "/http10", "/halfclose"}) {
    const int given = connectionOf(path);
    EXPECT_EQ(Body(), std::string(path) == "/halfclose" ? "to the close" : "ok") << path;
    EXPECT_TRUE(server.WaitFor("END " + std::to_string(given) + "\n", 5000)) << path;
    EXPECT_NE(connectionOf(std::string("/status/200?after=") + (path + 1)), given) << path;
  }
  EXPECT_EQ(requests, 8);
}

}  // namespace
