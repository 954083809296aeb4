// The mail sender with attachments: before a message is sent or queued it is
// built as a multipart/mixed MIME message whose first part is the text and whose
// further parts are the files, encoded into a temporary file that the mail
// transaction sends as its message file. Without attachments the text goes alone.
#pragma once

#include <cstdint>
#include <string>

#include "net/mail/Mime.h"
#include "net/mail/Smtp.h"

namespace mailer_error {
inline constexpr int kTempFile = 170;  // "Can't create temp file."
}

// A new empty file with a unique name beginning with `prefix` in `folder` (or in
// $TMPDIR, else /tmp), readable by its owner only: 0, 11 without a temporary
// folder, 12 when no name can be made.
int MakeTempFileName(std::string& name, const char* prefix, const char* folder);

class CFileMailer : public CSMTP {
 public:
  enum ActionCode { kInterrupt = 0, kSend = 1 };

  CFileMailer();
  ~CFileMailer() override;

  int Config(ConfigSetting& setting, const char** result) override;
  // Interrupt (0) or Send (1); hides the session's own actions, which are reached
  // as CSMTP::DoAction.
  virtual int DoAction(int code);
  int Queue(const char* folder, DynStr& name);
  int SetMessageText(const char* text, std::uint32_t length);
  // Builds the message; `tempName` gets the temporary file when one was made.
  int BuildMessage(std::string& tempName);

  bool Sending = false;
  DynStrSeq AttachmentList;
  DynStr MessageText;
  DynStr20 CharSet;
  CMIME Mime;
  // The caller's extra header lines; the transaction's own (CSMTP::OtherHeaders)
  // are built from them and the MIME header lines.
  DynStr OtherHeaders;
  bool UseTempFile = true;
  bool MessagePending = false;

 private:
  // The clean-up after Send and Queue: whatever happened, the message is gone.
  void FinishMessage(const std::string& tempName);
};
