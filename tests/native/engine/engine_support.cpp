// Helpers of the engine tests: temporary folders, a ZIP record writer, a bit writer, runs.
#include "engine_support.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

TempDir::TempDir()
{
    // An unset or empty TMPDIR falls back to /tmp.
    const char *base = getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/qn-engine-XXXXXX";
    // mkdtemp replaces the trailing XXXXXX in place, so it needs a writable, terminated copy of
    // the pattern; a failure throws rather than leaving dir empty.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (!mkdtemp(buffer.data()))
        throw std::runtime_error("mkdtemp failed");
    dir = buffer.data();
}

// Deletes depth-first so that each folder is empty when rmdir reaches it; failures are ignored,
// and a path that cannot be opened as a folder only meets the final rmdir.
static void removeTree(const std::string &path)
{
    if (DIR *d = opendir(path.c_str())) {
        while (dirent *e = readdir(d)) {
            std::string name = e->d_name;
            if (name == "." || name == "..")
                continue;
            std::string child = path + "/" + name;
            struct stat info;
            // lstat does not follow links, so a link to a folder is unlinked rather than descended
            // into.
            if (lstat(child.c_str(), &info) == 0 && S_ISDIR(info.st_mode))
                removeTree(child);
            else
                unlink(child.c_str());
        }
        closedir(d);
    }
    rmdir(path.c_str());
}

TempDir::~TempDir()
{
    removeTree(dir);
}

// A file that cannot be opened reads as empty, so a missing output compares equal to an empty one.
Bytes readFileBytes(const std::string &path)
{
    Bytes bytes;
    FILE *f = fopen(path.c_str(), "rb");
    if (!f)
        return bytes;
    uint8_t buffer[65536];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, f)) > 0)
        bytes.insert(bytes.end(), buffer, buffer + n);
    fclose(f);
    return bytes;
}

void writeFileBytes(const std::string &path, const Bytes &bytes)
{
    FILE *f = fopen(path.c_str(), "wb");
    // A failed open throws, so no test goes on with an archive that was never written.
    if (!f)
        throw std::runtime_error("cannot write " + path);
    fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
}

bool fileExists(const std::string &path)
{
    struct stat info;
    // Because lstat is used, a dangling symbolic link counts as existing.
    return lstat(path.c_str(), &info) == 0;
}

std::vector<std::string> listFolder(const std::string &path)
{
    std::vector<std::string> names;
    if (DIR *d = opendir(path.c_str())) {
        while (dirent *e = readdir(d)) {
            std::string name = e->d_name;
            if (name != "." && name != "..")
                names.push_back(name);
        }
        closedir(d);
    }
    // Sorting makes the result independent of directory order, so tests can compare it with fixed
    // lists.
    std::sort(names.begin(), names.end());
    return names;
}

Bytes textBytes(const std::string &text)
{
    return Bytes(text.begin(), text.end());
}

// A linear congruential generator (multiplier 1103515245, increment 12345) drives both modes, so
// the same size, mode and seed always give the same bytes.
Bytes sampleData(size_t size, bool compressible, uint32_t seed)
{
    static const char *const words[] = {"archive ", "member ", "window ", "the ", "of ",
                                        "decoder\n", "setup ", "folder ", "quarno ", "and "};
    Bytes out;
    out.reserve(size);
    uint32_t x = seed * 2654435761u + 12345;
    while (out.size() < size) {
        x = x * 1103515245u + 12345;
        if (compressible) {
            // Bits 16 and up pick one of the ten words; the last word is cut off where it would
            // pass size, so the length is always exact.
            const char *w = words[(x >> 16) % 10];
            for (; *w && out.size() < size; w++)
                out.push_back(static_cast<uint8_t>(*w));
        } else {
            // Random mode takes the state's top byte, one byte per step.
            out.push_back(static_cast<uint8_t>(x >> 24));
        }
    }
    return out;
}

Bytes deflateRaw(const Bytes &data, int level, int strategy)
{
    z_stream z = {};
    // Window bits of -15 ask zlib for raw DEFLATE with no header or trailer, using the full 32 KiB
    // window and memory level 8.
    if (deflateInit2(&z, level, Z_DEFLATED, -15, 8, strategy) != Z_OK)
        throw std::runtime_error("deflateInit2");
    // deflateBound plus slack lets a single Z_FINISH call complete the stream; anything short of
    // Z_STREAM_END throws.
    Bytes out(deflateBound(&z, data.size()) + 16);
    z.next_in = const_cast<Bytef *>(data.data());
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    if (deflate(&z, Z_FINISH) != Z_STREAM_END)
        throw std::runtime_error("deflate");
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

uint32_t crc32Of(const Bytes &data)
{
    // zlib's crc32 started from 0 gives the finished, inverted value, the form ZIP records store.
    return static_cast<uint32_t>(crc32(0, data.data(), static_cast<uInt>(data.size())));
}

// One byte of the reflected CRC-32 (polynomial 0xEDB88320) without the pre- and post-inversion,
// which is how the cipher's key updates use it.
static uint32_t crcStep(uint32_t c, uint8_t b)
{
    c ^= b;
    for (int k = 0; k < 8; k++)
        c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    return c;
}

TestCipher::TestCipher(const std::string &password)
{
    // Each password byte advances the keys from their starting values, in order.
    for (char c : password)
        update(static_cast<uint8_t>(c));
}

void TestCipher::update(uint8_t plain)
{
    k0 = crcStep(k0, plain);
    // k1 adds k0's low byte and steps a linear congruential generator, wrapping at 2^32; k2 is
    // then fed k1's top byte.
    k1 = (k1 + (k0 & 0xFF)) * 134775813u + 1;
    k2 = crcStep(k2, static_cast<uint8_t>(k1 >> 24));
}

uint8_t TestCipher::encrypt(uint8_t plain)
{
    // The keystream byte depends only on k2's low 16 bits; the keys then advance with the plain
    // byte, so a decrypter must update with what it recovers.
    uint32_t t = (k2 & 0xFFFF) | 2;
    uint8_t cipher = static_cast<uint8_t>(plain ^ ((t * (t ^ 1)) >> 8));
    update(plain);
    return cipher;
}

// Little-endian, as every ZIP field is.
static void put16(Bytes &b, uint32_t v)
{
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}

static void put32(Bytes &b, uint32_t v)
{
    put16(b, v & 0xFFFF);
    put16(b, v >> 16);
}

Bytes buildZip(const std::vector<ZipMember> &members, const ZipLayout &layout)
{
    Bytes zip = layout.prefix;
    Bytes central;
    for (const ZipMember &m : members) {
        // The local header starts here, and the central record stores this offset, counted from
        // the start of the file including any prefix.
        uint32_t offset = static_cast<uint32_t>(zip.size());
        // raw takes precedence; otherwise method 8 deflates and every other method stores data
        // unchanged under its own number.
        Bytes payload = m.hasRaw ? m.raw : m.method == 8 ? deflateRaw(m.data, m.level) : m.data;
        uint32_t crc = m.crcGiven ? m.crc : crc32Of(m.data);
        uint16_t flags = 0;
        if (!m.password.empty()) {
            flags |= 1;
            TestCipher cipher(m.password);
            Bytes sealed;
            // An explicit checkByte takes precedence; a descriptor member uses its time's high
            // byte (0x7A00 gives 0x7A), and every other member uses the CRC's high byte.
            uint8_t check = m.checkByte >= 0 ? static_cast<uint8_t>(m.checkByte)
                          : m.descriptor ? static_cast<uint8_t>(m.dosTime >> 8)
                                         : static_cast<uint8_t>(crc >> 24);
            // Eleven filler bytes (0x5A, 0x61, ...) then the check byte make the 12-byte header;
            // one cipher runs on into the payload, so the payload's encryption depends on the
            // header's bytes.
            for (int i = 0; i < 11; i++)
                sealed.push_back(cipher.encrypt(static_cast<uint8_t>(0x5A + 7 * i)));
            sealed.push_back(cipher.encrypt(check));
            for (uint8_t b : payload)
                sealed.push_back(cipher.encrypt(b));
            payload = sealed;
        }
        if (m.descriptor)
            flags |= 8;
        // With encryption the size includes the header: a one-byte stored member gives 13.
        // sizeGiven replaces it in the local header, the descriptor and the central record alike.
        uint32_t compressed = m.sizeGiven ? m.compressedSize : static_cast<uint32_t>(payload.size());
        uint32_t size = static_cast<uint32_t>(m.data.size());

        put32(zip, 0x04034b50);
        put16(zip, 20);
        put16(zip, flags);
        put16(zip, m.method);
        put16(zip, m.dosTime);
        put16(zip, m.dosDate);
        // zeroSizes blanks only the local header; the descriptor and the central record still
        // carry the real values.
        put32(zip, m.zeroSizes ? 0 : crc);
        put32(zip, m.zeroSizes ? 0 : compressed);
        put32(zip, m.zeroSizes ? 0 : size);
        put16(zip, static_cast<uint32_t>(m.name.size()));
        put16(zip, static_cast<uint32_t>(m.extra.size()));
        zip.insert(zip.end(), m.name.begin(), m.name.end());
        zip.insert(zip.end(), m.extra.begin(), m.extra.end());
        zip.insert(zip.end(), payload.begin(), payload.end());
        if (m.descriptor) {
            // The descriptor is 16 bytes with its signature, 12 without.
            if (m.descriptorSignature)
                put32(zip, 0x08074b50);
            put32(zip, crc);
            put32(zip, compressed);
            put32(zip, size);
        }

        // Each central record is 46 bytes plus the name; its extra, comment, disk and attribute
        // fields are all zero, so member extras appear only in local headers.
        put32(central, 0x02014b50);
        put16(central, 20);
        put16(central, 20);
        put16(central, flags);
        put16(central, m.method);
        put16(central, m.dosTime);
        put16(central, m.dosDate);
        put32(central, crc);
        put32(central, compressed);
        put32(central, size);
        put16(central, static_cast<uint32_t>(m.name.size()));
        put16(central, 0);
        put16(central, 0);
        put16(central, 0);
        put16(central, 0);
        put32(central, 0);
        put32(central, offset);
        central.insert(central.end(), m.name.begin(), m.name.end());
    }
    // This offset is taken before the directory goes in, so even without the directory the end
    // record names the offset and size it would have had.
    uint32_t centralOffset = static_cast<uint32_t>(zip.size());
    if (layout.central)
        zip.insert(zip.end(), central.begin(), central.end());
    if (layout.end) {
        put32(zip, 0x06054b50);
        put16(zip, 0);
        put16(zip, 0);
        // The same member count serves as this disk's entry count and the total.
        put16(zip, static_cast<uint32_t>(members.size()));
        put16(zip, static_cast<uint32_t>(members.size()));
        put32(zip, static_cast<uint32_t>(central.size()));
        put32(zip, centralOffset);
        put16(zip, static_cast<uint32_t>(layout.comment.size()));
        zip.insert(zip.end(), layout.comment.begin(), layout.comment.end());
    }
    return zip;
}

BitWriter &BitWriter::bits(uint32_t value, unsigned n)
{
    for (unsigned i = 0; i < n; i++) {
        // Bits fill pending from bit 0 upward: bits(1,1) then bits(2,2) leave pending at 0b101
        // with count 3.
        pending |= ((value >> i) & 1u) << count;
        if (++count == 8) {
            out.push_back(static_cast<uint8_t>(pending));
            pending = 0;
            count = 0;
        }
    }
    return *this;
}

BitWriter &BitWriter::code(uint32_t value, unsigned n)
{
    // Sends the code's top bit first through bits, the order DEFLATE uses for Huffman codes:
    // code(0b110, 3) writes 1, 1, 0.
    for (unsigned i = n; i-- > 0;)
        bits((value >> i) & 1u, 1);
    return *this;
}

BitWriter &BitWriter::align()
{
    // An aligned writer is left as it is; otherwise zeros fill the current byte.
    if (count > 0)
        bits(0, 8 - count);
    return *this;
}

BitWriter &BitWriter::byte(uint8_t value)
{
    return bits(value, 8);
}

Bytes BitWriter::finish()
{
    // A partial byte is flushed zero-padded; the writer stays usable, and a second finish with
    // nothing added returns the same bytes.
    align();
    return out;
}

void fixedSymbol(BitWriter &w, unsigned symbol)
{
    // The fixed literal/length code: 0-143 take 8 bits from 0x30 ('a', 97, becomes 0x91), 144-255
    // take 9 bits from 0x190, 256-279 take 7 bits from 0, and 280-287 take 8 bits from 0xC0.
    if (symbol < 144)
        w.code(0x30 + symbol, 8);
    else if (symbol < 256)
        w.code(0x190 + (symbol - 144), 9);
    else if (symbol < 280)
        w.code(symbol - 256, 7);
    else
        w.code(0xC0 + (symbol - 280), 8);
}

void fixedDistance(BitWriter &w, unsigned code)
{
    // Fixed distance codes are all 5 bits; their extra bits are left to the caller.
    w.code(code, 5);
}

// Lets observeFlush, a plain function pointer with no context, reach the outcome of the running
// decodeStream, so only one decode can be observed at a time.
static DecodeOutcome *currentOutcome;

static void observeFlush(unsigned count)
{
    currentOutcome->flushes.push_back(count);
    // Each flush is taken as the first count bytes of the window.
    const uint8_t *window = extractState.slideWindow;
    currentOutcome->output.insert(currentOutcome->output.end(), window, window + count);
}

DecodeOutcome decodeStream(NativeHost &host, const Bytes &stream, bool keepWindow)
{
    // These are static so they outlive each call: the request is reset every time, while window
    // keeps the last decode's final window for a later keepWindow run.
    static ExtractRequest request;
    static Bytes window(WINDOW_ALLOC);
    request = ExtractRequest();
    DecodeOutcome outcome;
    bindExtractHost(&host);
    host.setArchiveMemory(stream.data(), stream.size());
    ExtractState &s = extractState;
    s.request = &request;
    s.testOnly = 1;
    s.encrypted = 0;
    s.archiveFile = host.openArchive("");
    // Three buffers are allocated before any code table, an order that a host allocation limit can
    // count on.
    s.slideWindow = static_cast<uint8_t *>(engineAllocate(WINDOW_ALLOC));
    s.inputBuffer = static_cast<uint8_t *>(engineAllocate(IO_BUFFER_SIZE));
    s.outputBuffer = static_cast<uint8_t *>(engineAllocate(IO_BUFFER_SIZE));
    if (keepWindow)
        memcpy(s.slideWindow, window.data(), WINDOW_ALLOC);
    else
        memset(s.slideWindow, 0, WINDOW_ALLOC);
    // The whole stream is the member's data, no input is buffered yet, and the CRC starts at all
    // ones.
    s.dataLeft = static_cast<uint32_t>(stream.size());
    s.inputLeft = 0;
    s.crc = 0xFFFFFFFF;
    s.outputCount = 0;
    s.outputPos = s.outputBuffer;
    currentOutcome = &outcome;
    s.windowObserver = observeFlush;
    // The lambda captures nothing, so it converts to a function pointer and receives the outcome
    // as its context; a non-zero answer from runUnwinding marks an unwound run, and aborted
    // otherwise stays -1.
    int aborted = runUnwinding(
        [](void *context) { static_cast<DecodeOutcome *>(context)->result = inflateMember(); },
        &outcome);
    if (aborted != 0)
        outcome.aborted = aborted;
    s.windowObserver = nullptr;
    // The window is saved before release so that the next keepWindow decode starts from what this
    // one left.
    memcpy(window.data(), s.slideWindow, WINDOW_ALLOC);
    // Tables the decoder still holds are freed, and their slots are cleared so no later run sees
    // them.
    for (CodeEntry *&table : s.heldTables) {
        freeCodeTable(table);
        table = nullptr;
    }
    engineRelease(s.slideWindow);
    engineRelease(s.inputBuffer);
    engineRelease(s.outputBuffer);
    // Clearing the pointers leaves no released buffer reachable through the shared state.
    s.slideWindow = s.inputBuffer = s.outputBuffer = nullptr;
    host.clearArchiveMemory();
    return outcome;
}

// Per-run data that the host callbacks reach through callbackContext.
struct RunContext {
    RunOutcome *outcome;
    int progressCalls;
    // The default of -1 never matches, since the count starts at 0.
    int cancelAt;
};

static void onStatus(void *context, const char *name)
{
    static_cast<RunContext *>(context)->outcome->statuses.push_back(name);
}

static int onProgress(void *context, unsigned ticks)
{
    RunContext *c = static_cast<RunContext *>(context);
    c->outcome->ticks.push_back(ticks);
    // The count before the increment is compared, so cancelAt 0 cancels on the first report and 1
    // on the second.
    return c->progressCalls++ == c->cancelAt ? 1 : 0;
}

FilterList::FilterList(const std::vector<std::string> &names)
{
    // Walking backwards and pushing at the head leaves the list in the given order; each node is
    // one calloc block holding the name and its terminator after the struct, and it is released
    // with free.
    for (auto it = names.rbegin(); it != names.rend(); ++it) {
        auto *node = static_cast<FilterNode *>(calloc(1, sizeof(FilterNode) + it->size()));
        memcpy(node->name, it->c_str(), it->size() + 1);
        node->next = first;
        first = node;
    }
}

FilterList::~FilterList()
{
    while (first) {
        FilterNode *next = first->next;
        free(first);
        first = next;
    }
}

RunOutcome runArchive(NativeHost &host, const std::string &archivePath, const RunOptions &options)
{
    RunOutcome outcome;
    RunContext context{&outcome, 0, options.cancelAtProgress};
    host.quiet = true;
    host.resetCounters();
    host.onStatus = onStatus;
    host.onProgress = onProgress;
    host.callbackContext = &context;
    bindExtractHost(&host);
    // Zero-initialized so that fields the options do not set start cleared; the request keeps
    // archivePath's character pointer, which is valid only while this call runs.
    ExtractRequest request = {};
    request.crcMode = options.crcMode;
    request.archivePath = archivePath.c_str();
    request.outputFolder = options.outputFolder;
    request.nameFilter = options.filter;
    request.keepStoredPaths = options.keepStoredPaths;
    request.startOffset = options.startOffset;
    request.skipEmptyMembers = options.skipEmpty;
    request.hasPassword = options.password != nullptr;
    request.password = options.password;
    outcome.returned = runExtraction(&request);
    outcome.result = request.result;
    outcome.error = host.lastError;
    outcome.errors = host.errorCount;
    outcome.liveBlocks = host.liveBlocks;
    // The callbacks point at the local context, so they are cleared before it goes out of scope.
    host.onStatus = nullptr;
    host.onProgress = nullptr;
    return outcome;
}
