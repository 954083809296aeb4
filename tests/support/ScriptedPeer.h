#pragma once
// A scripted TCP peer on loopback: a server thread that accepts one connection and
// then sends, pauses, reads lines, closes or resets exactly as its script says.
//
//   tmtest::ScriptedPeer peer({Send("220 ready\r\n"), ExpectLine(), Send("331 ok\r\n")});
//   ... connect to 127.0.0.1:peer.Port() ...
//   peer.Lines()      // what the ExpectLine steps (lines without CR LF) and
//                     // ExpectBytes steps (exact byte counts) took, in order
//   peer.Received()   // every byte received so far
//
// After its script the peer keeps reading until the client closes or the peer is
// destroyed. A Send or Reset first waits until the client has read what was sent
// before (its socket's receive queue, as the kernel lists it, is empty), so separate
// sends reach the client as separate reads, and a reset never overtakes unread data,
// however loaded the machine is and with no pause. A Close does not wait: the data
// before an orderly close may lie unread together with it.
#include <atomic>
#include <cstddef>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tmtest {

struct PeerStep {
  enum Kind { Send, Pause, ExpectLine, ExpectBytes, Close, Reset, SlowRead, ExpectText, Flood, ReadAtRate } kind;
  std::string data;
  int ms = 0;
  std::size_t limit = 0;
};
inline PeerStep Send(std::string bytes) { return {PeerStep::Send, std::move(bytes), 0}; }
inline PeerStep Pause(int ms) { return {PeerStep::Pause, "", ms}; }
inline PeerStep ExpectLine() { return {PeerStep::ExpectLine, "", 0}; }
// Waits for exactly n more bytes (a binary request) and takes them.
inline PeerStep ExpectBytes(int n) { return {PeerStep::ExpectBytes, "", n}; }
// Reads until the bytes received since the last Expect step hold `text` (for
// example the end of a mail's data) and takes them up to its end.
inline PeerStep ExpectText(std::string text) { return {PeerStep::ExpectText, std::move(text), 0}; }
inline PeerStep Close() { return {PeerStep::Close, "", 0}; }
// Closes with a reset (SO_LINGER 0) instead of an orderly close.
inline PeerStep Reset() { return {PeerStep::Reset, "", 0}; }
// Shrinks its receive buffer and reads 1 KB bites `ms` apart until the client closes.
inline PeerStep SlowRead(int ms) { return {PeerStep::SlowRead, "", ms}; }
// Shrinks its receive buffer and reads `bytesPerSecond` bytes a second until the client
// closes: a slow server whose pace a loaded machine does not change (it catches up).
inline PeerStep ReadAtRate(int bytesPerSecond) { return {PeerStep::ReadAtRate, "", bytesPerSecond}; }
// Sends `bytes` again and again, `ms` apart (0: as fast as the client reads), until
// `limit` bytes went, or the client closes or resets (see Flooded), then closes.
// A server whose reply never ends.
inline PeerStep Flood(std::string bytes, int ms, std::size_t limit) {
  return {PeerStep::Flood, std::move(bytes), ms, limit};
}

class ScriptedPeer {
 public:
  explicit ScriptedPeer(std::vector<PeerStep> script);
  ~ScriptedPeer();
  ScriptedPeer(const ScriptedPeer&) = delete;
  ScriptedPeer& operator=(const ScriptedPeer&) = delete;

  int Port() const { return port_; }
  std::vector<std::string> Lines();
  std::string Received();
  // The client closed (or the script closed) and the peer is done.
  bool Finished() const { return finished_; }
  // The client reset the connection (an abortive close) instead of closing it.
  bool ResetSeen() const { return reset_; }
  // The bytes a Flood step sent before it ended (so far, while it runs).
  std::size_t Flooded() const { return flooded_; }
  // Bytes sent to the client that it has not read yet (0 before the connection and
  // after the client closed it).
  std::size_t Unread();
  // Every byte the client sent, once it has closed its connection or never made one:
  // the peer then reads its connection to the end. Shows that nothing was sent without
  // a pause: a connection of our own lets a peer still waiting for one finish.
  std::string AllReceived();

 private:
  bool ReadSome(int fd, int timeoutMs, std::size_t bite = 4096);
  void WaitUntilRead();
  void Run();

  std::vector<PeerStep> script_;
  int listener_ = -1;
  int port_ = 0;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> finished_{false};
  std::atomic<bool> reset_{false};
  std::atomic<std::size_t> flooded_{0};
  std::mutex mu_;
  std::string received_;
  std::vector<std::string> lines_;
  // The client's end of the connection as /proc/net/tcp names it ("0100007F:A1B2")
  // and ours; empty until the connection is accepted.
  std::string clientEnd_, peerEnd_;
};

}  // namespace tmtest
