#pragma once
// The HTTP component as its tests drive it: a client that writes down every event it
// raises as a line ("status HTTP/1.1 200 OK", "start 1", "transfer 1 3 abc", ...), and
// a fixture with one such client set up for loopback peers.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "net/http/HTTP.h"

namespace tmtest {

class RecordingHttpClient : public CHTTP {
 public:
  std::vector<std::string> events;
  int FireStatus(const char* v, int code, const char* text) override {
    events.push_back("status " + std::string(v) + " " + std::to_string(code) + " " + text);
    return 0;
  }
  int FireHeader(const char* n, const char* v) override {
    events.push_back("header " + std::string(n) + "=" + v);
    return 0;
  }
  int FireStartTransfer(int d) override {
    events.push_back("start " + std::to_string(d));
    return 0;
  }
  int FireEndTransfer(int d) override {
    events.push_back("end " + std::to_string(d));
    return 0;
  }
  int FireTransfer(int d, std::int64_t n, const char* block, std::uint32_t len) override {
    events.push_back("transfer " + std::to_string(d) + " " + std::to_string(n) + " " +
                     (block ? std::string(block, len) : std::string("-")));
    return 0;
  }
  int FireSetCookie(const char* n, const char* v, const char*, const char*, const char* p, bool s) override {
    events.push_back("cookie " + std::string(n) + "=" + v + " path=" + p + (s ? " secure" : ""));
    return 0;
  }
  int FireError(int code, const char* text) override {
    events.push_back("error " + std::to_string(code) + " " + text);
    return 0;
  }
};

struct HttpClientTest : ::testing::Test {
  RecordingHttpClient c;
  void SetUp() override {
    ASSERT_EQ(c.Init(), 1);
    c.SetTimeout(10);
  }
  static std::string Url(int port, const std::string& path = "/a") {
    return "http://127.0.0.1:" + std::to_string(port) + path;
  }
};

}  // namespace tmtest
