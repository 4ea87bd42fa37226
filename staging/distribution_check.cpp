// The check of the distribution's files against SETUP.EXE's catalogue, and the files it holds.
#include "distribution_check.h"
#include <string.h>
#include "install_context.h"
#include "messages.h"
#include "path_helpers.h"
#include "product.h"
#include "resource.h"
#include "staging.h"

// A file that passed the check: a local copy of the very bytes digested, which is what is read
// from then on, and the distribution's own file, open beside it so that nobody writes it through
// Windows and no copy of the install lands on it. The copy is made wherever the distribution lies:
// a share mode binds only the Windows clients of a server, not a process on the server itself,
// and a local folder may be a link to a share.
struct CheckedFile {
    char path[MAX_PATH];      // as joined from sourceDir and the catalogue's name
    char copyPath[MAX_PATH];  // the local copy in the temporary folder; "" for none
    bool copyGoesOnClose;     // made delete-on-close: the system removes it with its last handle
    HANDLE handle;            // the copy; INVALID_HANDLE_VALUE once taken by its reader
    HANDLE original;          // the distribution's file; INVALID_HANDLE_VALUE for none
};

// The files of the last check, and whether it passed.
struct CheckState {
    bool passed;                            // later checks pass on the files held
    unsigned count;                         // entries of `files` in use
    CheckedFile files[CATALOGUE_CAPACITY];  // in the catalogue's order
    int failure;                            // the message of a failed check
    char copyFolder[MAX_PATH];              // the local folder of the copies, with its separator
    DWORD nextName;                         // counts the copies' names on across the files
};
static CheckState checkState;

// The buffer each file is digested through (kept for the process, like the install context).
static BYTE readBuffer[CHECK_READ_BYTES];

void releaseCheckedFiles()
{
    for (unsigned i = 0; i < checkState.count; ++i) {
        CheckedFile& file = checkState.files[i];
        if (file.handle != INVALID_HANDLE_VALUE)
            CloseHandle(file.handle);
        if (file.original != INVALID_HANDLE_VALUE)
            CloseHandle(file.original);
        file.handle = file.original = INVALID_HANDLE_VALUE;
        // A copy made delete-on-close is gone with its handle; another file may have taken the
        // name since. Windows 95, 98 and Me need the delete.
        if (file.copyPath[0] != '\0' && !file.copyGoesOnClose)
            DeleteFileA(file.copyPath);
        file.copyPath[0] = '\0';
    }
    checkState.count = 0;
    checkState.passed = false;
}

HANDLE heldDistributionFile(const char* path)
{
    for (unsigned i = 0; i < checkState.count; ++i) {
        const CheckedFile& file = checkState.files[i];
        if (file.original != INVALID_HANDLE_VALUE && lstrcmpiA(file.path, path) == 0)
            return file.original;
    }
    return INVALID_HANDLE_VALUE;
}

HANDLE takeCheckedFile(const char* path)
{
    for (unsigned i = 0; i < checkState.count; ++i) {
        CheckedFile& file = checkState.files[i];
        if (file.handle == INVALID_HANDLE_VALUE || lstrcmpiA(file.path, path) != 0)
            continue;
        HANDLE handle = file.handle;
        file.handle = INVALID_HANDLE_VALUE;
        // The digest read it to its end; a seek to the start of an open file does not fail.
        SetFilePointer(handle, 0, nullptr, FILE_BEGIN);
        return handle;
    }
    return INVALID_HANDLE_VALUE;
}

// How one file compared.
enum FileVerdict { FILE_MATCHES, FILE_DIFFERS, FILE_UNREADABLE, FILE_COPY_FAILED };

// Reads the open file to its end, writing each piece read to `copy` as well. Returns FILE_MATCHES
// when it holds exactly `entry.size` bytes whose digest is the entry's; FILE_COPY_FAILED when a
// piece could not be written whole.
static FileVerdict compareFile(HANDLE file, const CatalogueEntry& entry, HANDLE copy)
{
    DWORD high = 0;
    DWORD low = GetFileSize(file, &high);
    if (low == INVALID_FILE_SIZE && GetLastError() != NO_ERROR)
        return FILE_UNREADABLE;
    if ((static_cast<uint64_t>(high) << 32 | low) != entry.size)
        return FILE_DIFFERS;
    Sha256 hash;
    sha256Begin(&hash);
    uint64_t total = 0;
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(file, readBuffer, sizeof readBuffer, &got, nullptr))
            return FILE_UNREADABLE;
        if (got == 0)
            break;
        sha256Add(&hash, readBuffer, got);
        DWORD put = 0;
        if (!WriteFile(copy, readBuffer, got, &put, nullptr) || put != got)
            return FILE_COPY_FAILED;
        total += got;
    }
    uint8_t digest[SHA256_DIGEST_BYTES];
    sha256End(&hash, digest);
    return total == entry.size && memcmp(digest, entry.digest, sizeof digest) == 0 ? FILE_MATCHES : FILE_DIFFERS;
}

enum { LOCAL_COPY_ATTEMPTS = 16 };  // names tried in the temporary folder for one copy

// Puts into checkState.copyFolder the folder for the copies: the user's temporary folder when it
// lies on a local disk, else the Windows folder's Temp (the setup runs as an administrator) when
// that does; a copy on the network could be rewritten there as well. False when neither is local:
// copyFolder then names the user's temporary folder (or %TEMP% when it has none).
static bool chooseCopyFolder()
{
    char* folder = checkState.copyFolder;
    DWORD length = GetTempPathA(MAX_PATH, folder);
    bool named = length != 0 && length < MAX_PATH;
    if (named && !isNetworkFolder(folder))
        return true;
    char windowsTemp[MAX_PATH];
    UINT windowsLength = GetWindowsDirectoryA(windowsTemp, MAX_PATH);
    if (windowsLength != 0 && windowsLength < MAX_PATH && appendSeparator(windowsTemp, sizeof windowsTemp) &&
        joinPath(windowsTemp, sizeof windowsTemp, windowsTemp, "Temp\\") && !isNetworkFolder(windowsTemp)) {
        lstrcpynA(folder, windowsTemp, MAX_PATH);
        return true;
    }
    if (!named)
        lstrcpynA(folder, "%TEMP%", MAX_PATH);
    return false;
}

// Creates a new empty file "QNxxxx.TMP" in checkState.copyFolder, its path in `path` (a MAX_PATH
// buffer), open for reading and writing and shared with nobody; temporary, so that the system
// keeps it in memory where it can, and on NT deleted by the system when its handle closes, even
// after the setup ended unexpectedly (`goesOnClose`). INVALID_HANDLE_VALUE when it cannot be made;
// `path` then names what was tried.
static HANDLE createLocalCopy(char* path, bool* goesOnClose)
{
    DWORD flags = FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_SEQUENTIAL_SCAN;
    *goesOnClose = systemDeletesOnClose();
    if (*goesOnClose)
        flags |= FILE_FLAG_DELETE_ON_CLOSE;
    lstrcpynA(path, checkState.copyFolder, MAX_PATH);
    for (int attempt = 0; attempt < LOCAL_COPY_ATTEMPTS; ++attempt) {
        // The names go on from file to file, so that the files of others already in a shared
        // folder cost each copy at most their own number of attempts. A number other than 0 only
        // forms the name: CREATE_NEW never touches a file already there.
        UINT unique = 1 + checkState.nextName++ % 0xFFFF;
        if (GetTempFileNameA(checkState.copyFolder, "QN", unique, path) == 0)
            return INVALID_HANDLE_VALUE;
        HANDLE file = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW, flags, nullptr);
        if (file != INVALID_HANDLE_VALUE || (GetLastError() != ERROR_FILE_EXISTS && GetLastError() != ERROR_ALREADY_EXISTS))
            return file;
    }
    return INVALID_HANDLE_VALUE;
}

// Opens, compares, copies and keeps one listed file with its local copy. Returns
// CATALOGUE_CHECK_PASSED, or the failure with the text its message names in `named` (a buffer of
// MAX_PATH + CATALOGUE_NAME_BYTES) and the message in checkState.failure.
static CatalogueCheck checkOneFile(const CatalogueEntry& entry, char* named)
{
    CheckedFile& held = checkState.files[checkState.count];
    held.copyPath[0] = '\0';
    checkState.failure = IDS_CANNOT_OPEN;
    if (!joinPath(held.path, sizeof held.path, installContext.sourceDir, entry.name)) {
        // Shown as asked for, whole: the folder and the name, never a cut path.
        joinPath(named, MAX_PATH + CATALOGUE_NAME_BYTES, installContext.sourceDir, entry.name);
        return CATALOGUE_CHECK_UNREADABLE;
    }
    // Others may read it too, but not write, rename or delete it while it is open.
    HANDLE file = CreateFileA(held.path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        DWORD error = GetLastError();
        bool missing = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
        lstrcpynA(named, missing ? entry.name : held.path, MAX_PATH);
        return missing ? CATALOGUE_CHECK_CHANGED : CATALOGUE_CHECK_UNREADABLE;
    }
    held.original = file;
    ++checkState.count;
    held.handle = createLocalCopy(held.copyPath, &held.copyGoesOnClose);
    if (held.handle == INVALID_HANDLE_VALUE) {
        lstrcpynA(named, held.copyPath, MAX_PATH);
        held.copyPath[0] = '\0';  // not ours to delete
        checkState.failure = IDS_CANNOT_OPEN_WRITE;
        return CATALOGUE_CHECK_UNREADABLE;
    }
    FileVerdict verdict = compareFile(file, entry, held.handle);
    if (verdict == FILE_MATCHES)
        return CATALOGUE_CHECK_PASSED;
    if (verdict == FILE_COPY_FAILED) {
        lstrcpynA(named, held.copyPath, MAX_PATH);
        checkState.failure = IDS_WRITE_ERROR;
        return CATALOGUE_CHECK_UNREADABLE;
    }
    lstrcpynA(named, verdict == FILE_DIFFERS ? entry.name : held.path, MAX_PATH);
    return verdict == FILE_DIFFERS ? CATALOGUE_CHECK_CHANGED : CATALOGUE_CHECK_UNREADABLE;
}

CatalogueCheck checkCatalogue(HWND owner, const Catalogue* catalogue)
{
    releaseCheckedFiles();
    if (!chooseCopyFolder()) {
        showMessage(owner, IDS_CANNOT_OPEN_WRITE, MB_ICONERROR, checkState.copyFolder);
        return CATALOGUE_CHECK_UNREADABLE;
    }
    checkState.nextName = GetTickCount() ^ GetCurrentProcessId();
    // Digesting a large archive on an old machine takes a while, and no message is handled meanwhile.
    HCURSOR previous = SetCursor(LoadCursor(nullptr, IDC_WAIT));
    char named[MAX_PATH + CATALOGUE_NAME_BYTES];
    CatalogueCheck result = CATALOGUE_CHECK_PASSED;
    for (unsigned i = 0; i < catalogue->count && i < CATALOGUE_CAPACITY && result == CATALOGUE_CHECK_PASSED; ++i)
        result = checkOneFile(catalogue->entries[i], named);
    SetCursor(previous);
    if (result == CATALOGUE_CHECK_PASSED) {
        checkState.passed = true;
        return result;
    }
    releaseCheckedFiles();
    showMessage(owner, result == CATALOGUE_CHECK_CHANGED ? IDS_DISTRIBUTION_CHANGED : checkState.failure,
                MB_ICONERROR, named);
    return result;
}

// The setup program's own file name, for the message about a catalogue that is not sound.
static const char SETUP_PROGRAM_NAME[] = "SETUP.EXE";

// True when the catalogue lists setup.qn and every loose file: whatever it leaves out, the setup
// would read unchecked.
static bool listsEveryFileRead(const Catalogue& catalogue)
{
    if (!catalogueLists(&catalogue, QN_SETUP_ARCHIVE))
        return false;
    for (const DistributionFile* file = distributionFiles; file->name; ++file)
        if (!catalogueLists(&catalogue, file->name))
            return false;
    return true;
}

CatalogueCheck checkCatalogueResource(HWND owner, const void* bytes, DWORD size)
{
    Catalogue catalogue;
    CatalogueState state =
        bytes != nullptr ? readCatalogue(static_cast<const uint8_t*>(bytes), size, &catalogue) : CATALOGUE_MALFORMED;
    if (state == CATALOGUE_EMPTY)
        return CATALOGUE_CHECK_PASSED;
    if (state == CATALOGUE_MALFORMED || !listsEveryFileRead(catalogue)) {
        showMessage(owner, IDS_DISTRIBUTION_CHANGED, MB_ICONERROR, SETUP_PROGRAM_NAME);
        return CATALOGUE_CHECK_CHANGED;
    }
    return checkCatalogue(owner, &catalogue);
}

CatalogueCheck checkDistributionFiles(HWND owner)
{
    if (checkState.passed)
        return CATALOGUE_CHECK_PASSED;
    HMODULE module = installContext.instance;
    HRSRC found = FindResourceA(module, CATALOGUE_RESOURCE_NAME, CATALOGUE_RESOURCE_TYPE);
    if (found == nullptr)
        return CATALOGUE_CHECK_PASSED;  // a setup program built without the room: nothing to check
    HGLOBAL loaded = LoadResource(module, found);
    const void* bytes = loaded != nullptr ? LockResource(loaded) : nullptr;
    return checkCatalogueResource(owner, bytes, SizeofResource(module, found));
}
