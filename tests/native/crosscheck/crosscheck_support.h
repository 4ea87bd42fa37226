// Shared helpers of the cross-checks: temporary folders, the corpus, shell tools, engine runs.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "host_native.h"

// A fresh folder below the system's temporary folder, removed with everything in it.
struct TempFolder {
    std::string path;
    TempFolder();
    ~TempFolder();
    std::string at(const std::string &name) const { return path + "/" + name; }
};

// One file of the corpus: its name and its bytes.
struct CorpusFile {
    std::string name;
    std::string bytes;
};

// The corpus, made once per test program: text, an executable, random bytes, empty and small
// files, a file of exactly 32768 bytes, long runs, and files spanning many windows.
const std::vector<CorpusFile> &corpus();
// A corpus file by name (fails the test program when absent).
const CorpusFile &corpusFile(const std::string &name);
// Writes the whole corpus into a folder.
void writeCorpus(const std::string &folder);

std::string readWholeFile(const std::string &path);
void writeWholeFile(const std::string &path, const std::string &bytes);
bool fileExists(const std::string &path);
// Names of the entries of a folder (not recursive), sorted.
std::vector<std::string> listFolder(const std::string &folder);
// Quotes a text for the shell.
std::string shellQuote(const std::string &text);
// Runs a shell command line; returns its exit status (-1 when it could not run or was killed).
int runShell(const std::string &command);
// Runs a shell command line and returns what it wrote to standard output and standard error.
int runShellCapture(const std::string &command, std::string *output);

// The outcome of one engine run through the native host.
struct EngineOutcome {
    int ran = 0;                      // runExtraction's return value
    int result = -1;                  // request.result
    int errorCount = 0;               // engine messages shown
    std::string lastError;            // the last message
    std::vector<std::string> status;  // member base names in the order reported
};

// Options of an engine run.
struct EngineRun {
    const char *outputFolder = nullptr;  // none: test only
    const char *password = nullptr;      // none: the build's default
    bool keepPaths = false;
    uint16_t crcMode = 1;
};

// Runs the engine on an archive file.
EngineOutcome runEngineOnFile(const std::string &archive, const EngineRun &run);

// Runs the engine on an archive held in memory with output kept in memory: returns the outcome
// and the bytes of every member file that stayed (a member the clean-up deleted is dropped).
EngineOutcome runEngineInMemory(const std::string &archive, std::vector<std::string> *outputs,
                                const char *password = nullptr);


// CRC-32 of the ZIP format (zlib's, as an independent reference).
uint32_t referenceCrc(const std::string &bytes);

// Where the project's qndist was built.
std::string qndistPath();

// A qndist run whose standard output and error are a terminal that nobody reads, filled before
// the run starts: the run stops at its first write there until it is released. pack's first is
// its progress line, drawn once the first member is compressed: the listing of the product, the
// reading of the setup program and the work folder come before it, the members beyond the
// workers' window, the loose files and SETUP.EXE after it.
struct HeldRun {
    pid_t process = -1;
    int terminal = -1;  // the terminal's other side, read once released
};
// Starts qndist with the arguments (CI unset, so that the progress line is drawn); false when no
// terminal could be had.
bool startHeld(const std::vector<std::string> &arguments, HeldRun *run);
// Waits until an entry whose name begins with prefix is in folder, or the run ended; true for the
// entry.
bool waitForEntry(const HeldRun &run, const std::string &folder, const std::string &prefix);
// Waits until the run's main thread is held writing to the filled terminal (its first progress
// drawing), or the run ended; true when held.
bool waitForHold(const HeldRun &run);
// Lets the run go on and waits for its end; returns its exit code (-1 when it did not exit) and
// what it wrote, after the filling, in *output.
int releaseHeld(HeldRun *run, std::string *output);
