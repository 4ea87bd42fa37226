// Distribution file staging: the loose files beside the setup program, their stamp check, their
// measuring for the meter and their copying into the install folder.
#pragma once
#include <windows.h>

enum { STAGE_MEASURE = 0, STAGE_COPY = 1 };

enum {
    STAGE_CHUNK_BYTES = 15360,     // one read and one write of a copy
    STAGE_TICK_BYTES = 10240,      // one meter tick; the copy moves the meter at most once per tick
    STAGE_SZDD_HEADER_BYTES = 14,  // magic, mode, replaced character, expanded size
    STAGE_NAME_SIZE = 13,          // an 8.3 name and its terminator
};

// One loose file of the distribution.
struct DistributionFile {
    const char* name;   // 8.3 name in the distribution folder; null ends the table
    char finalChar;     // when not 0, replaces the name's last character for the copy and status
};

// The loose files in walk order, ended by a record without a name.
extern const DistributionFile distributionFiles[];

// Walks the table: every file must be in `sourceDir` with the last-write time `setupStamp`.
// STAGE_MEASURE adds each file's size (an SZDD file's expanded size) to `progressTotalKB`; any
// other mode copies each file to `destDir` with the progress dialog's status line and meter,
// dispatching window messages before each file and stopping before it when the user's cancel
// has been confirmed meanwhile. A missing file (1013) or a stamp mismatch (1023) is
// shown with `owner`; a failed copy with `progressDialog`. Returns 1 when every file was handled,
// 0 when the walk stopped after a message or on the user's cancel (`cancelRequested`).
int stageDistributionFiles(HWND owner, int mode);

// The size that the file `path` counts for in the meter total: the expanded size from an SZDD
// header, or `foundSize` for any other file (also one that cannot be opened or read).
DWORD distributionFileSize(const char* path, DWORD foundSize);

// True when the last-write time in `installContext.lastFound` equals `setupStamp` exactly.
bool matchesSetupStamp();

// Copies the distribution file `source` for table record `index` into `destDir`, naming it in the
// progress dialog's status line. Returns 1 when it was copied (or cut short by a cancel), 0 after
// a failure message.
int copyDistributionFile(const char* source, int index);

// Copies `source` to `destination` in chunks of STAGE_CHUNK_BYTES, counting `bytesCopied` and
// moving the progress dialog's meter. A source that the catalogue check holds is read through
// that handle (takeCheckedFile), which the copy then closes. Returns 0 when the copy finished, or
// was cut short by the user's cancel; 1017 when the source cannot be opened or read or no buffer
// can be had; 1018 when the destination cannot be created or is the source itself (left
// untouched); 1019 when a write takes fewer bytes than read or the
// destination's close fails. A finished copy carries `copyStamp`; a copy cut short (cancel, 1017
// after a read error, 1019) is deleted.
int copyFileWithProgress(const char* source, const char* destination);

// Shows the message of a failed copy (1017 with `source`, 1018 and 1019 with `destination`),
// owned by the progress dialog. Returns 0 after a message, 1 for any other code (0 above all).
int reportCopyResult(int code, const char* source, const char* destination);

// Sets the creation, last-access and last-write times of the open `file` to `copyStamp`.
void stampCopiedFile(HANDLE file);
