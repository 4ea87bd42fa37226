// Engine benchmarks: throughput against zlib and libdeflate, CRC-32, the catalogue's SHA-256, and
// fixed memory use.
// Prints figures only; nothing here asserts on time.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bench.h"

// The short help.
static void printUsage()
{
    // The memory part's child option, --measure PATH, is handled in main below and is not one of
    // the options shown here.
    std::puts("usage: qn_bench [--quick] [--big] [--folder DIR] [--rounds N] [--throughput]\n"
              "  --quick       small corpora and short runs (CI)\n"
              "  --rounds N    rounds of the throughput table, medians printed (default 1 with\n"
              "                --quick, else 5)\n"
              "  --throughput  the throughput table alone\n"
              "  --big         also build a 1 GiB archive in DIR (default: $TMPDIR or /tmp), measure\n"
              "                the memory of a test-only run on it, and delete it");
}

// Runs the benchmarks the options ask for; --measure is the memory part's child side.
int main(int argc, char **argv)
{
    // rounds stays 0 unless --rounds gives a positive count; 0 is replaced below by 1 with
    // --quick, else 5.
    bool quick = false, big = false, throughputOnly = false;
    int rounds = 0;
    const char *tmp = std::getenv("TMPDIR");
    // An unset or empty TMPDIR falls back to /tmp; --folder replaces either.
    std::string folder = tmp && *tmp ? tmp : "/tmp";
    for (int i = 1; i < argc; i++) {
        // --measure returns at once with the child's result, whatever other options surround it;
        // benchMemory starts this program with it for each archive.
        if (!std::strcmp(argv[i], "--measure") && i + 1 < argc)
            return measureArchive(argv[i + 1]);
        // An option without its value, a --rounds count below 1, or any unknown word falls through
        // to the usage text below.
        if (!std::strcmp(argv[i], "--quick"))
            quick = true;
        else if (!std::strcmp(argv[i], "--big"))
            big = true;
        else if (!std::strcmp(argv[i], "--folder") && i + 1 < argc)
            folder = argv[++i];
        else if (!std::strcmp(argv[i], "--rounds") && i + 1 < argc && std::atoi(argv[i + 1]) > 0)
            rounds = std::atoi(argv[++i]);
        else if (!std::strcmp(argv[i], "--throughput"))
            throughputOnly = true;
        else {
            printUsage();
            // --help exits 0 after the usage text; every other unrecognised option exits 2.
            return std::strcmp(argv[i], "--help") ? 2 : 0;
        }
    }
    // Each corpus is 1 MiB quick or 16 MiB; the CRC and SHA-256 parts use 8 or 64 MiB buffers of
    // their own.
    size_t corpusSize = quick ? (1u << 20) : (16u << 20);
    double minSeconds = quick ? 0.05 : 0.5;
    std::printf("qn_bench: corpora of %zu MiB each%s\n\n", corpusSize >> 20, quick ? " (quick)" : "");
    if (rounds == 0)
        rounds = quick ? 1 : 5;
    // The throughput table always runs first; --throughput stops right after it.
    benchThroughput(makeCorpora(corpusSize), minSeconds, rounds);
    if (throughputOnly)
        return 0;
    benchCrc(quick ? (8u << 20) : (64u << 20), minSeconds);
    benchSha256(quick ? (8u << 20) : (64u << 20), minSeconds);
    // argv[0] becomes the command the child processes run, so the archives are measured by this
    // same program.
    if (big)
        benchMemory(argv[0], folder);
    return 0;
}
