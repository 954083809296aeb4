#pragma once
// The platform HTTP client: the wininet-shaped HTTP calls over libcurl. The only unit
// of the tree that links libcurl.
//
// What it keeps from the original platform:
//  - a session (InternetOpenA) holds the agent and the proxy; a connection
//    (InternetConnectA) the server, port and credentials; a request (HttpOpenRequestA)
//    the verb, path, flags, options and added headers; closing a parent closes its
//    children;
//  - HttpSendRequestA returns once the headers of the final response are in (the
//    headers of 1xx answers, of redirects it follows and of challenges it answers are
//    dropped); InternetReadFile then pulls the body: it waits for the first bytes,
//    then takes what is at hand up to the buffer's size; at most 64 KiB (or one of
//    curl's blocks) is held ahead of the reader;
//  - redirects are followed (20 at most); https to http is refused (12040);
//  - a response whose header block passes kMaxHeaderBytes or kMaxHeaderLines fails
//    the send with ERROR_HTTP_HEADER_SIZE_OVERFLOW, whatever more the server sends;
//  - User and Password of the connection answer a Basic or a Digest challenge, the
//    proxy user and password (options 43, 44) a proxy's;
//  - cookies live in one store for the whole process, shared by every request that
//    does not carry INTERNET_FLAG_NO_COOKIES;
//  - direct sessions ignore the environment; preconfigured ones take the proxy from
//    http_proxy or https_proxy (and no_proxy), as the platform's settings;
//  - server certificates are checked against the system bundle and the certificate
//    library's Root stores, host name included; each security flag (option 31 or the
//    request flags) waives its own error only: 0x100 an unknown issuer, 0x2000 the
//    dates, 0x1000 the name, 0x200 the key usage; no client certificate is offered
//    (a server that needs one fails the send with 12044);
//  - failures leave their code for GetLastError (thread-local, this unit's own);
//  - InternetCloseHandle of a request from another thread makes the call pending on
//    it fail with 12017 (ERROR_INTERNET_OPERATION_CANCELLED);
//  - the status callback of a session is inherited by its connections and requests
//    and called on the thread making the call, with the handle's context, reporting
//    10, 11, 20, 21, 30, 31, 40, 41 for a send and 50, 51 at the end of the body.
#include <chrono>
#include <cstdint>

#include "platform/wininet/wininet.h"

namespace wininet::http {

constexpr BOOL FALSE = 0;
constexpr BOOL TRUE = 1;

constexpr DWORD INTERNET_OPEN_TYPE_PROXY = 3;
constexpr DWORD INTERNET_SERVICE_HTTP = 3;

constexpr DWORD INTERNET_FLAG_SECURE = 0x00800000;
constexpr DWORD INTERNET_FLAG_KEEP_CONNECTION = 0x00400000;
constexpr DWORD INTERNET_FLAG_NO_AUTO_REDIRECT = 0x00200000;
constexpr DWORD INTERNET_FLAG_NO_COOKIES = 0x00080000;
constexpr DWORD INTERNET_FLAG_IGNORE_CERT_DATE_INVALID = 0x00002000;
constexpr DWORD INTERNET_FLAG_IGNORE_CERT_CN_INVALID = 0x00001000;
constexpr DWORD INTERNET_FLAG_NO_UI = 0x00000200;
constexpr DWORD INTERNET_FLAG_PRAGMA_NOCACHE = 0x00000100;

constexpr DWORD INTERNET_OPTION_SECURITY_FLAGS = 31;
constexpr DWORD INTERNET_OPTION_PROXY_USERNAME = 43;
constexpr DWORD INTERNET_OPTION_PROXY_PASSWORD = 44;
constexpr DWORD INTERNET_OPTION_SECURITY_SELECT_CLIENT_CERT = 47;

constexpr DWORD SECURITY_FLAG_IGNORE_REVOCATION = 0x80;
constexpr DWORD SECURITY_FLAG_IGNORE_UNKNOWN_CA = 0x100;
constexpr DWORD SECURITY_FLAG_IGNORE_WRONG_USAGE = 0x200;
constexpr DWORD SECURITY_FLAG_IGNORE_CERT_CN_INVALID = 0x1000;
constexpr DWORD SECURITY_FLAG_IGNORE_CERT_DATE_INVALID = 0x2000;

constexpr DWORD HTTP_ADDREQ_FLAG_ADD_IF_NEW = 0x10000000;
constexpr DWORD HTTP_ADDREQ_FLAG_ADD = 0x20000000;
constexpr DWORD HTTP_ADDREQ_FLAG_REPLACE = 0x80000000;

constexpr DWORD HTTP_QUERY_STATUS_CODE = 19;
constexpr DWORD HTTP_QUERY_RAW_HEADERS = 21;
constexpr DWORD HTTP_QUERY_RAW_HEADERS_CRLF = 22;
constexpr DWORD HTTP_QUERY_FLAG_NUMBER = 0x20000000;

constexpr DWORD INTERNET_STATUS_REDIRECT = 110;

constexpr DWORD ERROR_INTERNET_INTERNAL_ERROR = 12004;
constexpr DWORD ERROR_INTERNET_INVALID_URL = 12005;
constexpr DWORD ERROR_INTERNET_UNRECOGNIZED_SCHEME = 12006;
constexpr DWORD ERROR_INTERNET_BAD_OPTION_LENGTH = 12010;
constexpr DWORD ERROR_INTERNET_OPERATION_CANCELLED = 12017;
constexpr DWORD ERROR_INTERNET_INCORRECT_HANDLE_STATE = 12019;
constexpr DWORD ERROR_INTERNET_SEC_CERT_DATE_INVALID = 12037;
constexpr DWORD ERROR_INTERNET_SEC_CERT_CN_INVALID = 12038;
constexpr DWORD ERROR_INTERNET_HTTPS_TO_HTTP_ON_REDIR = 12040;
constexpr DWORD ERROR_INTERNET_CLIENT_AUTH_CERT_NEEDED = 12044;
constexpr DWORD ERROR_INTERNET_INVALID_CA = 12045;
constexpr DWORD ERROR_HTTP_HEADER_NOT_FOUND = 12150;
constexpr DWORD ERROR_HTTP_INVALID_SERVER_RESPONSE = 12152;
constexpr DWORD ERROR_HTTP_INVALID_HEADER = 12153;
constexpr DWORD ERROR_HTTP_HEADER_ALREADY_EXISTS = 12155;
constexpr DWORD ERROR_HTTP_REDIRECT_FAILED = 12156;
constexpr DWORD ERROR_INTERNET_SECURITY_CHANNEL_ERROR = 12157;
constexpr DWORD ERROR_INTERNET_SEC_INVALID_CERT = 12169;
// The header block of a response passed kMaxHeaderBytes or kMaxHeaderLines (WinHTTP's
// number for it; the original platform has none of its own).
constexpr DWORD ERROR_HTTP_HEADER_SIZE_OVERFLOW = 12182;

// Bytes of the body held ahead of InternetReadFile at most.
constexpr std::uint32_t kReadAhead = 64 * 1024;
// How long after its start a read that has bytes goes on waiting for more to fill its
// buffer.
constexpr std::chrono::milliseconds kFillWait{2};
// Bounds of the header block of one response, its interim answers included: the
// send fails past them. Below curl's own bounds (100 KiB a line, 300 KiB a block),
// so that this client's are met first and a peer's endless header block fails alike.
constexpr std::uint32_t kMaxHeaderBytes = 192 * 1024;
constexpr std::uint32_t kMaxHeaderLines = 1000;

HINTERNET InternetOpenA(const char* agent, DWORD accessType, const char* proxy, const char* proxyBypass,
                        DWORD flags);
INTERNET_STATUS_CALLBACK InternetSetStatusCallback(HINTERNET handle, INTERNET_STATUS_CALLBACK callback);
HINTERNET InternetConnectA(HINTERNET session, const char* server, INTERNET_PORT port, const char* user,
                           const char* password, DWORD service, DWORD flags, DWORD_PTR context);
// acceptTypes: a list closed by a null entry, or null.
HINTERNET HttpOpenRequestA(HINTERNET connection, const char* verb, const char* object, const char* version,
                           const char* referrer, const char** acceptTypes, DWORD flags, DWORD_PTR context);
// Options of a request: 31 and 47 (4-byte values), 43 and 44 (texts).
BOOL InternetQueryOptionA(HINTERNET handle, DWORD option, void* buffer, DWORD* length);
BOOL InternetSetOptionA(HINTERNET handle, DWORD option, void* buffer, DWORD length);
// Header lines separated by CR LF or LF; length (DWORD)-1 = up to the zero byte.
BOOL HttpAddRequestHeadersA(HINTERNET request, const char* headers, DWORD length, DWORD modifiers);
BOOL HttpSendRequestA(HINTERNET request, const char* headers, DWORD headersLength, const void* optional,
                      DWORD optionalLength);
// 19 (the status code, as text or with HTTP_QUERY_FLAG_NUMBER as a DWORD), 21 (the
// status line and the header lines, each closed by a zero byte, then an empty one)
// and 22 (the same lines closed by CR LF, then an empty line). Too small a buffer:
// FALSE, ERROR_INSUFFICIENT_BUFFER and the length needed.
BOOL HttpQueryInfoA(HINTERNET request, DWORD infoLevel, void* buffer, DWORD* length, DWORD* index);
BOOL InternetReadFile(HINTERNET request, void* buffer, DWORD toRead, DWORD* read);
BOOL InternetCloseHandle(HINTERNET handle);

DWORD GetLastError();
void SetLastError(DWORD error);

}  // namespace wininet::http
