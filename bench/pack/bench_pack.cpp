// Pack speed and size: the archive of two products written by pack's own writer and compressor
// (read, compress, write setup.qn), with zlib's level 9 on one thread as pack did before, and with
// libdeflate on one thread and on every processor. Prints times, sizes and ratios; asserts nothing.
//   qn_bench_pack [--quick] [--sample DIR]
//     the install benchmark's payload (about 18 MB: texts, incompressible data, 100 small texts
//     and Wine's own PE libraries, plus the sample product's files from DIR) and a 300 MB product
//     (a 150 MB program, 80 MB of text, Wine's PE libraries); --quick: the first only.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "generated_contents.h"
#include "member_compressor.h"
#include "zipwriter.h"

namespace {

const char WINE_LIBRARIES[] = "/usr/lib/i386-linux-gnu/wine/i386-windows";

// inputs and storedNames are parallel, and writeMember looks up a member's name by the
// compressor's index. bytes is the sum of all file sizes and largest the biggest one; they serve
// only the report and the choice of round count.
struct Payload {
    std::string name;
    std::vector<MemberInput> inputs;
    std::vector<std::string> storedNames;
    uint64_t bytes = 0;
    uint64_t largest = 0;
};

// Reads a whole file in 64 KiB chunks. A file that cannot be opened yields an empty string, which
// callers cannot tell apart from an empty file.
std::string readFile(const std::string &path)
{
    std::string bytes;
    FILE *file = std::fopen(path.c_str(), "rb");
    if (!file)
        return bytes;
    char buffer[65536];
    for (size_t got; (got = std::fread(buffer, 1, sizeof buffer, file)) > 0;)
        bytes.append(buffer, got);
    std::fclose(file);
    return bytes;
}

// Writes bytes to folder/name and records the path and size as a compressor input. It exits the
// program on a failed open, a short write or a failed close. inputs and storedNames are appended
// together so that one index names the same member in both.
void add(Payload *payload, const std::string &folder, const std::string &name, const std::string &bytes)
{
    std::string path = folder + "/" + name;
    FILE *file = std::fopen(path.c_str(), "wb");
    // The short-circuit order matters: fwrite is not reached when fopen failed. fclose is checked
    // because buffered bytes are only flushed there.
    if (!file || std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size() || std::fclose(file) != 0) {
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
        std::exit(1);
    }
    MemberInput input;
    input.sourcePath = path;
    input.size = bytes.size();
    payload->inputs.push_back(input);
    payload->storedNames.push_back(name);
    payload->bytes += bytes.size();
    payload->largest = std::max<uint64_t>(payload->largest, bytes.size());
}

// Returns the names of regular files, following symlinks through stat, and skips every name
// starting with a dot, including "." and "..". A folder that cannot be opened gives an empty list.
std::vector<std::string> filesOf(const std::string &folder)
{
    std::vector<std::string> names;
    if (DIR *dir = opendir(folder.c_str())) {
        while (dirent *entry = readdir(dir)) {
            struct stat st;
            if (entry->d_name[0] != '.' && stat((folder + "/" + entry->d_name).c_str(), &st) == 0 && S_ISREG(st.st_mode))
                names.push_back(entry->d_name);
        }
        closedir(dir);
    }
    // Sorting makes the order independent of readdir, so bigPayload takes the same libraries in
    // the same order on every run.
    std::sort(names.begin(), names.end());
    return names;
}

// The sample product's files, when its folder was given.
void addSample(Payload *payload, const std::string &folder, const std::string &sample)
{
    // An empty or unreadable sample folder makes filesOf return nothing, so no sample files are
    // added.
    for (const std::string &name : filesOf(sample))
        add(payload, folder, name, readFile(sample + "/" + name));
}

// The install benchmark's payload, as bench/install makes it in the Wine prefix.
Payload installPayload(const std::string &folder, const std::string &sample)
{
    Payload payload;
    payload.name = "install benchmark";
    addSample(&payload, folder, sample);
    // Seven texts of (7 << 20) / 7 = 1048576 bytes each make 7 MiB. Seeds 300 to 306 keep the
    // files distinct; the random files use 400 and up, the notes 500 and up.
    for (int i = 0; i < 7; i++)
        add(&payload, folder, "TEXT" + std::to_string(i) + ".TXT", generatedText((7u << 20) / 7, 300 + i));
    for (int i = 0; i < 3; i++)
        add(&payload, folder, "DATA" + std::to_string(i) + ".BIN", generatedRandomBytes((6u << 20) / 3, 400 + i));
    for (int i = 0; i < 100; i++) {
        char name[16];
        // "NOTE099.TXT" is 11 characters plus the terminator, which fits in 16.
        std::snprintf(name, sizeof name, "NOTE%03d.TXT", i);
        add(&payload, folder, name, generatedText(3000, 500 + i));
    }
    uint64_t executables = 0;
    for (const char *name : {"comctl32.dll", "riched20.dll", "msvcrt.dll", "gdi32.dll", "advapi32.dll", "shlwapi.dll",
                             "comdlg32.dll", "oleaut32.dll"}) {
        // The limit is tested before each read, so the last library added can carry the total past
        // 7 MiB. Libraries that are missing or empty are skipped.
        if (executables >= (7u << 20))
            break;
        std::string bytes = readFile(std::string(WINE_LIBRARIES) + "/" + name);
        if (bytes.empty())
            continue;
        add(&payload, folder, name, bytes);
        executables += bytes.size();
    }
    return payload;
}

// A 300 MB product: one 150 MB program (Wine's PE libraries end to end), 80 MB of text in eight
// files, and 70 MB of Wine's PE libraries as files of their own.
Payload bigPayload(const std::string &folder, const std::string &sample)
{
    Payload payload;
    payload.name = "300 MB product";
    addSample(&payload, folder, sample);
    std::vector<std::string> libraries = filesOf(WINE_LIBRARIES);
    std::string program;
    size_t next = 0;
    // Libraries are appended until 150 MiB is reached. next is left just past the last one used,
    // so the separate files below never repeat a library already inside the program.
    for (; next < libraries.size() && program.size() < (150u << 20); next++)
        program += readFile(std::string(WINE_LIBRARIES) + "/" + libraries[next]);
    // The program is cut to exactly 150 MiB, or left shorter when the libraries run out first.
    program.resize(std::min<size_t>(program.size(), 150u << 20));
    add(&payload, folder, "QNCORE.DLL", program);
    program = std::string();
    for (int i = 0; i < 8; i++)
        add(&payload, folder, "BOOK" + std::to_string(i) + ".TXT", generatedText(10u << 20, 600 + i));
    uint64_t separate = 0;
    // The limit is again tested before each read, so the total can pass 70 MiB by one library.
    // Unlike installPayload, empty reads are still added as members.
    for (; next < libraries.size() && separate < (70u << 20); next++) {
        std::string bytes = readFile(std::string(WINE_LIBRARIES) + "/" + libraries[next]);
        add(&payload, folder, libraries[next], bytes);
        separate += bytes.size();
    }
    return payload;
}

// The context handed through compressMembers to writeMember. packOnce presizes sizes and deflated
// to the member count, so writeMember can assign them by index.
struct Written {
    ZipWriter *writer;
    const Payload *payload;
    std::vector<uint64_t> sizes;  // each member's bytes in the archive
    std::vector<bool> deflated;
};

bool writeMember(void *context, size_t index, PackedMember *member, std::string *error)
{
    Written *written = static_cast<Written *>(context);
    // The packed bytes are passed by pointer into member->data, so they are used before this
    // callback returns.
    ZipMemberData data = {member->method, member->crc, member->size, member->data.data(), member->data.size()};
    if (!addZipMember(written->writer, written->payload->storedNames[index], 0x5A21, 0x6000, data)) {
        *error = written->writer->error;
        return false;
    }
    written->sizes[index] = member->data.size();
    // Method 8 is Deflate in the zip format; any other method counts as not deflated.
    written->deflated[index] = member->method == 8;
    return true;
}

struct Result {
    double seconds;            // on the clock
    double processorSeconds;   // user and system time of all threads
    uint64_t archiveBytes;
    std::vector<uint64_t> sizes;
    std::vector<bool> deflated;
};

// Sums user and system time of the whole process, whole seconds plus microseconds. Only the
// difference of two calls is meaningful.
double processorSeconds()
{
    struct rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Bytes that the members zlib deflated take in a result.
uint64_t deflatedBytes(const Result &result, const Result &zlib)
{
    uint64_t total = 0;
    for (size_t i = 0; i < zlib.sizes.size(); i++)
        if (zlib.deflated[i])
            total += result.sizes[i];
    return total;
}

// Writes setup.qn of the payload; the best of `rounds` times.
Result packOnce(const Payload &payload, const std::string &archive, const CompressionSettings &settings, int rounds)
{
    // 1e30 makes the first round's times win the minimum.
    Result best = {1e30, 1e30, 0, {}, {}};
    for (int round = 0; round < rounds; round++) {
        auto start = std::chrono::steady_clock::now();
        double processorStart = processorSeconds();
        ZipWriter writer;
        Written written = {&writer, &payload, std::vector<uint64_t>(payload.inputs.size()),
                           std::vector<bool>(payload.inputs.size())};
        std::string error;
        if (!beginZip(&writer, archive, nullptr) ||
            !compressMembers(payload.inputs, settings, writeMember, &written, &error) || !finishZip(&writer)) {
            std::fprintf(stderr, "pack failed: %s%s\n", error.c_str(), writer.error.c_str());
            std::exit(1);
        }
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        best.seconds = std::min(best.seconds, seconds);
        // Wall-clock time and processor time are minimised separately, so they may come from
        // different rounds.
        best.processorSeconds = std::min(best.processorSeconds, processorSeconds() - processorStart);
        // Archive and member sizes are taken from the latest round.
        best.archiveBytes = writer.offset;
        best.sizes = written.sizes;
        best.deflated = written.deflated;
        // The archive is removed each round so the temporary folder is empty when main calls rmdir
        // on it.
        std::remove(archive.c_str());
    }
    return best;
}

void measure(const Payload &payload, const std::string &folder, bool levels)
{
    // The thread count used for the "all processors" runs.
    unsigned all = workerCount(CompressionSettings());
    std::printf("\n== %s: %zu members, %.1f MB (largest %.1f MB); %u processors; best of %d rounds\n",
                payload.name.c_str(), payload.inputs.size(), payload.bytes / 1e6, payload.largest / 1e6, all,
                payload.bytes < (100u << 20) ? 2 : 1);
    // Payloads under 100 MiB (104857600 bytes) get two rounds and larger ones one. The install
    // payload of about 18 MB therefore gets 2 and the 300 MB product 1. The printf above repeats
    // this expression.
    int rounds = payload.bytes < (100u << 20) ? 2 : 1;
    std::string archive = folder + "/setup.qn";
    double singleSeconds = 0;
    CompressionSettings reference;
    reference.coder = CODER_ZLIB_9;
    reference.threads = 1;
    Result zlib = packOnce(payload, archive, reference, rounds);
    // zlib's deflated total is the denominator for the deflated-members percentage below.
    uint64_t zlibDeflated = deflatedBytes(zlib, zlib);
    std::printf("  %-31s %8.2f s (processors %6.2f s)  %10llu bytes (deflated members %llu)\n",
                "zlib 9, 1 thread (pack before)", zlib.seconds, zlib.processorSeconds,
                static_cast<unsigned long long>(zlib.archiveBytes), static_cast<unsigned long long>(zlibDeflated));
    std::vector<int> chosen = {QND_DEFLATE_LEVEL};
    if (levels)
        chosen = {9, QND_DEFLATE_LEVEL, 11, 12};
    for (int level : chosen) {
        for (unsigned threads : {1u, all}) {
            // On one processor the all-threads run would repeat the single-thread run, so it is
            // skipped.
            if (threads == all && all == 1)
                break;
            CompressionSettings settings;
            settings.level = level;
            settings.threads = threads;
            Result result = packOnce(payload, archive, settings, rounds);
            char label[48];
            std::snprintf(label, sizeof label, "libdeflate %d%s, %u thread%s", level,
                          level == QND_DEFLATE_LEVEL ? " (pack)" : "", threads, threads == 1 ? "" : "s");
            std::printf("  %-31s %8.2f s (processors %6.2f s)  %10llu bytes: %.2f %% smaller than zlib 9 "
                        "(deflated members %.2f %%); %.2fx zlib 9's speed",
                        label, result.seconds, result.processorSeconds,
                        static_cast<unsigned long long>(result.archiveBytes),
                        100.0 * (1.0 - static_cast<double>(result.archiveBytes) / zlib.archiveBytes),
                        100.0 * (1.0 - static_cast<double>(deflatedBytes(result, zlib)) / zlibDeflated),
                        zlib.seconds / result.seconds);
            // The single-thread run always comes first for each level, so singleSeconds is set
            // before the multi-thread ratio reads it.
            if (threads == 1)
                singleSeconds = result.seconds;
            else
                std::printf(", %.2fx 1 thread's", singleSeconds / result.seconds);
            std::printf("\n");
        }
    }
}

}  // namespace

// Takes --quick and --sample DIR and ignores other arguments. A --sample with no value after it is
// ignored.
int main(int argc, char **argv)
{
    bool quick = false;
    std::string sample;
    for (int i = 1; i < argc; i++) {
        if (!std::strcmp(argv[i], "--quick"))
            quick = true;
        else if (!std::strcmp(argv[i], "--sample") && i + 1 < argc)
            sample = argv[++i];
    }
    // mkdtemp rewrites the XXXXXX in place, so the template must be a writable array.
    char folderName[] = "/tmp/qn-bench-pack-XXXXXX";
    if (!mkdtemp(folderName)) {
        std::perror("mkdtemp");
        return 1;
    }
    std::string folder = folderName;
    std::printf("pack: setup.qn written by pack's writer and compressor (files read, compressed, written)%s\n",
                sample.empty() ? "; no sample product given" : "");
    {
        std::string install = folder + "/install";
        // Payload files go into a subfolder while setup.qn is written in the parent. Removing the
        // subfolder after measuring frees its space before the next payload is built.
        mkdir(install.c_str(), 0700);
        Payload payload = installPayload(install, sample);
        measure(payload, folder, true);
        std::system(("rm -rf '" + install + "'").c_str());
    }
    if (!quick) {
        std::string big = folder + "/big";
        mkdir(big.c_str(), 0700);
        Payload payload = bigPayload(big, sample);
        measure(payload, folder, false);
        std::system(("rm -rf '" + big + "'").c_str());
    }
    struct rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    // On Linux ru_maxrss is in kilobytes, so dividing by 1024 gives megabytes.
    std::printf("\npeak resident size of the whole run: %.1f MB\n", usage.ru_maxrss / 1024.0);
    // rmdir succeeds only on an empty folder; both subfolders and every archive have been removed
    // by this point.
    rmdir(folder.c_str());
    return 0;
}
