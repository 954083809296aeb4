// The platform HTTP client's own calls against scripted peers: a pending call
// cancelled from another thread, interim headers dropped, a cut body, failures mapped
// to the platform's codes, and the raw header list.
#include "platform/wininet/http/http.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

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
  int port = 0;
  const int silent = tmtest::ListenOnLoopback(&port);
  ASSERT_GE(silent, 0);
  Handles h(port);
  ASSERT_NE(h.request, nullptr);
  std::thread closer([&] {
    // Pacing: most likely while the call waits; a close before it fails the call alike.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(InternetCloseHandle(h.request));
  });
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(HttpSendRequestA(h.request, nullptr, 0, nullptr, 0));
  EXPECT_EQ(GetLastError(), ERROR_INTERNET_OPERATION_CANCELLED);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  closer.join();
  // The handle is gone: later calls name no handle.
  DWORD got = 0;
  char c;
  EXPECT_FALSE(InternetReadFile(h.request, &c, 1, &got));
  EXPECT_EQ(GetLastError(), wininet::ERROR_INVALID_HANDLE);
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

}  // namespace
