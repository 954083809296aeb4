#pragma once
// Replaces the non-throwing operator new of the test program that includes this
// header (in one of its files only) so that one allocation of a chosen size fails:
// set tmtest::gFailNothrowSize; the next non-throwing allocation of that size returns
// nullptr and the size is forgotten.
#include <atomic>
#include <cstddef>
#include <new>

namespace tmtest {
inline std::atomic<std::size_t> gFailNothrowSize{0};
}  // namespace tmtest

void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  if (size != 0 && size == tmtest::gFailNothrowSize.exchange(0)) return nullptr;
  try {
    return ::operator new(size);
  } catch (...) {
    return nullptr;
  }
}
