// The SMTP client core of the mail sender: one connection to a mail server, the
// fields of one message, the command and reply exchange, the greeting with EHLO or
// HELO, TLS (implicit, or explicit after STARTTLS), AUTH LOGIN and AUTH CRAM-MD5,
// the mail transaction, EXPN, VRFY, raw commands and QUIT. Every operation that
// talks to the server runs through DoAction. The same transaction can write its
// command lines into a queue file instead, which is replayed later (MailQueue.cpp);
// the header block of the message is built in MailHeaders.cpp.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "net/core/DynStr.h"
#include "net/core/IPPortMsg.h"
#include "net/core/Streams.h"
#include "net/tls/TlsSession.h"

namespace smtp_error {
inline constexpr int kReply = 161;          // the server's reply line
inline constexpr int kConnection = 162;     // "Failed to connect: ", "Disconnected " (events only)
inline constexpr int kNoSender = 164;       // "Please specify a sender (From)."
inline constexpr int kNoRecipient = 165;    // "Please specify a recipient (To)."
inline constexpr int kBusy = 166;           // "Busy performing current action."
inline constexpr int kQueueFile = 302;      // queue files; also "Can't open file for reading."
inline constexpr int kHeaderValue = 10022;  // "A header value may not contain CR or LF."
}  // namespace smtp_error

inline constexpr char kBusyText[] = "Busy performing current action.";

enum TSensitivity { esUnspecified, esPersonal, esPrivate, esCompanyConfidential };
enum TImportance { miUnspecified, miHigh, miNormal, miLow };
enum TPriority { epUnspecified, epNormal, epUrgent, epNonUrgent };
enum TAuthMechanism { amUserPassword, amCRAMMD5 };

class CSMTP : public CIPPortMsgPlusFile {
 public:
  enum ActionCode {
    kInterrupt = 0,
    kConnect = 1,
    kDisconnect = 2,
    kSendMail = 3,
    kResetHeaders = 4,
    kExpand = 5,
    kVerify = 6,
    kSendSaml = 7,
    kSendSoml = 8,
    kSendSend = 9,
    kRawCommand = 10,
  };

  CSMTP();
  ~CSMTP() override;

  // Run once after construction; false when the connection could not be set up.
  bool Init();

  int Config(ConfigSetting& setting, const char** result) override;
  int FireConnected(int code, const char* text) override;
  int FireDisconnected(int code, const char* text) override;
  int OnUploadProgress(std::uint32_t sent) override;

  // Called with the code before every action; 0.
  virtual int BeforeAction(int code);
  // The events of the mail sender; they do nothing here and reach a component
  // through the overrides of its core class.
  virtual int FireEndTransfer();
  virtual int FireExpandLine(const char* text);
  virtual int FirePITrail(int direction, const char* text);
  virtual int FireStartTransfer();
  virtual int FireTransfer(int bytes);

  int DoAction(int code);
  // One command line and its reply; with a queue file the line is written there
  // and no reply is read. Without a command only a reply is read.
  int SendCommand(const char* command, const char* argument, CFileStream* queue);
  // The mail transaction of the message fields with the verb MAIL, SAML, SOML or
  // SEND, to the server or into a queue file.
  int SendMessage(const char* verb, CFileStream* queue);
  // MessageBody := the text (ISO-2022-JP in CharsetMode 1), dot-stuffed.
  int SendText(const char* text, std::uint32_t length);

  // Header block and generated values (MailHeaders.cpp).
  int BuildHeaders();
  const char* MessageDateValue();
  const char* MessageIdValue();
  // Refuses header values that would end the header block early: 10022.
  int CheckHeaderValues();

  // Queue files (MailQueue.cpp).
  int WriteQueueFile(const char* folder, DynStr& name);
  int ProcessQueueFolder(const char* folder);
  int SendQueuedFile(const char* path);

  std::uint8_t CurrentAction = 0;
  bool SendingData = false;
  std::uint16_t MaxHeaderLength = 72;
  DynStrJRFC822 From;
  DynStrJRFC822 SendTo;
  DynStrJRFC822 Cc;
  DynStrJRFC822 BCc;
  DynStrJRFC822 ReplyTo;
  DynStrJRFC822 Subject;
  DynStrRFC822 MessageDate;
  DynStr MessageId;
  DynStr MessageFile;
  DynStr20 Hello;
  DynStr20 ReturnPath;
  DynStr Command;
  DynStr User;
  DynStr Password;
  DynStr CommandLine;
  DynStr QueueFileName;
  bool KeepQueue = false;
  std::int32_t Sensitivity = esUnspecified;
  std::int32_t Importance = miUnspecified;
  std::int32_t Priority = epUnspecified;
  DynStr ReadReceiptTo;
  DynStr DeliveryNotificationTo;
  DynStr HeaderBlock;
  std::int32_t AuthMechanism = amUserPassword;
  DynStr OtherHeaders;
  DynStr MessageBody;

 protected:
  // Turns bare CR and bare LF into CR LF and doubles a "." that starts a line, so
  // that nothing inside the message data can end it early. The state carries from
  // one piece to the next.
  struct DataStuffer {
    bool lineStart = true;
    bool afterCR = false;
    int Append(DynStr& out, const char* bytes, std::uint32_t count);
  };
  // The interrupt request of the running action: raised by action 0, kept until the
  // outermost action ends.
  bool Interrupting() const { return interruptRaised_; }
  int InterruptedResult();

 private:
  int ConnectServer();
  int Greet();
  int GreetAndStartTLS();
  int SendHello();
  int Authenticate();
  int SendRecipients(const DynStr& list, bool fatal, CFileStream* queue);
  int SendFile(const char* name, CFileStream* queue, DataStuffer& stuffer);
  int SendData(const char* bytes, std::uint32_t count, CFileStream* queue);
  int ResetHeaders();
  void PumpMessages();
  int ExamineReply();

  int actionDepth_ = 0;
  bool interruptRaised_ = false;
  // The next command line is a secret: its trail shows stars.
  bool hideNextCommand_ = false;

 protected:
  // Stand in for the addresses of the object and of its working buffer in
  // generated names.
  std::uint32_t objectNumber_;
  std::uint32_t bufferNumber_;
};

// Writes all bytes to a file descriptor; false on failure.
bool WriteAllTo(int fd, const char* bytes, std::size_t count);

// What one reply line says: a continuation ("250-..."), a preliminary reply
// ("1yz"), acceptance ("2yz", "3yz") or refusal (anything else). `text` is what
// follows the code and its separator, "" for lines shorter than five bytes.
enum class ReplyKind { kContinuation, kPreliminary, kAccepted, kRefused };
ReplyKind ClassifyReply(const char* line, std::uint32_t length, const char** text);

// The CRAM-MD5 answer to a "334 <challenge>" line: 161 when the line has no blank
// or no base64 challenge after it, 200 when a string cannot grow.
int CramMd5Response(const char* line, std::uint32_t length, const char* user, const char* secret,
                    DynStrCramMd5& answer);

// Reads a queue file for its replay: command lines first (a line ends at CR, LF,
// CR LF or LF CR; at most 4096 bytes each), then, after "DATA", the rest of the
// file unchanged in pieces.
class QueueFileReader {
 public:
  // 0, 3 when the file cannot be opened, 200 without memory.
  int Open(const char* path);
  // 0 with the next command line; 1 at the end of the file; 6 for a read error,
  // an empty line or a line longer than the buffer.
  int NextCommand(std::string& line);
  // Marks the line just taken as the data command: what follows is data.
  void StartData() { pendingLF_ = crAtEdge_; }
  // 0 with the next piece of data; 1 at the end; 6 for a read error.
  int NextData(const char** bytes, std::uint32_t* length);

 private:
  CBufferedFileStream file_;
  bool crAtEdge_ = false;
  bool pendingLF_ = false;
};

// Walks a recipient list (display names, quoted strings, comments and addresses
// in angle brackets) and calls `each` with every address found; stops at the
// first non-zero result and returns it.
int ForEachRecipient(const char* list, std::uint32_t length,
                     const std::function<int(const char*, std::uint32_t)>& each);
