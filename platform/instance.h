#pragma once
// One running instance per user and key: the first process that takes the lock
// file "<folder>/<key>.lock" (flock, released by the kernel when the process ends,
// so a crashed instance never blocks a new start) becomes the primary and listens
// on the Unix-domain socket "<folder>/<key>.sock" (mode 0600; peers of another
// user are refused). A later process sends it length-framed messages:
//
//   frame = 4-byte big-endian body length N (1 <= N <= kMaxBody), then N bytes:
//           1 byte kind (1 = restore, 2 = add job), then the payload.
//   restore: no payload.   add job: the path bytes (1..4096, no NUL byte).
//
// The primary answers each accepted frame with one byte 0x06. Anything else
// (short or over-long frame, unknown kind, payload where none belongs, bad path)
// is refused: the connection is closed without an answer and nothing is delivered.
// No Qt here: the primary watches Fd() (an epoll descriptor; readable when a peer
// connects or sends) from its loop, e.g. with a QSocketNotifier, and calls Poll().
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace platform {

struct InstanceMessage {
  enum class Kind : std::uint8_t { Restore = 1, AddJob = 2 };
  Kind kind = Kind::Restore;
  std::string path;  // AddJob only
};

class SingleInstance {
 public:
  static constexpr std::uint32_t kMaxBody = 1 + 4096;

  // `key` names the files ("Corvella"); `folder` defaults to RuntimeDir() and is
  // created (mode 0700) when missing.
  explicit SingleInstance(std::string key, std::string folder = {});
  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  // Takes the lock and starts listening: true when this process is now the
  // primary (or already was). False when another live process holds the lock,
  // or when the lock file cannot be made (then Error() says why and the caller may
  // go on as a further instance).
  bool TryBecomePrimary();
  bool IsPrimary() const;
  const std::string& Error() const;

  // ---- primary ----
  // The descriptor to watch for readability; -1 unless primary.
  int Fd() const;
  // Called by Poll for every accepted message, on Poll's thread.
  void SetHandler(std::function<void(const InstanceMessage&)> handler);
  // Accepts waiting peers and reads what they sent without blocking; delivers
  // complete frames to the handler. A peer that has not finished its frame
  // within 5 seconds is dropped by a later Poll. Returns the number of messages
  // delivered.
  int Poll();

  // ---- secondary ----
  // Sends one message to the primary and waits (at most timeoutMs) for its answer;
  // true when the primary accepted it. Retries the connection for a moment, since
  // a just-started primary may hold the lock before it listens.
  bool SendRestore(int timeoutMs = 3000);
  bool SendAddJob(const std::string& path, int timeoutMs = 3000);

  std::string LockPath() const;
  std::string SocketPath() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace platform
