/*
 * Reads and writes files, numbered series of part files and caller-supplied memory blocks, by
 * bytes, blocks or lines, with optional progress callbacks. A file stream needs Open first, which
 * allocates the buffer; reads then fill it through Refill and writes empty it through
 * WriteBuffered. processed_ and total_ drive the percentages and also mark the end of the input
 * for line reads. Read and write failures are kept in error_ until TakeError fetches and clears
 * them. CBufferedFileStream instead reads its handle into a LineFIFO.
 */
#include "net/core/Streams.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr std::size_t kMaxName = 1024;
constexpr std::uint32_t kMinBuffer = 1024;
constexpr std::uint32_t kMaxBuffer = 524288;

bool WriteAll(int fd, const char* bytes, std::size_t count) {
  while (count > 0) {
    const ssize_t n = write(fd, bytes, count);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes += n;
    count -= std::size_t(n);
  }
  return true;
}

long ReadSome(int fd, char* into, std::size_t count) {
  for (;;) {
    const ssize_t n = read(fd, into, count);
    if (n < 0 && errno == EINTR) continue;
    return long(n);
  }
}

std::uint64_t FileSize(int fd) {
  struct stat st;
  return fstat(fd, &st) == 0 && st.st_size > 0 ? std::uint64_t(st.st_size) : 0;
}

}  // namespace

// ---- MyStream ----

MyStream::MyStream(ProgressCallback callback, void* user, std::uint16_t step)
    : step_(step), callback_(callback), user_(user) {}

MyStream::~MyStream() {
  if (!CompletionMark || step_ == 0 || processed_ == 0 || !callback_) return;
  // Reports the steps not yet reached, then 100 if the steps miss it: with step 30 and 60 due
  // next, the calls are 60, 90 and 100.
  for (; nextPercent_ <= 100; nextPercent_ += step_) callback_(user_, int(nextPercent_));
  if (100 % step_ != 0) callback_(user_, 100);
}

void MyStream::Advance(std::uint64_t count) {
  processed_ += count;
  if (step_ == 0 || !callback_) return;
  const std::uint64_t percent = total_ ? processed_ * 100 / total_ : 0;
  // One large read can pass several steps: 50 of 200 bytes is 25 percent, so with step 10 and 10
  // due next, 10 and 20 are reported and 30 stays due.
  for (; percent >= nextPercent_; nextPercent_ += step_) callback_(user_, int(nextPercent_));
}

int MyStream::TakeError() {
  const int code = error_;
  error_ = 0;
  return code;
}

int MyStream::PutString(const void* bytes, std::uint32_t count) {
  const char* p = static_cast<const char*>(bytes);
  if (count == 0) count = static_cast<std::uint32_t>(std::strlen(p));
  for (std::uint32_t i = 0; i < count; ++i)
    if (int rc = PutChar(p[i])) return rc;
  return 0;
}

// ---- MyFileStream ----

MyFileStream::MyFileStream(int* partCounter, bool overwrite, std::int16_t kind,
                           ProgressCallback callback, void* user, std::uint16_t step)
    : MyStream(callback, user, step), counter_(partCounter), kind_(kind) {
  Overwrite = overwrite;
}

MyFileStream::~MyFileStream() {
  if (writing_ && fd_ >= 0) WriteBuffered();
  CloseFile();
}

// Builds the file name from the digits that replace the run of question marks. With prefix "mail",
// width 2 and kind 1, part 7 is "mail07.B64"; what followed the run is not kept, and part 100 is
// written in full as "mail100.B64".
std::string MyFileStream::PartName(int number) const {
  if (partWidth_ == 0) return name_;
  // Built by joining: the caller's name is text, never a format.
  std::string digits(partWidth_ + 16, '\0');
  digits.resize(std::size_t(std::snprintf(digits.data(), digits.size(), "%0*d", int(partWidth_), number)));
  std::string name = prefix_ + digits;
  name += kind_ == 0 ? ".UUE" : kind_ == 1 ? ".B64" : ".Q_P";
  return name;
}

void MyFileStream::CloseFile() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

int MyFileStream::CreateForWriting(const std::string& path) {
  // Mail parts may carry patient data: readable by their owner only.
  const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (Overwrite ? O_TRUNC : O_EXCL);
  fd_ = open(path.c_str(), flags, 0600);
  if (fd_ >= 0) return 0;
  return errno == EEXIST && !Overwrite ? stream_error::kExists : stream_error::kCreate;
}

int MyFileStream::Open(const char* name, Access access, bool binary, std::uint32_t bufferSize) {
  const std::size_t length = std::strlen(name);
  if (length >= kMaxName) return stream_error::kNameTooLong;
  binary_ = binary;
  CloseFile();
  name_.assign(name, length);
  partWidth_ = 0;
  const char* run = counter_ ? std::strchr(name, '?') : nullptr;
  if (run) {
    prefix_.assign(name, std::size_t(run - name));
    partWidth_ = static_cast<std::uint32_t>(std::strspn(run, "?"));
  }
  const std::string first = PartName(counter_ ? *counter_ : 0);
  position_ = fill_ = 0;
  std::uint64_t size;
  if (access == kWrite) {
    writing_ = true;
    if (int rc = CreateForWriting(first)) return rc;
    size = bufferSize;
  } else {
    writing_ = false;
    fd_ = open(first.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) return stream_error::kOpen;
    size = FileSize(fd_);
    total_ = size;
    if (partWidth_) {
      // The total covers every part that follows; the first stays open.
      for (int n = *counter_ + 1;; ++n) {
        // Parts are probed by number until one cannot be opened, so a gap ends the series:
        // starting at 1 with 1, 2 and 4 present, only 1 and 2 count.
        const int fd = open(PartName(n).c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) break;
        total_ += FileSize(fd);
        close(fd);
      }
    }
  }
  // For reading, size is that of the first part, so a 300-byte file gets 1024 bytes and a huge one
  // 524288. When memory is short the request is halved, but no lower than 2048, before giving up.
  std::uint32_t want = std::uint32_t(std::clamp<std::uint64_t>(size, kMinBuffer, kMaxBuffer));
  for (;;) {
    try {
      buffer_.assign(want, 0);
      break;
    } catch (const std::bad_alloc&) {
      want /= 2;
      if (want < 2048) {
        CloseFile();
        return stream_error::kNoBuffer;
      }
    }
  }
  return 0;
}

bool MyFileStream::WriteBuffered() {
  const bool ok = position_ == 0 || (fd_ >= 0 && WriteAll(fd_, buffer_.data(), position_));
  // Cleared even after a failed write, so position_ stays below the buffer size and PutChar and
  // PutString can go on indexing; the failure is kept in error_.
  position_ = 0;
  if (!ok) SetError(stream_error::kWrite);
  return ok;
}

// Call it only when position_ has reached fill_, as it overwrites the buffer. 0 means no open file
// or its end, -1 a read error.
long MyFileStream::Refill() {
  if (fd_ < 0) return 0;
  const long n = ReadSome(fd_, buffer_.data(), buffer_.size());
  if (n < 0) {
    SetError(stream_error::kRead);
    return -1;
  }
  position_ = 0;
  fill_ = std::uint32_t(n);
  return n;
}

std::uint32_t MyFileStream::ReadLine(char* destination, std::uint32_t size) {
  if (size == 0 || buffer_.empty()) return 0;
  std::uint32_t count = 0;
  // One byte of the destination is kept for the NUL.
  while (count + 1 < size) {
    if (position_ == fill_) {
      if (processed_ + count >= total_) break;
      const long n = Refill();
      if (n < 0) return 0;
      if (n == 0) {
        // The open part is used up; Close moves to the next one, so a line may begin in one part
        // and end in another.
        if (Close() == stream_error::kNoMoreParts) break;
        continue;
      }
    }
    const char c = buffer_[position_++];
    destination[count++] = c;
    if (c == '\n') break;
  }
  // Counted before the CR LF is shortened, since processed_ must match bytes in the file: in text
  // mode, ab CR LF advances by 4 but returns 3.
  Advance(count);
  if (!binary_) {
    if (count >= 2 && destination[count - 2] == '\r' && destination[count - 1] == '\n') {
      destination[count - 2] = '\n';
      --count;
    }
    if (count > 0 && destination[count - 1] == 0x1A) --count;  // DOS end-of-file mark
  }
  destination[count] = 0;
  return count;
}

std::uint32_t MyFileStream::Read(void* destination, std::uint32_t count) {
  char* out = static_cast<char*>(destination);
  std::uint32_t copied = 0;
  while (copied < count && !buffer_.empty()) {
    // Unlike ReadLine, this stays in the open part and returns fewer bytes at its end.
    if (position_ == fill_ && Refill() <= 0) break;
    const std::uint32_t n = std::min(count - copied, fill_ - position_);
    std::memcpy(out + copied, buffer_.data() + position_, n);
    position_ += n;
    copied += n;
  }
  Advance(copied);
  return copied;
}

int MyFileStream::PutChar(char c) {
  if (buffer_.empty()) {
    SetError(stream_error::kWrite);
    return -1;
  }
  const char crlf[2] = {'\r', '\n'};
  const char* bytes = !binary_ && c == '\n' ? crlf : &c;
  const int n = bytes == crlf ? 2 : 1;
  for (int i = 0; i < n; ++i) {
    buffer_[position_++] = bytes[i];
    ++total_;
    ++processed_;
    if (position_ == buffer_.size()) WriteBuffered();
  }
  return error_ ? -1 : 0;
}

int MyFileStream::PutString(const void* bytes, std::uint32_t count) {
  if (!binary_ || buffer_.empty()) return MyStream::PutString(bytes, count);
  const char* p = static_cast<const char*>(bytes);
  if (count == 0) count = static_cast<std::uint32_t>(std::strlen(p));
  while (count > 0) {
    const std::uint32_t n = std::min<std::uint32_t>(count, static_cast<std::uint32_t>(buffer_.size()) - position_);
    std::memcpy(buffer_.data() + position_, p, n);
    position_ += n;
    total_ += n;
    processed_ += n;
    p += n;
    count -= n;
    if (position_ == buffer_.size()) WriteBuffered();
  }
  return error_ ? -1 : 0;
}

int MyFileStream::Flush() {
  if (writing_) WriteBuffered();
  return error_;
}

// Ends the current file and, in a numbered series, opens the next part. For a single file
// kNoMoreParts is the ordinary result; a write failure is then found in error_.
int MyFileStream::Close() {
  if (writing_) {
    WriteBuffered();
    processed_ = 0;
  }
  position_ = fill_ = 0;
  CloseFile();
  if (partWidth_ == 0) return stream_error::kNoMoreParts;
  // A nonzero partWidth_ implies a counter, since Open looks for question marks only when it has
  // one.
  ++*counter_;
  const std::string next = PartName(*counter_);
  if (writing_) {
    if (int rc = CreateForWriting(next)) {
      SetError(rc);
      return rc;
    }
  } else {
    fd_ = open(next.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) {
      // Leaves the caller's counter on the last part that exists.
      --*counter_;
      return stream_error::kNoMoreParts;
    }
    posix_fadvise(fd_, 0, 0, POSIX_FADV_SEQUENTIAL);
  }
  return error_;
}

// ---- MyStringStream ----

MyStringStream::MyStringStream(void* block, std::uint32_t size, ProgressCallback callback,
                               void* user, std::uint16_t step)
    : MyStream(callback, user, step), block_(static_cast<char*>(block)) {
  total_ = size;
  binary_ = true;
  if (callback_) {
    callback_(user_, 0);
    nextPercent_ = step_;
  }
}

int MyStringStream::Open(const char*, Access, bool binary, std::uint32_t) {
  binary_ = binary;
  return 0;
}

std::uint32_t MyStringStream::Read(void* destination, std::uint32_t count) {
  const std::uint32_t n = std::uint32_t(std::min<std::uint64_t>(count, total_ - processed_));
  std::memcpy(destination, block_ + processed_, n);
  Advance(n);
  return n;
}

std::uint32_t MyStringStream::ReadLine(char* destination, std::uint32_t size) {
  if (size == 0) return 0;
  const std::uint64_t left = total_ - processed_;
  const std::uint32_t most = std::uint32_t(std::min<std::uint64_t>(size - 1, left));
  const char* from = block_ + processed_;
  std::uint32_t count = 0;
  while (count < most) {
    const char c = from[count];
    destination[count++] = c;
    if (c == '\n' || c == 0) break;
  }
  // processed_ is the read position here, so it must take the raw count; with the shortened one
  // the LF would be read again.
  Advance(count);
  if (!binary_ && count >= 2 && destination[count - 2] == '\r' && destination[count - 1] == '\n') {
    destination[count - 2] = '\n';
    --count;
  }
  destination[count] = 0;
  return count;
}

int MyStringStream::PutChar(char c) {
  const bool crlf = !binary_ && c == '\n';
  // Both bytes must fit before either is written: in text mode, LF with 1 byte left gives kFull
  // and leaves no lone CR.
  if (processed_ + (crlf ? 2 : 1) > total_) {
    SetError(stream_error::kFull);
    return stream_error::kFull;
  }
  if (crlf) block_[processed_++] = '\r';
  block_[processed_++] = c;
  return 0;
}

// ---- CFileStream, CBufferedFileStream ----

void CFileStream::Close() {
  if (Handle >= 0) close(Handle);
  Handle = -1;
}

// Returns 0 for a closed handle, a full buffer and the end of the file alike, and a negative value
// for a read error. Compacting first makes all free room available but invalidates lines taken
// earlier.
long CBufferedFileStream::ReadMore() {
  Lines.Compact();
  char* area;
  std::uint32_t room = 0;
  if (Handle < 0 || !Lines.WriteArea(&area, &room)) return 0;
  const long n = ReadSome(Handle, area, room);
  if (n > 0) Lines.Commit(std::uint32_t(n));
  return n;
}
