// The start of a run: the setup's options read, the log opened, the option list shown.
#pragma once
#include "command_line.h"

// Takes the argument text. Reads the setup's options into `options`, makes the run silent on /S,
// opens the log on /LOG (the given file, or QuarnoSetup.log in the user's temporary folder) and
// writes its first lines: the setup's build, the Windows version and platform, the command line.
// Returns true to go on; false when the run ends here with its exit code noted (EXIT_BAD_OPTION):
// a bad option, /? (the option list in a box, in a silent run only in the log), or a log that
// cannot be created (in a silent run ended at once, without a box).
bool startRun(const char* arguments, SetupOptions* options);
