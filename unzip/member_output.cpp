// Member output: the member file, the input and output cursors, progress, CRC and file time.
#include <cstring>

#include "engine_internal.h"

// Creates the member file at memberName with its file-name part converted from the OEM to the
// ANSI code page (createdPath); an existing file is truncated. Failure: message 1030.
void createOutputFile()
{
    ExtractState &s = extractState;
    memcpy(s.createdPath, s.memberName, sizeof s.createdPath);
    char *name = s.createdPath + (baseName(s.memberName + s.storedPart) - s.memberName);
    s.host->oemToAnsi(name);
    // The conversion must not turn a safe name into one that leaves the folder.
    if (isSafeComponent(name, strlen(name)))
        s.outputFile = s.host->createFile(s.createdPath);
    if (s.outputFile == HOST_NO_FILE) {
        showEngineMessage(1030, s.memberName);
        abortRun(EXTRACT_FAILED);
    }
}

// Sends the member's base name to the notify window, then forces a progress report (and a
// cancel poll) before its file is created and any of its data is read.
void showStatus()
{
    ExtractState &s = extractState;
    char text[ENGINE_MAX_PATH];
    const char *base = baseName(s.memberName + s.storedPart);
    memcpy(text, base, strlen(base) + 1);
    s.host->notify(s.request->notifyWindow, MSG_SET_STATUS, 0, text);
    reportProgress(1, 0);
}

// Adds count to bytesRead; when forced (a member's first report) or a whole progress unit has
// passed since the last report, sends MSG_PROGRESS (the run's total in 10240-byte ticks, low 16
// bits) and asks the host for the cancel flag: at a member's first report the host dispatches
// the pending messages first, at the others it may leave them for a later report. A non-zero
// answer or the cancel flag ends the run with EXTRACT_CANCELLED.
void reportProgress(int force, uint32_t count)
{
    ExtractState &s = extractState;
    s.bytesRead += count;
    if (!force && s.bytesRead < s.lastReported + PROGRESS_UNIT)
        return;
    uintptr_t ticks = static_cast<uintptr_t>(s.bytesRead / PROGRESS_UNIT) & 0xFFFF;
    if (s.host->notify(s.request->notifyWindow, MSG_PROGRESS, ticks, nullptr) != 0)
        abortRun(EXTRACT_CANCELLED);
    if (pumpMessages(force))
        abortRun(EXTRACT_CANCELLED);
    s.lastReported = s.bytesRead;
}

// Dispatches the thread's pending messages (before a member's file, or as the host finds
// useful); returns the cancel flag.
int pumpMessages(int memberStart)
{
    return extractState.host->pumpMessages(memberStart != 0);
}

// Reads the next chunk of member data (at most CHUNK_SIZE bytes), reports it, and decrypts it
// when the member is encrypted. Returns the count, 0 when the member's data is used up.
uint32_t refillInput()
{
    ExtractState &s = extractState;
    if (s.dataLeft == 0) {
        s.inputLeft = 0;
        return 0;
    }
    uint32_t n = s.dataLeft < CHUNK_SIZE ? s.dataLeft : CHUNK_SIZE;
    readArchive(s.inputBuffer, n);
    reportProgress(0, n);
    s.dataLeft -= n;
    s.inputPos = s.inputBuffer;
    s.inputLeft = n;
    if (s.encrypted)
        decryptBuffer(s.inputBuffer, n);
    return n;
}

// Ends the run with 1036 unless written (what the write reported) is the whole pending block.
void checkWrite(long written)
{
    ExtractState &s = extractState;
    if (written >= 0 && static_cast<unsigned long>(written) == s.outputCount)
        return;
    showEngineMessage(1036, s.memberName);
    abortRun(EXTRACT_FAILED);
}

// Adds the pending output to the CRC, writes it (unless testing) and empties the buffer.
void flushOutput()
{
    ExtractState &s = extractState;
    s.crc = crc32Update(s.crc, s.outputBuffer, s.outputCount);
    if (!s.testOnly)
        checkWrite(s.host->writeFile(s.outputFile, s.outputBuffer, s.outputCount));
    s.outputCount = 0;
    s.outputPos = s.outputBuffer;
}

// Passes the first count bytes of slideWindow on as the member's next output, in blocks of
// CHUNK_SIZE. A test-only run has nowhere to write, so the bytes go straight into the CRC.
void flushWindow(unsigned count)
{
    ExtractState &s = extractState;
    const uint8_t *from = s.slideWindow;
    if (s.windowObserver)
        s.windowObserver(count);
    if (s.testOnly) {
        s.crc = crc32Update(s.crc, from, count);
        return;
    }
    while (count > 0) {
        unsigned k = CHUNK_SIZE - s.outputCount;
        if (k > count)
            k = count;
        memcpy(s.outputPos, from, k);
        s.outputPos += k;
        s.outputCount += k;
        from += k;
        count -= k;
        if (s.outputCount == CHUNK_SIZE)
            flushOutput();
    }
}

// Stamps the member file with the local header's DOS date and time (local time, last write).
void setMemberFileTime()
{
    ExtractState &s = extractState;
    s.host->setFileTime(s.outputFile, headerDate(), headerTime());
}

// Copies a stored member's data to the output as it comes.
static void copyStoredMember()
{
    ExtractState &s = extractState;
    while (s.inputLeft > 0 || refillInput() > 0) {
        if (s.testOnly) {
            s.crc = crc32Update(s.crc, s.inputPos, s.inputLeft);
            s.inputPos += s.inputLeft;
            s.inputLeft = 0;
            continue;
        }
        uint32_t k = CHUNK_SIZE - s.outputCount;
        if (k > s.inputLeft)
            k = s.inputLeft;
        memcpy(s.outputPos, s.inputPos, k);
        s.outputPos += k;
        s.outputCount += k;
        s.inputPos += k;
        s.inputLeft -= k;
        if (s.outputCount == CHUNK_SIZE)
            flushOutput();
    }
}

// Ends the run with message 1033 (computed and stored CRC) for a member found damaged.
[[noreturn]] static void failDamaged(uint32_t computed, uint32_t stored)
{
    ExtractState &s = extractState;
    showEngineMessage(1033, s.memberName, static_cast<unsigned long>(computed),
                      static_cast<unsigned long>(stored));
    abortRun(EXTRACT_FAILED);
}

// Refuses a member whose local header gives no data although it may have some: a deflated
// member (a deflate stream is never empty), or a member written to a stream whose descriptor
// does not directly follow its header as an empty member's would. The engine reads sizes from
// local headers only, so it would otherwise write an empty file and report success.
static void refuseMemberWithoutSizes()
{
    ExtractState &s = extractState;
    if (headerCompressedSize() != 0)
        return;
    if (headerMethod() == 8 || (s.hasDescriptor && !emptyDescriptorFollows()))
        failDamaged(0, headerCrc());
}

// Writes (or in a test-only run, checks) the member of the local header just read, reading
// exactly its data through the input cursor. Returns when the member is done; every failure
// ends the run. Nothing is created for a member of an unknown method or one cancelled at its
// first report. With crcMode 1 a member the decoder rejects fails like a CRC mismatch, a member
// whose CRC does not match is deleted, and a member whose header gives no data although it has
// some is refused before anything is created. With any other crcMode the file stays as written.
void extractMember()
{
    ExtractState &s = extractState;
    s.crc = 0xFFFFFFFF;
    s.inputLeft = 0;
    s.inputPos = s.inputBuffer;  // nothing of this member delivered yet
    s.outputCount = 0;
    s.outputPos = s.outputBuffer;
    uint16_t method = headerMethod();
    bool strict = s.request->crcMode == 1;
    if (strict)
        refuseMemberWithoutSizes();

    if (method != 0 && method != 8) {
        showEngineMessage(1032);
        abortRun(EXTRACT_FAILED);
    }
    // The status and its forced report poll for a cancel before the file is created: creating it
    // empties an earlier install's copy, which a cancel seen only afterwards would then delete.
    showStatus();
    if (!s.testOnly)
        createOutputFile();
    if (method == 0) {
        copyStoredMember();
    } else {
        int result = inflateMember();
        if (result != 0 && strict) {
            // The partly written member is deleted by the clean-up.
            failDamaged(~crc32Update(s.crc, s.outputBuffer, s.outputCount), headerCrc());
        }
    }

    if (s.outputCount > 0) {
        s.crc = crc32Update(s.crc, s.outputBuffer, s.outputCount);
        if (!s.testOnly)
            checkWrite(s.host->writeFile(s.outputFile, s.outputBuffer, s.outputCount));
    }

    // A damaged member never stays installed (it may have replaced a good copy): with crcMode 1
    // the run fails while the file is still open, so the clean-up closes and deletes it, as it
    // does a partly written one. Members finished before it stay.
    s.crc = ~s.crc;
    if (s.crc != headerCrc() && strict)
        failDamaged(s.crc, headerCrc());
    if (!s.testOnly) {
        setMemberFileTime();
        HostFile file = s.outputFile;
        s.outputFile = HOST_NO_FILE;  // closed below, whatever the close reports
        if (!s.host->closeFile(file)) {
            // The last of the data may not have reached the disk (a network folder reports a
            // failed write as late as this): a write error, and the file does not stay.
            showEngineMessage(1036, s.memberName);
            s.host->deleteFile(s.createdPath);
            abortRun(EXTRACT_FAILED);
        }
    }
    s.outputFile = HOST_NO_FILE;
}
