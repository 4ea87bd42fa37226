// libFuzzer target: whole engine runs on an in-memory archive, test-only and with output.
//
// Each input is run three ways: test-only with crcMode 1; with output (written nowhere, only
// counted) with crcMode 0, stored paths kept on odd sizes, a name filter on some and a cancel
// on some; and, for every
// third input, test-only with an allocator that fails early. After every run: exactly one
// message when the run failed, none otherwise, and nothing of the run still allocated.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "extract.h"
#include "host_native.h"

// The password that the seed corpus's encrypted archives use.
static const char *const FUZZ_PASSWORD = "fuzz-password";

// A name filter of two nodes, as a caller builds it: names held inside the nodes.
static FilterNode *makeFilter()
{
    static const char *const names[] = {"text.txt", "dir/sub/deep.txt"};
    FilterNode *list = nullptr;
    for (const char *name : names) {
        size_t length = std::strlen(name);
        FilterNode *node = static_cast<FilterNode *>(std::malloc(sizeof(FilterNode) + length));
        std::memcpy(node->name, name, length + 1);
        node->next = list;
        list = node;
    }
    return list;
}

static unsigned cancelAt;   // progress report at which the run is cancelled; 0: never
static unsigned reports;    // progress reports in this run

static int cancelOnReport(void *, unsigned)
{
    return cancelAt && ++reports >= cancelAt;
}

// Runs one request and checks the engine's promises.
static void runOnce(NativeHost &host, ExtractRequest &request)
{
    host.resetCounters();
    reports = 0;
    request.result = EXTRACT_OK;
    if (runExtraction(&request) != 1)
        std::abort();                                    // no run may be in progress here
    if (request.result == EXTRACT_FAILED && host.errorCount != 1)
        std::abort();                                    // one message per failed run
    if (request.result != EXTRACT_FAILED && host.errorCount != 0)
        std::abort();                                    // no message for success or cancel
    if (request.result != EXTRACT_OK && request.result != EXTRACT_FAILED &&
        request.result != EXTRACT_CANCELLED)
        std::abort();
    if (host.liveBlocks != 0)
        std::abort();                                    // the clean-up releases everything
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static NativeHost host;
    host.quiet = true;
    host.discardOutput = true;
    host.onProgress = cancelOnReport;
    host.setArchiveMemory(data, size);
    bindExtractHost(&host);

    ExtractRequest request = ExtractRequest();
    request.archivePath = "fuzz.zip";
    request.hasPassword = 1;
    request.password = FUZZ_PASSWORD;

    // Test only, strict CRC.
    request.crcMode = 1;
    host.failAfter = -1;
    cancelAt = 0;
    runOnce(host, request);

    // With output, lenient CRC (damaged members are written and the walk goes on).
    request.crcMode = 0;
    request.outputFolder = "out";
    request.keepStoredPaths = size & 1;
    request.skipEmptyMembers = (size >> 1) & 1;
    static FilterNode *filter = makeFilter();
    request.nameFilter = size % 5 == 0 ? filter : nullptr;
    cancelAt = size % 7 == 0 ? 1 + (size >> 3) % 4 : 0;
    runOnce(host, request);

    // Test only with an allocator that refuses after a few blocks: the buffers, the password
    // copy and the decoder's tables.
    if (size % 3 == 0) {
        request.crcMode = 1;
        request.outputFolder = nullptr;
        request.nameFilter = nullptr;
        cancelAt = 0;
        host.failAfter = size ? data[size - 1] % 8 : 0;
        runOnce(host, request);
        host.failAfter = -1;
    }
    host.clearArchiveMemory();
    return 0;
}
