// Test helper program of the environment checks: holds a file open for another process, or
// records how it was started (it stands in for a web browser).
//   qn_check_helper hold PATH EVENT   opens PATH sharing only reads, sets the named EVENT, waits
//   qn_check_helper record FILE ...   appends its own command line to FILE
#include <windows.h>
#include <string.h>

enum { HOLD_LIFETIME_MS = 120000 };  // a holder that nobody ends goes away by itself

// Takes the path to hold and the name of the event that tells the test it is held. Returns the
// exit code: 0 after the lifetime, 2 when the file cannot be opened or the event is missing.
static int holdFile(const char* path, const char* eventName)
{
    HANDLE file = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    HANDLE ready = OpenEventA(EVENT_MODIFY_STATE, FALSE, eventName);
    if (file == INVALID_HANDLE_VALUE || !ready)
        return 2;
    SetEvent(ready);
    Sleep(HOLD_LIFETIME_MS);
    return 0;
}

// Takes the file to append to. Returns 0 when the command line was written, 2 otherwise.
static int recordCommandLine(const char* path)
{
    HANDLE file = CreateFileA(path, FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, OPEN_ALWAYS, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return 2;
    const char* line = GetCommandLineA();
    DWORD written = 0;
    BOOL ok = WriteFile(file, line, static_cast<DWORD>(strlen(line)), &written, nullptr) &&
              WriteFile(file, "\r\n", 2, &written, nullptr);
    CloseHandle(file);
    return ok ? 0 : 2;
}

int main(int argc, char** argv)
{
    if (argc == 4 && strcmp(argv[1], "hold") == 0)
        return holdFile(argv[2], argv[3]);
    if (argc >= 3 && strcmp(argv[1], "record") == 0)
        return recordCommandLine(argv[2]);
    return 1;
}
