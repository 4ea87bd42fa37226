// CRC-32 micro-benchmark: the engine's crc32Update and its portable loop against zlib's crc32
// and libdeflate's.
#include <algorithm>
#include <cstdio>
#include <random>
#include <string>

#include <libdeflate.h>
#include <zlib.h>

#include "bench.h"
#include "engine_internal.h"

// The bytes and the piece size each routine is fed with.
struct CrcRun {
    const std::string *bytes;
    size_t piece;
    uint32_t crc;
};

// The engine's CRC-32 over the bytes, piece by piece.
static void engineCrc(void *context)
{
    CrcRun *run = static_cast<CrcRun *>(context);
    uint32_t crc = 0xFFFFFFFF;
    const uint8_t *at = reinterpret_cast<const uint8_t *>(run->bytes->data());
    for (size_t done = 0; done < run->bytes->size(); done += run->piece)
        crc = crc32Update(crc, at + done, std::min(run->piece, run->bytes->size() - done));
    run->crc = ~crc;
}

// The engine's portable loop alone (what runs without carry-less multiplication), same pieces.
static void portableCrc(void *context)
{
    CrcRun *run = static_cast<CrcRun *>(context);
    uint32_t crc = 0xFFFFFFFF;
    const uint8_t *at = reinterpret_cast<const uint8_t *>(run->bytes->data());
    for (size_t done = 0; done < run->bytes->size(); done += run->piece)
        crc = crc32Portable(crc, at + done, std::min(run->piece, run->bytes->size() - done));
    run->crc = ~crc;
}

// zlib's crc32 over the same pieces.
static void zlibCrc(void *context)
{
    CrcRun *run = static_cast<CrcRun *>(context);
    uLong crc = crc32(0, Z_NULL, 0);
    const Bytef *at = reinterpret_cast<const Bytef *>(run->bytes->data());
    for (size_t done = 0; done < run->bytes->size(); done += run->piece)
        crc = crc32(crc, at + done, static_cast<uInt>(std::min(run->piece, run->bytes->size() - done)));
    run->crc = static_cast<uint32_t>(crc);
}

// libdeflate's crc32 over the same pieces.
static void libdeflateCrc(void *context)
{
    CrcRun *run = static_cast<CrcRun *>(context);
    uint32_t crc = 0;
    const char *at = run->bytes->data();
    for (size_t done = 0; done < run->bytes->size(); done += run->piece)
        crc = libdeflate_crc32(crc, at + done, std::min(run->piece, run->bytes->size() - done));
    run->crc = crc;
}

// Prints the CRC-32 table: three piece sizes, the engine (folding where the processor has it),
// its portable loop, zlib and libdeflate, and the ratios to zlib and libdeflate.
void benchCrc(size_t size, double minSeconds)
{
    std::string bytes(size, '\0');
    std::mt19937 random(3);
    for (char &c : bytes)
        c = static_cast<char>(random());
    std::printf("CRC-32, MB per second over %zu MiB (best of repeated runs)\n", size >> 20);
    std::printf("%-8s %10s %10s %10s %10s %9s %9s %9s\n", "piece", "engine", "portable", "zlib", "libdeflate",
                "eng/zlib", "eng/ldef", "port/zlib");
    for (size_t piece : {size_t(0x7000), size_t(4096), size_t(64)}) {
        CrcRun run = {&bytes, piece, 0};
        double engine = megabytesPerSecond(size, bestSeconds(minSeconds, engineCrc, &run));
        uint32_t engineValue = run.crc;
        double portable = megabytesPerSecond(size, bestSeconds(minSeconds, portableCrc, &run));
        uint32_t portableValue = run.crc;
        double zlib = megabytesPerSecond(size, bestSeconds(minSeconds, zlibCrc, &run));
        uint32_t zlibValue = run.crc;
        double ldef = megabytesPerSecond(size, bestSeconds(minSeconds, libdeflateCrc, &run));
        bool agree = engineValue == zlibValue && portableValue == zlibValue && zlibValue == run.crc;
        std::printf("%-8zu %10.1f %10.1f %10.1f %10.1f %8.2fx %8.2fx %8.2fx%s\n", piece, engine, portable, zlib,
                    ldef, engine / zlib, engine / ldef, portable / zlib, agree ? "" : "  (VALUES DIFFER)");
    }
    std::printf("\n");
}
