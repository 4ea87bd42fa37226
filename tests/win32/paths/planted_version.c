/* Test library named VERSION.DLL and placed beside the path tests: the version functions that a
   search by bare name would find first. Its three ANSI functions answer every file with version
   9.9.9.9, so a helper bound to it cannot go unnoticed; the other exports are forwarded to the
   system (planted_version.def). */
#include <windows.h>

static VS_FIXEDFILEINFO plantedVersion = {
    0xFEEF04BD, 0x00010000, 0x00090009, 0x00090009, 0x00090009, 0x00090009, 0, 0, 0, 0, 0, 0, 0};

DWORD WINAPI GetFileVersionInfoSizeA(LPCSTR path, LPDWORD handle)
{
    if (handle)
        *handle = 0;
    return 64;
}

BOOL WINAPI GetFileVersionInfoA(LPCSTR path, DWORD handle, DWORD size, LPVOID data)
{
    return TRUE;
}

BOOL WINAPI VerQueryValueA(LPCVOID block, LPCSTR subBlock, LPVOID* value, PUINT length)
{
    *value = &plantedVersion;
    *length = sizeof plantedVersion;
    return TRUE;
}

int plantedVersionMarker(void)
{
    return 1;
}
