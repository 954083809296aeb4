/*
 * Queues received bytes in one fixed block and hands them out as pointers into it, without
 * copying. The unread bytes are the count_ bytes from start_; taking a line only moves these two
 * numbers, so the pointer holds until Compact or new bytes change the block. Bytes enter through
 * Put, or through WriteArea followed by Commit, after SetSize has allocated the block.
 */
#include "net/core/LineFIFO.h"

#include <cstdlib>
#include <cstring>

bool LineFIFO::Init() {
  buffer_ = nullptr;
  size_ = start_ = count_ = 0;
  eol_ = nullptr;
  eolLength_ = 0;
  anyEOL_ = false;
  awaited_ = 0;
  return true;
}

void LineFIFO::Free() {
  std::free(buffer_);
  std::free(eol_);
  buffer_ = nullptr;
  size_ = start_ = count_ = 0;
  eol_ = nullptr;
  eolLength_ = 0;
}

bool LineFIFO::SetSize(std::uint32_t n) {
  start_ = count_ = 0;
  if (buffer_ && n == size_) return true;
  std::free(buffer_);
  buffer_ = static_cast<char*>(std::malloc(std::size_t(n) + 1));
  size_ = buffer_ ? n : 0;
  return buffer_ != nullptr;
}

bool LineFIFO::SetEOL(const void* bytes, std::uint32_t length) {
  std::free(eol_);
  eol_ = nullptr;
  eolLength_ = 0;
  if (length == 0) return true;
  eol_ = static_cast<char*>(std::malloc(std::size_t(length) + 1));
  if (!eol_) return false;
  std::memcpy(eol_, bytes, length);
  eol_[length] = 0;
  eolLength_ = length;
  return true;
}

void LineFIFO::Compact() {
  if (start_ == 0) return;
  std::memmove(buffer_, buffer_ + start_, count_);
  start_ = 0;
}

bool LineFIFO::Put(const void* bytes, std::uint32_t n) {
  if (size_ - count_ < n) return false;
  // There is enough room in total but not behind the unread bytes. With size 10, start 4 and count
  // 4, a Put of 6 finds 2 bytes at the end and fits only after the move.
  if (size_ - count_ - start_ < n) Compact();
  if (n) std::memcpy(buffer_ + start_ + count_, bytes, n);
  count_ += n;
  return true;
}

bool LineFIFO::WriteArea(char** area, std::uint32_t* length) {
  const std::uint32_t wanted = *length;
  const std::uint32_t room = size_ - count_;
  // With a wanted length of 0, an exhausted end would otherwise give an empty area although taken
  // lines have left room in front.
  if (room == 0 || size_ - start_ - count_ == 0) Compact();
  if (room < wanted || room == 0) {
    Compact();
    *area = buffer_ ? buffer_ + count_ : nullptr;
    *length = room;
    return false;
  }
  if (size_ - start_ - count_ < wanted) Compact();
  *area = buffer_ + start_ + count_;
  *length = size_ - start_ - count_;
  return *length != 0;
}

bool LineFIFO::Commit(std::uint32_t n) {
  if (n > size_ - start_ - count_) return false;
  count_ += n;
  return true;
}

std::int32_t LineFIFO::FindEOL(const char* bytes, std::uint32_t count, const char* eol,
                               std::uint32_t eolLength) {
  if (eolLength == 0 || count < eolLength) return -1;
  // One past the last offset where a whole eol still fits, so memcmp never reads beyond the bytes:
  // 6 bytes and an eol of 2 give offsets 0 to 4.
  const char* end = bytes + count - eolLength + 1;
  for (const char* p = bytes; p < end; ++p) {
    p = static_cast<const char*>(std::memchr(p, eol[0], std::size_t(end - p)));
    if (!p) return -1;
    if (std::memcmp(p, eol, eolLength) == 0) return static_cast<std::int32_t>(p - bytes);
  }
  return -1;
}

bool LineFIFO::GetLine(const char** line, std::uint32_t* length) {
  if (!eol_) return GetAll(line, length);
  if (anyEOL_) return GetLineAnyEOL(line, length);
  const std::int32_t p = FindEOL(buffer_ + start_, count_, eol_, eolLength_);
  if (p < 0) {
    Compact();
    *line = "";
    *length = 0;
    return false;
  }
  *line = buffer_ + start_;
  *length = std::uint32_t(p);
  start_ += std::uint32_t(p) + eolLength_;
  count_ -= std::uint32_t(p) + eolLength_;
  return true;
}

bool LineFIFO::GetLineAnyEOL(const char** line, std::uint32_t* length) {
  *line = "";
  *length = 0;
  if (count_ == 0) return false;
  // The second half of a CR LF pair whose first half ended the last line.
  if (awaited_ && buffer_[start_] == awaited_) {
    ++start_;
    --count_;
  }
  awaited_ = 0;
  const char* p = buffer_ + start_;
  std::uint32_t i = 0;
  while (i < count_ && p[i] != '\r' && p[i] != '\n') ++i;
  if (i == count_) {
    Compact();
    return false;
  }
  *line = p;
  *length = i;
  std::uint32_t used = i + 1;
  if (i + 1 < count_) {
    // p[i] is CR (13) or LF (10), so the sum 23 is reached only when the next byte is the other
    // one; CR CR gives 26 and ends two lines.
    if (p[i] + p[i + 1] == '\r' + '\n') used = i + 2;
  } else {
    awaited_ = p[i] == '\r' ? '\n' : '\r';
  }
  start_ += used;
  count_ -= used;
  return true;
}

bool LineFIFO::GetAll(const char** bytes, std::uint32_t* length) {
  if (count_ == 0) {
    *bytes = "";
    *length = 0;
    return false;
  }
  *bytes = buffer_ + start_;
  *length = count_;
  start_ = 0;
  count_ = 0;
  return true;
}

bool LineFIFO::GetPiece(const char** bytes, std::uint32_t* length) {
  std::uint32_t keep = 0;
  if (eol_ && !anyEOL_ && eolLength_ > 1 && count_ > 1) {
    const char* end = buffer_ + start_ + count_;
    // Tries the longest tail first, and at most count_ - 1 bytes so that the piece is never empty.
    // With eol "--END--" and "abc--EN" unread, k runs 6, 5, 4 and keeps "--EN".
    for (std::uint32_t k = eolLength_ - 1 < count_ - 1 ? eolLength_ - 1 : count_ - 1; k > 0; --k) {
      if (std::memcmp(end - k, eol_, k) == 0) {
        keep = k;
        break;
      }
    }
  }
  if (keep == 0) return GetAll(bytes, length);
  *bytes = buffer_ + start_;
  *length = count_ - keep;
  start_ += count_ - keep;
  count_ = keep;
  return true;
}
