/*
 * Checks the response reader and the Set-Cookie parser against tables of literal inputs. Each
 * answer goes through Feed below, which builds a fresh recorder and reader, hands the bytes over
 * in pieces, closes and returns what came out as an Outcome. Table answers are run at several
 * piece sizes, so a line, a chunk end or a body cut at an awkward byte has to give the expected
 * result too.
 */
#include "net/http/Response.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Joins the body pieces into one string, so the comparison does not depend on how the reader split
// them. The zero results matter: a non-zero one would make the reader's Feed return early.
struct Recorder : http::ResponseSink {
  std::vector<std::string> events;
  std::string body;
  int OnStatusLine(const std::string&, const std::string& v, int code, const std::string& text) override {
    events.push_back("S " + v + " " + std::to_string(code) + " " + text);
    return 0;
  }
  int OnHeader(const std::string&, const std::string& name, const std::string& value) override {
    events.push_back("H " + name + "=" + value);
    return 0;
  }
  int OnHeadersEnd(bool hasBody) override {
    events.push_back(hasBody ? "E body" : "E none");
    return 0;
  }
  int OnBody(const char* b, std::size_t n) override {
    body.append(b, n);
    return 0;
  }
};

// close stays 0 when feed has failed or closing was not asked for, so success needs both results
// to be 0.
struct Outcome {
  int feed = 0;
  int close = 0;
  bool doneBeforeClose = false;
  std::string body;
  std::string error;
};

// Feeds the answer in pieces of `piece` bytes (0: whole), then closes.
Outcome Feed(const std::string& answer, std::size_t piece, bool head = false, bool close = true) {
  Recorder rec;
  http::ResponseReader reader(rec);
  reader.Start(head);
  Outcome o;
  // One more than the size keeps the step above zero for an empty answer too; there the loop does
  // not run at all and only Close is tested.
  const std::size_t step = piece ? piece : answer.size() + 1;
  for (std::size_t i = 0; i < answer.size() && o.feed == 0; i += step)
    o.feed = reader.Feed(answer.data() + i, std::min(step, answer.size() - i));
  // Has to be read before Close, which itself turns a body read to the close into a complete
  // response.
  o.doneBeforeClose = reader.Done();
  if (close && o.feed == 0) o.close = reader.Close();
  o.body = rec.body;
  o.error = reader.ErrorText();
  return o;
}

// These answers carry their own end, so the reader must be done without the close. The chunk of 5
// bytes holds h, e, CR, LF and l: data is counted, not searched for line ends.
TEST(ResponseReader, FramesTheBodyWhateverTheSplit) {
  const struct {
    const char* name;
    std::string answer;
    std::string body;
    bool head;
  } cases[] = {
      {"length", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello", "hello", false},
      {"length trimmed", "HTTP/1.1 200 OK\r\nContent-Length:  5 \r\n\r\nhello", "hello", false},
      {"equal list", "HTTP/1.1 200 OK\r\nContent-Length: 5, 5\r\n\r\nhello", "hello", false},
      {"interim", "HTTP/1.1 100 Continue\r\nX: y\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", "ok", false},
      {"chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5;ext=1\r\nhe\r\nl\r\n0\r\nT: x\r\n\r\n",
       "he\r\nl", false},
      {"chunked beats length",
       "HTTP/1.1 200 OK\r\nContent-Length: 99\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n", "abc", false},
      {"chunked ignores a bad length",
       "HTTP/1.1 200 OK\r\nContent-Length: x\r\nTransfer-Encoding: chunked\r\n\r\n1\r\nz\r\n0\r\n\r\n", "z", false},
      {"head", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n", "", true},
      {"204", "HTTP/1.1 204 No Content\r\nContent-Length: 10\r\n\r\n", "", false},
      {"304", "HTTP/1.1 304 Not Modified\r\nContent-Length: 10\r\n\r\n", "", false},
      {"empty", "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", "", false},
      {"bare LF lines", "HTTP/1.1 200 OK\nContent-Length: 3\n\nabc", "abc", false},
  };
  for (const auto& c : cases) {
    // 0 feeds the answer whole, 1 a byte at a time, and each larger size moves the cuts to other
    // places.
    for (std::size_t piece = 0; piece <= c.answer.size(); ++piece) {
      const Outcome o = Feed(c.answer, piece, c.head);
      EXPECT_EQ(o.feed, 0) << c.name << " piece " << piece << " " << o.error;
      EXPECT_TRUE(o.doneBeforeClose) << c.name << " piece " << piece;
      EXPECT_EQ(o.body, c.body) << c.name << " piece " << piece;
    }
  }
}

TEST(ResponseReader, ReadToTheCloseOnlyWithoutLength) {
  // Neither a length nor chunks, so only Close can complete it, after the nine body bytes have
  // arrived.
  const Outcome o = Feed("HTTP/1.0 200 OK\r\n\r\nall of it", 3);
  EXPECT_FALSE(o.doneBeforeClose);
  EXPECT_EQ(o.close, 0);
  EXPECT_EQ(o.body, "all of it");
  // An answer without a status line (HTTP/0.9) is refused at its first byte.
  const Outcome raw = Feed("no status\nline", 4);
  EXPECT_EQ(raw.feed, http::kProtocolError);
  EXPECT_EQ(raw.body, "");
  EXPECT_EQ(raw.error, "The server answered without a status line (an HTTP/0.9 answer), which is not accepted.");
}

TEST(ResponseReader, MalformedOrCutAnswersFail) {
  // The oversized chunk size has 17 hex digits and fails at the sixteenth, before the value could
  // overflow.
  const struct {
    const char* name;
    std::string answer;
  } cases[] = {
      {"nothing", ""},
      {"cut status", "HTTP/1.1 200"},
      {"short of the length", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc"},
      {"short of the last chunk", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n"},
      {"inside the trailer", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n0\r\nT: x\r\n"},
      {"bad chunk size", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nabc\r\n0\r\n\r\n"},
      {"negative chunk size", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n-3\r\nabc\r\n0\r\n\r\n"},
      {"chunk size overflow", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n10000000000000000\r\n"},
      {"chunk not ended", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabcX\r\n0\r\n\r\n"},
      {"chunk ended by LF", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\n0\r\n\r\n"},
      {"bad length", "HTTP/1.1 200 OK\r\nContent-Length: 5x\r\n\r\nhello"},
      {"negative length", "HTTP/1.1 200 OK\r\nContent-Length: -1\r\n\r\nhello"},
      {"conflicting lengths", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Length: 6\r\n\r\nhello!"},
      {"conflicting list", "HTTP/1.1 200 OK\r\nContent-Length: 5, 6\r\n\r\nhello!"},
      {"bad status code", "HTTP/1.1 2x0 OK\r\n\r\n"},
      {"endless line", "HTTP/1.1 200 OK\r\nX: " + std::string(70000, 'a')},
      {"block of long lines", [] {
         // Each line is 60005 bytes with its CR LF, under the 65536 limit for a line, but six make
         // 360030 and pass the 307200 allowed for the header block. The valid ending shows that
         // the limit alone is what fails it.
         std::string block = "HTTP/1.1 200 OK\r\n";
         for (int i = 0; i < 6; ++i) block += "X: " + std::string(60000, 'a') + "\r\n";
         return block + "Content-Length: 2\r\n\r\nok";
       }()},
  };
  for (const auto& c : cases) {
    for (std::size_t piece : {std::size_t(0), std::size_t(1), std::size_t(7)}) {
      const Outcome o = Feed(c.answer, piece);
      // Malformed bytes fail in Feed, while an answer that is merely cut short looks fine until
      // Close.
      EXPECT_TRUE(o.feed == http::kProtocolError || o.close == http::kProtocolError)
          << c.name << " piece " << piece;
      EXPECT_FALSE(o.error.empty()) << c.name;
    }
  }
  EXPECT_EQ(Feed("", 0).error, "The server closed the connection before any response.");
}

TEST(SetCookie, SplitsAttributesAtSemicolonsAndFirstEquals) {
  // want lists name, value, expires, domain, path and secure in the order SetCookie declares them.
  // "k=a=b" must keep "a=b" as its value, and the comma in an Expires date must not split it.
  const struct {
    const char* header;
    http::SetCookie want;
  } cases[] = {
      {"a=1; path=/; secure", {"a", "1", "", "", "/", true}},
      {"a=1; secure; path=/", {"a", "1", "", "", "/", true}},
      {"SID=31d4d96e407aad42; Path=/; Domain=example.com", {"SID", "31d4d96e407aad42", "", "example.com", "/", false}},
      {"SID=31d4d96e407aad42; Path=/; Secure; HttpOnly", {"SID", "31d4d96e407aad42", "", "", "/", true}},
      {"lang=en-US; Path=/; Domain=example.com", {"lang", "en-US", "", "example.com", "/", false}},
      {"lang=en-US; Expires=Wed, 09 Jun 2021 10:18:14 GMT",
       {"lang", "en-US", "Wed, 09 Jun 2021 10:18:14 GMT", "", "", false}},
      {"k=a=b;path=/x=y ;  SECURE  ", {"k", "a=b", "", "", "/x=y", true}},
      {" n = v ", {"n", "v", "", "", "", false}},
      {"flag", {"flag", "", "", "", "", false}},
  };
  for (const auto& c : cases) {
    const http::SetCookie got = http::ParseSetCookie(c.header);
    EXPECT_EQ(got.name, c.want.name) << c.header;
    EXPECT_EQ(got.value, c.want.value) << c.header;
    EXPECT_EQ(got.expires, c.want.expires) << c.header;
    EXPECT_EQ(got.domain, c.want.domain) << c.header;
    EXPECT_EQ(got.path, c.want.path) << c.header;
    EXPECT_EQ(got.secure, c.want.secure) << c.header;
  }
}

}  // namespace
