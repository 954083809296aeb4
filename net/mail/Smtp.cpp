/*
 * Speaks the client side of SMTP: DoAction runs one action at a time, from connecting and signing
 * in to sending a message and QUIT. Commands pass through SendCommand, which sends a line and lets
 * ExamineReply read up to the reply line that decides. SendMessage takes the same steps for a live
 * session and for a queue file, which receives commands and data with no replies to wait for.
 * SendText must prepare the body first, since it goes out as stored, while headers and the message
 * file are dot-stuffed on the way. An interrupt is a flag that the steps check as they go.
 */
#include "net/mail/Smtp.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>

#include "net/core/Encoders.h"
#include "net/mail/MailUtil.h"

namespace {

// SendMessage checks for an interrupt and reports progress between pieces of this size: a body of
// 20000 bytes leaves as 8192, 8192 and 3616.
constexpr std::uint32_t kBodyPiece = 8192;
constexpr std::uint32_t kFileBlock = 16384;
constexpr char kLineBreakText[] = "A command or its argument may not contain CR or LF.";

}  // namespace

// Loops because write() may take only a part of the bytes, and repeats a call that a signal broke
// off. After false, some of the bytes may already be in the file.
bool WriteAllTo(int fd, const char* bytes, std::size_t count) {
  while (count > 0) {
    const ssize_t n = ::write(fd, bytes, count);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes += n;
    count -= static_cast<std::size_t>(n);
  }
  return true;
}

// The dash is tested first: "250-SIZE" and "550-No" are both continuations, and the line without a
// dash decides. After that the first digit counts, so "354 Go" is accepted, while "550 No" and an
// empty line are refused. text points into line, or at an empty string when nothing follows the
// code.
ReplyKind ClassifyReply(const char* line, std::uint32_t length, const char** text) {
  // Lines shorter than four bytes are never read past their end.
  *text = length > 4 ? line + 4 : "";
  if (length >= 4 && line[3] == '-') return ReplyKind::kContinuation;
  if (length >= 1 && line[0] == '1') return ReplyKind::kPreliminary;
  if (length >= 1 && (line[0] == '2' || line[0] == '3')) return ReplyKind::kAccepted;
  return ReplyKind::kRefused;
}

int CramMd5Response(const char* line, std::uint32_t length, const char* user, const char* secret,
                    DynStrCramMd5& answer) {
  const std::string reply(line, length);
  const std::size_t blank = reply.find(' ');
  if (blank == std::string::npos) return smtp_error::kReply;
  DynStrPEM challenge;
  if (challenge.SetText(reply.c_str() + blank + 1) || challenge.Base64Decode()) return core_error::kOutOfMemory;
  if (challenge.Length() == 0) return smtp_error::kReply;
  return CramMd5Answer(reply.c_str(), user, secret, answer);
}

// Walks the list once, with start and end marking the current address; emit skips it while end is
// not past start. In "Ann <a@x>, b@y (home)" the "<" at 4 drops "Ann" by setting both marks to 5,
// ">" closes the address, and the comma emits 3 bytes from 5. The next address spans 11 to 14 and
// is emitted at the end of the list. The callback gets a pointer into list, not terminated, and a
// non-zero result from it stops the scan and is returned.
int ForEachRecipient(const char* list, std::uint32_t length,
                     const std::function<int(const char*, std::uint32_t)>& each) {
  std::uint32_t start = 0, end = 0;
  bool quoted = false, escaped = false, closed = false;
  int depth = 0;
  auto emit = [&]() -> int { return end > start ? each(list + start, end - start) : 0; };
  for (std::uint32_t i = 0; i < length; ++i) {
    const unsigned char c = static_cast<unsigned char>(list[i]);
    if (c == '"') quoted = !quoted;
    if (escaped) {
      escaped = false;
      continue;
    }
    if (c == '\\') {
      escaped = true;
      continue;
    }
    // Comments nest, so depth counts the brackets, and commas inside them do not split the list. A
    // comment after an address closes it; one before it, as in "(work) a@x", moves both marks
    // behind the bracket.
    if (depth > 0) {
      if (c == '(') {
        ++depth;
      } else if (c == ')' && --depth == 0) {
        if (end > start)
          closed = true;
        else
          start = end = i + 1;
      }
      continue;
    }
    if (quoted && c != '"') {
      // Inside a quoted display name "<", ">", "(" and "," are plain text.
      if (c < '!' && start == i)
        start = i + 1;
      else if (!closed)
        end = i + 1;
      continue;
    }
    if (c == '(') {
      depth = 1;
    } else if (c == '<') {
      start = end = i + 1;
      closed = false;
    } else if (c == '>') {
      closed = true;
    } else if (c == ',') {
      if (int rc = emit()) return rc;
      start = end = i + 1;
      closed = false;
    } else if (c < '!' || closed) {
      // A blank ahead of the address moves its start along. A later blank leaves end alone, so
      // trailing blanks stay outside the range.
      if (start == i) start = i + 1;
    } else {
      end = i + 1;
    }
  }
  return emit();
}

// Adds bytes to the end of out as message data: CR, LF and CR LF each become CR LF, and a "." at a
// line start is doubled, so that no data line reads as the final ".". With lineStart set, ".a\n.b"
// gives "..a\r\n..b". Both flags last between calls, so a CR LF split over two blocks still makes
// one line break.
int CSMTP::DataStuffer::Append(DynStr& out, const char* bytes, std::uint32_t count) {
  const std::uint32_t before = out.Length();
  // At most one extra byte for every input byte.
  if (out.Set(before + 2 * count)) return core_error::kOutOfMemory;
  char* p = out.Data() + before;
  for (std::uint32_t i = 0; i < count; ++i) {
    const char c = bytes[i];
    if (c == '\r') {
      *p++ = '\r';
      *p++ = '\n';
      lineStart = true;
      afterCR = true;
      continue;
    }
    if (c == '\n') {
      if (!afterCR) {
        *p++ = '\r';
        *p++ = '\n';
      }
      lineStart = true;
      afterCR = false;
      continue;
    }
    afterCR = false;
    if (lineStart && c == '.') *p++ = '.';
    lineStart = false;
    *p++ = c;
  }
  return out.Set(static_cast<std::uint32_t>(p - out.Data()));
}

CSMTP::CSMTP() : objectNumber_(mail::RandomNumber32()), bufferNumber_(mail::RandomNumber32()) {}

CSMTP::~CSMTP() = default;

bool CSMTP::Init() {
  if (!CIPPortMsg::Init()) return false;
  CurrentAction = 0;
  SendingData = false;
  MaxHeaderLength = 72;
  if (SetEOL("\r\n", 2)) return false;
  if (!PlainFIFO.SetEOL("\r\n", 2)) return false;
  PlainFIFO.SetAnyEOL(true);
  RemotePort = 25;
  // A reply is timed as a whole: lines that do not end it do not restart its wait.
  TrafficMovesDeadline = false;
  Sensitivity = esUnspecified;
  Importance = miUnspecified;
  Priority = epUnspecified;
  KeepQueue = false;
  AuthMechanism = amUserPassword;
  return MessageDate.SetText("*") == 0 && MessageId.SetText("*") == 0;
}

// The hooks here do nothing and answer 0. The first argument of FirePITrail tells what the text
// is: 0 a command going out, 1 a reply line, 2 news of the connection.
int CSMTP::BeforeAction(int) { return 0; }
int CSMTP::FireEndTransfer() { return 0; }
int CSMTP::FireExpandLine(const char*) { return 0; }
int CSMTP::FirePITrail(int, const char*) { return 0; }
int CSMTP::FireStartTransfer() { return 0; }
int CSMTP::FireTransfer(int) { return 0; }

int CSMTP::FireConnected(int code, const char* text) {
  if (code == 0) return FirePITrail(2, "Connected.");
  std::string t = std::string("Failed to connect: ") + (text ? text : "");
  return FireError(smtp_error::kConnection, t.c_str());
}

int CSMTP::FireDisconnected(int code, const char* text) {
  if (code == 0) return FirePITrail(2, "Disconnected.");
  std::string t = std::string("Disconnected ") + (text ? text : "");
  return FireError(smtp_error::kConnection, t.c_str());
}

// Events are fired only while SendingData is set, so commands and headers do not count as
// transferred message data.
int CSMTP::OnUploadProgress(std::uint32_t sent) {
  if (sent != 0 && SendingData) FireTransfer(static_cast<int>(sent));
  // An interrupt asked for from the Transfer event ends the send at once.
  return interruptRaised_ ? core_error::kInterrupted : 0;
}

int CSMTP::InterruptedResult() {
  CCore::Message.SetText("Interrupted.");
  return core_error::kInterrupted;
}

int CSMTP::Config(ConfigSetting& setting, const char** result) {
  Message.Clear();
  if (setting.Is("KeepQueue")) {
    if (setting.Query) return AnswerText(KeepQueue ? "True" : "False", result);
    KeepQueue = ConfigValueFlag(setting.Value.Data());
    return 0;
  }
  if (setting.Is("MaxHeaderLength")) {
    if (setting.Query) return AnswerNumber(MaxHeaderLength, result);
    MaxHeaderLength = static_cast<std::uint16_t>(ConfigValueInt(setting.Value.Data()));
    return 0;
  }
  if (setting.Is("Hello")) {
    if (setting.Query) return AnswerText(Hello.Data(), result);
    return Hello.Set(setting.Value.Length(), setting.Value.Data());
  }
  if (setting.Is("ReturnPath")) {
    if (setting.Query) return AnswerText(ReturnPath.Data(), result);
    return ReturnPath.Set(setting.Value.Length(), setting.Value.Data());
  }
  return CIPPortMsgPlusFile::Config(setting, result);
}

// Expects a line in Reply already and reads on until one decides. Of "250-a" and "250 b" the first
// loops and the second returns 0; during kExpand both texts are passed on. A refusing line becomes
// the error text. An interrupt is checked only between lines, so a verdict that has arrived still
// counts.
int CSMTP::ExamineReply() {
  for (;;) {
    PauseReading();
    FirePITrail(1, Reply.Data());
    const char* text;
    switch (ClassifyReply(Reply.Data(), Reply.Length(), &text)) {
      case ReplyKind::kContinuation:
        if (CurrentAction == kExpand) FireExpandLine(text);
        break;
      case ReplyKind::kPreliminary:
        break;  // the verdict follows
      case ReplyKind::kAccepted:
        if (CurrentAction == kExpand) FireExpandLine(text);
        return 0;
      case ReplyKind::kRefused:
        CCore::Message.Set(Reply.Length(), Reply.Data());
        return smtp_error::kReply;
    }
    if (interruptRaised_) return InterruptedResult();
    if (int rc = WaitLine()) return rc;
  }
}

// Sends one command and waits for the verdict, or appends it to the queue file and returns at
// once. Without a command it goes straight on to a reply, which Greet needs; with a queue it then
// does nothing. CommandLine is a copy for the checks, the trail and the queue, while the network
// gets command and argument through SendLine.
int CSMTP::SendCommand(const char* command, const char* argument, CFileStream* queue) {
  CCore::Message.Clear();
  // Taken and cleared before anything can fail, so the mask covers this command and not a later
  // one.
  const bool secret = hideNextCommand_;
  hideNextCommand_ = false;
  const bool has = command && *command;
  if (has) {
    int rc = CommandLine.SetText(command);
    if (!rc && argument && *argument) {
      rc = CommandLine.AppendChar(' ');
      if (!rc) rc = CommandLine.AppendText(argument);
    }
    if (rc) return SetError(core_error::kOutOfMemory);
    // A line break inside would smuggle a second command to the server (or into
    // the queue file).
    if (std::memchr(CommandLine.Data(), '\r', CommandLine.Length()) ||
        std::memchr(CommandLine.Data(), '\n', CommandLine.Length())) {
      CCore::Message.SetText(kLineBreakText);
      return msg::WSAEINVAL;
    }
    FirePITrail(0, secret ? "********" : CommandLine.Data());
  }
  if (queue) {
    if (!has) return 0;
    if (queue->Handle < 0) return 5;
    if (CommandLine.AppendText("\r\n") || !WriteAllTo(queue->Handle, CommandLine.Data(), CommandLine.Length())) {
      queue->Close();
      CommandLine.Set(CommandLine.Length() >= 2 ? CommandLine.Length() - 2 : 0);
      return 7;
    }
    CommandLine.Set(CommandLine.Length() - 2);
    return 0;
  }
  if (interruptRaised_) return InterruptedResult();
  if (int rc = SendLine(has ? command : nullptr, argument, "\r\n")) return rc;
  return ExamineReply();
}

int CSMTP::SendData(const char* bytes, std::uint32_t count, CFileStream* queue) {
  if (count == 0) return 0;
  if (queue) {
    if (queue->Handle < 0) return 5;
    if (!WriteAllTo(queue->Handle, bytes, count)) {
      queue->Close();
      return 7;
    }
    return 0;
  }
  if (interruptRaised_) return InterruptedResult();
  const int rc = SendAll(bytes, count, true);
  // An interrupt raised during the send wins over the result of SendAll, even over success, so
  // that the caller stops.
  if (rc == core_error::kInterrupted || interruptRaised_) return InterruptedResult();
  return rc;
}

// Replaces MessageBody with the text in its final form, converted to JIS when CharsetMode is 1 and
// then stuffed, because stuffing must see the bytes that really go out. SendMessage sends the
// result unchanged, so a body stored in another way would lack the doubled dots.
int CSMTP::SendText(const char* text, std::uint32_t length) {
  MessageBody.Clear();
  if (!text || length == 0) return 0;
  DataStuffer stuffer;
  if (CharsetMode == 1) {
    DynStrJ jis;
    const std::string copy(text, length);
    if (int rc = jis.ToJIS(copy.c_str())) return SetError(rc);
    return stuffer.Append(MessageBody, jis.Data(), jis.Length()) ? SetError(core_error::kOutOfMemory) : 0;
  }
  return stuffer.Append(MessageBody, text, length) ? SetError(core_error::kOutOfMemory) : 0;
}

int CSMTP::SendHello() {
  const int rc = SendCommand("EHLO", Hello.Data(), nullptr);
  // Only a server that refused EHLO is asked with HELO: after a failed or
  // unfinished reply HELO's answer could not be told from the rest of EHLO's.
  if (rc != smtp_error::kReply) return rc;
  if (interruptRaised_) return InterruptedResult();
  return SendCommand("HELO", Hello.Data(), nullptr);
}

// Chooses how TLS starts, then connects and greets. sslAutomatic means STARTTLS on port 25 and TLS
// from the start on other ports, such as 465. sslNone turns TLS off, while a mode not listed
// leaves the TLS setting as it was.
int CSMTP::ConnectServer() {
  if (Hello.Length() == 0) {
    char host[100] = {};
    if (gethostname(host, sizeof host - 1) == 0) Hello.SetText(host);
  }
  enum { kPlain, kImplicit, kExplicit } road = kPlain;
  switch (SSLStartMode) {
    case sslAutomatic:
      road = RemotePort == 25 ? kExplicit : kImplicit;
      break;
    case sslImplicit:
      road = kImplicit;
      break;
    case sslExplicit:
      road = kExplicit;
      break;
    case sslNone:
      SetTLSMode(false);
      break;
    default:
      break;
  }
  if (road == kImplicit) SetTLSMode(true);
  if (road == kExplicit) SetTLSMode(false);
  int rc = ConnectAndWait();
  if (rc == 0) rc = road == kExplicit ? GreetAndStartTLS() : Greet();
  if (rc && road != kPlain && Socket != msg::INVALID_SOCKET) {
    // TLS was asked for and the session is not up as it should be: nothing more may
    // go over this connection, where the next command (AUTH, MAIL, the message)
    // would leave in clear. The next action connects anew.
    DynStr text;
    // Dropping the connection may change the error text, so the text of the first failure is kept
    // and put back for the caller.
    text.Set(CCore::Message.Length(), CCore::Message.Data());
    Connect(false, 0);
    CCore::Message.Set(text.Length(), text.Data());
  }
  return rc;
}

// The server speaks first: its greeting must be read here, or it would be taken as the answer to
// EHLO.
int CSMTP::Greet() {
  if (int rc = SendCommand(nullptr, nullptr, nullptr)) return rc;
  return SendHello();
}

int CSMTP::GreetAndStartTLS() {
  if (int rc = Greet()) return rc;
  if (int rc = SendCommand("STARTTLS", nullptr, nullptr)) return rc;
  // Bytes behind the reply to STARTTLS came before the handshake: a man in the
  // middle may have put them there, so they are never taken as protected replies.
  if (HasBufferedInput()) {
    CCore::Message.SetText("The server sent data before the TLS handshake.");
    return smtp_error::kReply;
  }
  if (int rc = StartTLS()) return rc;
  // The handshake starts the session afresh (RFC 3207), so EHLO is sent again and its answer now
  // comes over TLS.
  return SendHello();
}

// AUTH LOGIN takes three rounds, the command, the user name and the password, and each must be
// accepted before the next goes out. CRAM-MD5 takes two and sends an answer computed from the
// challenge in place of the password. Another mechanism returns 0 with nothing sent.
int CSMTP::Authenticate() {
  if (AuthMechanism == amUserPassword) {
    if (int rc = SendCommand("AUTH LOGIN", nullptr, nullptr)) return rc;
    DynStr line;
    if (Base64Encode(line, User.Data(), User.Length(), false)) return SetError(core_error::kOutOfMemory);
    if (int rc = SendCommand(line.Data(), nullptr, nullptr)) return rc;
    line.Clear();
    if (Base64Encode(line, Password.Data(), Password.Length(), false)) return SetError(core_error::kOutOfMemory);
    // Set right before the password goes out, so the trail shows "********" in its place.
    hideNextCommand_ = true;
    return SendCommand(line.Data(), nullptr, nullptr);
  }
  if (AuthMechanism == amCRAMMD5) {
    if (int rc = SendCommand("AUTH CRAM-MD5", nullptr, nullptr)) return rc;
    // The challenge is the base64 text after the first blank of the reply.
    DynStrCramMd5 answer;
    if (int rc = CramMd5Response(Reply.Data(), Reply.Length(), User.Data(), Password.Data(), answer)) {
      if (rc == smtp_error::kReply) CCore::Message.Set(Reply.Length(), Reply.Data());
      return rc == smtp_error::kReply ? rc : SetError(rc);
    }
    return SendCommand(answer.Data(), nullptr, nullptr);
  }
  return 0;
}

// Sends one RCPT for each address; an empty list sends nothing and returns 0. With fatal false, as
// for BCc, a refused address is reported through FireError and the next one follows; with fatal
// true the first refusal ends the list.
int CSMTP::SendRecipients(const DynStr& list, bool fatal, CFileStream* queue) {
  int result = 0;
  DynStr line;
  const int rc = ForEachRecipient(list.Data(), list.Length(), [&](const char* address, std::uint32_t n) -> int {
    line.SetText("RCPT TO:<");
    line.Append(address, n);
    if (line.AppendChar('>')) return SetError(core_error::kOutOfMemory);
    const int r = SendCommand(line.Data(), nullptr, queue);
    if (r == smtp_error::kReply && !fatal) {
      FireError(smtp_error::kReply, CCore::Message.Data());
      CCore::Message.Clear();
      result = 0;
      return 0;
    }
    // Any other failure ends the list: a reply still on its way would otherwise be
    // taken as the answer to the next command.
    return r;
  });
  return rc ? rc : result;
}

// Uses the caller's stuffer, so the line state carries over from the text before the file and from
// block to block. The size is taken once: 40000 bytes are read as 16384, 16384 and 7232, bytes
// added later are left out, and a file that has become shorter returns 10. done counts bytes
// before stuffing, so progress fits the file's size.
int CSMTP::SendFile(const char* name, CFileStream* queue, DataStuffer& stuffer) {
  const int fd = ::open(name, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    CCore::Message.SetText("Can't open file for reading.");
    return smtp_error::kQueueFile;
  }
  CFileStream file;
  file.Handle = fd;
  const off_t size = ::lseek(fd, 0, SEEK_END);
  ::lseek(fd, 0, SEEK_SET);
  std::uint64_t done = 0;
  std::string block(kFileBlock, '\0');
  DynStr out;
  while (done < static_cast<std::uint64_t>(size)) {
    if (interruptRaised_) return InterruptedResult();
    const std::uint64_t want = std::min<std::uint64_t>(kFileBlock, std::uint64_t(size) - done);
    ssize_t n;
    do n = ::read(fd, block.data(), want);
    while (n < 0 && errno == EINTR);
    if (n < 0) return 6;
    if (static_cast<std::uint64_t>(n) < want) return 10;
    done += std::uint64_t(n);
    out.Set(0);
    if (stuffer.Append(out, block.data(), static_cast<std::uint32_t>(n))) return SetError(core_error::kOutOfMemory);
    if (int rc = SendData(out.Data(), out.Length(), queue)) return rc;
    if (!queue) {
      if (int rc = OnUploadProgress(static_cast<std::uint32_t>(done))) return rc == core_error::kInterrupted ? InterruptedResult() : rc;
    }
  }
  return 0;
}

// Runs one mail transaction: sender, recipients, DATA, headers, body, file and the final ".".
// Missing addresses and header values that fail their check are turned down before the first
// command. A queue gets no RSET and causes no transfer events.
int CSMTP::SendMessage(const char* verb, CFileStream* queue) {
  SendingData = false;
  CCore::Message.Clear();
  if (From.Length() == 0) {
    CCore::Message.SetText("Please specify a sender (From).");
    return smtp_error::kNoSender;
  }
  if (SendTo.Length() == 0) {
    CCore::Message.SetText("Please specify a recipient (To).");
    return smtp_error::kNoRecipient;
  }
  if (int rc = CheckHeaderValues()) return rc;
  if (!queue) {
    if (int rc = SendCommand("RSET", nullptr, nullptr)) return rc;
  }

  // The sender line.
  std::string text(From.Data(), From.Length());
  if (!text.empty() && text.front() == '<') text.erase(0, 1);
  if (!text.empty() && text.back() == '>') text.pop_back();
  std::string path;
  if (!text.empty() && text.front() == '\a') {
    path = text.substr(1);
  } else {
    std::string address;
    // ReturnPath goes before the address in From. For "Ann <a@x>" the last ">" is already cut off,
    // so none is found after "<" and the rest, "a@x", is taken.
    if (ReturnPath.Length()) {
      address.assign(ReturnPath.Data(), ReturnPath.Length());
    } else if (const std::size_t lt = text.find('<'); lt != std::string::npos) {
      const std::size_t gt = text.find('>', lt + 1);
      address = text.substr(lt + 1, gt == std::string::npos ? std::string::npos : gt - lt - 1);
    } else {
      address = text;
    }
    path = "<" + address + ">";
  }
  const std::string sender = std::string(verb) + " FROM: " + path;
  if (int rc = SendCommand(sender.c_str(), nullptr, queue)) return rc;

  if (int rc = SendRecipients(SendTo, true, queue)) return rc;
  if (int rc = SendRecipients(Cc, true, queue)) return rc;
  if (int rc = SendRecipients(BCc, false, queue)) return rc;
  if (int rc = SendCommand("DATA", nullptr, queue)) return rc;

  // From here on the server takes every byte as message data: an interrupted or
  // failed send must never send the final ".", and the connection is dropped so
  // that the half message is thrown away.
  auto abandon = [&](int rc) {
    SendingData = false;
    if (!queue && (rc == core_error::kInterrupted || interruptRaised_)) {
      Connect(false, 0);
      return InterruptedResult();
    }
    return rc;
  };
  if (BuildHeaders() || HeaderBlock.AppendText("\r\n")) return abandon(SetError(core_error::kOutOfMemory));
  // A value that begins with "*" after the headers are built goes back to the bare "*" that Init
  // and ResetHeaders set. A value without it stays for the next message.
  if (MessageDate.Length() && MessageDate.Data()[0] == '*') MessageDate.SetText("*");
  if (MessageId.Length() && MessageId.Data()[0] == '*') MessageId.SetText("*");
  DataStuffer stuffer;
  DynStr data;
  if (stuffer.Append(data, HeaderBlock.Data(), HeaderBlock.Length())) return abandon(SetError(core_error::kOutOfMemory));
  if (int rc = SendData(data.Data(), data.Length(), queue)) return abandon(rc);
  data.Clear();

  SendingData = true;
  if (MessageBody.Length()) {
    if (!queue) FireStartTransfer();
    for (std::uint32_t sent = 0; sent < MessageBody.Length();) {
      if (interruptRaised_) return abandon(core_error::kInterrupted);
      const std::uint32_t n = std::min(kBodyPiece, MessageBody.Length() - sent);
      if (int rc = SendData(MessageBody.Data() + sent, n, queue)) return abandon(rc);
      sent += n;
      if (!queue) FireTransfer(static_cast<int>(sent));
    }
    if (!queue) FireEndTransfer();
    const char last = MessageBody.Data()[MessageBody.Length() - 1];
    // The body did not pass through this stuffer, having been stuffed in SendText, so the state
    // for the file is set by hand from its last byte. Without a body, the state left by the blank
    // line after the headers holds.
    stuffer.lineStart = last == '\n';
    stuffer.afterCR = false;
  }
  if (MessageFile.Length()) {
    if (!queue) FireStartTransfer();
    // The file continues the text: a "." right after a text without a line end at
    // its end is not at the start of a line.
    if (int rc = SendFile(MessageFile.Data(), queue, stuffer)) return abandon(rc);
    if (!queue) FireEndTransfer();
  }
  SendingData = false;
  if (interruptRaised_) return abandon(core_error::kInterrupted);
  // Ends the last line, so that the final "." stands on a line of its own. The reply to it is the
  // server's verdict on the whole message.
  if (int rc = SendData("\r\n", 2, queue)) return abandon(rc);
  if (int rc = SendCommand(".", nullptr, queue)) return rc;
  return 0;
}

int CSMTP::ResetHeaders() {
  for (DynStr* s : {static_cast<DynStr*>(&From), static_cast<DynStr*>(&SendTo), static_cast<DynStr*>(&Cc),
                    static_cast<DynStr*>(&BCc), static_cast<DynStr*>(&ReplyTo), static_cast<DynStr*>(&Subject),
                    &OtherHeaders, &MessageBody, &MessageFile, &HeaderBlock, &ReadReceiptTo, &DeliveryNotificationTo})
    s->Clear();
  ReturnPath.Clear();
  MessageDate.SetText("*");
  MessageId.SetText("*");
  Sensitivity = Importance = Priority = 0;
  return 0;
}

void CSMTP::PumpMessages() {
  for (int i = 0; i < 100; ++i) Wait(0, Window);
}

// A non-zero CurrentAction turns a second action away, except kInterrupt, which is handled first.
// Sending or asking without a connection calls DoAction again for kConnect, before CurrentAction
// is set, so that the inner call is let in. actionDepth_ counts this nesting.
int CSMTP::DoAction(int code) {
  ActionScope scope(*this);
  CCore::Message.Clear();
  if (code == kInterrupt) {
    // Only raises the request; the running action ends its own way.
    interruptRaised_ = actionDepth_ > 0;
    Interrupt();
    return 0;
  }
  if (CurrentAction != 0) {
    CCore::Message.SetText(kBusyText);
    return smtp_error::kBusy;
  }
  BeforeAction(code);
  SetDeadline();
  // Only the outermost call clears the request: an interrupt raised during the inner connect must
  // still stop the send that follows.
  if (actionDepth_ == 0) {
    InterruptRequest = false;
    interruptRaised_ = false;
  }
  ++actionDepth_;
  int rc = 0;
  switch (code) {
    case kConnect:
      CurrentAction = kConnect;
      if (!IsConnected()) {
        FirePITrail(2, "Connecting to mail server.");
        rc = ConnectServer();
      }
      if (rc == 0 && User.Length() && Password.Length()) rc = Authenticate();
      break;
    case kDisconnect:
      CurrentAction = kDisconnect;
      if (IsConnected()) {
        rc = SendCommand("QUIT", nullptr, nullptr);
        if (rc == core_error::kInterrupted || !IsConnected())  // also a server that hangs up at QUIT
          rc = 0;
        else if (rc)
          FirePITrail(2, "Forcing disconnection from mail server.");
      }
      if (Socket != msg::INVALID_SOCKET) Connect(false, 0);
      PumpMessages();
      break;
    case kSendMail:
    case kSendSaml:
    case kSendSoml:
    case kSendSend: {
      bool connectedHere = false;
      if (!IsConnected()) {
        rc = DoAction(kConnect);
        if (rc) break;
        connectedHere = true;
      }
      CurrentAction = static_cast<std::uint8_t>(code);
      const char* verb = code == kSendMail ? "MAIL" : code == kSendSaml ? "SAML" : code == kSendSoml ? "SOML" : "SEND";
      rc = SendMessage(verb, nullptr);
      // Hangs up only if this call made the connection and the message was accepted. CurrentAction
      // is zeroed first, or the inner call would be refused as busy.
      if (rc == 0 && connectedHere) {
        CurrentAction = 0;
        rc = DoAction(kDisconnect);
      }
      break;
    }
    case kResetHeaders:
      CurrentAction = kResetHeaders;
      rc = ResetHeaders();
      break;
    case kExpand:
    case kVerify:
    case kRawCommand:
      if (!IsConnected()) {
        rc = DoAction(kConnect);
        if (rc) break;
      }
      // The raw command counts as running too, so nothing else starts inside it.
      CurrentAction = static_cast<std::uint8_t>(code);
      if (code == kRawCommand) {
        rc = SendCommand(Command.Data(), nullptr, nullptr);
      } else {
        rc = SendCommand(code == kExpand ? "EXPN" : "VRFY", SendTo.Data(), nullptr);
        // On success SendTo is overwritten with the server's answer: "250 Ann <a@x>" leaves "Ann
        // <a@x>", and a reply without text leaves it empty.
        if (rc == 0 && code == kVerify)
          SendTo.SetText(Reply.Length() > 4 ? Reply.Data() + 4 : "");
      }
      break;
    default:
      break;
  }
  --actionDepth_;
  if (actionDepth_ == 0) interruptRaised_ = false;
  CurrentAction = 0;
  return rc;
}
