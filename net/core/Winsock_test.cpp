#include "net/core/Winsock.h"

#include <gtest/gtest.h>

#include "platform/msg/window.h"

namespace {

msg::LRESULT Plain(msg::HWND h, msg::UINT m, msg::WPARAM w, msg::LPARAM l) { return msg::DefWindowProc(h, m, w, l); }

// The last Finalize of a unit gives the hidden window class back; a later socket
// window registers it again, so a component made after that still gets its window.
TEST(UnitUses, CountsUsesAndGivesTheWindowClassBackAtTheLast) {
  UnitUses unit;
  unit.Finalize();  // without an Initialize: nothing
  EXPECT_EQ(unit.Count(), 0);
  unit.Initialize();
  unit.Initialize();
  msg::HWND w = UnitWinsock().CreateSocketWindow(Plain);
  ASSERT_NE(w, msg::HWND{});
  msg::DestroyWindow(w);
  EXPECT_TRUE(msg::IsClassRegistered(CWinsock::kWindowClass));
  unit.Finalize();
  EXPECT_EQ(unit.Count(), 1);
  EXPECT_TRUE(msg::IsClassRegistered(CWinsock::kWindowClass));
  unit.Finalize();
  EXPECT_EQ(unit.Count(), 0);
  EXPECT_FALSE(msg::IsClassRegistered(CWinsock::kWindowClass));
  w = UnitWinsock().CreateSocketWindow(Plain);
  EXPECT_NE(w, msg::HWND{});
  EXPECT_TRUE(msg::IsClassRegistered(CWinsock::kWindowClass));
  msg::DestroyWindow(w);
}

}  // namespace
