// Path helpers: separator and drive tests, DBCS-safe scanning, bounded joining, and the file
// operations on paths that the setup's stages share. None of them shows a message.
#pragma once
#include <windows.h>
#include <stddef.h>

// Paths are ANSI texts in buffers of MAX_PATH bytes unless a routine takes a size. Scanning steps
// with CharNextA, so the trail byte of a double-byte character is never taken for a separator or
// for a sought character.

// True for a backslash or a slash.
bool isSeparator(int c);
// True for an ASCII letter "A".."Z" or "a".."z"; no other code (digits, accented letters) counts.
bool isDriveLetter(int c);

// Position of the first separator of `text`, or of its terminator when there is none.
const char* findSeparator(const char* text);
// Position of the first `c` of `text`, or of its terminator when there is none.
const char* findChar(const char* text, char c);
// Position of the last separator of `text`, or nullptr when there is none.
const char* findLastSeparator(const char* text);
// Position of the last `c` of `text`, or nullptr when there is none.
const char* findLastChar(const char* text, char c);
// Position of the first byte of the last character of `text`; `text` itself (its terminator)
// when the text is empty.
const char* lastChar(const char* text);

// The same scanners for writable texts.
char* findSeparator(char* text);
char* findChar(char* text, char c);
char* findLastSeparator(char* text);
char* findLastChar(char* text, char c);
char* lastChar(char* text);

// Appends a backslash to `text` (in a buffer of `size` bytes) unless its last character is a
// separator already; the empty text becomes "\". Returns true when the text ends with a
// separator afterwards, false (text unchanged) when the backslash would not fit.
bool appendSeparator(char* text, size_t size);

// Writes `first` followed by `second` into `output` (a buffer of `size` bytes). Returns true when
// the whole text fits with its terminator; false when it would not, and then `output` is "" (when
// `size` allows a terminator at all). `output` must not overlap `second`; it may be `first`.
bool joinPath(char* output, size_t size, const char* first, const char* second);

// True when a find-first search for `path` (which may hold wildcards) finds a file or folder;
// `found` then holds the first entry's find data. False when nothing is found; `found` is then
// not to be relied on. The search is closed at once.
bool fileExists(const char* path, WIN32_FIND_DATAA* found);

// Whether two names show one folder.
enum FolderMatch {
    FOLDERS_DIFFERENT,  // two folders
    FOLDERS_SAME,       // one folder
    FOLDERS_UNKNOWN     // it cannot be told this way
};

// Compares two existing folders by volume serial number and file index, whatever their names
// (another letter case or drive, a long-path or network form, a junction). FOLDERS_UNKNOWN when a
// folder is not there, the system cannot open a folder as a file (Windows 95, 98 and Me), or the
// file system gives no file index or no volume serial number.
FolderMatch compareFolders(const char* first, const char* second);

// Two identities as compareFolders judges them: FOLDERS_UNKNOWN when a volume serial number is 0.
FolderMatch matchFolderIdentities(const BY_HANDLE_FILE_INFORMATION& a,
                                  const BY_HANDLE_FILE_INFORMATION& b);

// Compares two folders, each with its trailing separator, on any system: creates an empty file
// under a new name in `folder` (another name, up to PROBE_NAME_ATTEMPTS in all, where one is
// taken), opens that name in `other` (a name that is not there is asked of the server, never of
// a cached listing), and deletes the file again, trying for
// PROBE_DELETE_WAIT_MS while something holds it (no messages are dispatched; on Windows NT the
// system deletes it as its handle closes, whatever holds it). FOLDERS_SAME when
// it is found there, FOLDERS_DIFFERENT when not, FOLDERS_UNKNOWN when nothing can be created in
// `folder` (missing, not writable, every name taken) or a path would not fit; then nothing was
// created.
enum { PROBE_NAME_ATTEMPTS = 4, PROBE_DELETE_WAIT_MS = 500 };
FolderMatch probeFolders(const char* folder, const char* other);

// True when `folder` has a network form ("\\server\share\...", "\\?\UNC\...") or lies on a drive
// that the system reports as a network drive.
bool isNetworkFolder(const char* folder);

// True on Windows NT, whose CreateFile takes FILE_FLAG_DELETE_ON_CLOSE; false on Windows 95, 98
// and Me, which do not.
bool systemDeletesOnClose();

// True when `path` names the very file that `file` (open) is, by the same identity; false when it
// names another file or none, or when it cannot be told.
bool isSameFile(HANDLE file, const char* path);

// A file version: major << 16 | minor, then build << 16 | revision.
struct FileVersion {
    DWORD mostSignificant;
    DWORD leastSignificant;
};

// Reads the fixed file version of `path` into `version`. Returns true when the file has version
// information; false with 0, 0 otherwise (also when the system's version library is missing).
// The version functions are bound at run time from the system folder's VERSION.DLL by its full
// path, never from a library planted beside the program. A path without a folder is looked up by
// the version functions' own search, so a system library named alone is found.
bool getFileVersion(const char* path, FileVersion* version);

// True when "quarno.exe" (the program of the product's 16-bit edition) exists in `folder`. False
// for the empty text, for a name that would exceed 259 characters, and when nothing is found.
bool has16BitCopy(const char* folder);

// Creates the folder `path` (in a MAX_PATH buffer) with any missing parents, never above its
// drive root or network share. Returns 0 when the folder or the missing part of its chain was
// created, -1 on failure (a folder that exists already counts as a failure of its own creation).
// A slash at which the path was cut is a backslash afterwards.
int createFolderTree(char* path);

// Writes the long form of `path` into `output` (a buffer of `limit` + 1 bytes): every folder
// component and the last one replaced by the name found on disk; a last component holding "*" or
// "?" is kept as typed. Returns the length of the result, or 0 when a component is not found or
// the result (or a folder prefix of the path, which must fit in MAX_PATH) would not fit; the
// output is then not to be relied on.
int expandLongPath(const char* path, char* output, int limit);

// Replaces `path` (in a MAX_PATH buffer) with its long form when the expansion succeeds within
// 259 characters; leaves it unchanged otherwise. Returns `path`.
char* expandLongPathInPlace(char* path);

// Between two attempts of a wait: blocks until a window message arrives for this thread or
// `remaining` milliseconds (at most ATTEMPT_PAUSE_MS) have passed, so that a wait does not spin
// at full processor use against the very programs it waits for.
enum { ATTEMPT_PAUSE_MS = 50 };
void pauseBetweenAttempts(DWORD remaining);

// Tries again and again, dispatching the thread's pending window messages before each try, to
// open `path` for reading and writing with no sharing. Returns true as soon as that succeeds (the
// file is closed again at once), false when `milliseconds` have passed (at once for 0). Never
// creates the file.
bool waitForExclusiveOpen(const char* path, DWORD milliseconds);
