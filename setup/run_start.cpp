// The start of a run: the setup's options read, the log opened, the option list shown.
#include "run_start.h"
#include <string.h>
#include "install_context.h"
#include "messages.h"
#include "path_helpers.h"
#include "resource.h"
#include "run_record.h"
#include "source_folder.h"

static const char LOG_NAME[] = "QuarnoSetup.log";  // in the temporary folder, for a bare /LOG

// Puts the log's default path (the user's temporary folder and LOG_NAME) into `path`
// (MAX_PATH bytes). Returns false when the folder is unknown or the path would not fit.
static bool defaultLogPath(char* path)
{
    DWORD length = GetTempPathA(MAX_PATH, path);
    if (length == 0 || length >= MAX_PATH)
        return false;
    return joinPath(path, MAX_PATH, path, LOG_NAME);
}

// True when the log may go to `path`: a file named by a drive or a share, not a device's
// name ("\\.\", "\\?\" and the names such as COM1 that reach the same form), and not in the
// setup's own folder, however that folder is named: a log there could overwrite the distribution.
static bool logPathAllowed(const char* path)
{
    char full[MAX_PATH];
    char* name = nullptr;
    DWORD length = GetFullPathNameA(path, sizeof full, full, &name);
    if (length == 0 || length >= sizeof full || name == nullptr || name == full)
        return false;
    if (full[0] == '\\' && full[1] == '\\' && (full[2] == '.' || full[2] == '?') && full[3] == '\\')
        return false;
    *name = '\0';  // the log's folder, with its separator
    char own[MAX_PATH];
    length = GetModuleFileNameA(nullptr, own, sizeof own);
    if (length == 0 || length >= sizeof own)
        return false;
    char* separator = findLastSeparator(own);
    if (separator == nullptr)
        return false;
    separator[1] = '\0';
    return !isSourceFolder(full, own);
}

// The build of the setup program (its file's last-write time, which the distribution's files
// carry too) and the clock time of the start, the Windows version and platform, and the command
// line.
static void logRunStart(const char* arguments)
{
    char module[MAX_PATH];
    DWORD length = GetModuleFileNameA(nullptr, module, sizeof module);
    if (length == 0 || length >= sizeof module)
        module[0] = '\0';
    WIN32_FIND_DATAA data = {};
    SYSTEMTIME stamp = {};
    if (module[0] != '\0' && fileExists(module, &data))
        FileTimeToSystemTime(&data.ftLastWriteTime, &stamp);
    SYSTEMTIME now;
    GetSystemTime(&now);  // the clock time of this line's own stamp
    logEvent("Quarno Setup, build of %04u-%02u-%02u %02u:%02u:%02u UTC, %lu bytes, run started "
             "%04u-%02u-%02u %02u:%02u:%02u.%03u UTC: %s",
             stamp.wYear, stamp.wMonth, stamp.wDay, stamp.wHour, stamp.wMinute, stamp.wSecond,
             static_cast<unsigned long>(data.nFileSizeLow), now.wYear, now.wMonth, now.wDay,
             now.wHour, now.wMinute, now.wSecond, now.wMilliseconds, module);
    OSVERSIONINFOA version = {};
    version.dwOSVersionInfoSize = sizeof version;
    if (GetVersionExA(&version))
        logEvent("Windows %lu.%lu.%lu, platform %lu (%s) %s",
                 static_cast<unsigned long>(version.dwMajorVersion),
                 static_cast<unsigned long>(version.dwMinorVersion),
                 static_cast<unsigned long>(version.dwBuildNumber & 0xFFFF),
                 static_cast<unsigned long>(version.dwPlatformId),
                 version.dwPlatformId == VER_PLATFORM_WIN32_NT        ? "Windows NT"
                 : version.dwPlatformId == VER_PLATFORM_WIN32_WINDOWS ? "Windows 95/98/Me"
                                                                      : "other",
                 version.szCSDVersion);
    logEvent("command line: %s", arguments);
    logEvent("mode: %s", runRecord.silent ? "silent" : "interactive");
}

// The text after the options, which the setup reads as it always has (the -argv0 word and its
// path): logged so that a folder with blanks given without quotes ("/D=C:\Program Files\Q",
// which names C:\Program) shows what was left over.
static void logTextAfterOptions(const char* rest)
{
    while (*rest == ' ')
        ++rest;
    if (*rest != '\0')
        logEvent("not an option, read as before: %s", rest);
}

bool startRun(const char* arguments, SetupOptions* options)
{
    if (arguments == nullptr)
        arguments = "";
    int read = readSetupOptions(arguments, options);
    runRecord.silent = options->silent;
    // The system's own boxes too ("no disk" in an empty drive, a file that cannot be opened)
    // would wait for a person; a silent run takes their errors as failed calls instead.
    if (options->silent)
        SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
    runRecord.startTick = GetTickCount();
    if (options->logWanted) {
        char path[MAX_PATH];
        bool named = options->logPath[0] != '\0';
        if (named)
            memcpy(path, options->logPath, sizeof path);
        if ((!named && !defaultLogPath(path)) || !logPathAllowed(path) || !openRunLog(path)) {
            // Nothing has been done yet; an interactive run says why it stops.
            showMessage(nullptr, IDS_LOG_FAILED, MB_ICONERROR, named ? options->logPath : LOG_NAME);
            noteExitCode(EXIT_BAD_OPTION);
            return false;
        }
    }
    logRunStart(arguments);
    logTextAfterOptions(options->rest);
    if (runRecord.logCutShort) {
        // A log that takes no line (a full drive) would leave the run unrecorded: stop before
        // anything is done, as for a log that cannot be created.
        showMessage(nullptr, IDS_LOG_FAILED, MB_ICONERROR, options->logPath[0] != '\0'
                                                               ? options->logPath : LOG_NAME);
        noteExitCode(EXIT_BAD_OPTION);
        return false;
    }
    if (read != OPTIONS_OK) {
        showMessage(nullptr, IDS_BAD_OPTION, MB_ICONERROR, arguments);
        noteExitCode(EXIT_BAD_OPTION);
        return false;
    }
    if (options->showUsage) {
        showMessage(nullptr, IDS_OPTIONS, MB_ICONINFORMATION);
        noteExitCode(EXIT_BAD_OPTION);
        return false;
    }
    return true;
}
