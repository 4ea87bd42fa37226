// The install folder that the setup proposes: from the programs folder and the archive association.
#pragma once
#include <stddef.h>

enum {
    PROGRAM_FILES_READ_SIZE = 200,  // local buffer of the programs-folder value
    ASSOCIATION_SIZE = 300,         // buffer of the archive association's command
    // A programs folder this long or longer is not used. It cannot occur any more: the value
    // is read into PROGRAM_FILES_READ_SIZE bytes, so it has at most 199 characters; the check
    // stays as the guard of the suffixes' room should that buffer ever grow.
    PROGRAM_FILES_LIMIT = 239,
};

// Takes a path buffer of MAX_PATH bytes. Reads the value "ProgramFilesDir" (of any type) of
// HKEY_LOCAL_MACHINE "Software\Microsoft\Windows\CurrentVersion" and returns true with its text
// in the buffer. At most 199 bytes are read and the text is always terminated, so a value stored without
// a terminator is read safely. Returns false with the buffer untouched when the key or the value
// is missing or the value holds 200 bytes or more.
bool readProgramFilesDir(char* path);

// Takes a buffer of `size` bytes. Fills it with the command of HKEY_CLASSES_ROOT
// "Quarno\shell\open\command" (default value), or else with the key ".zip" of the section
// "extensions" of win.ini. Leaves the empty text when neither is there or the text found does not
// fit in size - 2 characters (then it may have been cut, and a cut command could point into
// another folder).
void readZipAssociation(char* buffer, size_t size);

// Takes the association's command (cut in place) and the proposed folder (a MAX_PATH buffer).
// When the command's program has the product's name, the proposed folder becomes that program's
// folder (without a leading double quote) unless a 16-bit copy lies there, and is then expanded
// to its long form. Otherwise the folder is left alone.
void takeFolderFromAssociation(char* association, char* folder);

// Stage 14: fills the install context's defaultFolder from "C:\Quarno", the programs folder,
// the 16-bit copy test and the archive association.
void proposeDefaultFolder();
