// The client connection of the command-and-reply protocols (FTP control, SMTP,
// HTTP): connect and wait, send a command line and wait for one reply line, send a
// buffer of any size while waiting out back-pressure. Every wait is a loop of
// CWsock::Wait, so the user interface keeps running; an interrupt request or the
// deadline ends a wait with 301, a connection the peer closed or reset while a
// reply was awaited ends it with that loss (see LostConnection).
//
// Replies are read one line at a time: after each complete line reading pauses, so
// the following lines stay buffered until the protocol asks for the next one.
//
// While replies are read this way (StopReadingAfterReply, as initialised), what a
// server can make us hold is bounded: one reply, from the SendLine that awaits it
// through every WaitLine that reads on in it (its lines, each counted with a two-byte
// line end, and the unfinished line being read), takes at most kMaxReplySize bytes. A
// reply that outgrows it ends the wait with core_error::kReplyTooLong, and the
// connection is closed. A new connection (ConnectAndWait) starts with nothing of the
// last one: lines its TLS session decrypted ahead are dropped, never read as replies.
#pragma once

#include <cstdint>

#include "net/core/InternalIPPort.h"

class CIPPortMsg : public CInternalIPPort {
 public:
  static constexpr std::uint32_t kMaxReplySize = 64 * 1024;

  CIPPortMsg() = default;
  ~CIPPortMsg() override;

  int Init();

  int NotifyConnected(int code) override;
  int NotifyDisconnected(int code) override;
  int DataIn(const char* bytes, std::uint32_t count, bool line) override;
  // Progress of SendAll: bytes sent so far. A non-zero result ends the send.
  virtual int OnSendProgress(std::uint32_t sent);
  // Run in every pass of WaitLine (the FTP upload sends its blocks from here).
  virtual int OnWaitStep();

  int ConnectAndWait();
  // Sends command, a blank and the argument, then the end of line, and waits for
  // the first reply line (in Reply, without its end of line). Without a command it
  // only waits. A command or argument holding CR or LF is refused (10022): it would
  // smuggle a second command to the server. A new reply is awaited: with
  // TrafficMovesDeadline off its wait starts here, and its size is counted from 0.
  int SendLine(const char* command, const char* argument, const char* eol);
  // Waits for the next line of the reply SendLine awaited.
  int WaitLine();
  int SendAll(const char* bytes, std::uint32_t count, bool reportProgress);
  int Interrupt();
  // The result of a wait whose connection went: the reset's code (DisconnectCode),
  // or 10057 for an orderly close, with the socket's text. Nothing was interrupted.
  int LostConnection();
  void CloseFile();
  // Switches to TLS and waits for the session (the TLS core does the work).
  int StartTLS();

  bool WaitingForReply = false;
  bool StopReadingAfterReply = true;
  std::int32_t ConnectResult = 0;
  std::int32_t DisconnectCode = 0;
  DynStr ConnectResultText;
  int File = -1;  // a local file a derived class streams; -1 = none
  DynStr Reply;

 protected:
  // Pausing and resuming only touch the socket when TLS is off or the session is up.
  void PauseReading();
  void ResumeReading();

 private:
  // Ends a wait whose reply outgrew kMaxReplySize: the connection is closed.
  int ReplyTooLong();
  // Drops the plaintext a TLS session decrypted and nobody read yet: none of it may
  // pass for a reply of the next connection (with TLS off, its lines would still be
  // handed on as that connection's).
  void DropDecryptedInput();

  // Bytes of the reply awaited so far; it has outgrown kMaxReplySize.
  std::uint32_t replySize_ = 0;
  bool replyTooLong_ = false;
};

class CIPPortMsgPlusFile : public CIPPortMsg {
 public:
  int OnSendProgress(std::uint32_t sent) override;
  // The mail and HTTP protocol classes raise their Transfer event from here.
  virtual int OnUploadProgress(std::uint32_t sent);
};
