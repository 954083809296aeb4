// The data connection of the FTP protocol class: file contents and listings move
// over it beside the control connection.
//
// CListeningSocket either connects out like any connection (passive mode) or
// listens on a local port and takes the one connection the server makes to it
// (active mode; only from the control connection's peer; with TLS on, our side of
// the session is negotiated on it as on a connection we made). CDataInterface streams an
// upload from the local file in blocks, writes a download to the local file or
// hands it to the Transfer event, and passes listing lines to the owner's parser.
//
// The owner is the FTP protocol class, seen here only through CDataOwner, so this
// library does not depend on the FTP component.
#pragma once

#include <cstdint>
#include <memory>

#include "net/core/InternalIPPort.h"

class TlsCoreInterface;

// What the data connection uses of its owner. The event operations carry the
// names and arguments of the connection hooks (CInternalIPPort::FireError,
// FireSSLStatus, FireSSLServerAuthentication): an owner that is itself a
// connection serves both with one override.
class CDataOwner {
 public:
  virtual ~CDataOwner() = default;

  virtual int FireStartTransfer() = 0;
  // bytesSoFar counts from the start of the file (the low 32 bits past 2 GiB);
  // text and length carry the received bytes of a download to the event only.
  virtual int FireTransfer(std::int32_t bytesSoFar, const char* text, std::int32_t length) = 0;
  virtual int FireEndTransfer() = 0;
  virtual int FireError(int code, const char* text) = 0;
  virtual int FireSSLStatus(const char* text) = 0;
  virtual int FireSSLServerAuthentication(const char* certificate, std::int32_t length, const char* subject,
                                          const char* issuer, const char* status, bool* accept) = 0;
  // One line of a listing (without its end of line); fullListing for LIST.
  virtual int ParseListLine(const char* bytes, std::uint32_t count, bool fullListing) = 0;

  // The owner's settings the data connection reads.
  virtual const char* DataLocalFile() = 0;
  // The decimal REST position ("1000abc" reads as 1000).
  virtual const char* DataStartByte() = 0;
  virtual bool DataTcpNoDelay() = 0;
  virtual bool DataAbsoluteTimeout() = 0;
  // Moves the owner's deadline on (its control connection waits meanwhile).
  virtual void DataMoveDeadline() = 0;
  // One wait step of the owner (CWsock::Wait with its interrupt request and
  // deadline): 1 go on, 0 stop.
  virtual int DataWait() = 0;
};

class CListeningSocket : public CInternalIPPort {
 public:
  CListeningSocket() = default;
  ~CListeningSocket() override;

  // Notifications of the data socket go to the connection; FD_ACCEPT on the
  // listener takes the server's connection.
  std::intptr_t WndProc(std::uint32_t message, std::uintptr_t first, std::intptr_t second) override;

  // Listens on any local address and the port (0: the system picks one): 0 or the
  // WSA code.
  int Listen(std::uint16_t port);
  int CloseListener();
  // The listener's port, 0 when there is none.
  std::uint16_t LocalPort();
  // The PORT argument "h1,h2,h3,h4,p1,p2": the control socket's local address and
  // the listener's port. It also fixes the one peer whose connection is taken: the
  // control connection's. 0 or the WSA code.
  int PortArgument(DynStr& text, msg::SOCKET controlSocket);

  // Under TLS, a connection made or taken while this is set waits with its handshake
  // until StartHeldTls: the protocol's order is the transfer command, its preliminary
  // reply, then the data connection's handshake, and a server may take a handshake
  // that comes before it answered the command for a broken connection (pyftpdlib
  // closes it). A connection that comes up after StartHeldTls starts at once.
  bool HoldTlsStart = false;
  // Sets HoldTlsStart for the next connection (one held of an earlier connection is
  // forgotten).
  void HoldTls() {
    HoldTlsStart = true;
    tlsStartHeld_ = false;
  }
  // Starts the handshake of a connection that came up while HoldTlsStart was set
  // (and clears the setting). 0 or the result of the connection's start.
  int StartHeldTls();
  // A connection made (passive mode) waits here with its handshake while
  // HoldTlsStart is set.
  int OnConnected(int code) override;

  msg::SOCKET Listener = msg::INVALID_SOCKET;
  std::uint16_t ListeningPort = 0;
  // Network byte order; 0 takes a connection from anyone.
  std::uint32_t AcceptedPeer = 0;

 private:
  int Accept();
  bool tlsStartHeld_ = false;
};

class CDataInterface : public CListeningSocket {
 public:
  // An upload step sends at most this many bytes, and the Transfer event reports
  // the progress of every such block.
  static constexpr std::uint32_t kBlockSize = 17376;
  // Under TLS the file is read this many bytes at a time (whole 16 KiB records): small
  // enough that what was read is still in the processor's cache when it is encrypted.
  static constexpr std::uint32_t kReadAhead = 4 * 16384;
  // Without TLS the bytes go to the socket as they were read: larger reads and sends,
  // a quarter of the system calls (each costs microseconds on a virtual machine).
  static constexpr std::uint32_t kPlainReadAhead = 16 * 16384;
  // TLS records encrypted into one send of the upload.
  static constexpr std::uint32_t kRecordsPerSend = 4;

  // Modes: what the transfer does with the data.
  enum : std::uint8_t {
    kToEvent = 1,    // download to the Transfer event only
    kUpload = 2,     // upload from LocalFile
    kDownload = 3,   // download to LocalFile
    kNameList = 4,   // NLST lines to the owner's parser
    kFullList = 5,   // LIST lines to the owner's parser
  };

  // Blocks taken per receive: whole socket reads, not 2 KB lines; as much as a
  // socket whose buffers the system sizes holds at a time on a fast link.
  static constexpr std::int32_t kReceiveBlock = 262144;

  CDataInterface() = default;
  ~CDataInterface() override;

  // As the connection's, with receive buffers of kReceiveBlock bytes.
  int Init();

  // Sets the mode of the next transfer (the owner calls it before each transfer
  // command; the error kept from the last one is cleared) and the line cutting it
  // needs: blocks for transfers, lines ending at CR LF, a lone CR or a lone LF for
  // listings.
  int SetMode(std::uint8_t mode);

  // A reset met while reading (which the socket reports only to that read) is kept
  // as the connection's error.
  int ReceiveData(int kind) override;
  int FireConnected(int code, const char* text) override;
  int DataIn(const char* bytes, std::uint32_t count, bool line) override;
  int FireDisconnected(int code, const char* text) override;
  int FireError(int code, const char* text) override;
  int FireSSLStatus(const char* text) override;
  int FireSSLServerAuthentication(const char* certificate, std::int32_t length, const char* subject,
                                  const char* issuer, const char* status, bool* accept) override;

  // One upload step (at most one block): 0 go on, 10035 the socket is full (stop
  // until the next wait step), 144 a local read or seek error, 301 when the wait
  // for the final close ended, a kept local-file error (3, 8), or a socket error.
  int SendFileBlock();
  // The owner's pump, run in each wait step of its control connection: up to
  // `steps` blocks, ending early (result 0) when the socket is full, or with the
  // first other non-zero result. The blocks go out in sends of several blocks (and
  // under TLS of several whole records); each block's progress is still reported.
  // When all steps went through and the upload goes on, the next wait step is asked
  // not to sleep.
  int SendFileBlocks(int steps);
  // The next download writes to `fd`, which the owner opened when it began the
  // transfer: its staging file, or for a resume or a device the local file itself. No
  // name is opened when the data starts (it may meanwhile lead elsewhere): a download
  // without a descriptor fails with 4 ("Error opening local file."), a resume writes
  // from StartByte on. The data interface owns the descriptor from here on: once the
  // data started it is the local file, else the next SetMode closes it.
  void StageLocalFile(int fd);
  void CloseLocalFile();
  // The first local-file error of the transfer (3, 4, 5, 7, 8; 0 for none). It ends
  // the data connection with a reset, so that the server cannot take the cut for
  // the file's end: the owner's action reports it as its result.
  int LocalFileError() const { return localError_; }
  // The system's reason (errno) why the local disk refused a download's bytes (error
  // 7), 0 when there is none.
  int LocalFileErrno() const { return localErrno_; }
  // The first failure of the connection itself during the transfer (0 for none) and
  // its text: it failed to come up; its socket or TLS session failed while it was up;
  // under TLS, a download or listing ended without the server's close notification
  // (what came may be cut short); an upload ended before the whole file went. The
  // owner's action fails with it even when the server reports success. Once kept,
  // the connection ends with a reset and no close notification, so that the server
  // cannot take the cut for the file's end.
  int ConnectionError() const { return connectionError_; }
  const char* ConnectionErrorText() const { return connectionErrorText_.Data(); }

  CDataOwner* Owner = nullptr;
  std::int64_t Position = 0;
  std::uint8_t Mode = 0;
  int LocalFile = -1;  // file descriptor; -1 = none

 private:
  int stagedFile_ = -1;  // the staging file handed by StageLocalFile, until the data starts
  // Sends up to `budget` bytes of the upload (fewer at a block's end only when the
  // file ends there), taking what went from it; the results of SendFileBlock.
  int SendFileBytes(std::uint32_t& budget);
  // Reads the file on behind what is buffered: 0, or 144 (the file is then closed).
  int ReadAhead();
  // Reports the progress of `sent` more bytes: one Transfer event per block filled,
  // and one for a block cut short (`cut`: the socket filled, or the file ends).
  int ReportSent(std::uint32_t sent, bool cut);

  // Keeps the first local-file error, raises the Error event and resets the
  // connection (no TLS close_notify).
  void Abort(int code, const char* text);
  // The end of an upload under TLS: the close notification, then the server's close.
  int CloseUploadSession();
  // Waits until the socket has taken every queued TLS byte: 0, the send's error, or
  // 301 when the owner's wait ended (the connection is then closed).
  int SendPendingOutput(TlsCoreInterface& tls);
  // Keeps the first connection error (none after a local-file error) and turns the
  // coming close into a reset.
  void KeepConnectionError(int code, const char* text);
  // A transfer runs over the connection: a download or listing, or an upload whose
  // file is not yet sent whole.
  bool TransferUnderWay() const;
  int localError_ = 0;
  int localErrno_ = 0;
  int connectionError_ = 0;
  DynStr connectionErrorText_;
  // An upload's file size when it was opened: a file that shrinks under the upload
  // no longer holds the bytes it was to send.
  std::int64_t uploadSize_ = 0;
  // The upload's bytes read from the file and not yet sent: [aheadStart_, aheadEnd_)
  // of ahead_ (aheadSize_ bytes: kReadAhead under TLS, else kPlainReadAhead), and the
  // file's size when they were read.
  std::unique_ptr<char[]> ahead_;
  std::uint32_t aheadSize_ = 0;
  std::uint32_t aheadStart_ = 0;
  std::uint32_t aheadEnd_ = 0;
  std::int64_t sizeAtRead_ = 0;
  // Bytes still to send before the current block is complete.
  std::uint32_t blockLeft_ = kBlockSize;
};
