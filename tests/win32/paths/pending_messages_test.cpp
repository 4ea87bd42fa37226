// dispatchPendingMessages: every waiting message is dispatched, key presses become characters
// only when the wait asks for translation.
#include <windows.h>
#include <gtest/gtest.h>
#include "pending_messages.h"

namespace {

struct Seen {
    int keyDowns = 0;
    int chars = 0;
    int pings = 0;
};
Seen seen;

const UINT WM_PING = WM_APP + 3;

LRESULT CALLBACK recordingWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_KEYDOWN: ++seen.keyDowns; return 0;
    case WM_CHAR: ++seen.chars; return 0;
    case WM_PING: ++seen.pings; return 0;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

struct Case {
    KeyTranslation keys;
    int chars;
};

class PendingMessages : public testing::TestWithParam<Case> {};

TEST_P(PendingMessages, DispatchesAllAndTranslatesOnlyWhenAsked)
{
    WNDCLASSA windowClass = {};
    windowClass.lpfnWndProc = recordingWindowProc;
    windowClass.hInstance = GetModuleHandleA(nullptr);
    windowClass.lpszClassName = "QnPendingMessagesTest";
    RegisterClassA(&windowClass);
    HWND window = CreateWindowA("QnPendingMessagesTest", "", WS_OVERLAPPED, 0, 0, 10, 10, nullptr,
                                nullptr, windowClass.hInstance, nullptr);
    ASSERT_NE(window, nullptr);
    MSG stale;
    while (PeekMessageA(&stale, nullptr, 0, 0, PM_REMOVE)) {
    }
    seen = Seen();

    // The "A" key pressed once (repeat count 1, its scan code), then a message of another kind.
    ASSERT_TRUE(PostMessageA(window, WM_KEYDOWN, 'A', MAKELPARAM(1, MapVirtualKeyA('A', 0))));
    ASSERT_TRUE(PostMessageA(window, WM_PING, 0, 0));
    dispatchPendingMessages(GetParam().keys);

    EXPECT_EQ(seen.keyDowns, 1);
    EXPECT_EQ(seen.pings, 1);
    EXPECT_EQ(seen.chars, GetParam().chars);  // a character posted by translation is dispatched too
    DestroyWindow(window);
}

INSTANTIATE_TEST_SUITE_P(Keys, PendingMessages,
                         testing::Values(Case{KEYS_UNTRANSLATED, 0}, Case{KEYS_TRANSLATED, 1}));

}  // namespace
