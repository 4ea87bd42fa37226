// Entry point of SETUP.EXE: runs the setup's stages in their fixed order.
#include <windows.h>
#include "command_line.h"
#include "default_folder.h"
#include "distribution_check.h"
#include "environment_checks.h"
#include "extract_setup_archive.h"
#include "handover.h"
#include "install_context.h"
#include "install_folder_dialog.h"
#include "messages.h"
#include "meter.h"
#include "path_helpers.h"
#include "progress_dialog.h"
#include "rename.h"
#include "resource.h"
#include "shell_registrations.h"
#include "staging.h"
#include "system_calls.h"

typedef void(WINAPI* InitCommonControlsFn)();

// The common controls are not imported: COMCTL32 is no known system library before XP, so an
// import would take a COMCTL32.DLL from the download folder the setup runs from. Bound here
// instead, the manifest's assembly from XP on, the system folder's library before.
static void initCommonControls()
{
    auto init = asSystemCall<InitCommonControlsFn>(
        findSystemCall(loadAssemblyLibrary("comctl32.dll"), "InitCommonControls"));
    if (init != nullptr)
        init();
}

// Stage 1: stores the module instance; the rest of the context has its initial values already.
static void startContext(HINSTANCE instance)
{
    installContext.instance = instance;
}

// Stage 3: loads the caption of every box and dialog (string 1021, at most 28 characters).
static void loadCaption()
{
    LoadStringA(installContext.instance, IDS_CAPTION, installContext.caption,
                sizeof installContext.caption);
}

// Stage 4: shows the standard arrow cursor and remembers it as the setup's cursor.
static void showArrowCursor()
{
    installContext.currentCursor = LoadCursor(nullptr, IDC_ARROW);
    SetCursor(installContext.currentCursor);
}

// Stages 5 to 11. Returns true when the system can take the install; false when a check ended the
// run (each has shown its own message or dialog, stage 7 its message 1057 here).
static bool checkEnvironment()
{
    if (!checkWindowsVersion(nullptr) || !checkHelpViewer())
        return false;
    if (lacksAdminRights()) {
        showMessage(nullptr, IDS_NO_ADMIN, MB_ICONERROR);
        return false;
    }
    if (!checkRunningProduct() || !checkRunningSelfExtractor())
        return false;
    closeFastmenu();  // nothing awaited: a program still held is caught by the in-use test
    return unloadFileManagerExtension();
}

// Stage 13: the setup's own folder (with its trailing separator) and its file's last-write time.
// Returns true; false after message 1006 when the module's path does not fit a path buffer.
static bool readOwnLocation()
{
    char* path = installContext.sourceDir;
    DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) {
        path[0] = '\0';
        showMessage(nullptr, IDS_NOT_INSTALLED, MB_TASKMODAL | MB_ICONINFORMATION);
        return false;
    }
    if (fileExists(path, &installContext.lastFound))
        installContext.setupStamp = installContext.lastFound.ftLastWriteTime;
    char* separator = findLastSeparator(path);
    if (separator != nullptr)
        separator[1] = '\0';
    return true;
}

// Stage 16: the install-folder dialog. Returns true when a folder was accepted and prepared;
// false after message 1006 (cancelled or not possible), or silently when the shell extension was
// turned off or a file of a signed distribution differs (the dialog has said so), or the dialog
// could not be created at all.
static bool chooseInstallFolder()
{
    INT_PTR result = DialogBoxParamA(installContext.instance, MAKEINTRESOURCEA(IDD_INSTALL_FOLDER),
                                     nullptr, installFolderDialogProc, 0);
    if (result == IDS_NOT_INSTALLED) {
        showMessage(nullptr, IDS_NOT_INSTALLED, MB_TASKMODAL | MB_ICONINFORMATION);
        return false;
    }
    return result != 0 && result != -1;
}

// Sets the meter of the progress dialog (range and position in ticks of 10 KB).
static void setMeter(UINT message, DWORD value)
{
    SendMessageA(progressControl(installContext.progressDialog, IDC_METER), message, value, 0);
}

// Stage 17: the progress dialog, shown and painted at once, with the hourglass. Returns true;
// false when the dialog could not be created (then nothing was shown).
static bool openProgressDialog()
{
    HWND dialog = CreateDialogParamA(installContext.instance, MAKEINTRESOURCEA(IDD_PROGRESS),
                                     nullptr, progressDialogProc, 0);
    if (dialog == nullptr)
        return false;
    installContext.progressDialog = dialog;
    ShowWindow(dialog, SW_SHOW);
    installContext.currentCursor = LoadCursor(nullptr, IDC_WAIT);
    installContext.savedCursor = SetCursor(installContext.currentCursor);
    UpdateWindow(dialog);
    setMeter(MTR_SETPOS, 0);
    setMeter(MTR_SETRANGE, installContext.progressTotalKB / 10);
    return true;
}

// Stage 19: takes the copy stamp from the extracted main executable and copies the distribution
// files. Returns true when all were copied; false after their own message or a cancel.
static bool copyDistributionFiles()
{
    char extracted[MAX_PATH];
    if (joinPath(extracted, sizeof extracted, installContext.destDir, QN_MAIN_EXE_EXTRACTED) &&
        fileExists(extracted, &installContext.exeFound))
        installContext.copyStamp = installContext.exeFound.ftLastWriteTime;
    return stageDistributionFiles(installContext.progressDialog, STAGE_COPY) != 0;
}

// Stage 20: the cursor from before the hourglass, and a full meter.
static void restoreAfterInstall()
{
    installContext.currentCursor = installContext.savedCursor;
    SetCursor(installContext.currentCursor);
    setMeter(MTR_SETPOS, installContext.progressTotalKB / 10);
}

// Stages 17 to 23: extraction, copy, rename, under the progress dialog. Returns true when the
// product's files are all in place; false after the failing part's message and message 1006.
static bool installProductFiles()
{
    if (!openProgressDialog()) {
        releaseCheckedFiles();
        showMessage(nullptr, IDS_NOT_INSTALLED, MB_TASKMODAL | MB_ICONINFORMATION);
        return false;
    }
    bool ok = extractSetupArchive(installContext.progressDialog) != 0;
    if (ok)
        ok = copyDistributionFiles();
    releaseCheckedFiles();  // local copies of a distribution on the network go now, read or not
    restoreAfterInstall();
    if (ok && !renameMainExecutable(installContext.progressDialog, installContext.destDir,
                                    QN_MAIN_EXE)) {
        // The progress dialog stays under this box and goes with the process.
        showMessage(nullptr, IDS_NOT_INSTALLED, MB_ICONINFORMATION);
        return false;
    }
    ShowWindow(installContext.progressDialog, SW_HIDE);
    DestroyWindow(installContext.progressDialog);
    if (!ok) {
        showMessage(nullptr, IDS_NOT_INSTALLED, MB_TASKMODAL | MB_ICONINFORMATION);
        return false;
    }
    return true;
}

// Stage 24: from the install folder, without the old shell registrations, the main program
// completes the install. Its failure to start is reported by startMainProgram.
static void handOver()
{
    SetCurrentDirectoryA(installContext.destFolder);
    removeShellRegistrations();
    startMainProgram(installContext.destDir, installContext.argv0Path);
}

// Runs one setup from start to hand-over; the exit code is always 0.
int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR arguments, int)
{
    restrictLibrarySearch();  // before anything loads a library by name
    startContext(instance);
    initCommonControls();
    loadCaption();
    showArrowCursor();
    if (!checkEnvironment())
        return 0;
    readArgv0(arguments, installContext.argv0Path, sizeof installContext.argv0Path);
    if (!readOwnLocation())
        return 0;
    proposeDefaultFolder();
    registerMeterClass(instance);
    if (!chooseInstallFolder()) {
        releaseCheckedFiles();  // a check may have passed before the dialog was cancelled
        return 0;
    }
    if (!installProductFiles())
        return 0;
    handOver();
    return 0;
}
