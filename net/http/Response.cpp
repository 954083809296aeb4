/*
 * Reads an HTTP/1.x response as a state machine and reports its meaning to the sink. Feed passes
 * body bytes straight to Body, and gathers a line in pending_ until its LF, when Line reads it
 * according to state_. At the end of the header block HeaderEnd picks the framing from the flags
 * the header lines left. Close settles the answers that the peer cut or ended by closing. Between
 * two responses Start has to be called, since nothing else leaves kDone or kFailed.
 */
#include "net/http/Response.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <strings.h>

namespace http {

namespace {

std::string Trim(const std::string& s) {
  std::size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t')) --e;
  return s.substr(b, e - b);
}

bool EqualNoCase(const std::string& a, const char* b) { return strcasecmp(a.c_str(), b) == 0; }

// Hex digits of a chunk-size line, then nothing or blanks and an extension.
std::int64_t ParseChunkSize(const std::string& line) {
  std::size_t i = 0;
  std::int64_t size = 0;
  while (i < line.size() && std::isxdigit(static_cast<unsigned char>(line[i]))) {
    // Fifteen hex digits make at most 2^60 - 1, which fits in 64 signed bits; a sixteenth is
    // refused even when the leading ones are zeros.
    if (i >= 15) return -1;
    const char c = line[i];
    // For a letter, OR with 0x20 folds upper case to lower: "1A" gives 1, then 1 * 16 + 10 = 26.
    size = size * 16 + (c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
    ++i;
  }
  if (i == 0) return -1;
  while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
  if (i < line.size() && line[i] != ';') return -1;
  return size;
}

}  // namespace

std::int64_t ParseContentLength(const std::string& value) {
  std::int64_t result = -1;
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = value.find(',', start);
    const std::string item = Trim(value.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
    // Eighteen digits stay below 10^18, so n cannot overflow. An empty item fails the whole value,
    // so "5," and "5,,5" give -1.
    if (item.empty() || item.size() > 18) return -1;
    std::int64_t n = 0;
    for (char c : item) {
      if (c < '0' || c > '9') return -1;
      n = n * 10 + (c - '0');
    }
    if (result != -1 && n != result) return -1;
    result = n;
    if (comma == std::string::npos) return result;
    start = comma + 1;
  }
}

void SplitHeader(const std::string& line, std::string& name, std::string& value) {
  const unsigned char first = line.empty() ? 0 : static_cast<unsigned char>(line[0]);
  if (!line.empty() && (first <= 0x20 || first >= 0x7F)) {
    name.clear();
    value = Trim(line);
    return;
  }
  const std::size_t colon = line.find(':');
  if (colon == std::string::npos) {
    name = line;
    value.clear();
    return;
  }
  name = Trim(line.substr(0, colon));
  value = Trim(line.substr(colon + 1));
}

// Each attribute is read on its own, up to its ";": "a=1; secure; path=/" gives
// Secure and Path. Reading an attribute's name up to the next "=" anywhere in the rest
// would take "secure; path" for one name there and lose both.
SetCookie ParseSetCookie(const std::string& text) {
  SetCookie c;
  std::size_t start = 0;
  bool first = true;
  for (;;) {
    const std::size_t semi = text.find(';', start);
    const std::string item = text.substr(start, semi == std::string::npos ? std::string::npos : semi - start);
    const std::size_t eq = item.find('=');
    const std::string name = Trim(item.substr(0, eq));
    const std::string value = eq == std::string::npos ? std::string() : Trim(item.substr(eq + 1));
    // The first pair is the cookie itself even if it is called "path". Among later items a
    // repeated attribute overwrites the earlier one, and unknown names are dropped.
    if (first) {
      c.name = name;
      c.value = value;
      first = false;
    } else if (EqualNoCase(name, "expires")) {
      c.expires = value;
    } else if (EqualNoCase(name, "domain")) {
      c.domain = value;
    } else if (EqualNoCase(name, "path")) {
      c.path = value;
    } else if (EqualNoCase(name, "secure")) {
      c.secure = true;
    }
    if (semi == std::string::npos) return c;
    start = semi + 1;
  }
}

void ResponseReader::Start(bool headRequest) {
  state_ = kStatus;
  head_ = headRequest;
  anyByte_ = statusSeen_ = chunked_ = mustClose_ = badLength_ = badCoding_ = false;
  code_ = 0;
  contentLength_ = -1;
  remaining_ = bodyBytes_ = 0;
  headerBytes_ = headerLines_ = 0;
  pending_.clear();
  error_.clear();
}

int ResponseReader::Fail(const char* text) {
  state_ = kFailed;
  error_ = text;
  return kProtocolError;
}

int ResponseReader::Feed(const char* bytes, std::size_t count) {
  if (count) anyByte_ = true;
  while (count) {
    switch (state_) {
      case kDone:
        // Bytes after a complete response: nothing may follow on this connection.
        mustClose_ = true;
        return 0;
      case kFailed:
        return kProtocolError;
      case kBody: {
        const std::size_t n = static_cast<std::size_t>(std::min<std::int64_t>(remaining_, count));
        remaining_ -= n;
        // A non-zero sink result leaves at once: remaining_ is already lowered but state_ is not
        // kFailed, so the caller has to stop feeding until the next Start.
        if (int r = Body(bytes, n)) return r;
        bytes += n;
        count -= n;
        if (remaining_ == 0) state_ = kDone;
        break;
      }
      case kChunkData: {
        const std::size_t n = static_cast<std::size_t>(std::min<std::int64_t>(remaining_, count));
        remaining_ -= n;
        if (int r = Body(bytes, n)) return r;
        bytes += n;
        count -= n;
        if (remaining_ == 0) state_ = kChunkEnd;
        break;
      }
      case kToClose: {
        if (int r = Body(bytes, count)) return r;
        count = 0;
        break;
      }
      case kChunkEnd: {
        // Taken a byte at a time because CR and LF may arrive in different Feed calls. pending_ is
        // empty on entry, as the chunk-size line was swapped out of it; a wrong first byte fails
        // without waiting for a second.
        pending_ += *bytes++;
        --count;
        if (pending_.size() == 2) {
          if (pending_ != "\r\n") return Fail("A chunk of the response is not ended by CR LF.");
          pending_.clear();
          state_ = kChunkSize;
        } else if (pending_[0] != '\r') {
          return Fail("A chunk of the response is not ended by CR LF.");
        }
        break;
      }
      default: {
        // Line states.
        if (state_ == kStatus && pending_.empty() && !statusSeen_ && code_ == 0 && *bytes != 'H') {
          // No status line at all: an HTTP/0.9 answer, whose end and success
          // nothing tells.
          return Fail("The server answered without a status line (an HTTP/0.9 answer), which is not accepted.");
        }
        const char* lf = static_cast<const char*>(std::memchr(bytes, '\n', count));
        const std::size_t n = lf ? static_cast<std::size_t>(lf - bytes) : count;
        // Checked before the append, so pending_ cannot outgrow kMaxLine even if no LF ever comes.
        if (pending_.size() + n > kMaxLine) return Fail("A line of the response is too long.");
        // A long chunked body may have any number of chunk-size lines, so they do not use up the
        // header budget.
        if (state_ != kChunkSize) {
          headerBytes_ += n + (lf ? 1 : 0);
          if (headerBytes_ > kMaxHeaderBytes) return Fail(kHeadersTooLarge);
        }
        pending_.append(bytes, n);
        bytes += n;
        count -= n;
        if (!lf) break;
        ++bytes;
        --count;
        std::string line;
        line.swap(pending_);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (int r = Line(std::move(line))) return r;
        break;
      }
    }
  }
  return 0;
}

int ResponseReader::CountHeaderLine() {
  return ++headerLines_ > kMaxHeaderLines ? Fail(kHeadersTooLarge) : 0;
}

void ResponseReader::TakeTransferCodings(const std::string& value) {
  // Only "chunked", once and as the last coding, is decoded here: the bytes of any
  // other coding (gzip, or one unknown) would be handed over as the body, and a
  // length read past such a header could split the next response off this one.
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = value.find(',', start);
    const std::string coding = Trim(value.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
    if (!coding.empty()) {
      // chunked_ carries over from earlier Transfer-Encoding lines, so several lines count as one
      // list. For "chunked, gzip" the second item sets badCoding_ and clears chunked_; for "gzip,
      // chunked" badCoding_ stays set although chunked_ ends true.
      if (chunked_ || !EqualNoCase(coding, "chunked")) badCoding_ = true;
      chunked_ = EqualNoCase(coding, "chunked");
    }
    if (comma == std::string::npos) return;
    start = comma + 1;
  }
}

int ResponseReader::Body(const char* bytes, std::size_t count) {
  if (!count) return 0;
  bodyBytes_ += static_cast<std::int64_t>(count);
  return sink_.OnBody(bytes, count);
}

int ResponseReader::Line(std::string line) {
  if (state_ != kChunkSize)
    if (int r = CountHeaderLine()) return r;
  switch (state_) {
    case kStatus: {
      if (line.empty() && code_ != 0) return 0;  // a blank line after an interim answer
      if (line.compare(0, 5, "HTTP/") != 0) return Fail("The response does not begin with a status line.");
      const std::size_t sp = line.find(' ');
      if (sp == std::string::npos) return Fail("The status line of the response is malformed.");
      const std::string version = line.substr(0, sp);
      const std::size_t sp2 = line.find(' ', sp + 1);
      const std::string codeText = line.substr(sp + 1, sp2 == std::string::npos ? std::string::npos : sp2 - sp - 1);
      // Three digits are made sure of first, so std::stoi cannot throw. The reason text is
      // optional: "HTTP/1.1 204" has no second space and gives an empty text.
      if (codeText.size() != 3 || !std::all_of(codeText.begin(), codeText.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return Fail("The status line of the response is malformed.");
      code_ = std::stoi(codeText);
      if (code_ < 100) return Fail("The status line of the response is malformed.");
      const std::string text = sp2 == std::string::npos ? std::string() : line.substr(sp2 + 1);
      // An interim answer is kept from the sink: kInterim drops its header lines up to the blank
      // one, then kStatus waits for the next status line. code_ stays non-zero, which tells Feed
      // and the blank-line test above that an answer came before.
      if (code_ < 200) {
        state_ = kInterim;
        return 0;
      }
      statusSeen_ = true;
      state_ = kHeaders;
      // Nothing but Start clears mustClose_, so a later "Connection: keep-alive" does not undo
      // this.
      if (version == "HTTP/1.0") mustClose_ = true;
      return sink_.OnStatusLine(line, version, code_, text);
    }
    case kInterim:
      if (line.empty()) state_ = kStatus;
      return 0;
    case kHeaders: {
      if (line.empty()) return HeaderEnd();
      std::string name, value;
      SplitHeader(line, name, value);
      if (EqualNoCase(name, "Content-Length")) {
        const std::int64_t n = ParseContentLength(value);
        // Only noted here, because HeaderEnd does not fail on a bad length when the response has
        // no body or is chunked, and Transfer-Encoding may come on a later line.
        if (n < 0 || (contentLength_ >= 0 && n != contentLength_)) badLength_ = true;
        else contentLength_ = n;
      } else if (EqualNoCase(name, "Transfer-Encoding")) {
        TakeTransferCodings(value);
      } else if (EqualNoCase(name, "Connection")) {
        std::string lower = value;
        for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (lower.find("close") != std::string::npos) mustClose_ = true;
      }
      return sink_.OnHeader(line, name, value);
    }
    case kChunkSize: {
      const std::int64_t size = ParseChunkSize(line);
      if (size < 0) return Fail("A chunk-size line of the response is malformed.");
      if (size == 0) {
        state_ = kTrailer;
      } else {
        remaining_ = size;
        state_ = kChunkData;
      }
      return 0;
    }
    case kTrailer:
      if (line.empty()) state_ = kDone;
      return 0;
    default:
      return 0;
  }
}

// The order of the tests decides the framing: no body for HEAD, 204 and 304 whatever the headers
// say, then chunked, then Content-Length, then up to the close. state_ is set before OnHeadersEnd,
// so a sink that asks Done() there already gets the right answer.
int ResponseReader::HeaderEnd() {
  const bool noBody = head_ || code_ == 204 || code_ == 304;
  if (!noBody && badCoding_)
    return Fail("The response uses a transfer coding that this client does not decode (only chunked is).");
  if (!noBody && !chunked_ && badLength_) return Fail("The Content-Length of the response is malformed or conflicting.");
  // A length beside the chunked coding: the chunks frame this body, but the
  // connection is not trusted with another response.
  if (chunked_ && (contentLength_ >= 0 || badLength_)) mustClose_ = true;
  if (noBody) {
    state_ = kDone;
    return sink_.OnHeadersEnd(false);
  }
  if (chunked_) {
    // The chunks overrule any length, so ContentLength() reports -1; the test above that sets
    // mustClose_ needs the old value and has to come first.
    contentLength_ = -1;
    state_ = kChunkSize;
  } else if (contentLength_ >= 0) {
    remaining_ = contentLength_;
    // kBody is left only while handling a byte, so a zero length must go to kDone directly or
    // Close would call the response cut.
    state_ = contentLength_ == 0 ? kDone : kBody;
  } else {
    state_ = kToClose;
    mustClose_ = true;
  }
  return sink_.OnHeadersEnd(true);
}

// Only for a body read to the close is the close itself the end; in any other unfinished state it
// means a cut response. anyByte_ picks the message, so that a connection closed without an answer
// can be told apart.
int ResponseReader::Close() {
  mustClose_ = true;
  switch (state_) {
    case kDone:
      return 0;
    case kToClose:
      state_ = kDone;
      return 0;
    case kFailed:
      return kProtocolError;
    default:
      if (!anyByte_) return Fail("The server closed the connection before any response.");
      return Fail("The server closed the connection before the response was complete.");
  }
}

}  // namespace http
