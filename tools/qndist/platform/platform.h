// What qndist asks of the system (platform_posix.cpp / platform_win32.cpp): files, their times,
// folders, the console, interruptions.
#pragma once

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// A last-write time in 100-ns units since 1601-01-01 UTC: the unit Windows stores and compares.
using FileTicks = int64_t;

struct FileFacts {
    bool exists = false;
    bool isFolder = false;
    uint64_t size = 0;
    FileTicks lastWrite = 0;
    bool readOnly = false;  // Windows' read-only attribute: a move cannot replace the file
};

// Fills facts for a path; false (with exists clear) when there is nothing there.
bool readFileFacts(const std::string &path, FileFacts *facts);
// Sets the last-write (and last-access) time exactly; false on failure.
bool setLastWriteTicks(const std::string &path, FileTicks ticks);
// Converts a file time to a DOS date and time in local time (2-second steps, 1980..2107 clamped).
void ticksToDosTime(FileTicks ticks, uint16_t *dosDate, uint16_t *dosTime);
// Creates one folder; true when it exists afterwards.
bool makeFolder(const std::string &path);
// Removes a folder if it is empty; true when it is gone.
bool removeEmptyFolder(const std::string &path);
// Makes a new, empty folder whose name is prefix and a few characters more; fills *made. False
// when it cannot.
bool makeFreshFolder(const std::string &prefix, std::string *made);
// Renames a file or folder within one file system, replacing a file of the new name; false on
// failure.
bool moveReplacing(const std::string &from, const std::string &to);
// True when both paths name one existing file (the same file, not two equal ones).
bool sameFile(const std::string &first, const std::string &second);
// What names a file whatever path leads to it: device and inode on POSIX, the volume's serial
// number and the file index on Windows.
struct FileIdentity {
    uint64_t volume = 0;
    uint64_t index = 0;
};

// A file of the product folder as the listing found it.
struct ProductFile {
    std::string relative;   // path below the product folder, '/' between folders
    FileIdentity identity;  // the file the listing found there
};

// True when both identities name one file.
inline bool sameIdentity(const FileIdentity &first, const FileIdentity &second)
{
    return first.volume == second.volume && first.index == second.index;
}

// Sorts a listing by relative path, as both builds list.
inline void sortProductFiles(std::vector<ProductFile> *files)
{
    std::sort(files->begin(), files->end(),
              [](const ProductFile &a, const ProductFile &b) { return a.relative < b.relative; });
}

// Why a product file opened is refused when it is not the file listed (after its path).
constexpr char QND_NOT_THE_LISTED_FILE[] =
    "is no longer the file that was listed in the product folder (a link or another file was put in its place, "
    "or in the place of a folder on its path); pack takes nothing from outside the product";

// Lists the regular files below a folder, with their identities, by relative path with '/'
// (sorted); false on error, also for a symbolic link or another reparse point, which pack never
// follows.
bool listProductFiles(const std::string &folder, std::vector<ProductFile> *files, std::string *error);
// Opens a file of the product folder for reading ("rb"), refusing a link put in its place since
// the listing, and any file that is not the one listed (a folder on its path swapped for a link, a
// hard link to another file): null with the reason otherwise.
FILE *openProductFile(const std::string &path, const FileIdentity &listed, std::string *error);
// Every entry of a folder, files and folders, by name (sorted); none when it cannot be read.
std::vector<std::string> folderEntries(const std::string &folder);
// Finds a name in a folder without regard to case; returns the name as it is on disk, or "".
// Sets *ambiguous when more than one entry matches.
std::string findInFolder(const std::string &folder, const char *name, bool *ambiguous);
// Every entry of a folder whose name matches without regard to case, as named on disk.
std::vector<std::string> namesIgnoringCase(const std::string &folder, const char *name);
// Joins a folder and a relative name with the platform's separator.
std::string joinPath(const std::string &folder, const std::string &name);
// True when standard error is a terminal (the progress line is drawn only then).
bool stderrIsTerminal();
// Columns of the terminal or console on standard error; 0 when not known.
unsigned stderrColumns();
// Routes Ctrl-C to the engine host's cancel flag for the next engine run.
void watchForCancel(volatile std::sig_atomic_t *cancelFlag);
// Notes SIGINT, SIGTERM, SIGHUP and SIGQUIT (Ctrl-C, Ctrl-Break, a closed console on Windows)
// from now on instead of ending at once, so that pack can take back what it wrote; passes them on
// to the process given to passInterruptionTo while it runs.
void watchForInterruption();
// Says that pack has taken back or finished its files: on Windows a closed console waits for
// this (a few seconds at most) before the system ends the process.
void interruptionHandled();
// True once an interruption was noted.
bool interruptionRequested();
// The child process that an interruption is passed on to; 0 for none.
void passInterruptionTo(long processId);
// The process's last system error as text.
std::string lastSystemError();
