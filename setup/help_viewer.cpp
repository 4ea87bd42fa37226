// The HTML help viewer check and the notice (dialog 400) shown when the viewer is too old.
#include <windows.h>
#include <shellapi.h>
#include "build_settings.h"
#include "environment_checks.h"
#include "install_context.h"
#include "messages.h"
#include "path_helpers.h"
#include "resource.h"
#include "run_record.h"
#include "setup_build.rh"

static const char HELP_CONTROL[] = "hhctrl.ocx";

// Lowest accepted version 4.72.7325: major and minor in the first word, build in the high half
// of the second; the revision (low half of the second word) does not count.
static const DWORD LOWEST_MAJOR_MINOR = MAKELONG(72, 4);
static const WORD LOWEST_BUILD = 7325;

// Fills `version` from the help control in the system folder, read there by its full path so
// that a copy beside the setup can never stand in for it. Returns true when it has a version;
// false when the control is missing, has no version information or the path does not fit.
static bool readHelpControlVersion(FileVersion* version)
{
    char path[MAX_PATH];
    UINT length = GetSystemDirectoryA(path, sizeof path);
    if (length == 0 || length >= sizeof path)
        return false;
    if (!appendSeparator(path, sizeof path) || !joinPath(path, sizeof path, path, HELP_CONTROL))
        return false;
    return getFileVersion(path, version);
}

// Takes a file version. Returns true when it is at least 4.72.7325, whatever its revision.
static bool isRecentEnough(const FileVersion& version)
{
    if (version.mostSignificant != LOWEST_MAJOR_MINOR)
        return version.mostSignificant > LOWEST_MAJOR_MINOR;
    return HIWORD(version.leastSignificant) >= LOWEST_BUILD;
}

bool checkHelpViewer()
{
    FileVersion version;
    if (readHelpControlVersion(&version) && isRecentEnough(version))
        return true;
    if (runRecord.silent) {
        // Dialog 400 only informs; a silent run records what it would have said.
        logEvent("dialog %d: %s %s", IDD_HELP_VIEWER, QN_HELP_VIEWER_NOTICE, QN_HELP_VIEWER_TEXT);
        return false;
    }
    DialogBoxParamA(installContext.instance, MAKEINTRESOURCEA(IDD_HELP_VIEWER), nullptr,
                    helpViewerDialogProc, 0);
    return false;
}

// Initialises dialog 400: the system's error icon, centred on the screen, the error beep.
static void initHelpViewerDialog(HWND dialog)
{
    HICON icon = LoadIconA(nullptr, IDI_ERROR);
    SendDlgItemMessageA(dialog, IDC_HELP_ICON, STM_SETICON, reinterpret_cast<WPARAM>(icon), 0);
    centerWindow(dialog);
    MessageBeep(MB_ICONERROR);
}

// Handles a command of dialog 400: OK and Esc end it with their ids; Web opens the help-viewer
// page with the shell's default action and leaves the dialog open.
static void helpViewerCommand(HWND dialog, int command)
{
    switch (command) {
    case IDOK:
    case IDCANCEL:
        EndDialog(dialog, command);
        break;
    case IDC_WEB:
        ShellExecuteA(dialog, nullptr, QN_HELP_VIEWER_URL, nullptr, nullptr, SW_SHOWNORMAL);
        break;
    }
}

INT_PTR CALLBACK helpViewerDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_INITDIALOG:
        initHelpViewerDialog(dialog);
        break;
    case WM_COMMAND:
        helpViewerCommand(dialog, LOWORD(wParam));
        break;
    }
    return FALSE;
}
