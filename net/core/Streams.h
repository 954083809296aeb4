// Byte streams of the mail component's MIME coders: MyStream with percent progress,
// MyFileStream over a file (optionally a numbered series of part files) and
// MyStringStream over a caller's memory block. Streams never throw: a failure is
// kept as a code (below) until TakeError takes it. Also the plain file holders of
// the mail queue, CFileStream and CBufferedFileStream.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "net/core/LineFIFO.h"

namespace stream_error {
inline constexpr int kCreate = 3;         // the file could not be created for writing
inline constexpr int kOpen = 4;           // the file could not be opened for reading
inline constexpr int kRead = 5;           // a read failed
inline constexpr int kWrite = 6;          // a write failed
inline constexpr int kExists = 8;         // the file exists and Overwrite is off
inline constexpr int kFull = 9;           // the memory block is full
inline constexpr int kNameTooLong = 16;   // the file name is 1024 bytes or longer
inline constexpr int kNoMoreParts = 17;   // there is no further part file
inline constexpr int kNoBuffer = 200;     // the buffer could not be allocated
}  // namespace stream_error

class MyStream {
 public:
  using ProgressCallback = void (*)(void* user, int percent);
  enum Access { kRead = 1, kWrite = 2 };

  MyStream(ProgressCallback callback, void* user, std::uint16_t step);
  // With the completion mark set, reports the progress still missing up to 100.
  virtual ~MyStream();
  MyStream(const MyStream&) = delete;
  MyStream& operator=(const MyStream&) = delete;

  virtual int Open(const char* name, Access access, bool binary, std::uint32_t bufferSize) = 0;
  // Up to count bytes; the number copied.
  virtual std::uint32_t Read(void* destination, std::uint32_t count) = 0;
  // The bytes up to and including the next LF, at most size - 1 of them, and a NUL
  // behind; in text mode a CR LF at the end arrives as LF. The number of bytes.
  virtual std::uint32_t ReadLine(char* destination, std::uint32_t size) = 0;
  virtual int Close() { return 0; }
  // Writes one byte (text mode: LF as CR LF); non-zero on failure.
  virtual int PutChar(char c) = 0;
  // Writes what is buffered; the error code held.
  virtual int Flush() = 0;
  // PutChar for each byte (count 0: up to a NUL); the first non-zero result.
  virtual int PutString(const void* bytes, std::uint32_t count);

  // Counts bytes handled and reports each multiple of the step that the percentage
  // reaches.
  void Advance(std::uint64_t count);
  // The error code held, which is cleared.
  int TakeError();

  std::uint64_t Total() const { return total_; }
  std::uint64_t Processed() const { return processed_; }
  bool Binary() const { return binary_; }

  // Files are created even when they exist.
  bool Overwrite = false;
  // Report the remaining progress up to 100 when the stream goes; the coders set it
  // when they start and clear it when they fail.
  bool CompletionMark = false;

 protected:
  // Keeps the first failure: a later one does not replace it.
  void SetError(int code) {
    if (error_ == 0) error_ = code;
  }

  // 64 bits: a total past 4 GiB, and processed x 100 past 42.9 MB, stay exact.
  std::uint64_t total_ = 0;
  std::uint64_t processed_ = 0;
  std::uint32_t nextPercent_ = 0;
  std::uint16_t step_ = 0;
  int error_ = 0;
  ProgressCallback callback_ = nullptr;
  void* user_ = nullptr;
  bool binary_ = false;
};

class MyFileStream : public MyStream {
 public:
  // partCounter: the caller's part number when a "?" run in the name marks a part
  // series, or none. kind: 0 uuencode (".UUE"), 1 base64 (".B64"), any other
  // quoted-printable (".Q_P"), the extension of part files.
  MyFileStream(int* partCounter, bool overwrite, std::int16_t kind, ProgressCallback callback,
               void* user, std::uint16_t step);
  ~MyFileStream() override;

  int Open(const char* name, Access access, bool binary, std::uint32_t bufferSize) override;
  std::uint32_t Read(void* destination, std::uint32_t count) override;
  std::uint32_t ReadLine(char* destination, std::uint32_t size) override;
  // Closes the file and, in a part series, opens the next part: 17 when there is no
  // series or (reading) no further part.
  int Close() override;
  int PutChar(char c) override;
  // In binary mode the bytes go into the buffer a block at a time.
  int PutString(const void* bytes, std::uint32_t count) override;
  int Flush() override;

  // The name of part `number` of the series opened.
  std::string PartName(int number) const;

 private:
  int CreateForWriting(const std::string& path);
  void CloseFile();
  bool WriteBuffered();
  // Reads the next block into the buffer: its size, 0 at the end, -1 on failure.
  long Refill();

  std::vector<char> buffer_;
  std::string name_;    // the file name without a part series
  std::string prefix_;  // with one: the text before the "?" run
  int* counter_;
  std::uint32_t position_ = 0;  // bytes consumed (reading) or held (writing)
  std::uint32_t fill_ = 0;      // bytes read into the buffer
  int fd_ = -1;
  bool writing_ = false;
  std::uint32_t partWidth_ = 0;  // length of the "?" run, 0 = no series
  std::int16_t kind_;
};

class MyStringStream : public MyStream {
 public:
  // A stream over size bytes at block; binary; with a callback progress 0 is
  // reported at once.
  MyStringStream(void* block, std::uint32_t size, ProgressCallback callback, void* user,
                 std::uint16_t step);

  // Only stores the binary flag.
  int Open(const char* name, Access access, bool binary, std::uint32_t bufferSize) override;
  std::uint32_t Read(void* destination, std::uint32_t count) override;
  // Also ends after a NUL.
  std::uint32_t ReadLine(char* destination, std::uint32_t size) override;
  // 9 when the block is full.
  int PutChar(char c) override;
  int Flush() override { return error_; }

 private:
  char* block_;
};

// A file handle that is closed with its holder.
class CFileStream {
 public:
  CFileStream() = default;
  ~CFileStream() { Close(); }
  CFileStream(const CFileStream&) = delete;
  CFileStream& operator=(const CFileStream&) = delete;

  void Close();
  int Handle = -1;
};

// A file read line by line through a LineFIFO (the mail queue).
class CBufferedFileStream : public CFileStream {
 public:
  // Reads a further block from the file into the free room of Lines: the bytes
  // read, 0 at the end of the file or without room, -1 on a failed read.
  long ReadMore();
  LineFIFO Lines;
};
