// qndist platform helpers on Win32: file times as FILETIME, folders, the console, Ctrl-C.
#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <cstdio>

#include "dos_time.h"
#include "platform.h"

// FILETIME as one 64-bit count of 100-ns units.
static FileTicks ticksOf(const FILETIME &time)
{
    return static_cast<FileTicks>((static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime);
}

// One 64-bit count of 100-ns units as FILETIME.
static FILETIME fileTimeOf(FileTicks ticks)
{
    FILETIME time;
    time.dwLowDateTime = static_cast<DWORD>(static_cast<uint64_t>(ticks));
    time.dwHighDateTime = static_cast<DWORD>(static_cast<uint64_t>(ticks) >> 32);
    return time;
}

// Fills facts for a path; false when there is nothing there.
bool readFileFacts(const std::string &path, FileFacts *facts)
{
    *facts = FileFacts();
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data))
        return false;
    facts->exists = true;
    facts->isFolder = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    facts->size = (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    facts->lastWrite = ticksOf(data.ftLastWriteTime);
    facts->readOnly = (data.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0;
    return true;
}

// Sets the last-write and last-access times exactly.
bool setLastWriteTicks(const std::string &path, FileTicks ticks)
{
    HANDLE file = CreateFileA(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    FILETIME time = fileTimeOf(ticks);
    BOOL ok = SetFileTime(file, nullptr, &time, &time);
    CloseHandle(file);
    return ok != FALSE;
}

// The local time of a UTC time by the zone's rules for that time's year: the offset in force at
// the file's date, as the C library's localtime gives it. GetTimeZoneInformationForYear is there
// on every Windows qndist.exe starts on (Vista on: its import table requires GetTickCount64); it
// is found by name because the project's headers declare only what Windows NT 4.0 has.
static bool localTimeAt(const SYSTEMTIME &utc, SYSTEMTIME *local)
{
    typedef BOOL(WINAPI * RulesForYear)(USHORT, void *, LPTIME_ZONE_INFORMATION);
    static RulesForYear rulesForYear = reinterpret_cast<RulesForYear>(
        reinterpret_cast<void *>(GetProcAddress(GetModuleHandleA("kernel32.dll"), "GetTimeZoneInformationForYear")));
    TIME_ZONE_INFORMATION zone;
    return rulesForYear && rulesForYear(utc.wYear, nullptr, &zone) &&
           SystemTimeToTzSpecificLocalTime(&zone, const_cast<SYSTEMTIME *>(&utc), local) != FALSE;
}

// Converts a file time to a DOS date and time in local time, clamped to 1980..2107. The fields
// are packed here, not by FileTimeToDosDateTime, which fails beyond 2107 on Windows and wraps the
// year under Wine.
void ticksToDosTime(FileTicks ticks, uint16_t *dosDate, uint16_t *dosTime)
{
    FILETIME utc = fileTimeOf(ticks);
    SYSTEMTIME utcParts, local;
    if (!FileTimeToSystemTime(&utc, &utcParts) || !localTimeAt(utcParts, &local)) {
        packDosTime(0, 1, 1, 0, 0, 0, dosDate, dosTime);  // beyond what the system counts: 1980
        return;
    }
    packDosTime(local.wYear, local.wMonth, local.wDay, local.wHour, local.wMinute, local.wSecond, dosDate, dosTime);
}

// Creates one folder; true when it exists afterwards.
bool makeFolder(const std::string &path)
{
    if (CreateDirectoryA(path.c_str(), nullptr))
        return true;
    DWORD attributes = GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// Removes a folder if it is empty.
bool removeEmptyFolder(const std::string &path)
{
    return RemoveDirectoryA(path.c_str()) != FALSE;
}

// Makes a new, empty folder named prefix and a number not yet taken.
bool makeFreshFolder(const std::string &prefix, std::string *made)
{
    DWORD seed = GetTickCount() ^ (GetCurrentProcessId() << 16);
    for (int attempt = 0; attempt < 1000; attempt++) {
        char suffix[16];
        std::snprintf(suffix, sizeof suffix, "%08lx", static_cast<unsigned long>(seed + attempt * 7919u));
        std::string name = prefix + suffix;
        if (CreateDirectoryA(name.c_str(), nullptr)) {
            *made = name;
            return true;
        }
        if (GetLastError() != ERROR_ALREADY_EXISTS)
            return false;
    }
    return false;
}

bool moveReplacing(const std::string &from, const std::string &to)
{
    return MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING) != FALSE;
}

// The volume and the file index of an open file name it, whatever path led there.
static bool fileIdentity(const std::string &path, BY_HANDLE_FILE_INFORMATION *info)
{
    HANDLE file = CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    BOOL ok = GetFileInformationByHandle(file, info);
    CloseHandle(file);
    return ok != FALSE;
}

bool sameFile(const std::string &first, const std::string &second)
{
    BY_HANDLE_FILE_INFORMATION a, b;
    return fileIdentity(first, &a) && fileIdentity(second, &b) && a.dwVolumeSerialNumber == b.dwVolumeSerialNumber &&
           a.nFileIndexHigh == b.nFileIndexHigh && a.nFileIndexLow == b.nFileIndexLow;
}

// The identity of an open file.
static FileIdentity identityOf(const BY_HANDLE_FILE_INFORMATION &info)
{
    FileIdentity identity;
    identity.volume = info.dwVolumeSerialNumber;
    identity.index = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    return identity;
}

// Takes a listed file's identity from the file itself, opened without following a link put
// there meanwhile. False with the reason.
static bool listedIdentity(const std::string &path, FileIdentity *identity, std::string *error)
{
    HANDLE file = CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        *error = "cannot read " + path + ": " + lastSystemError();
        return false;
    }
    BY_HANDLE_FILE_INFORMATION info;
    bool ok = GetFileInformationByHandle(file, &info) != FALSE;
    if (ok)
        *identity = identityOf(info);
    else
        *error = "cannot read " + path + ": " + lastSystemError();
    CloseHandle(file);
    return ok;
}

// Adds the regular files below folder/prefix to files; false with a message on error.
static bool listBelow(const std::string &folder, const std::string &prefix, std::vector<ProductFile> *files,
                      std::string *error, int depth)
{
    if (depth > 32) {
        *error = "folders nested too deep below " + folder;
        return false;
    }
    std::string here = prefix.empty() ? folder : joinPath(folder, prefix);
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA(joinPath(here, "*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) {
        *error = "cannot read folder " + here + ": " + lastSystemError();
        return false;
    }
    bool ok = true;
    do {
        std::string name = found.cFileName;
        if (name == "." || name == "..")
            continue;
        std::string relative = prefix.empty() ? name : prefix + "/" + name;
        // A link or junction may lead out of the product folder: pack would ship what lies there.
        if (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
            *error = joinPath(folder, relative) + " is a link (a reparse point); pack takes only the files and "
                                                  "folders themselves, so that nothing from outside the product is "
                                                  "shipped";
            ok = false;
        } else if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            ok = listBelow(folder, relative, files, error, depth + 1);
        } else {
            ProductFile file = {relative, FileIdentity()};
            ok = listedIdentity(joinPath(folder, relative), &file.identity, error);
            if (ok)
                files->push_back(file);
        }
    } while (ok && FindNextFileA(search, &found));
    FindClose(search);
    return ok;
}

// Lists the regular files below a folder as sorted relative paths with '/'.
bool listProductFiles(const std::string &folder, std::vector<ProductFile> *files, std::string *error)
{
    files->clear();
    if (!listBelow(folder, "", files, error, 0))
        return false;
    sortProductFiles(files);
    return true;
}

// Opens a product file for reading without following a link or junction swapped in since the
// listing: the handle is opened on the reparse point itself and refused when it is one. That
// covers only the last part of the path: the volume and file index of what was opened must be
// those listed, or a folder swapped for a junction, or a hard link, has led elsewhere.
FILE *openProductFile(const std::string &path, const FileIdentity &listed, std::string *error)
{
    HANDLE handle = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        *error = "cannot open " + path + ": " + lastSystemError();
        return nullptr;
    }
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(handle, &info) ||
        (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY))) {
        *error = path + " has become a link (a reparse point) since the product folder was listed; pack does not "
                        "follow it";
        CloseHandle(handle);
        return nullptr;
    }
    if (!sameIdentity(identityOf(info), listed)) {
        *error = path + " " + QND_NOT_THE_LISTED_FILE;
        CloseHandle(handle);
        return nullptr;
    }
    int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_RDONLY | _O_BINARY);
    if (fd < 0) {
        *error = "cannot open " + path;
        CloseHandle(handle);
        return nullptr;
    }
    FILE *file = _fdopen(fd, "rb");
    if (!file) {
        *error = "cannot open " + path;
        _close(fd);  // closes the handle too
    }
    return file;
}

// Every entry of a folder but "." and "..".
std::vector<std::string> folderEntries(const std::string &folder)
{
    std::vector<std::string> names;
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA(joinPath(folder, "*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE)
        return names;
    do {
        std::string name = found.cFileName;
        if (name != "." && name != "..")
            names.push_back(name);
    } while (FindNextFileA(search, &found));
    FindClose(search);
    std::sort(names.begin(), names.end());
    return names;
}

// The file system ignores case: the one entry it finds is every match.
std::vector<std::string> namesIgnoringCase(const std::string &folder, const char *name)
{
    bool ambiguous = false;
    std::string found = findInFolder(folder, name, &ambiguous);
    return found.empty() ? std::vector<std::string>() : std::vector<std::string>{found};
}

// Finds a name in a folder without regard to case.
std::string findInFolder(const std::string &folder, const char *name, bool *ambiguous)
{
    *ambiguous = false;
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA(joinPath(folder, name).c_str(), &found);
    if (search == INVALID_HANDLE_VALUE)
        return "";
    std::string result = found.cFileName;
    FindClose(search);
    return result;
}

// Joins a folder and a relative name with a backslash.
std::string joinPath(const std::string &folder, const std::string &name)
{
    std::string joined = folder;
    if (!joined.empty() && joined.back() != '\\' && joined.back() != '/')
        joined += '\\';
    for (char c : name)
        joined += c == '/' ? '\\' : c;
    return joined;
}

// True when standard error is a console.
bool stderrIsTerminal()
{
    DWORD mode;
    return GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != FALSE;
}

// The screen buffer's width: where the console wraps a line.
unsigned stderrColumns()
{
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!GetConsoleScreenBufferInfo(GetStdHandle(STD_ERROR_HANDLE), &info) || info.dwSize.X <= 0)
        return 0;
    return static_cast<unsigned>(info.dwSize.X);
}

static volatile std::sig_atomic_t *qndCancelFlag = nullptr;

// Ctrl-C and Ctrl-Break: raise the cancel flag; the engine sees it at its next progress poll.
static BOOL WINAPI onConsoleControl(DWORD event)
{
    if ((event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) && qndCancelFlag) {
        *qndCancelFlag = 1;
        return TRUE;
    }
    return FALSE;
}

// Routes Ctrl-C to the given cancel flag.
void watchForCancel(volatile std::sig_atomic_t *cancelFlag)
{
    qndCancelFlag = cancelFlag;
    SetConsoleCtrlHandler(onConsoleControl, TRUE);
}

static volatile LONG qndInterrupted = 0;
static HANDLE qndHandled = nullptr;  // set once pack has taken back or finished its files

// How long a closed console waits for pack; Windows ends the process 5 s after the close.
static const DWORD QND_CLOSE_WAIT_MS = 4500;

// Ctrl-C, Ctrl-Break or a closed console during pack: noted, so that pack takes back its files.
// After a close (or log-off, or shut-down) the system ends the process as soon as this returns,
// so it returns only once pack is done. Not static: the Win32 tests call it as the system would.
BOOL WINAPI onInterruption(DWORD event)
{
    InterlockedExchange(&qndInterrupted, 1);
    bool ending = event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT;
    if (ending && qndHandled)
        WaitForSingleObject(qndHandled, QND_CLOSE_WAIT_MS);
    return TRUE;
}

void watchForInterruption()
{
    if (!qndHandled)
        qndHandled = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    SetConsoleCtrlHandler(onInterruption, TRUE);
}

void interruptionHandled()
{
    if (qndHandled)
        SetEvent(qndHandled);
}

bool interruptionRequested()
{
    return InterlockedCompareExchange(&qndInterrupted, 0, 0) != 0;
}

// The Windows build starts no child during pack.
void passInterruptionTo(long)
{
}

// The last Win32 error as text.
std::string lastSystemError()
{
    DWORD code = GetLastError();
    char text[256];
    DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, text,
                                  sizeof text, nullptr);
    while (length && (text[length - 1] == '\n' || text[length - 1] == '\r' || text[length - 1] == ' '))
        text[--length] = 0;
    if (!length)
        std::snprintf(text, sizeof text, "error %lu", static_cast<unsigned long>(code));
    return text;
}
