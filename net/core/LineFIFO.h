// The receive buffer of a connection: a fixed-size byte queue that the socket reads
// into directly and out of which complete lines (cut at an end-of-line string, or
// at any CR or LF) or, in block mode, whatever has arrived are taken. Lines and
// blocks are pointers into the buffer, valid until the buffer next changes.
#pragma once

#include <cstdint>

class LineFIFO {
 public:
  LineFIFO() { Init(); }
  ~LineFIFO() { Free(); }
  LineFIFO(const LineFIFO&) = delete;
  LineFIFO& operator=(const LineFIFO&) = delete;

  // All fields zero: no block, no end-of-line string (block mode), size 0.
  bool Init();
  // Releases the block and the end-of-line string; the two mode fields stay.
  void Free();

  // A block of n bytes; with the current size only the content is dropped.
  bool SetSize(std::uint32_t n);
  // The end-of-line string; length 0 means block mode.
  bool SetEOL(const void* bytes, std::uint32_t length);
  // Lines end at any CR or LF (a CR LF or LF CR pair counts once), even when the
  // pair is split between two receives.
  void SetAnyEOL(bool on) {
    anyEOL_ = on;
    awaited_ = 0;
  }

  // Appends n bytes when they fit in the free room; otherwise keeps nothing.
  bool Put(const void* bytes, std::uint32_t n);
  // Moves the unread bytes to the front.
  void Compact();
  // Room to receive into in place. `length` in: the room wanted (0: any); out: the
  // room given. False when less than wanted (or none) could be given.
  bool WriteArea(char** area, std::uint32_t* length);
  // Counts n bytes written into the area as received.
  bool Commit(std::uint32_t n);

  // The next complete line without its end; in block mode everything unread.
  bool GetLine(const char** line, std::uint32_t* length);
  bool GetLineAnyEOL(const char** line, std::uint32_t* length);
  // Offset of the first whole `eol` in the bytes, -1 when absent.
  static std::int32_t FindEOL(const char* bytes, std::uint32_t count, const char* eol,
                              std::uint32_t eolLength);
  // Takes every unread byte; false (and the empty text) when there are none.
  bool GetAll(const char** bytes, std::uint32_t* length);
  // A piece of an unfinished line while more bytes may follow: every unread byte
  // except a tail that could be the start of the end-of-line string (the CR of a
  // CR LF cut by the buffer's edge), which stays to end its line when the rest
  // arrives. With nothing but such a tail, everything. False when nothing is unread.
  bool GetPiece(const char** bytes, std::uint32_t* length);

  std::uint32_t Size() const { return size_; }
  std::uint32_t Start() const { return start_; }
  std::uint32_t Count() const { return count_; }
  std::uint32_t Room() const { return size_ - count_; }
  const char* EOL() const { return eol_; }
  std::uint32_t EOLLength() const { return eolLength_; }
  bool BlockMode() const { return eol_ == nullptr; }
  bool AnyEOL() const { return anyEOL_; }
  bool HasBlock() const { return buffer_ != nullptr; }

 private:
  char* buffer_;
  std::uint32_t size_;
  std::uint32_t start_;
  std::uint32_t count_;
  char* eol_;
  std::uint32_t eolLength_;
  bool anyEOL_;
  char awaited_;
};
