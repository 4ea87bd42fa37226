// Proof program of the end-to-end driver: shows the setup's message boxes and dialog templates.
//
//   msgdemo.exe          three boxes in turn; the exit code encodes the answers (see runBoxes)
//   msgdemo.exe form     template 100 with a stand-in procedure; 1 after OK is confirmed, 2 after Cancel
//   msgdemo.exe notice   template 400 (the lookalike of a message box); 1 after OK
#include <windows.h>
#include <commctrl.h>

#include "install_context.h"
#include "messages.h"
#include "resource.h"

static constexpr int DEMO_MAX_RETRIES = 9;   // Retry presses taken before the loop gives up
static const char DEMO_PICKED[] = "C:\\Picked"; // what Browse puts into the field

static int changeCount;                       // EN_CHANGE notifications of the form's field

// The stand-in procedure reuses the two text lines of template 100 to show what it saw.
#define IDC_DEMO_MIRROR IDC_INTRO               // the field's text, copied on every EN_CHANGE
#define IDC_DEMO_CHANGES IDC_PROMPT             // number of EN_CHANGE notifications

// Shows the setup's boxes as its checks do and returns
//   1000 * first answer + 100 * Retry presses + 10 * last answer of the second box + third answer,
// e.g. 7121 for No, Retry, Cancel, OK.
static int runBoxes()
{
    // The composed chain, in a box of its own with the caption, as the destination check shows it.
    int first = MessageBoxA(nullptr, composeMessage(IDS_SHELL_EXT_LOCKED), installContext.caption,
                            MB_ICONERROR | MB_YESNO);
    int retries = 0;
    int second;
    while ((second = showMessage(nullptr, IDS_PRODUCT_RUNNING, MB_ICONERROR | MB_RETRYCANCEL)) == IDRETRY &&
           retries < DEMO_MAX_RETRIES)
        ++retries;
    int third = showMessage(nullptr, IDS_FILE_MISSING, MB_ICONERROR, "README.TXT");
    return 1000 * first + 100 * retries + 10 * second + third;
}

// Mirrors the field into control 106, counts the notification and allows OK for a non-empty field.
static void onFieldChanged(HWND dialog)
{
    char text[MAX_PATH];
    GetDlgItemTextA(dialog, IDC_FOLDER, text, sizeof text);
    SetDlgItemTextA(dialog, IDC_DEMO_MIRROR, text);
    SetDlgItemInt(dialog, IDC_DEMO_CHANGES, ++changeCount, FALSE);
    EnableWindow(GetDlgItem(dialog, IDOK), text[0] != '\0');
}

// OK asks first, in a box owned by the form: a box opened from inside a click handler.
static void onOk(HWND dialog)
{
    char text[MAX_PATH];
    GetDlgItemTextA(dialog, IDC_FOLDER, text, sizeof text);
    if (MessageBoxA(dialog, text, "Install to", MB_OKCANCEL | MB_ICONQUESTION) == IDOK) EndDialog(dialog, IDOK);
}

static void onCommand(HWND dialog, int id, int code)
{
    if (id == IDC_FOLDER && code == EN_CHANGE) onFieldChanged(dialog);
    else if (id == IDC_BROWSE && code == BN_CLICKED) SetDlgItemTextA(dialog, IDC_FOLDER, DEMO_PICKED);
    else if (id == IDOK && code == BN_CLICKED) onOk(dialog);
    else if (id == IDCANCEL && code == BN_CLICKED) EndDialog(dialog, IDCANCEL);
}

// The form's procedure: dispatches only.
static INT_PTR CALLBACK formDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_INITDIALOG:
        SetWindowTextA(dialog, installContext.caption);
        SetDlgItemTextA(dialog, IDC_DEMO_MIRROR, "");
        SetDlgItemInt(dialog, IDC_DEMO_CHANGES, 0, FALSE);
        centerWindow(dialog);
        EnableWindow(GetDlgItem(dialog, IDOK), FALSE);
        return TRUE;
    case WM_COMMAND:
        onCommand(dialog, LOWORD(wParam), HIWORD(wParam));
        return TRUE;
    default:
        return FALSE;
    }
}

// The notice's procedure: OK ends it.
static INT_PTR CALLBACK noticeDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_INITDIALOG) return TRUE;
    if (message == WM_COMMAND && LOWORD(wParam) == IDOK) {
        EndDialog(dialog, IDOK);
        return TRUE;
    }
    return FALSE;
}

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR commandLine, int)
{
    installContext.instance = instance;
    InitCommonControls();
    LoadStringA(instance, IDS_CAPTION, installContext.caption, sizeof installContext.caption);
    if (lstrcmpiA(commandLine, "form") == 0)
        return static_cast<int>(
            DialogBoxParamA(instance, MAKEINTRESOURCEA(IDD_INSTALL_FOLDER), nullptr, formDialogProc, 0));
    if (lstrcmpiA(commandLine, "notice") == 0)
        return static_cast<int>(
            DialogBoxParamA(instance, MAKEINTRESOURCEA(IDD_HELP_VIEWER), nullptr, noticeDialogProc, 0));
    return runBoxes();
}
