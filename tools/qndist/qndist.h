// Shared declarations of qndist, the release tool: commands, exit codes, platform helpers.
#pragma once

#include <csignal>
#include <cstdint>
#include <string>
#include <vector>

#include "extract.h"

// Exit codes of every command.
enum : int {
    QND_EXIT_OK = 0,         // the command did all it was asked
    QND_EXIT_FAILED = 2,     // a usage error, a refusal or a failure; the reason was printed
    QND_EXIT_CANCELLED = 99  // the user pressed Ctrl-C during an engine run
};

// Names that a distribution carries and that the setup looks for.
constexpr const char *QND_ARCHIVE_NAME = "setup.qn";       // the setup archive in the folder
constexpr const char *QND_SETUP_NAME = "SETUP.EXE";        // the setup program
constexpr const char *QND_MAIN_PROGRAM = "QUARNO32.EXE";   // the product's main executable
constexpr const char *QND_MAIN_MEMBER = "quarno32.ex_";    // ... as stored in the archive
constexpr int QND_LOOSE_COUNT = 7;
extern const char *const QND_LOOSE_FILES[QND_LOOSE_COUNT];  // the seven loose files, in order

// Longest stored name the engine accepts: its name buffer holds MAX_PATH bytes with the NUL.
constexpr unsigned QND_MAX_STORED_NAME = 259;

// What the command line asked for.
struct QndistOptions {
    std::string command;      // "test", "extract", "pack", "verify" or "help"
    std::vector<std::string> operands;
    bool keepPaths = false;   // extract: keep the folder part of stored names
    bool hasPassword = false; // test/extract: --password given
    std::string password;
    bool encrypt = false;     // pack: encrypt members with the build's default password
};

// Parses argv; on a usage error prints it and returns false.
bool parseCommandLine(int argc, char **argv, QndistOptions *options);
// Prints the short help to standard output.
void printUsage();

// The commands; each returns an exit code.
int testArchive(const QndistOptions &options);
int extractArchive(const QndistOptions &options);
int packDistribution(const QndistOptions &options);
int verifyDistribution(const QndistOptions &options);

// Member names: returns null when the setup can write a member under this stored name,
// otherwise the reason it cannot.
const char *checkStoredName(const std::string &storedName);
// The part after the last '/' or '\\' (the name the setup writes).
std::string baseNameOf(const std::string &storedName);
// Upper-case copy for comparisons that ignore case, as the Windows file system does.
std::string foldCase(const std::string &text);

// ---- platform helpers (platform_posix.cpp / platform_win32.cpp) ----

// A last-write time in 100-ns units since 1601-01-01 UTC: the unit Windows stores and compares.
using FileTicks = int64_t;

struct FileFacts {
    bool exists = false;
    bool isFolder = false;
    uint64_t size = 0;
    FileTicks lastWrite = 0;
};

// Fills facts for a path; false (with exists clear) when there is nothing there.
bool readFileFacts(const std::string &path, FileFacts *facts);
// Sets the last-write (and last-access) time exactly; false on failure.
bool setLastWriteTicks(const std::string &path, FileTicks ticks);
// Converts a file time to a DOS date and time in local time (2-second steps, 1980..2107 clamped).
void ticksToDosTime(FileTicks ticks, uint16_t *dosDate, uint16_t *dosTime);
// Creates one folder; true when it exists afterwards.
bool makeFolder(const std::string &path);
// Lists the regular files below a folder as relative paths with '/' (sorted); false on error.
bool listProductFiles(const std::string &folder, std::vector<std::string> *files, std::string *error);
// Finds a name in a folder without regard to case; returns the name as it is on disk, or "".
// Sets *ambiguous when more than one entry matches.
std::string findInFolder(const std::string &folder, const char *name, bool *ambiguous);
// Joins a folder and a relative name with the platform's separator.
std::string joinPath(const std::string &folder, const std::string &name);
// True when standard error is a terminal (the progress bar is drawn only then).
bool stderrIsTerminal();
// Routes Ctrl-C to the engine host's cancel flag for the next engine run.
void watchForCancel(volatile std::sig_atomic_t *cancelFlag);
// The process's last system error as text.
std::string lastSystemError();

// ---- engine runs (engine_run_native.cpp / engine_run_win32.cpp) ----

// How an engine run reports: members to standard output, a progress bar to a terminal.
struct EngineRunView {
    bool listMembers = true;              // print one line per member
    const char *verb = "testing";         // word before each member name
    uint64_t archiveSize = 0;             // for the progress bar's percentage
    std::vector<std::string> *members = nullptr;  // receives each member's base name, if set
    bool makeFolders = false;             // create the folders of kept stored paths below the output
};

// Progress bar and member lines of one engine run (run_report.cpp); the hosts feed it.
struct RunReport {
    const EngineRunView *view = nullptr;
    bool drawBar = false;       // standard error is a terminal
    bool barShown = false;      // a bar line is on the screen
    int barPercent = -1;        // percentage the shown bar carries
    unsigned lastTicks = 0;     // last progress value (16 bits, wraps)
    uint64_t ticks = 0;         // progress in 10240-byte units, unwrapped
    unsigned members = 0;       // members reported so far
    std::string current;        // name of the member in progress
};

void beginRunReport(RunReport *report, const EngineRunView *view);
void reportMemberStarted(RunReport *report, const char *name);
void reportTicks(RunReport *report, unsigned ticks);
// Removes the bar; returns the number of members reported.
unsigned endRunReport(RunReport *report);
// The exit code of an engine run: runExtraction's answer and the request's result.
int exitCodeOfRun(int ran, int32_t result);

// Runs the engine on a request through this platform's console host; returns 0, 2 or 99.
int runEngine(ExtractRequest *request, const EngineRunView &view);
