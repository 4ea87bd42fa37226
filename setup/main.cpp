// Entry point of SETUP.EXE: runs the setup's stages in their fixed order.
#include <windows.h>
#include <string.h>
#include "accept_destination.h"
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
#include "run_record.h"
#include "run_start.h"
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

// Stage 4: shows the standard arrow cursor and remembers it as the setup's cursor. A silent run
// has no window for a cursor to show over.
static void showArrowCursor()
{
    installContext.currentCursor = LoadCursor(nullptr, IDC_ARROW);
    if (!runRecord.silent)
        SetCursor(installContext.currentCursor);
}

// Logs a check's result; on failure notes `failure` as the run's end. Returns `passed`.
static bool checked(const char* name, bool passed, int failure)
{
    logEvent("check %s: %s", name, passed ? "passed" : "failed");
    if (!passed)
        noteExitCode(failure);
    return passed;
}

// Stages 5 to 11. Returns true when the system can take the install; false when a check ended the
// run (each has shown its own message or dialog, stage 7 its message 1057 here).
static bool checkEnvironment()
{
    if (!checked("Windows version", checkWindowsVersion(nullptr), EXIT_SYSTEM_REFUSED) ||
        !checked("help viewer", checkHelpViewer(), EXIT_SYSTEM_REFUSED))
        return false;
    if (!checked("administrator rights", !lacksAdminRights(), EXIT_SYSTEM_REFUSED)) {
        showMessage(nullptr, IDS_NO_ADMIN, MB_ICONERROR);
        return false;
    }
    if (!checked("running product", checkRunningProduct(), EXIT_PRODUCT_RUNNING) ||
        !checked("running self-extractor", checkRunningSelfExtractor(), EXIT_PRODUCT_RUNNING))
        return false;
    closeFastmenu();  // nothing awaited: a program still held is caught by the in-use test
    logEvent("Fastmenu asked to close");
    return checked("File Manager extension", unloadFileManagerExtension(), EXIT_SYSTEM_REFUSED);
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

// Stage 14 with /D=: the folder given proposes itself, in place of the one found.
static void proposeFolder(const char* given)
{
    if (given[0] != '\0')
        memcpy(installContext.defaultFolder, given, strlen(given) + 1);  // both MAX_PATH
    logEvent("proposed folder: %s", installContext.defaultFolder);
}

// Stage 16: the install-folder dialog, or in a silent run the same checks and preparation on the
// proposed folder. Returns true when a folder was accepted and prepared; false after message 1006
// (cancelled or not possible), or without it when the folder was refused in a silent run, the
// shell extension was turned off or a file of a signed distribution differs (each has said so),
// or the dialog could not be created at all.
static bool chooseInstallFolder()
{
    INT_PTR result =
        runRecord.silent
            ? prepareInstallFolder(nullptr, installContext.defaultFolder)
            : DialogBoxParamA(installContext.instance, MAKEINTRESOURCEA(IDD_INSTALL_FOLDER),
                              nullptr, installFolderDialogProc, 0);
    if (result == IDS_NOT_INSTALLED) {
        showMessage(nullptr, IDS_NOT_INSTALLED, MB_TASKMODAL | MB_ICONINFORMATION);
        return false;
    }
    if (result == -1 && !runRecord.silent)
        noteExitCode(EXIT_SYSTEM_REFUSED);  // Windows showed no dialog; nothing was extracted
    return result != 0 && result != -1;
}

// Sets the meter of the progress dialog (range and position in ticks of 10 KB), if there is one.
static void setMeter(UINT message, DWORD value)
{
    if (installContext.progressDialog == nullptr)
        return;
    SendMessageA(progressControl(installContext.progressDialog, IDC_METER), message, value, 0);
}

// Stage 17: the progress dialog, shown and painted at once, with the hourglass. Returns true;
// false when the dialog could not be created (then nothing was shown). A silent run shows none:
// the extraction and the copy then report to no window.
static bool openProgressDialog()
{
    if (runRecord.silent)
        return true;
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
    if (runRecord.silent)
        return;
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
    logEvent("extraction: started");
    bool ok = extractSetupArchive(installContext.progressDialog) != 0;
    logEvent("extraction: %s", ok ? "complete" : "failed");
    if (ok) {
        ok = copyDistributionFiles();
        logEvent("copy: %s", ok ? "complete" : "failed");
    }
    releaseCheckedFiles();  // the local copies of the checked files go now, read or not
    restoreAfterInstall();
    if (!ok)
        noteExitCode(installContext.cancelRequested ? EXIT_CANCELLED : EXIT_INSTALL_FAILED);
    if (ok && !renameMainExecutable(installContext.progressDialog, installContext.destDir,
                                    QN_MAIN_EXE)) {
        // The progress dialog stays under this box and goes with the process.
        noteExitCode(EXIT_INSTALL_FAILED);
        showMessage(nullptr, IDS_NOT_INSTALLED, MB_ICONINFORMATION);
        return false;
    }
    if (installContext.progressDialog != nullptr) {
        ShowWindow(installContext.progressDialog, SW_HIDE);
        DestroyWindow(installContext.progressDialog);
    }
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
    bool started = startMainProgram(installContext.destDir, installContext.argv0Path);
    noteExitCode(started ? EXIT_INSTALLED : EXIT_START_FAILED);
}

// Stages 5 to 24 after the run's start. The run's exit code says how they ended.
static void runStages(HINSTANCE instance, const SetupOptions& options)
{
    if (!checkEnvironment())
        return;
    readArgv0(options.rest, installContext.argv0Path, sizeof installContext.argv0Path);
    if (!readOwnLocation())
        return;
    proposeDefaultFolder();
    proposeFolder(options.folder);
    registerMeterClass(instance);
    if (!chooseInstallFolder()) {
        releaseCheckedFiles();  // a check may have passed before the dialog was cancelled
        return;
    }
    if (!installProductFiles())
        return;
    handOver();
}

// Runs one setup from start to hand-over, interactive or silent. Returns the exit code of the
// way it ended (exit_codes.h): 0 only when the main program was started on a complete install.
int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR arguments, int)
{
    restrictLibrarySearch();  // before anything loads a library by name
    startContext(instance);
    initCommonControls();
    loadCaption();
    SetupOptions options;
    if (startRun(arguments, &options)) {
        showArrowCursor();
        noteExitCode(EXIT_INSTALL_FAILED);  // until an end names itself
        runStages(instance, options);
    }
    // An install is not stopped halfway for its log, but a caller that asked for a log learns
    // that the one it has is incomplete; any other end keeps its own code.
    if (runRecord.logCutShort && runRecord.exitCode == EXIT_INSTALLED)
        noteExitCode(EXIT_LOG_CUT_SHORT);
    logEvent("exit code %d", runRecord.exitCode);
    return runRecord.exitCode;
}
