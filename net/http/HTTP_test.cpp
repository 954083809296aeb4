// The HTTP client against scripted peers on loopback: the exact request bytes, what
// is refused unsent, and how answers end an action.
#include "net/http/HTTP.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/HttpPeers.h"
#include "tests/support/HttpTestClient.h"
#include "tests/support/ScriptedPeer.h"
#include "tests/support/fixtures.h"

namespace {

using tmtest::Close;
using tmtest::Pause;
using tmtest::ScriptedPeer;
using tmtest::Send;

using Client = tmtest::RecordingHttpClient;

struct Http : tmtest::HttpClientTest {
  // Waits briefly for the peer to have taken everything the client sent.
  static std::string Sent(ScriptedPeer& peer) {
    for (int i = 0; i < 100 && !peer.Finished(); ++i) usleep(10000);
    return peer.Received();
  }
};

const char* kOk = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";

TEST_F(Http, RequestBytesAreExact) {
  struct Case {
    const char* name;
    std::function<void(Client&, int port)> setup;
    int action;
    std::string want;  // with %P for the peer's port
  };
  const std::vector<Case> cases = {
      {"plain GET", [](Client&, int) {}, CHTTP::kGet,
       "GET /a HTTP/1.1\r\nHost: 127.0.0.1:%P\r\nUser-Agent: Tallowmere HTTP client\r\nConnection: close\r\n\r\n"},
      {"headers, cookies, version 1.0",
       [](Client& c, int) {
         c.Accept.SetText("text/plain");
         c.From.SetText("a@b");
         c.Referer.SetText("http://r/");
         c.Pragma.SetText("no-cache");
         c.Range.SetText("0-9");
         c.IfModifiedSince.SetText("Sat, 29 Oct 1994 19:43:31 GMT");
         c.UserAgent.Clear();
         c.HTTPVersion.SetText("1.0");
         c.Cookies.AddText("a");
         c.Cookies.AddText("1");
         c.Cookies.AddText("b");
       },
       CHTTP::kGet,
       "GET /a HTTP/1.0\r\nHost: 127.0.0.1:%P\r\nAccept: text/plain\r\nFrom: a@b\r\n"
       "If-Modified-Since: Sat, 29 Oct 1994 19:43:31 GMT\r\nReferer: http://r/\r\nPragma: no-cache\r\n"
       "Range: bytes=0-9\r\nCookie: a=1; b=\r\nConnection: close\r\n\r\n"},
      {"OtherHeaders with a Host of its own and bare LFs",
       [](Client& c, int) {
         c.OtherHeaders.SetText("Host: x\nX-A: 1\n\n");
         c.UserAgent.Clear();
         c.KeepAliveConnection = true;
       },
       CHTTP::kHead, "HEAD /a HTTP/1.1\r\nHost: x\r\nX-A: 1\r\n\r\n"},
      {"POST with a body and basic credentials",
       [](Client& c, int) {
         c.SetUser("Aladdin");
         c.SetPassword("open sesame");
         c.PostData.SetText("abc");
         c.ContentType.SetText("text/plain");
         c.UserAgent.Clear();
       },
       CHTTP::kPost,
       "POST /a HTTP/1.1\r\nHost: 127.0.0.1:%P\r\nAuthorization: Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==\r\n"
       "Connection: close\r\nContent-Type: text/plain\r\nContent-Length: 3\r\n\r\nabc"},
      {"HTTPMethod replaces the verb, the body stays",
       [](Client& c, int) {
         c.HTTPMethod.SetText("PATCH");
         c.PostData.SetText("xy");
         c.UserAgent.Clear();
       },
       CHTTP::kPut, "PATCH /a HTTP/1.1\r\nHost: 127.0.0.1:%P\r\nConnection: close\r\nContent-Length: 2\r\n\r\nxy"},
      {"plain proxy sends the absolute URL",
       [](Client& c, int port) {
         c.ProxyServer.SetText("127.0.0.1");
         c.ProxyPort = port;
         c.SetProxyUser("pu");
         c.SetProxyPassword("pp");
         c.UserAgent.Clear();
         c.SetURL("http://h.invalid:81/x y", false);
       },
       CHTTP::kGet,
       "GET http://h.invalid:81/x%20y HTTP/1.1\r\nHost: h.invalid:81\r\nProxy-Authorization: Basic cHU6cHA=\r\n"
       "Connection: close\r\n\r\n"},
  };
  for (const auto& k : cases) {
    Client c;
    ASSERT_EQ(c.Init(), 1);
    c.SetTimeout(10);
    // The peer takes the header block line by line and then the body's bytes.
    const std::size_t blank = k.want.find("\r\n\r\n") + 4;
    std::vector<tmtest::PeerStep> script;
    for (std::size_t at = 0; at < blank; at = k.want.find("\r\n", at) + 2) script.push_back(tmtest::ExpectLine());
    if (k.want.size() > blank) script.push_back(tmtest::ExpectBytes(static_cast<int>(k.want.size() - blank)));
    script.insert(script.end(), {Send(kOk), Close()});
    ScriptedPeer peer(script);
    ASSERT_EQ(c.SetURL(Url(peer.Port()).c_str(), false), 0);
    k.setup(c, peer.Port());
    const int r = c.DoAction(k.action);
    EXPECT_EQ(r, 0) << k.name << ": " << c.Message.Data();
    std::string want = k.want;
    const std::size_t at = want.find("%P");
    if (at != std::string::npos) want.replace(at, 2, std::to_string(peer.Port()));
    EXPECT_EQ(Sent(peer), want) << k.name;
  }
}

TEST_F(Http, InjectionIsRefusedUnsent) {
  const std::vector<std::pair<const char*, std::function<void(Client&)>>> cases = {
      {"verb", [](Client& c) { c.HTTPMethod.SetText("GET / HTTP/1.1\r\nX:"); }},
      {"header", [](Client& c) { c.Referer.SetText("a\r\nEvil: 1"); }},
      {"header LF", [](Client& c) { c.Accept.SetText("a\nEvil: 1"); }},
      {"cookie", [](Client& c) { c.Cookies.AddText("a"); c.Cookies.AddText("1\r\nEvil: 1"); }},
      {"empty line in OtherHeaders", [](Client& c) { c.OtherHeaders.SetText("A: 1\r\n\r\nGET /x HTTP/1.1\r\n"); }},
      {"user agent NUL", [](Client& c) { c.UserAgent.Set(3, "a\0b"); }},
  };
  for (const auto& [name, setup] : cases) {
    ScriptedPeer peer({});
    {
      Client c;
      ASSERT_EQ(c.Init(), 1);
      c.SetTimeout(5);
      ASSERT_EQ(c.SetURL(Url(peer.Port()).c_str(), false), 0);
      setup(c);
      EXPECT_EQ(c.DoAction(CHTTP::kGet), 10022) << name;
      EXPECT_STREQ(c.Message.Data(), "A request line or header value may not contain CR or LF.") << name;
    }
    EXPECT_EQ(peer.AllReceived(), "") << name;
  }
  Client c;
  ASSERT_EQ(c.Init(), 1);
  EXPECT_EQ(c.SetURL("http://h/a\r\nX: 1", false), 10022);
  EXPECT_EQ(c.SetURL("http://h:70000/", false), 116);
  EXPECT_EQ(c.SetURL("", false), 0);
  EXPECT_EQ(c.DoAction(CHTTP::kGet), 152);
  EXPECT_EQ(c.SetURL("ftp://h/", false), 0);
  EXPECT_EQ(c.DoAction(CHTTP::kGet), 153);
}

TEST_F(Http, EventsAndBodyOfAnOrdinaryAnswer) {
  ScriptedPeer peer({tmtest::ExpectLine(), Send("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 5\r\n"
                                                "Set-Cookie: a=1; secure; path=/\r\n\r\nhel"),
                     Send("lo"), Pause(300), Close()});
  ASSERT_EQ(c.SetURL(Url(peer.Port()).c_str(), false), 0);
  EXPECT_EQ(c.DoAction(CHTTP::kGet), 0) << c.Message.Data();
  EXPECT_EQ(std::string(c.TransferredData.Data(), c.TransferredData.Length()), "hello");
  EXPECT_EQ(std::string(c.TransferredHeaders.Data()), "Content-Length: 5\r\nSet-Cookie: a=1; secure; path=/\r\n");
  const std::vector<std::string> want = {"status HTTP/1.1 200 OK", "header Content-Length=5",
                                         "header Set-Cookie=a=1; secure; path=/", "cookie a=1 path=/ secure",
                                         "start 1", "transfer 1 3 hel", "transfer 1 5 lo", "end 1"};
  EXPECT_EQ(c.events, want);
}

TEST_F(Http, FailuresAreNeverTakenForSuccess) {
  const struct {
    const char* name;
    std::string answer;
    int want;
    bool curlAlike = true;  // curl reads "1e3" as 1 and takes the answer; we refuse it
  } cases[] = {
      {"close before any byte", "", 151},
      {"cut body", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc", 151},
      {"cut chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n", 151},
      {"bad chunk size", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nxyz\r\n", 151},
      {"bad length", "HTTP/1.1 200 OK\r\nContent-Length: 1e3\r\n\r\nabc", 151, false},
      {"404 keeps its body", "HTTP/1.1 404 Not Found\r\nContent-Length: 4\r\n\r\ngone", 151},
      {"204", "HTTP/1.1 204 No Content\r\n\r\n", 0},
      {"to the close", "HTTP/1.1 200 OK\r\n\r\nall", 0},
  };
  for (const auto& k : cases) {
    Client c;
    ASSERT_EQ(c.Init(), 1);
    c.SetTimeout(5);
    ScriptedPeer peer({tmtest::ExpectLine(), Send(k.answer), Close()});
    ASSERT_EQ(c.SetURL(Url(peer.Port()).c_str(), false), 0);
    EXPECT_EQ(c.DoAction(CHTTP::kGet), k.want) << k.name << ": " << c.Message.Data();
    // curl takes the same answer for a success, or fails on it too.
    if (!k.curlAlike) continue;
    tmtest::TempDir dir;
    ScriptedPeer again({tmtest::ExpectLine(), Send(k.answer), Close()});
    int status = 0;
    const int rc = tmtest::RunCurl(Url(again.Port()), dir / "curl.out", status, "--max-time 5");
    EXPECT_EQ(rc == 0 && status >= 200 && status <= 299, k.want == 0) << k.name << ": curl " << rc << " " << status;
  }
  Client c;
  ASSERT_EQ(c.Init(), 1);
  c.SetTimeout(5);
  ScriptedPeer peer({tmtest::ExpectLine(), Send("HTTP/1.1 404 Not Found\r\nContent-Length: 4\r\n\r\ngone"), Close()});
  ASSERT_EQ(c.SetURL(Url(peer.Port()).c_str(), false), 0);
  EXPECT_EQ(c.DoAction(CHTTP::kGet), 151);
  EXPECT_STREQ(c.Message.Data(), "Not Found");
  EXPECT_STREQ(c.TransferredData.Data(), "gone");
}

TEST_F(Http, LocalFileIsReplacedOnlyByACompleteSuccess) {
  tmtest::TempDir dir;
  const std::string file = dir.path() + "/doc.txt";
  auto write = [&](const std::string& s) { std::ofstream(file, std::ios::binary) << s; };
  auto read = [&] {
    std::ifstream in(file, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  };
  const struct {
    const char* name;
    std::string answer;
    int want;
    std::string content;
  } cases[] = {
      {"complete", "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nnew", 0, "new"},
      {"cut", "HTTP/1.1 200 OK\r\nContent-Length: 30\r\n\r\nnew", 151, "old"},
      {"error status", "HTTP/1.1 500 Oops\r\nContent-Length: 3\r\n\r\nbad", 151, "old"},
      {"no body", "HTTP/1.1 204 No Content\r\n\r\n", 0, "old"},
  };
  for (const auto& k : cases) {
    write("old");
    Client c;
    ASSERT_EQ(c.Init(), 1);
    c.SetTimeout(5);
    c.LocalFile.SetText(file.c_str());
    ScriptedPeer peer({tmtest::ExpectLine(), Send(k.answer), Close()});
    ASSERT_EQ(c.SetURL(Url(peer.Port()).c_str(), false), 0);
    EXPECT_EQ(c.DoAction(CHTTP::kGet), k.want) << k.name;
    EXPECT_EQ(read(), k.content) << k.name;
    EXPECT_NE(access((file + ".partial").c_str(), F_OK), 0) << k.name;
  }
  // A LocalFile that cannot be created ends the action with 302.
  Client c;
  ASSERT_EQ(c.Init(), 1);
  c.SetTimeout(5);
  c.LocalFile.SetText((dir.path() + "/missing/doc.txt").c_str());
  ScriptedPeer peer({tmtest::ExpectLine(), Send(kOk), Close()});
  ASSERT_EQ(c.SetURL(Url(peer.Port()).c_str(), false), 0);
  EXPECT_EQ(c.DoAction(CHTTP::kGet), 302);
  EXPECT_STREQ(c.Message.Data(), "Can't open local file for writing.");
}

TEST_F(Http, MissingAttachedFileSendsNothing) {
  ScriptedPeer peer({});
  {
    Client c;
    ASSERT_EQ(c.Init(), 1);
    c.SetTimeout(5);
    ASSERT_EQ(c.SetURL(Url(peer.Port()).c_str(), false), 0);
    c.AttachedFile.SetText("/nonexistent/file");
    c.PostData.SetText("abc");
    EXPECT_EQ(c.DoAction(CHTTP::kPut), 302);
  }
  EXPECT_EQ(peer.AllReceived(), "");
}

// The asynchronous mode (a negative Timeout) returns at once and sends its request,
// PostData and then the attached file, once, when the connection is made.
TEST_F(Http, AsynchronousPutSendsTheAttachedFileOnceConnected) {
  tmtest::TempDir dir;
  const std::string file = dir.Write("body.bin", std::string(40000, 'f'));
  ScriptedPeer peer({tmtest::ExpectLine()});
  ASSERT_EQ(c.SetURL(Url(peer.Port()).c_str(), false), 0);
  c.AttachedFile.SetText(file.c_str());
  c.PostData.SetText("head:");
  c.SetTimeout(-1);
  EXPECT_EQ(c.DoAction(CHTTP::kPut), 0);
  const std::string body = "head:" + std::string(40000, 'f');
  std::string sent;
  for (int i = 0; i < 300; ++i) {
    c.Wait(10, c.Window);
    sent = peer.Received();
    const std::size_t end = sent.find("\r\n\r\n");
    if (end != std::string::npos && sent.size() >= end + 4 + body.size()) break;
  }
  const std::size_t end = sent.find("\r\n\r\n");
  ASSERT_NE(end, std::string::npos);
  EXPECT_EQ(sent.rfind("PUT /a HTTP/1.1\r\n", 0), 0u);
  EXPECT_NE(sent.find("Content-Length: 40005\r\n"), std::string::npos);
  EXPECT_EQ(sent.size() - end - 4, body.size());
  EXPECT_TRUE(sent.compare(end + 4, std::string::npos, body) == 0);
}

TEST_F(Http, SettingsAnswerAndApply) {
  auto config = [&](const char* text) {
    ConfigSetting s;
    s.Parse(text);
    const char* answer = nullptr;
    const int r = c.Config(s, &answer);
    return r == 0 ? std::string(answer ? answer : "") : "error " + std::to_string(r);
  };
  EXPECT_EQ(config("KeepAlive"), "False");
  config("KeepAlive=YES");
  EXPECT_EQ(config("keepalive"), "True");
  config("KeepAlive=on");
  EXPECT_EQ(config("KeepAlive"), "False");
  EXPECT_EQ(config("MaxTransferredData"), "32768");
  config("MaxTransferredData=abc");
  EXPECT_EQ(config("MaxTransferredData"), "0");
  config("HTTPVersion=1.0");
  EXPECT_EQ(config("HTTPVersion"), "1.0");
  config("ProxyUser=someone");
  EXPECT_STREQ(c.Firewall.FirewallUser.Data(), "someone");
  EXPECT_EQ(config("ProxyAuthorization"), "Basic c29tZW9uZTo=");
  config("ProxyPort=3128");
  EXPECT_EQ(config("ProxyPort"), "3128");
  EXPECT_EQ(config("SingleLineMode"), "1");
  EXPECT_NE(config("NoSuchSetting").find("error"), std::string::npos);
}

TEST_F(Http, TimeoutAndInterruptEndTheActionWith301) {
  {
    ScriptedPeer silent({tmtest::ExpectLine(), Pause(5000), Close()});
    c.SetTimeout(1);
    ASSERT_EQ(c.SetURL(Url(silent.Port()).c_str(), false), 0);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(c.DoAction(CHTTP::kGet), 301);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, std::chrono::milliseconds(900));
    EXPECT_LT(took, std::chrono::milliseconds(3000));
    EXPECT_TRUE(c.CurrentAction == 0);
  }
  // The next request works; an interrupt from a Transfer handler ends it with 301.
  struct Interrupting : Client {
    bool once = true;
    int FireTransfer(int d, std::int64_t n, const char* b, std::uint32_t l) override {
      Client::FireTransfer(d, n, b, l);
      if (!once) return 0;
      once = false;
      EXPECT_EQ(DoAction(kGet), 143);  // a second action is refused while one runs
      DoAction(kInterrupt);
      return 0;
    }
  } i;
  ASSERT_EQ(i.Init(), 1);
  i.SetTimeout(10);
  ScriptedPeer peer({tmtest::ExpectLine(), Send("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc"), Pause(3000),
                     Send("defghij"), Close()});
  ASSERT_EQ(i.SetURL(Url(peer.Port()).c_str(), false), 0);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(i.DoAction(CHTTP::kGet), 301);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2000));
  ScriptedPeer next({tmtest::ExpectLine(), Send(kOk), Close()});
  ASSERT_EQ(i.SetURL(Url(next.Port()).c_str(), false), 0);
  EXPECT_EQ(i.DoAction(CHTTP::kGet), 0) << i.Message.Data() << " " << testing::PrintToString(i.events);
  EXPECT_STREQ(i.TransferredData.Data(), "ok");
}

TEST_F(Http, AKeptConnectionClosedBeforeAnyByteIsRetriedOnceForGet) {
  // The peer answers the first request on a kept connection, takes the start of the
  // second and closes without a byte; the client then tries once on a new
  // connection, which this one-connection peer never takes.
  const auto request = [] { return std::vector<tmtest::PeerStep>(4, tmtest::ExpectLine()); };
  std::vector<tmtest::PeerStep> script = request();
  script.push_back(Send("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"));
  for (const auto& step : request()) script.push_back(step);
  script.push_back(Close());
  ScriptedPeer peer(script);
  c.KeepAliveConnection = true;
  c.SetTimeout(2);
  ASSERT_EQ(c.SetURL(Url(peer.Port()).c_str(), false), 0);
  ASSERT_EQ(c.DoAction(CHTTP::kGet), 0) << c.Message.Data();
  const int r = c.DoAction(CHTTP::kGet);
  // Without the retry this would be 151, the close before any byte.
  EXPECT_NE(r, 0);
  EXPECT_NE(r, 151) << "no retry: " << c.Message.Data();
  EXPECT_EQ(peer.Lines().size(), 8u);
  // A POST is never sent twice.
  std::vector<tmtest::PeerStep> postScript(5, tmtest::ExpectLine());
  postScript.push_back(tmtest::ExpectBytes(1));
  postScript.push_back(Send("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"));
  for (int k = 0; k < 5; ++k) postScript.push_back(tmtest::ExpectLine());
  postScript.push_back(tmtest::ExpectBytes(1));
  postScript.push_back(Close());
  ScriptedPeer post(postScript);
  ASSERT_EQ(c.SetURL(Url(post.Port()).c_str(), false), 0);
  c.PostData.SetText("x");
  ASSERT_EQ(c.DoAction(CHTTP::kPost), 0) << c.Message.Data();
  EXPECT_EQ(c.DoAction(CHTTP::kPost), 151);
  EXPECT_STREQ(c.Message.Data(), "The server closed the connection before any response.");
}

}  // namespace

namespace {

// A server that hangs up instead of answering: the action fails with the lost
// connection (nothing was interrupted and no time ran out), at once.
TEST_F(Http, AServerThatHangsUpInsteadOfAnsweringIsALostConnection) {
  struct Row {
    const char* name;
    tmtest::PeerStep end;
    int code;
    const char* text;
  } rows[] = {
      {"close", Close(), 151, "The server closed the connection before any response."},
      {"reset", tmtest::Reset(), 10054, "[10054] Connection reset by peer"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    ScriptedPeer peer({tmtest::ExpectLine(), r.end});
    c.SetTimeout(10);
    ASSERT_EQ(c.SetURL(Url(peer.Port()).c_str(), false), 0);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(c.DoAction(CHTTP::kGet), r.code) << c.Message.Data();
    EXPECT_STREQ(c.Message.Data(), r.text);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  }
}

}  // namespace
