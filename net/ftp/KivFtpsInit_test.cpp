// The component when its owner object (which holds the core) cannot be allocated:
// the component's own out-of-memory error, never a half-built component. This program
// replaces the non-throwing operator new so that one allocation of that size fails.
#include "net/ftp/KivFtps.h"

#include <gtest/gtest.h>

#include <atomic>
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

TEST(KivFtpsInit, NoOwnerObjectRaisesTheComponentsOutOfMemoryError) {
  gFailSize = sizeof(FTPSCThunk);
  bool raised = false;
  try {
    TkivFTPS ftp;
  } catch (const EOutOfMemory& e) {
    raised = true;
    EXPECT_STREQ(e.what(), "Error initializing TkivFTPS");
  }
  EXPECT_TRUE(raised);
  gFailSize = 0;
  // The next one is whole.
  TkivFTPS ftp;
  EXPECT_EQ(ftp.Timeout(), 60);
  EXPECT_TRUE(ftp.Passive());
}

}  // namespace
