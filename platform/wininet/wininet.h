#pragma once
// The platform FTP client: the wininet-shaped calls the program's FTP client makes,
// over our own small blocking FTP code on POSIX sockets (no TLS).
//
// What it keeps from the original platform:
//  - a session (InternetOpenA) owns connections (InternetConnectA), a connection owns
//    at most one open file or search handle; closing a parent closes its children;
//  - InternetConnectA connects and logs on at once; the server's current folder is
//    the server's own (CWD is sent, nothing is tracked on our side);
//  - InternetReadFile fills the whole buffer unless the file ends first; at the end
//    the server's final transfer reply is read and a refusal fails the read;
//    closing a handle opened for writing reads the final reply of the upload and
//    fails (FALSE, 12003 with the reply as response text) when it is no success;
//  - reads take from data read ahead and writes are held back, in a buffer of the
//    handle's own (the program moves 1024 bytes a call); a send that fails for data
//    held back fails a later write or the close, never a call already answered;
//  - a call on a connection while one of its file or search handles is open, or
//    while another call on it is running (a status callback re-entering), answers
//    FALSE/NULL with 12110 (ERROR_FTP_TRANSFER_IN_PROGRESS) and sends nothing;
//  - failures leave a code for GetLastError (thread-local) and the server's last
//    reply for InternetGetLastResponseInfoA;
//  - the status callback of a session is inherited by its connections and called on
//    the caller's thread, during the call, with the handle's context (never with 0).
// Data connections go to the address of the control connection whatever the PASV
// reply names, and an active-mode data connection is taken only from that address.
// Command arguments holding CR or LF are refused (ERROR_INVALID_PARAMETER). A server
// reply longer than 64 KiB (all its lines) ends the connection: the call fails with
// ERROR_INTERNET_CONNECTION_ABORTED. A reply must also be whole within the receive
// time-out, timed from its command (the greeting from the connect, a transfer's final
// reply from the end of its data), however slowly its bytes come: past it the
// connection ends and the call fails with ERROR_INTERNET_TIMEOUT.
#include <cstdint>

#include "platform/clock.h"

namespace wininet {

using DWORD = std::uint32_t;
using BOOL = int;
using DWORD_PTR = std::uintptr_t;
using INTERNET_PORT = std::uint16_t;
using HINTERNET = void*;

struct FILETIME {
  DWORD dwLowDateTime = 0;
  DWORD dwHighDateTime = 0;
};

struct WIN32_FIND_DATAA {
  DWORD dwFileAttributes = 0;
  FILETIME ftCreationTime;
  FILETIME ftLastAccessTime;
  FILETIME ftLastWriteTime;
  DWORD nFileSizeHigh = 0;
  DWORD nFileSizeLow = 0;
  DWORD dwReserved0 = 0;
  DWORD dwReserved1 = 0;
  char cFileName[260] = {};
  char cAlternateFileName[14] = {};
};

using INTERNET_STATUS_CALLBACK = void (*)(HINTERNET handle, DWORD_PTR context, DWORD status,
                                          void* info, DWORD infoLength);
inline const INTERNET_STATUS_CALLBACK INTERNET_INVALID_STATUS_CALLBACK =
    reinterpret_cast<INTERNET_STATUS_CALLBACK>(static_cast<std::intptr_t>(-1));

// InternetOpenA access types (a proxy is never used: connections are direct).
constexpr DWORD INTERNET_OPEN_TYPE_PRECONFIG = 0;
constexpr DWORD INTERNET_OPEN_TYPE_DIRECT = 1;
constexpr DWORD INTERNET_SERVICE_FTP = 1;
constexpr INTERNET_PORT INTERNET_DEFAULT_FTP_PORT = 21;
constexpr DWORD INTERNET_FLAG_PASSIVE = 0x08000000;
constexpr DWORD INTERNET_FLAG_RELOAD = 0x80000000;
constexpr DWORD GENERIC_READ = 0x80000000;
constexpr DWORD GENERIC_WRITE = 0x40000000;
constexpr DWORD FTP_TRANSFER_TYPE_ASCII = 1;
constexpr DWORD FTP_TRANSFER_TYPE_BINARY = 2;
constexpr DWORD FILE_ATTRIBUTE_DIRECTORY = 0x10;
constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x80;
constexpr DWORD INVALID_FILE_SIZE = 0xFFFFFFFF;

// Options (values are DWORD milliseconds); set on a session they apply to the
// connections opened afterwards, set on a connection to that connection.
constexpr DWORD INTERNET_OPTION_CONNECT_TIMEOUT = 2;
constexpr DWORD INTERNET_OPTION_SEND_TIMEOUT = 5;
constexpr DWORD INTERNET_OPTION_RECEIVE_TIMEOUT = 6;

// Status codes passed to the callback.
constexpr DWORD INTERNET_STATUS_RESOLVING_NAME = 10;      // info: the host name
constexpr DWORD INTERNET_STATUS_NAME_RESOLVED = 11;       // info: the address text
constexpr DWORD INTERNET_STATUS_CONNECTING_TO_SERVER = 20;  // info: the address text
constexpr DWORD INTERNET_STATUS_CONNECTED_TO_SERVER = 21;   // info: the address text
constexpr DWORD INTERNET_STATUS_SENDING_REQUEST = 30;
constexpr DWORD INTERNET_STATUS_REQUEST_SENT = 31;
constexpr DWORD INTERNET_STATUS_RECEIVING_RESPONSE = 40;
constexpr DWORD INTERNET_STATUS_RESPONSE_RECEIVED = 41;
constexpr DWORD INTERNET_STATUS_CLOSING_CONNECTION = 50;
constexpr DWORD INTERNET_STATUS_CONNECTION_CLOSED = 51;
constexpr DWORD INTERNET_STATUS_HANDLE_CLOSING = 70;

// Error codes.
constexpr DWORD NO_ERROR = 0;
constexpr DWORD ERROR_INVALID_HANDLE = 6;
constexpr DWORD ERROR_NOT_ENOUGH_MEMORY = 8;  // a listing larger than 64 MiB
constexpr DWORD ERROR_NO_MORE_FILES = 18;
constexpr DWORD ERROR_INVALID_PARAMETER = 87;
constexpr DWORD ERROR_INSUFFICIENT_BUFFER = 122;
constexpr DWORD ERROR_INTERNET_TIMEOUT = 12002;
constexpr DWORD ERROR_INTERNET_EXTENDED_ERROR = 12003;  // the server refused: see the response
constexpr DWORD ERROR_INTERNET_NAME_NOT_RESOLVED = 12007;
constexpr DWORD ERROR_INTERNET_INVALID_OPTION = 12009;
constexpr DWORD ERROR_INTERNET_INCORRECT_USER_NAME = 12013;
constexpr DWORD ERROR_INTERNET_INCORRECT_PASSWORD = 12014;
constexpr DWORD ERROR_INTERNET_LOGIN_FAILURE = 12015;
constexpr DWORD ERROR_INTERNET_INCORRECT_HANDLE_TYPE = 12018;
constexpr DWORD ERROR_INTERNET_CANNOT_CONNECT = 12029;
constexpr DWORD ERROR_INTERNET_CONNECTION_ABORTED = 12030;
constexpr DWORD ERROR_INTERNET_CONNECTION_RESET = 12031;
constexpr DWORD ERROR_FTP_TRANSFER_IN_PROGRESS = 12110;
constexpr DWORD ERROR_FTP_DROPPED = 12111;

HINTERNET InternetOpenA(const char* agent, DWORD accessType, const char* proxy,
                        const char* proxyBypass, DWORD flags);
BOOL InternetSetOptionA(HINTERNET handle, DWORD option, void* buffer, DWORD length);
// Returns the previous callback, or INTERNET_INVALID_STATUS_CALLBACK for a bad handle.
INTERNET_STATUS_CALLBACK InternetSetStatusCallback(HINTERNET handle, INTERNET_STATUS_CALLBACK callback);
// FTP only: connects and logs on (user null = "anonymous").
HINTERNET InternetConnectA(HINTERNET session, const char* server, INTERNET_PORT port,
                           const char* user, const char* password, DWORD service, DWORD flags,
                           DWORD_PTR context);
BOOL InternetCloseHandle(HINTERNET handle);
// The calling thread's last server reply (all its lines, CR LF after each).
BOOL InternetGetLastResponseInfoA(DWORD* error, char* buffer, DWORD* length);

BOOL FtpGetCurrentDirectoryA(HINTERNET connection, char* buffer, DWORD* length);
BOOL FtpSetCurrentDirectoryA(HINTERNET connection, const char* directory);
BOOL FtpCreateDirectoryA(HINTERNET connection, const char* directory);
BOOL FtpDeleteFileA(HINTERNET connection, const char* file);
BOOL FtpRenameFileA(HINTERNET connection, const char* existing, const char* renamed);
// access: GENERIC_READ (RETR) or GENERIC_WRITE (STOR).
HINTERNET FtpOpenFileA(HINTERNET connection, const char* file, DWORD access, DWORD flags,
                       DWORD_PTR context);
// The size of a file opened for reading, as the server reported it before the
// transfer; INVALID_FILE_SIZE with a last error when the server did not tell.
DWORD FtpGetFileSize(HINTERNET file, DWORD* sizeHigh);
BOOL InternetReadFile(HINTERNET file, void* buffer, DWORD toRead, DWORD* read);
BOOL InternetWriteFile(HINTERNET file, const void* buffer, DWORD toWrite, DWORD* written);
// Lists with LIST: a pattern whose last element holds '*' or '?' lists its folder and
// keeps the matching names (DOS wildcards, "*.*" all); any other text is listed as it is.
// Nothing found: NULL with ERROR_NO_MORE_FILES. A listing over 64 MiB is refused
// (ERROR_NOT_ENOUGH_MEMORY; the connection stays usable).
HINTERNET FtpFindFirstFileA(HINTERNET connection, const char* pattern, WIN32_FIND_DATAA* data,
                            DWORD flags, DWORD_PTR context);
BOOL InternetFindNextFileA(HINTERNET find, void* data);
// Sends a command and reads its reply on the control connection; TRUE for a reply
// below 400. Commands with a data transfer (expectResponse TRUE) are not supported.
BOOL FtpCommandA(HINTERNET connection, BOOL expectResponse, DWORD flags, const char* command,
                 DWORD_PTR context, HINTERNET* ftpCommand);

DWORD GetLastError();
void SetLastError(DWORD error);

// File times: 100-ns steps since 1601-01-01, here holding the date and time a server
// listed as they stand (no time zone conversion).
FILETIME DateTimeToFileTime(const platform::DateTime& t);
platform::DateTime FileTimeToDateTime(const FILETIME& t);

}  // namespace wininet
