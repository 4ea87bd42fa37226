// Test helper program, copied under the main program's name: records how it was started.
// Writes its command line and its current folder, one per line, to "started.txt" beside itself,
// then ends with exit code 0 (1 when the record cannot be written).
#include <windows.h>
#include <string>

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int)
{
    char path[MAX_PATH];
    DWORD length = GetModuleFileNameA(nullptr, path, sizeof path);
    if (length == 0 || length >= sizeof path)
        return 1;
    std::string record = path;
    record = record.substr(0, record.find_last_of('\\') + 1) + "started.txt";
    char folder[MAX_PATH];
    GetCurrentDirectoryA(sizeof folder, folder);
    std::string content = std::string(GetCommandLineA()) + "\n" + folder + "\n";
    HANDLE file = CreateFileA(record.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return 1;
    DWORD written = 0;
    WriteFile(file, content.data(), static_cast<DWORD>(content.size()), &written, nullptr);
    CloseHandle(file);
    return written == content.size() ? 0 : 1;
}
