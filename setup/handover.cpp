// The hand-over: the main program started from the install folder with the "/install" switch.
#include "handover.h"
#include <windows.h>
#include "format_text.h"
#include "path_helpers.h"
#include "product.h"
#include "run_record.h"

static const char INSTALL_SWITCH[] = "/installS";  // "/install" directly followed by "S"
static const char START_FAILED[] = "Error running %s%s";

bool buildHandoverCommand(char* command, size_t size, HandoverForm form, const char* destDir,
                          const char* argv0Path)
{
    int length = form == HANDOVER_FULL_PATH
                     ? formatText(command, size, "\"%s%s\" %s /f:\"%s\"", destDir, QN_MAIN_EXE,
                                  INSTALL_SWITCH, argv0Path)
                     : formatText(command, size, "%s %s /f:\"%s\"", QN_MAIN_EXE, INSTALL_SWITCH,
                                  argv0Path);
    if (length < 0 || static_cast<size_t>(length) >= size) {
        command[0] = '\0';
        return false;
    }
    return true;
}

// Starts `program` with `command` (which CreateProcess may change) shown normally. Returns true
// when the process was created; its handles are closed at once, as nothing waits for it.
static bool startProgram(const char* program, char* command)
{
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESHOWWINDOW;
    startup.wShowWindow = SW_SHOW;
    PROCESS_INFORMATION started = {};
    logEvent("hand-over: %s", command);
    if (!CreateProcessA(program, command, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &started)) {
        logEvent("hand-over failed: error %lu", static_cast<unsigned long>(GetLastError()));
        return false;
    }
    CloseHandle(started.hThread);
    CloseHandle(started.hProcess);
    return true;
}

bool startMainProgram(const char* destDir, const char* argv0Path)
{
    char program[MAX_PATH];
    char command[HANDOVER_COMMAND_SIZE];
    if (joinPath(program, sizeof program, destDir, QN_MAIN_EXE)) {
        if (buildHandoverCommand(command, sizeof command, HANDOVER_FULL_PATH, destDir, argv0Path)
            && startProgram(program, command))
            return true;
        if (buildHandoverCommand(command, sizeof command, HANDOVER_BARE_NAME, destDir, argv0Path)
            && startProgram(program, command))
            return true;
    }
    char text[sizeof START_FAILED + MAX_PATH + sizeof QN_MAIN_EXE];
    formatText(text, sizeof text, START_FAILED, destDir, QN_MAIN_EXE);
    showBox(nullptr, 0, text, nullptr, MB_OK);
    return false;
}
