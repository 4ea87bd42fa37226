// Helpers of the engine tests: temporary folders, a ZIP record writer, a bit writer, runs.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine_internal.h"
#include "host_native.h"

using Bytes = std::vector<uint8_t>;

// A fresh folder under the system's temporary folder, removed with its contents at the end.
class TempDir {
public:
    TempDir();
    ~TempDir();
    const std::string &path() const { return dir; }
    std::string file(const std::string &name) const { return dir + "/" + name; }
private:
    std::string dir;
};

Bytes readFileBytes(const std::string &path);
void writeFileBytes(const std::string &path, const Bytes &bytes);
bool fileExists(const std::string &path);
// Names in a folder, sorted (without "." and "..").
std::vector<std::string> listFolder(const std::string &path);
Bytes textBytes(const std::string &text);
// Deterministic data: text-like when compressible, else pseudo-random bytes.
Bytes sampleData(size_t size, bool compressible, uint32_t seed = 1);

// Raw DEFLATE by zlib at a level and strategy.
Bytes deflateRaw(const Bytes &data, int level = 6, int strategy = 0);
uint32_t crc32Of(const Bytes &data);

// The traditional encryption, written from the format's description for the tests.
struct TestCipher {
    uint32_t k0 = 0x12345678, k1 = 0x23456789, k2 = 0x34567890;
    explicit TestCipher(const std::string &password);
    void update(uint8_t plain);
    uint8_t encrypt(uint8_t plain);
};

// One member as the writer lays it out.
struct ZipMember {
    std::string name;
    Bytes data;                  // the member's content
    uint16_t method = 8;         // 0 stored, 8 deflated, anything else written as given
    int level = 6;
    bool hasRaw = false;         // true: `raw` is the member data as stored (before encryption)
    Bytes raw;
    std::string password;        // non-empty: traditional encryption with this password
    bool descriptor = false;     // bit 3, and a 16-byte data descriptor after the data
    bool zeroSizes = false;      // local header carries zero CRC and sizes (a streamed archive)
    bool descriptorSignature = true;  // false: the descriptor is 12 bytes without signature
    uint16_t dosTime = 0x6000 | (30 << 5);  // 12:30:00
    uint16_t dosDate = ((2020 - 1980) << 9) | (5 << 5) | 17;  // 2020-05-17
    bool crcGiven = false;       // true: store `crc` instead of the content's
    uint32_t crc = 0;
    bool sizeGiven = false;      // true: store `compressedSize` instead of the real one
    uint32_t compressedSize = 0;
    Bytes extra;                 // extra field
    int checkByte = -1;          // >= 0: the encryption header's check byte instead of the right one
};

struct ZipLayout {
    Bytes prefix;                // bytes in front of the first record (a program stub)
    bool central = true;         // write the central directory
    bool end = true;             // write the end record
    std::string comment;
};

Bytes buildZip(const std::vector<ZipMember> &members, const ZipLayout &layout = ZipLayout());

// LSB-first bit writer for DEFLATE test streams.
class BitWriter {
public:
    // Appends the low n bits of value, least significant first (header fields, extra bits).
    BitWriter &bits(uint32_t value, unsigned n);
    // Appends a prefix code of n bits, most significant bit first (Huffman codes).
    BitWriter &code(uint32_t code, unsigned n);
    // Pads to a byte boundary with zeros.
    BitWriter &align();
    BitWriter &byte(uint8_t value);
    Bytes finish();
private:
    Bytes out;
    uint32_t pending = 0;
    unsigned count = 0;
};

// Fixed-code helpers: literal/length symbol and distance code as written by a fixed block.
void fixedSymbol(BitWriter &w, unsigned symbol);
void fixedDistance(BitWriter &w, unsigned code);

// What a direct decoder run produced.
struct DecodeOutcome {
    int result = -1;
    Bytes output;                  // everything passed on through flushWindow
    std::vector<unsigned> flushes; // the flushWindow counts, in order
    int aborted = -1;              // result of an unwind, -1 when none happened
};

// Runs inflateMember on a stream as one member's data (test-only run, window fresh unless
// keepWindow), with host as the binding. Releases everything afterwards.
DecodeOutcome decodeStream(NativeHost &host, const Bytes &stream, bool keepWindow = false);

// Request helpers.
struct RunOutcome {
    int returned = -1;             // runExtraction's answer
    int result = -1;               // request.result (starts at 0)
    std::string error;             // the last error text
    int errors = 0;                // error boxes shown
    std::vector<std::string> statuses;
    std::vector<unsigned> ticks;   // MSG_PROGRESS values, in order
    long liveBlocks = 0;           // host blocks left after the run
};

struct RunOptions {
    const char *outputFolder = nullptr;
    uint16_t crcMode = 1;
    bool keepStoredPaths = false;
    bool skipEmpty = false;
    const char *password = nullptr;  // non-null: hasPassword
    FilterNode *filter = nullptr;
    int32_t startOffset = 0;
    int cancelAtProgress = -1;       // answer non-zero at this progress report (0-based)
};

// A filter list of names, kept alive by the object.
class FilterList {
public:
    explicit FilterList(const std::vector<std::string> &names);
    ~FilterList();
    FilterNode *head() const { return first; }
private:
    FilterNode *first = nullptr;
};

RunOutcome runArchive(NativeHost &host, const std::string &archivePath, const RunOptions &options);

#include <gtest/gtest.h>
#include <sys/stat.h>

// A path as the engine composes and shows it: every slash a backslash.
inline std::string backslashed(std::string path)
{
    for (char &c : path)
        if (c == '/')
            c = '\\';
    return path;
}

// A member with its name and content (deflated unless method says otherwise).
inline ZipMember member(const std::string &name, const Bytes &data, uint16_t method = 8)
{
    ZipMember m;
    m.name = name;
    m.data = data;
    m.method = method;
    return m;
}

// Runs in a fresh temporary folder with an output folder "out" inside; every run must leave
// no host block allocated.
class EngineRun : public ::testing::Test {
protected:
    NativeHost host;
    TempDir tmp;
    std::string out = tmp.file("out");

    void SetUp() override { mkdir(out.c_str(), 0755); }

    std::string archive(const std::vector<ZipMember> &members, const ZipLayout &layout = ZipLayout(),
                        const std::string &name = "a.zip")
    {
        std::string path = tmp.file(name);
        writeFileBytes(path, buildZip(members, layout));
        return path;
    }

    RunOutcome run(const std::string &path, RunOptions options = RunOptions())
    {
        RunOutcome r = runArchive(host, path, options);
        EXPECT_EQ(r.returned, 1);
        EXPECT_EQ(r.liveBlocks, 0) << "blocks left allocated";
        return r;
    }

    RunOutcome extract(const std::string &path, RunOptions options = RunOptions())
    {
        options.outputFolder = out.c_str();
        return run(path, options);
    }

    std::vector<std::string> written() const { return listFolder(out); }
    Bytes outFile(const std::string &name) const { return readFileBytes(out + "/" + name); }
    // The output path of a member as messages show it.
    std::string shownPath(const std::string &name) const { return backslashed(out + "/" + name); }
};
