// The check of the distribution's files against SETUP.EXE's catalogue, and the files it holds.
#include "distribution_check.h"
#include <string.h>
#include "install_context.h"
#include "messages.h"
#include "path_helpers.h"
#include "product.h"
#include "resource.h"
#include "staging.h"

// A file that passed the check, open since: the distribution's own, or where that is on the
// network, a local copy of the very bytes digested (a share mode binds only the Windows clients
// of a server, not a process on the server itself: the file could change between the check and
// its reading).
struct CheckedFile {
    char path[MAX_PATH];      // as joined from sourceDir and the catalogue's name
    char copyPath[MAX_PATH];  // the local copy in the temporary folder; "" for none
    HANDLE handle;            // INVALID_HANDLE_VALUE once taken by its reader
};

// The files of the last check, and whether it passed.
struct CheckState {
    bool passed;                            // later checks pass on the files held
    bool copyLocally;                       // the distribution is on the network
    unsigned count;                         // entries of `files` in use
    CheckedFile files[CATALOGUE_CAPACITY];  // in the catalogue's order
    int failure;                            // the message of a failed check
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
        // On NT the copy went with its last handle; Windows 95, 98 and Me need the delete.
        if (file.copyPath[0] != '\0')
            DeleteFileA(file.copyPath);
        file.copyPath[0] = '\0';
    }
    checkState.count = 0;
    checkState.passed = false;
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

// Reads the open file to its end, writing each piece read to `copy` as well unless that is
// INVALID_HANDLE_VALUE. Returns FILE_MATCHES when it holds exactly `entry.size` bytes whose digest
// is the entry's; FILE_COPY_FAILED when a piece could not be written whole.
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
        if (copy != INVALID_HANDLE_VALUE && (!WriteFile(copy, readBuffer, got, &put, nullptr) || put != got))
            return FILE_COPY_FAILED;
        total += got;
    }
    uint8_t digest[SHA256_DIGEST_BYTES];
    sha256End(&hash, digest);
    return total == entry.size && memcmp(digest, entry.digest, sizeof digest) == 0 ? FILE_MATCHES : FILE_DIFFERS;
}

enum { LOCAL_COPY_ATTEMPTS = 16 };  // names tried in the temporary folder

// Creates a new empty file "QNxxxx.TMP" in the system's temporary folder, its path in `path` (a
// MAX_PATH buffer), open for reading and writing and shared with nobody; on NT the system deletes
// it when its handle closes, even after the setup ended unexpectedly. INVALID_HANDLE_VALUE when
// it cannot be made; `path` then names what was tried (the folder when none was).
static HANDLE createLocalCopy(char* path)
{
    DWORD length = GetTempPathA(MAX_PATH, path);
    if (length == 0 || length >= MAX_PATH) {
        lstrcpynA(path, "%TEMP%", MAX_PATH);
        return INVALID_HANDLE_VALUE;
    }
    char folder[MAX_PATH];
    lstrcpynA(folder, path, sizeof folder);
    DWORD flags = FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_SEQUENTIAL_SCAN;
    if (systemDeletesOnClose())
        flags |= FILE_FLAG_DELETE_ON_CLOSE;
    DWORD mark = GetTickCount() ^ GetCurrentProcessId();
    for (int attempt = 0; attempt < LOCAL_COPY_ATTEMPTS; ++attempt, ++mark) {
        // A number other than 0 only forms the name: CREATE_NEW never touches a file already there.
        if (GetTempFileNameA(folder, "QN", (mark & 0xFFFF) | 1, path) == 0)
            return INVALID_HANDLE_VALUE;
        HANDLE file = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW, flags, nullptr);
        if (file != INVALID_HANDLE_VALUE || (GetLastError() != ERROR_FILE_EXISTS && GetLastError() != ERROR_ALREADY_EXISTS))
            return file;
    }
    return INVALID_HANDLE_VALUE;
}

// Opens, compares and keeps one listed file (where the distribution is on the network, its local
// copy instead). Returns CATALOGUE_CHECK_PASSED, or the failure with the text its message names
// in `named` (a buffer of MAX_PATH + CATALOGUE_NAME_BYTES) and the message in checkState.failure.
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
    held.handle = file;
    ++checkState.count;
    HANDLE copy = INVALID_HANDLE_VALUE;
    if (checkState.copyLocally) {
        copy = createLocalCopy(held.copyPath);
        if (copy == INVALID_HANDLE_VALUE) {
            lstrcpynA(named, held.copyPath, MAX_PATH);
            held.copyPath[0] = '\0';  // not ours to delete
            checkState.failure = IDS_CANNOT_OPEN_WRITE;
            return CATALOGUE_CHECK_UNREADABLE;
        }
    }
    FileVerdict verdict = compareFile(file, entry, copy);
    if (copy != INVALID_HANDLE_VALUE) {
        // From here the copy is what is held: the distribution's file is read no more.
        CloseHandle(file);
        held.handle = copy;
    }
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
    checkState.copyLocally = isNetworkFolder(installContext.sourceDir);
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
