// Test helper program: holds a file open with no sharing until told to let go.
//   qn_hold_file PATH READY_EVENT RELEASE_EVENT [CLOSE_STAMP]
// Opens PATH for reading and writing with no sharing, signals the named event READY_EVENT, waits
// (at most a minute) for the named event RELEASE_EVENT, closes the file and ends. With
// CLOSE_STAMP, the name of a file mapping of at least a FILETIME, it writes the system time there
// just before the close, so that a test can tell when the file was let go. Exit code 0, or 1 when
// the file could not be opened, 2 for wrong arguments.
#include <windows.h>

int main(int argc, char** argv)
{
    if (argc != 4 && argc != 5)
        return 2;
    HANDLE ready = OpenEventA(EVENT_MODIFY_STATE, FALSE, argv[2]);
    HANDLE release = OpenEventA(SYNCHRONIZE, FALSE, argv[3]);
    if (!ready || !release)
        return 2;
    FILETIME* closeStamp = nullptr;
    if (argc == 5) {
        HANDLE mapping = OpenFileMappingA(FILE_MAP_WRITE, FALSE, argv[4]);
        if (mapping)
            closeStamp = (FILETIME*)MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, sizeof(FILETIME));
        if (!closeStamp)
            return 2;
    }
    HANDLE file = CreateFileA(argv[1], GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return 1;
    SetEvent(ready);
    WaitForSingleObject(release, 60000);
    if (closeStamp)
        GetSystemTimeAsFileTime(closeStamp);
    CloseHandle(file);
    return 0;
}
