// Test helper: finds this process's message box, reads it and presses one of its buttons.
#include "box_watcher.h"
#include <vector>

namespace {

struct Search {
    DWORD process;
    HWND skip;   // a dialog of the test that is not a box
    HWND found;
};

BOOL CALLBACK findBox(HWND window, LPARAM param)
{
    Search* search = reinterpret_cast<Search*>(param);
    DWORD process = 0;
    GetWindowThreadProcessId(window, &process);
    char className[64];
    if (process == search->process && window != search->skip && IsWindowVisible(window) &&
        GetClassNameA(window, className, sizeof className) && lstrcmpA(className, "#32770") == 0) {
        search->found = window;
        return FALSE;
    }
    return TRUE;
}

std::string windowText(HWND window)
{
    std::vector<char> text(4096);
    int length = GetWindowTextA(window, text.data(), static_cast<int>(text.size()));
    return std::string(text.data(), length > 0 ? length : 0);
}

}  // namespace

BoxWatcher::BoxWatcher(int button, HWND skip)
    : button_(button), skip_(skip), thread_([this] { watch(); }) {}

BoxWatcher::~BoxWatcher()
{
    stop_ = true;
    if (thread_.joinable())
        thread_.join();
}

SeenBox BoxWatcher::result()
{
    stop_ = true;
    if (thread_.joinable())
        thread_.join();
    return seen_;
}

void BoxWatcher::watch()
{
    // Polls until a box appears or the caller says it is done; a box that came up is always
    // answered, so the code under test never stays blocked in it.
    while (!stop_) {
        Search search = {GetCurrentProcessId(), skip_, nullptr};
        EnumWindows(findBox, reinterpret_cast<LPARAM>(&search));
        if (search.found) {
            HWND box = search.found;
            seen_.found = true;
            seen_.caption = windowText(box);
            seen_.text = windowText(GetDlgItem(box, 0xFFFF));
            seen_.owner = GetWindow(box, GW_OWNER);
            seen_.hasOk = GetDlgItem(box, IDOK) != nullptr;
            seen_.hasCancel = GetDlgItem(box, IDCANCEL) != nullptr;
            seen_.hasRetry = GetDlgItem(box, IDRETRY) != nullptr;
            seen_.hasYes = GetDlgItem(box, IDYES) != nullptr;
            seen_.hasNo = GetDlgItem(box, IDNO) != nullptr;
            PostMessageA(box, WM_COMMAND, MAKEWPARAM(button_, BN_CLICKED),
                         reinterpret_cast<LPARAM>(GetDlgItem(box, button_)));
            return;
        }
        Sleep(20);
    }
}
