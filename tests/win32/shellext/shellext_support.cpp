// Test helpers of the shell-extension tests: fixtures beside the program, files held by another
// process, registry keys.
#include "shellext_support.h"

// Finds the test program's folder, copies fixtures from it, starts a helper process that holds a
// file, and creates or deletes registry keys. FileHolder shares two named manual-reset events and
// a named FILETIME mapping with the helper. The constructor waits until the helper signals ready
// or exits. release() signals and waits for the exit, and waitForClose reads the stamp left in the
// mapping. The destructor releases before it closes its own handles.
std::string programFolder()
{
    char program[MAX_PATH];
    DWORD length = GetModuleFileNameA(nullptr, program, sizeof program);
    // A name that fills the whole buffer may be cut, so it becomes empty; then rfind gives npos,
    // npos + 1 is 0, and the folder returned is empty too.
    std::string path(program, length < sizeof program ? length : 0);
    return path.substr(0, path.rfind('\\') + 1);
}

bool copyFixture(const std::string& name, const std::string& destination)
{
    return CopyFileA((programFolder() + name).c_str(), destination.c_str(), FALSE) != 0;
}

FileHolder::FileHolder(const std::string& path)
{
    static unsigned counter;
    // The counter keeps names distinct per holder in this process, e.g. "1234_1" then "1234_2".
    std::string tag = std::to_string(GetCurrentProcessId()) + "_" + std::to_string(++counter);
    std::string readyName = "qn_shellext_ready_" + tag, releaseName = "qn_shellext_release_" + tag;
    std::string stampName = "qn_shellext_closed_" + tag;
    ready_ = CreateEventA(nullptr, TRUE, FALSE, readyName.c_str());
    release_ = CreateEventA(nullptr, TRUE, FALSE, releaseName.c_str());
    closeStampMapping_ = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                            sizeof(FILETIME), stampName.c_str());
    if (closeStampMapping_)
        closeStamp_ = (const FILETIME*)MapViewOfFile(closeStampMapping_, FILE_MAP_READ, 0, 0,
                                                     sizeof(FILETIME));
    // If any object could not be made, no process starts and held_ stays false.
    if (!ready_ || !release_ || !closeStamp_)
        return;
    std::string helper = programFolder() + "qn_hold_file.exe";
    std::string command = "\"" + helper + "\" \"" + path + "\" " + readyName + " " + releaseName +
                          " " + stampName;
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    if (!CreateProcessA(helper.c_str(), &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &process_))
        return;
    HANDLE either[2] = {ready_, process_.hProcess};
    // Waiting on the process too ends the wait at once if the helper exits early; held_ is true
    // only when index 0, the ready event, was signalled.
    held_ = WaitForMultipleObjects(2, either, FALSE, 60000) == WAIT_OBJECT_0;
}

void FileHolder::release()
{
    if (release_)
        SetEvent(release_);
    if (process_.hProcess) {
        WaitForSingleObject(process_.hProcess, 60000);
        CloseHandle(process_.hProcess);
        CloseHandle(process_.hThread);
        // Clearing process_ makes a second release, such as the destructor's, skip the wait;
        // waitForClose then returns false.
        process_ = {};
    }
    held_ = false;
}

bool FileHolder::waitForClose(FILETIME* closed) const
{
    if (!process_.hProcess || WaitForSingleObject(process_.hProcess, 60000) != WAIT_OBJECT_0)
        return false;
    *closed = *closeStamp_;   // a fresh mapping is zero: the holder wrote nothing
    return closed->dwLowDateTime || closed->dwHighDateTime;
}

FileHolder::~FileHolder()
{
    release();
    if (ready_)
        CloseHandle(ready_);
    if (release_)
        CloseHandle(release_);
    if (closeStamp_)
        UnmapViewOfFile(closeStamp_);
    if (closeStampMapping_)
        CloseHandle(closeStampMapping_);
}

bool createKeyWithDefault(HKEY root, const std::string& path, const std::string& value)
{
    HKEY key;
    if (RegCreateKeyExA(root, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                        nullptr) != ERROR_SUCCESS)
        return false;
    LONG result = RegSetValueExA(key, nullptr, 0, REG_SZ, (const BYTE*)value.c_str(),
                                 (DWORD)value.size() + 1);
    RegCloseKey(key);
    return result == ERROR_SUCCESS;
}

void removeKey(HKEY root, const std::string& path)
{
    RegDeleteTreeA(root, path.c_str());
    // Both results are ignored, so an absent key is no failure.
    RegDeleteKeyA(root, path.c_str());
}
