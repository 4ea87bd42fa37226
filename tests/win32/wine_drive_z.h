// The same folder under another drive, as Wine shows it: shared by the Win32 and end-to-end tests.
#pragma once

#include <windows.h>

#include <string>

// The form of `path` through Wine's drive Z:, which shows the whole Unix file system, so that one
// folder has a second name under another drive letter (as a mapped or substituted drive gives it
// on Windows). "" where the system is not Wine.
inline std::string wineDriveZFormOf(const std::string& path)
{
    typedef char*(CDECL * UnixFileName)(LPCWSTR);
    auto unixFileName = reinterpret_cast<UnixFileName>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleA("kernel32.dll"), "wine_get_unix_file_name")));
    WCHAR wide[MAX_PATH];
    if (!unixFileName || !MultiByteToWideChar(CP_ACP, 0, path.c_str(), -1, wide, MAX_PATH))
        return "";
    char* unixName = unixFileName(wide);
    if (!unixName)
        return "";
    std::string form = std::string("Z:") + unixName;
    HeapFree(GetProcessHeap(), 0, unixName);
    for (char& c : form)
        if (c == '/')
            c = '\\';
    return form;
}
