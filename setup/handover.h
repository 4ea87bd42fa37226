// The hand-over: the main program started from the install folder with the "/install" switch.
#pragma once
#include <stddef.h>

enum {
    // The longest command: quotes, a destDir of 248 characters (an accepted one has at most 247),
    // "QUARNO32.EXE", " /installS /f:", a quoted argv0Path of 259 characters; 537 characters and
    // the terminator.
    HANDOVER_COMMAND_SIZE = 538,
};

enum HandoverForm {
    HANDOVER_FULL_PATH,  // "\"<destDir>QUARNO32.EXE\" /installS /f:\"<argv0Path>\""
    HANDOVER_BARE_NAME,  // "QUARNO32.EXE /installS /f:\"<argv0Path>\""
};

// Takes the output buffer and its size, the form, the install folder with its trailing separator
// and the text that followed "-argv0" (possibly empty). Returns true with the command line in the
// buffer; false with the buffer empty when it does not fit.
bool buildHandoverCommand(char* command, size_t size, HandoverForm form, const char* destDir,
                          const char* argv0Path);

// Starts the install folder's main program with the full-path command line, then, if that start
// fails, with the bare-name one. Both run the file destDir + "QUARNO32.EXE" named by its full path
// as the program (never a same-named file found by the search for a bare name), shown with
// SW_SHOW, in the process's current folder, without waiting. Returns true when one started; false
// after the "Error running %s%s" box (no owner, no caption of its own) when neither did.
bool startMainProgram(const char* destDir, const char* argv0Path);
