// A closed console while pack is at work: the system ends the process as soon as the console
// handler returns, so the handler must return only once pack has taken back its files. Wine
// sends no close event to a test, so the test calls the handler as the system would, on a
// thread of its own.
#include <gtest/gtest.h>

#include <windows.h>

#include "qndist.h"

// The handler that watchForInterruption installs (platform_win32.cpp).
BOOL WINAPI onInterruption(DWORD event);

namespace {

volatile LONG cleanedUp = 0;           // the test's stand-in for pack's clean-up
volatile LONG cleanedUpAtReturn = -1;  // what the handler's caller saw when it returned

DWORD WINAPI closeConsole(LPVOID)
{
    onInterruption(CTRL_CLOSE_EVENT);
    InterlockedExchange(&cleanedUpAtReturn, InterlockedCompareExchange(&cleanedUp, 0, 0));
    return 0;
}

TEST(QndistConsole, CloseWaitsForTheCleanUp)
{
    watchForInterruption();
    EXPECT_TRUE(onInterruption(CTRL_C_EVENT)) << "Ctrl-C is handled, and returns at once: pack goes on";
    ASSERT_TRUE(interruptionRequested());
    HANDLE thread = CreateThread(nullptr, 0, closeConsole, nullptr, 0, nullptr);
    ASSERT_NE(thread, nullptr);
    // While pack cleans up (here: a pause) the handler must not return.
    EXPECT_EQ(WaitForSingleObject(thread, 300), static_cast<DWORD>(WAIT_TIMEOUT))
        << "the handler returned before the clean-up: the system would end pack mid-way";
    InterlockedExchange(&cleanedUp, 1);
    interruptionHandled();
    EXPECT_EQ(WaitForSingleObject(thread, 10000), static_cast<DWORD>(WAIT_OBJECT_0)) << "the handler never returned";
    EXPECT_EQ(cleanedUpAtReturn, 1);
    CloseHandle(thread);
}

}  // namespace
