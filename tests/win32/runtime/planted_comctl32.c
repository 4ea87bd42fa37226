/* A stand-in COMCTL32.DLL planted beside SETUP.EXE: records each load by creating
   COMCTL32.LOADED in its own folder, and exports what the setup would call. */
#include <windows.h>

static void recordLoad(HINSTANCE self)
{
    char path[MAX_PATH];
    DWORD length = GetModuleFileNameA(self, path, MAX_PATH);
    if (length == 0 || length >= MAX_PATH)
        return;
    char* name = path + length;
    while (name > path && name[-1] != '\\' && name[-1] != '/')
        --name;
    static const char RECORD[] = "COMCTL32.LOADED";
    if ((size_t)(name - path) + sizeof RECORD > MAX_PATH)
        return;
    lstrcpyA(name, RECORD);
    HANDLE file = CreateFileA(path, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    if (file != INVALID_HANDLE_VALUE)
        CloseHandle(file);
}

BOOL WINAPI DllMain(HINSTANCE self, DWORD reason, LPVOID reserved)
{
    (void)reserved;
    if (reason == DLL_PROCESS_ATTACH)
        recordLoad(self);
    return TRUE;
}

void WINAPI InitCommonControls(void)
{
}

BOOL WINAPI InitCommonControlsEx(const void* controls)
{
    (void)controls;
    return TRUE;
}
