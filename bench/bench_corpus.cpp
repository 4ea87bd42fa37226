// Benchmark corpora (text, executable, incompressible), zlib compression and timing.
#include <dirent.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <ctime>
#include <fstream>
#include <random>
#include <sstream>

#include <zlib.h>

#include "bench.h"

// A whole file's bytes ("" when it cannot be read).
static std::string readFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// Prose: words drawn from the system's licence texts, with their frequencies, as lines.
static std::string makeText(size_t size)
{
    std::string all;
    if (DIR *dir = opendir("/usr/share/common-licenses")) {
        std::vector<std::string> names;
        while (struct dirent *entry = readdir(dir))
            if (entry->d_name[0] != '.')
                names.push_back(entry->d_name);
        closedir(dir);
        std::sort(names.begin(), names.end());
        for (const std::string &name : names)
            all += readFile("/usr/share/common-licenses/" + name) + "\n";
    }
    std::vector<std::string> words;
    std::istringstream stream(all);
    for (std::string word; stream >> word;)
        words.push_back(word);
    if (words.empty())
        words = {"the", "setup", "archive", "member", "window", "copy", "of", "and", "program", "file"};
    std::mt19937 random(1);
    std::string text = all.substr(0, std::min(all.size(), size));
    size_t column = 0;
    while (text.size() < size) {
        const std::string &word = words[random() % words.size()];
        text += word;
        column += word.size() + 1;
        if (column > 72) {
            text += "\n";
            column = 0;
        } else {
            text += ' ';
        }
    }
    text.resize(size);
    return text;
}

// Machine code: the system's ELF programs from /usr/bin, concatenated.
static std::string makeExecutable(size_t size)
{
    std::vector<std::string> names;
    if (DIR *dir = opendir("/usr/bin")) {
        while (struct dirent *entry = readdir(dir))
            names.push_back(entry->d_name);
        closedir(dir);
    }
    std::sort(names.begin(), names.end());
    std::string bytes;
    for (const std::string &name : names) {
        if (bytes.size() >= size)
            break;
        std::string file = readFile("/usr/bin/" + name);
        if (file.size() > 4 && !file.compare(0, 4, "\x7f" "ELF"))
            bytes += file;
    }
    while (!bytes.empty() && bytes.size() < size)
        bytes += bytes;
    bytes.resize(size);
    return bytes;
}

// Incompressible bytes from a fixed seed.
static std::string makeRandom(size_t size)
{
    std::mt19937_64 random(2);
    std::string bytes(size, '\0');
    for (size_t i = 0; i + 8 <= size; i += 8) {
        uint64_t value = random();
        std::memcpy(&bytes[i], &value, 8);
    }
    return bytes;
}

// The three corpora, in the order text, executable, incompressible.
std::vector<BenchCorpus> makeCorpora(size_t size)
{
    return {{"text", makeText(size)}, {"executable", makeExecutable(size)}, {"incompressible", makeRandom(size)}};
}

// zlib raw deflate in one call (the bound leaves room for any input).
std::string zlibCompress(const std::string &bytes, int level)
{
    z_stream z = {};
    deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&z, bytes.size()), '\0');
    z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(bytes.data()));
    z.avail_in = static_cast<uInt>(bytes.size());
    z.next_out = reinterpret_cast<Bytef *>(&out[0]);
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// The fastest of at least 3 runs, repeated until minSeconds have passed in all.
// Seconds by the clock, or of processor time spent by this thread (which the time the thread
// waited for a processor on a busy machine does not move).
static double now(bool processorTime)
{
    if (processorTime) {
        timespec t;
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return t.tv_sec + t.tv_nsec / 1e9;
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

double bestSeconds(double minSeconds, void (*work)(void *), void *context, bool processorTime)
{
    double best = 1e30, total = 0;
    for (int run = 0; run < 3 || total < minSeconds; run++) {
        double start = now(processorTime);
        work(context);
        double seconds = now(processorTime) - start;
        best = std::min(best, seconds);
        total += seconds;
        if (run > 1000)
            break;
    }
    return best;
}
