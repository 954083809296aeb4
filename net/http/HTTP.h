// The HTTP/1.1 client's protocol class: one object holds the request's properties,
// opens the connection (direct, through a proxy or a CONNECT tunnel, with or
// without TLS), sends one request and reads its response into LocalFile or
// TransferredData, following redirects and answering Digest challenges.
//
// Everything runs on the caller's thread inside the socket core's wait loop.
#pragma once

#include <cstdint>
#include <string>

#include "net/core/IPPortMsg.h"
#include "net/http/Auth.h"
#include "net/http/PartialFile.h"
#include "net/http/Response.h"

enum THTTPAuthScheme : std::uint8_t { authBasic = 0, authDigest = 1 };
enum TFollowRedirects : std::uint8_t { frNever = 0, frAlways = 1, frSameScheme = 2 };
enum TProxySSL : std::uint8_t { psAutomatic = 0, psAlways = 1, psNever = 2, psTunnel = 3 };

namespace http_error {
inline constexpr int kBusy = 143;
inline constexpr int kProtocol = 151;
inline constexpr int kNoServer = 152;
inline constexpr int kBadScheme = 153;
inline constexpr int kCookieIndex = 156;
inline constexpr int kFile = 302;
inline constexpr int kWrite = 7;
inline constexpr int kReadFailed = 6;
inline constexpr int kShortRead = 10;
inline constexpr int kInjection = 10022;
inline constexpr const char* kInjectionText = "A request line or header value may not contain CR or LF.";
inline constexpr int kMaxRedirects = 20;
}  // namespace http_error

class CHTTP : public CIPPortMsgPlusFile, private http::ResponseSink {
 public:
  enum ActionCode : std::uint8_t { kInterrupt = 0, kGet = 1, kPost = 2, kHead = 3, kResetHeaders = 4, kPut = 5 };

  CHTTP() : reader_(*this) {}
  ~CHTTP() override;

  int Init();
  int Config(ConfigSetting& setting, const char** result) override;
  int DoAction(int code);

  // URL of the next request; `redirect` resolves it against the current one.
  int SetURL(const char* url, bool redirect);
  int SetUser(const char* text);
  int SetPassword(const char* text);
  int SetProxyUser(const char* text);
  int SetProxyPassword(const char* text);
  int BuildAuthorization();
  int BasicCredentials();

  int NotifyConnected(int code) override;
  int NotifyDisconnected(int code) override;
  int DataIn(const char* bytes, std::uint32_t count, bool line) override;
  int OnUploadProgress(std::uint32_t sent) override;

  // Events; they do nothing here.
  virtual int FireEndTransfer(int direction);
  virtual int FireHeader(const char* name, const char* value);
  virtual int FireSetCookie(const char* name, const char* value, const char* expires, const char* domain,
                            const char* path, bool secure);
  virtual int FireStartTransfer(int direction);
  virtual int FireTransfer(int direction, std::int64_t bytesSoFar, const char* block, std::uint32_t length);
  virtual int FireRedirect(const char* location, bool* accept);
  virtual int FireStatus(const char* version, int code, const char* text);

  // The digest client nonce of the next challenge (tests fix it); empty = random.
  std::string FixedCnonce;

  std::uint8_t CurrentAction = 0;
  THTTPAuthScheme AuthScheme = authBasic;
  std::int64_t BytesReceived = 0;
  DynStr TransferredHeaders;
  DynStr TransferredData;
  std::int32_t MaxTransferredData = 32768;
  std::int64_t ContentLength = -1;
  bool KeepAliveConnection = false;
  bool Chunked = false;
  std::int32_t DefaultPort = 80;
  std::string DefaultScheme = "http";
  TProxySSL ProxySSL = psAutomatic;
  TFollowRedirects FollowRedirects = frNever;
  DynStr RedirectLocation;
  DynStr URL, URLPath, URLScheme, URLServer;
  std::int32_t URLPort = 80;
  DynStr ProxyServer;
  std::int32_t ProxyPort = 80;
  DynStr User, Password, Authorization, ProxyUser, ProxyPassword, ProxyAuthorization;
  DynStr Accept, From, UserAgent, IfModifiedSince, Referer, Pragma, Range;
  DynStr StatusLine, StatusDescription, StatusVersion;
  std::int32_t StatusCode = 0;
  DynStr HTTPMethod, RequestVerb, HTTPVersion;
  http::DigestChallenge Digest;
  bool DigestChallenged = false;
  std::uint32_t NonceCount = 0;
  DynStr DigestCnonce;
  std::int32_t DigestRetries = 0;
  DynStrSeq Cookies;
  DynStr AttachedFile, LocalFile;
  std::uint64_t BodyLength = 0;
  DynStr ContentType, PostData, OtherHeaders;

 protected:
  int Refuse();
  void ResetRequest();
  // The request goes to the scheme, host and port the action started with.
  bool AtFirstOrigin() const;

 private:
  int RunAction(int code);
  int SendRequest(const char* verb);
  int BuildHeaderBlock(const char* verb, std::string& out);
  int WaitResponse();
  int CheckResponse(int result, int code);
  void EndResponse();
  void ClearDigest();
  void AddBodyHeaders(std::string& block, std::uint64_t fileSize);
  int SendBody(int fileFd, std::uint64_t fileSize);
  void CloseAsyncBody();
  int OpenPartial();
  void DiscardPartial();
  int CommitPartial();
  std::string BodyHashForDigest();

  // ResponseSink
  int OnStatusLine(const std::string& line, const std::string& version, int code, const std::string& text) override;
  int OnHeader(const std::string& line, const std::string& name, const std::string& value) override;
  int OnHeadersEnd(bool hasBody) override;
  int OnBody(const char* bytes, std::size_t count) override;

  http::ResponseReader reader_;
  bool responseDone_ = false;
  int responseError_ = 0;
  std::string responseErrorText_;
  int localError_ = 0;
  std::string localErrorText_;
  bool reused_ = false;
  bool tunnelSet_ = false;
  bool dropBody_ = false;
  bool bodyStarted_ = false;  // StartTransfer (1) raised for this response
  http::PartialFile partial_;
  int asyncBodyFd_ = -1;  // the asynchronous mode's attached file, until its request is sent
  std::uint64_t asyncBodySize_ = 0;
  int redirects_ = 0;
  DynStr firstScheme_, firstServer_;  // where the outermost action's request went
  std::int32_t firstPort_ = 0;
  int depth_ = 0;
  std::uint32_t cnonceSeed_ = 0;
};
