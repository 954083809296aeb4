// The HTTP component's platform path: with UseWinInet on, GET, POST, HEAD and PUT run on
// the platform's HTTP client (platform/wininet/http) on a worker thread. This thread
// pumps messages meanwhile; the worker reports each step with a cross-thread
// SendMessage of message 1147 and waits until the event has been raised here, so
// handlers run on the caller's thread, one at a time.
//
// The worker is never killed: at the deadline, or when Interrupt is called from a
// handler, its request handle is closed (the pending platform call fails at once), its
// remaining notifications are dropped, and the action stays busy until it has ended;
// the action then fails with 301 and the text that ended the wait.
#include <strings.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "net/http/KivHttps.h"
#include "net/http/PartialFile.h"
#include "net/http/Response.h"
#include "net/http/Url.h"
#include "platform/wininet/http/http.h"

namespace wi = wininet::http;
using wininet::BOOL;
using wininet::DWORD;
using wininet::DWORD_PTR;
using wininet::HINTERNET;

namespace {

// The platform client's entry points, bound once per process.
struct Binding {
  BOOL (*InternetCloseHandle)(HINTERNET) = nullptr;
  BOOL (*InternetReadFile)(HINTERNET, void*, DWORD, DWORD*) = nullptr;
  BOOL (*HttpQueryInfoA)(HINTERNET, DWORD, void*, DWORD*, DWORD*) = nullptr;
  BOOL (*HttpSendRequestA)(HINTERNET, const char*, DWORD, const void*, DWORD) = nullptr;
  BOOL (*HttpAddRequestHeadersA)(HINTERNET, const char*, DWORD, DWORD) = nullptr;
  HINTERNET (*HttpOpenRequestA)(HINTERNET, const char*, const char*, const char*, const char*, const char**, DWORD,
                                DWORD_PTR) = nullptr;
  HINTERNET (*InternetConnectA)(HINTERNET, const char*, wininet::INTERNET_PORT, const char*, const char*, DWORD,
                                DWORD, DWORD_PTR) = nullptr;
  wininet::INTERNET_STATUS_CALLBACK (*InternetSetStatusCallback)(HINTERNET,
                                                                 wininet::INTERNET_STATUS_CALLBACK) = nullptr;
  HINTERNET (*InternetOpenA)(const char*, DWORD, const char*, const char*, DWORD) = nullptr;
  BOOL (*InternetSetOptionA)(HINTERNET, DWORD, void*, DWORD) = nullptr;
  BOOL (*InternetQueryOptionA)(HINTERNET, DWORD, void*, DWORD*) = nullptr;
};
// Written only inside the call_once of LoadWinInet; the caller's thread and the worker read it
// without a lock. Until that has run the pointers are null: WinInetRequest then stops at its
// InternetOpenA test and CloseWinInetHandles makes no close call.
Binding gApi;
std::once_flag gBound;

void LoadWinInet() {
  std::call_once(gBound, [] {
    gApi.InternetCloseHandle = wi::InternetCloseHandle;
    gApi.InternetReadFile = wi::InternetReadFile;
    gApi.HttpQueryInfoA = wi::HttpQueryInfoA;
    gApi.HttpSendRequestA = wi::HttpSendRequestA;
    gApi.HttpAddRequestHeadersA = wi::HttpAddRequestHeadersA;
    gApi.HttpOpenRequestA = wi::HttpOpenRequestA;
    gApi.InternetConnectA = wi::InternetConnectA;
    gApi.InternetSetStatusCallback = wi::InternetSetStatusCallback;
    gApi.InternetOpenA = wi::InternetOpenA;
    gApi.InternetSetOptionA = wi::InternetSetOptionA;
    gApi.InternetQueryOptionA = wi::InternetQueryOptionA;
  });
}

// The most the worker reads of the body at a time. Each block's Transfer events cost
// a round trip to the caller's thread, during which the worker reads nothing: two
// thread wake-ups, about 200 us a block on a virtual machine, which at 256 KiB per
// block held a fast download to 0.7-0.8 of curl's speed.
constexpr DWORD kBodyBlock = 1024 * 1024;
// The most one Transfer event carries.
constexpr std::uint32_t kEventBlock = 2000;

// A notification's words, on the worker's stack while this thread handles it.
struct Block {
  // A result code for types 1, 2 and 4. For 3, 8 and 9 it is the phase: 0 spans the wait for the
  // response headers, 1 the body.
  int code = 0;
  const char* text = nullptr;
  const char* value = nullptr;
  std::int64_t count = 0;
  // Points into the worker's read buffer, which the next read overwrites, so nothing on the
  // receiving side may keep this pointer.
  const char* bytes = nullptr;
  std::uint32_t length = 0;
};

// A null return, as for 43, 60 and 70, tells WinInetStatus to raise no event; an unknown code
// still gets a text.
const char* StatusText(DWORD status, const void* info, DWORD length) {
  switch (status) {
    case 10: return "Looking up the IP address";
    case 11: return "Successfully found the IP address";
    case 20: return "Connecting to the socket address";
    case 21: return "Successfully connected to";
    case 30: return "Sending the information request to the server.";
    case 31: return "Successfully sent the information request to the server.";
    case 40: return "Waiting for the server to respond to the request.";
    case 41: return "Successfully received a response from the server.";
    case 43:
    case 60:
    case 70: return nullptr;
    case 50: return "Closing the connection to the server.";
    case 51: return "Successfully closed the connection to the server.";
    case 100: return "An asynchronous operation has been completed.";
    case 110: return "An HTTP request is about to automatically redirect the request to";
    case 120: return "Received an intermediate (100 level) status code message from the server.";
    case 200: {
      DWORD state = 0;
      // Without at least four bytes of info, state stays 0 and takes the default text. memcpy,
      // because a void pointer promises no alignment.
      if (info && length >= 4) std::memcpy(&state, info, 4);
      switch (state) {
        case 1: return "Online state.";
        case 2: return "Offline because no network connection could be established.";
        case 0x10: return "Offline by user request.";
        case 0x100: return "No network requests are being made by Wininet.";
        case 0x200: return "Network requests are being made by Wininet.";
        default: return "Moved between a secure (HTTPS) and a nonsecure (HTTP) site.";
      }
    }
    default: return "Unknown state.";
  }
}

// Searched from the front by exact code, so the order of the rows is free (12168 stands before
// 12157). A code with no row, such as 12035, gets the bracketed text of WinInetErrorText.
const struct {
  DWORD code;
  const char* text;
} kErrorTexts[] = {
    {12001, "Internet Out Of Handles."}, {12002, "Internet Timeout."}, {12003, "Internet Extended Error."},
    {12004, "Internet Internal Error."}, {12005, "Internet Invalid Url."},
    {12006, "Internet Unrecognized Scheme."}, {12007, "Internet Name Not Resolved."},
    {12008, "Internet Protocol Not Found."}, {12009, "Internet Invalid Option."},
    {12010, "Internet Bad Option Length."}, {12011, "Internet Option Not Settable."},
    {12012, "Internet Shutdown."}, {12013, "Internet Incorrect User Name."},
    {12014, "Internet Incorrect Password."}, {12015, "Internet Login Failure."},
    {12016, "Internet Invalid Operation."}, {12017, "Internet Operation Cancelled."},
    {12018, "Internet Incorrect Handle Type."}, {12019, "Internet Incorrect Handle State."},
    {12020, "Internet Not Proxy Request."}, {12021, "Internet Registry Value Not Found."},
    {12022, "Internet Bad Registry Parameter."}, {12023, "Internet No Direct Access."},
    {12024, "Internet No Context."}, {12025, "Internet No Callback."}, {12026, "Internet Request Pending."},
    {12027, "Internet Incorrect Format."}, {12028, "Internet Item Not Found."},
    {12029, "Internet Cannot Connect."}, {12030, "Internet Connection Aborted."},
    {12031, "Internet Connection Reset."}, {12032, "Internet Force Retry."},
    {12033, "Internet Invalid Proxy Request."}, {12034, "Internet Need UI."}, {12036, "Internet Handle Exists."},
    {12037, "The Certificate has an Invalid Name, or different from Host Name."},
    {12038, "Invalid Certificate Name."},
    {12039, "HTTP to HTTPS redirection not allowed (check the security flags)."},
    {12040, "HTTPS to HTTP redirection not allowed (check the security flags)."},
    {12041, "Internet Mixed Security."}, {12042, "Internet Chg Post Is Non Secure."},
    {12043, "Internet Post Is Non Secure."}, {12044, "Internet Client Auth Cert Needed."},
    {12045, "Invalid Certification Authority."}, {12046, "Internet Client Auth Not Setup."},
    {12047, "Internet Async Thread Failed."}, {12048, "Internet Redirect Scheme Change."},
    {12049, "Internet Dialog Pending."}, {12050, "Internet Retry Dialog."},
    {12052, "Internet Https Http Submit Redir."}, {12053, "Internet Insert Cdrom."},
    {12110, "Ftp Transfer is currently in progress."}, {12111, "FTP connection dropped."},
    {12112, "The FTP server does not support the passive mode."}, {12150, "Http Header Not Found."},
    {12151, "Http Downlevel Server."}, {12152, "Http Invalid Server Response."}, {12153, "Http Invalid Header."},
    {12154, "Http Invalid Query Request."}, {12155, "Http Header Already Exists."},
    {12156, "Http Redirect Failed."}, {12160, "Http Not Redirected."}, {12161, "Http Cookie Needs Confirmation."},
    {12162, "Http Cookie Declined."}, {12168, "Http Redirect Needs Confirmation."},
    {12157, "Internet Security Channel Error."}, {12158, "Internet Unable To Cache File."},
    {12159, "Internet Tcpip Not Installed."}, {12163, "Internet Disconnected."},
    {12164, "Internet Server Unreachable."}, {12165, "Internet Proxy Server Unreachable."},
    {12166, "Internet Bad Auto Proxy Script."}, {12167, "Internet Unable To Download Script."},
    {12169, "Invalid Security Certificate."}, {12170, "Revoked Security Certificate."},
    {12171, "Failed due to security check."},
};

// The platform's flags that SSLSecurityFlags selects: the request-flag word and the
// bits for options 31 (security flags) and 47 (client certificate selection).
struct SecurityBits {
  DWORD request = 0, option31 = 0, option47 = 0;
};
// One input bit may feed several rows, and the results are OR-ed. 0x30 meets the 0x10 and 0x20
// rows and gives 0x300 in both words; 0x100 meets two rows and gives 0x80 | 0x1000 = 0x1080.
// 0x40000000 is the only bit that touches option47.
SecurityBits MapSecurityFlags(std::uint32_t f) {
  SecurityBits b;
  auto both = [&](std::uint32_t mask, DWORD request, DWORD option) {
    if (f & mask) {
      b.request |= request;
      b.option31 |= option;
    }
  };
  both(0x1 | 0x2 | 0x4, 0x2000, 0x2000);
  both(0x10, 0x100, 0x100);
  both(0x20, 0x200, 0x200);
  both(0x100 | 0x200 | 0x800, 0x80, 0x80);
  both(0x400, 0x100, 0x100);
  both(0x100 | 0x200 | 0x400 | 0x800, 0x1000, 0x1000);
  both(0x4000 | 0x8000, 0x100, 0x100);
  if (f & 0x40000000) {
    b.request |= 0x2F;
    b.option47 |= 1;
  }
  both(0x80000000u, 0x1000, 0x1000);
  return b;
}

// Reads the option first and adds to it, so bits already set on the handle stay; a failed query
// counts as 0. The result tells whether the set was accepted, and WinInetRequest repeats a failed
// send only then.
bool OrSecurityOption(HINTERNET request, DWORD option, DWORD bits) {
  DWORD value = 0, length = 4;
  if (!gApi.InternetQueryOptionA || !gApi.InternetQueryOptionA(request, option, &value, &length)) value = 0;
  value |= bits;
  return gApi.InternetSetOptionA && gApi.InternetSetOptionA(request, option, &value, 4);
}

bool HasCookieHeader(const std::string& other) {
  return strncasecmp(other.c_str(), "Cookie:", 7) == 0 || other.find("\nCookie:") != std::string::npos;
}

// Built from the length, not up to the first zero byte, because PostData may hold binary data:
// "a\0b" stays three bytes.
std::string Str(const DynStr& s) { return std::string(s.Data(), s.Length()); }

}  // namespace

// Everything a request reads, taken on the caller's thread before the worker starts.
struct CHTTPS::Request {
  // Points at a string literal of DoAction, so it stays valid on the worker's thread after the
  // move.
  const char* verb = "";
  std::string scheme, server, path, user, password, agent, version, referer, accept;
  std::int32_t port = 80;
  std::string contentType, from, ifModifiedSince, pragma, otherHeaders;
  std::string postData, attachedFile, localFile;
  std::string proxyServer, proxyUser, proxyPassword;
  std::int32_t proxyPort = 80;
  std::uint32_t securityFlags = 0;
  bool cookies = true;
  // The limit on what TransferredData keeps; 0 or less means no limit.
  std::int32_t maxData = 0;
};

std::string CHTTPS::WinInetErrorText(std::uint32_t code) {
  for (const auto& e : kErrorTexts)
    if (e.code == code) return e.text;
  return "[" + std::to_string(code) + "] (no description available)";
}

void CHTTPS::BindPlatformClient() { LoadWinInet(); }

// The order matters: abandoning first keeps late notifications from the handlers, and closing the
// handles makes the worker's pending platform call fail. The loop waits instead of joining at
// once, because a worker inside Report stands still until this thread answers its message, and a
// bare join would leave both waiting.
CHTTPS::~CHTTPS() {
  if (workerRunning_) {
    workerAbandoned_ = true;
    CloseWinInetHandles();
    while (workerRunning_)
      if (!Wait(WaitStep, Window)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EndWorker();
  CloseWinInetHandles();
}

// Also joins a thread that has already finished: std::thread terminates the process when a
// joinable object is destroyed or assigned over. Callers come here once workerRunning_ is false,
// so the join is short; with no thread it does nothing.
void CHTTPS::EndWorker() {
  if (worker_.joinable()) worker_.join();
}

// Closes the request before the connection and session it came from. The exchange lets the worker
// and the caller's thread both call this: whoever takes a handle out closes it, and the other
// finds null. An emptied request_ is also the sign that ends the body loop and the Transfer loop
// in WndProc.
void CHTTPS::CloseWinInetHandles() {
  for (std::atomic<void*>* h : {&request_, &connection_, &session_})
    if (void* v = h->exchange(nullptr))
      if (gApi.InternetCloseHandle) gApi.InternetCloseHandle(v);
}

int CHTTPS::Config(ConfigSetting& s, const char** result) {
  if (s.Is("UseWinInet")) {
    if (s.Query) return AnswerText(UseWinInet ? "True" : "False", result);
    UseWinInet = ConfigValueFlag(s.Value.Data());
    return 0;
  }
  if (s.Is("UseWinInetCookies")) {
    if (s.Query) return AnswerText(UseWinInetCookies ? "True" : "False", result);
    UseWinInetCookies = ConfigValueFlag(s.Value.Data());
    return 0;
  }
  return CHTTP::Config(s, result);
}

// Runs on the window's thread and turns a worker message into the matching event. An abandoned
// worker still gets its answer, 0, so its SendMessage returns and it can go on to its end; the
// block is not even read then.
std::intptr_t CHTTPS::WndProc(std::uint32_t message, std::uintptr_t type, std::intptr_t words) {
  if (message != kWorkerMessage) return CHTTP::WndProc(message, type, words);
  if (workerAbandoned_ || !words) return 0;
  const Block& b = *reinterpret_cast<const Block*>(words);
  switch (type) {
    case 1: return FireConnected(b.code, b.text);
    case 2: return FireDisconnected(b.code, b.text);
    case 3: return FireEndTransfer(b.code);
    case 4: return FireError(b.code, b.text);
    case 5: return FireHeader(b.text, b.value);
    case 6: return FireSSLStatus(b.text);
    case 8: return FireStartTransfer(b.code);
    case 9: {
      // The worker reads large blocks; the handler still sees the body in blocks of
      // at most kEventBlock bytes, in order, each with the count up to its end, and
      // none after a handler interrupted the request.
      std::int64_t soFar = b.count - b.length;
      std::uint32_t at = 0;
      // A block of 4500 bytes with count 10000 starts at 5500 and raises three events: 2000 bytes
      // up to 7500, 2000 up to 9500 and 500 up to 10000. request_ becomes null when a handler
      // calls Interrupt, which ends the loop after the current event.
      do {
        const std::uint32_t n = std::min(b.length - at, kEventBlock);
        soFar += n;
        FireTransfer(b.code, soFar, b.bytes ? b.bytes + at : nullptr, n);
        at += n;
      } while (at < b.length && request_.load());
      return 0;
    }
    default: return 0;
  }
}

// Returns only when WndProc has handled the message. That is what lets the block and the strings
// it points to live on the worker's stack. The worker does not use the returned value.
int CHTTPS::Report(int type, int code, const char* text, const char* value, std::int64_t count, const char* bytes,
                   std::uint32_t length) {
  Block b{code, text, value, count, bytes, length};
  return static_cast<int>(msg::SendMessage(Window, kWorkerMessage, static_cast<msg::WPARAM>(type),
                                           reinterpret_cast<msg::LPARAM>(&b)));
}

// The context is the component's address, given to InternetConnectA and HttpOpenRequestA; a
// notification with no context belongs to no component and is dropped.
void CHTTPS::WinInetStatus(void*, std::uintptr_t context, std::uint32_t status, void* info, std::uint32_t length) {
  if (!context) return;
  if (const char* text = StatusText(status, info, length)) reinterpret_cast<CHTTPS*>(context)->Report(6, 0, text);
}

// Blocks until the action is over. The checks come first, then the properties are copied into a
// Request, the worker starts and WaitWorker waits for it. The result is 0, or an error code with
// its text in Message.
int CHTTPS::DoAction(int code) {
  if (!UseWinInet) return CHTTP::DoAction(code);
  Message.Clear();
  // Tested before the busy check, since an interrupt has to work while an action runs.
  if (code == kInterrupt) {
    CloseWinInetHandles();
    if (workerRunning_) {
      // Called from a handler inside the action's wait: that wait ends and joins the worker.
      InterruptRequest = true;
      // No join here: the worker may be inside Report, waiting for the very handler that made this
      // call.
      return 0;
    }
    EndWorker();
    CurrentAction = 0;
    return 0;
  }
  // A handler runs while its action is still in progress, so a Get started from inside an event
  // ends here.
  if (CurrentAction != 0 || workerRunning_) {
    Message.SetText("Busy performing current action.");
    return http_error::kBusy;
  }
  if (code == kResetHeaders) {
    ResetRequest();
    return 0;
  }
  // A code that is none of the four returns 0 before the results of the last request are cleared.
  const char* verb = code == kGet ? "GET" : code == kPost ? "POST" : code == kHead ? "HEAD" : code == kPut ? "PUT" : "";
  if (!*verb) return 0;

  ActionScope scope(*this);
  workerText_.clear();
  // From the start of the thread to its join the worker writes BytesReceived, TransferredData and
  // StatusLine without a lock. Handlers can read them because the worker stands still in Report
  // meanwhile. They start empty: BytesReceived is added up, and the MaxTransferredData limit
  // counts from the current length.
  BytesReceived = 0;
  TransferredData.Clear();
  StatusLine.Clear();
  if (strcasecmp(URLScheme.Data(), "http") && strcasecmp(URLScheme.Data(), "https")) {
    Message.SetText("Specified URLScheme is invalid.");
    return http_error::kBadScheme;
  }
  if (!URLServer.Length()) {
    Message.SetText("No server specified in URL");
    return http_error::kNoServer;
  }
  Request job;
  job.verb = verb;
  job.scheme = Str(URLScheme);
  job.server = Str(URLServer);
  job.port = URLPort;
  job.path = Str(URLPath);
  job.user = Str(User);
  job.password = Str(Password);
  job.agent = Str(UserAgent);
  job.version = HTTPVersion.Length() ? "HTTP/" + Str(HTTPVersion) : "";
  job.referer = Str(Referer);
  job.accept = Str(Accept);
  job.contentType = Str(ContentType);
  job.from = Str(From);
  job.ifModifiedSince = Str(IfModifiedSince);
  job.pragma = Str(Pragma);
  job.postData = Str(PostData);
  job.attachedFile = Str(AttachedFile);
  job.localFile = Str(LocalFile);
  job.proxyServer = Str(ProxyServer);
  job.proxyPort = ProxyPort;
  job.proxyUser = Str(ProxyUser);
  job.proxyPassword = Str(ProxyPassword);
  job.securityFlags = static_cast<std::uint32_t>(SSLSecurityFlags);
  job.maxData = MaxTransferredData;
  // No request value may cut a line of the request apart.
  for (const std::string* t : {&job.server, &job.path, &job.agent, &job.version, &job.referer, &job.accept,
                               &job.contentType, &job.from, &job.ifModifiedSince, &job.pragma, &job.user,
                               &job.password, &job.proxyUser, &job.proxyPassword, &job.proxyServer})
    if (http::HasLineBreak(*t)) return Refuse();
  // Left out of the line-break test above because it may hold several lines; HeaderLines checks it
  // and writes the form that is sent. PostData and the two file names never become part of a
  // header line.
  if (OtherHeaders.Length() && !http::HeaderLines(Str(OtherHeaders), job.otherHeaders)) return Refuse();
  // A Cookie header of the caller's own switches the platform's cookie handling off for this
  // request. It has to follow HeaderLines, which fills job.otherHeaders.
  job.cookies = UseWinInetCookies && !HasCookieHeader(job.otherHeaders);

  CurrentAction = static_cast<std::uint8_t>(code);
  InterruptRequest = false;
  SetDeadline();
  // The thread of the previous request may have finished without being joined, and worker_ is
  // assigned below.
  EndWorker();
  workerAbandoned_ = false;
  // Set before the thread exists: if the worker set it itself, WaitWorker could find it false and
  // return before the request had begun.
  workerRunning_ = true;
  try {
    worker_ = std::thread([this, job = std::move(job)]() mutable {
      // The result is stored before the flag falls, as the flag ends the wait that leads to
      // reading it.
      workerResult_ = WinInetRequest(job);
      workerRunning_ = false;
      msg::PostMessage(Window, msg::WM_NULL, 0, 0);  // wakes the wait at once
    });
  } catch (...) {
    // No thread came into being, so nothing else would clear the flag: each later action would be
    // answered as busy, and the destructor would wait without end.
    workerRunning_ = false;
    CurrentAction = 0;
    Message.SetText(WinInetErrorText(wi::ERROR_INTERNET_INTERNAL_ERROR).c_str());
    return static_cast<int>(wi::ERROR_INTERNET_INTERNAL_ERROR);
  }
  const int r = WaitWorker();
  CurrentAction = 0;
  return r;
}

// Returns the worker's own result, or kInterrupted when the wait ended first. In both cases the
// worker has been joined before this returns, so no request outlives its action.
int CHTTPS::WaitWorker() {
  while (workerRunning_) {
    if (Wait(WaitStep, Window)) continue;
    if (!workerRunning_) break;  // it ended as the wait did: its own result counts
    // The deadline, an interrupt, a quit or close message: cancel the request, drop
    // its notifications, and let the worker end before the action does.
    const std::string why = Str(Message);
    // Before the close, so that whatever the closing sets off in the worker no longer reaches a
    // handler.
    workerAbandoned_ = true;
    CloseWinInetHandles();
    // There is no second time limit: the action stays busy for as long as the worker needs to end.
    // The short sleep keeps a Wait that fails at once from spinning.
    while (workerRunning_)
      if (!Wait(WaitStep, Window)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EndWorker();
    // The reason was copied before the second round of waits, which may change Message. The
    // worker's own text and result are dropped.
    Message.SetText(why.c_str());
    return core_error::kInterrupted;
  }
  // The join comes before workerText_ is read: the worker writes that string without a lock, and
  // the join makes its writes visible here.
  EndWorker();
  if (!workerText_.empty()) Message.SetText(workerText_.c_str());
  return workerResult_;
}

// Runs on the worker's thread: opens session, connection and request, sends, then reads headers
// and body. A complete success raises Connected, StartTransfer 0, EndTransfer 0, the Header
// events, StartTransfer 1, the Transfer events, EndTransfer 1 and Disconnected, in that order.
// Returns 0, or a nonzero code with its text in workerText_.
int CHTTPS::WinInetRequest(Request& j) {
  http::PartialFile out;
  // The error exit: a result of our own with its text, or the platform's last error
  // (never 0: a failure is never reported as success).
  auto fail = [&](int code, const char* text) -> int {
    out.Discard();
    // Both a code and a text are needed. A status line with no blank leaves an empty status text,
    // so that failure takes the platform branch below.
    if (code && text && *text) {
      workerText_ = text;
      return code;
    }
    // Read before the handles are closed, since closing them can replace the last error.
    DWORD e = wi::GetLastError();
    if (e == 0) e = wi::ERROR_INTERNET_INTERNAL_ERROR;
    CloseWinInetHandles();
    workerText_ = WinInetErrorText(e);
    return static_cast<int>(e);
  };
  // A header block past the platform client's bounds or the 3999 bytes taken here:
  // refused as the core path refuses one past its own.
  auto headersTooLarge = [&] { return fail(http_error::kProtocol, http::ResponseReader::kHeadersTooLarge); };
  const bool https = strcasecmp(j.scheme.c_str(), "https") == 0;
  DWORD flags = 0x80400300;
  if (!j.cookies) flags |= wi::INTERNET_FLAG_NO_COOKIES;
  // Handles of an earlier request may still be open: the exit with a result of our own leaves them
  // as they are.
  CloseWinInetHandles();

  DWORD access = wininet::INTERNET_OPEN_TYPE_DIRECT;
  std::string proxy;
  // A leading '*' selects the system's proxy settings, and the rest of the string is credentials,
  // used further down. Otherwise "proxy" with port 3128 becomes "proxy:3128".
  if (!j.proxyServer.empty() && j.proxyServer[0] == '*') {
    access = wininet::INTERNET_OPEN_TYPE_PRECONFIG;
  } else if (!j.proxyServer.empty()) {
    access = wi::INTERNET_OPEN_TYPE_PROXY;
    proxy = j.proxyServer + ":" + std::to_string(j.proxyPort);
  }
  if (!gApi.InternetOpenA) return fail(0, nullptr);
  HINTERNET session = gApi.InternetOpenA(j.agent.c_str(), access, proxy.empty() ? nullptr : proxy.c_str(), nullptr, 0);
  if (!session) return fail(0, nullptr);
  // Each handle is stored as soon as it is known to be good, because the caller's thread can
  // cancel only what it finds in these members.
  session_ = session;
  gApi.InternetSetStatusCallback(session, &CHTTPS::WinInetStatus);
  const auto context = reinterpret_cast<DWORD_PTR>(this);
  HINTERNET connection = gApi.InternetConnectA(
      session, j.server.c_str(), static_cast<wininet::INTERNET_PORT>(j.port), j.user.empty() ? nullptr : j.user.c_str(),
      j.password.empty() ? nullptr : j.password.c_str(), wi::INTERNET_SERVICE_HTTP, 0, context);
  if (!connection) return fail(0, nullptr);
  connection_ = connection;

  const SecurityBits sec = https ? MapSecurityFlags(j.securityFlags) : SecurityBits{};
  DWORD securityFlags = sec.request;
  if (https) flags |= wi::INTERNET_FLAG_SECURE | wi::INTERNET_FLAG_KEEP_CONNECTION;
  const char* accept[] = {j.accept.c_str(), nullptr};
  // Takes flags and securityFlags by reference, so a second call uses the values changed in
  // between.
  auto open = [&] {
    return gApi.HttpOpenRequestA(connection, j.verb, j.path.c_str(), j.version.empty() ? nullptr : j.version.c_str(),
                                 j.referer.empty() ? nullptr : j.referer.c_str(), j.accept.empty() ? nullptr : accept,
                                 flags | securityFlags, context);
  };
  HINTERNET request = open();
  // The client refused a parameter: one more try without the optional flags, keeping just the two
  // that https adds. sec itself is unchanged, so its option bits are still applied to the handle
  // below.
  if (!request && wi::GetLastError() == wininet::ERROR_INVALID_PARAMETER && flags != 0) {
    flags = securityFlags = 0;
    if (https) flags |= wi::INTERNET_FLAG_SECURE | wi::INTERNET_FLAG_KEEP_CONNECTION;
    request = open();
  }
  if (!request) return fail(0, nullptr);
  request_ = request;
  if (https) {
    // The options belong to the request handle, so they are set after it is opened and before the
    // send that makes the TLS connection.
    if (sec.option31) OrSecurityOption(request, wi::INTERNET_OPTION_SECURITY_FLAGS, sec.option31);
    if (sec.option47) OrSecurityOption(request, wi::INTERNET_OPTION_SECURITY_SELECT_CLIENT_CERT, sec.option47);
  }

  const struct {
    const char* name;
    const std::string& value;
  } headers[] = {{"Content-Type", j.contentType},
                 {"From", j.from},
                 {"If-Modified-Since", j.ifModifiedSince},
                 {"Pragma", j.pragma}};
  for (const auto& h : headers) {
    if (h.value.empty()) continue;
    const std::string line = std::string(h.name) + ": " + h.value + "\r\n";
    if (!gApi.HttpAddRequestHeadersA(request, line.c_str(), static_cast<DWORD>(line.size()), 0)) return fail(0, nullptr);
  }
  // Added after the four headers above, with replace: a line here takes the place of one with the
  // same name, and add covers a name not present yet.
  if (!j.otherHeaders.empty() &&
      !gApi.HttpAddRequestHeadersA(request, j.otherHeaders.c_str(), static_cast<DWORD>(j.otherHeaders.size()),
                                   wi::HTTP_ADDREQ_FLAG_ADD | wi::HTTP_ADDREQ_FLAG_REPLACE))
    return fail(0, nullptr);

  // The body: PostData, then the whole attached file.
  std::string body = j.postData;
  if (!j.attachedFile.empty()) {
    FILE* f = std::fopen(j.attachedFile.c_str(), "rb");
    if (!f) return fail(http_error::kFile, "Can't open attached file for reading.");
    std::fseek(f, 0, SEEK_END);
    const long size = std::ftell(f);
    std::fseek(f, 0, SEEK_SET);
    const std::size_t before = body.size();
    // With PostData "data:" and a file of 6 bytes the body grows from 5 to 11, and fread writes at
    // offset 5. A size of -1 from ftell adds nothing and is reported as an error below.
    body.resize(before + static_cast<std::size_t>(size < 0 ? 0 : size));
    const std::size_t got = size < 0 ? 0 : std::fread(body.data() + before, 1, static_cast<std::size_t>(size), f);
    const bool error = size < 0 || std::ferror(f);
    std::fclose(f);
    // A read error and a file that gave fewer bytes than its measured size carry the same text but
    // different codes.
    if (error) return fail(http_error::kReadFailed, "Error reading the attached file.");
    if (got != static_cast<std::size_t>(size)) return fail(http_error::kShortRead, "Error reading the attached file.");
  }

  // Proxy credentials: "*user*password" in ProxyServer, then ProxyUser and ProxyPassword.
  auto setText = [&](DWORD option, const std::string& v) {
    gApi.InternetSetOptionA(request, option, const_cast<char*>(v.c_str()), static_cast<DWORD>(v.size()));
  };
  // "*bob*pw" gives the user "bob" and the password "pw"; "*bob" gives the user and an empty
  // password; "*" alone sets neither. At most 99 characters after the first '*' count.
  if (j.proxyServer.size() > 1 && j.proxyServer[0] == '*') {
    const std::string rest = j.proxyServer.substr(1, 99);
    const std::size_t star = rest.find('*');
    setText(wi::INTERNET_OPTION_PROXY_PASSWORD, star == std::string::npos ? "" : rest.substr(star + 1));
    setText(wi::INTERNET_OPTION_PROXY_USERNAME, rest.substr(0, star));
  }
  // Set after the credentials from ProxyServer, so a ProxyUser or ProxyPassword that is not empty
  // wins over them.
  if (!j.proxyUser.empty()) setText(wi::INTERNET_OPTION_PROXY_USERNAME, j.proxyUser);
  if (!j.proxyPassword.empty()) setText(wi::INTERNET_OPTION_PROXY_PASSWORD, j.proxyPassword);

  auto send = [&] {
    return gApi.HttpSendRequestA(request, nullptr, 0, body.empty() ? nullptr : body.data(),
                                 static_cast<DWORD>(body.size()));
  };
  // One repeat at most, for two errors, and only where SSLSecurityFlags allows it: 0x40000000 for
  // a wanted client certificate, 0x10 for an unknown authority. The body is still in memory, so
  // the second send carries all of it.
  if (!send()) {
    const DWORD e = wi::GetLastError();
    bool again = false;
    if (e == wi::ERROR_INTERNET_CLIENT_AUTH_CERT_NEEDED && (j.securityFlags & 0x40000000))
      again = OrSecurityOption(request, wi::INTERNET_OPTION_SECURITY_SELECT_CLIENT_CERT, 1);
    else if (e == wi::ERROR_INTERNET_INVALID_CA && (j.securityFlags & 0x10))
      again = OrSecurityOption(request, wi::INTERNET_OPTION_SECURITY_FLAGS, wi::SECURITY_FLAG_IGNORE_UNKNOWN_CA);
    if (!again || !send())
      return wi::GetLastError() == wi::ERROR_HTTP_HEADER_SIZE_OVERFLOW ? headersTooLarge() : fail(0, nullptr);
  }
  // Raised only after a successful send, so a request that fails before this point has neither a
  // Connected nor a Disconnected event.
  Report(1, 0, "OK");
  Report(8, 0);

  std::vector<char> raw(4000, 0);
  // One byte less than the buffer, which starts out zeroed, so the last byte stays zero for the
  // string functions below.
  DWORD length = 3999, index = 0;
  if (!gApi.HttpQueryInfoA(request, wi::HTTP_QUERY_RAW_HEADERS, raw.data(), &length, &index))
    return wi::GetLastError() == wininet::ERROR_INSUFFICIENT_BUFFER ? headersTooLarge() : fail(0, nullptr);
  Report(3, 0);
  if (raw[0]) {
    const char* p = raw.data();
    StatusLine.SetText(p);
    // The raw headers are zero-terminated strings in a row, ended by an empty one. "HTTP/1.1 200
    // OK\0A: b\0\0" gives the status line and one Header event, "A" with "b".
    for (p += std::strlen(p) + 1; *p; p += std::strlen(p) + 1) {
      const std::string line = p;
      const std::size_t colon = line.find(':');
      std::string name = line.substr(0, colon);
      std::string value;
      if (colon != std::string::npos) {
        value = line.substr(colon + 1);
        // Only one blank goes: "A:  b" keeps the value " b". A line without a colon is reported as
        // a name with an empty value.
        if (!value.empty() && value[0] == ' ') value.erase(0, 1);
      }
      Report(5, 0, name.c_str(), value.c_str());
    }
  }
  Report(8, 1);

  // The status: the text after the status line's first blank.
  const std::string status = StatusLine.Data();
  // For "HTTP/1.1 206 Partial Content" the blank is at 8, the text is "206 Partial Content", and
  // its first character makes it a success.
  const std::size_t blank = status.find(' ');
  const std::string statusText = blank == std::string::npos ? std::string() : status.substr(blank + 1);
  const bool success = !status.empty() && !statusText.empty() && statusText[0] == '2';
  // Only the body of a 2xx answer goes to the file, so an error page cannot replace LocalFile.
  const bool toFile = !j.localFile.empty() && success;

  // Few large blocks: each one costs a round trip to the caller's thread for its
  // Transfer events. Not cleared first: a small body touches only its own pages.
  const std::unique_ptr<char[]> buffer(new char[kBodyBlock]);
  char* block = buffer.get();
  for (;;) {
    if (!request_.load()) return fail(core_error::kInterrupted, "Interrupted.");  // closed by Interrupt
    DWORD got = 0;
    if (!gApi.InternetReadFile(request, block, kBodyBlock, &got)) return fail(0, nullptr);
    if (got == 0) break;
    std::uint32_t keep = got;
    // With a limit of 1500000 and full blocks of 1048576, the first is kept whole, the second adds
    // 451424 and later ones 0. The test of have against max keeps the unsigned subtraction from
    // wrapping. The file, BytesReceived and the Transfer events still get the whole block.
    if (j.maxData > 0) {
      const std::uint32_t have = TransferredData.Length();
      const auto max = static_cast<std::uint32_t>(j.maxData);
      keep = have >= max ? 0 : std::min<std::uint32_t>(got, max - have);
    }
    if (int e = TransferredData.Append(block, keep)) Report(4, e, "Error appending to TransferredData.");
    if (toFile) {
      // Opened at the first block: a success with an empty body opens nothing, and the Commit
      // below then returns true and leaves LocalFile alone.
      if (!out.IsOpen() && !out.Open(j.localFile)) return fail(http_error::kFile, "Can't open local file for writing.");
      if (!out.Write(block, got)) return fail(http_error::kWrite, "Error writing to LocalFile");
    }
    // Added before the report, because WndProc subtracts the block's length from this count to
    // find where the block starts.
    BytesReceived += got;
    Report(9, 1, nullptr, nullptr, BytesReceived, block, got);
  }
  Report(3, 1);
  Report(2, 0, "OK");
  // Checked after the body, so the content of an error answer has already reached TransferredData
  // and the handlers. "404 Not Found" becomes the error text; redirects and 304 fail here too.
  if (!status.empty() && !success) return fail(http_error::kProtocol, statusText.c_str());
  // Last, once the status is known to be good and the body has been read to its end; every earlier
  // exit leaves the target file untouched.
  if (!out.Commit()) return fail(http_error::kWrite, "Error writing to LocalFile");
  CloseWinInetHandles();
  return 0;
}
