// The setup's command line: the optional first word "-argv0" and the text that follows it.
#pragma once
#include <stddef.h>

// Takes the argument text as the platform passes it to a GUI program (without the program's own
// name) and a buffer of `size` bytes. Leading blanks (not tabs) are skipped; when the text then
// begins with "-argv0" in any letter case, that word and the blanks after it are skipped and the
// rest is copied unchanged, quotes and further words included. Returns true when a text was
// copied; false with the buffer empty when there is no "-argv0", nothing follows it, or the rest
// does not fit in size - 1 characters (a cut text could name another file, so none is passed on).
bool readArgv0(const char* arguments, char* argv0Path, size_t size);
