// The setup's one use of the extraction engine: "setup.qn" into the install folder.
#include "extract_setup_archive.h"
#include "distribution_check.h"
#include "host_win32.h"
#include "install_context.h"
#include "messages.h"
#include "path_helpers.h"
#include "product.h"
#include "run_record.h"

static_assert(sizeof installContext.cancelRequested == sizeof(int),
              "the engine's host polls the cancel flag as an int");

// Within a member the engine reports every 28 KiB; the progress dialog looks for messages at
// most this often there (a click is then taken within about a frame of the screen), and at the
// start of every member.
enum { PROGRESS_LOOK_INTERVAL_MS = 20 };

static const char ARCHIVE_MISSING[] = "setup.qn is missing";

// The engine's platform as the setup binds it; bound before the first run.
static Win32Host setupHost;
static bool hostBound;

// The engine's error box, shown (or in a silent run logged) as every box of the setup is.
static void showEngineError(void* window, int id, const char* text)
{
    showBox(static_cast<HWND>(window), id, text, nullptr, MB_ICONERROR | MB_OK);
}

// Each member file as the engine closes it, and each it deletes again (size -1).
static void logMember(const char* path, long size)
{
    if (size < 0)
        logEvent("member removed: %s", path);
    else
        logEvent("member written: %s (%ld bytes)", path, size);
}

static void bindSetupHost()
{
    if (hostBound)
        return;
    setupHost.cancelFlag = &installContext.cancelRequested;
    setupHost.composeText = composeMessage;
    setupHost.errorBox = showEngineError;
    setupHost.lookIntervalMs = PROGRESS_LOOK_INTERVAL_MS;
    bindExtractHost(&setupHost);
    hostBound = true;
}

int extractSetupArchive(HWND window)
{
    bindSetupHost();
    // Only a log wants each member's size: without one no size is asked for.
    setupHost.memberEvent = runRecord.log != INVALID_HANDLE_VALUE ? logMember : nullptr;
    char archivePath[MAX_PATH];
    if (!joinPath(archivePath, sizeof archivePath, installContext.sourceDir, QN_SETUP_ARCHIVE)) {
        // The folder check found the archive under this same name, so it always fits.
        showBox(window, 0, ARCHIVE_MISSING, nullptr, MB_OK);
        return 0;
    }
    ExtractRequest request = {};
    request.crcMode = 1;  // a member whose CRC does not match fails the run (and is removed)
    request.archivePath = archivePath;
    request.outputFolder = installContext.destFolder;
    request.notifyWindow = window;
    request.result = EXTRACT_OK;
    // A setup.qn that a signed catalogue listed is read through the handle of its check, open
    // since, so that the archive checked is the archive extracted.
    HANDLE checked = takeCheckedFile(archivePath);
    setupHost.heldArchive =
        checked != INVALID_HANDLE_VALUE ? reinterpret_cast<HostFile>(checked) : HOST_NO_FILE;
    int ran = runExtraction(&request);
    if (setupHost.heldArchive != HOST_NO_FILE) {
        // A run that never opened it (one already in progress) leaves it here.
        CloseHandle(reinterpret_cast<HANDLE>(setupHost.heldArchive));
        setupHost.heldArchive = HOST_NO_FILE;
    }
    return ran != 0 && request.result == EXTRACT_OK ? 1 : 0;
}
