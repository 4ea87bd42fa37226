// centerWindow on real windows: position read back from the window, activation untouched.
#include <gtest/gtest.h>
#include <windows.h>
#include "messages.h"

namespace {

struct CenterCase {
    int width, height;
    int x, y;  // expected on a 1024 x 768 screen
};

HWND makeWindow(int width, int height, DWORD extraStyle)
{
    // A captionless popup: its window rectangle is exactly the size asked for.
    return CreateWindowExA(0, "STATIC", "", WS_POPUP | extraStyle, 5, 7, width, height, nullptr,
                           nullptr, nullptr, nullptr);
}

class CenterWindow : public testing::TestWithParam<CenterCase> {};

TEST_P(CenterWindow, PlacesTheWindowInTheMiddleOfTheScreen)
{
    if (GetSystemMetrics(SM_CXSCREEN) != 1024 || GetSystemMetrics(SM_CYSCREEN) != 768)
        GTEST_SKIP() << "the cases are for a 1024 x 768 screen";
    const CenterCase& c = GetParam();
    HWND window = makeWindow(c.width, c.height, 0);
    ASSERT_NE(window, nullptr);
    centerWindow(window);
    RECT frame;
    GetWindowRect(window, &frame);
    bool visible = IsWindowVisible(window);
    DestroyWindow(window);
    EXPECT_EQ(frame.left, c.x);
    EXPECT_EQ(frame.top, c.y);
    EXPECT_EQ(frame.right - frame.left, c.width);
    EXPECT_EQ(frame.bottom - frame.top, c.height);
    EXPECT_FALSE(visible);
}

// 1031 wide and 769 high: -7 / 2 and -1 / 2 truncate toward zero (-3 and 0), not down.
INSTANTIATE_TEST_SUITE_P(Sizes, CenterWindow,
                         testing::Values(CenterCase{300, 200, 362, 284},
                                         CenterCase{1030, 200, -3, 284},
                                         CenterCase{1031, 769, -3, 0},
                                         CenterCase{1024, 768, 0, 0}));

TEST(CenterWindowActivation, LeavesTheActiveWindowActive)
{
    HWND active = makeWindow(200, 100, WS_VISIBLE);
    HWND other = makeWindow(200, 100, 0);
    ASSERT_NE(active, nullptr);
    ASSERT_NE(other, nullptr);
    ShowWindow(other, SW_SHOWNOACTIVATE);
    SetForegroundWindow(active);
    SetActiveWindow(active);
    ASSERT_EQ(GetActiveWindow(), active);
    centerWindow(other);
    HWND after = GetActiveWindow();
    DestroyWindow(other);
    DestroyWindow(active);
    EXPECT_EQ(after, active);
}

}  // namespace
