// Raw DEFLATE streams from zlib (every level, strategy and flush style), libdeflate (levels 0 to
// 12) and zopfli, each wrapped in a one-member archive and decoded byte-exact by the engine.
#include <gtest/gtest.h>

#include <libdeflate.h>
#include <zlib.h>

#include "crosscheck_support.h"
#include "raw_deflate_zip.h"

namespace {

// Decodes a raw stream through the engine (in memory, crcMode 1) and checks the result.
void expectDecodes(const std::string &stream, const std::string &original)
{
    std::vector<std::string> outputs;
    EngineOutcome outcome = runEngineInMemory(wrapRawDeflate(stream, original), &outputs);
    EXPECT_EQ(outcome.result, EXTRACT_OK) << outcome.lastError;
    ASSERT_EQ(outputs.size(), 1u);
    EXPECT_EQ(outputs[0].size(), original.size());
    EXPECT_TRUE(outputs[0] == original) << "output differs";
}

// zlib raw deflate with the given settings; flushEvery > 0 flushes with flushKind that often.
std::string zlibDeflate(const std::string &input, int level, int strategy, int memLevel = 8, int windowBits = 15,
                        size_t flushEvery = 0, int flushKind = Z_NO_FLUSH)
{
    z_stream z = {};
    EXPECT_EQ(deflateInit2(&z, level, Z_DEFLATED, -windowBits, memLevel, strategy), Z_OK);
    std::string out;
    std::vector<unsigned char> buffer(65536);
    size_t at = 0;
    int status = Z_OK;
    while (status != Z_STREAM_END) {
        size_t piece = flushEvery ? std::min(flushEvery, input.size() - at) : input.size() - at;
        bool last = at + piece == input.size();
        z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(input.data() + at));
        z.avail_in = static_cast<uInt>(piece);
        at += piece;
        int flush = last ? Z_FINISH : (flushEvery ? flushKind : Z_NO_FLUSH);
        do {
            z.next_out = buffer.data();
            z.avail_out = static_cast<uInt>(buffer.size());
            status = deflate(&z, flush);
            EXPECT_NE(status, Z_STREAM_ERROR);
            out.append(reinterpret_cast<char *>(buffer.data()), buffer.size() - z.avail_out);
        } while (z.avail_out == 0 || (last && status != Z_STREAM_END));
        if (status == Z_STREAM_ERROR)
            break;
    }
    deflateEnd(&z);
    return out;
}

struct Strategy {
    const char *name;
    int value;
};

const Strategy QN_STRATEGIES[] = {
    {"default", Z_DEFAULT_STRATEGY}, {"filtered", Z_FILTERED}, {"huffman-only", Z_HUFFMAN_ONLY},
    {"rle", Z_RLE},                  {"fixed", Z_FIXED},
};

// zlib: every level 0 to 9 with every strategy, on every corpus file.
TEST(RawStreams, ZlibEveryLevelAndStrategy)
{
    for (const CorpusFile &file : corpus())
        for (const Strategy &strategy : QN_STRATEGIES)
            for (int level = 0; level <= 9; level++) {
                SCOPED_TRACE(file.name + " zlib level " + std::to_string(level) + " " + strategy.name);
                expectDecodes(zlibDeflate(file.bytes, level, strategy.value), file.bytes);
            }
}

// zlib block shapes: flushes mid-stream (empty stored blocks, empty fixed blocks, blocks cut
// anywhere), small windows and the smallest and largest memory levels (many or few blocks).
TEST(RawStreams, ZlibFlushesWindowsAndBlockSizes)
{
    struct Shape {
        const char *name;
        int level, memLevel, windowBits;
        size_t flushEvery;
        int flushKind;
    };
    const Shape shapes[] = {
        {"sync flush every 5000", 6, 8, 15, 5000, Z_SYNC_FLUSH},
        {"full flush every 4096", 9, 8, 15, 4096, Z_FULL_FLUSH},
        {"partial flush every 777", 6, 8, 15, 777, Z_PARTIAL_FLUSH},
        {"block flush every 1000", 1, 8, 15, 1000, Z_BLOCK},
        {"memLevel 1", 9, 1, 15, 0, Z_NO_FLUSH},
        {"memLevel 9", 9, 9, 15, 0, Z_NO_FLUSH},
        {"window 2^9", 9, 8, 9, 0, Z_NO_FLUSH},
        {"window 2^12", 6, 8, 12, 0, Z_NO_FLUSH},
    };
    for (const char *name : {"text.txt", "mixed.bin", "window.bin", "zeros.bin", "one.bin"})
        for (const Shape &shape : shapes) {
            SCOPED_TRACE(std::string(name) + " " + shape.name);
            const std::string &bytes = corpusFile(name).bytes;
            expectDecodes(zlibDeflate(bytes, shape.level, Z_DEFAULT_STRATEGY, shape.memLevel, shape.windowBits,
                                      shape.flushEvery, shape.flushKind),
                          bytes);
        }
}

// libdeflate: levels 0 (stored) to 12 (its slowest, strongest parser), on every corpus file.
TEST(RawStreams, LibdeflateEveryLevel)
{
    for (const CorpusFile &file : corpus())
        for (int level = 0; level <= 12; level++) {
            SCOPED_TRACE(file.name + " libdeflate level " + std::to_string(level));
            libdeflate_compressor *compressor = libdeflate_alloc_compressor(level);
            ASSERT_NE(compressor, nullptr);
            std::string stream(libdeflate_deflate_compress_bound(compressor, file.bytes.size()), '\0');
            size_t size = libdeflate_deflate_compress(compressor, file.bytes.data(), file.bytes.size(), &stream[0],
                                                      stream.size());
            libdeflate_free_compressor(compressor);
            ASSERT_GT(size, 0u);
            stream.resize(size);
            expectDecodes(stream, file.bytes);
        }
}

// zopfli --deflate: long optimal parses and many block splits (on the smaller files; it is slow).
TEST(RawStreams, Zopfli)
{
    TempFolder temp;
    struct Piece {
        const char *name;
        std::string bytes;
    };
    const Piece pieces[] = {
        {"text64k", corpusFile("text.txt").bytes.substr(0, 65536)},
        {"window", corpusFile("window.bin").bytes},
        {"program64k", corpusFile("program.bin").bytes.substr(0, 65536)},
        {"random20k", corpusFile("random.bin").bytes.substr(0, 20000)},
        {"zeros", corpusFile("zeros.bin").bytes.substr(0, 70000)},
        {"small", corpusFile("small.txt").bytes},
        {"one", corpusFile("one.bin").bytes},
        {"empty", ""},
    };
    for (const Piece &piece : pieces) {
        SCOPED_TRACE(std::string("zopfli ") + piece.name);
        std::string input = temp.at(piece.name);
        writeWholeFile(input, piece.bytes);
        ASSERT_EQ(runShell("zopfli --deflate --i5 -c " + shellQuote(input) + " > " + shellQuote(input + ".deflate")), 0);
        expectDecodes(readWholeFile(input + ".deflate"), piece.bytes);
    }
}

}  // namespace
