// The Windows version check: Windows 95, 98, Me and Windows NT 4.0 or later.
#include <windows.h>
#include "environment_checks.h"
#include "install_context.h"
#include "messages.h"
#include "resource.h"
#include "run_record.h"

enum {
    VERSION_RECORD_SIZE = 148,  // OSVERSIONINFOA as the first 32-bit systems know it
    PLATFORM_WIN32S = 0,        // VER_PLATFORM_WIN32s
    PLATFORM_NT = 2,            // VER_PLATFORM_WIN32_NT
    LOWEST_NT_MAJOR = 4,        // Windows NT 4.0
};
static_assert(sizeof(OSVERSIONINFOA) == VERSION_RECORD_SIZE, "the record the platform expects");

// Takes the version record filled by the platform. Returns true when the setup supports that
// platform and version, false for Win32s and Windows NT 3.x.
static bool isSupportedVersion(const OSVERSIONINFOA& version)
{
    if (version.dwPlatformId == PLATFORM_WIN32S)
        return false;
    if (version.dwPlatformId == PLATFORM_NT && version.dwMajorVersion < LOWEST_NT_MAJOR)
        return false;
    return true;
}

bool checkWindowsVersion(HWND owner)
{
    OSVERSIONINFOA version = {};
    version.dwOSVersionInfoSize = VERSION_RECORD_SIZE;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"  // the call is the whole point here
    BOOL known = GetVersionExA(&version);
#pragma GCC diagnostic pop
    if (known && isSupportedVersion(version))
        return true;
    showBox(owner, IDS_WRONG_WINDOWS, composeMessage(IDS_WRONG_WINDOWS), installContext.caption,
            MB_ICONERROR);
    return false;
}
