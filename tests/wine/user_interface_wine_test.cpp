// The user-interface port over the real machine: the checks that someone can
// answer a box, and a box that nobody answers closing itself after its bound.
// Wine runs this program in the visible station WinSta0 with the null display
// driver, where a box waits for a click that never comes.
#include <gtest/gtest.h>

#include "platform/win32/windows_fence.h"

#include "platform/win32/win32_ui.h"

namespace talv::win32 {
namespace {

TEST(UserInterfaceWineTest, ABoxNobodyAnswersClosesItselfAfterItsBound) {
  Win32UserInterface ui;
  bool visible = false, onInput = false, localSystem = true;
  ASSERT_EQ(ui.WindowStationVisible(&visible), 0u);
  EXPECT_TRUE(visible) << "WinSta0";
  ASSERT_EQ(ui.ThreadOnInputDesktop(&onInput), 0u);
  EXPECT_TRUE(onInput);
  ASSERT_EQ(ui.RunsAsLocalSystem(&localSystem), 0u);
  EXPECT_FALSE(localSystem) << "an ordinary user's process";
  for (int box = 0; box < 2; ++box) {  // the second one too: no quit message is left behind
    const DWORD start = GetTickCount();
    EXPECT_EQ(ui.MessageBox(u"nobody answers this", u"TALVMON", 0, 1000), 0) << box;
    const DWORD took = GetTickCount() - start;
    EXPECT_GE(took, 900u) << box;
    EXPECT_LT(took, 30000u) << box;
  }
  MSG left;
  EXPECT_FALSE(PeekMessageW(&left, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) << "a quit message was left";
}

}  // namespace
}  // namespace talv::win32
