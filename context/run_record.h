// The run's record: interactive or silent, its log and its exit code, and the one routine that
// shows a box (in a silent run it logs the message and answers it without asking anyone).
#pragma once
#include <windows.h>
#include "exit_codes.h"

enum {
    RUN_LOG_LINE_SIZE = 1200,    // one log line: the time, a message of 1024 characters, escapes
};

struct RunRecord {
    bool silent;                 // /S: no window at all; every question gets its safe answer
    HANDLE log;                  // the open log file, or INVALID_HANDLE_VALUE
    DWORD startTick;             // GetTickCount at the start: log times count from it
    int exitCode;                // the outcome noted last; EXIT_INSTALLED only after the hand-over
    bool logCutShort;            // a line could not be written whole (a full drive, a lost share)
};

extern RunRecord runRecord;

// Opens the log file at `path`, created or kept with the new lines after its own, and starts the
// clock. Returns true; false when the file cannot be opened or is no file on a disk (a device,
// a pipe): nothing is logged then.
bool openRunLog(const char* path);

// Formats one event with formatText's conventions and writes it at once as one line, after the
// milliseconds since the start; control characters (line breaks, tabs) and '<' inside appear as
// <HH>, their code in hex (a line break as <0A>). Without a log it
// does nothing. A line longer than RUN_LOG_LINE_SIZE is cut. A line not written whole sets
// logCutShort.
void logEvent(const char* format, ...);

// Notes how the run ends (an ExitCode); a later note replaces an earlier one, as when the user
// picks another folder after a refusal.
void noteExitCode(int code);

// The one way the setup shows a message box: `id` is the message's string id (0 for a fixed text),
// the rest as MessageBoxA takes them. Logs the message and the answer. In a silent run nothing is
// shown: the answer is the one that changes and loses nothing (No, Cancel, Abort, else OK).
int showBox(HWND owner, int id, const char* text, const char* caption, UINT style);

// The answer that a silent run gives to a box of `style`.
int safeAnswer(UINT style);
