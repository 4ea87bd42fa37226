// The OK button of the install-folder dialog: a typed folder checked, measured, created, prepared.
#include "accept_destination.h"
#include <string.h>
#include "distribution_check.h"
#include "install_context.h"
#include "messages.h"
#include "path_helpers.h"
#include "product.h"
#include "resource.h"
#include "run_record.h"
#include "source_folder.h"
#include "staging.h"
#include "stub_file.h"
#include "unload_wait.h"

static const char HELP_FILE[] = "quarno.hlp";
static const char OLD_PROGRAM_FILE[] = "quarno.exe";   // the 16-bit edition's program
static const char STUB_FILE[] = "QNSHLSTB.DLL";
static const char EXTENSION_FILE[] = "qnshlex1.dll";
static const char ARCHIVE_MISSING[] = "setup.qn is missing";

// The press of OK being handled, and a Cancel that ended the dialog during it.
struct PressState {
    bool accepting;   // acceptDestination is running (its waits and boxes dispatch messages)
    bool cancelled;   // the user cancelled meanwhile: the press must stop where it stands
};
static PressState pressState;

// Notes how a refusal or a failed preparation ends the run, unless the user cancelled the dialog
// meanwhile (its boxes dispatch messages): then the run ends as cancelled.
static void noteRefusal(int exitCode)
{
    if (!pressState.cancelled)
        noteExitCode(exitCode);
}

// Ends the dialog with `result`. Returns the dialog procedure's answer, 0.
static INT_PTR endWith(HWND dialog, INT_PTR result)
{
    EndDialog(dialog, result);
    return 0;
}

// Shows message `id` owned by the dialog with the error icon and notes `exitCode`, the end a
// silent run makes of it; a dialog stays open. Returns PREPARE_NOT_DONE.
static INT_PTR refuse(HWND dialog, int id, int exitCode)
{
    showMessage(dialog, id, MB_ICONERROR);
    noteRefusal(exitCode);
    return PREPARE_NOT_DONE;
}

// Shows the composed message `id` (its continuation pieces joined) with the setup's caption.
// Returns the pressed button.
static int showComposed(HWND dialog, int id, UINT style)
{
    return showBox(dialog, id, composeMessage(id), installContext.caption, style);
}

// Takes the typed text (a MAX_PATH buffer). Returns true when it has a network form (two equal
// separators) or a drive form (drive letter, colon, and a separator or nothing after it) and,
// normalised, at most 246 characters: a drive root ("C:" or "C:\") is "C:\" afterwards, any
// other text loses one trailing separator. "C:name" is refused: it names a folder relative to
// the drive's current folder, which is not where the user means to install, and a root without
// its separator would name that current folder too.
static bool normaliseFolder(char* text)
{
    size_t length = strlen(text);
    if (length < 2)
        return false;
    bool networkForm = isSeparator(text[0]) && text[1] == text[0];
    bool driveForm = isDriveLetter(static_cast<unsigned char>(text[0])) && text[1] == ':' &&
                     (length == 2 || isSeparator(text[2]));
    if (!networkForm && !driveForm)
        return false;
    if (length == 2 && driveForm) {
        if (!appendSeparator(text, MAX_PATH))
            return false;
    } else if (!(driveForm && length == 3)) {
        char* last = lastChar(text);
        if (isSeparator(*last))
            *last = '\0';
    }
    return strlen(text) <= DEST_FOLDER_LIMIT;
}

// Takes the folder as typed and, when it is a folder of an accepted form and length, sets
// destFolder and destDir. Returns true; false after message 1024.
static bool takeTypedFolder(HWND dialog, const char* typed)
{
    char text[MAX_PATH];
    size_t typedLength = strlen(typed);
    if (typedLength >= sizeof text) {
        refuse(dialog, IDS_INVALID_FOLDER, EXIT_FOLDER_REFUSED);
        return false;
    }
    memcpy(text, typed, typedLength + 1);
    if (!normaliseFolder(text)) {
        refuse(dialog, IDS_INVALID_FOLDER, EXIT_FOLDER_REFUSED);
        return false;
    }
    memcpy(installContext.destFolder, text, strlen(text) + 1);
    memcpy(installContext.destDir, text, strlen(text) + 1);
    appendSeparator(installContext.destDir, sizeof installContext.destDir);
    return true;
}

bool isHelpFileLocked(const char* folder)
{
    char path[MAX_PATH];
    WIN32_FIND_DATAA found;
    if (!joinPath(path, sizeof path, folder, HELP_FILE) || !fileExists(path, &found))
        return false;
    return !waitForExclusiveOpen(path, HELP_FILE_WAIT_MS);
}

// A 16-bit copy in the folder is removed only when the user agrees twice. Returns true to
// go on (no copy, or its program file deleted); false when the user declined, or cancelled the
// dialog while a question was open.
static bool settle16BitCopy(HWND dialog)
{
    if (!has16BitCopy(installContext.destDir))
        return true;
    if (showMessage(dialog, IDS_16BIT_FOUND, MB_YESNO | MB_ICONERROR | MB_DEFBUTTON2) != IDYES ||
        pressState.cancelled)
        return false;
    if (showMessage(dialog, IDS_CONFIRM_16BIT_DELETE, MB_YESNO | MB_ICONQUESTION,
                    installContext.destFolder) != IDYES ||
        pressState.cancelled)
        return false;
    char path[MAX_PATH];
    if (joinPath(path, sizeof path, installContext.destDir, OLD_PROGRAM_FILE))
        DeleteFileA(path);  // only the program file; the result does not matter
    return true;
}

// The distribution files and the setup archive, measured afresh for the meter.
// Returns true with progressTotalKB in kilobytes; false after the message of what is missing.
static bool measureInstall(HWND dialog)
{
    installContext.progressTotalKB = 0;
    if (!stageDistributionFiles(dialog, STAGE_MEASURE)) {
        noteRefusal(EXIT_DISTRIBUTION);
        return false;
    }
    char archive[MAX_PATH];
    if (!joinPath(archive, sizeof archive, installContext.sourceDir, QN_SETUP_ARCHIVE) ||
        !fileExists(archive, &installContext.lastFound)) {
        showBox(nullptr, 0, ARCHIVE_MISSING, nullptr, MB_OK);
        noteRefusal(EXIT_DISTRIBUTION);
        return false;
    }
    installContext.progressTotalKB =
        (installContext.progressTotalKB + installContext.lastFound.nFileSizeLow) >> 10;
    return true;
}

// The install folder, created with its missing parents, becomes the current folder.
// Returns true; false after message 1004.
static bool enterInstallFolder(HWND dialog)
{
    if (SetCurrentDirectoryA(installContext.destFolder))
        return true;
    if (createFolderTree(installContext.destFolder) == 0 &&
        SetCurrentDirectoryA(installContext.destFolder))
        return true;
    showMessage(dialog, IDS_CANNOT_CREATE_FOLDER, MB_ICONINFORMATION, installContext.destFolder);
    noteRefusal(EXIT_FOLDER_REFUSED);
    return false;
}

// From here on the user cannot end the dialog; acceptDestination ends it.
static void lockDialog(HWND dialog)
{
    if (dialog == nullptr)
        return;
    EnableWindow(GetDlgItem(dialog, IDC_FOLDER), FALSE);
    EnableWindow(GetDlgItem(dialog, IDOK), FALSE);
    EnableWindow(GetDlgItem(dialog, IDCANCEL), FALSE);
}

// Takes a MAX_PATH buffer and a file name. Leaves the file's path in the install folder when
// the file is there, the empty text otherwise.
static void existingInstallFile(char* path, const char* name)
{
    if (!joinPath(path, MAX_PATH, installContext.destDir, name) ||
        !fileExists(path, &installContext.lastFound))
        path[0] = '\0';
}

// After the first half second of waiting for the shell: the notice, one star per further second, then a last
// wait. Returns true when the shell released both files; false when they stay locked.
static bool waitWithNotice(HWND dialog, const char* stubPath, const char* extensionPath)
{
    char text[WAIT_TEXT_SIZE];
    LoadStringA(installContext.instance, IDS_UNLOADING_SHELL_EXT, text, sizeof text);
    logEvent("message %d: %s", IDS_UNLOADING_SHELL_EXT, text);
    if (dialog == nullptr) {
        // A silent run waits as long, with nothing to show.
        for (int round = 0; round < RELEASE_WAIT_ROUNDS; ++round)
            if (waitForRelease(RELEASE_WAIT_MS, stubPath, extensionPath))
                break;
        return waitForRelease(RELEASE_WAIT_MS, stubPath, extensionPath);
    }
    SetDlgItemTextA(dialog, IDC_INTRO, text);
    SetDlgItemTextA(dialog, IDC_PROMPT, "");
    for (int round = 0; round < RELEASE_WAIT_ROUNDS; ++round) {
        if (waitForRelease(RELEASE_WAIT_MS, stubPath, extensionPath))
            break;
        GetDlgItemTextA(dialog, IDC_PROMPT, text, sizeof text);
        size_t length = strlen(text);
        if (length + 1 < sizeof text) {
            text[length] = '*';
            text[length + 1] = '\0';
        }
        SetDlgItemTextA(dialog, IDC_PROMPT, text);
    }
    return waitForRelease(RELEASE_WAIT_MS, stubPath, extensionPath);
}

// The shell extension of an installed copy handed over to the new stub library.
// Returns the dialog's result: 1 ready, 1006 the install cannot go on, 0 extension turned off.
static INT_PTR prepareShellExtension(HWND dialog)
{
    if (!loadStubResource()) {
        showComposed(dialog, IDS_STUB_ACCESS, MB_TASKMODAL | MB_ICONERROR);
        noteRefusal(EXIT_INSTALL_FAILED);
        return IDS_NOT_INSTALLED;
    }
    char stubPath[MAX_PATH];
    char extensionPath[MAX_PATH];
    existingInstallFile(stubPath, STUB_FILE);
    if (stubPath[0] != '\0')
        isInstalledStubCurrent(stubPath);  // a current stub is neither waited for nor written
    existingInstallFile(extensionPath, EXTENSION_FILE);

    if ((stubPath[0] != '\0' || extensionPath[0] != '\0') &&
        !waitForRelease(FIRST_RELEASE_WAIT_MS, stubPath, extensionPath) &&
        !waitWithNotice(dialog, stubPath, extensionPath)) {
        logEvent("the shell still holds the extension files");
        noteRefusal(EXIT_RESTART_NEEDED);
        if (showComposed(dialog, IDS_SHELL_EXT_LOCKED, MB_YESNO | MB_ICONERROR) != IDYES)
            return IDS_NOT_INSTALLED;
        turnOffShellExtension();
        showComposed(dialog, IDS_SHELL_EXT_OFF, MB_ICONINFORMATION);
        return 0;
    }

    int inUse = findFileInUse();
    if (inUse != -1) {
        char text[MSGTEXT_OUTPUT_SIZE];
        wsprintfA(text, composeMessage(IDS_FILE_IN_USE), inUseFiles[inUse]);
        text[MSGTEXT_FORMAT_LIMIT] = '\0';
        showBox(dialog, IDS_FILE_IN_USE, text, installContext.caption, MB_ICONERROR);
        noteRefusal(EXIT_RESTART_NEEDED);
        return IDS_NOT_INSTALLED;
    }
    if (!installContext.stubIsCurrent && !writeStubFile()) {
        showComposed(dialog, IDS_STUB_CREATE, MB_TASKMODAL | MB_ICONERROR);
        noteRefusal(EXIT_INSTALL_FAILED);
        return IDS_NOT_INSTALLED;
    }
    logEvent("stub library %s", installContext.stubIsCurrent ? "already current" : "written");
    return IDOK;
}

INT_PTR prepareInstallFolder(HWND dialog, const char* typed)
{
    logEvent("folder chosen: %s", typed);
    if (!takeTypedFolder(dialog, typed))
        return PREPARE_NOT_DONE;
    // Copying into the setup's own folder would empty every loose file.
    if (isSourceFolder(installContext.destDir, installContext.sourceDir))
        return refuse(dialog, IDS_SAME_FOLDER, EXIT_FOLDER_REFUSED);
    bool helpFileLocked = isHelpFileLocked(installContext.destDir);
    if (pressState.cancelled)
        return PREPARE_NOT_DONE;
    if (helpFileLocked)
        return refuse(dialog, IDS_READ_ONLY_FOLDER, EXIT_FOLDER_REFUSED);
    // A signed distribution's files are checked against its catalogue before any of them is
    // used, before anything is asked, and before anything is deleted or created (but the empty
    // file with which isSourceFolder may have probed the chosen folder, local or not, where
    // either folder is on the network or has no identity, and deleted again); a changed one ends
    // the run (0: no message 1006 after message 1058, which has said why).
    logEvent("distribution check: started");
    CatalogueCheck check = checkDistributionFiles(dialog);
    logEvent("distribution check: %s", check == CATALOGUE_CHECK_PASSED ? "passed" : "failed");
    if (check != CATALOGUE_CHECK_PASSED) {
        if (pressState.cancelled)
            return PREPARE_NOT_DONE;
        noteRefusal(EXIT_DISTRIBUTION);
        return check == CATALOGUE_CHECK_CHANGED ? 0 : PREPARE_NOT_DONE;
    }
    // What can be installed is known before the old program is offered for deletion: an
    // incomplete distribution must not cost the user the 16-bit copy.
    if (!measureInstall(dialog))
        return PREPARE_NOT_DONE;
    if (!settle16BitCopy(dialog)) {
        noteRefusal(EXIT_FOLDER_REFUSED);
        return PREPARE_NOT_DONE;
    }
    if (!enterInstallFolder(dialog))
        return PREPARE_NOT_DONE;
    logEvent("folder created: %s (%lu KB to install)", installContext.destFolder,
             static_cast<unsigned long>(installContext.progressTotalKB));
    lockDialog(dialog);
    return prepareShellExtension(dialog);
}

// Everything one press of OK does: the folder in the field checked, measured, created and
// prepared. Each step that dispatches messages (the help-file wait, the boxes) may let a Cancel
// end the dialog; the press stops after it. Returns 0.
static INT_PTR acceptOnePress(HWND dialog)
{
    char text[MAX_PATH];
    GetDlgItemTextA(dialog, IDC_FOLDER, text, sizeof text);
    INT_PTR result = prepareInstallFolder(dialog, text);
    if (result != PREPARE_NOT_DONE)
        endWith(dialog, result);
    return 0;
}

INT_PTR acceptDestination(HWND dialog)
{
    // The help-file test dispatches messages while OK is still enabled: a second press queued
    // meanwhile (a double click, Enter twice) must not run the steps inside the first one.
    if (pressState.accepting)
        return 0;
    pressState.accepting = true;
    pressState.cancelled = false;
    INT_PTR answer = acceptOnePress(dialog);
    pressState.accepting = false;
    return answer;
}

void cancelDestination(HWND dialog)
{
    // A locked dialog is ended by the press that locked it; the close box and Esc reach it
    // although Cancel is disabled, and must not hide it while the setup waits behind it.
    if (!IsWindowEnabled(GetDlgItem(dialog, IDCANCEL)))
        return;
    pressState.cancelled = pressState.accepting;
    logEvent("install-folder dialog cancelled");
    noteExitCode(EXIT_CANCELLED);
    EndDialog(dialog, IDS_NOT_INSTALLED);
}
