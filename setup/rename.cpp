// Stage 21: the main executable, extracted under its underscore name, renamed into place.
#include "rename.h"
#include <string.h>
#include "messages.h"
#include "path_helpers.h"
#include "resource.h"
#include "run_record.h"

bool renameMainExecutable(HWND owner, const char* folder, const char* name)
{
    char finalPath[MAX_PATH];
    char extractedPath[MAX_PATH];
    if (!joinPath(finalPath, sizeof finalPath, folder, name) || finalPath[0] == '\0') {
        // Unreachable for an accepted folder (at most 247 characters with its separator, so
        // every 12-character product name fits).
        showMessage(owner, IDS_CANNOT_OPEN_WRITE, MB_ICONERROR, name);
        return false;
    }
    memcpy(extractedPath, finalPath, sizeof finalPath);
    extractedPath[strlen(extractedPath) - 1] = '_';

    DeleteFileA(finalPath);
    if (!MoveFileA(extractedPath, finalPath)) {
        showMessage(owner, IDS_CANNOT_OPEN_WRITE, MB_ICONERROR, finalPath);
        DeleteFileA(extractedPath);
        return false;
    }
    logEvent("renamed into place: %s", finalPath);
    return true;
}
