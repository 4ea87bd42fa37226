// Memory use of a test-only run: fixed by the engine's buffers, whatever the archive's size.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>

#include <zlib.h>

#include "bench.h"
#include "host_native.h"

static const size_t BENCH_PIECE = 16u << 20;  // one member's uncompressed size

// Peak resident set of this process so far, in KiB.
static long peakRssKiB()
{
    struct rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// Writes a little-endian 16-bit field.
static void put16(FILE *file, uint16_t value)
{
    std::fputc(value & 0xFF, file);
    std::fputc(value >> 8, file);
}

// Writes a little-endian 32-bit field.
static void put32(FILE *file, uint32_t value)
{
    put16(file, static_cast<uint16_t>(value));
    put16(file, static_cast<uint16_t>(value >> 16));
}

// Appends one member: a local header and its data.
static void writeMember(FILE *file, unsigned index, uint16_t method, const std::string &data, uint32_t crc,
                        size_t size)
{
    char name[32];
    std::snprintf(name, sizeof name, "member%04u.bin", index);
    put32(file, 0x04034b50);
    put16(file, 20);
    put16(file, 0);
    put16(file, method);
    put16(file, 0);
    put16(file, 0x21);
    put32(file, crc);
    put32(file, static_cast<uint32_t>(data.size()));
    put32(file, static_cast<uint32_t>(size));
    put16(file, static_cast<uint16_t>(std::strlen(name)));
    put16(file, 0);
    std::fwrite(name, 1, std::strlen(name), file);
    std::fwrite(data.data(), 1, data.size(), file);
}

// Writes an archive of at least minSize bytes: every eighth member deflated text, the others
// stored random bytes, each 16 MiB uncompressed; pieceSize overrides the member size.
static bool writeArchive(const std::string &path, uint64_t minSize, size_t pieceSize)
{
    FILE *file = std::fopen(path.c_str(), "wb");
    if (!file)
        return false;
    std::vector<BenchCorpus> corpora = makeCorpora(pieceSize);
    const std::string &text = corpora[0].bytes, &random = corpora[2].bytes;
    std::string deflated = zlibCompress(text, 6);
    uint32_t textCrc = static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef *>(text.data()),
                                                   static_cast<uInt>(text.size())));
    uint32_t randomCrc = static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef *>(random.data()),
                                                     static_cast<uInt>(random.size())));
    uint64_t written = 0;
    for (unsigned i = 0; written < minSize; i++) {
        if (i % 8 == 0) {
            writeMember(file, i, 8, deflated, textCrc, text.size());
            written += 30 + 14 + deflated.size();
        } else {
            writeMember(file, i, 0, random, randomCrc, random.size());
            written += 30 + 14 + random.size();
        }
    }
    put32(file, 0x06054b50);
    for (int i = 0; i < 18; i++)
        std::fputc(0, file);
    return std::fclose(file) == 0;
}

// Child side: a test-only run on an archive file; prints peak RSS before and after and the
// engine's own peak heap use.
int measureArchive(const char *path)
{
    long before = peakRssKiB();
    NativeHost host;
    host.quiet = true;
    bindExtractHost(&host);
    ExtractRequest request = ExtractRequest();
    request.crcMode = 1;
    request.archivePath = path;
    auto start = std::chrono::steady_clock::now();
    int ran = runExtraction(&request);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("result %d, %.1f s, peak RSS %ld KiB before the run and %ld KiB after, engine heap peak %zu bytes\n",
                ran == 1 ? request.result : -1, seconds, before, peakRssKiB(), host.peakBytes);
    return ran == 1 && request.result == EXTRACT_OK ? 0 : 1;
}

// Measures a small and a 1 GiB archive in child processes and deletes both afterwards.
void benchMemory(const std::string &self, const std::string &folder)
{
    std::printf("Memory of a test-only run (child process per archive; RSS via getrusage)\n");
    struct Case {
        const char *name;
        uint64_t minSize;
        size_t piece;
    } cases[] = {{"qn-bench-small.zip", 1, 1u << 20}, {"qn-bench-1gib.zip", 1ull << 30, BENCH_PIECE}};
    for (const Case &c : cases) {
        std::string path = folder + "/" + c.name;
        if (!writeArchive(path, c.minSize, c.piece)) {
            std::printf("%s: cannot write the archive\n", path.c_str());
            std::remove(path.c_str());
            continue;
        }
        FILE *file = std::fopen(path.c_str(), "rb");
        long long size = 0;
        if (file) {
            std::fseek(file, 0, SEEK_END);
            size = std::ftell(file);
            std::fclose(file);
        }
        std::printf("%-20s %12lld bytes: ", c.name, size);
        std::fflush(stdout);
        std::string command = "'" + self + "' --measure '" + path + "'";
        int status = std::system(command.c_str());
        if (status != 0)
            std::printf("(the run failed)\n");
        std::remove(path.c_str());
    }
    std::printf("\n");
}
