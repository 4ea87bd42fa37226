// The engine's native host: POSIX files, standard error, a progress callback and a test allocator.
#pragma once

#include <csignal>
#include <cstddef>
#include <cstdint>

#include "extract.h"

// NativeHost serves qndist, the native tests, the fuzz targets and the benchmarks.
//
// Use: create one, set the public fields you need, bindExtractHost(&host), runExtraction(...).
// The notify window of the request is not looked at; every status and progress report goes to
// the callbacks below instead. All fields may be changed between runs.
//
// Paths: the engine composes output paths with backslashes (the archive's own separator and the
// setup's); this host turns every backslash into a slash before it calls the file system, so
// a run with kept stored paths writes below the output folder as the archive lays it out.
// Folders are never created (the engine does not ask for them).
class NativeHost : public ExtractHost {
public:
    NativeHost();
    virtual ~NativeHost();

    // --- Reports -------------------------------------------------------------------------------
    // MSG_SET_STATUS: the member's base name, once per extracted (or tested) member.
    void (*onStatus)(void *context, const char *name) = nullptr;
    // MSG_PROGRESS: ticks = member data bytes read in this run / 10240, low 16 bits. A non-zero
    // answer cancels the run (result EXTRACT_CANCELLED), as the setup's progress window does.
    int (*onProgress)(void *context, unsigned ticks) = nullptr;
    void *callbackContext = nullptr;  // passed to both callbacks

    // Cancel flag polled at every progress report (a Ctrl-C handler sets it); none: never.
    const volatile std::sig_atomic_t *cancelFlag = nullptr;

    // --- Error box -----------------------------------------------------------------------------
    bool quiet = false;          // true: the engine's error text is not written to standard error
    char lastError[1024] = {};   // the last error text shown, cut to fit (for callers and tests)
    int errorCount = 0;          // error texts shown since construction (or the last reset)

    // --- Allocator -------------------------------------------------------------------------------
    long failAfter = -1;         // >= 0: refuse every allocation after this many have succeeded
    long allocations = 0;        // allocations granted so far
    long liveBlocks = 0;         // blocks granted and not yet released (0 after every run)
    size_t liveBytes = 0;        // bytes in those blocks
    size_t peakBytes = 0;        // highest liveBytes seen (the engine's fixed memory use)

    // --- In-memory archive (fuzzing, tests) ----------------------------------------------------
    // When set, openArchive ignores the path and reads these bytes instead (never written,
    // owned by the caller, which keeps them alive during the run). clearArchiveMemory returns
    // to files.
    void setArchiveMemory(const void *data, size_t size);
    void clearArchiveMemory();

    // --- Discarded output (fuzzing, benchmarks of runs with output) ----------------------------
    // true: member files are neither created nor deleted; writes succeed and are only counted.
    bool discardOutput = false;
    uint64_t bytesDiscarded = 0;

    // Clears the report counters (lastError, errorCount, allocations, peakBytes, bytesDiscarded).
    void resetCounters();

    // --- ExtractHost ---------------------------------------------------------------------------
    HostFile openArchive(const char *path) override;
    long readFile(HostFile file, void *buffer, unsigned count) override;
    long seekFile(HostFile file, long offset, int origin) override;
    bool closeFile(HostFile file) override;
    HostFile createFile(const char *path) override;
    long writeFile(HostFile file, const void *buffer, unsigned count) override;
    void deleteFile(const char *path) override;
    void setFileTime(HostFile file, uint16_t dosDate, uint16_t dosTime) override;
    void oemToAnsi(char *text) override;
    void ansiToOem(char *text) override;
    bool isLeadByte(unsigned char code, CodePage page) override;
    const char *messageText(int id) override;
    long notify(void *window, unsigned message, uintptr_t wParam, const char *text) override;
    int pumpMessages(bool memberStart) override;
    void showError(void *window, const char *text) override;
    void *allocate(size_t size) override;
    void release(void *block) override;
    bool vectorRegistersKept() override;
    void writeDiagnostic(const char *text) override;

private:
    bool toPosixPath(const char *path, char *buffer, size_t size);

    const unsigned char *memoryData = nullptr;  // in-memory archive, or none
    size_t memorySize = 0;
    long memoryPos = 0;                         // read position in the in-memory archive
};
