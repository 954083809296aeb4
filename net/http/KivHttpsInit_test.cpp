// The component when its core object cannot be allocated: the component's own
// out-of-memory error, never a half-built component. This program replaces the
// non-throwing operator new so that one allocation of the core's size fails.
#include "net/http/KivHttps.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <new>

namespace {
std::atomic<std::size_t> gFailSize{0};
}  // namespace

void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  if (size != 0 && size == gFailSize.exchange(0)) return nullptr;
  try {
    return ::operator new(size);
  } catch (...) {
    return nullptr;
  }
}

namespace {

TEST(KivHttpsInit, NoCoreObjectRaisesTheComponentsOutOfMemoryError) {
  gFailSize = sizeof(CHTTPS);
  bool raised = false;
  try {
    TkivHTTPS http;
  } catch (const EOutOfMemory& e) {
    raised = true;
    EXPECT_STREQ(e.what(), "Error initializing TkivHTTPS");
  }
  EXPECT_TRUE(raised);
  gFailSize = 0;
  // The next one is whole.
  TkivHTTPS http;
  EXPECT_EQ(http.URLScheme(), "https");
}

}  // namespace
