// The connection class every protocol class stands on: it turns the connection's
// six events into overridable hooks with a result text for every code ("OK" or the
// error's text), and it is where TLS is switched in. With TLS on, the raw bytes go
// to the TLS core and the decrypted bytes come back through this class's own line
// buffer, so the layers above see plaintext lines exactly as on a plain connection.
#pragma once

#include <cstdint>

#include "net/core/AsyncIPPort.h"

class CInternalIPPort : public CAsyncIPPort {
 public:
  CInternalIPPort() = default;
  ~CInternalIPPort() override;

  int Init();

  int ReceiveData(int kind) override;
  int OnConnected(int code) override;
  int OnDisconnected(int code) override;
  int OnDataIn(const char* bytes, std::uint32_t count, bool line) override;
  int OnError(int code, const char* text) override;
  int OnReadyToSend() override;
  int OnStatus(const char* text, int code) override;
  virtual int NotifyConnected(int code);
  virtual int NotifyDataIn(const char* bytes, std::uint32_t count, bool line);
  virtual int NotifyDisconnected(int code);

  // Hooks for the derived classes; they do nothing here.
  virtual int FireConnected(int code, const char* text);
  virtual int DataIn(const char* bytes, std::uint32_t count, bool line);
  virtual int FireDisconnected(int code, const char* text);
  virtual int FireError(int code, const char* text);
  virtual int FireReadyToSend();
  virtual int FireConnectionStatus(const char* text, int code, const char* result);
  virtual int FireSSLStatus(const char* text);
  virtual int FireSSLServerAuthentication(const char* certificate, std::int32_t length, const char* subject,
                                          const char* issuer, const char* status, bool* accept);

  // The connect and disconnect of every protocol class; TLS-aware. `code` is the
  // error a TLS disconnect reports.
  int Connect(bool connect, int code);
  // With TLS: the session is up; without: connected and no firewall negotiation.
  bool IsConnected() const;
  int SetTLSMode(bool flag);
  int SetEOL(const char* bytes, std::uint32_t length);
  int SetMaxLineLength(std::int32_t n);
  // Takes decrypted bytes (none: only re-examines the buffer) and hands plaintext on.
  int DeliverData(const char* bytes, std::uint32_t count);
  void FreeTLSBuffer();
  // A new connection starts without the bytes of the last one: records it queued and
  // the socket never took (a connection dropped in the middle of an upload) would
  // otherwise go out on the next socket at its first writability notice, ahead of
  // its handshake, and the server would take them for a broken handshake.
  void ForgetSessionBytes();
  // The send of every byte above this class: the plain send with the tunnel check,
  // or the TLS core's record send.
  int Encrypt(const char* bytes, std::uint32_t count, int flags);

  // "OK" for 0, else the message text (filled from the code when empty).
  const char* ResultText(int code);

  // TLS operations; defined by the TLS core (net/tls).
  int StartHandshake();
  int Handshake();
  int GetStreamSizes();
  int Decrypt();
  int SendRaw(const char* bytes, std::int32_t count);
  int SendCloseNotify();
  void DeleteContext();

  // TLS session fields: the TLS core sets and reads them.
  DynStr TLSInput;        // received bytes not yet taken by a handshake step or decryption
  std::uint32_t TLSInputTaken = 0;  // bytes at TLSInput's front already taken (dropped once a receive loop ends)
  // The received block a decryption reads in place (the socket's buffer): only until
  // anything could run a handler, whose wait may read into that buffer anew; what is
  // left of it then moves behind TLSInput.
  const char* ReceivedBlock = nullptr;
  std::uint32_t ReceivedCount = 0;
  DynStr PendingOutput;   // handshake or record bytes the socket has not taken yet
  std::int32_t BytesTaken = 0;  // plaintext bytes taken by the last Encrypt
  DynStr TLSServerName;   // the host name the server certificate must carry
  // Sessions are kept per remote host and resumed by any connection to it; with a
  // group set, per group instead, and only connections of that group resume them (an
  // FTP data connection resumes its own control connection's session, which a
  // server may demand).
  DynStr TLSSessionGroup;
  std::int32_t TLSState = 0;  // 0 no session, 1 connecting or handshaking, 2 session up
  std::int32_t Handshaking = 0;
  std::int32_t LastHandshakeStatus = 0;  // -1 at the start; the status of a failed step
  std::uint32_t StreamSizes[3] = {0, 0, 0};  // header, maximum message, trailer
  char* RecordBuffer = nullptr;
  std::uint32_t MaxMessageSize = 0;
  // Records one Encrypt may fill and hand to a single send (a bulk upload's setting;
  // read when the session comes up), and the records RecordBuffer holds.
  std::uint32_t RecordsPerSend = 1;
  std::uint32_t RecordSlots = 0;
  LineFIFO PlainFIFO;     // decrypted bytes waiting for line or block delivery
  // Records were decrypted straight into PlainFIFO and are not handed on yet: the
  // plaintext of a received block goes on in one piece.
  bool PlainWaiting = false;
  DynStr PartialText;     // decrypted bytes that did not fit into PlainFIFO yet
  std::uintptr_t SecurityContext[2] = {0, 0};
  std::uintptr_t* SecurityContextPtr = nullptr;  // points at SecurityContext while one exists
  bool TLSEnabled = true;
  std::uint8_t SSLStartMode = 0;  // TSSLStartMode
  bool ConnectionAcceptData = true;  // the user wants received data delivered
  // The server's close notification closes this side too (with our own): a peer
  // that ends a transfer that way waits for it before it closes the connection.
  bool CloseAtCloseNotify = false;
  // The peer's close notification arrived on this session (the TLS core sets it; a
  // new connection clears it): a stream that ended without it may be cut short.
  bool CloseNotifyReceived = false;
  // A handshake step or a decryption is running: re-entrant reads, closes and
  // context deletions wait for its end (net/tls).
  std::int32_t StepDepth = 0;
  std::int32_t HeldClose = 0;  // 1 a close asked for, 2 the peer closed
  std::int32_t HeldCloseCode = 0;
  bool HeldRead = false;
};
