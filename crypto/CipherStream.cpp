/*
 * Moves bytes between a caller's buffer and the vector at one position that both calls advance; a
 * read stops at the end of the data, a write extends it.
 */
#include "crypto/CipherStream.h"

#include <algorithm>
#include <cstring>

size_t TMemoryCipherStream::Read(void* buffer, size_t count)
{
    if (Pos >= int64_t(Data.size())) return 0;
    size_t n = std::min(count, Data.size() - size_t(Pos));
    std::memcpy(buffer, Data.data() + Pos, n);
    Pos += int64_t(n);
    return n;
}

size_t TMemoryCipherStream::Write(const void* buffer, size_t count)
{
    size_t end = size_t(Pos) + count;
    // Starting past the end leaves a zero-filled gap.
    if (end > Data.size()) Data.resize(end);
    if (count) std::memcpy(Data.data() + Pos, buffer, count);
    Pos = int64_t(end);
    return count;
}
