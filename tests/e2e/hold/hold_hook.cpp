// Test-only hook library: loaded into a program under test by a thread hook of the end-to-end
// driver, it stops the program's GUI thread when a control shows a given text, or when the window
// that holds a given control is hidden, until the driver lets it go; or it counts the windows the
// program's first thread creates. Never part of what ships.
//
// The hook runs after a window procedure has handled WM_SETTEXT (or WM_WINDOWPOSCHANGED), so the
// held program shows the new text (or has hidden the window, which still exists with its
// controls). While held, the thread paints and answers messages sent by other programs (the
// driver reads texts and takes pictures), but takes no posted input: a click posted meanwhile
// is handled where the program next reads its queue, exactly as if it had come at the hold.
#include "hold_shared.h"

// The shared record and events of this process, opened on first use; null when the driver made
// none for this process.
static HoldRecord* record;
static HANDLE heldEvent;
static HANDLE releaseEvent;
static bool opened;

// Opens the driver's objects for this process once. Returns false when there are none.
static bool openHoldObjects()
{
    if (opened)
        return record != nullptr;
    opened = true;
    DWORD self = GetCurrentProcessId();
    char name[HOLD_OBJECT_NAME_SIZE];
    holdObjectName(name, self, "");
    HANDLE mapping = OpenFileMappingA(FILE_MAP_ALL_ACCESS, FALSE, name);
    if (!mapping)
        return false;
    holdObjectName(name, self, ".held");
    heldEvent = OpenEventA(EVENT_MODIFY_STATE, FALSE, name);
    holdObjectName(name, self, ".release");
    releaseEvent = OpenEventA(SYNCHRONIZE | EVENT_MODIFY_STATE, FALSE, name);
    void* view = MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, sizeof(HoldRecord));
    if (!heldEvent || !releaseEvent || !view)
        return false;
    record = static_cast<HoldRecord*>(view);
    return true;
}

// True when the call is the watched step: the watched control now shows the watched text, or
// the window that holds the watched control has just been hidden.
static bool matchesHoldPoint(const CWPRETSTRUCT* call)
{
    if (record->event == HOLD_ON_HIDE) {
        const WINDOWPOS* position = reinterpret_cast<const WINDOWPOS*>(call->lParam);
        return call->message == WM_WINDOWPOSCHANGED && (position->flags & SWP_HIDEWINDOW) &&
               GetDlgItem(call->hwnd, record->controlId) != nullptr;
    }
    if (call->message != WM_SETTEXT || GetDlgCtrlID(call->hwnd) != record->controlId)
        return false;
    char shown[HOLD_TEXT_SIZE];
    int length = GetWindowTextA(call->hwnd, shown, sizeof shown);
    return length >= 0 && lstrcmpA(shown, record->text) == 0;
}

// Holds this thread until the driver releases it or ends: paints and takes sent messages only.
// Records the window of the held step and the thread's cursor first; then puts up the cursor the
// driver asked for, as a user's program would have set one of its own before the step.
static void holdThread(HWND window)
{
    // What the driver may ask about the held step, written before it learns of the hold.
    HCURSOR cursor = GetCursor();
    record->heldWindow = window;
    record->heldCursor = cursor;
    record->heldCursorIsHourglass = cursor != nullptr && cursor == LoadCursor(nullptr, IDC_WAIT);
    record->cursorPutUp = nullptr;
    if (record->cursorToPutUp != 0) {
        record->cursorPutUp = LoadCursor(nullptr, MAKEINTRESOURCE(record->cursorToPutUp));
        SetCursor(record->cursorPutUp);
    }
    InterlockedIncrement(&record->holds);
    HANDLE driver = OpenProcess(SYNCHRONIZE, FALSE, record->driverProcessId);
    HANDLE waits[2] = {releaseEvent, driver};
    DWORD count = driver ? 2 : 1;
    SetEvent(heldEvent);
    for (;;) {
        DWORD woke = MsgWaitForMultipleObjects(count, waits, FALSE, INFINITE, QS_PAINT | QS_SENDMESSAGE);
        if (woke != WAIT_OBJECT_0 + count)
            break;  // released, the driver ended, or the wait failed
        MSG message;
        // PeekMessage handles the sent messages itself; it returns only the paints.
        while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE | PM_QS_PAINT))
            DispatchMessageA(&message);
    }
    if (driver)
        CloseHandle(driver);
}

// Keeps the word parameter of the watched message at the watched control.
static void noteWatched(const CWPRETSTRUCT* call)
{
    if (record->watchedMessage == 0 || call->message != static_cast<UINT>(record->watchedMessage) ||
        GetDlgCtrlID(call->hwnd) != record->watchedControlId)
        return;
    record->watchedValues[0] = record->watchedValues[1];
    record->watchedValues[1] = call->wParam;
    InterlockedIncrement(&record->watchedCount);
}

extern "C" __declspec(dllexport) LRESULT CALLBACK holdHookProc(int code, WPARAM wParam, LPARAM lParam)
{
    const CWPRETSTRUCT* call = reinterpret_cast<const CWPRETSTRUCT*>(lParam);
    if (code == HC_ACTION && record)
        noteWatched(call);
    if (code == HC_ACTION && (call->message == WM_SETTEXT || call->message == WM_WINDOWPOSCHANGED) &&
        openHoldObjects() && record->armed && matchesHoldPoint(call) &&
        InterlockedExchange(&record->armed, 0) == 1)
        holdThread(call->hwnd);
    return CallNextHookEx(nullptr, code, wParam, lParam);
}

// The creation hook (WH_CBT), set on a program's first thread before it runs: counts every
// window created on it, hidden and message-only ones too.
extern "C" __declspec(dllexport) LRESULT CALLBACK creationHookProc(int code, WPARAM wParam, LPARAM lParam)
{
    if (code == HCBT_CREATEWND && openHoldObjects()) {
        if (InterlockedIncrement(&record->windowsCreated) == 1)
            GetClassNameA(reinterpret_cast<HWND>(wParam), record->firstCreatedClass,
                          sizeof record->firstCreatedClass);
    }
    return CallNextHookEx(nullptr, code, wParam, lParam);
}
