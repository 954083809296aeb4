// The component when its owner object (which holds the core) cannot be allocated:
// the component's own out-of-memory error, never a half-built component. One allocation
// of that size fails.
#include "net/ftp/KivFtps.h"

#include <gtest/gtest.h>

#include "tests/support/FailingNothrowNew.h"

namespace {

TEST(KivFtpsInit, NoOwnerObjectRaisesTheComponentsOutOfMemoryError) {
  tmtest::gFailNothrowSize = sizeof(FTPSCThunk);
  bool raised = false;
  try {
    TkivFTPS ftp;
  } catch (const EOutOfMemory& e) {
    raised = true;
    EXPECT_STREQ(e.what(), "Error initializing TkivFTPS");
  }
  EXPECT_TRUE(raised);
  tmtest::gFailNothrowSize = 0;
  // The next one is whole.
  TkivFTPS ftp;
  EXPECT_EQ(ftp.Timeout(), 60);
  EXPECT_TRUE(ftp.Passive());
}

}  // namespace
