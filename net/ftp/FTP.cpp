#include "net/ftp/FTP.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <utility>

#include "net/core/Core.h"
#include "net/core/TlsInterface.h"
#include "net/tls/CertLibrary.h"
#include "net/tls/CertStores.h"
#include "net/tls/Pem.h"
#include "platform/fs.h"
#include "platform/text.h"

namespace {

constexpr const char* kBusyText = "Busy performing current action.";

bool HasLineBreak(const char* text) { return text && std::strpbrk(text, "\r\n") != nullptr; }

// How long ABOR's replies, and the reply of a transfer whose data connection failed,
// are waited for at most (less when Timeout is shorter).
constexpr std::int32_t kAbortReplyMs = 3000;

}  // namespace

// ABOR's replies are read within a short bound of their own, whatever the server
// sends: the deadline is fixed (no reply moves it) and restored afterwards.
class CFTP::AbortReplyBound {
 public:
  AbortReplyBound(CFTP& f, bool on) : f_(f), on_(on) {
    if (!on_) return;
    savedAbsolute_ = f_.AbsoluteTimeout;
    savedDeadline_ = f_.Deadline;
    const std::int32_t limit = f_.TimeoutMs > 0 && f_.TimeoutMs < kAbortReplyMs ? f_.TimeoutMs : kAbortReplyMs;
    end_ = msg::GetTickCount64() + static_cast<std::uint64_t>(limit);
    f_.AbsoluteTimeout = true;
    f_.Deadline = end_;
  }
  ~AbortReplyBound() {
    if (!on_) return;
    f_.AbsoluteTimeout = savedAbsolute_;
    if (savedAbsolute_) f_.Deadline = savedDeadline_;
    else f_.SetDeadline();
  }
  AbortReplyBound(const AbortReplyBound&) = delete;
  AbortReplyBound& operator=(const AbortReplyBound&) = delete;
  bool Expired() const { return on_ && msg::GetTickCount64() > end_; }

 private:
  CFTP& f_;
  bool on_;
  bool savedAbsolute_ = false;
  std::uint64_t savedDeadline_ = 0;
  std::uint64_t end_ = 0;
};

namespace {

// A local-file error of the data connection as this object's text.
const char* LocalFileText(int code) {
  switch (code) {
    case 3: case 4: case 8: return "Error opening local file.";
    case 5: case 7: return "Error writing to local file.";
    default: return nullptr;
  }
}

// Reads one decimal number of at most 5 digits at *p and moves past the character
// after it; -1 when there is no digit or it is longer.
long ReadNumber(const char*& p) {
  long v = -1;
  int digits = 0;
  for (; *p >= '0' && *p <= '9'; ++p) {
    if (++digits > 5) return -1;
    v = (v < 0 ? 0 : v * 10) + (*p - '0');
  }
  if (*p) ++p;
  return v;
}

}  // namespace

std::string ftp_error::Text(int code) {
  switch (code) {
    case 0: return "No error.";
    case core_error::kUnknownConfig: return "Unknown config setting.";
    case 3: case 4: case 8: return "Error opening local file.";
    case 5: case 7: return "Error writing to local file.";
    case core_error::kRemotePortBusy: return "You cannot change the RemotePort at this time. A connection is in progress.";
    case core_error::kRemoteHostBusy: return "You cannot change the RemoteHost at this time. A connection is in progress.";
    case core_error::kInvalidAddress: return "The server's address is invalid.";
    case core_error::kAlreadyConnected: return "Already connected. If you want to reconnect, close the current connection first.";
    case core_error::kMaxLineSizeBusy: return "You cannot change MaxLineSize at this time. A connection is in progress.";
    case core_error::kInvalidPort: return "The server's port is invalid.";
    case core_error::kFirewall: return "The firewall or proxy refused the connection.";
    case kReply: return "Unexpected server reply.";
    case kConnection: return "The connection to the server failed.";
    case kBusy: return "Busy performing current action.";
    case kLocalRead: return "Error reading from local file.";
    case kNoLocalFile: return "The local file of the upload cannot be read.";
    case kNoRemoteFile: return "Please specify a remote file for upload.";
    case kLocalExists: return "LocalFile already exists and Overwrite is False.";
    case core_error::kOutOfMemory: return "Out of memory.";
    case CryptProv::kAcquireFailed: return "The client certificate's key could not be used.";
    case tls_error::kNoSecurityLibrary: return std::string(tls_error::kNoSecurityLibraryText) + ".";
    case kStoreNotOpened: return "The certificate store could not be opened.";
    case kCertNotFound: return "The client certificate could not be found.";
    case tls_error::kCredentials: return "The TLS credentials could not be acquired.";
    case tls_error::kChain: return "The server's certificate chain could not be built.";
    case tls_error::kVerifyChain: return "The server's certificate chain could not be verified.";
    case tls_error::kHandshake: return "The TLS handshake failed.";
    // 280 also reads kCertNotDecoded: a certificate that could not be decoded fails
    // its verification.
    case tls_error::kVerifyServerCert: return "The certificate could not be decoded or verified.";
    case tls_error::kNoServerCert: return "The server showed no certificate.";
    case tls_error::kEncrypt: return "The data could not be encrypted for the TLS session.";
    case tls_error::kDecrypt: return "The data of the TLS session could not be decrypted.";
    case tls_error::kServerName: return "The server's certificate does not name the host.";
    case core_error::kInterrupted: return "Interrupted or timed out.";
    case core_error::kReplyTooLong: return core_error::kReplyTooLongText;
    case core_error::kAcceptFailed: return "Failed to accept the server's data connection.";
    case core_error::kAsyncSelectFailed: return "Error calling WSAAsyncSelect on new socket.";
    case core_error::kIndexOutOfRange: return "Index out of range.";
    case der_error::kMalformed: return "The certificate or key is malformed.";
    case der_error::kMissing: return "The certificate or key lacks an element.";
    default:
      if (const char* socket = WinsockErrorDescription(code)) return std::string(socket) + ".";
      return "Unknown error " + std::to_string(code) + ".";
  }
}

CFTP::~CFTP() {
  Data.CloseLocalFile();
  Data.CloseListener();
  InterruptRequest = true;
}

bool CFTP::Init() {
  if (!CIPPortMsg::Init()) return false;
  // Both connections share one window; its object is this one, whose WndProc hands
  // the data socket's notifications to the data connection.
  Data.Window = Window;
  Data.EventSink = nullptr;
  Data.Listener = msg::INVALID_SOCKET;
  Data.Owner = nullptr;
  if (!Data.Init()) return false;
  Data.Mode = 0;
  Data.Position = 0;
  Data.Owner = this;
  Data.InBufferSize = 64000;
  Data.OutBufferSize = 64000;
  // Plain replies end at CR LF; decrypted ones at any line end.
  if (SetEOL("\r\n", 2)) return false;
  PlainFIFO.SetAnyEOL(true);
  RemotePort = 21;
  // A reply is timed as a whole: lines that do not end it do not restart its wait
  // (the data connection's traffic still moves the deadline on during a transfer).
  TrafficMovesDeadline = false;
  CurrentAction = 0;
  TransferType = 0;
  Passive = false;
  Overwrite = false;
  UseOldAUTHSSL = false;
  UseEPSV = false;
  return true;
}

std::intptr_t CFTP::WndProc(std::uint32_t message, std::uintptr_t first, std::intptr_t second) {
  if (message == kSocketMessage) {
    if (Socket != msg::INVALID_SOCKET && first == Socket) return CIPPortMsg::WndProc(message, first, second);
    return Data.WndProc(message, first, second);
  }
  return CIPPortMsg::WndProc(message, first, second);
}

int CFTP::Config(ConfigSetting& setting, const char** result) {
  const bool q = setting.Query;
  const char* value = setting.Value.Data();
  Message.Clear();
  if (setting.Is("UseOldAUTHSSL")) {
    if (q) return AnswerFlag(UseOldAUTHSSL, result);
    UseOldAUTHSSL = ConfigValueFlag(value);
    return 0;
  }
  if (setting.Is("UseEPSV")) {
    if (q) return AnswerFlag(UseEPSV, result);
    UseEPSV = ConfigValueFlag(value);
    return 0;
  }
  if (setting.Is("MaxLineLength")) {
    // The line length the data connection was given, not the size of its receive
    // block (which holds far more for speed).
    if (q) return AnswerNumber(maxLineLength_, result);
    const std::int32_t n = ConfigValueInt(value);
    const int r = Data.SetMaxLineLength(n);
    if (r) Message.Set(Data.Message.Length(), Data.Message.Data());
    else maxLineLength_ = std::clamp<std::int32_t>(n, 1, 65536);
    return r;
  }
  if (setting.Is("InBufferSize")) {
    if (q) return AnswerNumber(Data.InBufferSize, result);
    return Data.SetInBufferSize(ConfigValueInt(value));
  }
  if (setting.Is("OutBufferSize")) {
    if (q) return AnswerNumber(Data.OutBufferSize, result);
    return Data.SetOutBufferSize(ConfigValueInt(value));
  }
  return CIPPortMsg::Config(setting, result);
}

// ---------------------------------------------------------------------------
// Commands and replies

int CFTP::SendCommand(const char* command, const char* argument) {
  struct Depth {
    CFTP& f;
    int depth;
    explicit Depth(CFTP& o) : f(o), depth(++o.sendDepth_) {}
    ~Depth() {
      if (--f.sendDepth_ == 0) f.abortedUpTo_ = 0;
    }
  } scope(*this);
  const bool isAbort = command && std::strcmp(command, "ABOR") == 0;
  bool skipTransferReply = isAbort && abortReadsTransferReply_;
  abortReadsTransferReply_ = false;
  if (command) {
    DynStr trail;
    int r = trail.AppendText(command);
    if (!r && argument && *argument) {
      r = trail.AppendChar(' ');
      if (!r) r = trail.AppendText(argument);
    }
    if (r) return r;
    FirePITrail(0, trail.Data());
  }
  if (command && *command && (HasLineBreak(command) || HasLineBreak(argument)))
    return SendLine(command, argument, "\r\n");  // refused before anything is sent
  AbortReplyBound bound(*this, isAbort);
  replyOwed_ = true;
  int r = SendLine(command, argument, "\r\n");
  FtpReplyReader reader(isAbort, skipTransferReply);
  std::string lastFinal;
  for (;;) {
    if (r) return isAbort ? EndAbortReplies(reader.Verdict(), lastFinal, r, bound.Expired()) : r;
    // An Abort from a handler inside this wait has read the replies: this command
    // reads no further line.
    if (abortedUpTo_ >= scope.depth) break;
    WaitingForReply = false;
    PauseReading();
    // The line is copied: a handler of the trail may run commands of its own.
    std::string line(Reply.Data(), Reply.Length());
    FirePITrail(1, line.c_str());
    if (abortedUpTo_ >= scope.depth) break;
    if (commandOut_ && !line.empty() && line[0] == '1') {
      // The server took the transfer command: the data connection's handshake may go
      // (the server waits for it only now), and an upload may be fed.
      if (uploadOwed_) feedUpload_ = true;
      Data.StartHeldTls();
    }
    const int finals = reader.Finals();
    const FtpReplyReader::Step step = reader.Take(line.data(), line.size());
    if (reader.Finals() != finals) lastFinal = line;
    switch (step) {
      case FtpReplyReader::kNextLine:
        r = WaitLine();
        continue;
      case FtpReplyReader::kSuccess:
        replyOwed_ = false;
        Message.Clear();
        return 0;
      case FtpReplyReader::kFailure:
        replyOwed_ = false;
        // 421: the server is closing the control connection. It is closed here at
        // once, so that the next action logs on again instead of talking to it.
        if (line.compare(0, 3, "421") == 0) Connect(false, 0);
        Message.Set(static_cast<std::uint32_t>(line.size()), line.data());
        return ftp_error::kReply;
    }
  }
  Message.SetText("Interrupted");
  return core_error::kInterrupted;
}

int CFTP::EndAbortReplies(FtpReplyReader::Step verdict, const std::string& lastFinal, int result, bool expired) {
  // What is still to come would answer the next command: the session ends here, and
  // the next action logs on again.
  replyOwed_ = false;
  if (IsConnected()) Connect(false, 0);
  if (verdict == FtpReplyReader::kFailure) {
    Message.Set(static_cast<std::uint32_t>(lastFinal.size()), lastFinal.data());
    return ftp_error::kReply;
  }
  // The transfer is cut off either way; only an interrupt or a lost connection before
  // any answer is reported.
  if (verdict == FtpReplyReader::kSuccess || expired) {
    Message.Clear();
    return 0;
  }
  return result;
}

FtpReplyReader::Step FtpReplyReader::Take(const char* line, std::size_t n) {
  if (multiLine_) {
    // Only the same code followed by a blank, or alone, ends a multi-line reply.
    if (n < 3 || std::memcmp(line, expected_, 3) != 0 || (n > 3 && line[3] != ' ')) return kNextLine;
    multiLine_ = false;
  } else if (n > 3 && line[3] == '-') {
    std::memcpy(expected_, line, 3);
    multiLine_ = true;
    return kNextLine;
  }
  const char c = n ? line[0] : 0;
  if (c == '1') return kNextLine;
  const bool good = c == '2' || c == '3';
  if (!isAbort_) return good ? kSuccess : kFailure;
  const bool aborted = n >= 3 && c == '4' && line[1] == '2' && line[2] == '6';
  verdict_ = good || aborted ? kSuccess : kFailure;
  ++finals_;
  if (finals_ >= 2 || (finals_ >= owed_ && !aborted)) return verdict_;
  return kNextLine;
}

int CFTP::ConnectServer() {
  Message.Clear();
  std::uint8_t mode = SSLStartMode;
  if (mode == sslAutomatic) mode = RemotePort == 21 ? sslExplicit : sslImplicit;
  // The data connections resume this connection's own session, not the newest one
  // of another session with the same server (whose server process would refuse it).
  char group[48];
  std::snprintf(group, sizeof group, "ftp control %p", static_cast<void*>(this));
  if (TLSSessionGroup.SetText(group)) return core_error::kOutOfMemory;
  if (mode == sslImplicit) SetTLSMode(true);
  else if (mode == sslExplicit || mode == sslNone) SetTLSMode(false);
  replyOwed_ = false;
  int r = ConnectAndWait();
  if (!r) r = SendCommand(nullptr, nullptr);
  if (r || mode != sslExplicit) return r;
  r = SendCommand(UseOldAUTHSSL ? "AUTH SSL" : "AUTH TLS", nullptr);
  if (!r) r = StartTLS();
  if (!r && !UseOldAUTHSSL) r = SendCommand("PBSZ", "0");
  if (!r && !UseOldAUTHSSL) r = SendCommand("PROT", "P");
  if (r && Socket != msg::INVALID_SOCKET) {
    // TLS was asked and not had: the connection ends here, so that no log-on ever
    // goes over it in clear (or with its data unprotected).
    const std::string text(Message.Data(), Message.Length());
    Connect(false, 0);
    Message.Set(static_cast<std::uint32_t>(text.size()), text.data());
  }
  return r;
}

bool CFTP::TlsAsked() const {
  return SSLStartMode == sslAutomatic || SSLStartMode == sslImplicit || SSLStartMode == sslExplicit;
}

bool CFTP::ControlConnectionUp() {
  // A server that closed the control connection while no command waited (an idle
  // time-out with its 421, a plain close) is seen here: with reading paused, its
  // close would otherwise wait unread behind its last bytes, and the next command
  // would go to a connection that is gone.
  if (IsConnected() && CurrentAction == 0 && sendDepth_ == 0 && PeerHasClosed()) Connect(false, 0);
  return IsConnected();
}

int CFTP::BeforeAction(int) { return 0; }

int CFTP::DoAction(int code) {
  Message.Clear();
  if (CurrentAction != 0 && code != kInterrupt && code != kAbort) {
    Message.SetText(kBusyText);
    return ftp_error::kBusy;
  }
  ActionScope scope(*this);
  if (code != kInterrupt && code != kAbort) {
    transferAborted_ = false;
    waitEnd_ = kWaitRunning;
    failedDataReplyEnd_ = 0;
  } else if (CurrentAction != 0 && code == kAbort) {
    transferAborted_ = true;
  }
  BeforeAction(code);
  SetDeadline();
  InterruptRequest = false;
  int r = 0;
  bool run = true;
  if (code != kInterrupt && code != kAbort) ControlConnectionUp();
  if (!IsConnected() && code != kInterrupt && code != kLogon && code != kLogoff) {
    r = DoAction(kLogon);
    if (r == core_error::kInterrupted) return r;
    // The session's own log-on takes it back to the folder it was in: relative
    // names would otherwise land in the log-on folder.
    if (!r && RemotePath.Length() != 0) r = RunAction(kChangeDirectory);
    run = r == 0;
  }
  // Interrupt and Abort run inside another action: it still runs when they return.
  const std::uint8_t outer = CurrentAction;
  if (run) {
    CurrentAction = static_cast<std::uint8_t>(code);
    r = code >= 20 ? 0 : RunAction(code);
  }
  CurrentAction = (code == kInterrupt || code == kAbort) ? outer : 0;
  // An action that Abort ended is interrupted, whatever the abort's closing of the
  // session made its wait report.
  if (r != 0 && transferAborted_ && code != kInterrupt && code != kAbort) r = core_error::kInterrupted;
  if (r != 0 && code != kInterrupt && code != kAbort) DropData();
  if (r == core_error::kInterrupted) {
    const bool up = IsConnected();
    // A reply still owed would answer the next command: the session ends here, and
    // the next action logs on again.
    if (up && replyOwed_ && code != kInterrupt) {
      replyOwed_ = false;
      Connect(false, 0);
    }
    // The label last: closing a TLS session leaves texts of its own. It names what
    // ended the wait: the deadline, or the caller (an Interrupt, an Abort, the window
    // going), whatever the connections did meanwhile.
    Message.SetText(transferAborted_ || waitEnd_ != kWaitDeadline ? "Interrupted" : "Timeout");
  } else {
    if (r != 0 && replyOwed_ && IsConnected()) {
      replyOwed_ = false;
      // The reason stays the action's: closing a TLS session (its close notification
      // goes out as a send) leaves texts of its own, or none.
      const std::string reason(Message.Data(), Message.Length());
      Connect(false, 0);
      Message.Set(static_cast<std::uint32_t>(reason.size()), reason.data());
    }
    Reserved();
  }
  return r;
}

int CFTP::RunAction(int code) {
  switch (code) {
    case kInterrupt:
      return Interrupt();
    case kAbort:
      return Abort();
    case kLogon:
      return Logon();
    case kLogoff:
      return Logoff();
    case kDownload:
      return Download();
    case kUpload:
    case kAppend:
    case kStoreUnique:
      return Upload(code);
    case kDeleteFile:
      return SendCommand("DELE", RemoteFile.Data());
    case kRenameFile: {
      int r = SendCommand("RNFR", RemoteFile.Data());
      return r ? r : SendCommand("RNTO", RenameTarget.Data());
    }
    case kListDirectory:
    case kListDirectoryLong:
      return List(code);
    case kMakeDirectory:
      return SendCommand("MKD", RemoteFile.Data());
    case kRemoveDirectory:
      return SendCommand("RMD", RemoteFile.Data());
    case kTypeA:
    case kTypeI: {
      int r = SendCommand("TYPE", code == kTypeA ? "A" : "I");
      if (!r) TransferType = code == kTypeA ? tmASCII : tmBinary;
      return r;
    }
    case kChangeDirectory:
      if (std::strcmp(RemotePath.Data(), "..") == 0) return SendCommand("CDUP", nullptr);
      return SendCommand("CWD", RemotePath.Data());
    case kRawCommand:
      return SendCommand(Command.Data(), nullptr);
    case kSize:
      return SendCommand("SIZE", RemoteFile.Data());
    case kMdtm:
      return SendCommand("MDTM", RemoteFile.Data());
    default:
      return 0;
  }
}

int CFTP::Logon() {
  // A client certificate the settings ask for but that could not be loaded (a wrong
  // PFX password, say) fails the log-on with its reason: going on without it would
  // leave the server to refuse a session with no word of why.
  if (ClientCertFailure != 0 && TlsAsked()) {
    Message.Set(ClientCertFailureText.Length(), ClientCertFailureText.Data());
    return ClientCertFailure;
  }
  int r = 0;
  // Where TLS is asked, the log-on goes over TLS only: a connection made in clear
  // (Connected set while TLS was off) is made anew.
  if (IsConnected() && TlsAsked() && !TLSEnabled) Connect(false, 0);
  if (!IsConnected()) {
    FirePITrail(2, "Connecting to FTP server.");
    SetKeepAlive(true);
    TLSAlertText.Clear();
    if (!IsConnected()) r = ConnectServer();
    if (r && !IsConnected() && TLSAlertText.Length() != 0) {
      // The server ended the TLS session with an alert (one that requires a client
      // certificate says so): that is the reason, not the reset or close that followed.
      Message.Set(TLSAlertText.Length(), TLSAlertText.Data());
      r = tls_error::kHandshake;
    }
  }
  if (!r && User.Length()) r = SendCommand("USER", User.Data());
  if (!r && Password.Length()) r = SendCommand("PASS", Password.Data());
  if (!r && Account.Length()) r = SendCommand("ACCT", Account.Data());
  if (r) return r;
  CurrentAction = 0;
  // A session whose type was refused would move files in whatever type the server is
  // in (ASCII changes the bytes of a binary file): it is no session, and the next
  // action logs on again instead of using it.
  r = SetTransferType(TransferType);
  if (r && IsConnected()) {
    const std::string reason = Message.Data();  // closing a TLS session leaves texts of its own
    Connect(false, 0);
    Message.SetText(reason.c_str());
  }
  return r;
}

int CFTP::Logoff() {
  if (!IsConnected()) return 0;
  int r = SendCommand("QUIT", nullptr);
  replyOwed_ = false;
  // A server that hangs up instead of answering QUIT has logged off all the same.
  if (r == 0 || r == core_error::kInterrupted || !IsConnected()) {
    Connect(false, 0);
    return 0;
  }
  FirePITrail(2, "Forcing disconnection from FTP server.");
  Connect(false, 0);
  return r;
}

int CFTP::Abort() {
  // The transfer command below, when one waits, owes its final reply before ABOR's.
  if (sendDepth_ > 0) {
    abortedUpTo_ = sendDepth_;
    abortReadsTransferReply_ = replyOwed_;
  }
  if (!TLSEnabled) {
    // Telnet IP and the synch (DM marked urgent). Under TLS the marked byte would sit
    // inside a record, and a server that does not read urgent data inline drops it,
    // breaking the session: there ABOR goes in band alone.
    SetOOBInline(true);
    static const char synch[4] = {'\xff', '\xf4', '\xff', '\xf2'};
    Encrypt(synch, 4, MSG_OOB);
  }
  DropData();
  return SendCommand("ABOR", nullptr);
}

// ---------------------------------------------------------------------------
// Transfers

const char* CFTP::DataLocalFile() {
  return Data.Mode == CDataInterface::kDownload ? downloadTarget_.Data() : LocalFile.Data();
}

void CFTP::DropData() {
  Data.CloseListener();
  Data.CloseLocalFile();
  if (Data.Socket == msg::INVALID_SOCKET) {
    Data.TLSState = 0;
    return;
  }
  Data.SetAcceptData(false);
  const bool linger = Data.Linger;
  Data.SetLinger(false);
  Data.TLSState = 0;  // no close_notify: the transfer did not end well
  // Closed now, also from a handler inside the data connection's own receive loop
  // (which ends when it finds the socket gone): an Abort from a Transfer handler
  // must not leave the server blocked writing to a connection nobody reads.
  Data.Receiving = false;
  Data.CAsyncIPPort::Connect(false);
  Data.Linger = linger;
}

void CFTP::PumpMessages() {
  for (int i = 0; i < 100; ++i) Wait(0, Window);
}

int CFTP::AfterTransfer() {
  while (Data.Socket != msg::INVALID_SOCKET && !transferAborted_) {
    if (!Wait(10, Window)) return core_error::kInterrupted;
  }
  if (!transferAborted_) PumpMessages();
  if (transferAborted_) {
    Message.SetText("Interrupted");
    return core_error::kInterrupted;
  }
  return 0;
}

bool CFTP::AwaitDataEnd() {
  // What ends this wait is the data connection, not the clock of a loaded machine. The
  // action's deadline (which may pass just now: the action has failed already) does not
  // end it. Its time limit counts the wait's own steps as well as the time: a client
  // held up (a busy machine, a window repainting) gives the server's close as many
  // chances as one that was not. Once the system knows the connection ended, its notice
  // is handled however late the wait gets to it. A hard bound stays for a notice that
  // never comes.
  constexpr std::uint32_t kStepMs = 10;
  const std::int32_t limit = TimeoutMs > 0 && TimeoutMs < kAbortReplyMs ? TimeoutMs : kAbortReplyMs;
  const std::uint64_t start = msg::GetTickCount64();
  const std::uint64_t end = start + static_cast<std::uint64_t>(limit);
  const std::uint64_t hardEnd = start + 10 * static_cast<std::uint64_t>(limit);
  const std::uint64_t deadline = std::exchange(Deadline, 0);
  for (std::uint64_t steps = 0; Data.Socket != msg::INVALID_SOCKET && Data.ConnectionError() == 0; ++steps) {
    const std::uint64_t now = msg::GetTickCount64();
    const bool limitPassed = now >= end && steps * kStepMs >= static_cast<std::uint64_t>(limit);
    if (now >= hardEnd || (limitPassed && !Data.PeerHasClosed())) break;
    if (!Wait(kStepMs, Window)) break;  // the caller's interrupt
  }
  Deadline = deadline;
  return Data.ConnectionError() != 0;
}

int CFTP::LocalFileResult(int code) {
  if (const char* text = LocalFileText(code)) Message.SetText(text);
  return code;
}

int CFTP::Transfer(const char* command) {
  // An upload is fed only once the server took its command (its "125" or "150"): a
  // server that connects at PORT, or one slow to answer, would otherwise see the
  // file end before it began to store it.
  uploadOwed_ = Data.Mode == CDataInterface::kUpload;
  commandOut_ = true;
  int r = SendCommand(command, RemoteFile.Data());
  uploadOwed_ = feedUpload_ = false;
  commandOut_ = false;
  // A server that answered with its final reply alone still gets the handshake it
  // may wait for; after a refusal the connection is dropped.
  if (r == 0) Data.StartHeldTls();
  else Data.HoldTlsStart = false;
  if (r == 0) r = AfterTransfer();
  // The server left a failed data connection unanswered within the short wait for
  // its reply: the failure is the result, not a time-out.
  const bool unanswered = r == core_error::kInterrupted && failedDataReplyEnd_ != 0 &&
                          waitEnd_ == kWaitDeadline && !transferAborted_;
  if (r == core_error::kInterrupted && !unanswered) return r;
  // The server hung up without a reply (a socket error, not one of its replies, which
  // says more and stands): the transfer's data connection goes with it, its close
  // notice a moment behind the control connection's. How it ended says why the
  // transfer failed (a reset of a stalled upload), not the control connection's close.
  const bool hungUp = r >= 10000 && !IsConnected() && AwaitDataEnd();
  if (Data.LocalFileError() != 0) {
    // A download that could not be written failed, whatever the server said. Where the
    // local disk refused its bytes, the text names the file (the one downloaded where
    // LocalFile is a download's staging name) and the system's reason (a full disk
    // reads as one, not as a failed transfer).
    const int code = LocalFileResult(Data.LocalFileError());
    if (Data.LocalFileErrno() != 0) {
      const std::string text = "Error writing " + platform::DownloadFileText(LocalFile.Data(), RemoteFile.Data()) +
                               " to the local disk: " + std::strerror(Data.LocalFileErrno());
      Message.SetText(text.c_str());
    }
    return code;
  }
  if ((r == 0 || unanswered || hungUp) && Data.ConnectionError() != 0) {
    // The data connection failed: what went over it may be cut short, whatever the
    // server said (its refusal, when it refused, says more and stands).
    Message.SetText(Data.ConnectionErrorText());
    return Data.ConnectionError();
  }
  if (r >= 10000 && Message.Length() == 0) ErrorText(r);  // a socket error of the upload's sends
  return r;
}

int CFTP::Download() {
  if (!Overwrite && LocalFile.Length() != 0) {
    int fd = ::open(LocalFile.Data(), O_RDONLY | O_CLOEXEC);
    if (fd != -1) {
      ::close(fd);
      Message.SetText("LocalFile already exists and Overwrite is False.");
      return ftp_error::kLocalExists;
    }
  }
  // A download from the start goes to a staging file beside LocalFile (a fresh name of
  // fixed length, so any name a folder holds can be downloaded to) and replaces
  // LocalFile only when it is complete; a resume, or a device such as /dev/null, is
  // written in place. Whether LocalFile is a device is asked of the file opened for the data,
  // so the answer holds for what is written to, whatever the name leads to later.
  partial_ = false;
  int direct = -1;
  if (LocalFile.Length() != 0) {
    direct = ::open(LocalFile.Data(), O_WRONLY | O_CLOEXEC);
    struct stat st{};
    const bool device = direct != -1 && ::fstat(direct, &st) == 0 && !S_ISREG(st.st_mode);
    partial_ = !device && ConfigValueInt2(StartByte.Data()) == 0;
    if (partial_ && direct != -1) ::close(std::exchange(direct, -1));
    if (!partial_ && downloadTarget_.SetText(LocalFile.Data())) {
      if (direct != -1) ::close(direct);
      return core_error::kOutOfMemory;
    }
  }
  int staged = -1;
  int held = -1;  // the partial file, held open until it is in LocalFile's place
  if (LocalFile.Length() != 0) {
    // A file that cannot be written fails here, before the server starts sending. The
    // partial file is always a new one of ours, created exclusively under its fresh
    // name: never written through a link. What is opened here stays open for the
    // data, which never opens a name again (the name may lead elsewhere by the time the
    // data starts): the partial file, or LocalFile itself for a resume or a device.
    std::string staging;
    const int fd = partial_ ? platform::CreateDownloadStagingFile(LocalFile.Data(), staging) : direct;
    if (fd == -1) return LocalFileResult(4);
    if (partial_ && downloadTarget_.SetText(staging.c_str())) {
      ::close(fd);
      ::unlink(staging.c_str());
      return core_error::kOutOfMemory;
    }
    if (partial_ && (held = ::fcntl(fd, F_DUPFD_CLOEXEC, 0)) == -1) {
      ::close(fd);
      ::unlink(downloadTarget_.Data());
      return LocalFileResult(4);
    }
    staged = fd;
  }
  Data.SetMode(LocalFile.Length() != 0 ? CDataInterface::kDownload : CDataInterface::kToEvent);
  Data.StageLocalFile(staged);
  int r = OpenDataChannel();
  if (!r && StartByte.Length()) r = SendCommand("REST", StartByte.Data());
  if (!r) r = Transfer("RETR");
  Data.CloseLocalFile();
  Data.SetMode(0);
  if (partial_) {
    // Only the file the data went to takes LocalFile's place, not what else may have
    // been put under its name meanwhile.
    if (r == 0 && platform::CommitStagingFile(downloadTarget_.Data(), LocalFile.Data(), held))
      r = LocalFileResult(4);
    ::close(held);
    if (r != 0) ::unlink(downloadTarget_.Data());
  }
  return r;
}

int CFTP::Upload(int code) {
  if (code != kStoreUnique && RemoteFile.Length() == 0) {
    Message.SetText("Please specify a remote file for upload.");
    return ftp_error::kNoRemoteFile;
  }
  if (LocalFile.Length() == 0) {
    Message.SetText("Please specify a local file for upload.");
    return ftp_error::kNoLocalFile;
  }
  int fd = ::open(LocalFile.Data(), O_RDONLY | O_CLOEXEC);
  if (fd == -1) {
    Message.SetText("Can't open LocalFile for reading.");
    return ftp_error::kNoLocalFile;
  }
  ::close(fd);
  Data.SetMode(CDataInterface::kUpload);
  int r = OpenDataChannel();
  if (!r && StartByte.Length()) r = SendCommand("REST", StartByte.Data());
  if (!r) r = Transfer(code == kUpload ? "STOR" : code == kAppend ? "APPE" : "STOU");
  if (r == ftp_error::kLocalRead && Data.Message.Length())
    Message.Set(Data.Message.Length(), Data.Message.Data());
  else if (r != 0 && Message.Length() == 0)
    LocalFileResult(r);
  Data.CloseLocalFile();
  Data.SetMode(0);
  return r;
}

int CFTP::List(int code) {
  Data.SetMode(code == kListDirectory ? CDataInterface::kNameList : CDataInterface::kFullList);
  int r = OpenDataChannel();
  if (!r) r = Transfer(code == kListDirectory ? "NLST" : "LIST");
  Data.SetMode(0);
  return r;
}

void CFTP::PrepareDataTLS() {
  Data.ProviderName.Set(ProviderName.Length(), ProviderName.Data());
  Data.SetTLSMode(SSLStartMode != sslNone);
  Data.SSLEnabledProtocols = SSLEnabledProtocols;
  // The same server name and session group as the control connection: its session is
  // resumed, in passive and in active mode.
  Data.TLSServerName.Set(TLSServerName.Length(), TLSServerName.Data());
  Data.TLSSessionGroup.Set(TLSSessionGroup.Length(), TLSSessionGroup.Data());
  // The server is accepted when it shows the control connection's certificate,
  // although the data connection's host is an address.
  if (SSLServerCert.Length() != 0) Data.SetSSLAcceptServerCert(SSLServerCert.Data(), SSLServerCert.Length());
  // The client certificate goes with it: a server may ask for it there too, and only
  // the same certificate resumes the control connection's session.
  Data.SetSSLCert(ClientCert, true);
}

int CFTP::OpenDataChannel() {
  DropData();
  // Through a proxy the server cannot reach us: data connections stay passive.
  if (Passive || Firewall.FirewallType != fwNone) return OpenPassive();
  PrepareDataTLS();
  // The server connects at PORT; our handshake waits for the command's preliminary reply.
  Data.HoldTls();
  int r = Data.Listen(0);
  DynStr argument;
  if (!r) r = Data.PortArgument(argument, Socket);
  if (r) {
    ErrorText(r);
    return r;
  }
  return SendCommand("PORT", argument.Data());
}

int CFTP::UnexpectedReply() {
  FireError(ftp_error::kReply, "Unexpected server reply.");
  // The error names the reply, as every other 141 does.
  Message.Set(Reply.Length(), Reply.Data());
  return ftp_error::kReply;
}

int CFTP::OpenPassive() {
  if (IsConnected()) Data.ResolveHost(LocalHost());
  PrepareDataTLS();
  int r = SendCommand(UseEPSV ? "EPSV" : "PASV", nullptr);
  if (r) return r;
  const char* reply = Reply.Data();
  if (std::strncmp(reply, UseEPSV ? "229" : "227", 3) != 0 || !std::strchr(reply, '(')) return UnexpectedReply();
  if (Firewall.FirewallType != fwNone) {
    Data.Firewall.FirewallAddress = Firewall.FirewallAddress;
    Data.Firewall.SetFirewallType(Firewall.FirewallType);
    Data.Firewall.FirewallPort = Firewall.FirewallPort;
    Data.Firewall.SetFirewallUser(Firewall.FirewallUser.Data());
    Data.Firewall.SetFirewallPassword(Firewall.FirewallPassword.Data());
  } else {
    Data.Firewall.SetFirewallType(fwNone);
  }
  const char* p = reply + 3;
  while (*p && !(*p >= '0' && *p <= '9')) ++p;
  long port = 0;
  if (UseEPSV) {
    port = ReadNumber(p);
  } else {
    // Only the port is taken from the reply: the data goes to the server we talk to,
    // whatever address the reply names.
    long n[6];
    for (long& v : n) {
      v = ReadNumber(p);
      if (v < 0 || v > 255) return UnexpectedReply();
    }
    port = n[4] * 256 + n[5];
  }
  if (port <= 0 || port > 65535) return UnexpectedReply();
  // The control connection's peer: its address, or through a proxy its host name.
  std::string host = GetRemoteHost();
  if ((r = Data.SetRemoteHost(host.c_str())) != 0 || (r = Data.SetRemotePort(static_cast<std::int32_t>(port))) != 0) {
    Message.Set(Data.Message.Length(), Data.Message.Data());
    return r;
  }
  // Connected now, but the handshake waits for the transfer command's preliminary
  // reply: a server may take one that comes first for a broken connection.
  Data.HoldTls();
  r = Data.Connect(true, 0);
  if (r == 0) return 0;
  FireError(r, "Could not open a connection bound to a specific interface, trying INADDR_ANY");
  r = Data.ResolveHost("");
  if (!r) r = Data.Connect(true, 0);
  if (r) Message.Set(Data.Message.Length(), Data.Message.Data());
  return r;
}

int CFTP::OnWaitStep() {
  if (!feedUpload_ || Data.Mode != CDataInterface::kUpload) return 0;
  return Data.SendFileBlocks(30);
}

int CFTP::Wait(std::uint32_t ms, msg::HWND window) {
  if (commandOut_ && (Data.ConnectionError() != 0 || Data.LocalFileError() != 0)) {
    // The data connection failed while its transfer's reply is awaited. A server
    // answers that at once; one that stays silent must not hold the action until
    // its time-out: the reply is waited for a short while, whatever moves the deadline.
    if (failedDataReplyEnd_ == 0) {
      const std::int32_t limit = TimeoutMs > 0 && TimeoutMs < kAbortReplyMs ? TimeoutMs : kAbortReplyMs;
      failedDataReplyEnd_ = msg::GetTickCount64() + static_cast<std::uint64_t>(limit);
    }
    if (Deadline == 0 || Deadline > failedDataReplyEnd_) Deadline = failedDataReplyEnd_;
  }
  const int r = CIPPortMsg::Wait(ms, window);
  if (r == 0 && waitEnd_ != kWaitInterrupted) {
    // The wait step's own text says why it ended (the caller's interrupt wins).
    const char* text = Message.Data();
    if (std::strcmp(text, "Interrupted.") == 0) {
      waitEnd_ = kWaitInterrupted;
    } else if (waitEnd_ == kWaitRunning) {
      const bool late = Deadline != 0 && msg::GetTickCount64() > Deadline;
      waitEnd_ = late && std::strcmp(text, "Timeout.") == 0 ? kWaitDeadline : kWaitClosed;
    }
  }
  return r;
}

// ---------------------------------------------------------------------------
// Folder, type, status

const char* CFTP::GetCurrentDirectory() {
  RemotePath.Clear();
  if (!IsConnected() || SendCommand("PWD", nullptr) != 0) return RemotePath.Data();
  char* reply = Reply.Data();
  char* open = std::strchr(reply, '"');
  if (!open) return RemotePath.Data();
  char* close = std::strchr(open + 1, '"');
  const std::uint32_t n = close ? static_cast<std::uint32_t>(close - open - 1) : static_cast<std::uint32_t>(std::strlen(open + 1));
  RemotePath.Set(n, open + 1);
  if (close) Reply.Set(static_cast<std::uint32_t>(close - reply));
  return RemotePath.Data();
}

int CFTP::ChangeDirectory(const char* path) {
  Message.Clear();
  if (CurrentAction != 0) {
    Message.SetText(kBusyText);
    return ftp_error::kBusy;
  }
  if (RemotePath.SetText(path)) return core_error::kOutOfMemory;
  return IsConnected() ? DoAction(kChangeDirectory) : 0;
}

int CFTP::SetTransferType(int type) {
  Message.Clear();
  if (CurrentAction != 0) {
    Message.SetText(kBusyText);
    return ftp_error::kBusy;
  }
  if (IsConnected() && (type == tmASCII || type == tmBinary)) return DoAction(type == tmASCII ? kTypeA : kTypeI);
  TransferType = static_cast<std::uint8_t>(type);
  return 0;
}

int CFTP::FireConnected(int code, const char* text) {
  if (code == 0) return FirePITrail(2, "Connected.");
  char buffer[124];
  std::snprintf(buffer, sizeof buffer, "Failed to connect: %s", text ? text : "");
  FireError(ftp_error::kConnection, buffer);
  return 0;
}

int CFTP::FireDisconnected(int code, const char* text) {
  if (code == 0) return FirePITrail(2, "Disconnected.");
  char buffer[124];
  std::snprintf(buffer, sizeof buffer, "Disconnected: %s", text ? text : "");
  FireError(ftp_error::kConnection, buffer);
  return 0;
}

int CFTP::FireError(int, const char*) { return 0; }
int CFTP::FireConnectionStatus(const char*, int, const char*) { return 0; }
int CFTP::FireSSLStatus(const char*) { return 0; }
int CFTP::FireSSLServerAuthentication(const char*, std::int32_t, const char*, const char*, const char*, bool*) {
  return 0;
}
int CFTP::FireDirList(const char*, const char*, bool, std::int32_t, const char*) { return 0; }
int CFTP::FireEndTransfer() { return 0; }
int CFTP::FirePITrail(int, const char*) { return 0; }
int CFTP::FireStartTransfer() { return 0; }
int CFTP::FireTransfer(std::int32_t, const char*, std::int32_t) { return 0; }
