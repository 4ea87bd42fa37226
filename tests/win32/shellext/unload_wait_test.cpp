// The unload wait against files that another process holds open, with this thread's windows
// alive; the files-in-use search; the turn-off setting.
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include "install_context.h"
#include "path_helpers.h"
#include "processor_time.h"
#include "scratch_folder.h"
#include "shell_registrations.h"
#include "shellext_support.h"
#include "unload_wait.h"

namespace {

const UINT WM_PING = WM_APP + 1;   // posted before a wait: only counted
// How long after an attempt began the holder is told to let go: the attempt has by then found
// the file held, so the next attempt, one pause later, is the one that must see the release.
// (Were the waiting thread held back longer than that before its check, a slow wait would go
// unseen in that run; a sound wait never fails for it.)
const DWORD RELEASE_DELAY_MS = 20;
// How late after the holder's close the wait may see it: four of its pauses between attempts
// plus 100 ms for a thread that a busy machine holds back. Seen here (2 cores shared, 32-bit
// code emulated): about 30 ms, at most 48 ms with two extra busy processes. A wait whose pauses
// last 500 ms or more, whether or not messages cut them short, is seen about 480 ms late.
const LONGLONG SEEN_WITHIN_MS = 4 * ATTEMPT_PAUSE_MS + 100;

LONGLONG fileTicks(const FILETIME& time)
{
    return (LONGLONG)(((ULONGLONG)time.dwHighDateTime << 32) | time.dwLowDateTime);
}

// A message-only window of this thread that counts what a wait dispatches to it, and tells
// (waitBegan) that a wait has dispatched a ping: it has begun.
struct Dispatched {
    int pings = 0;
    HANDLE waitBegan = nullptr;
};
Dispatched dispatched;

LRESULT CALLBACK countingWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_PING) {
        ++dispatched.pings;
        if (dispatched.waitBegan)
            SetEvent(dispatched.waitBegan);
        return 0;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

class UnloadWait : public testing::Test {
protected:
    void SetUp() override
    {
        dispatched = Dispatched();
        installContext = InstallContext();
        ASSERT_LT(scratch.path().size(), sizeof installContext.destDir);
        lstrcpyA(installContext.destDir, scratch.path().c_str());
        WNDCLASSA windowClass = {};
        windowClass.lpfnWndProc = countingWindowProc;
        windowClass.hInstance = GetModuleHandleA(nullptr);
        windowClass.lpszClassName = "QnShellextCountingWindow";
        RegisterClassA(&windowClass);   // a second registration fails harmlessly
        window = CreateWindowExA(0, windowClass.lpszClassName, "", 0, 0, 0, 0, 0, HWND_MESSAGE,
                                 nullptr, windowClass.hInstance, nullptr);
        ASSERT_NE(window, nullptr);
    }
    void TearDown() override { DestroyWindow(window); }

    // Creates the file `name` in the scratch folder and returns its path.
    std::string file(const std::string& name)
    {
        std::string path = scratch / name;
        EXPECT_TRUE(writeWholeFile(path, name));
        return path;
    }

    ScratchFolder scratch;
    HWND window = nullptr;
};

TEST_F(UnloadWait, FreedomOfAFile)
{
    std::string plain = file("plain.dll");
    std::string missing = scratch / "missing.dll";
    struct Case {
        const char* what;
        const char* path;
        bool free;
    } cases[] = {
        {"no path", nullptr, true},
        {"empty path", "", true},
        {"a file nobody holds", plain.c_str(), true},
        {"a missing file", missing.c_str(), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(isFileFree(c.path), c.free) << c.what;
    EXPECT_TRUE(isFileFree(plain.c_str()));   // the test closed it again
}

TEST_F(UnloadWait, FileHeldByAnotherProcessIsNotFreeUntilReleased)
{
    std::string path = file("qnshlex1.dll");
    FileHolder holder(path);
    ASSERT_TRUE(holder.held());
    EXPECT_FALSE(isFileFree(path.c_str()));
    holder.release();
    EXPECT_TRUE(isFileFree(path.c_str()));
}

TEST_F(UnloadWait, EmptyPathsAreFreeAtTheFirstAttemptWhateverTheLimit)
{
    EXPECT_TRUE(waitForRelease(0, "", ""));
    EXPECT_TRUE(waitForRelease(0, nullptr, nullptr));
}

TEST_F(UnloadWait, HeldFileUsesTheWholeLimitAndDispatchesMessages)
{
    std::string stub = file("QNSHLSTB.DLL");
    std::string held = file("qnshlex1.dll");
    FileHolder holder(held);
    ASSERT_TRUE(holder.held());
    PostMessageA(window, WM_PING, 0, 0);
    DWORD start = GetTickCount();
    ULONGLONG processorBefore = threadProcessorMs();
    EXPECT_FALSE(waitForRelease(1000, stub.c_str(), held.c_str()));
    ULONGLONG processor = threadProcessorMs() - processorBefore;
    DWORD elapsed = GetTickCount() - start;
    EXPECT_GE(elapsed, 1000u);
    EXPECT_LT(elapsed, 10000u);
    // It blocks between attempts rather than spinning, leaving the processor to the shell that
    // has to let the files go.
    EXPECT_LT(processor, elapsed / 5) << processor << " ms of processor time in " << elapsed;
    EXPECT_EQ(dispatched.pings, 1);
}

// The wait sees the release within a few of its attempts, whenever the other process lets go.
TEST_F(UnloadWait, ReturnsTrueOnceAFileIsReleasedDuringTheWait)
{
    std::string held = file("QNSHLSTB.DLL");
    FileHolder holder(held);
    ASSERT_TRUE(holder.held());
    // The holder is told to go RELEASE_DELAY_MS after the wait's first attempt began (it
    // dispatched the ping), from a thread of its own: so the file is let go during the wait,
    // soon after an attempt found it held, and when it goes owes nothing to the wait's pace. The
    // next attempt, one pause later, must see it.
    HANDLE waitBegan = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    ASSERT_NE(waitBegan, nullptr);
    dispatched.waitBegan = waitBegan;
    HANDLE releaseEvent = holder.releaseEvent();
    std::thread releaser([waitBegan, releaseEvent] {
        if (WaitForSingleObject(waitBegan, 60000) == WAIT_OBJECT_0) {
            Sleep(RELEASE_DELAY_MS);
            SetEvent(releaseEvent);
        }
    });
    PostMessageA(window, WM_PING, 0, 0);
    EXPECT_TRUE(waitForRelease(30000, held.c_str(), ""));
    FILETIME noticed, closed;
    GetSystemTimeAsFileTime(&noticed);
    SetEvent(waitBegan);  // lets the thread end had the wait not dispatched the ping
    releaser.join();
    CloseHandle(waitBegan);
    ASSERT_TRUE(holder.waitForClose(&closed)) << "the holder left no time of its close";
    LONGLONG lateMs = (fileTicks(noticed) - fileTicks(closed)) / 10000;
    EXPECT_LT(lateMs, SEEN_WITHIN_MS) << "the release was seen " << lateMs << " ms after the close";
}

TEST_F(UnloadWait, FilesInUseAreFoundInListOrder)
{
    // Present and free: none in use. The list's names are all tried; absent ones are skipped.
    file("qnfstmnu.exe");
    file("qncab3.dll");
    EXPECT_EQ(findFileInUse(), -1);

    std::string extension = file("qnshlex1.dll");
    FileHolder extensionHolder(extension);
    ASSERT_TRUE(extensionHolder.held());
    EXPECT_EQ(findFileInUse(), 4);
    EXPECT_STREQ(inUseFiles[4], "qnshlex1.dll");

    std::string mainProgram = file("quarno32.exe");
    FileHolder mainHolder(mainProgram);
    ASSERT_TRUE(mainHolder.held());
    EXPECT_EQ(findFileInUse(), 0);   // the first of the list wins
    EXPECT_STREQ(installContext.lastFound.cFileName, "quarno32.exe");
}

TEST_F(UnloadWait, AHeldFileOutsideTheListIsNotInUse)
{
    std::string other = file("other.dll");
    FileHolder holder(other);
    ASSERT_TRUE(holder.held());
    EXPECT_EQ(findFileInUse(), -1);
}

// The turn-off setting and the registrations; the keys that the test made are removed again.
class TurnOff : public testing::Test {
protected:
    static constexpr const char* FM_KEY = "Software\\Mirvane\\Quarno\\fm";
    static constexpr const char* CLASS_KEY_4 = "CLSID\\{4b2f6a14-9d37-11ce-85e2-7c1a3f09b6d4}";
    // The turn-off key and its parents, deepest first.
    const char* chain[3] = {FM_KEY, "Software\\Mirvane\\Quarno", "Software\\Mirvane"};
    void SetUp() override
    {
        for (int i = 0; i < 3; i++)
            existed[i] = keyExists(HKEY_CURRENT_USER, chain[i]);
        RegDeleteKeyValueA(HKEY_CURRENT_USER, FM_KEY, "shlExt");
    }
    void TearDown() override
    {
        RegDeleteKeyValueA(HKEY_CURRENT_USER, FM_KEY, "shlExt");
        for (int i = 0; i < 3; i++)
            if (!existed[i])
                RegDeleteKeyA(HKEY_CURRENT_USER, chain[i]);
        removeKey(HKEY_CLASSES_ROOT, CLASS_KEY_4);
    }
    bool existed[3] = {};
};

TEST_F(TurnOff, WritesTheTextZero)
{
    turnOffShellExtension();
    HKEY key;
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, FM_KEY, 0, KEY_READ, &key), ERROR_SUCCESS);
    // The call passes the character alone (length 1); the system stores the terminator that
    // follows it in memory too, so the value reads back as the one-character text.
    DWORD type = 0;
    char data[8] = "xxxxxxx";
    DWORD size = sizeof data;
    LONG result = RegQueryValueExA(key, "shlExt", nullptr, &type, (BYTE*)data, &size);
    RegCloseKey(key);
    ASSERT_EQ(result, ERROR_SUCCESS);
    EXPECT_EQ(type, (DWORD)REG_SZ);
    EXPECT_STREQ(data, "0");
}

TEST_F(TurnOff, RemovesTheShellRegistrations)
{
    ASSERT_TRUE(createKeyWithDefault(HKEY_CLASSES_ROOT, std::string(CLASS_KEY_4) + "\\InProcServer32",
                                     "C:\\Quarno\\QNSHLSTB.DLL"));
    turnOffShellExtension();
    EXPECT_FALSE(keyExists(HKEY_CLASSES_ROOT, CLASS_KEY_4));
}

} // namespace
