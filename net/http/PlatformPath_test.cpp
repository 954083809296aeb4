// The component with UseWinInet on: the platform HTTP client on a worker thread,
// against the scripted http.server, nginx over TLS and tinyproxy; handlers run on the
// caller's thread; the deadline and Interrupt end the action with 301 and the next
// request works.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "net/http/Auth.h"
#include "net/http/KivHttps.h"
#include "tests/support/TlsTestPort.h"
#include "tests/support/HttpPeers.h"
#include "tests/support/Nginx.h"
#include "tests/support/ScriptedPeer.h"

namespace {

// Result of one action as the tests compare it. The defaults, code 0 and empty text, stand for
// success.
struct Outcome {
  int code = 0;
  std::string text;
};

// Runs the action and turns an EKIVCore into an Outcome, so that a refusal can be compared as
// data. No throw gives code 0. Any other exception type passes through and fails the test.
Outcome Attempt(const std::function<void()>& action) {
  try {
    action();
    return {};
  } catch (const EKIVCore& e) {
    const std::string what = e.what();  // "code: text"
    // The first ": " ends the code, so a later one stays in the text. With "301: Timeout." the
    // colon is at 3 and the text starts at 5, giving "Timeout.".
    const std::size_t colon = what.find(": ");
    return {e.Code(), colon == std::string::npos ? what : what.substr(colon + 2)};
  }
}

// One HTTP server process serves the whole suite, while dir and h are built anew for each test.
// Settings, cookies flags and handlers put on h therefore don't reach the next test, but whatever
// the server keeps does.
struct PlatformPath : ::testing::Test {
  static tmtest::PyHttpServer* server;
  static void SetUpTestSuite() { server = new tmtest::PyHttpServer(); }
  static void TearDownTestSuite() {
    delete server;
    server = nullptr;
  }
  tmtest::TempDir dir;
  TkivHTTPS h;
  void SetUp() override {
    // A fatal assertion in SetUp keeps the test body from running, so no request goes out to a
    // port of 0.
    ASSERT_GT(server->Port(), 0);
    h.Config("UseWinInet=True");
    h.SetTimeout(20);
  }
  static std::string Url(const std::string& path) { return "http://127.0.0.1:" + std::to_string(server->Port()) + path; }
};
// A static member that isn't inline needs this definition outside the class, or the link fails.
tmtest::PyHttpServer* PlatformPath::server = nullptr;

TEST_F(PlatformPath, SettingsAndRefusalsBeforeAnyRequest) {
  // Config with a bare name reads the setting back; with name=value it writes. The value reads
  // back as True or False however it was spelled, as "no" shows below.
  EXPECT_EQ(h.Config("UseWinInet"), "True");
  EXPECT_EQ(h.Config("UseWinInetCookies"), "True");
  h.Config("UseWinInetCookies=no");
  EXPECT_EQ(h.Config("UseWinInetCookies"), "False");
  // The fixture has already switched h over, so the default can only be read from a new component.
  TkivHTTPS fresh;
  EXPECT_EQ(fresh.Config("UseWinInet"), "False");

  EXPECT_EQ(Attempt([&] { h.Interrupt(); }).code, 0);  // nothing runs
  const struct {
    std::string url;
    int code;
    const char* text;
  } cases[] = {
      {"ftp://127.0.0.1/x", 153, "Specified URLScheme is invalid."},
      {"http:///x", 152, "No server specified in URL"},
  };
  // Both URLs must be refused by their form alone: one has a scheme that isn't supported here, the
  // other has no host between the slashes.
  for (const auto& c : cases) {
    const Outcome o = Attempt([&] { h.Get(c.url); });
    EXPECT_EQ(o.code, c.code) << c.url;
    EXPECT_EQ(o.text, c.text) << c.url;
  }
  // The line break would let the From value add a header line of its own to the request, so the
  // action must fail with 10022.
  h.SetFrom("a\r\nInjected: 1");
  EXPECT_EQ(Attempt([&] { h.Get(Url("/echo")); }).code, 10022);
  // From is emptied first, so that the next 10022 can come only from OtherHeaders.
  h.SetFrom("");
  // The blank line in the middle would end the header block early and push X-B into the body.
  h.SetOtherHeaders("X-A: 1\r\n\r\nX-B: 2");
  EXPECT_EQ(Attempt([&] { h.Get(Url("/echo")); }).code, 10022);
  EXPECT_EQ(CHTTPS::WinInetErrorText(126), "[126] (no description available)");
}

TEST_F(PlatformPath, EventsInOrderOnTheCallersThread) {
  std::vector<std::string> events;
  std::vector<std::thread::id> threads;
  // Stores the thread along with the event, since the id has to be taken while the handler is
  // running.
  auto note = [&](const std::string& e) {
    events.push_back(e);
    threads.push_back(std::this_thread::get_id());
  };
  h.OnConnected = [&](TkivHTTPS&, TkivHTTPSConnectedEventParams& p) { note("Connected " + p.Description); };
  h.OnStartTransfer = [&](TkivHTTPS&, TkivHTTPSStartTransferEventParams& p) { note("Start " + std::to_string(p.Direction)); };
  h.OnEndTransfer = [&](TkivHTTPS&, TkivHTTPSEndTransferEventParams& p) { note("End " + std::to_string(p.Direction)); };
  h.OnHeader = [&](TkivHTTPS&, TkivHTTPSHeaderEventParams& p) {
    // Other header fields are left out, so the expected list doesn't depend on what else the
    // server sends.
    if (p.Field == "Content-Length") note("Header " + p.Field + "=" + p.Value);
  };
  h.OnTransfer = [&](TkivHTTPS&, TkivHTTPSTransferEventParams& p) { note("Transfer " + std::to_string(p.BytesTransferred)); };
  h.OnDisconnected = [&](TkivHTTPS&, TkivHTTPSDisconnectedEventParams& p) { note("Disconnected " + p.Description); };
  std::vector<std::string> statuses;
  // Status messages go to their own list: their order is checked among themselves, not how they
  // interleave with the other events. Their threads join the common list.
  h.OnSSLStatus = [&](TkivHTTPS&, TkivHTTPSSSLStatusEventParams& p) {
    statuses.push_back(p.Message);
    threads.push_back(std::this_thread::get_id());
  };
  h.SetPostData("body!");
  h.Post(Url("/echo"));
  const std::string data = h.TransferredData();
  // rfind with position 0 can match only at the start, which makes this a "starts with" test.
  EXPECT_EQ(data.rfind("POST /echo HTTP/1.1\r\n", 0), 0u) << data;
  EXPECT_NE(data.find("\r\nbody!"), std::string::npos);
  EXPECT_EQ(h.StatusLine(), "HTTP/1.1 200 OK");
  // The echo's size isn't fixed, so the expected length comes from the body received. That body is
  // short enough for one block, hence a single Transfer whose count equals the Content-Length.
  const std::string length = std::to_string(data.size());
  EXPECT_EQ(events, (std::vector<std::string>{"Connected OK", "Start 0", "End 0", "Header Content-Length=" + length,
                                              "Start 1", "Transfer " + length, "End 1", "Disconnected OK"}));
  EXPECT_EQ(statuses, (std::vector<std::string>{
                          "Looking up the IP address", "Successfully found the IP address",
                          "Connecting to the socket address", "Successfully connected to",
                          "Sending the information request to the server.",
                          "Successfully sent the information request to the server.",
                          "Waiting for the server to respond to the request.",
                          "Successfully received a response from the server.", "Closing the connection to the server.",
                          "Successfully closed the connection to the server."}));
  for (const auto& id : threads) EXPECT_EQ(id, std::this_thread::get_id());
}

// curl serves as the reference: for each path the component must end with the same body and status
// as curl following redirects.
TEST_F(PlatformPath, ServedCasesMatchCurl) {
  const struct {
    std::string path;
    int code;  // the action's result
    std::string text;
  } cases[] = {
      {"/chunked", 0, ""},         {"/big", 0, ""},     {"/hops/20", 0, ""},
      {"/status/204", 0, ""},      {"/missing", 151, "404 Not Found"},
      {"/hops/21", 12156, "Http Redirect Failed."}, {"/rel/d/a?f=../x", 151, "404 Not Found"},
  };
  // The comparison needs the complete body of /big in TransferredData, so the setting is changed
  // before the first request.
  h.Config("MaxTransferredData=0");
  for (const auto& c : cases) {
    const Outcome o = Attempt([&] { h.Get(Url(c.path)); });
    EXPECT_EQ(o.code, c.code) << c.path;
    EXPECT_EQ(o.text, c.text) << c.path;
    int status = 0;
    const std::string file = dir / "curl.out";
    // The limit of 20 puts curl's boundary where the component's is: /hops/20 succeeds and
    // /hops/21 fails in both.
    const int rc = tmtest::RunCurl(Url(c.path), file, status, "-L --max-redirs 20");
    if (c.code == 12156) {
      EXPECT_EQ(rc, 47) << c.path;  // curl: too many redirects
      continue;
    }
    // Without an option to fail on HTTP errors, curl exits with 0 on a 404 too, so this holds for
    // the 151 cases as well.
    EXPECT_EQ(rc, 0) << c.path;
    EXPECT_EQ(h.TransferredData(), tmtest::ReadFile(file)) << c.path;
    // In "HTTP/1.1 404 Not Found" the status code is the three characters from index 9.
    EXPECT_EQ(h.StatusLine().substr(9, 3), std::to_string(status)) << c.path;
  }
}

TEST_F(PlatformPath, DigestAndLocalFile) {
  h.SetUser("u");
  h.SetPassword("p w");
  h.Get(Url("/digest"));
  EXPECT_EQ(h.TransferredData(), "ok");
  h.SetUser("u");
  h.SetPassword("wrong");
  EXPECT_EQ(Attempt([&] { h.Get(Url("/digest")); }).code, 151);

  // A 2xx body replaces LocalFile; a failure leaves it as it was.
  TkivHTTPS f;
  f.Config("UseWinInet=True");
  const std::string local = dir.Write("out.bin", "old");
  f.SetLocalFile(local);
  f.Get(Url("/big"));
  // Rebuilds the body /big is expected to have: byte i is i * 7 mod 251, so byte 35 is 245 and
  // byte 36 wraps to 1.
  std::string blob(1 << 20, 0);
  for (std::size_t i = 0; i < blob.size(); ++i) blob[i] = static_cast<char>((i * 7) % 251);
  // Comparing digests keeps a mismatch from printing a megabyte of binary data.
  EXPECT_EQ(http::Md5Hex(tmtest::ReadFile(local)), http::Md5Hex(blob));
  EXPECT_EQ(f.Core().BytesReceived, 1 << 20);
  tmtest::WriteFile(local, "old");
  f.SetLocalFile(local);
  EXPECT_EQ(Attempt([&] { f.Get(Url("/missing")); }).code, 151);
  EXPECT_EQ(tmtest::ReadFile(local), "old");
  // The error body is still available to the caller, though it was kept out of LocalFile.
  EXPECT_EQ(f.TransferredData(), "missing");
  // No partial file may remain beside the target after the failure.
  EXPECT_NE(access((local + ".partial").c_str(), F_OK), 0);
}

TEST_F(PlatformPath, TheBodyAndTheFilesAroundIt) {
  // PostData, then the attached file, whatever the verb.
  h.SetPostData("a:");
  // The explicit length of 5 keeps the zero byte; built from the literal alone, the string would
  // stop after "fi".
  h.SetAttachedFile(dir.Write("part.bin", std::string("fi\0le", 5)));
  h.Put(Url("/echo"));
  const std::string echoed = h.TransferredData();
  EXPECT_EQ(echoed.rfind("PUT /echo HTTP/1.1\r\n", 0), 0u);
  // The last 7 bytes are the 2 of PostData followed by the 5 of the file, zero byte included.
  EXPECT_EQ(echoed.substr(echoed.size() - 7), std::string("a:fi\0le", 7));
  const struct {
    std::string attached, local;
    const char* text;
  } cases[] = {
      {dir / "missing.bin", "", "Can't open attached file for reading."},
      {"", dir / "no/such/folder/out.bin", "Can't open local file for writing."},
  };
  // Each case has one unusable path and leaves the other empty. Both give 302, so only the text
  // tells which file failed.
  for (const auto& c : cases) {
    h.SetAttachedFile(c.attached);
    h.SetLocalFile(c.local);
    const Outcome o = Attempt([&] { h.Get(Url("/chunked")); });
    EXPECT_EQ(o.code, 302) << c.text;
    EXPECT_EQ(o.text, c.text);
  }
}

TEST_F(PlatformPath, TimeoutCancelsTheWorkerAndTheNextRequestWorks) {
  int port = 0;
  // The kernel completes the connection from the listen backlog without an accept, so the client
  // connects and then waits for an answer until its deadline.
  const int silent = tmtest::ListenOnLoopback(&port);  // takes the connection, never answers
  ASSERT_GE(silent, 0);
  h.SetTimeout(2);
  const auto start = std::chrono::steady_clock::now();
  const Outcome o = Attempt([&] { h.Get("http://127.0.0.1:" + std::to_string(port) + "/x"); });
  const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_EQ(o.code, 301);
  EXPECT_EQ(o.text, "Timeout.");
  // The window around the 2 second time-out catches both an early failure and a deadline that is
  // noticed late.
  EXPECT_GE(took, 1.9);
  EXPECT_LT(took, 3.0);
  EXPECT_TRUE(h.Idle());
  // The same component is used again, so a worker left over from the timed-out action would show
  // here.
  h.Get(Url("/chunked"));
  EXPECT_EQ(h.TransferredData(), "ab\r\ncxyz");
  close(silent);
}

TEST_F(PlatformPath, InterruptFromATransferHandler) {
  int transfers = 0;
  h.OnTransfer = [&](TkivHTTPS& s, TkivHTTPSTransferEventParams&) {
    // /big is 1048576 bytes in blocks of at most 2000, at least 525 events, so the third falls
    // well inside the transfer.
    if (++transfers == 3) s.Interrupt();
  };
  const Outcome o = Attempt([&] { h.Get(Url("/big")); });
  EXPECT_EQ(o.code, 301);
  EXPECT_EQ(o.text, "Interrupted.");
  EXPECT_EQ(transfers, 3);  // nothing is raised after the interrupt
  h.OnTransfer = nullptr;
  h.Get(Url("/hops/2"));
  EXPECT_EQ(h.TransferredData(), "done");
}

// The worker reads the body in large pieces; a Transfer handler still sees it in
// blocks of at most 2000 bytes, whole and in order, each with the count up to its end.
TEST_F(PlatformPath, TransferEventsCarryTheBodyInBlocksOfAtMost2000Bytes) {
  std::string seen;
  std::size_t largest = 0;
  bool countsMatch = true;
  h.OnTransfer = [&](TkivHTTPS&, TkivHTTPSTransferEventParams& p) {
    // Only received data counts; a block of the sending direction would spoil the comparison.
    if (p.Direction != 1) return;
    seen += p.Text;
    largest = std::max(largest, p.Text.size());
    // The block is appended first, so seen.size() is its end: after two blocks of 2000 the event
    // must report 4000, not 2000.
    countsMatch = countsMatch && p.BytesTransferred == static_cast<std::int64_t>(seen.size());
  };
  h.Get(Url("/big"));
  h.OnTransfer = nullptr;
  ASSERT_EQ(seen.size(), 1u << 20);
  bool whole = true;
  // The cast to unsigned char matters where char is signed: pattern values from 128 to 250 would
  // otherwise compare as negative.
  for (std::size_t i = 0; i < seen.size() && whole; ++i) whole = static_cast<unsigned char>(seen[i]) == i * 7 % 251;
  EXPECT_TRUE(whole);
  EXPECT_GT(largest, 0u);
  EXPECT_LE(largest, 2000u);
  EXPECT_TRUE(countsMatch);
}

TEST_F(PlatformPath, CookiesOnAndOff) {
  const std::string cookieLine = "Cookie: b=2";
  // The off case has to come first: the store is shared by the process, and the second half of the
  // test leaves b=2 in it.
  h.Config("UseWinInetCookies=False");
  h.Get(Url("/plaincookie"));
  h.Get(Url("/echo"));
  EXPECT_EQ(h.TransferredData().find(cookieLine), std::string::npos);
  h.Config("UseWinInetCookies=True");
  h.Get(Url("/plaincookie"));
  h.Get(Url("/echo"));
  EXPECT_NE(h.TransferredData().find(cookieLine), std::string::npos);
  // Another component of the process shares the store.
  TkivHTTPS other;
  other.Config("UseWinInet=True");
  other.Get(Url("/echo"));
  EXPECT_NE(other.TransferredData().find(cookieLine), std::string::npos);
  // A Cookie header of our own keeps the store's out.
  other.SetOtherHeaders("Cookie: mine=1");
  other.Get(Url("/echo"));
  // The line end right after the value shows that nothing from the store was appended to our
  // header.
  EXPECT_NE(other.TransferredData().find("Cookie: mine=1\r\n"), std::string::npos);
  EXPECT_EQ(other.TransferredData().find(cookieLine), std::string::npos);
}

TEST_F(PlatformPath, ConfiguredProxyFromTheEnvironment) {
  tmtest::TinyProxy open;
  tmtest::TinyProxy guarded({"puser", "ppass"});
  const struct {
    int proxyPort;
    std::string proxyServer;
    int code;
  } cases[] = {
      {open.Port(), "*", 0},
      {guarded.Port(), "*", 151},  // 407 without credentials
      {guarded.Port(), "*puser*ppass", 0},
      {guarded.Port(), "*puser*wrong", 151},
  };
  for (const auto& c : cases) {
    tmtest::ScopedEnv env("http_proxy", "http://127.0.0.1:" + std::to_string(c.proxyPort));
    tmtest::ScopedEnv noProxy("no_proxy", std::nullopt);
    tmtest::ScopedEnv noProxyUpper("NO_PROXY", std::nullopt);
    h.SetProxyServer(c.proxyServer);
    const Outcome o = Attempt([&] { h.Get(Url("/echo")); });
    EXPECT_EQ(o.code, c.code) << c.proxyServer << " " << o.text;
    if (c.code == 0) {
      // tinyproxy names itself in the Via header it adds, and /echo returns the request as it
      // arrived, so the name proves the route.
      EXPECT_NE(h.TransferredData().find("tinyproxy"), std::string::npos) << h.TransferredData();
    }
  }
  // A direct session never takes the environment's proxy.
  tmtest::ScopedEnv env("http_proxy", "http://127.0.0.1:1");
  h.SetProxyServer("");
  h.Get(Url("/echo"));
  EXPECT_EQ(h.TransferredData().rfind("GET /echo HTTP/1.1", 0), 0u);
  EXPECT_EQ(h.TransferredData().find("tinyproxy"), std::string::npos);
}

// A header block too large for the path, whether past the platform client's bounds
// (lines without end, one line without end) or past the 3999 bytes the path takes,
// fails with the core path's 151 and text, well before the time-out, and leaves
// LocalFile as it was.
TEST_F(PlatformPath, AHeaderBlockTooLargeFailsAsOnTheCorePath) {
  std::string block = "HTTP/1.1 200 OK\r\n";
  // Ten lines of 112 bytes and forty of 113 make 5640 bytes, past the 3999 limit although each
  // line is short and the block is properly ended.
  for (int i = 0; i < 50; ++i) block += "X-Fill-" + std::to_string(i) + ": " + std::string(100, 'f') + "\r\n";
  const struct {
    const char* what;
    std::string answer;  // from a scripted peer; empty: the http.server's endless block
  } cases[] = {
      {"lines without end", ""},
      {"one line without end", "HTTP/1.1 200 OK\r\nX-Long: " + std::string(8u << 20, 'f')},
      {"over 3999 bytes", block + "Content-Length: 2\r\n\r\nok"},
  };
  // The time-out is three times the 10 seconds allowed below, so a pass can't be owed to the
  // deadline.
  h.SetTimeout(30);
  const std::string local = dir.Write("kept.bin", "old");
  for (const auto& c : cases) {
    // Declared outside the branch so that the scripted peer lives until the request and its checks
    // are over.
    std::unique_ptr<tmtest::ScriptedPeer> peer;
    std::string url = Url("/endless-headers");
    if (!c.answer.empty()) {
      peer = std::make_unique<tmtest::ScriptedPeer>(std::vector{tmtest::ExpectLine(), tmtest::Send(c.answer)});
      url = "http://127.0.0.1:" + std::to_string(peer->Port()) + "/x";
    }
    h.SetLocalFile(local);
    const auto start = std::chrono::steady_clock::now();
    const Outcome o = Attempt([&] { h.Get(url); });
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10)) << c.what;
    EXPECT_EQ(o.code, 151) << c.what;
    EXPECT_EQ(o.text, "The header block of the response is too large.") << c.what;
    EXPECT_EQ(tmtest::ReadFile(local), "old") << c.what;
    EXPECT_NE(access((local + ".partial").c_str(), F_OK), 0) << c.what;
  }
}

// Takes the certificate setup from TlsTrustTest under a suite name of its own. It has no component
// member, so each test makes and configures its own.
struct PlatformTls : TlsTrustTest {};

TEST_F(PlatformTls, TrustAndTheFlagsThatWaiveOneErrorEach) {
  tmtest::CertMaker& m = TlsTestMaker();
  tmtest::Nginx good(m.LeafChain(), m.Leaf().key);
  tmtest::Nginx self(m.SelfSigned().cert, m.SelfSigned().key);
  // Each server sends its certificate and the intermediate that issued it.
  auto chain = [&](const tmtest::CertMaker::Pair& p, const char* name) {
    return dir.Write(name, tmtest::ReadFile(p.cert) + tmtest::ReadFile(m.Intermediate().cert));
  };
  tmtest::Nginx expired(chain(m.Expired(), "expired.pem"), m.Expired().key);
  tmtest::Nginx wrongHost(chain(m.WrongHost(), "wrong.pem"), m.WrongHost().key);
  // All four servers offer the same file, so the outcomes differ only by certificate and flags.
  for (tmtest::Nginx* n : {&good, &self, &expired, &wrongHost}) tmtest::WriteFile(n->Root() + "/a.txt", "secure");
  auto url = [](const tmtest::Nginx& n) { return "https://localhost:" + std::to_string(n.Port()) + "/a.txt"; };
  const struct {
    const char* what;
    // A reference, so the servers above must outlive the table.
    const tmtest::Nginx& server;
    const char* flags;
    int code;
  } cases[] = {
      {"trusted through the Root store", good, "SSLSecurityFlags=0", 0},
      {"self-signed", self, "SSLSecurityFlags=0", 12045},
      {"self-signed, unknown CA waived", self, "SSLSecurityFlags=16", 0},
      {"expired", expired, "SSLSecurityFlags=0", 12037},
      {"expired, only the CA waived", expired, "SSLSecurityFlags=16", 12037},
      {"expired, dates waived", expired, "SSLSecurityFlags=1", 0},
      {"wrong host", wrongHost, "SSLSecurityFlags=0", 12038},
      {"wrong host, only the CA waived", wrongHost, "SSLSecurityFlags=16", 12038},
  };
  for (const auto& c : cases) {
    // A new component for each case keeps the flags of one from carrying over to the next.
    TkivHTTPS h;
    h.Config("UseWinInet=True");
    h.SetTimeout(20);
    // A flag must waive its own error and no other: 16 accepts the unknown CA but still gives
    // 12037 for the expired certificate, which needs 1.
    h.Config(c.flags);
    const Outcome o = Attempt([&] { h.Get(url(c.server)); });
    EXPECT_EQ(o.code, c.code) << c.what << ": " << o.text;
    if (c.code == 0) {
      EXPECT_EQ(h.TransferredData(), "secure") << c.what;
    }
  }
}

TEST_F(PlatformTls, HttpsToHttpRedirectRefused) {
  tmtest::CertMaker& m = TlsTestMaker();
  // Started before the TLS server, because its port becomes part of that server's redirect
  // configuration.
  tmtest::Nginx plain;
  tmtest::WriteFile(plain.Root() + "/a.txt", "plain");
  const std::string target = "http://127.0.0.1:" + std::to_string(plain.Port());
  tmtest::Nginx secure(m.LeafChain(), m.Leaf().key,
                       "location = /down { return 302 " + target + "/a.txt; }\n"
                       "location = /same { return 302 /a.txt; }\n");
  tmtest::WriteFile(secure.Root() + "/a.txt", "secure");
  TkivHTTPS h;
  h.Config("UseWinInet=True");
  h.SetTimeout(20);
  const std::string base = "https://localhost:" + std::to_string(secure.Port());
  // The redirect that stays on HTTPS has to work first; it shows that the refusal of /down is
  // about the change of scheme, not about redirects as such.
  h.Get(base + "/same");
  EXPECT_EQ(h.TransferredData(), "secure");
  const Outcome o = Attempt([&] { h.Get(base + "/down"); });
  EXPECT_EQ(o.code, 12040);
  EXPECT_EQ(o.text, "HTTPS to HTTP redirection not allowed (check the security flags).");
}

}  // namespace
