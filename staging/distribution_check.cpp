// The check of the distribution's files against SETUP.EXE's catalogue, and the files it holds.
#include "distribution_check.h"
#include <string.h>
#include "install_context.h"
#include "messages.h"
#include "path_helpers.h"
#include "resource.h"

// A file that passed the check, open since.
struct CheckedFile {
    char path[MAX_PATH];  // as joined from sourceDir and the catalogue's name
    HANDLE handle;        // INVALID_HANDLE_VALUE once taken by its reader
};

// The files of the last check, and whether it passed.
struct CheckState {
    bool passed;                            // later checks pass on the files held
    unsigned count;                         // entries of `files` in use
    CheckedFile files[CATALOGUE_CAPACITY];  // in the catalogue's order
};
static CheckState checkState;

// The buffer each file is digested through (kept for the process, like the install context).
static BYTE readBuffer[CHECK_READ_BYTES];

void releaseCheckedFiles()
{
    for (unsigned i = 0; i < checkState.count; ++i)
        if (checkState.files[i].handle != INVALID_HANDLE_VALUE)
            CloseHandle(checkState.files[i].handle);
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
enum FileVerdict { FILE_MATCHES, FILE_DIFFERS, FILE_UNREADABLE };

// Reads the open file to its end. Returns FILE_MATCHES when it holds exactly `entry.size` bytes
// whose digest is the entry's.
static FileVerdict compareFile(HANDLE file, const CatalogueEntry& entry)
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
        total += got;
    }
    uint8_t digest[SHA256_DIGEST_BYTES];
    sha256End(&hash, digest);
    return total == entry.size && memcmp(digest, entry.digest, sizeof digest) == 0 ? FILE_MATCHES : FILE_DIFFERS;
}

// Opens, compares and keeps one listed file. Returns CATALOGUE_CHECK_PASSED, or the failure with
// the text its message names in `named` (a buffer of MAX_PATH + CATALOGUE_NAME_BYTES).
static CatalogueCheck checkOneFile(const CatalogueEntry& entry, char* named)
{
    CheckedFile& held = checkState.files[checkState.count];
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
    FileVerdict verdict = compareFile(file, entry);
    if (verdict == FILE_MATCHES)
        return CATALOGUE_CHECK_PASSED;
    lstrcpynA(named, verdict == FILE_DIFFERS ? entry.name : held.path, MAX_PATH);
    return verdict == FILE_DIFFERS ? CATALOGUE_CHECK_CHANGED : CATALOGUE_CHECK_UNREADABLE;
}

CatalogueCheck checkCatalogue(HWND owner, const Catalogue* catalogue)
{
    releaseCheckedFiles();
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
    showMessage(owner, result == CATALOGUE_CHECK_CHANGED ? IDS_DISTRIBUTION_CHANGED : IDS_CANNOT_OPEN,
                MB_ICONERROR, named);
    return result;
}

// The setup program's own file name, for the message about a catalogue that is not sound.
static const char SETUP_PROGRAM_NAME[] = "SETUP.EXE";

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
    Catalogue catalogue;
    CatalogueState state = bytes != nullptr
                               ? readCatalogue(static_cast<const uint8_t*>(bytes), SizeofResource(module, found),
                                               &catalogue)
                               : CATALOGUE_MALFORMED;
    if (state == CATALOGUE_EMPTY)
        return CATALOGUE_CHECK_PASSED;
    if (state == CATALOGUE_MALFORMED) {
        showMessage(owner, IDS_DISTRIBUTION_CHANGED, MB_ICONERROR, SETUP_PROGRAM_NAME);
        return CATALOGUE_CHECK_CHANGED;
    }
    return checkCatalogue(owner, &catalogue);
}
