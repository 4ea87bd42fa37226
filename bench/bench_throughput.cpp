// Test-only throughput of the engine (inflate and CRC-32) against zlib and libdeflate.
#include <algorithm>
#include <cstdio>
#include <vector>

#include <libdeflate.h>
#include <zlib.h>

#include "bench.h"
#include "engine_internal.h"
#include "host_native.h"

// One member to decode, in the forms the three decoders take.
struct Member {
    const std::string *original;
    std::string stream;   // raw DEFLATE
    std::string archive;  // the stream as a one-member archive, for the engine
    uint32_t crc;         // of the original
    uint32_t seen;        // CRC the last run computed
    bool ok;
    std::vector<unsigned char> output;  // libdeflate's whole-output buffer
    libdeflate_decompressor *decompressor;
};

// The engine: a whole test-only run (walk, input chunks, inflate, CRC) on the archive in memory.
static void runEngine(void *context)
{
    static NativeHost host;
    Member *member = static_cast<Member *>(context);
    host.quiet = true;
    host.setArchiveMemory(member->archive.data(), member->archive.size());
    bindExtractHost(&host);
    ExtractRequest request = ExtractRequest();
    request.crcMode = 1;
    request.archivePath = "bench.zip";
    member->ok = runExtraction(&request) == 1 && request.result == EXTRACT_OK;
    host.clearArchiveMemory();
}

// zlib: raw inflate into 32 KiB output pieces, as the engine's window works, plus crc32.
static void runZlib(void *context)
{
    Member *member = static_cast<Member *>(context);
    static unsigned char piece[32768];
    z_stream z = {};
    inflateInit2(&z, -15);
    z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(member->stream.data()));
    z.avail_in = static_cast<uInt>(member->stream.size());
    uLong crc = crc32(0, Z_NULL, 0);
    int status;
    do {
        z.next_out = piece;
        z.avail_out = sizeof piece;
        status = inflate(&z, Z_NO_FLUSH);
        crc = crc32(crc, piece, static_cast<uInt>(sizeof piece - z.avail_out));
    } while (status == Z_OK);
    inflateEnd(&z);
    member->seen = static_cast<uint32_t>(crc);
    member->ok = status == Z_STREAM_END && member->seen == member->crc;
}

// libdeflate: whole-buffer decompression (its interface) plus libdeflate_crc32.
static void runLibdeflate(void *context)
{
    Member *member = static_cast<Member *>(context);
    size_t actual = 0;
    enum libdeflate_result result =
        libdeflate_deflate_decompress(member->decompressor, member->stream.data(), member->stream.size(),
                                      member->output.data(), member->output.size(), &actual);
    member->seen = libdeflate_crc32(0, member->output.data(), actual);
    member->ok = result == LIBDEFLATE_SUCCESS && member->seen == member->crc;
}

// The median of a few figures.
static double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Prints the throughput table: each corpus at zlib levels 1, 6 and 9, the three decoders. Each
// round measures the three in turn on the same member; the table gives the medians of the
// rounds, the ratios as the medians of each round's ratio.
void benchThroughput(const std::vector<BenchCorpus> &corpora, double minSeconds, int rounds)
{
    std::printf("Test-only throughput, MB of output per processor second (medians of %d round%s, each the best\n"
                "of repeated runs); the engine's bit buffer: %u bits\n",
                rounds, rounds == 1 ? "" : "s", static_cast<unsigned>(sizeof(BitWord) * 8));
    std::printf("%-15s %5s %6s %10s %10s %10s %9s %9s\n", "corpus", "level", "ratio", "engine", "zlib", "libdeflate",
                "eng/zlib", "eng/ldef");
    libdeflate_decompressor *decompressor = libdeflate_alloc_decompressor();
    for (const BenchCorpus &corpus : corpora) {
        for (int level : {1, 6, 9}) {
            Member member;
            member.original = &corpus.bytes;
            member.stream = zlibCompress(corpus.bytes, level);
            member.archive = wrapRawDeflate(member.stream, corpus.bytes);
            member.crc = static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef *>(corpus.bytes.data()),
                                                     static_cast<uInt>(corpus.bytes.size())));
            member.output.resize(corpus.bytes.size());
            member.decompressor = decompressor;
            size_t size = corpus.bytes.size();
            std::vector<double> engine, zlib, ldef, perZlib, perLdef;
            bool ok = true;
            for (int round = 0; round < rounds; round++) {
                engine.push_back(megabytesPerSecond(size, bestSeconds(minSeconds, runEngine, &member, true)));
                ok = ok && member.ok;
                zlib.push_back(megabytesPerSecond(size, bestSeconds(minSeconds, runZlib, &member, true)));
                ok = ok && member.ok;
                ldef.push_back(megabytesPerSecond(size, bestSeconds(minSeconds, runLibdeflate, &member, true)));
                ok = ok && member.ok;
                perZlib.push_back(engine.back() / zlib.back());
                perLdef.push_back(engine.back() / ldef.back());
            }
            std::printf("%-15s %5d %5.1f%% %10.1f %10.1f %10.1f %8.2fx %8.2fx%s\n", corpus.name.c_str(), level,
                        100.0 * member.stream.size() / size, median(engine), median(zlib), median(ldef),
                        median(perZlib), median(perLdef), ok ? "" : "  (A DECODER FAILED)");
            std::fflush(stdout);
        }
    }
    libdeflate_free_decompressor(decompressor);
    std::printf("\n");
}
