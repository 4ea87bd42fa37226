// The progress dialog: status line and meter fed by the engine and the copy, and the cancel latch.
#include "progress_dialog.h"
#include "extract.h"
#include "install_context.h"
#include "messages.h"
#include "meter.h"
#include "resource.h"

enum { PROGRESS_TICK_BYTES = 10240 };  // one meter step: 10 KB of archive data or copied files

// WM_INITDIALOG: titles the dialog with the setup's caption and centres it on the screen.
// Returns TRUE, so that the system sets the initial focus.
static INT_PTR initProgressDialog(HWND dialog)
{
    SetWindowTextA(dialog, installContext.caption);
    centerWindow(dialog);
    return TRUE;
}

// WM_SHOWWINDOW: when the dialog is being shown (`showing` nonzero), enables Cancel and empties
// the status line; when it is being hidden, nothing. Returns FALSE (not handled) either way.
static INT_PTR showProgressDialog(HWND dialog, WPARAM showing)
{
    if (showing) {
        EnableWindow(GetDlgItem(dialog, IDCANCEL), TRUE);
        SetDlgItemTextA(dialog, IDC_STATUS, "");
    }
    return FALSE;
}

// WM_COMMAND: OK or Cancel with notification code 0 (a click on Cancel, the close command)
// asks question 1005; only Yes disables Cancel and sets the cancel latch, which nothing clears.
// One question at a time: a Cancel or close that the open question's own loop dispatches (a
// close from the taskbar reaches the disabled dialog) is dropped, and a confirmed cancel is not
// asked again. Any other command does nothing. The dialog never closes itself: the readers of
// the latch stop the install. Returns TRUE.
static INT_PTR progressDialogCommand(HWND dialog, WPARAM command)
{
    static bool asking;
    if (command != IDOK && command != IDCANCEL)
        return TRUE;
    if (asking || installContext.cancelRequested)
        return TRUE;
    asking = true;
    int answer = showMessage(dialog, IDS_CONFIRM_CANCEL, MB_ICONQUESTION | MB_YESNO);
    asking = false;
    if (answer == IDYES) {
        EnableWindow(GetDlgItem(dialog, IDCANCEL), FALSE);
        installContext.cancelRequested = 1;
    }
    return TRUE;
}

// MSG_SET_STATUS: shows `status` (a text valid for the call) in the status line. Returns TRUE.
static INT_PTR setProgressStatus(HWND dialog, LPARAM status)
{
    SetWindowTextA(progressControl(dialog, IDC_STATUS), reinterpret_cast<const char*>(status));
    return TRUE;
}

// MSG_PROGRESS: moves the meter to the engine's `ticks` plus the copied bytes in ticks and keeps
// `ticks` for the copy's own updates. The sender's answer is the cancel latch, set as the
// dialog's message result. Returns TRUE (handled, so the result reaches the sender).
static INT_PTR reportArchiveProgress(HWND dialog, WPARAM ticks)
{
    SendMessageA(progressControl(dialog, IDC_METER), MTR_SETPOS,
                 ticks + installContext.bytesCopied / PROGRESS_TICK_BYTES, 0);
    installContext.archiveTicks = static_cast<DWORD>(ticks);
    SetWindowLongPtrA(dialog, DWLP_MSGRESULT, installContext.cancelRequested);
    return TRUE;
}

HWND progressControl(HWND dialog, int id)
{
    struct KeptControl {
        HWND dialog;
        HWND control;
    };
    static KeptControl kept[2];  // the meter, the status line; one thread: no lock
    KeptControl& slot = kept[id == IDC_METER ? 0 : 1];
    if (slot.dialog != dialog || !IsWindow(slot.control) || GetParent(slot.control) != dialog ||
        GetDlgCtrlID(slot.control) != id) {
        slot.dialog = dialog;
        slot.control = GetDlgItem(dialog, id);
    }
    return slot.control;
}

INT_PTR CALLBACK progressDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_INITDIALOG:
        return initProgressDialog(dialog);
    case WM_SHOWWINDOW:
        return showProgressDialog(dialog, wParam);
    case WM_COMMAND:
        return progressDialogCommand(dialog, wParam);
    case MSG_SET_STATUS:
        return setProgressStatus(dialog, lParam);
    case MSG_PROGRESS:
        return reportArchiveProgress(dialog, wParam);
    default:
        return FALSE;
    }
}
