// Test helper: answers this process's message boxes in turn from a second thread, reading each.
#include "box_script.h"
#include <algorithm>

namespace {

constexpr int FOLDER_FIELD = 101;
constexpr int BOX_TEXT = 0xFFFF;
constexpr int BOX_ICON = 0x0440;  // the static icon control of a message box

// Search carries the criteria into the EnumWindows callback through its LPARAM and carries the
// first match back; found stays nullptr when nothing matches.
struct Search {
    int withControl;     // the control a wanted dialog has (0: none)
    int withoutControl;  // the control a wanted dialog lacks (0: none)
    HWND found;
};

// Returning TRUE lets EnumWindows go on to the next top-level window, and returning FALSE stops it
// at the first window that passes every test.
BOOL CALLBACK findDialog(HWND window, LPARAM param)
{
    Search* search = reinterpret_cast<Search*>(param);
    DWORD process = 0;
    GetWindowThreadProcessId(window, &process);
    char className[16];
    // Only visible standard dialogs ("#32770") of this very process count, so boxes of other
    // processes are never touched.
    if (process != GetCurrentProcessId() || !IsWindowVisible(window) ||
        !GetClassNameA(window, className, sizeof className) || lstrcmpA(className, "#32770") != 0)
        return TRUE;
    // A zero id turns that test off: (0, FOLDER_FIELD) matches any dialog without the folder
    // field, and (id, 0) matches any dialog that has control id.
    if (search->withControl && !GetDlgItem(window, search->withControl))
        return TRUE;
    if (search->withoutControl && GetDlgItem(window, search->withoutControl))
        return TRUE;
    search->found = window;
    return FALSE;
}

HWND findVisibleDialog(int withControl, int withoutControl)
{
    Search search = {withControl, withoutControl, nullptr};
    EnumWindows(findDialog, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

std::string textOf(HWND window)
{
    char text[4096];
    // A null window gives an empty string, and text past 4095 characters is cut.
    int length = window ? GetWindowTextA(window, text, sizeof text) : 0;
    return std::string(text, length > 0 ? length : 0);
}

// Which standard icon the box's icon control shows.
UINT iconOf(HWND box)
{
    HWND control = GetDlgItem(box, BOX_ICON);
    if (!control)
        return 0;
    // LoadIconA with a null instance returns the shared system icon handles, so comparing handles
    // tells which stock icon the static shows; any other icon gives 0.
    HICON shown = reinterpret_cast<HICON>(SendMessageA(control, STM_GETICON, 0, 0));
    const struct { LPCSTR id; UINT style; } icons[] = {
        {IDI_HAND, MB_ICONERROR}, {IDI_QUESTION, MB_ICONQUESTION},
        {IDI_ASTERISK, MB_ICONINFORMATION}, {IDI_EXCLAMATION, MB_ICONWARNING}};
    for (const auto& icon : icons)
        if (shown == LoadIconA(nullptr, icon.id))
            return icon.style;
    return 0;
}

}  // namespace

// thread_ is the last member declared in the header, so answers_, seen_, count_ and stop_ are all
// initialised before the watcher thread starts running watch().
BoxScript::BoxScript(std::vector<int> answers)
    : answers_(std::move(answers)), thread_([this] { watch(); })
{
}

// Unlike finish, the destructor does not wait for boxes still due.
BoxScript::~BoxScript()
{
    stop_ = true;
    if (thread_.joinable())
        thread_.join();
}

std::vector<AnsweredBox> BoxScript::finish(DWORD settleMs)
{
    DWORD start = GetTickCount();
    // The unsigned subtraction keeps the timeout right across a GetTickCount wrap; with settleMs 0
    // there is no wait at all.
    while (count_ < answers_.size() && GetTickCount() - start < settleMs)
        Sleep(20);
    stop_ = true;
    if (thread_.joinable())
        thread_.join();
    return seen_;
}

void BoxScript::watch()
{
    // Handles already clicked, so a box that is slow to close is not answered twice.
    std::vector<HWND> answered;
    while (!stop_) {
        HWND box = findVisibleDialog(0, FOLDER_FIELD);
        if (!box || std::find(answered.begin(), answered.end(), box) != answered.end()) {
            Sleep(20);
            continue;
        }
        Sleep(50);  // let the box finish its own initialisation
        AnsweredBox seen;
        seen.caption = textOf(box);
        seen.text = textOf(GetDlgItem(box, BOX_TEXT));
        seen.owner = GetWindow(box, GW_OWNER);
        seen.icon = iconOf(box);
        // IDOK through IDNO spans every standard message-box button id, and hidden buttons are
        // left out.
        for (int id = IDOK; id <= IDNO; ++id)
            if (GetDlgItem(box, id) && IsWindowVisible(GetDlgItem(box, id)))
                seen.buttons.push_back(id);
        int button;
        // The n-th recorded box gets answers_[n]; past the script a Yes/No box gets IDNO, an OK
        // box IDOK, and a Retry/Cancel box IDCANCEL.
        if (seen_.size() < answers_.size())
            button = answers_[seen_.size()];
        else if (GetDlgItem(box, IDOK))
            button = IDOK;
        else
            button = GetDlgItem(box, IDNO) ? IDNO : IDCANCEL;
        seen_.push_back(seen);
        // Raised only after the push_back, so a count_ that finish sees always has its box
        // recorded.
        ++count_;
        answered.push_back(box);
        // The click is posted rather than sent, so this thread never blocks in the box's own
        // message loop.
        PostMessageA(box, WM_COMMAND, MAKEWPARAM(button, BN_CLICKED),
                     reinterpret_cast<LPARAM>(GetDlgItem(box, button)));
        // The next box may reuse nothing of this one: wait until it has gone.
        for (int i = 0; i < 500 && IsWindow(box) && IsWindowVisible(box); ++i)
            Sleep(10);
    }
}

HWND waitForDialogWithControl(int id, DWORD timeoutMs)
{
    DWORD start = GetTickCount();
    do {
        HWND dialog = findVisibleDialog(id, 0);
        if (dialog)
            return dialog;
        Sleep(20);
    } while (GetTickCount() - start < timeoutMs);
    return nullptr;
}
