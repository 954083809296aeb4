// The FTP client's protocol class: the control connection (commands out, replies
// in), its start in plain text or under TLS, log-on and log-off, and every action
// run through one frame (DoAction): transfers over the data connection, listings,
// folder and file commands, raw commands.
//
// All of it runs on the caller's thread; a call waits in the socket core's wait
// loop, so events and the caller's user interface run inside it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "net/core/DataConnection.h"
#include "net/core/IPPortMsg.h"
#include "net/tls/TlsSession.h"

namespace ftp_error {
inline constexpr int kReply = 141;           // the reply line, or "Unexpected server reply."
inline constexpr int kConnection = 142;      // "Failed to connect: %s" / "Disconnected: %s"
inline constexpr int kBusy = 143;            // "Busy performing current action."
inline constexpr int kLocalRead = 144;       // "Error reading from local file." / seeking
inline constexpr int kNoLocalFile = 145;     // no readable LocalFile for an upload
inline constexpr int kNoRemoteFile = 146;    // "Please specify a remote file for upload."
inline constexpr int kLocalExists = 148;     // "LocalFile already exists and Overwrite is False."

// Words that say what a result of the component means: for a result whose action left
// no text of its own (the component's message then reads "<code>: <these words>").
// Every code the component reports has some: its own, those of the socket core, the
// TLS core and the certificate stores, and the socket codes ("Connection reset by
// peer"). Never null; a code nobody reports reads "Unknown error <code>."
std::string Text(int code);
}  // namespace ftp_error

enum TkivFTPSTransferModes : std::uint8_t { tmDefault = 0, tmASCII = 1, tmBinary = 2 };

// The reply rules of the client, one reply line at a time: preliminary (1xx) replies
// and the inner lines of a multi-line reply are read past; a final 2xx or 3xx line is
// success; anything else is failure.
//
// ABOR is answered differently from server to server: the transfer it cut short may
// owe its own final reply (426, or 226 when it had ended) besides ABOR's, in either
// order, and some servers send only one of them, or none. Its replies end after two
// final replies, or after one when that was all that was owed and it is not a 426
// (a 426 is followed by ABOR's own reply). Their verdict is the last final reply's:
// 2xx, 3xx and 426 are success.
class FtpReplyReader {
 public:
  enum Step { kNextLine, kSuccess, kFailure };
  // transferReplyOwed: the transfer ABOR cut short still owes its final reply.
  FtpReplyReader(bool isAbort, bool transferReplyOwed)
      : isAbort_(isAbort), owed_(isAbort && transferReplyOwed ? 2 : 1) {}
  Step Take(const char* line, std::size_t length);
  // ABOR: the verdict of the final replies read so far (kNextLine: none yet).
  Step Verdict() const { return verdict_; }
  // ABOR: the final replies read so far.
  int Finals() const { return finals_; }

 private:
  char expected_[3] = {0, 0, 0};
  bool multiLine_ = false;
  bool isAbort_;
  int owed_;
  int finals_ = 0;
  Step verdict_ = kNextLine;
};

class CFTP : public CIPPortMsg, public CDataOwner {
 public:
  enum ActionCode : std::uint8_t {
    kInterrupt = 0, kAbort = 1, kLogon = 2, kLogoff = 3, kDownload = 4, kUpload = 5, kDeleteFile = 6,
    kRenameFile = 7, kListDirectory = 8, kListDirectoryLong = 9, kMakeDirectory = 10, kRemoveDirectory = 11,
    kAppend = 12, kStoreUnique = 13, kTypeA = 14, kTypeI = 15, kChangeDirectory = 16, kRawCommand = 17,
    kSize = 18, kMdtm = 19,
  };

  CFTP() = default;
  ~CFTP() override;

  // Sets the object up after construction; false when the socket core could not.
  bool Init();

  std::intptr_t WndProc(std::uint32_t message, std::uintptr_t first, std::intptr_t second) override;
  int Config(ConfigSetting& setting, const char** result) override;

  // One command and its complete reply (the reply rules of the whole client): 0 on a
  // 2xx or 3xx final reply, 141 with the line as the text on any other, or the error
  // of the send or the wait. Without a command it only reads a reply.
  int SendCommand(const char* command, const char* argument);
  // Connects, starts TLS as SSLStartMode says and reads the greeting. Where TLS was
  // asked and not had (AUTH, PBSZ or PROT refused, the handshake failed), the
  // connection is closed.
  int ConnectServer();
  // The control connection is up; one the server closed while no action ran is
  // closed here first (so the next action logs on again).
  bool ControlConnectionUp();
  int DoAction(int code);
  virtual int BeforeAction(int code);
  // "PWD" (outside the action frame): RemotePath, empty when not connected or refused.
  const char* GetCurrentDirectory();
  int ChangeDirectory(const char* path);
  int SetTransferType(int type);

  // One listing line: a DirList event (none for the total line of a long listing).
  int ParseListLine(const char* bytes, std::uint32_t count, bool fullListing) override;

  // Control connection status as events.
  int FireConnected(int code, const char* text) override;
  int FireDisconnected(int code, const char* text) override;

  // Events; they do nothing here (CFTPS routes them to the component). FireError,
  // FireSSLStatus and FireSSLServerAuthentication serve both connections.
  int FireError(int code, const char* text) override;
  int FireConnectionStatus(const char* text, int code, const char* result) override;
  int FireSSLStatus(const char* text) override;
  int FireSSLServerAuthentication(const char* certificate, std::int32_t length, const char* subject,
                                  const char* issuer, const char* status, bool* accept) override;
  virtual int FireDirList(const char* entry, const char* name, bool isDir, std::int32_t size, const char* time);
  int FireEndTransfer() override;
  virtual int FirePITrail(int direction, const char* text);
  int FireStartTransfer() override;
  int FireTransfer(std::int32_t bytesSoFar, const char* text, std::int32_t length) override;

  // Feeds an upload in every round of the control connection's reply wait.
  int OnWaitStep() override;
  // One wait step, noting what ended a wait (the caller's interrupt or the deadline).
  // While a transfer's reply is awaited after its data connection failed, the reply
  // is waited for a short while only.
  int Wait(std::uint32_t ms, msg::HWND window) override;

  // What the data connection reads of its owner.
  const char* DataLocalFile() override;
  const char* DataStartByte() override { return StartByte.Data(); }
  bool DataTcpNoDelay() override { return TcpNoDelay; }
  bool DataAbsoluteTimeout() override { return AbsoluteTimeout; }
  void DataMoveDeadline() override { SetDeadline(); }
  int DataWait() override { return Wait(WaitStep, Window); }

  std::uint8_t CurrentAction = 0;
  std::uint8_t TransferType = 0;
  bool Passive = false;
  bool Overwrite = false;
  bool UseOldAUTHSSL = false;
  bool UseEPSV = false;
  DynStr StartByte;
  CDataInterface Data;
  DynStr User, Password, Account;
  DynStr LocalFile;
  DynStr RemotePath;
  DynStr RemoteFile;
  DynStr RenameTarget;
  DynStr Command;

 private:
  int RunAction(int code);
  int Logon();
  int Logoff();
  int Abort();
  int Download();
  int Upload(int code);
  int List(int code);
  // Requests the data connection: passive (PASV/EPSV) or active (PORT).
  int OpenDataChannel();
  int OpenPassive();
  // The data connection takes over the control connection's TLS settings.
  void PrepareDataTLS();
  // Waits until the data connection has closed, then lets its last notifications run.
  int AfterTransfer();
  // After the control connection was lost: waits a short while (Timeout, at most 3 s,
  // of its own wait steps; the action's deadline does not end it) for the data
  // connection to end; whether it failed.
  bool AwaitDataEnd();
  // A transfer command, then the after-transfer wait when it succeeded, then the data
  // connection's first local-file error in place of the result.
  int Transfer(const char* command);
  // Ends the data connection with a reset (no orderly end a server could take for a
  // complete file) and closes its listener.
  void DropData();
  void PumpMessages();
  int LocalFileResult(int code);
  // A PASV/EPSV reply that cannot be used.
  int UnexpectedReply();
  class AbortReplyBound;
  // ABOR's replies ended before they were all read (the bound, an interrupt, a lost
  // connection): closes the session and gives Abort's result.
  int EndAbortReplies(FtpReplyReader::Step verdict, const std::string& lastFinal, int result, bool expired);
  // SSLStartMode asks for TLS on the control connection.
  bool TlsAsked() const;

  // The reply of a command sent is still owed by the server.
  bool replyOwed_ = false;
  // Nesting of SendCommand, and the depth up to which an Abort from an event handler
  // ended the commands waiting below it.
  int sendDepth_ = 0;
  int abortedUpTo_ = 0;
  // An Abort sent while the transfer command below still owed its final reply: that
  // reply comes first and is read past.
  bool abortReadsTransferReply_ = false;
  // An Abort ran from a handler inside the running action: its transfer failed.
  bool transferAborted_ = false;
  // What ended the running action's first wait that ended: the label of its 301.
  enum WaitEnd : std::uint8_t { kWaitRunning, kWaitInterrupted, kWaitDeadline, kWaitClosed };
  WaitEnd waitEnd_ = kWaitRunning;
  // The end of the short wait for the reply of a transfer whose data connection
  // failed (0: none).
  std::uint64_t failedDataReplyEnd_ = 0;
  // The upload's transfer command is out: the wait steps feed the file.
  bool feedUpload_ = false;
  // The transfer command is out: its preliminary reply starts the data connection's
  // TLS handshake.
  bool commandOut_ = false;
  bool uploadOwed_ = false;  // an upload's command is out, its preliminary reply not yet in
  // The file a download writes: LocalFile, or a staging file beside it
  // (platform::CreateDownloadStagingFile) until it succeeded.
  DynStr downloadTarget_;
  bool partial_ = false;
  // The MaxLineLength setting last given to the data connection.
  std::int32_t maxLineLength_ = 2048;
};
