// Copying one distribution file into the install folder, with the meter, the cancel and stamps.
#include "staging.h"
#include <string.h>
#include "distribution_check.h"
#include "install_context.h"
#include "messages.h"
#include "meter.h"
#include "path_helpers.h"
#include "progress_dialog.h"
#include "resource.h"

// The Win32 handle behind a file of the _lopen family.
static HANDLE handleOf(HFILE file)
{
    return reinterpret_cast<HANDLE>(static_cast<INT_PTR>(file));
}

int copyDistributionFile(const char* source, int index)
{
    const DistributionFile& record = distributionFiles[index];
    char name[STAGE_NAME_SIZE];
    lstrcpynA(name, record.name, sizeof name);  // every table name fits (checked at build time)
    if (record.finalChar && name[0])
        *lastChar(name) = record.finalChar;
    SetWindowTextA(progressControl(installContext.progressDialog, IDC_STATUS), name);

    char destination[MAX_PATH];
    if (!joinPath(destination, sizeof destination, installContext.destDir, name)) {
        // Shown as asked for, whole: the install folder and the name, never a cut path.
        char asked[MAX_PATH + STAGE_NAME_SIZE];
        joinPath(asked, sizeof asked, installContext.destDir, name);
        return reportCopyResult(IDS_CANNOT_OPEN_WRITE, source, asked);
    }
    return reportCopyResult(copyFileWithProgress(source, destination), source, destination);
}

void stampCopiedFile(HANDLE file)
{
    const FILETIME* stamp = &installContext.copyStamp;
    SetFileTime(file, stamp, stamp, stamp);
}

// Counts `count` copied bytes and moves the meter once `bytesCopied` has grown by a tick since its
// last move; the position is counted on from the extraction's last progress.
static void countCopiedBytes(UINT count)
{
    installContext.bytesCopied += count;
    if (installContext.bytesCopied >= installContext.lastMeterBytes + STAGE_TICK_BYTES) {
        WPARAM position = installContext.bytesCopied / STAGE_TICK_BYTES + installContext.archiveTicks;
        HWND meter = progressControl(installContext.progressDialog, IDC_METER);
        SendMessageA(meter, MTR_SETPOS, position, 0);
        installContext.lastMeterBytes = installContext.bytesCopied;
    }
}

int copyFileWithProgress(const char* source, const char* destination)
{
    // A file that a signed catalogue listed is read through the handle of its check, open since.
    HANDLE checked = takeCheckedFile(source);
    HFILE input = checked != INVALID_HANDLE_VALUE ? static_cast<HFILE>(reinterpret_cast<INT_PTR>(checked))
                                                  : _lopen(source, OF_READ);
    if (input == HFILE_ERROR)
        return IDS_CANNOT_OPEN;
    BYTE* buffer = static_cast<BYTE*>(HeapAlloc(GetProcessHeap(), 0, STAGE_CHUNK_BYTES));
    if (!buffer) {
        _lclose(input);
        return IDS_CANNOT_OPEN;
    }
    // The destination may be the source itself under another name (the distribution folder
    // named in another form): creating it would empty the file before a byte is copied. A
    // checked file is read from its local copy; its own file is still held by the check.
    HANDLE original = checked != INVALID_HANDLE_VALUE ? heldDistributionFile(source) : handleOf(input);
    if (isSameFile(original, destination)) {
        _lclose(input);
        HeapFree(GetProcessHeap(), 0, buffer);
        return IDS_CANNOT_OPEN_WRITE;
    }
    HFILE output = _lcreat(destination, 0);
    if (output == HFILE_ERROR) {
        _lclose(input);
        HeapFree(GetProcessHeap(), 0, buffer);
        return IDS_CANNOT_OPEN_WRITE;
    }

    int result = 0;
    bool complete = false;
    for (;;) {
        UINT count = _lread(input, buffer, STAGE_CHUNK_BYTES);
        if (count == static_cast<UINT>(HFILE_ERROR)) {
            result = IDS_CANNOT_OPEN;  // nothing of a failed read is written
            break;
        }
        if (_lwrite(output, reinterpret_cast<const char*>(buffer), count) != count) {
            result = IDS_WRITE_ERROR;
            break;
        }
        countCopiedBytes(count);
        if (count < STAGE_CHUNK_BYTES) {
            complete = true;
            break;
        }
        if (installContext.cancelRequested)
            break;  // cut short by the user: result 0, the walk stops on the flag
    }

    if (complete)
        stampCopiedFile(handleOf(output));
    _lclose(input);
    // The close may be where the last of the data fails to reach the disk: a copy that did not
    // close cleanly is a failed write, not a good copy.
    if (_lclose(output) == HFILE_ERROR && complete) {
        result = IDS_WRITE_ERROR;
        complete = false;
    }
    HeapFree(GetProcessHeap(), 0, buffer);
    // A copy cut short must not stay behind looking like a good one.
    if (!complete)
        DeleteFileA(destination);
    return result;
}

int reportCopyResult(int code, const char* source, const char* destination)
{
    switch (code) {
    case IDS_CANNOT_OPEN:
        showMessage(installContext.progressDialog, code, MB_ICONERROR, source);
        return 0;
    case IDS_CANNOT_OPEN_WRITE:
    case IDS_WRITE_ERROR:
        showMessage(installContext.progressDialog, code, MB_ICONERROR, destination);
        return 0;
    default:
        return 1;
    }
}
