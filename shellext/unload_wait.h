// Waiting for the shell to release the old extension files, and turning the extension off.
#pragma once
#include <windows.h>

// Product files that must not be open when the install goes on, in the order tested; the list
// ends with an empty name.
extern const char* const inUseFiles[];

// Returns true when `path` is null or empty, or names a file that can be opened for reading and
// writing with no sharing (it is closed again at once); false when that open fails for any reason.
bool isFileFree(const char* path);

// Polls until both paths are free (isFileFree; the second is tried only once the first is free),
// dispatching the thread's window messages between attempts and blocking until the next attempt
// is due or a message arrives. Returns true as soon as both are
// free, false when `limit` milliseconds have passed first.
bool waitForRelease(DWORD limit, const char* first, const char* second);

// Returns the index in inUseFiles of the first file that exists in installContext.destDir and is
// not free, or -1 when there is none. Each existence test overwrites installContext.lastFound.
int findFileInUse();

// Removes the product's shell registrations and sets HKEY_CURRENT_USER
// "Software\Mirvane\Quarno\fm" value "shlExt" to "0" (REG_SZ, data length 1). A key that cannot
// be created or opened is passed over; nothing is reported.
void turnOffShellExtension();
