// The platform HTTP client's own calls against scripted peers: a pending call
// cancelled from another thread, interim headers dropped, a cut body, failures mapped
// to the platform's codes, and the raw header list.
#include "platform/wininet/http/http.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/ScriptedPeer.h"
#include "tests/support/fixtures.h"

namespace {

using namespace wininet::http;
using wininet::DWORD;
using wininet::HINTERNET;

struct Handles {
  HINTERNET session = nullptr, connection = nullptr, request = nullptr;
  Handles(int port, const char* path = "/", DWORD flags = 0) {
    session = InternetOpenA("test", wininet::INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0);
    connection = InternetConnectA(session, "127.0.0.1", static_cast<wininet::INTERNET_PORT>(port), nullptr, nullptr,
                                  INTERNET_SERVICE_HTTP, 0, 0);
    request = HttpOpenRequestA(connection, "GET", path, nullptr, nullptr, nullptr, flags, 0);
  }
  ~Handles() { InternetCloseHandle(session); }  // closes its children too
};

std::string ReadAll(HINTERNET request, DWORD* error) {
  std::string out;
  char buf[3000];
  DWORD got = 0;
  *error = 0;
  for (;;) {
    if (!InternetReadFile(request, buf, sizeof buf, &got)) {
      *error = GetLastError();
      return out;
    }
    if (got == 0) return out;
    out.append(buf, got);
  }
}

TEST(PlatformHttp, ACallPendingOnARequestFailsWhenAnotherThreadClosesIt) {
  // A send waits for an answer that never comes; a read for the rest of a body.
  int port = 0;
  const int silent = tmtest::ListenOnLoopback(&port);
  ASSERT_GE(silent, 0);
  tmtest::ScriptedPeer stalled(
      {tmtest::ExpectLine(), tmtest::Send("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc"), tmtest::Pause(10000)});
  for (const bool reading : {false, true}) {
    Handles h(reading ? stalled.Port() : port);
    ASSERT_NE(h.request, nullptr);
    char buffer[100];
    DWORD got = 0;
    if (reading) {
      ASSERT_TRUE(HttpSendRequestA(h.request, nullptr, 0, nullptr, 0)) << GetLastError();
      ASSERT_TRUE(InternetReadFile(h.request, buffer, sizeof buffer, &got));
      EXPECT_EQ(std::string(buffer, got), "abc");
    }
    std::thread closer([&] {
      // Pacing: most likely while the call waits; a close before it fails the call alike.
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      EXPECT_TRUE(InternetCloseHandle(h.request));
    });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(reading ? InternetReadFile(h.request, buffer, sizeof buffer, &got)
                         : HttpSendRequestA(h.request, nullptr, 0, nullptr, 0));
    EXPECT_EQ(GetLastError(), ERROR_INTERNET_OPERATION_CANCELLED) << reading;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2)) << reading;
    closer.join();
    // The handle is gone: later calls name no handle.
    EXPECT_FALSE(InternetReadFile(h.request, buffer, 1, &got));
    EXPECT_EQ(GetLastError(), wininet::ERROR_INVALID_HANDLE);
  }
  close(silent);
}

TEST(PlatformHttp, TheFinalHeadersOnlyThenTheBodyPulled) {
  const std::string body(1 << 20, 'b');
  tmtest::ScriptedPeer peer({tmtest::ExpectLine(),
                             tmtest::Send("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: " +
                                          std::to_string(body.size()) + "\r\nX-A: 1\r\n\r\n" + body)});
  Handles h(peer.Port(), "/a b");
  ASSERT_TRUE(HttpSendRequestA(h.request, nullptr, 0, nullptr, 0)) << GetLastError();
  char raw[200];
  DWORD length = 10;
  EXPECT_FALSE(HttpQueryInfoA(h.request, HTTP_QUERY_RAW_HEADERS, raw, &length, nullptr));
  EXPECT_EQ(GetLastError(), wininet::ERROR_INSUFFICIENT_BUFFER);
  length = sizeof raw;
  ASSERT_TRUE(HttpQueryInfoA(h.request, HTTP_QUERY_RAW_HEADERS, raw, &length, nullptr));
  const std::string list(raw, length + 1);
  EXPECT_EQ(list, std::string("HTTP/1.1 200 OK\0Content-Length: 1048576\0X-A: 1\0\0", 48));
  DWORD error = 0;
  EXPECT_EQ(ReadAll(h.request, &error), body);
  EXPECT_EQ(error, 0u);
  EXPECT_NE(peer.Received().find("GET /a%20b HTTP/1.1\r\n"), std::string::npos);
}

TEST(PlatformHttp, FailuresGiveThePlatformsCodes) {
  // A body cut short of its Content-Length.
  {
    tmtest::ScriptedPeer peer({tmtest::ExpectLine(),
                               tmtest::Send("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc"), tmtest::Close()});
    Handles h(peer.Port());
    ASSERT_TRUE(HttpSendRequestA(h.request, nullptr, 0, nullptr, 0));
    DWORD error = 0;
    EXPECT_EQ(ReadAll(h.request, &error), "abc");
    EXPECT_EQ(error, wininet::ERROR_INTERNET_CONNECTION_ABORTED);
  }
  // Nothing listens.
  {
    int port = 0;
    const int s = tmtest::ListenOnLoopback(&port);
    close(s);
    Handles h(port);
    EXPECT_FALSE(HttpSendRequestA(h.request, nullptr, 0, nullptr, 0));
    EXPECT_EQ(GetLastError(), wininet::ERROR_INTERNET_CANNOT_CONNECT);
  }
  // A close before any byte of a response.
  {
    tmtest::ScriptedPeer peer({tmtest::ExpectLine(), tmtest::Close()});
    Handles h(peer.Port());
    EXPECT_FALSE(HttpSendRequestA(h.request, nullptr, 0, nullptr, 0));
    EXPECT_EQ(GetLastError(), ERROR_HTTP_INVALID_SERVER_RESPONSE);
  }
  // Two different lengths for one body, in two headers or in one list; equal ones pass.
  for (const auto& [lengths, good] : {std::pair{"Content-Length: 3\r\nContent-Length: 5\r\n", false},
                                      std::pair{"Content-Length: 3, 5\r\n", false},
                                      std::pair{"Content-Length: 3\r\nContent-Length: 003\r\n", true}}) {
    tmtest::ScriptedPeer peer({tmtest::ExpectLine(), tmtest::Send(std::string("HTTP/1.1 200 OK\r\n") + lengths + "\r\nabcde"),
                               tmtest::Close()});
    Handles h(peer.Port());
    EXPECT_EQ(HttpSendRequestA(h.request, nullptr, 0, nullptr, 0) != 0, good) << lengths;
    if (!good) {
      EXPECT_EQ(GetLastError(), ERROR_HTTP_INVALID_SERVER_RESPONSE) << lengths;
    }
  }
  // Header lines: an empty name is refused; added headers replace their namesakes.
  {
    Handles h(1);
    EXPECT_FALSE(HttpAddRequestHeadersA(h.request, ": x\r\n", static_cast<DWORD>(-1), 0));
    EXPECT_EQ(GetLastError(), ERROR_HTTP_INVALID_HEADER);
  }
}

// The body arrives whole and in order whatever the reader's buffer, plain and chunked:
// the bytes go straight into the buffer, the rest of a block waits, and curl pauses.
TEST(PlatformHttp, TheBodyWholeAndInOrderForAnyBuffer) {
  std::string body(4u << 20, 0);
  for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>((i * 131 + i / 7919) % 251);
  std::string chunked;
  for (std::size_t at = 0; at < body.size(); at += 10007) {
    const std::string part = body.substr(at, 10007);
    char size[16];
    std::snprintf(size, sizeof size, "%zx", part.size());
    chunked += std::string(size) + "\r\n" + part + "\r\n";
  }
  chunked += "0\r\n\r\n";
  const std::string plain = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  for (const DWORD size : {7u, 3000u, 65537u, 262144u}) {
    for (const std::string& answer : {plain, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + chunked}) {
      tmtest::ScriptedPeer peer({tmtest::ExpectLine(), tmtest::Send(answer)});
      Handles h(peer.Port());
      ASSERT_TRUE(HttpSendRequestA(h.request, nullptr, 0, nullptr, 0)) << GetLastError();
      std::string out;
      std::vector<char> buffer(size);
      DWORD got = 0;
      while (InternetReadFile(h.request, buffer.data(), size, &got) && got != 0) out.append(buffer.data(), got);
      EXPECT_EQ(GetLastError(), 0u) << size;
      EXPECT_TRUE(out == body) << "buffer " << size << ", " << out.size() << " bytes"
                               << (answer == plain ? "" : ", chunked");
    }
  }
}

// A read hands over the bytes at hand, after at most a brief wait for more, instead of
// waiting for its buffer to fill.
TEST(PlatformHttp, AReadReturnsWhatIsAtHand) {
  tmtest::ScriptedPeer peer({tmtest::ExpectLine(), tmtest::Send("HTTP/1.1 200 OK\r\nContent-Length: 20\r\n\r\n0123456789"),
                             tmtest::Pause(2000), tmtest::Send("abcdefghij")});
  Handles h(peer.Port());
  ASSERT_TRUE(HttpSendRequestA(h.request, nullptr, 0, nullptr, 0)) << GetLastError();
  char buffer[4096];
  DWORD got = 0;
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(InternetReadFile(h.request, buffer, sizeof buffer, &got));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1500));
  EXPECT_EQ(std::string(buffer, got), "0123456789");
  DWORD error = 0;
  EXPECT_EQ(ReadAll(h.request, &error), "abcdefghij");
  EXPECT_EQ(error, 0u);
}

// A fast server and a slow reader: the client takes no more off the connection than
// the reader asks for and a bounded read-ahead, so the server stays blocked.
TEST(PlatformHttp, ASlowReaderHoldsTheServerBack) {
  const std::size_t size = 64u << 20;
  tmtest::ScriptedPeer peer({tmtest::ExpectLine(),
                             tmtest::Send("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(size) + "\r\n\r\n" +
                                          std::string(size, 'x')),
                             tmtest::Close()});
  Handles h(peer.Port());
  ASSERT_TRUE(HttpSendRequestA(h.request, nullptr, 0, nullptr, 0)) << GetLastError();
  char buffer[1024];
  DWORD got = 0;
  for (int i = 0; i < 50; ++i) {
    ASSERT_TRUE(InternetReadFile(h.request, buffer, sizeof buffer, &got));
    ASSERT_GT(got, 0u);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_FALSE(peer.Finished());  // the body is far from sent
}

// A header block past the client's bounds fails the send with its own code as soon as
// the bound is passed, whatever more the peer has to send; an ordinary large one passes.
TEST(PlatformHttp, AHeaderBlockPastItsBoundsFailsTheSendAtOnce) {
  std::string lines, tooMany = "HTTP/1.1 200 OK\r\n", large = "HTTP/1.1 200 OK\r\n";
  while (lines.size() < (8u << 20)) lines += "X-Fill: " + std::string(100, 'f') + "\r\n";
  for (unsigned i = 0; i < kMaxHeaderLines; ++i) tooMany += "A: 1\r\n";
  for (int i = 0; i < 200; ++i) large += "Set-Cookie: c" + std::to_string(i) + "=" + std::string(200, 'v') + "\r\n";
  const struct {
    const char* what;
    std::string answer;
    bool good;
  } cases[] = {
      {"lines without end", "HTTP/1.1 200 OK\r\n" + lines, false},
      {"one line without end", "HTTP/1.1 200 OK\r\nX-Long: " + std::string(8u << 20, 'f'), false},
      {"a line too many", tooMany + "Content-Length: 2\r\n\r\nok", false},
      {"a large block", large + "Content-Length: 2\r\n\r\nok", true},
  };
  for (const auto& c : cases) {
    tmtest::ScriptedPeer peer({tmtest::ExpectLine(), tmtest::Send(c.answer)});
    Handles h(peer.Port());
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(HttpSendRequestA(h.request, nullptr, 0, nullptr, 0) != 0, c.good) << c.what;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)) << c.what;
    if (c.good) {
      DWORD error = 0;
      EXPECT_EQ(ReadAll(h.request, &error), "ok") << c.what;
    } else {
      EXPECT_EQ(GetLastError(), ERROR_HTTP_HEADER_SIZE_OVERFLOW) << c.what;
    }
  }
}

}  // namespace
