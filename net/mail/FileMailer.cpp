/*
 * Turns text, attachments and extra headers into one message and sends or queues it through the
 * SMTP base class. Both ways take the same path: BuildMessage prepares the text or a temporary
 * MIME file and sets MessagePending, the message is transmitted or written to the queue, and
 * FinishMessage clears up after success and failure alike. CharsetMode and Message are shared with
 * the base class, so they are saved and put back around steps that change them.
 */
#include "net/mail/FileMailer.h"

#include <stdlib.h>
#include <unistd.h>

#include <cstring>

#include "platform/env.h"
#include "platform/fs.h"

int MakeTempFileName(std::string& name, const char* prefix, const char* folder) {
  const std::string dir = folder && *folder ? folder : platform::TempFolder();
  if (!platform::FolderExists(dir)) return 11;
  std::string path = platform::JoinPath(dir, std::string(prefix) + "XXXXXX");
  // mkstemp creates the file 0600 and never reuses an existing name.
  const int fd = ::mkstemp(path.data());
  if (fd < 0) return 12;
  ::close(fd);
  // mkstemp has written the final name over the six X in path. The closed, empty file stays and
  // reserves that name; on failure the caller's name is left as it was.
  name = path;
  return 0;
}

CFileMailer::CFileMailer() { Mime.Init(); }

CFileMailer::~CFileMailer() = default;

int CFileMailer::Config(ConfigSetting& setting, const char** result) {
  if (setting.Is("CharSet")) {
    CCore::Message.Clear();
    if (setting.Query) return AnswerText(CharSet.Data(), result);
    return CharSet.Set(setting.Value.Length(), setting.Value.Data());
  }
  return CSMTP::Config(setting, result);
}

int CFileMailer::SetMessageText(const char* text, std::uint32_t length) {
  CCore::Message.Clear();
  if (length != 0 && MessagePending) {
    CCore::Message.SetText(kBusyText);
    return smtp_error::kBusy;
  }
  // Mode 1 converts on entry, so the stored text already is what BuildMessage labels iso-2022-jp.
  // The copy supplies a terminating zero, because ToJIS is given no length.
  if (CharsetMode == 1 && length != 0) {
    DynStrJ jis;
    const std::string copy(text, length);
    if (int rc = jis.ToJIS(copy.c_str())) return SetError(rc);
    return MessageText.Set(jis.Length(), jis.Data()) ? SetError(core_error::kOutOfMemory) : 0;
  }
  return MessageText.Set(length, text) ? SetError(core_error::kOutOfMemory) : 0;
}

int CFileMailer::BuildMessage(std::string& tempName) {
  const std::uint8_t charsetMode = CharsetMode;
  // A message already built is kept: a second call before FinishMessage neither encodes again nor
  // makes another file.
  if (MessagePending) return 0;
  DynStr header;
  int rc = header.Set(OtherHeaders.Length(), OtherHeaders.Data()) ? core_error::kOutOfMemory : 0;
  MessageFile.Clear();
  // The text is converted already; the body must not convert it a second time.
  CharsetMode = 0;
  const std::uint32_t n = AttachmentList.Count();
  if (rc) {
    SetError(rc);
  } else if (n == 0) {
    rc = SendText(MessageText.Data(), MessageText.Length());
  } else {
    Mime.DoAction(CMIME::kReset);
    Mime.CharsetMode = charsetMode;
    // Part 0 is the text and attachment i goes to part i + 1, so two attachments make three parts,
    // 0 to 2.
    rc = Mime.SetPartCount(n + 1);
    if (!rc) rc = Mime.SetPartText(0, MessageText.Data(), MessageText.Length());
    if (!rc) {
      CMIMEPart& text = Mime.Part(0);
      if (charsetMode == 1) {
        text.Encoding = kEnc7bit;
        rc = text.ContentType.SetText("text/plain; charset=\"iso-2022-jp\"");
      } else {
        text.Encoding = kEncQuotedPrintable;
        rc = text.ContentType.SetText("text/plain");
        if (!rc && CharSet.Length()) {
          rc = text.ContentType.AppendText("; charset=\"");
          if (!rc) rc = text.ContentType.Append(CharSet.Data(), CharSet.Length());
          if (!rc) rc = text.ContentType.AppendChar('"');
        }
      }
      if (!rc) rc = text.BuildHeaders(Mime.CharsetMode);
      if (rc) rc = SetError(core_error::kOutOfMemory);
    }
    for (std::uint32_t i = 0; i < n && rc == 0; ++i) rc = Mime.SetPartFile(i + 1, AttachmentList.Item(i));
    if (!rc) rc = SendText("\r\nThis is a message encoded in MIME format.\r\n\r\n", 46);
    if (!rc) {
      std::string name;
      if (MakeTempFileName(name, "fml", nullptr) != 0) {
        CCore::Message.SetText("Can't create temp file.");
        rc = mailer_error::kTempFile;
      } else {
        // Handed out before encoding starts, so that FinishMessage can delete the file even when
        // encoding fails.
        tempName = name;
        Mime.Message.SetText(name.c_str());
        rc = Mime.DoAction(CMIME::kEncodeFile);
        if (!rc) rc = MessageFile.SetText(name.c_str()) ? SetError(core_error::kOutOfMemory) : 0;
      }
    }
    if (!rc) {
      // The caller's last line keeps its own line end before the MIME lines.
      const std::uint32_t len = header.Length();
      // The test for len < 2 comes first because len - 2 is unsigned and would wrap for a single
      // byte. "X-A: 1" gets a CR LF, "X-A: 1\r\n" does not, and an empty header gets none, since
      // an empty line would end the header block.
      if (len && (len < 2 || header.Data()[len - 2] != '\r' || header.Data()[len - 1] != '\n'))
        rc = header.AppendText("\r\n");
      if (!rc) rc = header.Append(Mime.MessageHeaders.Data(), Mime.MessageHeaders.Length());
      if (rc) rc = SetError(core_error::kOutOfMemory);
    }
  }
  if (!rc) {
    MessagePending = true;
    // Only the base class's copy receives the MIME lines. The caller's OtherHeaders stays as set,
    // so the next message does not carry them twice.
    if (CSMTP::OtherHeaders.Set(header.Length(), header.Data())) rc = SetError(core_error::kOutOfMemory);
  }
  CharsetMode = charsetMode;
  if (CCore::Message.Length() == 0 && Mime.CCore::Message.Length())
    CCore::Message.Set(Mime.CCore::Message.Length(), Mime.CCore::Message.Data());
  return rc;
}

// Message is saved first because SetMessageText clears it while the caller still needs the error
// text. AttachmentList and OtherHeaders are not touched, so they apply to the next message too.
void CFileMailer::FinishMessage(const std::string& tempName) {
  DynStr kept;
  kept.Set(CCore::Message.Length(), CCore::Message.Data());
  MessagePending = false;
  SetMessageText(nullptr, 0);
  SendText(nullptr, 0);
  if (!tempName.empty()) ::unlink(tempName.c_str());
  MessageFile.Clear();
  CCore::Message.Set(kept.Length(), kept.Data());
}

int CFileMailer::DoAction(int code) {
  CCore::Message.Clear();
  // Tested before the busy check, since an interrupt is meant for a send that is still running.
  if (code == kInterrupt) return CSMTP::DoAction(CSMTP::kInterrupt);
  if (code != kSend) return 0;
  if (Sending || CurrentAction != 0) {
    CCore::Message.SetText(kBusyText);
    return smtp_error::kBusy;
  }
  ActionScope scope(*this);
  Sending = true;
  std::string tempName;
  int rc = BuildMessage(tempName);
  if (!rc) rc = CSMTP::DoAction(CSMTP::kSendMail);
  FinishMessage(tempName);
  Sending = false;
  // After Send the connection is always down.
  DynStr kept;
  kept.Set(CCore::Message.Length(), CCore::Message.Data());
  Connect(false, 0);
  CCore::Message.Set(kept.Length(), kept.Data());
  return rc;
}

int CFileMailer::Queue(const char* folder, DynStr& name) {
  CCore::Message.Clear();
  std::string tempName;
  int rc = BuildMessage(tempName);
  if (!rc) rc = WriteQueueFile(folder, name);
  FinishMessage(tempName);
  return rc;
}
