// The setup's command line: the optional first word "-argv0" and the text that follows it.
#pragma once
#include <stddef.h>
#include <windows.h>

// Takes the argument text as the platform passes it to a GUI program (without the program's own
// name) and a buffer of `size` bytes. Leading blanks (not tabs) are skipped; when the text then
// begins with "-argv0" in any letter case, that word and the blanks after it are skipped and the
// rest is copied unchanged, quotes and further words included. Returns true when a text was
// copied; false with the buffer empty when there is no "-argv0", nothing follows it, or the rest
// does not fit in size - 1 characters (a cut text could name another file, so none is passed on).
bool readArgv0(const char* arguments, char* argv0Path, size_t size);

enum {
    OPTIONS_OK = 0,          // the options were read; `rest` is the text for readArgv0
    OPTIONS_BAD = 1,         // a known option with a missing, unterminated or too long value
};

// The setup's own options, read from the start of the command line.
struct SetupOptions {
    bool silent;             // /S
    bool showUsage;          // /?
    bool logWanted;          // /LOG or /LOG=file
    char folder[MAX_PATH];   // /D=folder, or empty
    char logPath[MAX_PATH];  // /LOG=file, or empty (the fixed name in the temporary folder)
    const char* rest;        // the text after the options, read as before
};

// Takes the argument text. Reads the words at its start that begin with "/" and are options, case
// ignored: /S, /?, /LOG, /LOG=file and /D=folder (a value in double quotes, or up to the next
// blank); a later one of a kind replaces an earlier. The first word that is not an option ends
// them and is left for readArgv0 with everything after it; with no option, `rest` is the
// argument text itself. Returns OPTIONS_OK, or OPTIONS_BAD when a value is empty, a quote is not
// closed or a value does not fit a path (the options after it are read all the same).
int readSetupOptions(const char* arguments, SetupOptions* options);
