// The run's record, its log and the one routine that shows a message box.
#include "run_record.h"
#include <stdarg.h>
#include <string.h>
#include "format_text.h"

RunRecord runRecord = {false, INVALID_HANDLE_VALUE, 0, EXIT_INSTALLED, false};

bool openRunLog(const char* path)
{
    runRecord.startTick = GetTickCount();
    // Shared for reading, so that an administrator can watch a run as it goes. An existing file
    // is kept and the run's lines go after its own: a log named twice loses nothing.
    HANDLE file = CreateFileA(path, GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    // Only a file on a disk: a device or a pipe takes no log.
    if (GetFileType(file) != FILE_TYPE_DISK ||
        (SetFilePointer(file, 0, nullptr, FILE_END) == INVALID_SET_FILE_POINTER &&
         GetLastError() != NO_ERROR)) {
        CloseHandle(file);
        return false;
    }
    runRecord.log = file;
    return true;
}

// Copies `text` to `out` (room `size`, at least 1) with each control character (a line break, a
// tab) and each '<' written as <HH>, its code in hex, so that an event stays on its line and reads
// one way: no Windows path holds '<', and a path's backslashes stay as they are. Returns the
// length written.
static size_t copyEscaped(char* out, size_t size, const char* text)
{
    static const char HEX[] = "0123456789ABCDEF";
    size_t used = 0;
    for (; *text != '\0'; ++text) {
        unsigned char c = static_cast<unsigned char>(*text);
        bool escape = c < 0x20 || c == 0x7F || c == '<';
        size_t need = escape ? 4 : 1;
        if (used + need >= size)
            break;
        if (escape) {
            out[used++] = '<';
            out[used++] = HEX[c >> 4];
            out[used++] = HEX[c & 0xF];
            out[used++] = '>';
        } else {
            out[used++] = static_cast<char>(c);
        }
    }
    out[used] = '\0';
    return used;
}

void logEvent(const char* format, ...)
{
    if (runRecord.log == INVALID_HANDLE_VALUE)
        return;
    char event[RUN_LOG_LINE_SIZE];
    va_list values;
    va_start(values, format);
    formatTextV(event, sizeof event, format, values);
    va_end(values);

    char line[RUN_LOG_LINE_SIZE + 16];
    int stamp = formatText(line, sizeof line, "%8lu ms  ",
                           static_cast<unsigned long>(GetTickCount() - runRecord.startTick));
    size_t used = static_cast<size_t>(stamp) +
                  copyEscaped(line + stamp, sizeof line - stamp - 2, event);
    line[used++] = '\r';
    line[used++] = '\n';
    // Written at once, not buffered: a run that dies leaves every line before it.
    DWORD written = 0;
    if (!WriteFile(runRecord.log, line, static_cast<DWORD>(used), &written, nullptr) ||
        written != used)
        runRecord.logCutShort = true;
}

void noteExitCode(int code)
{
    runRecord.exitCode = code;
}

int safeAnswer(UINT style)
{
    switch (style & MB_TYPEMASK) {
    case MB_YESNO:
        return IDNO;
    case MB_OKCANCEL:
    case MB_RETRYCANCEL:
    case MB_YESNOCANCEL:
        return IDCANCEL;
    case MB_ABORTRETRYIGNORE:
        return IDABORT;
    default:
        return IDOK;
    }
}

// The label of a box's answer, for the log.
static const char* answerName(int answer)
{
    switch (answer) {
    case IDOK: return "OK";
    case IDCANCEL: return "Cancel";
    case IDABORT: return "Abort";
    case IDRETRY: return "Retry";
    case IDIGNORE: return "Ignore";
    case IDYES: return "Yes";
    case IDNO: return "No";
    default: return "none (no box could be shown)";
    }
}

int showBox(HWND owner, int id, const char* text, const char* caption, UINT style)
{
    logEvent("message %d: %s", id, text);
    int answer = runRecord.silent ? safeAnswer(style) : MessageBoxA(owner, text, caption, style);
    if ((style & MB_TYPEMASK) != MB_OK)
        logEvent("answer to message %d: %s%s", id, answerName(answer),
                 runRecord.silent ? " (silent run)" : "");
    return answer;
}
