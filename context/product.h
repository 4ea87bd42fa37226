// Fixed names and values of the product that the setup stages use.
#pragma once

#define QN_DEFAULT_FOLDER "C:\\Quarno"      // proposed when nothing better is known
#define QN_FOLDER_SUFFIX "\\Quarno"         // appended to the programs folder
#define QN_16BIT_SUFFIX "32"                // appended when the folder holds the 16-bit copy
#define QN_ARGV0_KEYWORD "-argv0"           // first word of the command line, case ignored
#define QN_MAIN_EXE "QUARNO32.EXE"          // the main program's final name
#define QN_MAIN_EXE_EXTRACTED "quarno32.ex_" // its name as the setup archive carries it
#define QN_SETUP_ARCHIVE "setup.qn"

enum {
    QN_CAPTION_SIZE = 29,  // caption buffer: 28 characters and the terminator
};
