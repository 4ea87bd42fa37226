// waitForExclusiveOpen against a file that another process holds open, with the user interface
// of this thread alive while it waits.
#include <gtest/gtest.h>
#include <string>
#include "path_helpers.h"
#include "processor_time.h"
#include "scratch_folder.h"

namespace {

const UINT WM_RELEASE_HOLDER = WM_APP + 1;  // posted: the window signals the holder to let go
const UINT WM_PING = WM_APP + 2;            // posted: only counted

// A hidden window of this thread that counts what the wait dispatches to it.
struct Dispatched {
    int timers = 0;
    int pings = 0;
    HANDLE releaseEvent = nullptr;
};
Dispatched dispatched;

LRESULT CALLBACK countingWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_TIMER:
        ++dispatched.timers;
        return 0;
    case WM_PING:
        ++dispatched.pings;
        return 0;
    case WM_RELEASE_HOLDER:
        SetEvent(dispatched.releaseEvent);
        return 0;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

// The scratch file, a counting window and another process that holds the file open.
class ExclusiveOpen : public testing::Test {
protected:
    void SetUp() override
    {
        dispatched = Dispatched();
        file = scratch / "held.dat";
        ASSERT_TRUE(writeWholeFile(file, "held"));
        WNDCLASSA windowClass = {};
        windowClass.lpfnWndProc = countingWindowProc;
        windowClass.hInstance = GetModuleHandleA(nullptr);
        windowClass.lpszClassName = "QnCountingWindow";
        RegisterClassA(&windowClass);  // a second registration fails harmlessly
        window = CreateWindowExA(0, "QnCountingWindow", "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                 windowClass.hInstance, nullptr);
        ASSERT_NE(window, nullptr);
    }

    void TearDown() override
    {
        if (holder.hProcess) {
            SetEvent(releaseEvent);
            WaitForSingleObject(holder.hProcess, 30000);
            CloseHandle(holder.hProcess);
            CloseHandle(holder.hThread);
        }
        if (readyEvent)
            CloseHandle(readyEvent);
        if (releaseEvent)
            CloseHandle(releaseEvent);
        DestroyWindow(window);
    }

    // Starts qn_hold_file (beside this program) on the file and waits until it holds it.
    void startHolder()
    {
        std::string ready = "qn_hold_ready_" + std::to_string(GetCurrentProcessId());
        std::string release = "qn_hold_release_" + std::to_string(GetCurrentProcessId());
        readyEvent = CreateEventA(nullptr, TRUE, FALSE, ready.c_str());
        releaseEvent = CreateEventA(nullptr, TRUE, FALSE, release.c_str());
        ASSERT_TRUE(readyEvent && releaseEvent);
        dispatched.releaseEvent = releaseEvent;

        char program[MAX_PATH];
        DWORD length = GetModuleFileNameA(nullptr, program, sizeof program);
        std::string helper = std::string(program, length);
        helper = helper.substr(0, helper.rfind('\\') + 1) + "qn_hold_file.exe";
        std::string command = "\"" + helper + "\" \"" + file + "\" " + ready + " " + release;
        STARTUPINFOA startup = {};
        startup.cb = sizeof startup;
        ASSERT_TRUE(CreateProcessA(helper.c_str(), &command[0], nullptr, nullptr, FALSE, 0,
                                   nullptr, nullptr, &startup, &holder));
        HANDLE either[2] = {readyEvent, holder.hProcess};
        ASSERT_EQ(WaitForMultipleObjects(2, either, FALSE, 60000), WAIT_OBJECT_0)
            << "the holder did not take the file";
    }

    ScratchFolder scratch;
    std::string file;
    HWND window = nullptr;
    HANDLE readyEvent = nullptr, releaseEvent = nullptr;
    PROCESS_INFORMATION holder = {};
};

TEST_F(ExclusiveOpen, FreeFileOpensAtOnce)
{
    EXPECT_TRUE(waitForExclusiveOpen(file.c_str(), 2000));
    // It was closed again: this process can open it exclusively itself.
    HANDLE again = CreateFileA(file.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                               OPEN_EXISTING, 0, nullptr);
    EXPECT_NE(again, INVALID_HANDLE_VALUE);
    CloseHandle(again);
}

TEST_F(ExclusiveOpen, ZeroTimeGivesFalseWithoutTrying)
{
    PostMessageA(window, WM_PING, 0, 0);
    EXPECT_FALSE(waitForExclusiveOpen(file.c_str(), 0));
    EXPECT_EQ(dispatched.pings, 0);  // no pass of dispatching either
}

TEST_F(ExclusiveOpen, MissingFileIsNeitherOpenedNorCreated)
{
    std::string missing = scratch / "missing.dat";
    EXPECT_FALSE(waitForExclusiveOpen(missing.c_str(), 300));
    EXPECT_FALSE(fileIsThere(missing));
}

TEST_F(ExclusiveOpen, FileHeldByAnotherProcessTimesOutWithTheInterfaceAlive)
{
    startHolder();
    // It blocks between attempts rather than spinning: a spinning wait uses the processor for all
    // of its time that the host gives it, a blocking one for a few attempts' worth. Measured with
    // nothing to dispatch, so that only the attempts count, however slow the host makes each.
    ULONGLONG processorBefore = threadProcessorMs();
    DWORD start = GetTickCount();
    EXPECT_FALSE(waitForExclusiveOpen(file.c_str(), 1000));
    ULONGLONG processor = threadProcessorMs() - processorBefore;
    DWORD elapsed = GetTickCount() - start;
    EXPECT_GE(elapsed, 1000u);           // the whole time limit was used
    EXPECT_LT(processor, elapsed / 5) << processor << " ms of processor time in " << elapsed;

    PostMessageA(window, WM_PING, 0, 0);
    ASSERT_NE(SetTimer(window, 1, 20, nullptr), 0u);
    start = GetTickCount();
    EXPECT_FALSE(waitForExclusiveOpen(file.c_str(), 1000));
    elapsed = GetTickCount() - start;
    KillTimer(window, 1);
    EXPECT_GE(elapsed, 1000u);
    EXPECT_EQ(dispatched.pings, 1);      // the posted message was dispatched during the wait
    EXPECT_GE(dispatched.timers, 1);     // and so were the timer's, while it went on
}

TEST_F(ExclusiveOpen, ReturnsTrueOnceTheOtherProcessLetsGo)
{
    startHolder();
    // Dispatched by the wait itself: the holder is told to let go only once the wait is running.
    PostMessageA(window, WM_RELEASE_HOLDER, 0, 0);
    EXPECT_TRUE(waitForExclusiveOpen(file.c_str(), 60000));
    EXPECT_EQ(WaitForSingleObject(releaseEvent, 0), WAIT_OBJECT_0);
}

}  // namespace
