#include "app/core/UnlFTP.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string_view>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

#include "app/core/Transfer.h"
#include "platform/fs.h"
#include "platform/text.h"
#include "platform/wininet/ftpreply.h"

using namespace wininet;

namespace {

// The connection context: the session handle and what the client is doing now, so
// that status notifications can name the running operation. One for all instances.
struct ConnectionContext {
  HINTERNET session = nullptr;
  std::string operation;
};
// Never destroyed: clients may outlive this file's statics at program exit.
ConnectionContext& gContext = *new ConnectionContext;

// The first instance ever constructed receives the status texts.
TUnlFTP* gRegistered = nullptr;
bool gEverRegistered = false;

constexpr DWORD kBlock = 1024;
constexpr std::size_t kFileBuffer = 256 * 1024;  // local file buffering of a transfer
constexpr DWORD kConnectTimeoutMs = 60000;
constexpr DWORD kReplyTimeoutMs = 60000;  // the platform's own, which connections start with

void SetOperation(const std::string& text) { gContext.operation = text; }

std::string StatusText(DWORD status, const std::string& info) {
  switch (status) {
    case 10: return "Resolving address " + info;
    case 11: return "Address resolved " + info;
    case 20: return "Connecting to server " + info;
    case 21: return "Connected to server " + info;
    case 30: return "Sending request";
    case 31: return "Request sent";
    case 40: return "Receiving response";
    case 41: return "Response received";
    case 42: return "CTL Response received";
    case 43: return "Prefetch";
    case 50: return "Closing connection";
    case 51: return "Connection closed";
    case 60: return "Initializing";
    case 70: return "Closing handle";
    case 100: return "Request complete";
    case 110: return "Status redirect";
    case 120: return "Intermediate response";
    case 200: return "State change";
    default: return "Unknown status";
  }
}

// Names of the platform's internet error codes, in code order, for the ranges below.
const char* const kErrorNames[] = {
    "ERROR_INTERNET_OUT_OF_HANDLES", "ERROR_INTERNET_TIMEOUT", "ERROR_INTERNET_EXTENDED_ERROR",
    "ERROR_INTERNET_INTERNAL_ERROR", "ERROR_INTERNET_INVALID_URL", "ERROR_INTERNET_UNRECOGNIZED_SCHEME",
    "ERROR_INTERNET_NAME_NOT_RESOLVED", "ERROR_INTERNET_PROTOCOL_NOT_FOUND", "ERROR_INTERNET_INVALID_OPTION",
    "ERROR_INTERNET_BAD_OPTION_LENGTH", "ERROR_INTERNET_OPTION_NOT_SETTABLE", "ERROR_INTERNET_SHUTDOWN",
    "ERROR_INTERNET_INCORRECT_USER_NAME", "ERROR_INTERNET_INCORRECT_PASSWORD", "ERROR_INTERNET_LOGIN_FAILURE",
    "ERROR_INTERNET_INVALID_OPERATION", "ERROR_INTERNET_OPERATION_CANCELLED",
    "ERROR_INTERNET_INCORRECT_HANDLE_TYPE", "ERROR_INTERNET_INCORRECT_HANDLE_STATE",
    "ERROR_INTERNET_NOT_PROXY_REQUEST", "ERROR_INTERNET_REGISTRY_VALUE_NOT_FOUND",
    "ERROR_INTERNET_BAD_REGISTRY_PARAMETER", "ERROR_INTERNET_NO_DIRECT_ACCESS", "ERROR_INTERNET_NO_CONTEXT",
    "ERROR_INTERNET_NO_CALLBACK", "ERROR_INTERNET_REQUEST_PENDING", "ERROR_INTERNET_INCORRECT_FORMAT",
    "ERROR_INTERNET_ITEM_NOT_FOUND", "ERROR_INTERNET_CANNOT_CONNECT", "ERROR_INTERNET_CONNECTION_ABORTED",
    "ERROR_INTERNET_CONNECTION_RESET", "ERROR_INTERNET_FORCE_RETRY", "ERROR_INTERNET_INVALID_PROXY_REQUEST",
    // 12036
    "ERROR_INTERNET_HANDLE_EXISTS", "ERROR_INTERNET_SEC_CERT_DATE_INVALID", "ERROR_INTERNET_SEC_CERT_CN_INVALID",
    "ERROR_INTERNET_HTTP_TO_HTTPS_ON_REDIR", "ERROR_INTERNET_HTTPS_TO_HTTP_ON_REDIR",
    "ERROR_INTERNET_MIXED_SECURITY", "ERROR_INTERNET_CHG_POST_IS_NON_SECURE",
    "ERROR_INTERNET_POST_IS_NON_SECURE", "ERROR_INTERNET_CLIENT_AUTH_CERT_NEEDED", "ERROR_INTERNET_INVALID_CA",
    "ERROR_INTERNET_CLIENT_AUTH_NOT_SETUP", "ERROR_INTERNET_ASYNC_THREAD_FAILED",
    "ERROR_INTERNET_REDIRECT_SCHEME_CHANGE", "ERROR_INTERNET_DIALOG_PENDING", "ERROR_INTERNET_RETRY_DIALOG",
    // 12052
    "ERROR_INTERNET_HTTPS_HTTP_SUBMIT_REDIR", "ERROR_INTERNET_INSERT_CDROM",
    // 12110
    "ERROR_FTP_TRANSFER_IN_PROGRESS", "ERROR_FTP_DROPPED", "ERROR_FTP_NO_PASSIVE_MODE",
    // 12157
    "ERROR_INTERNET_SECURITY_CHANNEL_ERROR", "ERROR_INTERNET_UNABLE_TO_CACHE_FILE",
    "ERROR_INTERNET_TCPIP_NOT_INSTALLED",
    // 12163
    "ERROR_INTERNET_DISCONNECTED", "ERROR_INTERNET_SERVER_UNREACHABLE",
    "ERROR_INTERNET_PROXY_SERVER_UNREACHABLE", "ERROR_INTERNET_BAD_AUTO_PROXY_SCRIPT",
    "ERROR_INTERNET_UNABLE_TO_DOWNLOAD_SCRIPT",
    // 12169
    "ERROR_INTERNET_SEC_INVALID_CERT", "ERROR_INTERNET_SEC_CERT_REVOKED",
};

struct NamedRange {
  std::uint32_t first, last;
};
constexpr NamedRange kNamedRanges[] = {{12001, 12033}, {12036, 12050}, {12052, 12053}, {12110, 12112},
                                       {12157, 12159}, {12163, 12167}, {12169, 12170}};

// Why the local file of a download of `remote` could not be written or stored
// (`error`: the system's errno): the file, the local disk and the system's reason, so
// that a full disk reads as one and not as a failed transfer.
std::string LocalFileText(const std::string& local, const std::string& remote, int error) {
  const std::string file = platform::DownloadFileText(local, remote);
  if (error == ESTALE) return "Error storing " + file + ": its temporary file was replaced during the download";
  return "Error writing " + file + " to the local disk: " + std::strerror(error ? error : EIO);
}

}  // namespace

std::function<void()> TUnlFTP::ProcessMessages;

TUnlFTP::TUnlFTP() {
  if (!gEverRegistered) {
    gEverRegistered = true;
    gRegistered = this;
  }
}

TUnlFTP::~TUnlFTP() {
  SetOperation("Closing");
  if (ConnectionHandle) InternetCloseHandle(ConnectionHandle);
  if (SessionHandle) InternetCloseHandle(SessionHandle);
  if (gRegistered == this) gRegistered = nullptr;
}

const std::string& TUnlFTP::OperationText() { return gContext.operation; }

void TUnlFTP::Error(const std::string& text) {
  if (OnError) OnError(this, text);
}

void TUnlFTP::Status(const std::string& text) {
  if (OnStatus) OnStatus(this, text);
}

void TUnlFTP::ReportLastResponse() {
  char buffer[3000];
  DWORD error = 0, length = sizeof buffer;
  // The server's words: a name it quotes reads as the file manager shows it.
  if (InternetGetLastResponseInfoA(&error, buffer, &length) && length > 0)
    Error(platform::PathText(std::string_view(buffer, length)));
}

void TUnlFTP::ReportFailure(DWORD code) {
  if (code == ERROR_INTERNET_EXTENDED_ERROR) {
    char buffer[3000];
    DWORD error = 0, length = sizeof buffer;
    if (InternetGetLastResponseInfoA(&error, buffer, &length) && length > 0) {
      std::string reply(buffer, length);
      for (char& c : reply)
        if (c == '\r' || c == '\n') c = ' ';
      while (!reply.empty() && reply.back() == ' ') reply.pop_back();
      Error(platform::PathText(reply));
      return;
    }
  }
  char text[300];
  std::snprintf(text, sizeof text, "Error number: %d: %s", static_cast<int>(code), ErrorName(code).c_str());
  Error(text);
}

void TUnlFTP::StatusCallback(HINTERNET, DWORD_PTR context, DWORD status, void* info, DWORD infoLength) {
  auto* ctx = reinterpret_cast<ConnectionContext*>(context);
  std::string infoText = info && infoLength ? std::string(static_cast<const char*>(info)) : std::string();
  std::string text = (ctx ? ctx->operation : std::string()) + ":  " + StatusText(status, infoText);
  if (gRegistered && gRegistered->OnStatus) gRegistered->OnStatus(gRegistered, text);
  if (ProcessMessages) ProcessMessages();
}

bool TUnlFTP::Connect(const std::string& agent) {
  // A connection still open from before is closed, not leaked.
  if (ConnectionHandle) InternetCloseHandle(ConnectionHandle);
  if (SessionHandle) InternetCloseHandle(SessionHandle);
  ConnectionHandle = nullptr;
  SessionHandle = InternetOpenA(agent.c_str(), INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0);
  if (!SessionHandle) {
    Connected = false;
    DWORD code = GetLastError();
    char text[300];
    std::snprintf(text, sizeof text, "Error number: %d: %s", static_cast<int>(code), ErrorName(code).c_str());
    Error(text);
    ReportLastResponse();
    return false;
  }
  DWORD timeout = kConnectTimeoutMs;
  InternetSetOptionA(SessionHandle, INTERNET_OPTION_CONNECT_TIMEOUT, &timeout, sizeof timeout);
  PreviousCallback = InternetSetStatusCallback(SessionHandle, &TUnlFTP::StatusCallback);
  gContext.session = SessionHandle;
  SetOperation("Connecting to " + Host);
  ConnectionHandle = InternetConnectA(SessionHandle, Host.c_str(), Port, UserName.c_str(), Password.c_str(),
                                      INTERNET_SERVICE_FTP, Passive ? INTERNET_FLAG_PASSIVE : 0,
                                      reinterpret_cast<DWORD_PTR>(&gContext));
  if (!ConnectionHandle) {
    Connected = false;
    DWORD code = GetLastError();
    char text[300];
    std::snprintf(text, sizeof text, "Error Number: %d: %s", static_cast<int>(code), ErrorName(code).c_str());
    Error(text);
    ReportLastResponse();
    Disconnect();
    return false;
  }
  Connected = true;
  CurrentDir = GetCurrentDir();
  HomeDir = CurrentDir;
  if (OnConnected) OnConnected(this);
  return true;
}

void TUnlFTP::Disconnect() {
  SetOperation("Disconnecting");
  if (ConnectionHandle) InternetCloseHandle(ConnectionHandle);
  if (SessionHandle) InternetCloseHandle(SessionHandle);
  ConnectionHandle = nullptr;
  SessionHandle = nullptr;
  CurrentDir.clear();
  Connected = false;
  Status("Disconnected");
}

bool TUnlFTP::CheckConnection() {
  SetOperation("Validating connection");
  char buffer[260];
  DWORD length = sizeof buffer;
  Connected = ConnectionHandle && FtpGetCurrentDirectoryA(ConnectionHandle, buffer, &length);
  return Connected;
}

bool TUnlFTP::MakeDir(const std::string& folder) {
  SetOperation("Creating dir " + platform::PathText(folder));
  return FtpCreateDirectoryA(ConnectionHandle, folder.c_str()) != 0;
}

bool TUnlFTP::DeleteFile(const std::string& remote) {
  SetOperation("Deleting file " + platform::PathText(remote));
  if (FtpDeleteFileA(ConnectionHandle, remote.c_str())) {
    Status("File deleted: " + platform::PathText(remote));
    return true;
  }
  Error("Error deleting " + platform::PathText(remote));
  return false;
}

bool TUnlFTP::RemovePartial(const std::string& remote) {
  SetOperation("Deleting file " + platform::PathText(remote));
  if (FtpDeleteFileA(ConnectionHandle, remote.c_str())) {
    Status("File deleted: " + platform::PathText(remote));
    return true;
  }
  if (GetLastError() != ERROR_INTERNET_EXTENDED_ERROR) return false;  // no answer: the connection is lost
  // "550" to DELE and to MDTM (which, unlike SIZE, no transfer type refuses): the
  // server has no file of that name.
  auto notFound = [] {
    char reply[3000];
    DWORD code = 0, length = sizeof reply;
    return GetLastError() == ERROR_INTERNET_EXTENDED_ERROR && InternetGetLastResponseInfoA(&code, reply, &length) &&
           length >= 3 && std::string_view(reply, 3) == "550";
  };
  if (notFound() &&
      !FtpCommandA(ConnectionHandle, 0, FTP_TRANSFER_TYPE_BINARY, ("MDTM " + remote).c_str(), 0, nullptr) &&
      notFound())
    return true;
  Error("Error deleting " + platform::PathText(remote));
  return false;
}

bool TUnlFTP::Download(const std::string& remote, const std::string& local) {
  AbortFlag = false;
  std::int64_t total = 0;
  SetOperation("Receiving files");
  // The remote file is opened first and the data goes to a temporary file: the
  // target is replaced only by a complete download, and a failure leaves it as it was.
  HINTERNET file = FtpOpenFileA(ConnectionHandle, remote.c_str(), GENERIC_READ, FTP_TRANSFER_TYPE_BINARY, 0);
  if (!file) {
    Error("Error downloading " + platform::PathText(remote));
    return false;
  }
  // Received files are patient data: a new file of the owner's alone under a fresh
  // name of fixed length beside `local` (created exclusively, so never through a link,
  // and any name a folder holds can be downloaded to), never handed on to a program
  // started meanwhile.
  std::string partial;
  std::FILE* out = nullptr;
  const int fd = platform::CreateDownloadStagingFile(local, partial);
  int diskError = fd < 0 ? errno : 0;  // why the local file could not be written
  // The staging file, held open until it is in the target's place: only that file
  // ever takes it.
  const int held = fd >= 0 ? ::fcntl(fd, F_DUPFD_CLOEXEC, 0) : -1;
  if (fd >= 0 && (held < 0 || !(out = ::fdopen(fd, "wb")))) {
    diskError = errno;
    ::close(fd);
    if (held >= 0) ::close(held);
    platform::DeleteFile(partial);
  }
  if (out) std::setvbuf(out, nullptr, _IOFBF, kFileBuffer);  // blocks are small: write in large pieces
  if (!out) {
    InternetCloseHandle(file);
    Error("Error downloading " + platform::PathText(remote));
    Error(LocalFileText(local, remote, diskError));
    return false;
  }
  char buffer[kBlock];
  DWORD read = 0;
  do {
    read = 0;
    if (!InternetReadFile(file, buffer, kBlock, &read)) AbortFlag = true;
    if (read && std::fwrite(buffer, 1, read, out) != read) {
      diskError = errno;
      AbortFlag = true;
    }
    total += read;
    if (OnProgress) OnProgress(this, read, total);
  } while (read == kBlock && !AbortFlag);
  InternetCloseHandle(file);
  // The buffered rest goes to the disk at the close: a full disk may show only there.
  if (std::fclose(out) != 0 && !AbortFlag) {
    diskError = errno;
    AbortFlag = true;
  }
  std::error_code committed;
  if (!AbortFlag) committed = platform::CommitStagingFile(partial, local, held);
  ::close(held);
  if (AbortFlag || committed) {
    platform::DeleteFile(partial);  // a link put under the name goes, never what it leads to
    if (diskError != 0 || committed) {
      Error("Error downloading " + platform::PathText(remote));
      Error(LocalFileText(local, remote, committed ? committed.value() : diskError));
    }
    return false;
  }
  Status("Download Complete: " + platform::PathText(remote));
  return true;
}

bool TUnlFTP::Upload(const std::string& remote, const std::string& local) {
  AbortFlag = false;
  StoreBegan = false;
  PartialLeft = false;
  std::int64_t total = 0;
  std::FILE* in = std::fopen(local.c_str(), "rbe");
  if (in) std::setvbuf(in, nullptr, _IOFBF, kFileBuffer);
  SetOperation("Sending files");
  HINTERNET file = in ? FtpOpenFileA(ConnectionHandle, remote.c_str(), GENERIC_WRITE, FTP_TRANSFER_TYPE_BINARY, 0)
                      : nullptr;
  if (!in) {  // nothing to send: no reason to suspect the connection
    Error("Error uploading " + platform::PathText(remote));
    return false;
  }
  if (!file) {
    std::fclose(in);
    Error("Error uploading " + platform::PathText(remote));
    Error("Resetting connection...");
    // Back in the folder the session was in: a fresh log-on starts in the log-on
    // folder, and the next upload would land outside the start folder.
    std::string folder = ServerFolder();
    Disconnect();
    Connect("tallowmere");
    if (!folder.empty() && folder != CurrentDir) ChangeDir(folder);
    return false;
  }
  StoreBegan = true;
  char buffer[kBlock];
  std::size_t got = 0;
  DWORD failure = NO_ERROR;  // why the transfer failed (none: interrupted, or the local file)
  do {
    got = std::fread(buffer, 1, kBlock, in);
    if (got < kBlock && std::ferror(in)) AbortFlag = true;
    DWORD written = 0;
    if (got > 0 && !InternetWriteFile(file, buffer, static_cast<DWORD>(got), &written)) {
      failure = GetLastError();
      AbortFlag = true;
    }
    total += written;
    if (OnProgress) OnProgress(this, written, total);
  } while (got == kBlock && !AbortFlag);
  // The server's final reply decides: a refused store (552 and the like) fails too,
  // and its reply is the reason given, rather than the broken write before it.
  if (!InternetCloseHandle(file)) {
    const DWORD closing = GetLastError();
    if (failure == NO_ERROR || closing == ERROR_INTERNET_EXTENDED_ERROR) failure = closing;
    AbortFlag = true;
  }
  std::fclose(in);
  if (!AbortFlag) {
    // The server's final reply alone proves nothing: what it holds must be what went.
    const std::string failure = transfer::StoreFailure(remote, StoredSize(remote), total);
    if (!failure.empty()) {
      Error("Error uploading " + platform::PathText(remote));
      Error(failure);
      AbortFlag = true;
    }
  }
  if (AbortFlag) {
    if (failure != NO_ERROR) {
      Error("Error uploading " + platform::PathText(remote));
      ReportFailure(failure);
    }
    PartialLeft = !RemovePartial(remote);
    return false;
  }
  Status("Upload Complete: " + platform::PathText(remote));
  return true;
}

std::string TUnlFTP::ServerFolder() {
  char buffer[260];
  DWORD length = sizeof buffer;
  if (ConnectionHandle && FtpGetCurrentDirectoryA(ConnectionHandle, buffer, &length)) return std::string(buffer, length);
  return {};
}

std::int64_t TUnlFTP::StoredSize(const std::string& remote) {
  char reply[3000];
  DWORD code = 0, length = sizeof reply;
  const bool answered =
      FtpCommandA(ConnectionHandle, 0, FTP_TRANSFER_TYPE_BINARY, ("SIZE " + remote).c_str(), 0, nullptr);
  const DWORD refusal = answered ? NO_ERROR : GetLastError();
  const bool replied = InternetGetLastResponseInfoA(&code, reply, &length);
  if (answered && replied)
    if (auto size = wininet::ftpreply::SizeFromReply(std::string_view(reply, length)))
      return static_cast<std::int64_t>(*size);
  // Only a server that said "550" to the size query may have no such file; to any other
  // refusal a listing without the name tells nothing sure.
  const bool unavailable = refusal == ERROR_INTERNET_EXTENDED_ERROR && replied && length >= 3 &&
                           std::string_view(reply, 3) == "550";
  // Refused (some servers answer SIZE in one transfer type only, some never): the
  // folder's listing, read here alone (no entry events).
  const std::string name = platform::BaseName(remote);
  const std::string pattern = name.size() == remote.size() ? "*" : remote.substr(0, remote.size() - name.size()) + "*";
  const std::int64_t absent = unavailable ? transfer::kNoSuchFile : transfer::kSizeUnknown;
  WIN32_FIND_DATAA data;
  HINTERNET find = FtpFindFirstFileA(ConnectionHandle, pattern.c_str(), &data, INTERNET_FLAG_RELOAD, 0);
  // A listing that came whole with no entry at all, or broke off.
  if (!find) return GetLastError() == ERROR_NO_MORE_FILES ? absent : transfer::kSizeUnknown;
  std::int64_t size = transfer::kSizeUnknown;
  bool more = true;
  do {
    if (!(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && name == data.cFileName)
      size = static_cast<std::int64_t>((std::uint64_t{data.nFileSizeHigh} << 32) | data.nFileSizeLow);
  } while (size < 0 && (more = InternetFindNextFileA(find, &data)));
  // The entries ran out: the whole listing went by without the name.
  if (size < 0 && !more && GetLastError() == ERROR_NO_MORE_FILES) size = absent;
  InternetCloseHandle(find);
  return size;
}

std::string TUnlFTP::GetCurrentDir() {
  SetOperation("Get current directory");
  char buffer[260];
  DWORD length = sizeof buffer;
  if (!FtpGetCurrentDirectoryA(ConnectionHandle, buffer, &length)) {
    Error("Error reading remote directory");
    return {};
  }
  return std::string(buffer, length);
}

bool TUnlFTP::ListDir(const std::string& folder) {
  SetOperation("Listing directory " + platform::PathText(folder));
  CurrentDir = folder;
  bool result = true;
  WIN32_FIND_DATAA data;
  HINTERNET find = FtpFindFirstFileA(ConnectionHandle, (folder + "/*.*").c_str(), &data, INTERNET_FLAG_RELOAD, 0);
  if (find) {
    try {
      do {
        if (OnDirEntry) OnDirEntry(this, data);
      } while (InternetFindNextFileA(find, &data));
      InternetCloseHandle(find);
    } catch (...) {
      InternetCloseHandle(find);
      Error("Error listing folder " + platform::PathText(folder));
      result = false;
    }
  } else if (GetLastError() != ERROR_NO_MORE_FILES) {
    // Only a listing that came whole and held nothing is an empty folder. One the
    // server refused (any 4xx or 5xx: pyftpdlib answers 550 to a folder it cannot
    // read) or that was cut short tells nothing of what the folder holds: it failed,
    // as on the component, and the folder waits for its next listing.
    Error("Error listing folder " + platform::PathText(folder));
    result = false;
  }
  CurrentDir = HomeDir;
  return result;
}

bool TUnlFTP::ChangeDir(const std::string& folder) {
  if (folder.empty()) return false;
  SetOperation("Change dir to " + platform::PathText(folder));
  if (FtpSetCurrentDirectoryA(ConnectionHandle, folder.c_str())) {
    CurrentDir = folder;
    return true;
  }
  Error("Error changing to directory " + platform::PathText(folder));
  return false;
}

bool TUnlFTP::Rename(const std::string& oldName, const std::string& newName) {
  SetOperation("Renaming file " + platform::PathText(oldName));
  if (FtpRenameFileA(ConnectionHandle, oldName.c_str(), newName.c_str())) {
    Status("Rename Complete: " + platform::PathText(newName));
    return true;
  }
  const DWORD reason = GetLastError();
  Error("Error renaming " + platform::PathText(oldName));
  ReportFailure(reason);
  return false;
}

std::int64_t TUnlFTP::GetFileSize(const std::string& remote) {
  HINTERNET file = FtpOpenFileA(ConnectionHandle, remote.c_str(), GENERIC_READ, FTP_TRANSFER_TYPE_BINARY, 0);
  if (remote == "enc.prm") std::this_thread::sleep_for(std::chrono::milliseconds(100));
  if (file) {
    SetOperation("Getting file size");
    DWORD high = 0;
    DWORD low = FtpGetFileSize(file, &high);
    bool known = !(low == INVALID_FILE_SIZE && wininet::GetLastError() != NO_ERROR);
    InternetCloseHandle(file);
    return known ? static_cast<std::int64_t>(low) : 0;
  }
  // The connection is made again, back in the folder the server reports, or, when it
  // no longer answers (it hung up: "421" and the close), the one the client was in. A
  // permission file the server refused on a live connection (it is missing) is no
  // reason to suspect the connection.
  std::string folder = ServerFolder();
  const bool lost = folder.empty();
  if (remote == "enc.prm" && !lost) return 0;
  if (lost) folder = CurrentDir;
  Error("Resetting connection.");
  Disconnect();
  Connect("tallowmere");
  ChangeDir(folder);
  return 0;
}

bool TUnlFTP::SendCommand(const std::string& command) {
  FtpCommandA(ConnectionHandle, 0, FTP_TRANSFER_TYPE_ASCII, command.c_str(), 0, nullptr);
  return true;
}

bool TUnlFTP::CommandTimedOut(const std::string& command, std::uint32_t withinMs) {
  DWORD bound = withinMs;
  InternetSetOptionA(ConnectionHandle, INTERNET_OPTION_RECEIVE_TIMEOUT, &bound, sizeof bound);
  const bool timedOut = !FtpCommandA(ConnectionHandle, 0, FTP_TRANSFER_TYPE_ASCII, command.c_str(), 0, nullptr) &&
                        GetLastError() == ERROR_INTERNET_TIMEOUT;
  DWORD usual = kReplyTimeoutMs;
  InternetSetOptionA(ConnectionHandle, INTERNET_OPTION_RECEIVE_TIMEOUT, &usual, sizeof usual);
  return timedOut;
}

std::string TUnlFTP::ErrorName(std::uint32_t code) {
  std::size_t index = 0;
  for (const auto& r : kNamedRanges) {
    if (code >= r.first && code <= r.last) return kErrorNames[index + (code - r.first)];
    index += r.last - r.first + 1;
  }
  return "Unknown error code";
}
