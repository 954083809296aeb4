// The response reader of the HTTP client: status line, interim 1xx answers, header
// lines and the body (by length, chunked or up to the close), fed in pieces of any
// size. It says what the bytes mean through a sink and refuses malformed framing:
// a response it cannot frame is never taken for a complete one.
#pragma once

#include <cstdint>
#include <string>

namespace http {

inline constexpr int kProtocolError = 151;

class ResponseSink {
 public:
  virtual ~ResponseSink() = default;
  // A final status line (interim 1xx ones are read past).
  virtual int OnStatusLine(const std::string& line, const std::string& version, int code, const std::string& text) = 0;
  virtual int OnHeader(const std::string& line, const std::string& name, const std::string& value) = 0;
  // The header block has ended; the body (if any) follows.
  virtual int OnHeadersEnd(bool hasBody) = 0;
  virtual int OnBody(const char* bytes, std::size_t count) = 0;
};

class ResponseReader {
 public:
  explicit ResponseReader(ResponseSink& sink) : sink_(sink) {}
  void Start(bool headRequest);
  // 0, 151 with ErrorText() for malformed bytes, or the sink's non-zero result.
  int Feed(const char* bytes, std::size_t count);
  // The peer closed in order: 0 when the response is complete (a body read to the
  // close is complete then), else 151.
  int Close();

  bool Done() const { return state_ == kDone; }
  bool AnyByte() const { return anyByte_; }
  bool StatusSeen() const { return statusSeen_; }
  bool Chunked() const { return chunked_; }
  std::int64_t ContentLength() const { return contentLength_; }
  std::int64_t BodyBytes() const { return bodyBytes_; }
  const std::string& ErrorText() const { return error_; }
  // The connection may not be kept after this response.
  bool MustClose() const { return mustClose_; }

  static constexpr std::size_t kMaxLine = 65536;
  // The bytes and lines before the body (status lines, interim answers, header
  // lines) and of a chunked body's trailer: a server that streams header lines
  // must not grow the headers kept without end, nor keep the wait alive with them.
  static constexpr std::size_t kMaxHeaderBytes = 300 * 1024;
  static constexpr std::size_t kMaxHeaderLines = 1000;
  static constexpr const char* kHeadersTooLarge = "The header block of the response is too large.";

 private:
  enum State { kStatus, kInterim, kHeaders, kBody, kToClose, kChunkSize, kChunkData, kChunkEnd, kTrailer, kDone, kFailed };
  int Fail(const char* text);
  int CountHeaderLine();
  void TakeTransferCodings(const std::string& value);
  int Line(std::string line);
  int HeaderEnd();
  int Body(const char* bytes, std::size_t count);

  ResponseSink& sink_;
  State state_ = kStatus;
  bool head_ = false;
  bool anyByte_ = false;
  bool statusSeen_ = false;
  bool chunked_ = false;
  bool mustClose_ = false;
  bool badLength_ = false;
  bool badCoding_ = false;  // a transfer coding other than one final "chunked"
  int code_ = 0;
  std::int64_t contentLength_ = -1;
  std::int64_t remaining_ = 0;
  std::int64_t bodyBytes_ = 0;
  std::size_t headerBytes_ = 0;
  std::size_t headerLines_ = 0;
  std::string pending_;
  std::string error_;
};

// One Set-Cookie value: attributes split at ";", each at its first "=", blanks
// around names and values trimmed, attribute names without case.
struct SetCookie {
  std::string name, value, expires, domain, path;
  bool secure = false;
};
SetCookie ParseSetCookie(const std::string& value);

// Content-Length: digits only (blanks around allowed), a list of equal values
// allowed; -1 for anything else.
std::int64_t ParseContentLength(const std::string& value);

// A raw header line cut into name and value: a line beginning with a blank or a
// control byte is a continuation (empty name); without ":" the whole line is the name.
void SplitHeader(const std::string& line, std::string& name, std::string& value);

}  // namespace http
