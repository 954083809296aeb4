/*
 * Carries an HTTP request from action to result code on top of the CIPPortMsg connection. DoAction
 * clears the last result and calls RunAction, where SendRequest writes the request, WaitResponse
 * waits for the reply and CheckResponse judges it, going back into DoAction for a Digest retry or
 * a redirect. Arriving bytes enter at DataIn and go to reader_; the On... methods store status,
 * headers and body. EndResponse finishes a reply once, guarded by responseDone_. With a negative
 * timeout SendRequest may just start the connection, and NotifyConnected then sends the request.
 */
#include "net/http/HTTP.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>

#include "net/core/Encoders.h"
#include "net/http/Url.h"

namespace {

bool Is(const DynStr& s, const char* text) { return strcasecmp(s.Data(), text) == 0; }
std::string Str(const DynStr& s) { return std::string(s.Data(), s.Length()); }
void Put(DynStr& s, const std::string& v) { s.Set(static_cast<std::uint32_t>(v.size()), v.data()); }

// Header lines (each ended by CR LF) without the lines of the credential headers
// and the continuation lines that belong to them.
std::string WithoutCredentials(const std::string& lines) {
  std::string out;
  // Holds over continuation lines: in "Cookie: a=1", " b=2", "X: y" the second line starts with a
  // blank and goes with the first, and X switches the flag off again.
  bool dropping = false;
  for (std::size_t start = 0; start < lines.size();) {
    const std::size_t end = lines.find("\r\n", start);
    // A last line without CR LF runs to the end of the text. Each pass takes at least one
    // character, so line[0] exists and the loop ends.
    const std::size_t next = end == std::string::npos ? lines.size() : end + 2;
    const std::string line = lines.substr(start, next - start);
    const bool continuation = line[0] == ' ' || line[0] == '\t';
    if (!continuation) {
      const std::string name = line.substr(0, line.find(':'));
      // Blanks around the name are cut off before the comparison, so "Cookie : a=1" is recognised
      // too.
      std::size_t b = 0, e = name.size();
      while (b < e && (name[b] == ' ' || name[b] == '\t')) ++b;
      while (e > b && (name[e - 1] == ' ' || name[e - 1] == '\t')) --e;
      const std::string bare = name.substr(b, e - b);
      dropping = false;
      for (const char* secret : {"Authorization", "Proxy-Authorization", "Cookie"})
        if (!strcasecmp(bare.c_str(), secret)) dropping = true;
    }
    if (!dropping) out += line;
    start = next;
  }
  return out;
}

}  // namespace

// Besides an unfinished download, a body file may still be open here, when an asynchronous
// connection was started and did not come about.
CHTTP::~CHTTP() {
  DiscardPartial();
  CloseAsyncBody();
}

// Returns 1 on success and 0 on failure, the reverse of the request methods, where 0 means
// success.
int CHTTP::Init() {
  if (!CIPPortMsg::Init()) return 0;
  UserAgent.SetText("Tallowmere HTTP client");
  HTTPVersion.SetText("1.1");
  URLScheme.SetText(DefaultScheme.c_str());
  SetInBufferSize(64000);
  // Nothing can follow a server's close notification on the connection. A server
  // may send it at the end of its answer and leave the TCP connection open; a body
  // read to the close has no other end, so the notification closes the connection
  // at once (a body it cuts short still fails there, as at a plain close).
  CloseAtCloseNotify = true;
  // The object's address makes the seeds of two clients differ as a rule; OnHeader adds the seed
  // to the clock and raises it for each cnonce it makes.
  cnonceSeed_ = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(this) >> 4);
  return 1;
}

// Challenge, count and cnonce go together: the count tells how often this one nonce was used, so
// it must start again at 0 with the next.
void CHTTP::ClearDigest() {
  Digest = http::DigestChallenge{};
  DigestChallenged = false;
  NonceCount = 0;
  DigestCnonce.Clear();
}

void CHTTP::ResetRequest() {
  URL.Clear();
  URLServer.Clear();
  URLPath.Clear();
  URLScheme.SetText(DefaultScheme.c_str());
  URLPort = DefaultPort;
  // UserAgent, HTTPVersion and the proxy's server and port are not in this list and outlive the
  // reset.
  for (DynStr* s : {&PostData, &ContentType, &User, &Password, &Authorization, &ProxyUser, &ProxyPassword,
                    &ProxyAuthorization, &Accept, &From, &IfModifiedSince, &Referer, &Pragma, &OtherHeaders,
                    &StatusLine, &AttachedFile, &LocalFile})
    s->Clear();
  ClearDigest();
  Cookies.SetCount(0);
}

// ---- URLs ----

int CHTTP::SetURL(const char* text, bool redirect) {
  // Splits the text, resolves it against a base and stores the parts only after the checks, so a
  // URL refused for a line break or a bad port leaves the earlier target in place. Null or empty
  // text clears the target and returns 0.
  const std::string url = text ? text : "";
  if (url.empty()) {
    URL.Clear();
    URLScheme.SetText(DefaultScheme.c_str());
    URLServer.Clear();
    URLPort = DefaultPort;
    URLPath.Clear();
    User.Clear();
    Password.Clear();
    return 0;
  }
  if (http::HasLineBreak(url)) {
    Message.SetText(http_error::kInjectionText);
    return http_error::kInjection;
  }
  if (redirect && url == Str(URL)) {
    Connect(false, 0);
    Message.SetText("Attempting to redirect to identical URL.  Aborting connection.");
    return http_error::kProtocol;
  }
  http::UrlParts ref = http::SplitUrl(url);
  // The base: the current URL on a redirect; for a new URL only its server, so a
  // bare file name becomes a path at the root.
  http::UrlParts base;
  base.hasScheme = true;
  base.scheme = URLScheme.Length() ? Str(URLScheme) : DefaultScheme;
  base.hasAuthority = true;
  base.host = Str(URLServer);
  base.portText = std::to_string(URLPort);
  if (redirect) {
    const http::UrlParts current = http::SplitUrl(Str(URLPath));
    base.path = current.path;
    base.hasQuery = current.hasQuery;
    base.query = current.query;
  } else {
    base.path = "/";
  }
  // A reference with a server but no scheme, such as "//h/x", takes the current scheme and counts
  // as having one from here on, so DefaultPort is set for it below too.
  if (!ref.hasScheme && ref.hasAuthority) {
    ref.hasScheme = true;
    ref.scheme = base.scheme;
  }
  if (!ref.hasScheme && !ref.hasAuthority && !redirect && ref.path.compare(0, 2, "./") == 0) ref.path.erase(0, 2);
  const http::UrlParts target = http::Resolve(base, ref);
  std::int32_t schemePort = DefaultPort;
  if (!strcasecmp(target.scheme.c_str(), "http")) schemePort = 80;
  else if (!strcasecmp(target.scheme.c_str(), "https")) schemePort = 443;
  // A bare path keeps the current port. With a scheme or server the port is worked out anew by
  // PortOf, which is handed 80 for http, 443 for https and DefaultPort for others.
  std::int32_t port = URLPort;
  if (ref.hasScheme || ref.hasAuthority) port = http::PortOf(target, schemePort);
  if (port < 0) {
    Message.SetText("The port of the URL is not a number from 1 to 65535.");
    return http::kBadPort;
  }
  if (ref.hasScheme && (!strcasecmp(target.scheme.c_str(), "http") || !strcasecmp(target.scheme.c_str(), "https")))
    DefaultPort = schemePort;
  Put(URL, url);
  const std::string path = http::RequestTarget(target);
  // This must run before the new values are stored, since it compares them with the old ones. The
  // same scheme, server and port keep the connection open for the next request.
  if (strcasecmp(target.scheme.c_str(), URLScheme.Data()) || strcasecmp(target.host.c_str(), URLServer.Data()) ||
      port != URLPort)
    Connect(false, 0);
  // The nonce belongs to the old target. With it gone, BuildAuthorization below makes no Digest
  // header until a new challenge arrives.
  ClearDigest();
  Put(URLScheme, target.scheme);
  Put(URLServer, target.host);
  URLPort = port;
  Put(URLPath, path);
  // A redirect outside frAlways replaces the credentials by those in the location, which leaves
  // them empty if it has none. A new URL without user or password keeps the ones set before.
  if ((redirect && FollowRedirects != frAlways) || ref.hasUser || ref.hasPassword) {
    Put(User, ref.user);
    Put(Password, ref.password);
  }
  int r = BuildAuthorization();
  // The new target may again answer one 401 with a Digest retry.
  if (r == 0) DigestRetries = 0;
  if (r) Connect(false, 0);
  return r;
}

// ---- authorization ----

int CHTTP::SetUser(const char* text) {
  // The header is rebuilt after each change, so user and password can be set in either order.
  if (int r = User.SetText(text)) return r;
  return BuildAuthorization();
}
int CHTTP::SetPassword(const char* text) {
  if (int r = Password.SetText(text)) return r;
  return BuildAuthorization();
}
int CHTTP::SetProxyUser(const char* text) {
  if (int r = ProxyUser.SetText(text)) return r;
  // The name is needed in two places: the firewall uses it to open a tunnel, and BasicCredentials
  // puts it into the header for a plain proxy.
  Firewall.SetFirewallUser(text);
  return BasicCredentials();
}
int CHTTP::SetProxyPassword(const char* text) {
  if (int r = ProxyPassword.SetText(text)) return r;
  Firewall.SetFirewallPassword(text);
  return BasicCredentials();
}

int CHTTP::BasicCredentials() {
  // Cleared first, so that emptying both user and password also removes the header.
  ProxyAuthorization.Clear();
  if (ProxyUser.Length() || ProxyPassword.Length())
    Put(ProxyAuthorization, http::BasicValue(Str(ProxyUser), Str(ProxyPassword)));
  return 0;
}

// Hashes PostData and then the attached file, the order in which SendBody sends them; the two must
// stay alike or the server computes another hash. The file is read in blocks, so its size does not
// matter for memory.
std::string CHTTP::BodyHashForDigest() {
  Md5Context ctx;
  Md5Init(ctx);
  Md5Update(ctx, PostData.Data(), PostData.Length());
  if (AttachedFile.Length()) {
    const int fd = ::open(AttachedFile.Data(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
      char buf[16384];
      ssize_t n;
      while ((n = ::read(fd, buf, sizeof buf)) > 0) Md5Update(ctx, buf, static_cast<std::uint32_t>(n));
      ::close(fd);
    }
  }
  return http::DigestHex(ctx);
}

// Basic credentials are ready at once. Digest needs a challenge first: until one is stored this
// returns 0 with an empty header, the request goes out without credentials, and CheckResponse
// calls again after the 401.
int CHTTP::BuildAuthorization() {
  Authorization.Clear();
  if (!User.Length() && !Password.Length()) return 0;
  if (AuthScheme == authBasic) {
    Put(Authorization, http::BasicValue(Str(User), Str(Password)));
    return 0;
  }
  if (!DigestChallenged || Digest.nonce.empty() || !User.Length()) return 0;
  http::DigestInput in;
  in.user = Str(User);
  in.password = Str(Password);
  in.method = RequestVerb.Length() ? Str(RequestVerb) : "GET";
  in.uri = Str(URLPath);
  if (!Digest.qop.empty()) {
    // The comparison is exact, so "AUTH" is refused. It stands before the count is raised, and a
    // refused qop uses up no number.
    if (Digest.qop != "auth" && Digest.qop != "auth-int") {
      Message.SetText("Digest authentication error: unknown qop value.");
      return http_error::kProtocol;
    }
    // Raised for each header built, not for each request sent. The first header after a challenge
    // carries 1, because ClearDigest set the count to 0.
    in.nc = ++NonceCount;
  }
  in.cnonce = Str(DigestCnonce);
  if (Digest.qop == "auth-int") in.bodyHash = BodyHashForDigest();
  std::string value;
  if (int r = http::DigestValue(Digest, in, value)) {
    Message.SetText("Digest authentication error: unknown qop value.");
    return r;
  }
  Put(Authorization, value);
  return 0;
}

// ---- the action frame ----

int CHTTP::DoAction(int code) {
  // While an action runs, a nonzero code is turned away. CheckResponse therefore sets
  // CurrentAction to 0 before it calls back in here.
  if (CurrentAction != 0 && code != 0) {
    Message.SetText("Busy performing current action.");
    return http_error::kBusy;
  }
  ActionScope scope(*this);
  SetDeadline();
  InterruptRequest = false;
  Message.Clear();
  StatusLine.Clear();
  StatusVersion.Clear();
  StatusDescription.Clear();
  // A location left from an earlier reply would make OnHeadersEnd drop the body of the next one.
  RedirectLocation.Clear();
  StatusCode = 0;
  // SendRequest takes a nonzero length as a sign of a request with a body, so a value left by a
  // POST would turn a following GET into one.
  BodyLength = 0;
  Chunked = false;
  if (code == kInterrupt) {
    if (CurrentAction) Interrupt();
    CurrentAction = 0;
    Connect(false, 0);
    DiscardPartial();
    return 0;
  }
  // Only the outermost call records the origin and restarts the redirect count. The nested calls
  // for retries and redirects keep both, so AtFirstOrigin goes on comparing with the server the
  // credentials were given for.
  if (depth_ == 0) {
    redirects_ = 0;
    Put(firstScheme_, Str(URLScheme));
    Put(firstServer_, Str(URLServer));
    firstPort_ = URLPort;
  }
  CurrentAction = static_cast<std::uint8_t>(code);
  ++depth_;
  int r = RunAction(code);
  --depth_;
  if (code != kResetHeaders && GetTimeout() >= 0 && depth_ == 0)
    for (int i = 0; i < 100; ++i) Wait(0, Window);
  if (depth_ == 0) DiscardPartial();
  CurrentAction = 0;
  return r;
}

// Turns the action code into a verb and runs one request to its result. A code without a verb
// returns 0 and sends nothing.
int CHTTP::RunAction(int code) {
  const char* verb = code == kGet ? "GET" : code == kPost ? "POST" : code == kHead ? "HEAD" : code == kPut ? "PUT" : "";
  if (code == kResetHeaders) {
    TransferredData.Clear();
    ResetRequest();
    return 0;
  }
  if (!*verb) return 0;
  // HTTPMethod replaces the word sent, not the kind of action: "PATCH" under kPost still goes out
  // with a body, because SendRequest also looks at CurrentAction.
  if (HTTPMethod.Length()) verb = HTTPMethod.Data();
  int r = SendRequest(verb);
  if (r == 0 && GetTimeout() >= 0) r = WaitResponse();
  // A kept connection the server had closed meanwhile: a GET or HEAD is sent once more.
  if (r == 0 && responseError_ == http_error::kProtocol && reused_ && !reader_.AnyByte() &&
      (code == kGet || code == kHead) && !InterruptRequest) {
    // AnyByte being false shows that no answer had begun. POST and PUT are left out because the
    // server may already have acted on the first copy. Closing first makes SendRequest open a new
    // connection.
    Connect(false, 0);
    r = SendRequest(verb);
    if (r == 0) r = WaitResponse();
  }
  return CheckResponse(r, code);
}

// Scheme and server compare without regard to case, the port exactly: http on port 80 and https on
// port 443 of one server are two origins.
bool CHTTP::AtFirstOrigin() const {
  return !strcasecmp(URLScheme.Data(), firstScheme_.Data()) && !strcasecmp(URLServer.Data(), firstServer_.Data()) &&
         URLPort == firstPort_;
}

int CHTTP::Refuse() {
  Message.SetText(http_error::kInjectionText);
  return http_error::kInjection;
}

// Writes the request line and headers into out, without the empty line that ends them, so the
// caller can add the body's headers. The member values are checked before the first byte is
// written; a line break in one would let it add header lines of its own.
int CHTTP::BuildHeaderBlock(const char* verb, std::string& out) {
  // Searching by length also finds a zero byte, at which a C string search would stop.
  auto bad = [](const DynStr& s) { return std::memchr(s.Data(), '\r', s.Length()) || std::memchr(s.Data(), '\n', s.Length()) ||
                                          std::memchr(s.Data(), 0, s.Length()); };
  if (std::strpbrk(verb, "\r\n") || !*verb) return Refuse();
  for (const DynStr* s : {&URLPath, &URLServer, &Authorization, &ProxyAuthorization, &Accept, &From, &UserAgent,
                          &IfModifiedSince, &Referer, &Pragma, &Range, &ContentType, &HTTPVersion})
    if (bad(*s)) return Refuse();
  for (std::uint32_t i = 0; i < Cookies.Count(); ++i) {
    const char* c = Cookies.Item(i);
    if (c && std::strpbrk(c, "\r\n")) return Refuse();
  }
  // OtherHeaders: bare LFs become CR LF; an empty line inside would end the header block.
  std::string other;
  if (OtherHeaders.Length()) {
    if (!http::HeaderLines(Str(OtherHeaders), other)) return Refuse();
    // The corrected text is stored back, so a later hop starts from lines that already end in CR
    // LF.
    Put(OtherHeaders, other);
  }
  // Credentials were given for the server the action started with: a redirect to
  // another one (scheme, host or port) never carries them there, nor from https
  // to http.
  const bool foreign = !AtFirstOrigin();
  // Only the local copy loses its credential lines. OtherHeaders keeps them, and a redirect back
  // to the first server sends them again.
  if (foreign) other = WithoutCredentials(other);
  const bool viaProxy = ProxyServer.Length() && ProxySSL != psTunnel;
  const std::string port = URLPort != DefaultPort ? ":" + std::to_string(URLPort) : "";
  out = std::string(verb) + " ";
  if (viaProxy) out += Str(URLScheme) + "://" + Str(URLServer) + port;
  out += Str(URLPath) + " HTTP/" + Str(HTTPVersion);
  // A Host line of the caller's replaces this one if it opens OtherHeaders and is spelled exactly
  // so.
  if (other.compare(0, 5, "Host:") != 0) out += "\r\nHost: " + Str(URLServer) + port;
  // The rows refer to the members themselves, which lets the loop pick out two of them by address;
  // with copies neither test would match.
  const struct {
    const char* name;
    const DynStr& value;
  } fields[] = {{"Authorization: ", Authorization}, {"Proxy-Authorization: ", ProxyAuthorization},
                {"Accept: ", Accept}, {"From: ", From}, {"User-Agent: ", UserAgent},
                {"If-Modified-Since: ", IfModifiedSince}, {"Referer: ", Referer}, {"Pragma: ", Pragma},
                {"Range: bytes=", Range}};
  for (const auto& f : fields) {
    if (&f.value == &ProxyAuthorization && !viaProxy) continue;  // a tunnel authenticates itself
    if (&f.value == &Authorization && foreign) continue;
    if (f.value.Length()) out += std::string("\r\n") + f.name + Str(f.value);
  }
  if (Cookies.Count() && !foreign) {
    out += "\r\nCookie: ";
    // The list alternates names and values: "a", "1", "b", "2" become "a=1; b=2", and a last name
    // without a value becomes "c=".
    for (std::uint32_t k = 0; 2 * k < Cookies.Count(); ++k) {
      if (k) out += "; ";
      out += Cookies.Item(2 * k);
      out += "=";
      if (2 * k + 1 < Cookies.Count()) out += Cookies.Item(2 * k + 1);
    }
  }
  if (!KeepAliveConnection) out += "\r\nConnection: close";
  // Headers above start with CR LF and those in other end with it, so this one break joins the two
  // styles.
  out += "\r\n" + other;
  return 0;
}

// Clears the state of the last reply, checks the target, builds the header block, picks or opens
// the connection and sends. The checks and the block come before any connecting, so a refused
// request touches no server.
int CHTTP::SendRequest(const char* verb) {
  RequestVerb.SetText(verb);
  TransferredHeaders.Clear();
  TransferredData.Clear();
  BytesReceived = 0;
  ContentLength = -1;
  responseDone_ = false;
  responseError_ = 0;
  localError_ = 0;
  dropBody_ = false;
  bodyStarted_ = false;
  // The reader must know about HEAD, whose answer may state a Content-Length although no body
  // follows.
  reader_.Start(!std::strcmp(verb, "HEAD"));
  // The scheme first: "h:8080/x" names the scheme "h" and no server, and it is the
  // scheme that is wrong.
  const bool viaProxy = ProxyServer.Length() && ProxySSL != psTunnel;
  if (!viaProxy && strcasecmp(URLScheme.Data(), DefaultScheme.c_str()) && !Is(URLScheme, "http")) {
    Message.SetText("Specified URLScheme is invalid.");
    return http_error::kBadScheme;
  }
  if (!URLServer.Length()) {
    Message.SetText("No server specified in URL");
    return http_error::kNoServer;
  }
  // The action code counts as well as the verb, since HTTPMethod may have put another word in its
  // place.
  const bool isPost = BodyLength != 0 || !std::strcmp(verb, "POST") || !std::strcmp(verb, "PUT") ||
                      CurrentAction == kPost || CurrentAction == kPut;
  // The body's file is opened before anything is sent: a missing file sends nothing.
  int fileFd = -1;
  std::uint64_t fileSize = 0;
  if (isPost && AttachedFile.Length()) {
    fileFd = ::open(AttachedFile.Data(), O_RDONLY | O_CLOEXEC);
    struct stat st{};
    if (fileFd < 0 || ::fstat(fileFd, &st) != 0) {
      if (fileFd >= 0) ::close(fileFd);
      Message.SetText("Can't open attached file for reading.");
      return http_error::kFile;
    }
    // This size goes into Content-Length and binds SendBody: a file that shrinks afterwards is an
    // error, and bytes added to it later are not sent.
    fileSize = static_cast<std::uint64_t>(st.st_size);
  }
  // Closes the file on each return below. It refers to fileFd itself, so setting that to -1 hands
  // the descriptor to another owner.
  struct FdGuard {
    int& fd;
    ~FdGuard() {
      if (fd >= 0) ::close(fd);
    }
  } guard{fileFd};
  std::string block;
  if (int r = BuildHeaderBlock(verb, block)) return r;
  if (isPost) AddBodyHeaders(block, fileSize);
  block += "\r\n";

  // The connection: the proxy, or the server (also through a tunnel).
  std::string host = viaProxy ? Str(ProxyServer) : Str(URLServer);
  std::int32_t port = viaProxy ? ProxyPort : URLPort;
  // Concerns the connection to the host chosen above. A plain proxy's setting may overrule the
  // URL's scheme; in a tunnel the scheme decides, as TLS then runs through to the server.
  bool tls = Is(URLScheme, "https");
  if (ProxyServer.Length()) {
    if (ProxySSL == psAlways) tls = true;
    else if (ProxySSL == psNever) tls = false;
    else if (ProxySSL == psTunnel) {
      // Here host and port stay those of the server, and the proxy becomes the firewall on the way
      // to it.
      Firewall.SetFirewallType(fwTunnel);
      if (int r = Firewall.SetFirewallHost(ProxyServer.Data())) return r;
      Firewall.FirewallPort = ProxyPort;
      tunnelSet_ = true;
    }
  } else if (tunnelSet_) {
    // The tunnel a request set ends with the next request without a proxy.
    if (IsSocketConnected()) Connect(false, 0);
    // Without the close above, the reuse test below could accept the tunnelled connection, whose
    // remote host and port may equal those of a direct one.
    Firewall.SetFirewallType(fwNone);
    tunnelSet_ = false;
  }
  // The host compares exactly here; a difference in case costs no more than a new connection.
  reused_ = IsConnected() && host == Str(RemoteHost) && port == RemotePort && TLSEnabled == tls;
  if (!reused_) {
    if (IsSocketConnected() || Socket != msg::INVALID_SOCKET) Connect(false, 0);
    if (int r = SetRemoteHost(host.c_str())) return r;
    if (int r = SetRemotePort(port)) return r;
    SetTLSMode(tls);
    if (tls) TLSServerName.SetText(URLServer.Data());
    // Bodies are read 64 KiB at a time (the line buffer is the receive block); under
    // TLS, where the line buffer holds the plaintext, the socket's buffer takes as
    // much at a time, several whole records, not the 2 KB it starts with.
    if (int r = CAsyncIPPort::SetMaxLineLength(65536)) return r;
    if (int r = SetMaxLineLength(65536)) return r;
  }
  if (int r = SetEOL("", 0)) return r;
  StopReadingAfterReply = false;
  if (!reused_) {
    if (GetTimeout() < 0) {
      // The asynchronous mode sends the request from NotifyConnected, the file with it.
      CloseAsyncBody();
      // The file now belongs to the object, because this call returns before the body is sent; a
      // descriptor from an earlier attempt was closed just above. NotifyConnected or the
      // destructor closes it.
      asyncBodyFd_ = fileFd;
      asyncBodySize_ = fileSize;
      fileFd = -1;
      return Connect(true, 0);
    }
    if (int r = ConnectAndWait()) return r;
  }
  ConnectionAcceptData = true;
  ResumeReading();
  if (int r = SendAll(block.data(), static_cast<std::uint32_t>(block.size()), true)) return r;
  // An empty POST ends with its headers and raises no transfer events.
  if (!isPost || (PostData.Length() == 0 && fileFd < 0)) return 0;
  return SendBody(fileFd, fileSize);
}

void CHTTP::AddBodyHeaders(std::string& block, std::uint64_t fileSize) {
  // Ten bytes of PostData and a file of 90 give "Content-Length: 100"; an empty POST states 0.
  BodyLength = PostData.Length() + fileSize;
  if (ContentType.Length()) block += "Content-Type: " + Str(ContentType) + "\r\n";
  block += "Content-Length: " + std::to_string(BodyLength) + "\r\n";
}

// Sends PostData, then exactly fileSize bytes of the file, matching the length already announced.
int CHTTP::SendBody(int fileFd, std::uint64_t fileSize) {
  FireStartTransfer(0);
  if (PostData.Length())
    if (int r = SendAll(PostData.Data(), PostData.Length(), true)) return r;
  if (fileFd >= 0) {
    static thread_local char buf[16384];
    std::uint64_t sent = 0;
    while (sent < fileSize) {
      // A file of 20000 bytes is read as 16384 and then 3616.
      const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(sizeof buf, fileSize - sent));
      const ssize_t n = ::read(fileFd, buf, want);
      int r = 0;
      if (n < 0) r = http_error::kReadFailed;
      else if (static_cast<std::size_t>(n) < want) r = http_error::kShortRead;
      if (!r) r = SendAll(buf, static_cast<std::uint32_t>(n), false);
      if (!r) {
        sent += static_cast<std::uint64_t>(n);
        // A nonzero result stops the upload and closes the connection, just as a read error does.
        r = OnUploadProgress(static_cast<std::uint32_t>(sent));
      }
      if (r) {
        // The server must never take a cut body for a whole one.
        Connect(false, 0);
        if (r == http_error::kReadFailed || r == http_error::kShortRead) Message.SetText("Error reading the attached file.");
        return r;
      }
    }
  }
  // Reached after the whole body went out; the error paths return without this event.
  FireEndTransfer(0);
  return 0;
}

// Resetting to -1 makes a second call harmless, so callers need not ask whether a file is open.
void CHTTP::CloseAsyncBody() {
  if (asyncBodyFd_ >= 0) ::close(asyncBodyFd_);
  asyncBodyFd_ = -1;
  asyncBodySize_ = 0;
}

int CHTTP::OnUploadProgress(std::uint32_t sent) {
  // The 0 stands for sending, where OnBody passes 1 for receiving; no data pointer comes with it.
  FireTransfer(0, sent, nullptr, 0);
  return 0;
}

// In the asynchronous mode this sends the whole request. The sending code needs a real time limit,
// so the negative timeout is swapped for 10 and put back at the end. No caller is waiting for the
// result, so a failure is reported through FireError and 0 is returned.
int CHTTP::NotifyConnected(int code) {
  if (code == 0 && GetTimeout() < 0) {
    const int saved = GetTimeout();
    CIPPortMsg::NotifyConnected(0);
    // The request of the asynchronous mode goes out once, from here.
    SetTimeout(10);
    SetDeadline();
    std::string block;
    int r = BuildHeaderBlock(RequestVerb.Data(), block);
    if (!r) {
      const bool body = PostData.Length() || asyncBodyFd_ >= 0;
      if (body) AddBodyHeaders(block, asyncBodySize_);
      block += "\r\n";
      ConnectionAcceptData = true;
      ResumeReading();
      r = SendAll(block.data(), static_cast<std::uint32_t>(block.size()), true);
      if (!r && body) r = SendBody(asyncBodyFd_, asyncBodySize_);
    }
    CloseAsyncBody();
    if (r) FireError(r, Message.Data());
    SetTimeout(saved);
    return 0;
  }
  return CIPPortMsg::NotifyConnected(code);
}

int CHTTP::DataIn(const char* bytes, std::uint32_t count, bool line) {
  if (responseDone_) {
    // Bytes after a complete response: the connection is out of step, never reused.
    if (count) Connect(false, 0);
    return 0;
  }
  (void)line;  // block mode: a "line" is whatever has arrived
  // The error may be the reader's own or one that OnBody returned, such as a failed file write;
  // the text is chosen to fit. The first error is kept and 0 is returned, because CheckResponse
  // reports it later.
  int r = reader_.Feed(bytes, count);
  if (r && !responseError_) {
    responseError_ = r;
    responseErrorText_ = r == http::kProtocolError ? reader_.ErrorText() : std::string(Message.Data());
  }
  if (r || reader_.Done()) EndResponse();
  return 0;
}

int CHTTP::NotifyDisconnected(int code) {
  if (!responseDone_) {
    // The close may be the proper end of a body without a stated length, so the reader decides
    // whether the reply is whole. It is asked even when code is set, as EndResponse looks at its
    // state next.
    int r = reader_.Close();
    if (code && !responseError_ && GetTimeout() >= 0) {
      // A failed connection (a refused handshake, a reset) says why itself.
      responseError_ = code;
      responseErrorText_ = ResultText(code);
    } else if (r && !responseError_ && GetTimeout() >= 0) {
      responseError_ = r;
      responseErrorText_ = reader_.ErrorText();
    }
    EndResponse();
  }
  return CIPPortMsg::NotifyDisconnected(code);
}

void CHTTP::EndResponse() {
  if (responseDone_) return;
  // Set before anything else, since the Connect below can lead into NotifyDisconnected, which
  // would otherwise end the reply a second time.
  responseDone_ = true;
  // A download is committed only for a whole reply without errors; in other cases the partial file
  // is discarded.
  if (reader_.Done() && !responseError_ && !localError_) {
    if (int r = CommitPartial()) {
      localError_ = r;
    }
  }
  DiscardPartial();
  // The connection is kept for reuse only in the blocking mode, after a reply without errors, and
  // if both sides allow it.
  if (!KeepAliveConnection || reader_.MustClose() || responseError_ || localError_ || GetTimeout() < 0)
    Connect(false, 0);
  // EndTransfer answers StartTransfer: a HEAD answer, a 204 or 304, or a redirect's
  // dropped body raise neither.
  if (bodyStarted_) FireEndTransfer(1);
}

int CHTTP::WaitResponse() {
  if (GetTimeout() < 0) return 0;
  ActionScope scope(*this);
  // Cleared so that the code returned at the end stems from a close during this wait.
  DisconnectCode = 0;
  for (;;) {
    if (responseDone_) return 0;
    if (!Wait(WaitStep, Window)) return core_error::kInterrupted;
    if (responseDone_) return 0;
    // Buffered input must reach DataIn first, or the end of a body that arrived just before the
    // close would be lost. What follows ends the reply as NotifyDisconnected does, in case that
    // has not done so.
    if (!IsSocketConnected() && !HasBufferedInput() && !responseDone_) {
      int r = reader_.Close();
      if (r && !responseError_) {
        responseError_ = r;
        responseErrorText_ = reader_.ErrorText();
      }
      EndResponse();
      return DisconnectCode;
    }
  }
}

// Goes from the nearest cause to the farthest: interruption, connection, local file, malformed
// reply, status. Only a 2xx status returns 0 directly; a retry or redirect returns the result of
// the repeated action.
int CHTTP::CheckResponse(int result, int code) {
  if (result == core_error::kInterrupted || InterruptRequest) {
    InterruptRequest = false;
    // The wait's "Timeout." or "Interrupted." says why; the close (under TLS a
    // close_notify, which is a send) must not wipe it.
    DynStr text;
    text.Set(Message.Length(), Message.Data());
    Connect(false, 0);
    Message.Set(text.Length(), text.Data());
    return core_error::kInterrupted;
  }
  if (GetTimeout() < 0 && !StatusLine.Length()) return result;
  if (result) return result;  // the connection or the send failed: its own code says why
  // Asked before responseError_, because a failed file write comes back through the reader and is
  // recorded there too, with a less fitting text.
  if (localError_) {
    Message.SetText(localErrorText_.c_str());
    return localError_;
  }
  if (responseError_) {
    Message.SetText(responseErrorText_.c_str());
    return responseError_;
  }
  if (StatusCode >= 200 && StatusCode <= 299) return 0;
  Message.SetText(StatusDescription.Data());
  if (StatusCode == 401 && AuthScheme == authDigest) {
    // One repeat is allowed: if the repeated request gets a 401 as well, the action ends with
    // kProtocol.
    if (DigestRetries > 0) {
      DigestRetries = 0;
      return http_error::kProtocol;
    }
    ++DigestRetries;
    // OnHeader has stored the new challenge and cleared the old header, so the credentials are
    // computed anew from the fresh nonce.
    BuildAuthorization();
    CurrentAction = 0;
    return DoAction(code);
  }
  if (FollowRedirects == frNever) return http_error::kProtocol;
  // Other actions than GET and HEAD are repeated at the new address only under frAlways, with the
  // same code and body.
  if (code != kGet && code != kHead && FollowRedirects != frAlways) return http_error::kProtocol;
  // A 304, a 305 or a reply without a location cannot be followed and ends in kProtocol;
  // StatusCode tells the caller which it was.
  if (StatusCode < 300 || StatusCode >= 400 || StatusCode == 304 || StatusCode == 305 || !RedirectLocation.Length())
    return http_error::kProtocol;
  // The count runs over all nested calls of one action, which stops servers that redirect to each
  // other in a circle.
  if (++redirects_ > http_error::kMaxRedirects) {
    Message.SetText("Too many redirects.");
    Connect(false, 0);
    return http_error::kProtocol;
  }
  const std::string location = Str(RedirectLocation);
  // Must be read before SetURL, which overwrites URLScheme.
  const std::string oldScheme = Str(URLScheme);
  if (int r = SetURL(location.c_str(), true)) return r;
  bool accept = FollowRedirects == frAlways || !strcasecmp(oldScheme.c_str(), URLScheme.Data());
  if (FollowRedirects != frAlways && FollowRedirects != frSameScheme) accept = false;
  // The handler gets the default choice and can turn it either way. The URL fields already hold
  // the new location by now, also when the redirect is then declined.
  FireRedirect(location.c_str(), &accept);
  if (!accept) return http_error::kProtocol;
  for (int i = 0; i < 10; ++i) Wait(0, Window);
  CurrentAction = 0;
  return DoAction(code);
}

// ---- response sink ----

int CHTTP::OnStatusLine(const std::string& line, const std::string& version, int code, const std::string& text) {
  Put(StatusLine, line);
  Put(StatusVersion, version);
  Put(StatusDescription, text);
  StatusCode = code;
  // Whatever an earlier status line of the same request brought is dropped, so the stored headers
  // and body belong to the last one.
  TransferredHeaders.Clear();
  TransferredData.Clear();
  BytesReceived = 0;
  FireStatus(version.c_str(), code, text.c_str());
  return 0;
}

int CHTTP::OnHeader(const std::string& line, const std::string& name, const std::string& value) {
  TransferredHeaders.Append(line.data(), static_cast<std::uint32_t>(line.size()));
  TransferredHeaders.Append("\r\n", 2);
  // With frNever no location is noted, and the body of a 302 is therefore delivered like any
  // other.
  if (FollowRedirects != frNever && StatusCode >= 300 && StatusCode <= 399 && !strcasecmp(name.c_str(), "Location"))
    Put(RedirectLocation, value);
  FireHeader(name.c_str(), value.c_str());
  if (!strcasecmp(name.c_str(), "Content-Length")) {
    ContentLength = http::ParseContentLength(value);
  } else if (!strcasecmp(name.c_str(), "WWW-Authenticate")) {
    Authorization.Clear();
    http::DigestChallenge c;
    // A line that is no Digest challenge leaves the stored one alone; of several Digest lines the
    // last one counts.
    if (http::ParseDigestChallenge(value, c)) {
      ClearDigest();
      Digest = c;
      DigestChallenged = true;
      if (!Digest.qop.empty()) {
        if (!FixedCnonce.empty()) {
          DigestCnonce.SetText(FixedCnonce.c_str());
        } else {
          const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                              std::chrono::steady_clock::now().time_since_epoch()).count();
          // The rising seed makes two challenges within one millisecond get different values. The
          // result is eight hex digits, such as 0000abcd.
          const std::uint32_t v = static_cast<std::uint32_t>(ms) + cnonceSeed_++;
          char buf[16];
          std::snprintf(buf, sizeof buf, "%08x", v);
          DigestCnonce.SetText(buf);
        }
      }
    }
  } else if (!strcasecmp(name.c_str(), "Set-Cookie")) {
    // The cookie is only reported; the Cookies list sent with requests is not changed here.
    const http::SetCookie c = http::ParseSetCookie(value);
    FireSetCookie(c.name.c_str(), c.value.c_str(), c.expires.c_str(), c.domain.c_str(), c.path.c_str(), c.secure);
  }
  return 0;
}

int CHTTP::OnHeadersEnd(bool hasBody) {
  Chunked = reader_.Chunked();
  // Chunks carry their own lengths, so a stated Content-Length is set aside and -1 means unknown.
  if (Chunked) ContentLength = -1;
  dropBody_ = RedirectLocation.Length() != 0;
  if (hasBody && !dropBody_) {
    bodyStarted_ = true;
    FireStartTransfer(1);
  }
  return 0;
}

int CHTTP::OpenPartial() {
  if (!partial_.Open(Str(LocalFile))) {
    localError_ = http_error::kFile;
    localErrorText_ = "Can't open local file for writing.";
    FireError(localError_, localErrorText_.c_str());
    return localError_;
  }
  return 0;
}

void CHTTP::DiscardPartial() { partial_.Discard(); }

// Sets the text and raises the event; EndResponse stores the returned code in localError_, where
// CheckResponse finds it.
int CHTTP::CommitPartial() {
  if (!partial_.Commit()) {
    localErrorText_ = "Error writing to LocalFile.";
    FireError(http_error::kWrite, localErrorText_.c_str());
    return http_error::kWrite;
  }
  return 0;
}

int CHTTP::OnBody(const char* bytes, std::size_t count) {
  // A redirect's body is still read, which keeps the connection in step for the next request, but
  // it is neither counted nor reported.
  if (dropBody_) return 0;
  BytesReceived += static_cast<std::int64_t>(count);
  const bool toFile = LocalFile.Length() && StatusCode >= 200 && StatusCode <= 299;
  if (toFile) {
    // The file is opened with the first bytes of a 2xx body; the body of any other status goes to
    // TransferredData instead.
    if (!partial_.IsOpen() && !localError_)
      if (int r = OpenPartial()) return r;
    if (!partial_.Write(bytes, count)) {
      localError_ = http_error::kWrite;
      localErrorText_ = "Error writing to LocalFile.";
      FireError(localError_, localErrorText_.c_str());
      return localError_;
    }
  } else {
    std::uint32_t keep = static_cast<std::uint32_t>(count);
    // With a limit of 1000 and 900 bytes stored, 300 new ones leave room for 100. BytesReceived
    // and the event below still take all 300. A limit of 0 or less means none.
    if (MaxTransferredData > 0) {
      const std::uint32_t room = TransferredData.Length() >= static_cast<std::uint32_t>(MaxTransferredData)
                                     ? 0
                                     : static_cast<std::uint32_t>(MaxTransferredData) - TransferredData.Length();
      if (keep > room) keep = room;
    }
    // A failed append is reported, but the reply goes on and the event still delivers the bytes.
    if (TransferredData.Append(bytes, keep)) FireError(core_error::kOutOfMemory, "Error appending to TransferredData.");
  }
  FireTransfer(1, BytesReceived, bytes, static_cast<std::uint32_t>(count));
  return 0;
}

// ---- settings ----

int CHTTP::Config(ConfigSetting& s, const char** result) {
  // Each setting either answers a query or takes a new value; a name not known here goes on to the
  // base class.
  if (s.Is("HTTPVersion")) {
    if (s.Query) return AnswerText(HTTPVersion.Data(), result);
    return HTTPVersion.SetText(s.Value.Data());
  }
  if (s.Is("UserAgent")) {
    if (s.Query) return AnswerText(UserAgent.Data(), result);
    return UserAgent.SetText(s.Value.Data());
  }
  if (s.Is("MaxTransferredData")) {
    if (s.Query) return AnswerNumber(MaxTransferredData, result);
    MaxTransferredData = ConfigValueInt(s.Value.Data());
    return 0;
  }
  if (s.Is("KeepAlive")) {
    if (s.Query) return AnswerText(KeepAliveConnection ? "True" : "False", result);
    KeepAliveConnection = ConfigValueFlag(s.Value.Data());
    return 0;
  }
  if (s.Is("ProxyServer")) {
    if (s.Query) return AnswerText(ProxyServer.Data(), result);
    return ProxyServer.SetText(s.Value.Data());
  }
  if (s.Is("ProxyPort")) {
    if (s.Query) return AnswerNumber(ProxyPort, result);
    ProxyPort = ConfigValueInt(s.Value.Data());
    return 0;
  }
  if (s.Is("ProxyUser")) {
    if (s.Query) return AnswerText(ProxyUser.Data(), result);
    // Goes through the setter so that the header and the firewall follow the change.
    return SetProxyUser(s.Value.Data());
  }
  if (s.Is("ProxyPassword")) {
    if (s.Query) return AnswerText(ProxyPassword.Data(), result);
    return SetProxyPassword(s.Value.Data());
  }
  if (s.Is("ProxyAuthorization")) {
    if (s.Query) return AnswerText(ProxyAuthorization.Data(), result);
    // Sets the header text directly; it holds until a change of proxy user or password rebuilds
    // it.
    return ProxyAuthorization.SetText(s.Value.Data());
  }
  if (s.Is("IfModifiedSince")) {
    if (s.Query) return AnswerText(IfModifiedSince.Data(), result);
    return IfModifiedSince.SetText(s.Value.Data());
  }
  if (s.Is("SingleLineMode")) {
    if (s.Query) return AnswerText(StopReadingAfterReply ? "1" : "0", result);
    // Lasts until the next request, as SendRequest switches it off before sending.
    StopReadingAfterReply = ConfigValueFlag(s.Value.Data());
    return 0;
  }
  if (s.Is("LocalFile")) {
    if (s.Query) return AnswerText(LocalFile.Data(), result);
    return LocalFile.SetText(s.Value.Data());
  }
  return CIPPortMsgPlusFile::Config(s, result);
}

// ---- events: nothing here ----

int CHTTP::FireEndTransfer(int) { return 0; }
int CHTTP::FireHeader(const char*, const char*) { return 0; }
int CHTTP::FireSetCookie(const char*, const char*, const char*, const char*, const char*, bool) { return 0; }
int CHTTP::FireStartTransfer(int) { return 0; }
int CHTTP::FireTransfer(int, std::int64_t, const char*, std::uint32_t) { return 0; }
// The choice is left as it came, so CheckResponse's default decides.
int CHTTP::FireRedirect(const char*, bool*) { return 0; }
int CHTTP::FireStatus(const char*, int, const char*) { return 0; }
