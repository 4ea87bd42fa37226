// libFuzzer target: the inflate decoder alone, checked against zlib's inflate.
//
// The input is one member's DEFLATE data. The decoder runs as it does inside a run (input
// cursor, window, output blocks) with the output captured, on each build of the decoder the
// target has (the BMI2 build where the processor has it, and the portable one): both must give
// the same result and bytes. Then: nothing of the decoder stays allocated whatever the result;
// and zlib is the oracle: when zlib decodes the stream to its end, the decoder must succeed with
// the same bytes; when zlib finds the stream cut short, the decoder must not report success (it
// would have decoded filler past the data); when zlib meets a code no symbol owns, or a symbol the
// format forbids, the decoder must fail too. The window starts zeroed and this decoder reads it
// as left, so zlib is given 32 KiB of zeros as its dictionary: a copy from before the member's
// first byte yields zeros in both.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include <zlib.h>

#include "engine_internal.h"
#include "host_native.h"

// The native host with member output kept in memory.
class CaptureHost : public NativeHost {
public:
    std::string output;
    HostFile handle() const { return reinterpret_cast<HostFile>(this); }
    long writeFile(HostFile file, const void *buffer, unsigned count) override
    {
        if (file != handle())
            return NativeHost::writeFile(file, buffer, count);
        output.append(static_cast<const char *>(buffer), count);
        return count;
    }
};

static const size_t FUZZ_ZLIB_LIMIT = 64u << 20;  // zlib output beyond this is not compared

// zlib's reading of a raw stream: 1 complete, 0 cut short, -2 an invalid code, -1 otherwise
// invalid or too large.
static int zlibInflate(const uint8_t *data, size_t size, std::string *out)
{
    z_stream z = {};
    static const unsigned char zeros[32768] = {};
    if (inflateInit2(&z, -15) != Z_OK || inflateSetDictionary(&z, zeros, sizeof zeros) != Z_OK)
        std::abort();
    z.next_in = const_cast<Bytef *>(data);
    z.avail_in = static_cast<uInt>(size);
    unsigned char buffer[65536];
    int status;
    do {
        z.next_out = buffer;
        z.avail_out = sizeof buffer;
        status = inflate(&z, Z_NO_FLUSH);
        out->append(reinterpret_cast<char *>(buffer), sizeof buffer - z.avail_out);
    } while (status == Z_OK && out->size() < FUZZ_ZLIB_LIMIT && (z.avail_in > 0 || z.avail_out == 0));
    bool invalidCode = status == Z_DATA_ERROR && z.msg &&
                       (std::strcmp(z.msg, "invalid literal/length code") == 0 ||
                        std::strcmp(z.msg, "invalid distance code") == 0);
    inflateEnd(&z);
    if (invalidCode)
        return -2;
    if (status == Z_STREAM_END)
        return 1;
    if ((status == Z_OK || status == Z_BUF_ERROR) && z.avail_in == 0 && out->size() < FUZZ_ZLIB_LIMIT)
        return 0;
    return -1;
}

// One decode of the input on the build `bmi2` chooses; the output is left in host.output.
// Returns the decoder's result.
static CaptureHost host;

static int decodeOnce(const uint8_t *data, size_t size, bool bmi2, long failAfter)
{
    static uint8_t *window = static_cast<uint8_t *>(std::malloc(WINDOW_ALLOC));
    static uint8_t *outputBuffer = static_cast<uint8_t *>(std::malloc(IO_BUFFER_SIZE));
    static uint8_t *inputBuffer = static_cast<uint8_t *>(std::malloc(IO_BUFFER_SIZE));
    static ExtractRequest request;
    host.quiet = true;
    host.output.clear();
    host.resetCounters();
    host.failAfter = failAfter;
    bindExtractHost(&host);
    inflateBmi2Chosen(bmi2);

    // The state of a member being extracted, as extractMember leaves it for the decoder.
    ExtractState &s = extractState;
    std::memset(window, 0, WINDOW_ALLOC);
    request = ExtractRequest();
    request.crcMode = 1;
    s.request = &request;
    s.testOnly = 0;
    s.slideWindow = window;
    s.outputBuffer = outputBuffer;
    s.outputPos = outputBuffer;
    s.outputCount = 0;
    s.outputFile = host.handle();
    s.crc = 0xFFFFFFFF;
    // The member's data is read through the input cursor in chunks, as from an archive file.
    host.setArchiveMemory(data, size);
    s.archiveFile = host.openArchive("fuzz.deflate");
    s.inputBuffer = inputBuffer;
    s.inputPos = inputBuffer;
    s.inputLeft = 0;
    s.dataLeft = static_cast<uint32_t>(size);
    s.bytesRead = 0;
    s.lastReported = 0;
    s.encrypted = 0;

    int result = -1;
    auto body = [](void *context) {
        *static_cast<int *>(context) = inflateMember();
        flushOutput();
    };
    if (runUnwinding(body, &result) != 0)
        std::abort();  // nothing behind nextByte and flushWindow can fail here
    host.closeFile(s.archiveFile);
    host.clearArchiveMemory();
    s.archiveFile = HOST_NO_FILE;
    s.outputFile = HOST_NO_FILE;
    s.inputBuffer = nullptr;
    s.slideWindow = nullptr;
    s.outputBuffer = nullptr;
    if (host.liveBlocks != 0)
        std::abort();  // every table released, whatever the result
    if (result < 0 || result > 3)
        std::abort();
    return result;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // Every fifth input runs with an allocator that refuses the decoder's tables early.
    long failAfter = size % 5 == 0 && size ? data[0] % 6 : -1;
    static const bool bmi2 = inflateBmi2Chosen();
    int result = decodeOnce(data, size, bmi2, failAfter);
    std::string output;
    output.swap(host.output);
    if (bmi2) {
        // The portable build on the same input: the same result and the same bytes.
        if (decodeOnce(data, size, false, failAfter) != result || host.output != output)
            std::abort();
    }
    if (failAfter >= 0)
        return 0;

    std::string reference;
    int zlib = zlibInflate(data, size, &reference);
    if (zlib == 1 && (result != 0 || output != reference))
        std::abort();  // a stream zlib decodes must decode the same here
    if (zlib == 0 && result == 0)
        std::abort();  // success on a stream cut short means filler was decoded
    if (zlib == -2 && result == 0)
        std::abort();  // an invalid code decoded as something
    return 0;
}
