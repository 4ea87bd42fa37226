// The names a distribution carries and the setup looks for, and the rules for the names of
// members that the setup writes.
#pragma once

#include <string>

// Names that a distribution carries and that the setup looks for.
constexpr const char *QND_ARCHIVE_NAME = "setup.qn";       // the setup archive in the folder
constexpr const char *QND_SETUP_NAME = "SETUP.EXE";        // the setup program
constexpr const char *QND_MAIN_PROGRAM = "QUARNO32.EXE";   // the product's main executable
constexpr const char *QND_MAIN_MEMBER = "quarno32.ex_";    // ... as stored in the archive
constexpr int QND_LOOSE_COUNT = 7;
extern const char *const QND_LOOSE_FILES[QND_LOOSE_COUNT];  // the seven loose files, in order

// Longest stored name the engine accepts: its name buffer holds MAX_PATH bytes with the NUL.
constexpr unsigned QND_MAX_STORED_NAME = 259;

// Member names: returns null when the setup can write a member under this stored name,
// otherwise the reason it cannot.
const char *checkStoredName(const std::string &storedName);
// The part after the last '/' or '\\' (the name the setup writes).
std::string baseNameOf(const std::string &storedName);
// Upper-case copy for comparisons that ignore case, as the Windows file system does.
std::string foldCase(const std::string &text);
// The name with its control characters escaped (\xNN), safe to print on one line.
std::string printableName(const std::string &name);
