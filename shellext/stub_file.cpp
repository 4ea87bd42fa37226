// The embedded stub library: finding it in the resources, judging the installed copy, writing it.
#include "stub_file.h"
#include "install_context.h"
#include "path_helpers.h"

static const char STUB_RESOURCE_TYPE[] = "QNSHLEXT";
static const char STUB_RESOURCE_NAME[] = "QN_SHL";
static const char STUB_FILE_NAME[] = "QNSHLSTB.DLL";
static const DWORD FIXED_INFO_SIGNATURE = 0xFEEF04BD;  // dwSignature of VS_FIXEDFILEINFO
enum {
    FIXED_INFO_SIZE = 52,           // VS_FIXEDFILEINFO as stored in a version resource
    FIXED_INFO_VERSIONS_FIRST = 8,  // file version MS, LS, product version MS, LS: eight parts
    FIXED_INFO_VERSIONS_END = 24,
};
static_assert(sizeof(VS_FIXEDFILEINFO) == FIXED_INFO_SIZE, "the record is read as stored");

// Returns the little-endian 16-bit value at `bytes`.
static WORD readWord(const BYTE* bytes)
{
    return (WORD)(bytes[0] | bytes[1] << 8);
}

// Returns the little-endian 32-bit value at `bytes`.
static DWORD readDword(const BYTE* bytes)
{
    return (DWORD)readWord(bytes) | (DWORD)readWord(bytes + 2) << 16;
}

// Returns 1 with stubSize and stubBytes set from the resource, 0 when it is missing or cannot be
// loaded.
int loadStubResource()
{
    HRSRC found = FindResourceA(installContext.instance, STUB_RESOURCE_NAME, STUB_RESOURCE_TYPE);
    if (!found)
        return 0;
    installContext.stubSize = SizeofResource(installContext.instance, found);
    HGLOBAL loaded = LoadResource(installContext.instance, found);
    const BYTE* bytes = loaded ? (const BYTE*)LockResource(loaded) : nullptr;
    if (!bytes)
        return 0;
    installContext.stubBytes = bytes;
    return 1;
}

// Returns true with the first plausible record copied to `out`: signature 0xFEEF04BD followed
// by eight version parts none above `limit`. False when there is none.
bool findFixedVersion(const BYTE* bytes, DWORD size, WORD limit, VS_FIXEDFILEINFO* out)
{
    if (!bytes || size < FIXED_INFO_SIZE)
        return false;
    for (DWORD offset = 0; offset <= size - FIXED_INFO_SIZE; offset++) {
        const BYTE* candidate = bytes + offset;
        if (candidate[0] != 0xBD || readDword(candidate) != FIXED_INFO_SIGNATURE)
            continue;
        bool plausible = true;
        for (int part = FIXED_INFO_VERSIONS_FIRST; part < FIXED_INFO_VERSIONS_END; part += 2)
            if (readWord(candidate + part) > limit)
                plausible = false;
        if (plausible) {
            CopyMemory(out, candidate, FIXED_INFO_SIZE);
            return true;
        }
    }
    return false;
}

// Empties `path` and sets stubIsCurrent when the installed file's version equals the embedded
// record's file version exactly; returns with both unchanged otherwise.
void isInstalledStubCurrent(char* path)
{
    FileVersion installed;
    if (!getFileVersion(path, &installed))
        return;
    VS_FIXEDFILEINFO embedded;
    if (!findFixedVersion(installContext.stubBytes, installContext.stubSize,
                          STUB_VERSION_PART_LIMIT, &embedded))
        return;
    if (installed.mostSignificant == embedded.dwFileVersionMS &&
        installed.leastSignificant == embedded.dwFileVersionLS) {
        path[0] = '\0';
        installContext.stubIsCurrent = TRUE;
    }
}

// Returns 1 when destDir\QNSHLSTB.DLL holds the whole stub with setupStamp as its three times;
// 0 otherwise, and then no file of that name that this call created or truncated is left: the
// shell's registration points at that name, and a half-written library must not be loaded.
int writeStubFile()
{
    char path[MAX_PATH];
    if (!joinPath(path, sizeof path, installContext.destDir, STUB_FILE_NAME))
        return 0;
    HANDLE file = CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return 0;
    DWORD written = 0;
    bool whole = WriteFile(file, installContext.stubBytes, installContext.stubSize, &written,
                           nullptr) && written == installContext.stubSize;
    if (whole) {
        const FILETIME* stamp = &installContext.setupStamp;
        SetFileTime(file, stamp, stamp, stamp);
    }
    // A close can report a write that was deferred and then failed.
    if (!CloseHandle(file))
        whole = false;
    if (!whole) {
        DeleteFileA(path);
        return 0;
    }
    return 1;
}
