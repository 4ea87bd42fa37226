// The walk over the distribution files: presence and stamp checks, measuring and copying.
#include "staging.h"
#include <string.h>
#include "install_context.h"
#include "messages.h"
#include "path_helpers.h"
#include "pending_messages.h"
#include "resource.h"
#include "run_record.h"

constexpr DistributionFile distributionFiles[] = {
    {"README.TXT", 0},
    {"QUARNO.TXT", 0},
    {"LICENSE.TXT", 0},
    {"VENDOR.TXT", 0},
    {"WHATSNEW.TXT", 0},
    {"FILE_ID.DIZ", 0},
    {"ORDER.TXT", 0},
    {nullptr, 0},
};

// Every name fits the copy's name buffer: an 8.3 name and its terminator.
static constexpr bool namesFit(const DistributionFile* record)
{
    for (; record->name; ++record) {
        size_t length = 0;
        while (record->name[length])
            ++length;
        if (length >= STAGE_NAME_SIZE)
            return false;
    }
    return true;
}
static_assert(namesFit(distributionFiles), "a table name is longer than 8.3");

// "SZDD" and the 32-bit value 0x3327F088, the first eight bytes of a COMPRESS output file.
static const BYTE SZDD_MAGIC[8] = {0x53, 0x5A, 0x44, 0x44, 0x88, 0xF0, 0x27, 0x33};
static const int SZDD_SIZE_OFFSET = 10;   // little-endian expanded size
static_assert(SZDD_SIZE_OFFSET + 4 == STAGE_SZDD_HEADER_BYTES, "the size ends the header");

DWORD distributionFileSize(const char* path, DWORD foundSize)
{
    HFILE file = _lopen(path, OF_READ);
    if (file == HFILE_ERROR)
        return foundSize;
    BYTE header[STAGE_SZDD_HEADER_BYTES];
    DWORD size = foundSize;
    if (_lread(file, header, sizeof header) == sizeof header &&
        memcmp(header, SZDD_MAGIC, sizeof SZDD_MAGIC) == 0) {
        const BYTE* value = header + SZDD_SIZE_OFFSET;
        size = static_cast<DWORD>(value[0]) | static_cast<DWORD>(value[1]) << 8 |
               static_cast<DWORD>(value[2]) << 16 | static_cast<DWORD>(value[3]) << 24;
    }
    _lclose(file);
    return size;
}

bool matchesSetupStamp()
{
    const FILETIME& found = installContext.lastFound.ftLastWriteTime;
    return found.dwLowDateTime == installContext.setupStamp.dwLowDateTime &&
           found.dwHighDateTime == installContext.setupStamp.dwHighDateTime;
}

int stageDistributionFiles(HWND owner, int mode)
{
    for (int index = 0; distributionFiles[index].name; ++index) {
        const char* name = distributionFiles[index].name;
        char source[MAX_PATH];
        if (!joinPath(source, sizeof source, installContext.sourceDir, name)) {
            // Shown as asked for, whole: the folder and the name, never a cut path.
            char asked[MAX_PATH + 16];
            joinPath(asked, sizeof asked, installContext.sourceDir, name);
            showMessage(owner, IDS_CANNOT_OPEN, MB_ICONERROR, asked);
            return 0;
        }
        if (!fileExists(source, &installContext.lastFound)) {
            showMessage(owner, IDS_FILE_MISSING, MB_ICONERROR, name);
            return 0;
        }
        if (!matchesSetupStamp()) {
            showMessage(owner, IDS_STAMP_MISMATCH, MB_ICONERROR, name);
            return 0;
        }
        if (mode == STAGE_MEASURE) {
            installContext.progressTotalKB +=
                distributionFileSize(source, installContext.lastFound.nFileSizeLow);
            continue;
        }
        dispatchPendingMessages(KEYS_TRANSLATED);
        // A cancel confirmed just now must stop the walk before the next file is opened: its
        // creation would already truncate an earlier install's copy.
        if (installContext.cancelRequested)
            return 0;
        if (!runRecord.silent)
            SetCursor(installContext.currentCursor);
        DWORD copiedBefore = installContext.bytesCopied;
        if (copyDistributionFile(source, index) == 0 || installContext.cancelRequested)
            return 0;
        logEvent("file copied: %s (%lu bytes)", name,
                 static_cast<unsigned long>(installContext.bytesCopied - copiedBefore));
    }
    return 1;
}
