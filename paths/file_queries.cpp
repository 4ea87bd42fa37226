// File queries on paths: existence with find data, fixed file version, the 16-bit edition's
// program, and the wait for an exclusive open.
#include "path_helpers.h"
#include <string.h>
#include "pending_messages.h"
#include "system_calls.h"

typedef DWORD(WINAPI* GetFileVersionInfoSizeFn)(LPCSTR path, LPDWORD handle);
typedef BOOL(WINAPI* GetFileVersionInfoFn)(LPCSTR path, DWORD handle, DWORD size, LPVOID data);
typedef BOOL(WINAPI* VerQueryValueFn)(LPCVOID block, LPCSTR subBlock, LPVOID* value,
                                      PUINT length);

// The system's version library, bound once; the library stays loaded until the process ends.
struct VersionBinding {
    bool tried;                               // binding attempted (it is not repeated)
    GetFileVersionInfoSizeFn infoSize;        // GetFileVersionInfoSizeA, or null
    GetFileVersionInfoFn info;                // GetFileVersionInfoA, or null
    VerQueryValueFn queryValue;               // VerQueryValueA, or null
};

static VersionBinding versionBinding;

bool fileExists(const char* path, WIN32_FIND_DATAA* found)
{
    HANDLE search = FindFirstFileA(path, found);
    if (search == INVALID_HANDLE_VALUE)
        return false;
    FindClose(search);
    return true;
}

// Reads the identity of an open file or folder. False when the system gives none: a file index of
// 0 (some file systems and network servers) identifies nothing.
static bool identityOf(HANDLE handle, BY_HANDLE_FILE_INFORMATION* info)
{
    return GetFileInformationByHandle(handle, info) &&
           (info->nFileIndexHigh != 0 || info->nFileIndexLow != 0);
}

static bool sameIdentity(const BY_HANDLE_FILE_INFORMATION& a, const BY_HANDLE_FILE_INFORMATION& b)
{
    return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber &&
           a.nFileIndexHigh == b.nFileIndexHigh && a.nFileIndexLow == b.nFileIndexLow;
}

// Reads the identity of an existing folder, opened as a file for its attributes alone (a folder
// needs backup semantics, which Windows 95, 98 and Me lack: the open fails there).
static bool folderIdentity(const char* folder, BY_HANDLE_FILE_INFORMATION* info)
{
    HANDLE handle = CreateFileA(folder, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return false;
    bool known = identityOf(handle, info);
    CloseHandle(handle);
    return known;
}

FolderMatch matchFolderIdentities(const BY_HANDLE_FILE_INFORMATION& a,
                                  const BY_HANDLE_FILE_INFORMATION& b)
{
    // Some network servers give every share the serial number 0: two shares' roots look alike.
    if (a.dwVolumeSerialNumber == 0 || b.dwVolumeSerialNumber == 0)
        return FOLDERS_UNKNOWN;
    return sameIdentity(a, b) ? FOLDERS_SAME : FOLDERS_DIFFERENT;
}

FolderMatch compareFolders(const char* first, const char* second)
{
    BY_HANDLE_FILE_INFORMATION a, b;
    if (!folderIdentity(first, &a) || !folderIdentity(second, &b))
        return FOLDERS_UNKNOWN;
    return matchFolderIdentities(a, b);
}

bool isNetworkFolder(const char* folder)
{
    // The long-path and device prefixes "\\?\" and "\\.\" come before a drive or "UNC\".
    if (isSeparator(folder[0]) && isSeparator(folder[1]) && (folder[2] == '?' || folder[2] == '.') &&
        isSeparator(folder[3]))
        folder += 4;
    if (!isDriveLetter(static_cast<unsigned char>(folder[0])) || folder[1] != ':')
        return true;  // a server's share
    char root[] = "?:\\";
    root[0] = folder[0];
    return GetDriveTypeA(root) == DRIVE_REMOTE;
}

bool systemDeletesOnClose()
{
    return (GetVersion() & 0x80000000u) == 0;  // the high bit is set on Windows 95, 98 and Me
}

// Deletes the probe's file. An on-access virus scanner or an indexer may hold a file closed a
// moment ago without delete sharing: the delete is tried again for a short time. The pauses
// dispatch no messages, so no Cancel or second press can land inside the probe. Returns false
// when the file is still there.
static bool deleteProbeFile(const char* path)
{
    DWORD deadline = GetTickCount() + PROBE_DELETE_WAIT_MS;
    for (;;) {
        if (DeleteFileA(path) || GetLastError() == ERROR_FILE_NOT_FOUND)
            return true;
        LONG left = static_cast<LONG>(deadline - GetTickCount());
        if (left <= 0)
            return false;
        pauseBetweenAttempts(static_cast<DWORD>(left));
    }
}

// Whether the probe's file is seen under `lookup`. It is opened, not listed: an open must reach
// the server, where a network client may answer a search from a folder listing it has cached
// (one made before the file existed). "Not found" comes from the open alone; a file held
// without the sharing asked exists; any other failure (a system that takes no delete sharing,
// Windows 95, 98 and Me; an access refused) leaves the answer to the listing.
static bool probeFileSeen(const char* lookup)
{
    HANDLE file = CreateFileA(lookup, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, 0, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
        CloseHandle(file);
        return true;
    }
    DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
        return false;
    WIN32_FIND_DATAA found;
    return error == ERROR_SHARING_VIOLATION || fileExists(lookup, &found);
}

FolderMatch probeFolders(const char* folder, const char* other)
{
    // An 8.3 name that no product file has, so that it fits after the longest install folder;
    // CREATE_NEW never touches a file that is there already, whose name gives way to the next.
    char name[] = "~QN00000.TMP";
    DWORD mark = GetTickCount() ^ GetCurrentProcessId();
    for (int attempt = 0; attempt < PROBE_NAME_ATTEMPTS; ++attempt, ++mark) {
        DWORD digits = mark;
        for (int digit = 7; digit > 2; --digit, digits >>= 4)
            name[digit] = "0123456789ABCDEF"[digits & 15];
        // Both paths are formed first: a probe that cannot be looked for is not made.
        char probe[MAX_PATH];
        char lookup[MAX_PATH];
        if (!joinPath(probe, sizeof probe, folder, name) ||
            !joinPath(lookup, sizeof lookup, other, name))
            return FOLDERS_UNKNOWN;
        // On NT the system removes the file when its handle closes, whatever happens meanwhile
        // (a scanner holding it, the setup ended); it stays open, shared, while it is looked for.
        bool deletedOnClose = systemDeletesOnClose();
        HANDLE file = deletedOnClose
                          ? CreateFileA(probe, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                        nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_DELETE_ON_CLOSE, nullptr)
                          : CreateFileA(probe, GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE) {
            DWORD error = GetLastError();
            if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS)
                continue;
            return FOLDERS_UNKNOWN;
        }
        if (!deletedOnClose)
            CloseHandle(file);
        FolderMatch match = probeFileSeen(lookup) ? FOLDERS_SAME : FOLDERS_DIFFERENT;
        if (deletedOnClose)
            CloseHandle(file);
        else
            deleteProbeFile(probe);  // one that cannot be removed even so stays; the answer holds
        return match;
    }
    return FOLDERS_UNKNOWN;
}

bool isSameFile(HANDLE file, const char* path)
{
    // Read access and the sharing of the _lopen family, which every system grants beside an open
    // of the same file for reading (Windows 95, 98 and Me refuse a delete sharing). A path that
    // names no file (a first install) needs no identity: asking for one is the costly part.
    HANDLE other = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                               OPEN_EXISTING, 0, nullptr);
    if (other == INVALID_HANDLE_VALUE)
        return false;
    BY_HANDLE_FILE_INFORMATION a, b;
    bool same = identityOf(other, &b) && identityOf(file, &a) && sameIdentity(a, b);
    CloseHandle(other);
    return same;
}

// Binds the three version functions from "<system folder>\VERSION.DLL", loaded by its full path
// so that a VERSION.DLL in the program's own folder (a download folder, say) is never loaded.
// Returns true when all three are bound.
static bool bindVersionLibrary()
{
    if (!versionBinding.tried) {
        versionBinding.tried = true;
        HMODULE library = loadSystemLibrary("VERSION.DLL");
        versionBinding.infoSize =
            asSystemCall<GetFileVersionInfoSizeFn>(findSystemCall(library, "GetFileVersionInfoSizeA"));
        versionBinding.info = asSystemCall<GetFileVersionInfoFn>(findSystemCall(library, "GetFileVersionInfoA"));
        versionBinding.queryValue = asSystemCall<VerQueryValueFn>(findSystemCall(library, "VerQueryValueA"));
    }
    return versionBinding.infoSize && versionBinding.info && versionBinding.queryValue;
}

bool getFileVersion(const char* path, FileVersion* version)
{
    version->mostSignificant = 0;
    version->leastSignificant = 0;
    if (!bindVersionLibrary())
        return false;

    DWORD handle = 0;
    DWORD size = versionBinding.infoSize(path, &handle);
    if (size == 0)
        return false;
    void* block = HeapAlloc(GetProcessHeap(), 0, size);
    if (!block)
        return false;

    bool found = false;
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT fixedLength = 0;
    if (versionBinding.info(path, handle, size, block) &&
        versionBinding.queryValue(block, "\\", reinterpret_cast<void**>(&fixed), &fixedLength) &&
        fixed && fixedLength >= sizeof *fixed) {
        version->mostSignificant = fixed->dwFileVersionMS;
        version->leastSignificant = fixed->dwFileVersionLS;
        found = true;
    }
    HeapFree(GetProcessHeap(), 0, block);
    return found;
}

bool has16BitCopy(const char* folder)
{
    if (folder[0] == '\0')
        return false;
    char name[MAX_PATH];
    if (!joinPath(name, sizeof name, folder, "") || !appendSeparator(name, sizeof name) ||
        !joinPath(name, sizeof name, name, "quarno.exe"))
        return false;
    WIN32_FIND_DATAA found;
    return fileExists(name, &found);
}

// True once the tick count has reached `deadline`; correct across the count's wrap after 49 days.
static bool isPast(DWORD deadline)
{
    return static_cast<LONG>(GetTickCount() - deadline) >= 0;
}

void pauseBetweenAttempts(DWORD remaining)
{
    DWORD pause = remaining < ATTEMPT_PAUSE_MS ? remaining : static_cast<DWORD>(ATTEMPT_PAUSE_MS);
    MsgWaitForMultipleObjects(0, nullptr, FALSE, pause, QS_ALLINPUT);
}

bool waitForExclusiveOpen(const char* path, DWORD milliseconds)
{
    DWORD deadline = GetTickCount() + milliseconds;
    if (isPast(deadline))
        return false;
    for (;;) {
        // The dialogs of the setup stay alive while the wait runs; keys are not translated.
        dispatchPendingMessages(KEYS_UNTRANSLATED);

        HANDLE file = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file != INVALID_HANDLE_VALUE) {
            CloseHandle(file);
            return true;
        }
        // One reading of the clock decides both whether time is left and how long to pause, so
        // the last pause is followed by a last attempt and no pause runs past the limit.
        LONG left = static_cast<LONG>(deadline - GetTickCount());
        if (left <= 0)
            return false;
        pauseBetweenAttempts(static_cast<DWORD>(left));
    }
}
