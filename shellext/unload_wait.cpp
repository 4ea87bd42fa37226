// Waiting for the shell to release the old extension files, and turning the extension off.
#include "unload_wait.h"
#include "install_context.h"
#include "path_helpers.h"
#include "pending_messages.h"
#include "shell_registrations.h"

const char* const inUseFiles[] = {
    "quarno32.exe",   // the main program
    "qnfstmnu.exe",   // the Fastmenu tray program
    "qnsepe32.exe",   // the self-extractor
    "qncab3.dll",     // the cabinet library
    "qnshlex1.dll",   // the real shell extension
    "",
};

static const char TURN_OFF_KEY[] = "Software\\Mirvane\\Quarno\\fm";
static const char TURN_OFF_VALUE[] = "shlExt";
static const char TURN_OFF_DATA[] = "0";
// The product reads the setting as stored since its first version: the character alone.
static const DWORD TURN_OFF_DATA_LENGTH = 1;

// Returns true for no path or the empty text, or when the file opens for reading and writing
// with no sharing; false when that open fails (held open, read-only, missing, no access).
bool isFileFree(const char* path)
{
    if (!path || !path[0])
        return true;
    HANDLE file = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    CloseHandle(file);
    return true;
}

// Returns true as soon as both paths are free, false once `limit` milliseconds have passed
// without that. At least one attempt is made, so two empty paths give true for any limit. The
// elapsed time is a difference of tick counts, which stays right across the counter's wrap.
bool waitForRelease(DWORD limit, const char* first, const char* second)
{
    DWORD start = GetTickCount();
    for (;;) {
        dispatchPendingMessages(KEYS_UNTRANSLATED);
        if (isFileFree(first) && isFileFree(second))
            return true;
        DWORD elapsed = GetTickCount() - start;
        if (elapsed >= limit)
            return false;
        pauseBetweenAttempts(limit - elapsed);
    }
}

// Returns the index of the first file of inUseFiles that exists in destDir and is not free, or
// -1 when there is none.
int findFileInUse()
{
    for (int index = 0; inUseFiles[index][0]; index++) {
        char path[MAX_PATH];
        if (!joinPath(path, sizeof path, installContext.destDir, inUseFiles[index]))
            continue;   // cannot exist: no file has a longer name than MAX_PATH allows
        if (fileExists(path, &installContext.lastFound) && !isFileFree(path))
            return index;
    }
    return -1;
}

// Removes the registrations and stores "shlExt" = "0"; a key that cannot be had is passed over.
void turnOffShellExtension()
{
    removeShellRegistrations();
    HKEY key;
    if (RegCreateKeyA(HKEY_CURRENT_USER, TURN_OFF_KEY, &key) != ERROR_SUCCESS)
        return;
    RegSetValueExA(key, TURN_OFF_VALUE, 0, REG_SZ, (const BYTE*)TURN_OFF_DATA,
                   TURN_OFF_DATA_LENGTH);
    RegCloseKey(key);
}
