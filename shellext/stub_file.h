// The embedded stub library: finding it in the resources, judging the installed copy, writing it.
#pragma once
#include <windows.h>

enum {
    STUB_VERSION_PART_LIMIT = 20,   // largest plausible part of the stub's file or product version
};

// Finds the resource "QN_SHL" of type "QNSHLEXT" in installContext.instance and maps it.
// Returns 1 with installContext.stubSize and stubBytes set, 0 when it is missing or cannot be
// loaded (stubBytes then stays as it was).
int loadStubResource();

// Compares the file version of the installed stub at `path` (a writable text) with the embedded
// stub's. Equal: empties `path` and sets installContext.stubIsCurrent. Otherwise (other version,
// no version resource, unreadable file, no record in the embedded bytes) leaves both unchanged.
void isInstalledStubCurrent(char* path);

// Looks through `bytes` (`size` of them) for the first VS_FIXEDFILEINFO signature whose eight
// file and product version parts are each at most `limit`. Returns true with the 52-byte record
// copied to `out`, false when there is none (also when size is below 52).
bool findFixedVersion(const BYTE* bytes, DWORD size, WORD limit, VS_FIXEDFILEINFO* out);

// Writes the embedded stub as "QNSHLSTB.DLL" in installContext.destDir, replacing a file there,
// with setupStamp as its creation, access and write times. Returns 1 when written whole, 0 when
// the path does not fit, the file cannot be created or the write falls short; a file that was
// created but not written whole is deleted again.
int writeStubFile();
