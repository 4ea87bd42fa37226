// The progress dialog under Wine: title, show, cancel question and latch, status, meter, and an
// engine run into it through the engine's Win32 host bound as the setup binds it.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "box_watcher.h"
#include "e2e.h"
#include "extract.h"
#include "host_win32.h"
#include "install_context.h"
#include "messages.h"
#include "meter.h"
#include "progress_dialog.h"
#include "queued_answers.h"
#include "resource.h"

namespace {

const char CANCEL_QUESTION[] =
    "Setup has not completed installing the software.\nAre you sure you want to cancel?";

// Dispatches the thread's pending messages, as the engine's and the copy's pumps do.
void pumpMessages()
{
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
}

std::string itemText(HWND dialog, int id)
{
    char text[MAX_PATH] = {};
    GetDlgItemTextA(dialog, id, text, sizeof text);
    return text;
}

// A fresh install context's progress fields and the dialog as the setup makes it: created
// hidden from template 300 with no owner, then shown.
class ProgressDialogTest : public ::testing::Test {
protected:
    HWND dialog = nullptr;

    void SetUp() override
    {
        installContext.cancelRequested = 0;
        installContext.bytesCopied = 0;
        installContext.archiveTicks = 0;
        registerMeterClass(installContext.instance);
        dialog = createDialog();
        ASSERT_NE(dialog, nullptr);
        ShowWindow(dialog, SW_SHOWNORMAL);
        UpdateWindow(dialog);
    }

    void TearDown() override
    {
        DestroyWindow(dialog);
        installContext.cancelRequested = 0;
        installContext.bytesCopied = 0;
    }

    static HWND createDialog()
    {
        return CreateDialogParamA(installContext.instance, MAKEINTRESOURCEA(IDD_PROGRESS), nullptr,
                                  progressDialogProc, 0);
    }

    HWND cancelButton() const { return GetDlgItem(dialog, IDCANCEL); }
    LRESULT progress(WPARAM ticks) { return SendMessageA(dialog, MSG_PROGRESS, ticks, 0); }
    LRESULT meterPosition() { return SendDlgItemMessageA(dialog, IDC_METER, MTR_GETPOS, 0, 0); }
};

TEST_F(ProgressDialogTest, StartsHiddenThenTitledWithTheCaptionAndCentred)
{
    HWND hidden = createDialog();
    ASSERT_NE(hidden, nullptr);
    EXPECT_FALSE(IsWindowVisible(hidden));
    char title[64] = {};
    GetWindowTextA(hidden, title, sizeof title);
    EXPECT_STREQ(title, "Quarno Setup");
    RECT frame;
    GetWindowRect(hidden, &frame);
    EXPECT_EQ(frame.left, (GetSystemMetrics(SM_CXSCREEN) - (frame.right - frame.left)) / 2);
    EXPECT_EQ(frame.top, (GetSystemMetrics(SM_CYSCREEN) - (frame.bottom - frame.top)) / 2);
    EXPECT_EQ(GetWindow(hidden, GW_OWNER), nullptr);
    DestroyWindow(hidden);
}

// The status line keeps the last text received and is emptied each time the dialog is shown;
// showing enables Cancel again but never clears the latch; hiding changes nothing.
TEST_F(ProgressDialogTest, StatusLineAndCancelButtonOnShowAndHide)
{
    EXPECT_EQ(itemText(dialog, IDC_STATUS), "");
    EXPECT_EQ(itemText(dialog, IDC_INSTALLING), "Installing");
    SendMessageA(dialog, MSG_SET_STATUS, 0, reinterpret_cast<LPARAM>("readme.txt"));
    EXPECT_EQ(itemText(dialog, IDC_STATUS), "readme.txt");

    EnableWindow(cancelButton(), FALSE);
    installContext.cancelRequested = 1;
    ShowWindow(dialog, SW_HIDE);
    EXPECT_EQ(itemText(dialog, IDC_STATUS), "readme.txt") << "hiding leaves the status";
    EXPECT_FALSE(IsWindowEnabled(cancelButton()));

    ShowWindow(dialog, SW_SHOWNORMAL);
    EXPECT_EQ(itemText(dialog, IDC_STATUS), "");
    EXPECT_TRUE(IsWindowEnabled(cancelButton()));
    EXPECT_EQ(installContext.cancelRequested, 1) << "the latch is never cleared";
}

TEST_F(ProgressDialogTest, CancelAnsweredNoLetsTheInstallGoOn)
{
    BoxWatcher watcher(IDNO, dialog);
    SendMessageA(dialog, WM_COMMAND, IDCANCEL, reinterpret_cast<LPARAM>(cancelButton()));
    SeenBox box = watcher.result();
    ASSERT_TRUE(box.found);
    EXPECT_EQ(box.text, CANCEL_QUESTION);
    EXPECT_EQ(box.caption, "Quarno Setup");
    EXPECT_EQ(box.owner, dialog);
    EXPECT_TRUE(box.hasYes);
    EXPECT_TRUE(box.hasNo);
    EXPECT_EQ(installContext.cancelRequested, 0);
    EXPECT_TRUE(IsWindowEnabled(cancelButton()));
    EXPECT_EQ(progress(3), 0);
    EXPECT_TRUE(IsWindowVisible(dialog)) << "the dialog never hides itself";
}

// Every way to the question: command 1, a click on Cancel (the button's own notification) and
// the window's close command. Yes disables Cancel and latches the flag, which the next
// MSG_PROGRESS answers.
TEST_F(ProgressDialogTest, CancelConfirmedLatchesAndDisablesTheButton)
{
    struct Way {
        const char* name;
        void (*ask)(HWND dialog);
    };
    const Way ways[] = {
        {"command 1", [](HWND d) { SendMessageA(d, WM_COMMAND, IDOK, 0); }},
        {"click on Cancel", [](HWND d) { SendMessageA(GetDlgItem(d, IDCANCEL), BM_CLICK, 0, 0); }},
        {"close command", [](HWND d) { SendMessageA(d, WM_SYSCOMMAND, SC_CLOSE, 0); }},
    };
    for (const Way& way : ways) {
        SCOPED_TRACE(way.name);
        // A fresh dialog and latch for each way (the watcher passes over the dialog itself).
        DestroyWindow(dialog);
        installContext.cancelRequested = 0;
        dialog = createDialog();
        ASSERT_NE(dialog, nullptr);
        ShowWindow(dialog, SW_SHOWNORMAL);
        EXPECT_EQ(progress(1), 0);
        BoxWatcher watcher(IDYES, dialog);
        way.ask(dialog);
        pumpMessages();  // the close command reaches the dialog as a posted command
        SeenBox box = watcher.result();
        ASSERT_TRUE(box.found);
        EXPECT_EQ(box.text, CANCEL_QUESTION);
        EXPECT_EQ(box.owner, dialog);
        EXPECT_NE(installContext.cancelRequested, 0);
        EXPECT_FALSE(IsWindowEnabled(cancelButton()));
        EXPECT_NE(progress(2), 0) << "the sender learns of the cancel";
        EXPECT_TRUE(IsWindowVisible(dialog)) << "the dialog never hides itself";
    }
}

// One question at a time: a Cancel command (what a close from the taskbar becomes; it reaches
// the disabled dialog) that the open question's own loop dispatches opens no second, nested
// question; once a cancel is confirmed, no way asks again.
TEST_F(ProgressDialogTest, OneCancelQuestionAtATime)
{
    {
        PostMessageA(dialog, WM_COMMAND, IDCANCEL, 0);  // queued before the question's answer
        QueuedAnswers answers({IDNO, IDNO});
        SendMessageA(dialog, WM_COMMAND, IDCANCEL, 0);
        EXPECT_EQ(answers.texts(), std::vector<std::string>{CANCEL_QUESTION});
        EXPECT_EQ(installContext.cancelRequested, 0);
    }
    {
        QueuedAnswers answers({IDYES});
        SendMessageA(dialog, WM_COMMAND, IDCANCEL, 0);
        ASSERT_NE(installContext.cancelRequested, 0);
        SendMessageA(dialog, WM_COMMAND, IDCANCEL, 0);
        SendMessageA(dialog, WM_COMMAND, IDOK, 0);
        PostMessageA(dialog, WM_CLOSE, 0, 0);
        pumpMessages();
        EXPECT_EQ(answers.texts(), std::vector<std::string>{CANCEL_QUESTION});
    }
}

// Only wParam 1 or 2 (notification code 0) asks; nothing else shows a box or touches anything.
TEST_F(ProgressDialogTest, OtherCommandsAreIgnored)
{
    const WPARAM commands[] = {0, 3, IDC_METER, IDC_STATUS, MAKEWPARAM(IDCANCEL, BN_DOUBLECLICKED),
                               MAKEWPARAM(IDCANCEL, BN_SETFOCUS), MAKEWPARAM(IDOK, 1),
                               MAKEWPARAM(IDCANCEL, 0x8000)};
    for (WPARAM command : commands) {
        SCOPED_TRACE("wParam " + std::to_string(command));
        BoxWatcher watcher(IDYES, dialog);  // answers a wrongly shown box, so nothing hangs
        SendMessageA(dialog, WM_COMMAND, command, 0);
        // A box would have been modal inside the send: when it returns, none came up.
        EXPECT_FALSE(watcher.result().found);
        EXPECT_EQ(installContext.cancelRequested, 0);
        EXPECT_TRUE(IsWindowEnabled(cancelButton()));
    }
    EXPECT_EQ(progress(0), 0);
}

// MSG_PROGRESS moves the meter to its ticks plus the copied bytes in whole ticks, keeps the
// ticks for the copy, and answers the latch (0 here).
TEST_F(ProgressDialogTest, ProgressMovesTheMeterByTicksAndCopiedBytes)
{
    struct Case {
        DWORD bytesCopied;
        WPARAM ticks;
        LRESULT position;
    };
    const Case cases[] = {
        {0, 0, 0},
        {0, 7, 7},          // before any file was copied: the ticks exactly
        {10239, 7, 7},      // less than a tick copied
        {10240, 7, 8},
        {1048576, 40, 142}, // 102.4 ticks copied
        {20480, 65535, 1},  // 65537 stored, read back as its low 16 bits
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.bytesCopied) + " bytes, " + std::to_string(c.ticks) + " ticks");
        installContext.bytesCopied = c.bytesCopied;
        EXPECT_EQ(progress(c.ticks), 0);
        EXPECT_EQ(meterPosition(), c.position);
        EXPECT_EQ(installContext.archiveTicks, c.ticks);
    }
    EXPECT_EQ(SendDlgItemMessageA(dialog, IDC_METER, MTR_GETRANGE, 0, 0), 100) << "range untouched";
}

// The dialog and the copy keep the meter's and the status line's handles between reports. A kept
// control that is no longer the dialog's control (destroyed, renumbered, moved to another parent)
// is not fed: the dialog's new control of that number is.
TEST_F(ProgressDialogTest, ReportsFollowAReplacedControl)
{
    enum Change { DESTROYED, RENUMBERED, MOVED };
    const Change changes[] = {DESTROYED, RENUMBERED, MOVED};
    HWND elsewhere = CreateWindowExA(0, "STATIC", "", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr,
                                     installContext.instance, nullptr);
    ASSERT_NE(elsewhere, nullptr);
    WPARAM ticks = 10;
    for (Change change : changes) {
        SCOPED_TRACE("change " + std::to_string(change));
        progress(++ticks);  // keeps the current controls
        SendMessageA(dialog, MSG_SET_STATUS, 0, reinterpret_cast<LPARAM>("BEFORE.TXT"));
        HWND oldMeter = GetDlgItem(dialog, IDC_METER);
        HWND oldStatus = GetDlgItem(dialog, IDC_STATUS);
        ASSERT_NE(oldMeter, nullptr);
        ASSERT_NE(oldStatus, nullptr);
        for (HWND old : {oldMeter, oldStatus}) {
            if (change == DESTROYED)
                DestroyWindow(old);
            else if (change == RENUMBERED)
                SetWindowLongPtrA(old, GWLP_ID, 900 + GetDlgCtrlID(old));
            else
                SetParent(old, elsewhere);
        }
        HINSTANCE instance = installContext.instance;
        HWND meter = CreateWindowExA(0, "meter", "", WS_CHILD | WS_VISIBLE, 0, 0, 100, 10, dialog,
                                     reinterpret_cast<HMENU>(IDC_METER), instance, nullptr);
        HWND status = CreateWindowExA(0, "STATIC", "", WS_CHILD | WS_VISIBLE, 0, 20, 100, 10,
                                      dialog, reinterpret_cast<HMENU>(IDC_STATUS), instance,
                                      nullptr);
        ASSERT_NE(meter, nullptr);
        ASSERT_NE(status, nullptr);
        progress(++ticks);
        SendMessageA(dialog, MSG_SET_STATUS, 0, reinterpret_cast<LPARAM>("AFTER.TXT"));
        EXPECT_EQ(SendMessageA(meter, MTR_GETPOS, 0, 0), static_cast<LRESULT>(ticks));
        EXPECT_EQ(itemText(dialog, IDC_STATUS), "AFTER.TXT");
        if (change != DESTROYED) {
            EXPECT_EQ(SendMessageA(oldMeter, MTR_GETPOS, 0, 0), static_cast<LRESULT>(ticks - 1));
            char text[32] = {};
            GetWindowTextA(oldStatus, text, sizeof text);
            EXPECT_STREQ(text, "BEFORE.TXT");
            DestroyWindow(oldMeter);
            DestroyWindow(oldStatus);
        }
    }
    DestroyWindow(elsewhere);
}

// --- An engine run into the dialog ----------------------------------------------------------

// What the dialog and its meter were sent during a run, seen by a hook on the thread's sends.
struct RunWatch {
    HWND dialog = nullptr;
    std::vector<std::string> statuses;   // MSG_SET_STATUS texts, in order
    std::vector<WPARAM> positions;       // MTR_SETPOS values sent to the meter, in order
    std::string clickAtStatus;           // a status at which Cancel is clicked (empty: none)
};
RunWatch runWatch;
HHOOK sendHook;

LRESULT CALLBACK watchSends(int code, WPARAM wParam, LPARAM lParam)
{
    const CWPSTRUCT* sent = reinterpret_cast<const CWPSTRUCT*>(lParam);
    if (code == HC_ACTION && runWatch.dialog) {
        if (sent->hwnd == runWatch.dialog && sent->message == MSG_SET_STATUS) {
            runWatch.statuses.push_back(reinterpret_cast<const char*>(sent->lParam));
            // Queued: the engine's pump dispatches the click at the member's first report.
            if (runWatch.statuses.back() == runWatch.clickAtStatus)
                PostMessageA(GetDlgItem(runWatch.dialog, IDCANCEL), BM_CLICK, 0, 0);
        }
        if (sent->hwnd == GetDlgItem(runWatch.dialog, IDC_METER) && sent->message == MTR_SETPOS)
            runWatch.positions.push_back(sent->wParam);
    }
    return CallNextHookEx(sendHook, code, wParam, lParam);
}

// The run's archive, made by make_progress_archive.py beside this program: "docs/readme.txt"
// deflated to 7717 bytes, then "bin/quarno.dat" stored, 163840 bytes.
const char RUN_ARCHIVE[] = "progress_run.qn";
const WPARAM RUN_TICKS = (7717 + 163840) / 10240;  // 16

class EngineIntoDialogTest : public ProgressDialogTest {
protected:
    Win32Host host;
    std::string folder, out, archive;

    void SetUp() override
    {
        ProgressDialogTest::SetUp();
        char path[MAX_PATH];
        DWORD length = GetModuleFileNameA(nullptr, path, sizeof path);
        ASSERT_TRUE(length > 0 && length < sizeof path);
        std::string beside(path);
        beside.resize(beside.find_last_of('\\') + 1);
        char temp[MAX_PATH];
        GetTempPathA(sizeof temp, temp);
        folder = std::string(temp) + "qnprogress" + std::to_string(GetCurrentProcessId());
        out = folder + "\\out";
        archive = folder + "\\setup.qn";
        ASSERT_TRUE(CreateDirectoryA(folder.c_str(), nullptr));
        ASSERT_TRUE(CreateDirectoryA(out.c_str(), nullptr));
        ASSERT_TRUE(CopyFileA((beside + RUN_ARCHIVE).c_str(), archive.c_str(), TRUE));

        // Bound as the setup binds it.
        host.cancelFlag = &installContext.cancelRequested;
        host.composeText = composeMessage;
        bindExtractHost(&host);
        // The meter as the setup sets it before the run: position 0, then the range.
        SendDlgItemMessageA(dialog, IDC_METER, MTR_SETPOS, 0, 0);
        SendDlgItemMessageA(dialog, IDC_METER, MTR_SETRANGE, RUN_TICKS, 0);
        runWatch = RunWatch();
        runWatch.dialog = dialog;
        sendHook = SetWindowsHookExA(WH_CALLWNDPROC, watchSends, nullptr, GetCurrentThreadId());
        ASSERT_NE(sendHook, nullptr);
    }

    void TearDown() override
    {
        if (sendHook)
            UnhookWindowsHookEx(sendHook);
        sendHook = nullptr;
        runWatch.dialog = nullptr;
        for (const char* name : {"readme.txt", "quarno.dat"})
            DeleteFileA((out + "\\" + name).c_str());
        DeleteFileA(archive.c_str());
        RemoveDirectoryA(out.c_str());
        RemoveDirectoryA(folder.c_str());
        ProgressDialogTest::TearDown();
    }

    ExtractRequest run()
    {
        ExtractRequest request = {};
        request.crcMode = 1;
        request.archivePath = archive.c_str();
        request.outputFolder = out.c_str();
        request.notifyWindow = dialog;
        EXPECT_EQ(runExtraction(&request), 1);
        return request;
    }

    DWORD sizeOf(const char* name)
    {
        WIN32_FILE_ATTRIBUTE_DATA data;
        if (!GetFileAttributesExA((out + "\\" + name).c_str(), GetFileExInfoStandard, &data))
            return 0xFFFFFFFF;  // missing
        return data.nFileSizeLow;
    }
};

TEST_F(EngineIntoDialogTest, StatusShowsBaseNamesAndTheMeterFollowsTheRun)
{
    ExtractRequest request = run();
    EXPECT_EQ(request.result, EXTRACT_OK);
    EXPECT_EQ(runWatch.statuses, (std::vector<std::string>{"readme.txt", "quarno.dat"}));
    EXPECT_EQ(itemText(dialog, IDC_STATUS), "quarno.dat");
    // readme: forced 0 (its 7717 bytes make no tick); quarno.dat: forced 0, then one report per
    // 28672-byte chunk: 36389, 65061, 93733, 122405, 151077 and 171557 bytes read.
    EXPECT_EQ(runWatch.positions, (std::vector<WPARAM>{0, 0, 3, 6, 9, 11, 14, 16}));
    EXPECT_EQ(meterPosition(), static_cast<LRESULT>(RUN_TICKS));
    EXPECT_EQ(installContext.archiveTicks, RUN_TICKS);
    EXPECT_EQ(sizeOf("readme.txt"), 144000u);
    EXPECT_EQ(sizeOf("quarno.dat"), 163840u);
}

// Cancel clicked while quarno.dat is extracted, the question answered Yes from a second thread:
// the run ends with 99, quarno.dat is removed, readme.txt (finished before) stays.
TEST_F(EngineIntoDialogTest, ConfirmedCancelEndsTheRun)
{
    runWatch.clickAtStatus = "quarno.dat";
    BoxWatcher watcher(IDYES, dialog);
    ExtractRequest request = run();
    SeenBox box = watcher.result();
    EXPECT_EQ(request.result, EXTRACT_CANCELLED);
    ASSERT_TRUE(box.found);
    EXPECT_EQ(box.text, CANCEL_QUESTION);
    EXPECT_EQ(box.owner, dialog);
    EXPECT_NE(installContext.cancelRequested, 0);
    EXPECT_FALSE(IsWindowEnabled(cancelButton()));
    EXPECT_EQ(sizeOf("readme.txt"), 144000u);
    EXPECT_EQ(sizeOf("quarno.dat"), 0xFFFFFFFFu) << "the member being written is removed";
    EXPECT_EQ(runWatch.positions, (std::vector<WPARAM>{0, 0})) << "stopped at the first report";
}

// --- On the screen ----------------------------------------------------------------------------

// The dialog as a user sees it mid-install, read back from the screen (the display's pixels, not
// the window's own drawing) and saved as progress_dialog.<prefix kind>.bmp beside this program
// for a look.
using ProgressDialogOnScreen = ProgressDialogTest;

TEST_F(ProgressDialogOnScreen, DuringAnInstall)
{
    SendMessageA(dialog, MSG_SET_STATUS, 0, reinterpret_cast<LPARAM>("quarno32.ex_"));
    HWND meter = GetDlgItem(dialog, IDC_METER);
    SendMessageA(meter, MTR_SETPOS, 0, 0);
    SendMessageA(meter, MTR_SETRANGE, 30, 0);
    installContext.bytesCopied = 0;
    progress(14);  // 46 %: the bar ends under the text
    SetForegroundWindow(dialog);

    RECT client;
    GetClientRect(meter, &client);
    POINT origin = {0, 0};
    ClientToScreen(meter, &origin);
    const int barEnd = 14 * client.right / 30;
    const COLORREF bar = GetSysColor(COLOR_HIGHLIGHT);
    const COLORREF rest = GetSysColor(COLOR_HIGHLIGHTTEXT);
    // Wine hands a window's drawing to the display while the thread pumps: wait for it, bounded.
    COLORREF left = CLR_INVALID, edge = CLR_INVALID, right = CLR_INVALID;
    for (int tries = 0; tries < 100; tries++) {
        pumpMessages();
        HDC screen = GetDC(nullptr);
        left = GetPixel(screen, origin.x, origin.y);
        edge = GetPixel(screen, origin.x + barEnd - 1, origin.y);
        right = GetPixel(screen, origin.x + barEnd, origin.y);
        ReleaseDC(nullptr, screen);
        if (left == bar && edge == bar && right == rest)
            break;
        Sleep(50);
    }
    EXPECT_EQ(left, bar);
    EXPECT_EQ(edge, bar) << "last column of the bar, " << barEnd - 1;
    EXPECT_EQ(right, rest) << "first column of the rest, " << barEnd;

    char kind[16] = "win32";
    GetEnvironmentVariableA("QN_WINE_PREFIX", kind, sizeof kind);
    char path[MAX_PATH];
    DWORD length = GetModuleFileNameA(nullptr, path, sizeof path);
    ASSERT_TRUE(length > 0 && length < sizeof path);
    std::string shot(path);
    shot.resize(shot.find_last_of('\\') + 1);
    shot += std::string("progress_dialog.") + kind + ".bmp";
    std::string error;
    EXPECT_TRUE(e2e::saveScreenshot(shot, &error)) << error;
}

}  // namespace
