// The help viewer check against the system folder's control, and dialog 400 as a user works it.
#include <gtest/gtest.h>
#include <memory>
#include "build_settings.h"
#include "check_support.h"
#include "environment_checks.h"
#include "install_context.h"
#include "resource.h"

namespace {

constexpr DWORD BROWSER_START_MS = 30000;  // the stand-in browser is a fresh Wine process

struct ControlCase {
    const char* name;
    const char* version;  // test control to put in place; nullptr: the system's own; "": none
    bool passes;
};

class HelpViewerVersion : public testing::TestWithParam<ControlCase> {};

// The control in the system folder decides; the dialog that comes up for a refusal is dialog 400.
TEST_P(HelpViewerVersion, PassesOrShowsTheNotice)
{
    const ControlCase& c = GetParam();
    std::unique_ptr<SystemHelpControlSwap> swap;
    if (c.version) {
        swap.reset(new SystemHelpControlSwap(c.version[0] ? testHelpControl(c.version) : ""));
        ASSERT_TRUE(swap->ok()) << "could not put the test control in place";
    }
    bool hasWebButton = false;
    DialogWatcher watcher([&](const SeenDialog& dialog) {
        hasWebButton = GetDlgItem(dialog.handle, IDC_WEB) != nullptr;
        pressButton(dialog.handle, IDOK);
    });
    bool passed = checkHelpViewer();
    std::vector<SeenDialog> seen = watcher.stop();

    EXPECT_EQ(c.passes, passed);
    ASSERT_EQ(c.passes ? 0u : 1u, seen.size());
    if (!c.passes) {
        EXPECT_EQ("Quarno", seen[0].caption);
        EXPECT_TRUE(hasWebButton);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Controls, HelpViewerVersion,
    testing::Values(ControlCase{"TheSystemsOwn", nullptr, true},
                    ControlCase{"Lowest", "4.72.7325.0", true},
                    ControlCase{"LowestBuildHighestRevision", "4.72.7325.65535", true},
                    ControlCase{"BuildBelowWithHighestRevision", "4.72.7324.65535", false},
                    ControlCase{"MinorBelowWithHighBuild", "4.71.9999.65535", false},
                    ControlCase{"MinorBelow", "4.71.0.0", false},
                    ControlCase{"MinorAboveWithLowBuild", "4.73.0.0", true},
                    ControlCase{"MajorAbove", "5.0.0.0", true},
                    ControlCase{"NoVersionInformation", "none", false},
                    ControlCase{"Missing", "", false}),
    [](const testing::TestParamInfo<ControlCase>& p) { return std::string(p.param.name); });

// A too-old control beside the program and in the current folder is not the system's control.
TEST(HelpViewerLookup, IgnoresACopyOutsideTheSystemFolder)
{
    HelpControlFromDisk fromDisk;  // so that a lookup by name alone could reach the copies
    ASSERT_TRUE(fromDisk.ok());
    TempFolder folder;
    std::string besideProgram = programFolder() + "hhctrl.ocx";
    ASSERT_TRUE(CopyFileA(testHelpControl("4.71.0.0").c_str(), besideProgram.c_str(), FALSE));
    ASSERT_TRUE(CopyFileA(testHelpControl("4.71.0.0").c_str(), folder.file("hhctrl.ocx").c_str(), FALSE));
    char before[MAX_PATH];
    GetCurrentDirectoryA(MAX_PATH, before);
    SetCurrentDirectoryA(folder.path().c_str());

    DialogWatcher watcher([](const SeenDialog& dialog) { pressButton(dialog.handle, IDOK); });
    bool passed = checkHelpViewer();
    size_t dialogs = watcher.stop().size();

    SetCurrentDirectoryA(before);
    DeleteFileA(besideProgram.c_str());
    EXPECT_TRUE(passed);
    EXPECT_EQ(0u, dialogs);
}

// Runs dialog 400 with its procedure; `act` works the dialog once it is up. Returns the dialog's
// result and what the watcher saw.
INT_PTR runNotice(const std::function<void(HWND)>& act, SeenDialog* seen)
{
    DialogWatcher watcher([&](const SeenDialog& dialog) { act(dialog.handle); });
    INT_PTR result = DialogBoxParamA(installContext.instance, MAKEINTRESOURCEA(IDD_HELP_VIEWER),
                                     nullptr, helpViewerDialogProc, 0);
    std::vector<SeenDialog> dialogs = watcher.stop();
    if (seen && !dialogs.empty())
        *seen = dialogs[0];
    return result;
}

struct EndCase {
    const char* name;
    std::function<void(HWND)> act;
    INT_PTR result;
};

class HelpViewerNoticeEnd : public testing::TestWithParam<EndCase> {};

TEST_P(HelpViewerNoticeEnd, EndsWithTheCommandsId)
{
    EXPECT_EQ(GetParam().result, runNotice(GetParam().act, nullptr));
}

INSTANTIATE_TEST_SUITE_P(
    Ways, HelpViewerNoticeEnd,
    testing::Values(
        EndCase{"OkButton", [](HWND d) { pressButton(d, IDOK); }, IDOK},
        EndCase{"EnterKey", [](HWND d) { PostMessageA(d, WM_KEYDOWN, VK_RETURN, 0); }, IDOK},
        EndCase{"EscKey", [](HWND d) { PostMessageA(d, WM_KEYDOWN, VK_ESCAPE, 0); }, IDCANCEL},
        EndCase{"CloseBox", [](HWND d) { PostMessageA(d, WM_SYSCOMMAND, SC_CLOSE, 0); }, IDCANCEL}),
    [](const testing::TestParamInfo<EndCase>& p) { return std::string(p.param.name); });

TEST(HelpViewerNotice, ShowsTheSystemsErrorIconCentredOnTheScreen)
{
    HICON shown = nullptr;
    RECT frame = {};
    SeenDialog seen;
    runNotice(
        [&](HWND d) {
            shown = reinterpret_cast<HICON>(SendDlgItemMessageA(d, IDC_HELP_ICON, STM_GETICON, 0, 0));
            GetWindowRect(d, &frame);
            pressButton(d, IDOK);
        },
        &seen);
    EXPECT_EQ(LoadIconA(nullptr, IDI_ERROR), shown);
    int width = frame.right - frame.left, height = frame.bottom - frame.top;
    EXPECT_GT(width, 0);
    EXPECT_EQ((GetSystemMetrics(SM_CXSCREEN) - width) / 2, frame.left);
    EXPECT_EQ((GetSystemMetrics(SM_CYSCREEN) - height) / 2, frame.top);
    EXPECT_EQ("Quarno", seen.caption);
}

// A message posted to the notice after those already waiting: the hook below tells when its
// thread has retrieved it, so that everything posted before it has been handled.
const UINT WM_MARKER = WM_APP + 40;
HANDLE markerRetrieved;

LRESULT CALLBACK markerHook(int code, WPARAM removal, LPARAM lParam)
{
    const MSG* message = reinterpret_cast<const MSG*>(lParam);
    if (code == HC_ACTION && removal == PM_REMOVE && message->message == WM_MARKER)
        SetEvent(markerRetrieved);
    return CallNextHookEx(nullptr, code, removal, lParam);
}

// Posts the marker to `dialog` and waits up to `limitMs` until its thread retrieves it; false
// when it did not, as when the dialog ended on a message posted before it.
bool markerRead(HWND dialog, DWORD limitMs)
{
    markerRetrieved = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    HHOOK hook = SetWindowsHookExA(WH_GETMESSAGE, markerHook, nullptr,
                                   GetWindowThreadProcessId(dialog, nullptr));
    bool retrieved = false;
    if (markerRetrieved && hook && PostMessageA(dialog, WM_MARKER, 0, 0)) {
        DWORD start = GetTickCount();
        // The dialog's end leaves the marker unread: no use waiting once the window is gone.
        while (!retrieved && IsWindow(dialog) && GetTickCount() - start < limitMs)
            retrieved = WaitForSingleObject(markerRetrieved, 10) == WAIT_OBJECT_0;
    }
    if (hook)
        UnhookWindowsHookEx(hook);
    if (markerRetrieved)
        CloseHandle(markerRetrieved);
    return retrieved;
}

// The Web button opens the page with the shell's handler for the address's scheme (here a stand-in
// browser that records how it was started) and leaves the notice open.
TEST(HelpViewerNotice, WebOpensTheHelpViewerPageAndStaysOpen)
{
    TempFolder folder;
    std::string record = folder.file("browser.txt");
    std::string url = QN_HELP_VIEWER_URL;
    std::string scheme = url.substr(0, url.find(':'));
    SavedRegistryValue handler(HKEY_CLASSES_ROOT, scheme + "\\shell\\open\\command", "");
    ASSERT_TRUE(handler.setText("\"" + programFolder() + "qn_check_helper.exe\" record \"" + record +
                                "\" %1"));

    bool answeredAfterWeb = false, postedHandled = false, openAfterWeb = false;
    std::string recorded;
    INT_PTR result = runNotice(
        [&](HWND d) {
            pressButton(d, IDC_WEB);
            recorded = waitForRecordedLine(record, BROWSER_START_MS);
            // A message sent to the dialog is answered once its thread has finished the command;
            // without that answer the look below could come while Web is still being handled.
            DWORD_PTR ignored = 0;
            answeredAfterWeb = SendMessageTimeoutA(d, WM_NULL, 0, 0, SMTO_NORMAL, BROWSER_START_MS, &ignored) != 0;
            // A sent message is answered ahead of posted ones, and also inside a wait of Web's
            // that takes sent messages: a close that Web posts comes to light only once the
            // thread has retrieved a message posted after it. The first marker may go out during
            // such a wait; the second goes out after the dialog's own loop read the first.
            postedHandled = markerRead(d, BROWSER_START_MS) && markerRead(d, BROWSER_START_MS);
            openAfterWeb = IsWindowVisible(d) != FALSE;
            pressButton(d, IDOK);
        },
        nullptr);

    EXPECT_EQ(IDOK, result);
    EXPECT_TRUE(answeredAfterWeb) << "the notice did not finish Web within " << BROWSER_START_MS << " ms";
    EXPECT_TRUE(postedHandled) << "the notice did not read a message posted after Web";
    EXPECT_TRUE(openAfterWeb);
    EXPECT_NE(std::string::npos, recorded.find(QN_HELP_VIEWER_URL))
        << (recorded.empty() ? "the browser was not started" : recorded);
}

}  // namespace
