// pack's member compressor: members handed on in order whatever the workers and the memory
// budget, each one deflate stream that zlib reads back or stored; a failure stops the run.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <zlib.h>

#include "crosscheck_support.h"
#include "member_compressor.h"
#include "zipwriter.h"

namespace {

// What the sink saw, and where it refuses to go on.
struct Handed {
    std::vector<size_t> order;
    std::vector<PackedMember> members;
    size_t refuseAt = SIZE_MAX;
    size_t throwAt = SIZE_MAX;
};

// The member whose opening throws, for the opener below.
std::string throwingPath;

FILE *openOrThrow(const std::string &path, const FileIdentity &, std::string *error)
{
    if (path == throwingPath)
        throw std::runtime_error("disk on fire");
    FILE *file = std::fopen(path.c_str(), "rb");
    if (!file)
        *error = "cannot open " + path;
    return file;
}

bool stopQuestionThrows()
{
    throw std::runtime_error("no answer");
}

bool keepMember(void *context, size_t index, PackedMember *member, std::string *error)
{
    Handed *handed = static_cast<Handed *>(context);
    if (index == handed->refuseAt) {
        *error = "refused";
        return false;
    }
    if (index == handed->throwAt)
        throw std::runtime_error("disk on fire");
    handed->order.push_back(index);
    handed->members.push_back(*member);
    return true;
}

// Raw inflate with zlib, as an independent reader of the deflated data.
std::string inflateRaw(const MemberBytes &data, size_t size)
{
    std::string out(size, '\0');
    z_stream z = {};
    inflateInit2(&z, -15);
    z.next_in = const_cast<uint8_t *>(data.data());
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef *>(&out[0]);
    z.avail_out = static_cast<uInt>(out.size());
    int status = inflate(&z, Z_FINISH);
    bool whole = status == Z_STREAM_END && z.avail_in == 0 && z.total_out == size;
    inflateEnd(&z);
    return whole ? out : "(not one whole deflate stream)";
}

class MemberCompressor : public ::testing::Test {
protected:
    TempFolder temp;
    std::vector<MemberInput> inputs;
    std::vector<std::string> contents;

    void SetUp() override
    {
        const std::string text = corpusFile("text.txt").bytes, random = corpusFile("random.bin").bytes;
        for (int i = 0; i < 30; i++) {
            std::string bytes = i == 3 ? "" : i == 4 ? "x" : i % 5 == 1 ? random.substr(0, 1000 + i * 300)
                                                                    : text.substr(static_cast<size_t>(i) * 100,
                                                                                  i % 4 ? 2000 : 120000);
            add(bytes);
        }
    }
    void add(const std::string &bytes)
    {
        MemberInput input;
        input.sourcePath = temp.at("m" + std::to_string(inputs.size()));
        input.size = bytes.size();
        writeWholeFile(input.sourcePath, bytes);
        inputs.push_back(input);
        contents.push_back(bytes);
    }
};

// Every number of workers and every budget (down to one member at a time) hands the members on
// in order with the same bytes; deflated members read back, the rest are stored as they are.
TEST_F(MemberCompressor, InOrderAndTheSameWhateverTheWorkersAndBudget)
{
    struct Setting {
        unsigned threads;
        uint64_t budget;
    };
    const Setting settings[] = {{1, 256u << 20}, {3, 256u << 20}, {3, 1}, {8, 64u << 10}};
    std::vector<PackedMember> first;
    for (const Setting &setting : settings) {
        SCOPED_TRACE(std::to_string(setting.threads) + " threads, budget " + std::to_string(setting.budget));
        CompressionSettings compression;
        compression.threads = setting.threads;
        compression.memoryBudget = setting.budget;
        Handed handed;
        std::string error;
        ASSERT_TRUE(compressMembers(inputs, compression, keepMember, &handed, &error)) << error;
        ASSERT_EQ(handed.order.size(), inputs.size());
        for (size_t i = 0; i < inputs.size(); i++) {
            SCOPED_TRACE("member " + std::to_string(i));
            const PackedMember &member = handed.members[i];
            EXPECT_EQ(handed.order[i], i);
            EXPECT_EQ(member.size, contents[i].size());
            EXPECT_EQ(member.crc, crc32(0, reinterpret_cast<const Bytef *>(contents[i].data()),
                                        static_cast<uInt>(contents[i].size())));
            if (member.method == 8) {
                EXPECT_LT(member.data.size(), contents[i].size());
                EXPECT_TRUE(inflateRaw(member.data, contents[i].size()) == contents[i]);
            } else {
                EXPECT_EQ(member.method, 0);
                EXPECT_TRUE(std::string(member.data.begin(), member.data.end()) == contents[i]);
            }
            if (!first.empty()) {
                EXPECT_TRUE(member.data == first[i].data && member.method == first[i].method);
            }
        }
        EXPECT_EQ(handed.members[0].method, 8) << "text is deflated";
        EXPECT_EQ(handed.members[1].method, 0) << "random bytes are stored";
        EXPECT_EQ(handed.members[3].method, 0) << "an empty file is stored";
        EXPECT_EQ(handed.members[4].method, 0) << "one byte is stored";
        if (first.empty())
            first = handed.members;
    }
}

// A file that is gone, one whose size changed since it was listed, or a sink that refuses: the
// run stops there with the reason, having handed on only the members before it.
TEST_F(MemberCompressor, FailureStopsTheRunAtThatMember)
{
    const size_t at = 17;
    struct Fault {
        const char *label;
        int kind;  // 0 file gone, 1 file grew, 2 file shrank, 3 sink refuses, 4 sink throws, 5 open throws
        const char *says;
    };
    // An exception, from the sink on the calling thread or from a worker, is a failure like the
    // others: it must not end the process before the caller cleans up.
    const Fault faults[] = {{"file gone", 0, "cannot open"},
                            {"file grew", 1, "changed while it was being packed"},
                            {"file shrank", 2, "changed while it was being packed"},
                            {"sink refuses", 3, "refused"},
                            {"sink throws", 4, "disk on fire"},
                            {"a worker's open throws", 5, "disk on fire"}};
    for (const Fault &fault : faults) {
        for (unsigned threads : {1u, 4u}) {
            SCOPED_TRACE(std::string(fault.label) + ", " + std::to_string(threads) + " threads");
            std::vector<MemberInput> changed = inputs;
            if (fault.kind == 0)
                changed[at].sourcePath += ".gone";
            else if (fault.kind == 1 || fault.kind == 2)
                changed[at].size += fault.kind == 1 ? -1 : 1;
            Handed handed;
            if (fault.kind == 3)
                handed.refuseAt = at;
            if (fault.kind == 4)
                handed.throwAt = at;
            throwingPath = fault.kind == 5 ? changed[at].sourcePath : "";
            CompressionSettings compression;
            compression.threads = threads;
            compression.openFile = openOrThrow;
            std::string error;
            EXPECT_FALSE(compressMembers(changed, compression, keepMember, &handed, &error));
            EXPECT_NE(error.find(fault.says), std::string::npos) << error;
            EXPECT_EQ(handed.order.size(), at);
        }
    }
}

// A stop question that throws is taken as a stop, on a worker or on the calling thread.
TEST_F(MemberCompressor, StopQuestionThatThrowsStops)
{
    for (unsigned threads : {1u, 4u}) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        CompressionSettings compression;
        compression.threads = threads;
        compression.stopRequested = stopQuestionThrows;
        Handed handed;
        std::string error;
        EXPECT_FALSE(compressMembers(inputs, compression, keepMember, &handed, &error));
        EXPECT_EQ(error, "interrupted");
    }
}

// Memory for a member, as in a 32-bit process: without room for its deflated form the member is
// stored (its bytes were read already) and marked so; without room for its bytes the run stops,
// naming it.
TEST_F(MemberCompressor, WithoutMemoryStoredOrRefusedByName)
{
    ASSERT_EQ(contents[0].size(), 120000u);
    CompressionSettings compression;
    compression.threads = 2;
    compression.memberMemoryLimit = 180000;  // 120000 bytes read, not 119999 more for deflate
    Handed handed;
    std::string error;
    ASSERT_TRUE(compressMembers(inputs, compression, keepMember, &handed, &error)) << error;
    ASSERT_EQ(handed.members.size(), inputs.size());
    for (size_t i : {0u, 8u}) {
        SCOPED_TRACE("member " + std::to_string(i));
        const PackedMember &member = handed.members[i];
        EXPECT_EQ(member.method, 0);
        EXPECT_TRUE(member.storedForMemory) << "pack names it: its bytes depend on the memory free";
        EXPECT_TRUE(std::string(member.data.begin(), member.data.end()) == contents[i]);
        EXPECT_EQ(member.crc, crc32(0, reinterpret_cast<const Bytef *>(contents[i].data()),
                                    static_cast<uInt>(contents[i].size())));
    }
    EXPECT_EQ(handed.members[2].method, 8) << "a small text member still has room to deflate";
    for (size_t i : {1u, 2u, 4u}) {  // stored as deflate does not pay (random, one byte), or deflated
        EXPECT_FALSE(handed.members[i].storedForMemory) << "member " << i;
    }
    EXPECT_EQ(handed.members[1].method, 0);

    compression.memberMemoryLimit = 100000;
    handed = Handed();
    EXPECT_FALSE(compressMembers(inputs, compression, keepMember, &handed, &error));
    EXPECT_EQ(error, "not enough memory to read " + inputs[0].sourcePath + " (120000 bytes)");
    EXPECT_TRUE(handed.members.empty());
}

// Files opened in a watched folder (inotify), in the order seen: shows which members a worker
// took. A plain function pointer asks for the stop, so this lives outside the test.
int openWatch = -1;
std::vector<std::string> opened;
size_t stopOnceOpened = SIZE_MAX;  // the stop is asked for once this many "window" files were opened

// Adds the opens seen so far; waits up to timeoutMs for the first one.
void collectOpened(int timeoutMs)
{
    pollfd ready = {openWatch, POLLIN, 0};
    if (poll(&ready, 1, timeoutMs) <= 0)
        return;
    alignas(inotify_event) char events[4096];
    for (ssize_t got; (got = read(openWatch, events, sizeof events)) > 0;) {
        for (char *at = events; at < events + got;) {
            const inotify_event *event = reinterpret_cast<const inotify_event *>(at);
            if (event->len)
                opened.push_back(event->name);
            at += sizeof(inotify_event) + event->len;
        }
    }
}

size_t countOpened(const std::string &prefix)
{
    size_t count = 0;
    for (const std::string &name : opened)
        count += name.compare(0, prefix.size(), prefix) == 0;
    return count;
}

// The stop is asked for once the held member is open in its worker (so that worker is inside it,
// not still on its way to the open) and the window's members were taken.
bool stopOnceWindowTaken()
{
    collectOpened(0);
    return countOpened("held") >= 1 && countOpened("window") >= stopOnceOpened;
}

// Refuses member 0, once the held member was opened by a worker.
bool refuseOnceHeld(void *, size_t, PackedMember *, std::string *error)
{
    for (int waits = 0; waits < 600 && !countOpened("held"); waits++)  // a bound against a hang only
        collectOpened(100);
    *error = "refused";
    return false;
}

size_t threadsOfThisProcess()
{
    return listFolder("/proc/self/task").size();
}

// A worker held inside a member, as deflate holds it on a large one: the member's file is a
// FIFO that gives no bytes until the test closes its end. A stop, or a failure of the member
// before it, returns at once without waiting for that worker; after the stop no worker takes a
// member, not even the next one, which the window of members taken ahead held back until then.
TEST_F(MemberCompressor, HeldMemberNotWaitedForAndNoMemberTakenAfterAStop)
{
    const unsigned threads = 2;
    const size_t window = threads * 4;  // members taken ahead of the one handed on next
    for (bool stop : {true, false}) {
        SCOPED_TRACE(stop ? "a stop" : "the sink refuses the member before the held one");
        TempFolder folder;
        std::vector<MemberInput> members;
        auto addMember = [&](const std::string &name) {
            MemberInput input;
            input.sourcePath = folder.at(name);
            input.size = 5000;
            if (name != "held")
                writeWholeFile(input.sourcePath, corpusFile("text.txt").bytes.substr(0, input.size));
            members.push_back(input);
        };
        if (!stop)
            addMember("first");
        addMember("held");
        for (size_t i = 1; i < window; i++)
            addMember("window" + std::to_string(i));
        for (int i = 0; i < 3; i++)
            addMember("later" + std::to_string(i));
        ASSERT_EQ(mkfifo(members[stop ? 0 : 1].sourcePath.c_str(), 0600), 0);
        int held = open(members[stop ? 0 : 1].sourcePath.c_str(), O_RDWR);  // a writer: the worker's open goes on
        ASSERT_GE(held, 0);
        openWatch = inotify_init1(IN_NONBLOCK);
        ASSERT_GE(openWatch, 0);
        ASSERT_GE(inotify_add_watch(openWatch, folder.path.c_str(), IN_OPEN), 0);
        opened.clear();
        stopOnceOpened = window - 1;

        const size_t threadsBefore = threadsOfThisProcess();
        // Against a hang only: a call that waits for the held worker gets it released here.
        std::mutex lock;
        std::condition_variable returned;
        bool done = false, releasedByWatchdog = false;
        std::thread watchdog([&] {
            std::unique_lock<std::mutex> guard(lock);
            if (!returned.wait_for(guard, std::chrono::seconds(60), [&] { return done; })) {
                releasedByWatchdog = true;
                close(held);
            }
        });
        CompressionSettings compression;
        compression.threads = threads;
        if (stop)
            compression.stopRequested = stopOnceWindowTaken;
        Handed handed;
        std::string error;
        bool ok = stop ? compressMembers(members, compression, keepMember, &handed, &error)
                       : compressMembers(members, compression, refuseOnceHeld, nullptr, &error);
        {
            std::lock_guard<std::mutex> guard(lock);
            done = true;
            returned.notify_all();
        }
        watchdog.join();
        EXPECT_FALSE(releasedByWatchdog) << "the call waited for the worker inside the held member";
        EXPECT_FALSE(ok);
        EXPECT_EQ(error, stop ? "interrupted" : "refused");
        EXPECT_TRUE(handed.members.empty());

        // Released, the held worker ends; so does every worker that saw the stop. One that did not
        // takes the member the stop made room for.
        // A worker that has yet to open the FIFO would wait for a writer for ever once it is closed.
        for (int waits = 0; waits < 600 && !countOpened("held"); waits++)  // a bound against a hang only
            collectOpened(100);
        if (!releasedByWatchdog)
            close(held);
        for (int waits = 0; waits < 6000 && threadsOfThisProcess() > threadsBefore && !countOpened("later");
             waits++)  // a bound against a hang only
            collectOpened(10);
        collectOpened(0);
        if (stop) {
            EXPECT_EQ(countOpened("window"), window - 1);
            EXPECT_EQ(countOpened("later"), 0u) << "a worker took a member after the stop";
        }
        // At most: a worker detached by an earlier test in this process may have ended meanwhile.
        EXPECT_LE(threadsOfThisProcess(), threadsBefore) << "a worker did not end";
        close(openWatch);
    }
}

}  // namespace

namespace {

// The twelve bytes of a member's encryption header as the password decrypts them.
std::vector<uint8_t> decryptedEncryptionHeader(const std::string &archive, const std::string &name,
                                               const char *password)
{
    const z_crc_t *table = get_crc_table();
    uint32_t keys[3] = {0x12345678, 0x23456789, 0x34567890};
    auto update = [&](uint8_t plain) {
        keys[0] = table[(keys[0] ^ plain) & 0xff] ^ (keys[0] >> 8);
        keys[1] = (keys[1] + (keys[0] & 0xff)) * 134775813 + 1;
        keys[2] = table[(keys[2] ^ (keys[1] >> 24)) & 0xff] ^ (keys[2] >> 8);
    };
    for (const char *p = password; *p; p++)
        update(static_cast<uint8_t>(*p));
    std::vector<uint8_t> header(archive.begin() + 30 + name.size(), archive.begin() + 30 + name.size() + 12);
    for (uint8_t &byte : header) {
        uint16_t temp = static_cast<uint16_t>(keys[2] | 2);
        byte ^= static_cast<uint8_t>((temp * (temp ^ 1)) >> 8);
        update(byte);
    }
    return header;
}

}  // namespace

// The random part of an encryption header repeats from pack to pack, yet only the password tells
// what it is: known, it would hand over twelve bytes of plaintext, enough for the cipher's keys.
TEST(ZipWriterEncryption, HeaderBytesRepeatButNeedThePassword)
{
    TempFolder temp;
    const std::string name = "quarno.hlp";
    const uint8_t bytes[] = "stored bytes of a member";
    ZipMemberData data = {0, static_cast<uint32_t>(crc32(0, bytes, sizeof bytes)), sizeof bytes, bytes, sizeof bytes};
    auto pack = [&](const char *password, const std::string &file) {
        ZipWriter writer;
        EXPECT_TRUE(beginZip(&writer, temp.at(file), password)) << writer.error;
        EXPECT_TRUE(addZipMember(&writer, name, 0x5a21, 0x6000, data)) << writer.error;
        EXPECT_TRUE(finishZip(&writer)) << writer.error;
        return decryptedEncryptionHeader(readWholeFile(temp.at(file)), name, password);
    };
    std::vector<uint8_t> first = pack("one password", "a.zip"), again = pack("one password", "b.zip"),
                         other = pack("another password", "c.zip");
    EXPECT_EQ(first[11], data.crc >> 24) << "the check byte did not decrypt: the test's cipher is wrong";
    EXPECT_EQ(first, again);
    EXPECT_NE(std::vector<uint8_t>(first.begin(), first.begin() + 11),
              std::vector<uint8_t>(other.begin(), other.begin() + 11));
}
