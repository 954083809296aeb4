/*
 * Offers WinINet-style HTTP calls on top of libcurl's multi interface and OpenSSL. Handles are
 * numbers in a table of shared objects, where a request keeps its connection alive and a
 * connection its session. HttpSendRequestA builds a fresh curl transfer and runs it until the
 * final headers are in; InternetReadFile then drives the same transfer on, so curl works only
 * while one of these two calls runs. The curl callbacks sort header lines and body bytes into the
 * request and report progress to the caller's status callback. Another thread may close a handle
 * meanwhile, which sets a flag and wakes the waiting transfer. Errors are kept per thread, for
 * GetLastError.
 */
#include "platform/wininet/http/http.h"

#include <curl/curl.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <strings.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/crypt32/crypt32.h"

namespace wininet::http {
namespace {

thread_local DWORD tLastError = NO_ERROR;

// Fail, FailNull and Ok set the thread's error and yield the return value in one step, so a call
// that succeeds also clears what an earlier one left.
BOOL Fail(DWORD error) {
  tLastError = error;
  return FALSE;
}
HINTERNET FailNull(DWORD error) {
  tLastError = error;
  return nullptr;
}
BOOL Ok() {
  tLastError = NO_ERROR;
  return TRUE;
}

// ---- process-wide curl state: the library and the one cookie store ----

std::mutex gCookieLock;

// curl calls these two around its use of the shared cookies, which transfers on different threads
// may touch at once. Taking and releasing the lock happen in separate calls, so a scoped guard
// cannot be used.
void LockCookies(CURL*, curl_lock_data, curl_lock_access, void*) { gCookieLock.lock(); }
void UnlockCookies(CURL*, curl_lock_data, void*) { gCookieLock.unlock(); }

// The static initialiser runs once even when threads race for it, and starts the curl library
// before any handle is made. InternetOpenA calls this first, so a session cannot exist without it.
// The store lives as long as the process, and cookies outlast the session that received them.
CURLSH* CookieStore() {
  static CURLSH* share = [] {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    CURLSH* s = curl_share_init();
    curl_share_setopt(s, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
    curl_share_setopt(s, CURLSHOPT_LOCKFUNC, LockCookies);
    curl_share_setopt(s, CURLSHOPT_UNLOCKFUNC, UnlockCookies);
    return s;
  }();
  return share;
}

// ---- handles ----

enum class Kind { Session, Connection, Request };

// What the three handle kinds share. A child holds its parent by shared_ptr while the parent lists
// its children by weak_ptr, so there is no ownership cycle and a listed child can already be gone.
// closed is atomic because the closing thread sets it while another thread may be inside a
// transfer.
struct Object {
  explicit Object(Kind k) : kind(k) {}
  virtual ~Object() = default;
  virtual void Cancel() { closed = true; }
  const Kind kind;
  HINTERNET handle = nullptr;
  std::atomic<bool> closed{false};
  INTERNET_STATUS_CALLBACK callback = nullptr;
  DWORD_PTR context = 0;
  std::mutex childLock;
  std::vector<std::weak_ptr<Object>> children;
};

struct Session : Object {
  Session() : Object(Kind::Session) {}
  std::string agent;
  DWORD access = INTERNET_OPEN_TYPE_DIRECT;
  std::string proxy;
};

// Holds on to its session so that Prepare can still read the agent and proxy settings after the
// session's own handle has left the table.
struct Connection : Object {
  Connection() : Object(Kind::Connection) {}
  std::shared_ptr<Session> session;
  std::string server;
  INTERNET_PORT port = 0;
  std::string user, password;
  bool hasUser = false, hasPassword = false;
};

struct Request : Object {
  Request() : Object(Kind::Request) {}
  ~Request() override { Release(); }

  // The lock keeps Release from freeing the multi handle between the test and the wakeup.
  // curl_multi_wakeup is made to be called from another thread; it ends a curl_multi_poll early,
  // so Step sees the flag at once and not after its full wait.
  void Cancel() override {
    closed = true;
    std::lock_guard<std::mutex> g(multiLock);
    if (multi) curl_multi_wakeup(multi);
  }
  // The order matters: the easy handle leaves the multi handle before either is freed, and the
  // header list goes last because curl keeps a pointer to it and makes no copy. Every pointer is
  // nulled, so Prepare and the destructor can both call this, on a request that was never sent
  // too.
  void Release() {
    if (easy) {
      if (multi) curl_multi_remove_handle(multi, easy);
      curl_easy_cleanup(easy);
      easy = nullptr;
    }
    {
      std::lock_guard<std::mutex> g(multiLock);
      if (multi) curl_multi_cleanup(multi);
      multi = nullptr;
    }
    if (headerList) curl_slist_free_all(headerList);
    headerList = nullptr;
  }

  std::shared_ptr<Connection> connection;
  std::string verb, object, version, referrer;
  std::vector<std::string> accept;
  DWORD flags = 0;
  DWORD securityFlags = 0;
  DWORD selectClientCert = 0;
  std::string proxyUser, proxyPassword;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  // The transfer; its curl handles are used by the thread that sends and reads only.
  std::mutex multiLock;
  CURLM* multi = nullptr;
  CURL* easy = nullptr;
  curl_slist* headerList = nullptr;
  bool sent = false;
  bool done = false;
  CURLcode result = CURLE_OK;
  bool connectedReported = false;
  bool responseStarted = false;
  bool closedReported = false;
  // Headers: the block being read, a block that may still be followed (a redirect or
  // a challenge answered again), and the final one.
  std::vector<std::string> block;
  int blockCode = 0;
  bool blockHasLocation = false;
  std::string blockLength;      // the block's Content-Length, digits without leading zeros
  bool blockLengthConflict = false;
  bool badFraming = false;      // an answer refused here, not by curl
  // The bytes and lines of the header block since the answer that this hop of the
  // request started with; past the bounds the block is refused.
  std::size_t headerBytes = 0, headerLines = 0;
  bool headerOverflow = false;
  std::string location;  // of the last redirect seen
  std::vector<std::string> candidate;
  std::vector<std::string> final;
  bool headersReady = false;
  // The body. A read under way takes curl's bytes straight into the reader's buffer
  // (`into`, `room` bytes, `got` of them filled). `ahead` holds the rest of the block
  // that filled it, and what comes while nobody reads, up to kReadAhead bytes or one
  // of curl's blocks; beyond that, and once the reader's buffer is full, curl is
  // paused, holding its block until the reader wants more.
  char* into = nullptr;
  std::size_t room = 0, got = 0;
  std::string ahead;
  std::size_t aheadPos = 0;
  bool paused = false;
  // TLS.
  bool clientCertAsked = false;
  long verifyError = X509_V_OK;
};

std::mutex gTableLock;
// The table owns the objects. Handles are running numbers and not addresses, so one that was
// closed is simply not found. Counting starts at 1, which keeps a null handle invalid.
std::unordered_map<std::uintptr_t, std::shared_ptr<Object>> gTable;
std::uintptr_t gNextHandle = 1;

// Takes the table lock and then the parent's child lock. Code that needs both at once must keep
// this order; Close avoids the question by holding them one after the other.
HINTERNET Register(const std::shared_ptr<Object>& o, Object* parent) {
  std::lock_guard<std::mutex> g(gTableLock);
  const std::uintptr_t id = gNextHandle++;
  o->handle = reinterpret_cast<HINTERNET>(id);
  gTable[id] = o;
  if (parent) {
    std::lock_guard<std::mutex> c(parent->childLock);
    parent->children.push_back(o);
  }
  return o->handle;
}

// The returned shared_ptr keeps the object alive for the length of the caller's work, even if
// another thread closes the handle right after the lookup.
std::shared_ptr<Object> Lookup(HINTERNET h) {
  std::lock_guard<std::mutex> g(gTableLock);
  auto it = gTable.find(reinterpret_cast<std::uintptr_t>(h));
  return it == gTable.end() ? nullptr : it->second;
}

// Turns a handle into an object of the expected kind, or sets the thread's error and returns null.
// The kind test is what makes the static cast valid, so each constructor must pass its own Kind.
template <class T>
std::shared_ptr<T> Find(HINTERNET h, Kind kind) {
  std::shared_ptr<Object> o = Lookup(h);
  if (!o) {
    tLastError = ERROR_INVALID_HANDLE;
    return nullptr;
  }
  if (o->kind != kind) {
    tLastError = ERROR_INTERNET_INCORRECT_HANDLE_TYPE;
    return nullptr;
  }
  return std::static_pointer_cast<T>(o);
}

// Runs the callback on the thread that is inside the send or read, before that call returns. The
// info pointer may belong to a temporary string, so it is good only for the duration of the
// callback.
void Status(const Object& o, DWORD status, const void* info = nullptr, DWORD length = 0) {
  if (!o.callback || o.callback == INTERNET_INVALID_STATUS_CALLBACK) return;
  o.callback(o.handle, o.context, status, const_cast<void*>(info), length);
}

// The length counts the closing zero: a host name of 9 letters is reported as 10.
void StatusText(const Object& o, DWORD status, const std::string& text) {
  Status(o, status, text.c_str(), static_cast<DWORD>(text.size() + 1));
}


// ---- certificates ----

int gRequestIndex = -1;
std::once_flag gIndexOnce;

// Tells whether the request's flags forgive this OpenSSL error. Errors not listed, such as a bad
// signature or a revoked certificate, are forgiven by no flag. A wrong host name is missing here
// because curl checks the name itself, under CURLOPT_SSL_VERIFYHOST.
bool Waived(long error, DWORD flags) {
  switch (error) {
    case X509_V_ERR_CERT_HAS_EXPIRED:
    case X509_V_ERR_CERT_NOT_YET_VALID:
      return flags & SECURITY_FLAG_IGNORE_CERT_DATE_INVALID;
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
    case X509_V_ERR_CERT_UNTRUSTED:
      return flags & SECURITY_FLAG_IGNORE_UNKNOWN_CA;
    case X509_V_ERR_INVALID_PURPOSE:
      return flags & SECURITY_FLAG_IGNORE_WRONG_USAGE;
    default:
      return false;
  }
}

// OpenSSL calls this for each step of the chain check, with ok 0 on an error. The request is
// reached through the SSL_CTX slot that SslContext filled. Returning 1 lets the check go on to the
// next certificate, returning 0 ends the handshake.
int VerifyCallback(int ok, X509_STORE_CTX* ctx) {
  if (ok) return 1;
  SSL* ssl = static_cast<SSL*>(X509_STORE_CTX_get_ex_data(ctx, SSL_get_ex_data_X509_STORE_CTX_idx()));
  auto* r = ssl ? static_cast<Request*>(SSL_CTX_get_ex_data(SSL_get_SSL_CTX(ssl), gRequestIndex)) : nullptr;
  const long error = X509_STORE_CTX_get_error(ctx);
  if (r && Waived(error, r->securityFlags)) {
    // Without this the connection's verify result would still name the waived error, though the
    // check went on.
    X509_STORE_CTX_set_error(ctx, X509_V_OK);
    return 1;
  }
  // The first error that was not waived is kept, for MapResult to turn into a date, issuer or
  // general certificate error.
  if (r && r->verifyError == X509_V_OK) r->verifyError = error;
  return 0;
}

// Runs when the server asks for a client certificate. The handshake goes on without one, and the
// flag lets MapResult explain a later failure as a missing certificate.
int ClientCertCallback(SSL* ssl, X509**, EVP_PKEY**) {
  if (auto* r = static_cast<Request*>(SSL_CTX_get_ex_data(SSL_get_SSL_CTX(ssl), gRequestIndex)))
    r->clientCertAsked = true;
  return 0;  // none offered
}

// Adds the certificates of the Root stores (the user's and the machine's) to the trust.
void AddRootStores(X509_STORE* trust) {
  for (DWORD location : {crypt32::CERT_SYSTEM_STORE_CURRENT_USER, crypt32::CERT_SYSTEM_STORE_LOCAL_MACHINE}) {
    crypt32::HCERTSTORE store =
        crypt32::CertOpenStore(crypt32::StoreProvider(crypt32::CERT_STORE_PROV_SYSTEM_A), 0, 0,
                               location | crypt32::CERT_STORE_READONLY_FLAG | crypt32::CERT_STORE_OPEN_EXISTING_FLAG,
                               "Root");
    if (!store) continue;
    for (crypt32::PCCERT_CONTEXT c = crypt32::CertEnumCertificatesInStore(store, nullptr); c;
         c = crypt32::CertEnumCertificatesInStore(store, c)) {
      // d2i_X509 moves the pointer it is given, so it gets a copy. Bytes it cannot parse are
      // skipped, and the store takes a reference of its own, which is why x is freed here.
      const unsigned char* p = c->pbCertEncoded;
      if (X509* x = d2i_X509(nullptr, &p, static_cast<long>(c->cbCertEncoded))) {
        X509_STORE_add_cert(trust, x);
        X509_free(x);
      }
    }
    crypt32::CertCloseStore(store, 0);
  }
}

// curl calls this once its own TLS options are applied, so the Root stores come on top of its CA
// bundle and the verify callback set here is the one in force. gRequestIndex must exist by then;
// Prepare sees to that.
CURLcode SslContext(CURL*, void* sslctx, void* data) {
  auto* ctx = static_cast<SSL_CTX*>(sslctx);
  SSL_CTX_set_ex_data(ctx, gRequestIndex, data);
  AddRootStores(SSL_CTX_get_cert_store(ctx));
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, VerifyCallback);
  SSL_CTX_set_client_cert_cb(ctx, ClientCertCallback);
  return CURLE_OK;
}

// ---- curl callbacks (on the thread that sends or reads) ----

void EndBlock(Request& r) {
  // Runs at the blank line that ends a header block and decides what the block is. Interim 1xx
  // answers are dropped. An answer curl may follow up, such as a 302 with a Location or a 401 when
  // a user name is set, is parked as the candidate. Anything else is final, and headersReady then
  // ends the wait in HttpSendRequestA.
  const int code = r.blockCode;
  if (code >= 100 && code <= 199) {
    r.block.clear();
    return;
  }
  const bool follow = !(r.flags & INTERNET_FLAG_NO_AUTO_REDIRECT);
  const bool mayGoOn = (code >= 300 && code <= 399 && r.blockHasLocation && follow) ||
                       (code == 401 && r.connection->hasUser) || (code == 407 && !r.proxyUser.empty());
  if (mayGoOn) {
    r.candidate = std::move(r.block);
  } else {
    r.final = std::move(r.block);
    r.candidate.clear();
    r.headersReady = true;
    Status(r, INTERNET_STATUS_RESPONSE_RECEIVED);
  }
  r.block.clear();
}

// Makes the parked block final once it is clear that curl will not go on, for instance when a
// second 401 refuses the password. curl drops the body of an answer it follows up, so body bytes
// or the end of the transfer are that sign. Does nothing when a final block exists.
void TakeCandidate(Request& r) {
  if (r.headersReady || r.candidate.empty()) return;
  r.final = std::move(r.candidate);
  r.candidate.clear();
  r.headersReady = true;
  Status(r, INTERNET_STATUS_RESPONSE_RECEIVED);
}

// A Content-Length value: a list of decimal numbers, all equal. Sets `length` to the
// number (leading zeros dropped); false when the list holds two different numbers.
// A value that is no list of numbers is left to curl's own check.
bool SameLength(const std::string& value, std::string& length) {
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = value.find(',', start);
    std::string item = value.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    const std::size_t b = item.find_first_not_of(" \t");
    const std::size_t e = item.find_last_not_of(" \t");
    item = b == std::string::npos ? std::string() : item.substr(b, e - b + 1);
    if (item.empty() || item.find_first_not_of("0123456789") != std::string::npos) return true;
    // At least one digit stays: "007" becomes "7" and "000" becomes "0".
    item.erase(0, std::min(item.find_first_not_of('0'), item.size() - 1));
    // length carries over between header lines of one block, so "5" followed by a second header
    // with "5, 6" is a conflict just as "5, 6" in one line is.
    if (!length.empty() && item != length) return false;
    length = item;
    if (comma == std::string::npos) return true;
    start = comma + 1;
  }
}

// curl hands over one header line per call. Returning its full size accepts it; any other number
// makes curl end the transfer, and the flag set beforehand tells MapResult why.
std::size_t OnHeader(char* data, std::size_t size, std::size_t count, void* user) {
  auto& r = *static_cast<Request*>(user);
  std::string line(data, size * count);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  const bool statusLine = line.compare(0, 5, "HTTP/") == 0;
  // A waiting candidate at a new status line proves that curl went on to another request, so the
  // bounds start afresh. Interim 1xx answers leave no candidate and therefore share the bounds
  // with the answer after them.
  if (statusLine && !r.candidate.empty()) r.headerBytes = r.headerLines = 0;  // the next hop's answer
  if (!r.headersReady) {
    r.headerBytes += size * count;
    if (r.headerBytes > kMaxHeaderBytes || ++r.headerLines > kMaxHeaderLines) {
      r.headerOverflow = true;
      return 0;  // curl ends the transfer
    }
  }
  if (statusLine) {
    // The first status line is the earliest sign here that the request went out, so both statuses
    // are reported together, once per send.
    if (!r.responseStarted) {
      r.responseStarted = true;
      Status(r, INTERNET_STATUS_REQUEST_SENT);
      Status(r, INTERNET_STATUS_RECEIVING_RESPONSE);
    } else if (!r.candidate.empty()) {
      r.candidate.clear();
      Status(r, INTERNET_STATUS_REDIRECT);
    }
    r.block.clear();
    r.block.push_back(line);
    const std::size_t sp = line.find(' ');
    // "HTTP/1.1 302 Found" gives 302. A line without a space gives 0, which EndBlock treats as a
    // final answer.
    r.blockCode = sp == std::string::npos ? 0 : std::atoi(line.c_str() + sp + 1);
    r.blockHasLocation = false;
    r.blockLength.clear();
    r.blockLengthConflict = false;
    return size * count;
  }
  if (line.empty()) {
    // Two different lengths for one body: which one frames it is anybody's guess,
    // and the guess decides where the next answer on the connection starts.
    const bool body = strcasecmp(r.verb.c_str(), "HEAD") != 0 && r.blockCode >= 200 && r.blockCode != 204 && r.blockCode != 304;
    if (r.blockLengthConflict && body) {
      r.badFraming = true;
      return 0;  // curl ends the transfer
    }
    if (!r.block.empty()) EndBlock(r);
    return size * count;
  }
  // EndBlock leaves the block empty, so a line that comes before another status line belongs to
  // the trailer of a chunked body.
  if (r.block.empty()) return size * count;  // a trailer
  if (strncasecmp(line.c_str(), "content-length:", 15) == 0 && !SameLength(line.substr(15), r.blockLength))
    r.blockLengthConflict = true;
  if (strncasecmp(line.c_str(), "location:", 9) == 0) {
    // The target is kept outside the block because MapResult needs it after the transfer failed. A
    // Location without a value leaves it empty.
    r.blockHasLocation = true;
    r.location = line.substr(line.find_first_not_of(" \t", 9) == std::string::npos ? line.size()
                                                                                    : line.find_first_not_of(" \t", 9));
  }
  r.block.push_back(line);
  return size * count;
}

// Places one block of body bytes: first into the reader's buffer, the rest into ahead. With 400 of
// 1000 wanted bytes filled, a block of 16384 puts 600 into the buffer and 15784 into ahead.
// Returning the full count consumes the block; the pause value consumes nothing, and curl delivers
// the same block again later.
std::size_t OnBody(char* data, std::size_t size, std::size_t count, void* user) {
  auto& r = *static_cast<Request*>(user);
  const std::size_t n = size * count;
  TakeCandidate(r);
  if (r.aheadPos == r.ahead.size()) {
    r.ahead.clear();
    r.aheadPos = 0;
  }
  const std::size_t held = r.ahead.size() - r.aheadPos;
  // Bytes held in ahead are older than this block. Writing past them into the reader's buffer
  // would break the order of the body, so curl has to wait.
  const bool readerFull = r.into && (held != 0 || r.got == r.room);
  // The test for held lets a single block in when nothing waits, even one larger than kReadAhead;
  // otherwise such a block could never be taken.
  if (readerFull || (held != 0 && held + n > kReadAhead)) {
    r.paused = true;
    return CURL_WRITEFUNC_PAUSE;
  }
  // Nothing waits before these bytes: as many as fit go to the reader at once.
  const std::size_t direct = held == 0 && r.into ? std::min(n, r.room - r.got) : 0;
  if (direct != 0) std::memcpy(r.into + r.got, data, direct);
  r.got += direct;
  if (direct == n) return n;
  if (r.aheadPos > kReadAhead) {
    r.ahead.erase(0, r.aheadPos);
    r.aheadPos = 0;
  }
  r.ahead.append(data + direct, n - direct);
  return n;
}

// A result other than 0 makes curl stop with CURLE_ABORTED_BY_CALLBACK, which MapResult reports as
// a cancelled operation.
int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<Request*>(user)->closed ? 1 : 0;
}

// curl calls this when a connection is ready and before each request on it. The name and connect
// statuses are therefore reported together, after the fact and once per send; later hops of a
// redirect report SENDING_REQUEST alone.
int OnConnected(void* user, char* remoteIp, char*, int, int) {
  auto& r = *static_cast<Request*>(user);
  if (!r.connectedReported) {
    r.connectedReported = true;
    const std::string ip = remoteIp ? remoteIp : "";
    StatusText(r, INTERNET_STATUS_NAME_RESOLVED, ip);
    StatusText(r, INTERNET_STATUS_CONNECTING_TO_SERVER, ip);
    StatusText(r, INTERNET_STATUS_CONNECTED_TO_SERVER, ip);
  }
  Status(r, INTERNET_STATUS_SENDING_REQUEST);
  return CURL_PREREQFUNC_OK;
}

// ---- the transfer ----

std::string EncodeTarget(const std::string& object) {
  // Escapes blanks, control bytes and everything outside ASCII: "a b" becomes "/a%20b" and byte
  // 0xFC becomes "%FC". A percent sign passes unchanged, so a target that is already encoded is
  // not encoded twice.
  static const char hex[] = "0123456789ABCDEF";
  std::string out;
  if (object.empty() || object[0] != '/') out = "/";
  for (unsigned char c : object) {
    if (c <= 0x20 || c >= 0x7F) {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// The lower-case variable wins, and one that is set but empty counts as unset. A null upper means
// there is no second name to try.
std::string Env(const char* lower, const char* upper) {
  const char* v = std::getenv(lower);
  if ((!v || !*v) && upper) v = std::getenv(upper);
  return v ? v : "";
}

bool HasHeader(const Request& r, const char* name) {
  for (const auto& h : r.headers)
    if (strcasecmp(h.first.c_str(), name) == 0) return true;
  return false;
}

// Turns the way the transfer ended into a WinINet error. The two flags come first because curl
// knows a refusal by OnHeader only as a failed write, which would end up as an internal error
// below.
DWORD MapResult(Request& r) {
  if (r.headerOverflow) return ERROR_HTTP_HEADER_SIZE_OVERFLOW;
  if (r.badFraming) return ERROR_HTTP_INVALID_SERVER_RESPONSE;
  // curl refuses a header line past its own bound as if out of memory.
  if (r.result == CURLE_OUT_OF_MEMORY && !r.headersReady) return ERROR_HTTP_HEADER_SIZE_OVERFLOW;
  switch (r.result) {
    case CURLE_OK: return NO_ERROR;
    case CURLE_UNSUPPORTED_PROTOCOL: {
      const bool secure = r.flags & INTERNET_FLAG_SECURE;
      // A secure request allows https redirects only, so curl reports a redirect to plain http as
      // an unsupported protocol. The stored location tells that case from an unknown scheme.
      if (secure && strncasecmp(r.location.c_str(), "http:", 5) == 0) return ERROR_INTERNET_HTTPS_TO_HTTP_ON_REDIR;
      return ERROR_INTERNET_UNRECOGNIZED_SCHEME;
    }
    case CURLE_URL_MALFORMAT: return ERROR_INTERNET_INVALID_URL;
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST: return ERROR_INTERNET_NAME_NOT_RESOLVED;
    case CURLE_COULDNT_CONNECT: return ERROR_INTERNET_CANNOT_CONNECT;
    case CURLE_OPERATION_TIMEDOUT: return ERROR_INTERNET_TIMEOUT;
    case CURLE_PARTIAL_FILE: return ERROR_INTERNET_CONNECTION_ABORTED;
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR: return ERROR_INTERNET_CONNECTION_RESET;
    case CURLE_TOO_MANY_REDIRECTS: return ERROR_HTTP_REDIRECT_FAILED;
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_GOT_NOTHING:
    case CURLE_BAD_CONTENT_ENCODING: return ERROR_HTTP_INVALID_SERVER_RESPONSE;
    case CURLE_ABORTED_BY_CALLBACK: return ERROR_INTERNET_OPERATION_CANCELLED;
    case CURLE_OUT_OF_MEMORY: return ERROR_NOT_ENOUGH_MEMORY;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE: {
      switch (r.verifyError) {
        // No chain error was noted, so what failed is curl's comparison of the host name.
        case X509_V_OK: return ERROR_INTERNET_SEC_CERT_CN_INVALID;
        case X509_V_ERR_CERT_HAS_EXPIRED:
        case X509_V_ERR_CERT_NOT_YET_VALID: return ERROR_INTERNET_SEC_CERT_DATE_INVALID;
        case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
        case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
        case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
        case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
        case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
        case X509_V_ERR_CERT_UNTRUSTED: return ERROR_INTERNET_INVALID_CA;
        default: return ERROR_INTERNET_SEC_INVALID_CERT;
      }
    }
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
      if (r.clientCertAsked) return ERROR_INTERNET_CLIENT_AUTH_CERT_NEEDED;
      if (r.verifyError != X509_V_OK) {
        // The handshake failed over a certificate, so the result is changed to reach the
        // certificate cases above. The new result has its own branch, so the call goes one level
        // deep.
        r.result = CURLE_PEER_FAILED_VERIFICATION;
        return MapResult(r);
      }
      return ERROR_INTERNET_SECURITY_CHANNEL_ERROR;
    default:
      return r.clientCertAsked ? ERROR_INTERNET_CLIENT_AUTH_CERT_NEEDED : ERROR_INTERNET_INTERNAL_ERROR;
  }
}

// Builds a new transfer from the request's settings. A request may be sent more than once, so
// everything left from the last transfer is reset, while verb, added headers, options and body
// stay. The old curl handles are released first, since they still point at this request.
DWORD Prepare(Request& r) {
  r.Release();
  r.block.clear();
  r.candidate.clear();
  r.final.clear();
  r.headersReady = r.done = r.paused = r.responseStarted = r.connectedReported = r.closedReported = false;
  r.clientCertAsked = false;
  r.badFraming = r.headerOverflow = false;
  r.headerBytes = r.headerLines = 0;
  r.verifyError = X509_V_OK;
  r.location.clear();
  r.ahead.clear();
  r.aheadPos = 0;
  r.result = CURLE_OK;
  const Connection& c = *r.connection;
  const Session& s = *c.session;
  const bool secure = r.flags & INTERNET_FLAG_SECURE;
  CURL* e = curl_easy_init();
  CURLM* m = curl_multi_init();
  if (!e || !m) {
    if (e) curl_easy_cleanup(e);
    if (m) curl_multi_cleanup(m);
    return ERROR_NOT_ENOUGH_MEMORY;
  }
  {
    // Cancel reads this pointer on the closing thread, hence the lock. The easy handle needs none,
    // as only the sending and reading thread touches it.
    std::lock_guard<std::mutex> g(r.multiLock);
    r.multi = m;
  }
  r.easy = e;
  std::string host = c.server;
  if (host.find(':') != std::string::npos && host.front() != '[') host = "[" + host + "]";
  const std::string url = std::string(secure ? "https://" : "http://") + host + ":" + std::to_string(c.port) +
                          EncodeTarget(r.object);
  curl_easy_setopt(e, CURLOPT_URL, url.c_str());
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, secure ? "https" : "http,https");
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, (r.flags & INTERNET_FLAG_NO_AUTO_REDIRECT) ? 0L : 1L);
  curl_easy_setopt(e, CURLOPT_MAXREDIRS, 20L);
  // Otherwise a proxy's answer to CONNECT would reach OnHeader and be taken for the server's own.
  curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  if (!s.agent.empty()) curl_easy_setopt(e, CURLOPT_USERAGENT, s.agent.c_str());
  if (!r.referrer.empty()) curl_easy_setopt(e, CURLOPT_REFERER, r.referrer.c_str());
  curl_easy_setopt(e, CURLOPT_HTTP_VERSION,
                   r.version == "HTTP/1.0" || r.version == "1.0" ? CURL_HTTP_VERSION_1_0 : CURL_HTTP_VERSION_1_1);

  // Proxy: none, the configured one, or the session's.
  std::string proxy;
  std::string noProxy;
  if (s.access == INTERNET_OPEN_TYPE_PROXY) {
    proxy = s.proxy;
  } else if (s.access == INTERNET_OPEN_TYPE_PRECONFIG) {
    // For http the upper-case name is not tried: a CGI server fills HTTP_PROXY from a client's
    // Proxy header. curl makes the same exception.
    proxy = secure ? Env("https_proxy", "HTTPS_PROXY") : Env("http_proxy", nullptr);
    noProxy = Env("no_proxy", "NO_PROXY");
  }
  curl_easy_setopt(e, CURLOPT_PROXY, proxy.c_str());  // "" = no proxy, whatever the environment says
  curl_easy_setopt(e, CURLOPT_NOPROXY, noProxy.c_str());
  if (!proxy.empty() && (!r.proxyUser.empty() || !r.proxyPassword.empty())) {
    curl_easy_setopt(e, CURLOPT_PROXYUSERNAME, r.proxyUser.c_str());
    curl_easy_setopt(e, CURLOPT_PROXYPASSWORD, r.proxyPassword.c_str());
    curl_easy_setopt(e, CURLOPT_PROXYAUTH, static_cast<long>(CURLAUTH_BASIC | CURLAUTH_DIGEST));
  }
  if (c.hasUser) {
    curl_easy_setopt(e, CURLOPT_USERNAME, c.user.c_str());
    curl_easy_setopt(e, CURLOPT_PASSWORD, c.password.c_str());
    // With two schemes allowed curl sends first without the password and picks a scheme from the
    // server's 401. That is why EndBlock parks a 401 when a user name is set.
    curl_easy_setopt(e, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC | CURLAUTH_DIGEST));
  }
  if (!(r.flags & INTERNET_FLAG_NO_COOKIES)) {
    curl_easy_setopt(e, CURLOPT_SHARE, CookieStore());
    curl_easy_setopt(e, CURLOPT_COOKIEFILE, "");
  }

  // TLS: the system bundle plus the Root stores; flags waive their own errors.
  DWORD waive = r.securityFlags;
  if (r.flags & INTERNET_FLAG_IGNORE_CERT_CN_INVALID) waive |= SECURITY_FLAG_IGNORE_CERT_CN_INVALID;
  if (r.flags & INTERNET_FLAG_IGNORE_CERT_DATE_INVALID) waive |= SECURITY_FLAG_IGNORE_CERT_DATE_INVALID;
  // Stored back because VerifyCallback looks at securityFlags alone. InternetQueryOptionA shows
  // the merged value from then on.
  r.securityFlags = waive;
  std::call_once(gIndexOnce, [] { gRequestIndex = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr); });
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, (waive & SECURITY_FLAG_IGNORE_CERT_CN_INVALID) ? 0L : 2L);
  // A timeout of 0 turns off curl's cache of CA stores, so AddRootStores adds to a store built for
  // this context.
  curl_easy_setopt(e, CURLOPT_CA_CACHE_TIMEOUT, 0L);
  curl_easy_setopt(e, CURLOPT_SSL_CTX_FUNCTION, SslContext);
  curl_easy_setopt(e, CURLOPT_SSL_CTX_DATA, &r);
  // A resumed TLS session skips the certificate exchange, and VerifyCallback with it, so no
  // session is kept for reuse.
  curl_easy_setopt(e, CURLOPT_SSL_SESSIONID_CACHE, 0L);

  // Headers: the added ones; curl's own Accept, Expect and form Content-Type left out.
  curl_slist* list = nullptr;
  // curl's own notation: "Name;" sends a header without a value, whereas "Name:" would remove the
  // header instead.
  for (const auto& h : r.headers)
    list = curl_slist_append(list, (h.first + (h.second.empty() ? ";" : ": " + h.second)).c_str());
  if (!HasHeader(r, "Accept")) {
    std::string accept;
    for (const std::string& a : r.accept) accept += (accept.empty() ? "" : ", ") + a;
    list = curl_slist_append(list, accept.empty() ? "Accept:" : ("Accept: " + accept).c_str());
  }
  if (!HasHeader(r, "Expect")) list = curl_slist_append(list, "Expect:");
  if (!HasHeader(r, "Content-Type")) list = curl_slist_append(list, "Content-Type:");
  // Kept in the request because curl reads the list throughout the transfer; Release frees it.
  r.headerList = list;
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, list);

  // Verb and body.
  const auto size = static_cast<curl_off_t>(r.body.size());
  if (strcasecmp(r.verb.c_str(), "HEAD") == 0) {
    curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
  } else if (strcasecmp(r.verb.c_str(), "POST") == 0) {
    curl_easy_setopt(e, CURLOPT_POST, 1L);
    // curl does not copy the body, so r.body must stay unchanged until the transfer ends. The size
    // is given explicitly because the body may contain zero bytes.
    curl_easy_setopt(e, CURLOPT_POSTFIELDS, r.body.data());
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, size);
  } else if (strcasecmp(r.verb.c_str(), "GET") != 0 || size != 0) {
    // Covers the other verbs, and a GET that carries a body. A plain GET needs no option, being
    // curl's default.
    curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, r.verb.c_str());
    curl_easy_setopt(e, CURLOPT_POSTFIELDS, r.body.data());
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, size);
  }

  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, OnHeader);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, &r);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, OnBody);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &r);
  // curl calls OnProgress only with this set to 0, and OnProgress is what stops a running transfer
  // after a close.
  curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, OnProgress);
  curl_easy_setopt(e, CURLOPT_XFERINFODATA, &r);
  curl_easy_setopt(e, CURLOPT_PREREQFUNCTION, OnConnected);
  curl_easy_setopt(e, CURLOPT_PREREQDATA, &r);
  curl_easy_setopt(e, CURLOPT_BUFFERSIZE, 64L * 1024);
  if (curl_multi_add_handle(m, e) != CURLM_OK) return ERROR_INTERNET_INTERNAL_ERROR;
  return NO_ERROR;
}

// One round of the transfer: runs curl and waits (up to `ms`) for more to happen.
// False when the request was closed.
bool Step(Request& r, int ms) {
  if (r.closed) return false;
  // Remembered to tell, after curl ran, whether anything arrived: headers, bytes held ahead or
  // bytes in the reader's buffer.
  const std::size_t before = r.ahead.size() - r.aheadPos, got = r.got;
  const bool ready = r.headersReady;
  int running = 0;
  curl_multi_perform(r.multi, &running);
  int left = 0;
  while (CURLMsg* m = curl_multi_info_read(r.multi, &left)) {
    if (m->msg == CURLMSG_DONE && m->easy_handle == r.easy) {
      r.done = true;
      r.result = m->data.result;
    }
  }
  if (r.done) {
    // A body cut short still has an answer worth showing, so the parked headers become final here
    // too; the error itself comes out when the body is read.
    if (r.result == CURLE_OK || r.result == CURLE_PARTIAL_FILE) TakeCandidate(r);
    // curl reported success before a blank line closed the block, so the lines collected so far
    // are the answer.
    if (r.result == CURLE_OK && !r.headersReady && !r.block.empty()) {
      r.final = std::move(r.block);
      r.headersReady = true;
    }
    return !r.closed;
  }
  if (r.closed) return false;
  // Something came: no sleep before the caller looks at it.
  if (r.headersReady != ready || r.ahead.size() - r.aheadPos != before || r.got != got) return true;
  // Sleeps until a socket is ready, curl's own timer is due, Cancel wakes it or ms have passed.
  if (ms > 0) curl_multi_poll(r.multi, nullptr, 0, ms, nullptr);
  return !r.closed;
}

void ReportClosed(Request& r) {
  if (r.closedReported) return;
  r.closedReported = true;
  Status(r, INTERNET_STATUS_CLOSING_CONNECTION);
  Status(r, INTERNET_STATUS_CONNECTION_CLOSED);
}

// Follows the Windows length convention. Too small a buffer yields the size needed with the
// closing zero, success the size without it: "404" asks for 4 and then reports 3. A null buffer is
// thus a way to ask for the size.
bool CopyOut(const std::string& text, void* buffer, DWORD* length) {
  if (!length) return Fail(ERROR_INVALID_PARAMETER);
  if (!buffer || *length < text.size() + 1) {
    *length = static_cast<DWORD>(text.size() + 1);
    return Fail(ERROR_INSUFFICIENT_BUFFER);
  }
  std::memcpy(buffer, text.data(), text.size());
  static_cast<char*>(buffer)[text.size()] = 0;
  *length = static_cast<DWORD>(text.size());
  return Ok();
}

// Cancels an object and then everything opened under it, taking the children out of the table as
// well. Nothing is freed by force: a thread still inside a send or read holds its own reference,
// so curl's handles are released only after that thread has let go.
void Close(const std::shared_ptr<Object>& o) {
  o->Cancel();
  std::vector<std::weak_ptr<Object>> children;
  {
    std::lock_guard<std::mutex> g(o->childLock);
    // Taken out under the lock and walked without it, so the recursion never holds a child lock
    // while it waits for the table lock.
    children.swap(o->children);
  }
  for (auto& w : children) {
    if (auto c = w.lock()) {
      {
        std::lock_guard<std::mutex> g(gTableLock);
        gTable.erase(reinterpret_cast<std::uintptr_t>(c->handle));
      }
      Close(c);
    }
  }
}

}  // namespace

HINTERNET InternetOpenA(const char* agent, DWORD accessType, const char* proxy, const char*, DWORD) {
  if (accessType != INTERNET_OPEN_TYPE_PRECONFIG && accessType != INTERNET_OPEN_TYPE_DIRECT &&
      accessType != INTERNET_OPEN_TYPE_PROXY)
    return FailNull(ERROR_INVALID_PARAMETER);
  if (accessType == INTERNET_OPEN_TYPE_PROXY && (!proxy || !*proxy)) return FailNull(ERROR_INVALID_PARAMETER);
  // Called for its side effect: curl and the cookie store are ready before the first request.
  CookieStore();
  auto s = std::make_shared<Session>();
  s->agent = agent ? agent : "";
  s->access = accessType;
  if (accessType == INTERNET_OPEN_TYPE_PROXY) s->proxy = proxy;
  HINTERNET h = Register(s, nullptr);
  tLastError = NO_ERROR;
  return h;
}

// Works for any kind of handle. Connections and requests copy their parent's callback when they
// are opened, so a change here does not reach children that already exist. Since null is a valid
// old value, failure is reported by the special constant.
INTERNET_STATUS_CALLBACK InternetSetStatusCallback(HINTERNET handle, INTERNET_STATUS_CALLBACK callback) {
  std::shared_ptr<Object> o = Lookup(handle);
  if (!o) {
    tLastError = ERROR_INVALID_HANDLE;
    return INTERNET_INVALID_STATUS_CALLBACK;
  }
  INTERNET_STATUS_CALLBACK old = o->callback;
  o->callback = callback;
  tLastError = NO_ERROR;
  return old;
}

HINTERNET InternetConnectA(HINTERNET session, const char* server, INTERNET_PORT port, const char* user,
                           const char* password, DWORD service, DWORD, DWORD_PTR context) {
  auto s = Find<Session>(session, Kind::Session);
  if (!s) return nullptr;
  if (service != INTERNET_SERVICE_HTTP) return FailNull(ERROR_INVALID_PARAMETER);
  if (!server || !*server) return FailNull(ERROR_INVALID_PARAMETER);
  auto c = std::make_shared<Connection>();
  c->session = s;
  c->server = server;
  c->port = port;
  // A null and an empty user name both count as none. Without a user name Prepare passes no
  // password either.
  c->hasUser = user && *user;
  c->hasPassword = password && *password;
  if (c->hasUser) c->user = user;
  if (c->hasPassword) c->password = password;
  c->callback = s->callback;
  c->context = context;
  // Registered under the session, so closing the session closes this connection and its requests
  // as well.
  HINTERNET h = Register(c, s.get());
  tLastError = NO_ERROR;
  return h;
}

HINTERNET HttpOpenRequestA(HINTERNET connection, const char* verb, const char* object, const char* version,
                           const char* referrer, const char** acceptTypes, DWORD flags, DWORD_PTR context) {
  auto c = Find<Connection>(connection, Kind::Connection);
  if (!c) return nullptr;
  auto r = std::make_shared<Request>();
  r->connection = c;
  r->verb = verb && *verb ? verb : "GET";
  r->object = object && *object ? object : "/";
  r->version = version ? version : "";
  r->referrer = referrer ? referrer : "";
  // The list ends at its first null pointer; a null list means no types were given.
  for (const char** a = acceptTypes; a && *a; ++a) r->accept.emplace_back(*a);
  r->flags = flags;
  r->callback = c->callback;
  r->context = context;
  // A CR or LF in one of these would start a new line in the request's head.
  for (const std::string* t : {&r->verb, &r->object, &r->version, &r->referrer})
    if (t->find_first_of("\r\n") != std::string::npos) return FailNull(ERROR_INVALID_PARAMETER);
  HINTERNET h = Register(r, c.get());
  tLastError = NO_ERROR;
  return h;
}

BOOL InternetQueryOptionA(HINTERNET handle, DWORD option, void* buffer, DWORD* length) {
  auto r = Find<Request>(handle, Kind::Request);
  if (!r) return FALSE;
  if (!length) return Fail(ERROR_INVALID_PARAMETER);
  if (option == INTERNET_OPTION_SECURITY_FLAGS || option == INTERNET_OPTION_SECURITY_SELECT_CLIENT_CERT) {
    // A missing or small buffer is answered with the size needed, 4 bytes for a DWORD.
    if (!buffer || *length < 4) {
      *length = 4;
      return Fail(ERROR_INSUFFICIENT_BUFFER);
    }
    const DWORD v = option == INTERNET_OPTION_SECURITY_FLAGS ? r->securityFlags : r->selectClientCert;
    std::memcpy(buffer, &v, 4);
    *length = 4;
    return Ok();
  }
  if (option == INTERNET_OPTION_PROXY_USERNAME) return CopyOut(r->proxyUser, buffer, length);
  if (option == INTERNET_OPTION_PROXY_PASSWORD) return CopyOut(r->proxyPassword, buffer, length);
  return Fail(ERROR_INTERNET_INVALID_OPTION);
}

BOOL InternetSetOptionA(HINTERNET handle, DWORD option, void* buffer, DWORD length) {
  auto r = Find<Request>(handle, Kind::Request);
  if (!r) return FALSE;
  if (!buffer) return Fail(ERROR_INVALID_PARAMETER);
  if (option == INTERNET_OPTION_SECURITY_FLAGS || option == INTERNET_OPTION_SECURITY_SELECT_CLIENT_CERT) {
    if (length < 4) return Fail(ERROR_INTERNET_BAD_OPTION_LENGTH);
    DWORD v = 0;
    std::memcpy(&v, buffer, 4);
    (option == INTERNET_OPTION_SECURITY_FLAGS ? r->securityFlags : r->selectClientCert) = v;
    return Ok();
  }
  if (option == INTERNET_OPTION_PROXY_USERNAME || option == INTERNET_OPTION_PROXY_PASSWORD) {
    const char* text = static_cast<const char*>(buffer);
    // The text may come with or without a closing zero; reading stops at the first zero or at
    // length. Prepare passes it to curl, so a value set after a send takes effect with the next
    // one.
    std::string v(text, strnlen(text, length));
    (option == INTERNET_OPTION_PROXY_USERNAME ? r->proxyUser : r->proxyPassword) = v;
    return Ok();
  }
  return Fail(ERROR_INTERNET_INVALID_OPTION);
}

// Parses all lines before it changes anything, so a malformed line leaves the request's headers as
// they were. Empty lines are skipped, and blanks between the colon and the value are dropped.
BOOL HttpAddRequestHeadersA(HINTERNET request, const char* headers, DWORD length, DWORD modifiers) {
  auto r = Find<Request>(request, Kind::Request);
  if (!r) return FALSE;
  if (!headers) return Fail(ERROR_INVALID_PARAMETER);
  // A length of -1 means the text ends at its zero byte. With an explicit length, a zero byte
  // inside is refused below.
  const std::string text = length == static_cast<DWORD>(-1) ? std::string(headers) : std::string(headers, length);
  if (text.find('\0') != std::string::npos) return Fail(ERROR_INVALID_PARAMETER);
  std::vector<std::pair<std::string, std::string>> lines;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    at = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    if (line.find('\r') != std::string::npos) return Fail(ERROR_HTTP_INVALID_HEADER);
    const std::size_t colon = line.find(':');
    if (colon == std::string::npos || colon == 0) return Fail(ERROR_HTTP_INVALID_HEADER);
    std::string name = line.substr(0, colon);
    std::size_t v = colon + 1;
    while (v < line.size() && (line[v] == ' ' || line[v] == '\t')) ++v;
    lines.emplace_back(name, line.substr(v));
  }
  for (auto& line : lines) {
    const std::string& name = line.first;
    auto same = [&name](const std::pair<std::string, std::string>& h) {
      return strcasecmp(h.first.c_str(), name.c_str()) == 0;
    };
    const bool exists = std::any_of(r->headers.begin(), r->headers.end(), same);
    if ((modifiers & HTTP_ADDREQ_FLAG_ADD_IF_NEW) && exists) return Fail(ERROR_HTTP_HEADER_ALREADY_EXISTS);
    if (modifiers & HTTP_ADDREQ_FLAG_REPLACE) {
      // Replacing with an empty value only removes the header. When one call names a header twice,
      // the later line wins: "X: 1" and "X: 2" leave "X: 2".
      std::erase_if(r->headers, same);
      if (line.second.empty()) continue;
    }
    r->headers.push_back(std::move(line));
  }
  return Ok();
}

// Starts the transfer and blocks until the final headers are in. Success means that an answer
// came, whatever its status code, so a 404 succeeds too. Body bytes that arrive meanwhile wait in
// ahead for InternetReadFile.
BOOL HttpSendRequestA(HINTERNET request, const char* headers, DWORD headersLength, const void* optional,
                      DWORD optionalLength) {
  auto r = Find<Request>(request, Kind::Request);
  if (!r) return FALSE;
  if (r->closed) return Fail(ERROR_INTERNET_OPERATION_CANCELLED);
  // REPLACE keeps a second send with the same headers from listing them twice.
  if (headers && headersLength != 0 &&
      !HttpAddRequestHeadersA(request, headers, headersLength, HTTP_ADDREQ_FLAG_ADD | HTTP_ADDREQ_FLAG_REPLACE))
    return FALSE;
  // Copied, so the caller's buffer need not outlive this call although curl reads the body later.
  r->body.assign(static_cast<const char*>(optional), optional ? optionalLength : 0);
  if (DWORD e = Prepare(*r)) return Fail(e);
  r->sent = true;
  StatusText(*r, INTERNET_STATUS_RESOLVING_NAME, r->connection->server);
  while (!r->headersReady && !r->done)
    if (!Step(*r, 200)) return Fail(ERROR_INTERNET_OPERATION_CANCELLED);
  if (!r->headersReady) {
    // MapResult gives NO_ERROR when curl was content, yet without headers there is nothing to
    // query, so that case needs an error of its own.
    const DWORD e = MapResult(*r);
    return Fail(e ? e : ERROR_HTTP_INVALID_SERVER_RESPONSE);
  }
  return Ok();
}

BOOL HttpQueryInfoA(HINTERNET request, DWORD infoLevel, void* buffer, DWORD* length, DWORD*) {
  auto r = Find<Request>(request, Kind::Request);
  if (!r) return FALSE;
  if (!length) return Fail(ERROR_INVALID_PARAMETER);
  if (!r->headersReady) return Fail(ERROR_INTERNET_INCORRECT_HANDLE_STATE);
  // The low 16 bits choose the value, the bits above them say how to return it.
  const DWORD level = infoLevel & 0xFFFF;
  if (level == HTTP_QUERY_STATUS_CODE) {
    // The final block cannot be empty here: headersReady is set only along with a block that
    // starts with its status line.
    const std::string& line = r->final.front();
    const std::size_t sp = line.find(' ');
    const std::string code = sp == std::string::npos ? "" : line.substr(sp + 1, 3);
    if (infoLevel & HTTP_QUERY_FLAG_NUMBER) {
      if (!buffer || *length < 4) {
        *length = 4;
        return Fail(ERROR_INSUFFICIENT_BUFFER);
      }
      const DWORD v = static_cast<DWORD>(std::atoi(code.c_str()));
      std::memcpy(buffer, &v, 4);
      *length = 4;
      return Ok();
    }
    return CopyOut(code, buffer, length);
  }
  if (level == HTTP_QUERY_RAW_HEADERS || level == HTTP_QUERY_RAW_HEADERS_CRLF) {
    const bool crlf = level == HTTP_QUERY_RAW_HEADERS_CRLF;
    std::string out;
    for (const std::string& l : r->final) {
      out += l;
      out += crlf ? std::string("\r\n") : std::string(1, '\0');
    }
    // The text form ends with a blank line, as a head does on the wire.
    if (crlf) out += "\r\n";
    // The list's own closing zero follows (CopyOut adds it).
    return CopyOut(out, buffer, length);
  }
  return Fail(ERROR_HTTP_HEADER_NOT_FOUND);
}

// Fills the buffer by running the transfer. Success with *read 0 marks the end of the body when
// bytes were asked for. An error is held back until the bytes before it are delivered: after a
// connection that broke off 300 bytes in, one read returns 300 and the next one fails.
BOOL InternetReadFile(HINTERNET request, void* buffer, DWORD toRead, DWORD* read) {
  auto r = Find<Request>(request, Kind::Request);
  if (!r) return FALSE;
  if (!read || (!buffer && toRead)) return Fail(ERROR_INVALID_PARAMETER);
  *read = 0;
  if (r->closed) return Fail(ERROR_INTERNET_OPERATION_CANCELLED);
  if (!r->sent || !r->headersReady) return Fail(ERROR_INTERNET_INCORRECT_HANDLE_STATE);
  // What waits ahead first, then curl's bytes straight into the buffer: waiting only
  // while none is in, then as long as curl has more at hand and the buffer has room.
  r->into = static_cast<char*>(buffer);
  r->room = toRead;
  r->got = std::min<std::size_t>(r->ahead.size() - r->aheadPos, toRead);
  if (r->got != 0) std::memcpy(r->into, r->ahead.data() + r->aheadPos, r->got);
  r->aheadPos += r->got;
  bool cancelled = false;
  // A read that has bytes goes on waiting for more to fill its buffer until kFillWait
  // after its start, as a blocking read does: a server that sends in small bursts
  // would otherwise make each read hand back one burst. Bytes that come later than
  // that go back at once.
  const auto filling = std::chrono::steady_clock::now() + kFillWait;
  while (r->got < toRead && !r->done) {
    if (r->paused) {
      // Cleared before the call because curl may run OnBody inside it, and OnBody may pause again.
      r->paused = false;
      curl_easy_pause(r->easy, CURLPAUSE_CONT);  // hands over what curl held back
      continue;
    }
    const std::size_t before = r->got;
    const std::size_t held = r->ahead.size() - r->aheadPos;
    const bool wait = before != 0 && std::chrono::steady_clock::now() < filling;
    // Waits up to 200 ms per round while nothing is in, 1 ms while the buffer is still being
    // filled, and not at all once kFillWait is over.
    if (!Step(*r, before == 0 ? 200 : wait ? 1 : 0)) {
      cancelled = true;
      break;
    }
    // Stops when a round brought nothing new and the time for filling is over, so the caller gets
    // what is there.
    if (before != 0 && r->got == before && r->ahead.size() - r->aheadPos == held && !wait) break;
  }
  const std::size_t got = r->got;
  // OnBody must not write to the caller's buffer once this call has returned, so each way out of
  // the loop has to pass here.
  r->into = nullptr;
  r->room = r->got = 0;
  if (cancelled) return Fail(ERROR_INTERNET_OPERATION_CANCELLED);
  *read = static_cast<DWORD>(got);
  if (got != 0 || !r->done) return Ok();  // the latter: a read of no bytes
  if (r->result != CURLE_OK) return Fail(MapResult(*r));
  ReportClosed(*r);
  return Ok();
}

// Finds and removes the handle under one lock, so of two threads closing the same handle one
// succeeds and the other gets ERROR_INVALID_HANDLE. The local reference keeps the object alive
// until Close is through with it.
BOOL InternetCloseHandle(HINTERNET handle) {
  std::shared_ptr<Object> o;
  {
    std::lock_guard<std::mutex> g(gTableLock);
    auto it = gTable.find(reinterpret_cast<std::uintptr_t>(handle));
    if (it == gTable.end()) return Fail(ERROR_INVALID_HANDLE);
    o = it->second;
    gTable.erase(it);
  }
  Close(o);
  return Ok();
}

DWORD GetLastError() { return tLastError; }
void SetLastError(DWORD error) { tLastError = error; }

}  // namespace wininet::http
