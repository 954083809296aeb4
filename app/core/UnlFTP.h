#pragma once
// TUnlFTP: the small FTP client over the platform FTP client (platform/wininet).
// One session and one connection; files go in 1024-byte blocks with a progress
// event each; every step is reported as a status text, every failure as an error
// text (Windows-1252, a file or folder name in them as platform::PathText writes
// it); a transfer can be interrupted between blocks; some failures re-establish
// the connection by themselves. No TLS.
//
// Transfers never leave a partial result: an interrupted or refused upload
// removes the remote file, as does one whose file the server then holds with
// another size than was sent (its SIZE, else its listing's) or not at all, and a download goes to a
// temporary file beside the target that replaces the target only when the whole
// file arrived.
#include <cstdint>
#include <functional>
#include <string>

#include "platform/wininet/wininet.h"

class TUnlFTP {
 public:
  TUnlFTP();
  ~TUnlFTP();
  TUnlFTP(const TUnlFTP&) = delete;
  TUnlFTP& operator=(const TUnlFTP&) = delete;

  // Set by the owner before Connect.
  std::string Host;
  std::string UserName;
  std::string Password;
  std::uint16_t Port = 21;
  bool Passive = false;

  // State.
  bool Connected = false;
  bool AbortFlag = false;
  // The last Upload: its store began (the server answered STOR with 1xx), and, when it
  // then failed, what arrived may still lie on the server (this client could not
  // remove it: the connection was lost, or the server kept the file).
  bool StoreBegan = false;
  bool PartialLeft = false;
  std::string CurrentDir;  // during ListDir: the folder being listed
  std::string HomeDir;     // the server's folder right after log-on
  wininet::HINTERNET SessionHandle = nullptr;
  wininet::HINTERNET ConnectionHandle = nullptr;
  wininet::INTERNET_STATUS_CALLBACK PreviousCallback = nullptr;

  // Events (raised only when bound).
  std::function<void(TUnlFTP*, const wininet::WIN32_FIND_DATAA&)> OnDirEntry;
  std::function<void(TUnlFTP*, const std::string&)> OnStatus;
  std::function<void(TUnlFTP*, std::uint32_t blockBytes, std::int64_t total)> OnProgress;
  std::function<void(TUnlFTP*)> OnConnected;
  std::function<void(TUnlFTP*, const std::string&)> OnError;

  bool Connect(const std::string& agent);
  void Disconnect();
  bool CheckConnection();
  void Interrupt() { AbortFlag = true; }
  bool MakeDir(const std::string& folder);
  bool DeleteFile(const std::string& remote);
  // Removes what a failed upload left under `remote`. True when nothing of that name
  // remains: deleted, or the server has no such file ("550" to DELE and to MDTM). On a live connection that keeps
  // the file, OnError "Error deleting " + remote; on a lost one, no text.
  bool RemovePartial(const std::string& remote);
  bool Download(const std::string& remote, const std::string& local);
  bool Upload(const std::string& remote, const std::string& local);
  std::string GetCurrentDir();
  bool ListDir(const std::string& folder);
  bool ChangeDir(const std::string& folder);
  // A refused rename: OnError "Error renaming " + oldName, then the server's reply.
  bool Rename(const std::string& oldName, const std::string& newName);
  // The remote file's size (low 32 bits); 0 when it cannot be told.
  std::int64_t GetFileSize(const std::string& remote);
  // The size the server holds of `remote`: its SIZE, else its entry in the listing of
  // its folder; transfer::kNoSuchFile when SIZE answered "550" and the whole listing
  // lacks the name, transfer::kSizeUnknown when neither tells. No status or error
  // texts, no entry events.
  std::int64_t StoredSize(const std::string& remote);
  // Sends a raw command (reply read and ignored); always true.
  bool SendCommand(const std::string& command);
  // SendCommand with the reply awaited `withinMs` at most (later commands keep the
  // usual time-out). True when no reply came in that time: the connection has ended.
  bool CommandTimedOut(const std::string& command, std::uint32_t withinMs);
  static std::string ErrorName(std::uint32_t code);

  // The operation text the status texts begin with (shared by all instances).
  static const std::string& OperationText();
  // Lets pending window messages run; called after every status text. The program
  // points it at the GUI's event processing; tests may count the calls.
  static std::function<void()> ProcessMessages;

 private:
  void Error(const std::string& text);
  void Status(const std::string& text);
  void ReportLastResponse();
  // Why a platform call failed with `code`: the server's reply when it refused, else
  // "Error number: <code>: <name>" (a time-out, a lost connection).
  void ReportFailure(wininet::DWORD code);
  // The server's current folder, asked without status or error texts; empty when
  // it cannot be told.
  std::string ServerFolder();
  static void StatusCallback(wininet::HINTERNET handle, wininet::DWORD_PTR context, wininet::DWORD status,
                             void* info, wininet::DWORD infoLength);
};
