// The extraction engine's request record, result codes, entry point and host interface.
#pragma once

#include <cstddef>
#include <cstdint>

// Result codes stored in ExtractRequest::result when a run unwinds.
enum : int32_t {
    EXTRACT_OK = 0,         // the walk reached the end record; every selected member was written
    EXTRACT_FAILED = 2,     // an error was shown in the engine's box and the run ended there
    EXTRACT_CANCELLED = 99  // the user cancelled through the notify window; no message
};

// Window messages that the engine sends to the request's notify window.
enum : unsigned {
    MSG_SET_STATUS = 1302,  // lParam: the member's base name, valid for the call
    MSG_PROGRESS = 1304     // wParam: member data bytes read / 10240, low 16 bits; answer: cancel
};

// One node of the member-name filter: names use '/' as folder separator, compared without case.
struct FilterNode {
    FilterNode *next;  // none ends the list
    char name[1];      // NUL-terminated, held inside the node (allocated longer)
};

// What a caller asks of one run. The engine writes only `result`.
struct ExtractRequest {
    uint16_t crcMode;          // exactly 1: a CRC mismatch (or a member the decoder rejects) fails
    const char *archivePath;   // path of the archive file
    const char *outputFolder;  // none: test only (decode and check, write nothing)
    FilterNode *nameFilter;    // none: all members
    int32_t keepStoredPaths;   // non-zero: keep the folder part of stored names
    int32_t startOffset;       // byte offset at which the walk starts
    void *notifyWindow;        // owner of error boxes, receiver of the two messages (a HWND)
    int32_t result;            // EXTRACT_OK, EXTRACT_FAILED or EXTRACT_CANCELLED
    int32_t skipEmptyMembers;  // non-zero: members of uncompressed size 0 are skipped
    int32_t hasPassword;       // non-zero: `password` instead of the default password
    const char *password;      // read only when hasPassword is set
};

// The code page a text is in: folders are in the system's ANSI code page, stored member names in
// its OEM code page (a member's file name becomes ANSI only when its file is created).
enum CodePage { CODE_PAGE_ANSI, CODE_PAGE_OEM };

// Everything the engine needs from its platform. The Win32 binding uses the calls of the
// classic file and window API; the native binding uses POSIX files, standard error and a
// progress callback. Files are opaque handles; HOST_NO_FILE marks "none".
using HostFile = intptr_t;
constexpr HostFile HOST_NO_FILE = -1;

class ExtractHost {
public:

    // Archive input. openArchive denies write access to others; returns HOST_NO_FILE on failure.
    virtual HostFile openArchive(const char *path) = 0;
    // Returns the count read (short at the end of the file) or -1 on error.
    virtual long readFile(HostFile file, void *buffer, unsigned count) = 0;
    // origin 0 from the start, 1 from the current position; returns the new position or -1.
    virtual long seekFile(HostFile file, long offset, int origin) = 0;
    // Closes a file; false when the close reported an error (a network folder may report a failed
    // write only here: the member's data then did not all reach the disk).
    virtual bool closeFile(HostFile file) = 0;

    // Member output. createFile truncates an existing file; returns HOST_NO_FILE on failure.
    virtual HostFile createFile(const char *path) = 0;
    // Returns the count written or -1 on error.
    virtual long writeFile(HostFile file, const void *buffer, unsigned count) = 0;
    virtual void deleteFile(const char *path) = 0;
    // Sets the last-write time from a DOS date and time taken as local time; failures ignored.
    virtual void setFileTime(HostFile file, uint16_t dosDate, uint16_t dosTime) = 0;

    // Code-page conversions in place (identity where the platform has none).
    virtual void oemToAnsi(char *text) = 0;
    virtual void ansiToOem(char *text) = 0;
    // True when code begins a double-byte character in that code page of the system, so that the
    // byte after it (which may have a separator's code) belongs to the same character. Texts are
    // scanned character by character with it; false throughout where texts are single bytes.
    virtual bool isLeadByte(unsigned char code, CodePage page) = 0;

    // The message text of an engine message id (1030 to 1037); never null.
    virtual const char *messageText(int id) = 0;
    // Sends a message to the notify window and returns its answer.
    virtual long notify(void *window, unsigned message, uintptr_t wParam, const char *text) = 0;
    // Dispatches pending messages; returns the cancel flag. `memberStart`: the report made before
    // a member's file is created, where a cancel already waiting must be seen (creating the file
    // empties an earlier install's copy). At other reports a host may leave messages waiting for
    // a later one.
    virtual int pumpMessages(bool memberStart) = 0;
    // The engine's error box (owner the notify window, no caption of its own, OK only).
    virtual void showError(void *window, const char *text) = 0;

    // Heap for the run's buffers and the decoder's tables; null when refused.
    virtual void *allocate(size_t size) = 0;
    virtual void release(void *block) = 0;

    // True when the system keeps the SSE2 registers across thread switches, so that the engine
    // may use them where the processor has them (Windows 95 and NT 4.0 do not).
    virtual bool vectorRegistersKept() = 0;

    // A diagnostic line for whoever reads the program's standard error stream (the decoder's
    // note that a table could not be allocated); nothing where the program has none.
    virtual void writeDiagnostic(const char *text) = 0;

protected:
    // Hosts are never destroyed through this interface; a host of static storage then needs no
    // clean-up at exit.
    ~ExtractHost() = default;
};

// Binds the host that every later run uses. Must be called before the first run.
void bindExtractHost(ExtractHost *host);

// Runs the engine on a request. Returns 0 when a run is already in progress (the request is
// not touched); otherwise 1 once the run is over, with its outcome in request->result.
int runExtraction(ExtractRequest *request);
