// The component when its core object cannot be allocated: the component's own
// out-of-memory error, never a half-built component. One allocation of the
// core's size fails.
#include "net/http/KivHttps.h"

#include <gtest/gtest.h>

#include <cstring>

#include "tests/support/FailingNothrowNew.h"

namespace {

TEST(KivHttpsInit, NoCoreObjectRaisesTheComponentsOutOfMemoryError) {
  tmtest::gFailNothrowSize = sizeof(CHTTPS);
  bool raised = false;
  try {
    TkivHTTPS http;
  } catch (const EOutOfMemory& e) {
    raised = true;
    EXPECT_STREQ(e.what(), "Error initializing TkivHTTPS");
  }
  EXPECT_TRUE(raised);
  tmtest::gFailNothrowSize = 0;
  // The next one is whole.
  TkivHTTPS http;
  EXPECT_EQ(http.URLScheme(), "https");
}

}  // namespace
