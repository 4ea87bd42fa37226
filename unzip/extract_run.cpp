// The engine's entry point, its single clean-up, and the error model every part reports through.
#include <cstdarg>
#include "format_text.h"
#include <cstring>

#include "build_settings.h"
#include "engine_internal.h"

ExtractState extractState;
const char *defaultPassword = QN_DEFAULT_PASSWORD;

void bindExtractHost(ExtractHost *host)
{
    extractState.host = host;
}

// Allocates size bytes through the host; none when refused.
void *engineAllocate(size_t size)
{
    return extractState.host->allocate(size);
}

// Releases a block of engineAllocate; none is allowed.
void engineRelease(void *block)
{
    if (block)
        extractState.host->release(block);
}

// Ends the run: control goes straight back to runExtraction, which stores result and cleans up.
// Shows nothing; the caller has already shown its message, if any. The unwind is the compiler's
// own (no run-time library), which runs no destructors: the frames between hold nothing that
// needs one, every resource of the run is in extractState for the clean-up.
void abortRun(int result)
{
    extractState.unwindResult = result;
    __builtin_longjmp(extractState.unwindPoint, 1);
}

// Shows text in the engine's box: owner the notify window, no caption of its own, OK only.
void showEngineError(const char *text)
{
    ExtractState &s = extractState;
    s.host->showError(s.request->notifyWindow, text);
}

// Formats message id with the arguments its text asks for into messageText and shows it. The
// engine's own paths always fit whole; only an archive path longer than any the engine opens
// (message 1037 names it as the caller gave it) is cut at the end of the text.
void showEngineMessage(int id, ...)
{
    ExtractState &s = extractState;
    const char *format = s.host->messageText(id);
    va_list args;
    va_start(args, id);
    formatTextV(s.messageText, sizeof s.messageText, format ? format : "", args);
    va_end(args);
    showEngineError(s.messageText);
}

// The one report for a short read of the archive: message 1037 with the path as the caller gave
// it, then the run ends with EXTRACT_FAILED. Does not return.
void failRead()
{
    showEngineMessage(1037, extractState.request->archivePath);
    abortRun(EXTRACT_FAILED);
}

// Reads exactly count bytes of the archive at its position; anything less goes to failRead.
void readArchive(void *buffer, unsigned count)
{
    ExtractState &s = extractState;
    if (s.host->readFile(s.archiveFile, buffer, count) != static_cast<long>(count))
        failRead();
}

// Seeks in the archive (origin 0 from the start, 1 from the position); new position or -1.
long seekArchive(long offset, int origin)
{
    ExtractState &s = extractState;
    return s.host->seekFile(s.archiveFile, offset, origin);
}

// Moves forward by count bytes over what the walk does not read (names' extra fields, comments,
// skipped members, descriptors); unchecked, as a skip past the end shows as a short read at the
// next signature. A seek's offset may hold only 31 bits (a long of the i686 program), so a larger
// stored size is skipped in two steps rather than read as a step back. Nothing to skip asks
// nothing of the host: most records have no extra field and no comment, and each seek is a call
// to the system.
void skipArchive(uint32_t count)
{
    const uint32_t longestStep = 0x7FFFFFFF;
    while (count > 0) {
        uint32_t step = count < longestStep ? count : longestStep;
        seekArchive(static_cast<long>(step), 1);
        count -= step;
    }
}

// Opens archiveName for reading, denying write access to others, and seeks to startOffset
// (unchecked: an offset past the end shows as a short read at the first signature).
void openArchive()
{
    ExtractState &s = extractState;
    s.archiveFile = s.host->openArchive(s.archiveName);
    if (s.archiveFile == HOST_NO_FILE) {
        s.host->ansiToOem(s.archiveName);
        showEngineMessage(1031, s.archiveName);
        abortRun(EXTRACT_FAILED);
    }
    seekArchive(s.request->startOffset, 0);
}

// The body of a run: takes the request's password, opens the archive, walks it, closes it.
void processArchive()
{
    ExtractState &s = extractState;
    if (s.request->hasPassword) {
        const char *password = s.request->password ? s.request->password : "";
        size_t length = strlen(password);
        s.currentPassword = static_cast<char *>(engineAllocate(length + 1));
        if (!s.currentPassword) {
            showEngineMessage(1035);
            abortRun(EXTRACT_FAILED);
        }
        memcpy(s.currentPassword, password, length + 1);
    }
    openArchive();
    walkArchive();
    s.host->closeFile(s.archiveFile);
    s.archiveFile = HOST_NO_FILE;
}

// Allocates the run's three buffers; on a refusal shows 1035 and ends the run.
static void allocateBuffers()
{
    ExtractState &s = extractState;
    s.slideWindow = static_cast<uint8_t *>(engineAllocate(WINDOW_ALLOC));
    if (s.slideWindow) {
        memset(s.slideWindow, 0, WINDOW_ALLOC);
        s.inputBuffer = static_cast<uint8_t *>(engineAllocate(IO_BUFFER_SIZE));
        s.outputBuffer = static_cast<uint8_t *>(engineAllocate(IO_BUFFER_SIZE));
    }
    if (!s.slideWindow || !s.inputBuffer || !s.outputBuffer) {
        showEngineMessage(1035);
        s.busy = 0;
        abortRun(EXTRACT_FAILED);
    }
}

// The clean-up after every run, complete or unwound: closes the archive, closes and deletes a
// partly written member, releases every buffer and table the state records.
static void cleanUp()
{
    ExtractState &s = extractState;
    if (s.archiveFile != HOST_NO_FILE) {
        s.host->closeFile(s.archiveFile);
        s.archiveFile = HOST_NO_FILE;
    }
    if (s.outputFile != HOST_NO_FILE) {
        s.host->closeFile(s.outputFile);
        s.outputFile = HOST_NO_FILE;
        s.host->deleteFile(s.createdPath);
    }
    for (CodeEntry *&table : s.heldTables) {
        freeCodeTable(table);
        table = nullptr;
    }
    engineRelease(s.slideWindow);
    engineRelease(s.inputBuffer);
    engineRelease(s.outputBuffer);
    engineRelease(s.currentPassword);
    s.slideWindow = s.inputBuffer = s.outputBuffer = nullptr;
    s.currentPassword = nullptr;
    s.busy = 0;
}

int runUnwinding(void (*body)(void *context), void *context)
{
    ExtractState &s = extractState;
    if (__builtin_setjmp(s.unwindPoint) == 0) {
        body(context);
        return 0;
    }
    return s.unwindResult;  // abortRun came back here, the frames of the run dropped
}

// The run itself, from the archive's path to its end; errors leave through abortRun.
static void runRequest(void *context)
{
    ExtractState &s = extractState;
    ExtractRequest *request = static_cast<ExtractRequest *>(context);
    // The engine's copy of the path; a path that does not fit (with ".ZIP") cannot be opened.
    const char *path = request->archivePath ? request->archivePath : "";
    size_t length = strlen(path);
    bool hasStop = strchr(path, '.') != nullptr;
    if (length + (hasStop ? 0 : 4) >= sizeof s.archiveName) {
        formatText(s.archiveName, sizeof s.archiveName, "%s", path);
        s.host->ansiToOem(s.archiveName);
        showEngineMessage(1031, s.archiveName);
        abortRun(EXTRACT_FAILED);
    }
    memcpy(s.archiveName, path, length + 1);
    if (!hasStop)
        memcpy(s.archiveName + length, ".ZIP", 5);

    allocateBuffers();
    processArchive();
}

// Runs the engine on a request. Returns 0 when a run is already in progress (nothing of it or
// of the request is touched); otherwise 1 once the run is over, whatever its outcome, which
// stands in request->result (written only when the run unwinds).
int runExtraction(ExtractRequest *request)
{
    ExtractState &s = extractState;
    if (s.busy)
        return 0;
    s.archiveFile = HOST_NO_FILE;
    s.outputFile = HOST_NO_FILE;
    s.busy = 1;
    s.request = request;
    s.testOnly = request->outputFolder == nullptr;
    s.currentPassword = nullptr;
    for (CodeEntry *&table : s.heldTables)
        table = nullptr;
    s.inputBuffer = s.outputBuffer = s.slideWindow = nullptr;
    s.bytesRead = s.lastReported = 0;
    s.hasDescriptor = 0;
    s.inputByte = 0;

    int result = runUnwinding(runRequest, request);
    if (result != 0)
        request->result = result;
    cleanUp();
    return 1;
}

// The password in force for the run: the request's copy, else the built-in default; none when
// neither holds a text.
const char *passwordInForce()
{
    ExtractState &s = extractState;
    if (s.currentPassword)
        return s.currentPassword;
    return defaultPassword && defaultPassword[0] ? defaultPassword : nullptr;
}
