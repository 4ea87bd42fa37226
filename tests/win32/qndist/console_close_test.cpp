// A closed console while pack is at work: the system ends the process as soon as the console
// handler returns, so the handler must return only once pack has taken back its files. Wine
// sends no close event to a test, so the test calls the handler as the system would, on a
// thread of its own.
#include <gtest/gtest.h>

#include <windows.h>

#include "platform.h"

// The handler that watchForInterruption installs (platform_win32.cpp).
BOOL WINAPI onInterruption(DWORD event);

namespace {

volatile LONG handlerReturned = 0;  // set by the closing thread once the handler has returned
HANDLE aboutToClose = nullptr;      // set by the closing thread just before it calls the handler

DWORD WINAPI closeConsole(LPVOID)
{
    SetEvent(aboutToClose);
    onInterruption(CTRL_CLOSE_EVENT);
    InterlockedExchange(&handlerReturned, 1);
    return 0;
}

// The test asserts on order: the handler has not returned when the clean-up ends. The clean-up
// stand-in gives a handler that returns at once time to show it (the thread ending), well
// within the handler's own limit; a sound handler keeps the thread waiting all along.
TEST(QndistConsole, CloseWaitsForTheCleanUp)
{
    watchForInterruption();
    EXPECT_TRUE(onInterruption(CTRL_C_EVENT)) << "Ctrl-C is handled, and returns at once: pack goes on";
    ASSERT_TRUE(interruptionRequested());
    aboutToClose = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    ASSERT_NE(aboutToClose, nullptr);
    HANDLE thread = CreateThread(nullptr, 0, closeConsole, nullptr, 0, nullptr);
    ASSERT_NE(thread, nullptr);
    ASSERT_EQ(WaitForSingleObject(aboutToClose, 10000), static_cast<DWORD>(WAIT_OBJECT_0));
    // The clean-up stand-in: it ends by recording whether the handler had already returned.
    WaitForSingleObject(thread, 2000);
    LONG returnedBeforeCleanUp = InterlockedCompareExchange(&handlerReturned, 0, 0);
    interruptionHandled();
    EXPECT_EQ(returnedBeforeCleanUp, 0) << "the handler returned before the clean-up: the system would end pack mid-way";
    EXPECT_EQ(WaitForSingleObject(thread, 10000), static_cast<DWORD>(WAIT_OBJECT_0)) << "the handler never returned";
    EXPECT_EQ(handlerReturned, 1);
    CloseHandle(thread);
    CloseHandle(aboutToClose);
}

}  // namespace
