// Shared parts of the engine benchmarks: corpora, compressed members, timing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "raw_deflate_zip.h"

// One corpus: a name and its bytes.
struct BenchCorpus {
    std::string name;
    std::string bytes;
};

// Makes the text, executable and incompressible corpora of the given size each.
std::vector<BenchCorpus> makeCorpora(size_t size);

// zlib raw deflate of bytes at a level.
std::string zlibCompress(const std::string &bytes, int level);


// Seconds of the fastest of repeated runs of work; runs at least 3 times and until the
// total passes minSeconds. By the clock, or in this thread's processor time.
double bestSeconds(double minSeconds, void (*work)(void *), void *context, bool processorTime = false);

// MB (10^6 bytes) per second.
inline double megabytesPerSecond(size_t bytes, double seconds)
{
    return seconds > 0 ? bytes / seconds / 1e6 : 0;
}

// The three parts of the benchmark; each prints its table.
// Throughput against zlib and libdeflate, medians of rounds.
void benchThroughput(const std::vector<BenchCorpus> &corpora, double minSeconds, int rounds);
void benchCrc(size_t size, double minSeconds);
// SHA-256 of the catalogue: portable routine, SHA extensions and OpenSSL.
void benchSha256(size_t size, double minSeconds);
// Builds a 1 GiB archive in folder, measures a test-only run on it and on a small archive in
// child processes (peak RSS), and deletes it. self is this program's path.
void benchMemory(const std::string &self, const std::string &folder);
// Child side: runs the engine test-only on an archive file and prints its peak memory.
int measureArchive(const char *path);
