// QUARNO32.EXE stand-in: records how the setup started it and registers the stub library.
//
// The product's real main program lies outside this project. This stand-in does the two things
// of it that the setup's hand-over can be seen by: it writes its command line and current folder
// into QUARNO32.LOG beside itself, and it registers QNSHLSTB.DLL of its own folder as the
// in-process server of the product's class id 4, as the real program does when it finishes an
// installation. It shows nothing and ends at once.
#include <windows.h>

static const char RECORD_NAME[] = "QUARNO32.LOG";
static const char STUB_NAME[] = "QNSHLSTB.DLL";
// The product's class id 4, whose in-process server the stub library is.
static const char STUB_SERVER_KEY[] =
    "CLSID\\{4b2f6a14-9d37-11ce-85e2-7c1a3f09b6d4}\\InProcServer32";
static const char THREADING_MODEL[] = "Apartment";

// Takes a buffer of `size` bytes. Fills it with the folder of this program, with its trailing
// backslash. Returns true, or false when the path does not fit (the buffer then holds "").
static bool readOwnFolder(char* folder, DWORD size)
{
    DWORD length = GetModuleFileNameA(nullptr, folder, size);
    if (length == 0 || length >= size) {
        folder[0] = '\0';
        return false;
    }
    char* cut = nullptr;
    for (char* p = folder; *p; p = CharNextA(p))
        if (*p == '\\' || *p == '/')
            cut = p;
    if (!cut) {
        folder[0] = '\0';
        return false;
    }
    cut[1] = '\0';
    return true;
}

// Takes an output buffer of `size` bytes, a folder with its trailing separator and a file name.
// Returns true with the joined path, or false (output "") when it would not fit.
static bool joinName(char* output, size_t size, const char* folder, const char* name)
{
    size_t folderLength = lstrlenA(folder);
    size_t nameLength = lstrlenA(name);
    if (folderLength + nameLength >= size) {
        output[0] = '\0';
        return false;
    }
    CopyMemory(output, folder, folderLength);
    CopyMemory(output + folderLength, name, nameLength + 1);
    return true;
}

// Takes the folder of this program. Registers its QNSHLSTB.DLL under HKEY_CLASSES_ROOT as the
// in-process server of class id 4 (default value: the full path; ThreadingModel: Apartment).
// Returns true when both values were written; false when the file is not there or the registry
// refused (nothing is registered for a library that is not installed).
static bool registerStubLibrary(const char* folder)
{
    char stubPath[MAX_PATH];
    if (!joinName(stubPath, sizeof stubPath, folder, STUB_NAME))
        return false;
    DWORD attributes = GetFileAttributesA(stubPath);
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY))
        return false;
    HKEY key;
    if (RegCreateKeyExA(HKEY_CLASSES_ROOT, STUB_SERVER_KEY, 0, nullptr, 0, KEY_SET_VALUE, nullptr,
                        &key, nullptr) != ERROR_SUCCESS)
        return false;
    bool written =
        RegSetValueExA(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(stubPath),
                       lstrlenA(stubPath) + 1) == ERROR_SUCCESS &&
        RegSetValueExA(key, "ThreadingModel", 0, REG_SZ,
                       reinterpret_cast<const BYTE*>(THREADING_MODEL),
                       sizeof THREADING_MODEL) == ERROR_SUCCESS;
    RegCloseKey(key);
    return written;
}

// Takes the record's path and its three facts. Writes the record in one piece, the file open
// for nobody else meanwhile, so that a reader sees either no record or a whole one:
//   CommandLine=<the command line as the program received it>
//   CurrentFolder=<the current folder at start>
//   StubRegistered=yes|no
// Lines end with CR LF. Returns true when the whole record was written.
static bool writeRecord(const char* path, const char* commandLine, const char* currentFolder,
                        bool registered)
{
    const char* values[] = {"CommandLine=", commandLine, "\r\nCurrentFolder=", currentFolder,
                            "\r\nStubRegistered=", registered ? "yes" : "no", "\r\n"};
    DWORD size = 0;
    for (const char* value : values)
        size += lstrlenA(value);
    HANDLE heap = GetProcessHeap();
    char* text = static_cast<char*>(HeapAlloc(heap, 0, size + 1));
    if (!text)
        return false;
    char* end = text;
    for (const char* value : values) {
        int length = lstrlenA(value);
        CopyMemory(end, value, length);
        end += length;
    }
    bool written = false;
    HANDLE file = CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
        DWORD done = 0;
        written = WriteFile(file, text, size, &done, nullptr) && done == size;
        written = CloseHandle(file) && written;
    }
    HeapFree(heap, 0, text);
    return written;
}

// Registers the stub library, then writes the record as the last act, so that a record on disk
// means the registration is done. Exit code 0 when the record was written, 1 otherwise.
int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int)
{
    char folder[MAX_PATH];
    char recordPath[MAX_PATH];
    if (!readOwnFolder(folder, sizeof folder) ||
        !joinName(recordPath, sizeof recordPath, folder, RECORD_NAME))
        return 1;
    char currentFolder[MAX_PATH];
    DWORD length = GetCurrentDirectoryA(sizeof currentFolder, currentFolder);
    if (length == 0 || length >= sizeof currentFolder)
        currentFolder[0] = '\0';
    bool registered = registerStubLibrary(folder);
    return writeRecord(recordPath, GetCommandLineA(), currentFolder, registered) ? 0 : 1;
}
