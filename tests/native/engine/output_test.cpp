// Tests of member output: contents, times, CRC modes, names, cancel, progress, write errors.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>

#include <zlib.h>

#include "engine_support.h"

namespace {

using OutputTest = EngineRun;

TEST_F(OutputTest, ContentsAndTimesComeOutExactly)
{
    const size_t sizes[] = {0, 1, 0x7000 - 1, 0x7000, 0x7001, 100000};
    std::vector<ZipMember> members;
    for (size_t size : sizes)
        for (uint16_t method : {0, 8}) {
            ZipMember m = member("m" + std::to_string(size) + "_" + std::to_string(method),
                                 sampleData(size, size % 2 == 0, static_cast<uint32_t>(size)),
                                 method);
            m.dosDate = ((2021 - 1980) << 9) | (11 << 5) | 3;   // 2021-11-03
            m.dosTime = (23 << 11) | (59 << 5) | 29;            // 23:59:58
            members.push_back(m);
        }
    RunOutcome r = extract(archive(members));
    ASSERT_EQ(r.result, 0) << r.error;
    struct tm local = {};
    local.tm_year = 121;
    local.tm_mon = 10;
    local.tm_mday = 3;
    local.tm_hour = 23;
    local.tm_min = 59;
    local.tm_sec = 58;
    local.tm_isdst = -1;
    time_t expected = mktime(&local);
    for (const ZipMember &m : members) {
        SCOPED_TRACE(m.name);
        EXPECT_EQ(outFile(m.name), m.data);
        struct stat info;
        ASSERT_EQ(stat((out + "/" + m.name).c_str(), &info), 0);
        EXPECT_EQ(info.st_mtime, expected) << "the DOS time as local time";
    }
}

TEST_F(OutputTest, CrcMismatchPassesOrFailsByMode)
{
    // 70000 bytes: blocks of the damaged member reach its file before the CRC is known.
    Bytes content = sampleData(70000, true);
    for (uint16_t method : {0, 8}) {
        SCOPED_TRACE("method " + std::to_string(method));
        ZipMember bad = member("bad.txt", content, method);
        bad.crcGiven = true;
        bad.crc = 0x12345678;
        std::string path = archive({member("first.txt", textBytes("finished before")), bad,
                                    member("next.txt", textBytes("next"))});
        for (uint16_t mode : {0, 2}) {
            RunOptions options;
            options.crcMode = mode;
            RunOutcome r = extract(path, options);
            EXPECT_EQ(r.result, 0) << "crcMode " << mode;
            EXPECT_EQ(r.errors, 0);
            EXPECT_EQ(outFile("bad.txt"), content) << "crcMode " << mode << ": kept as written";
            EXPECT_EQ(written(), (std::vector<std::string>{"bad.txt", "first.txt", "next.txt"}));
            unlink((out + "/next.txt").c_str());
            unlink((out + "/first.txt").c_str());
        }

        // crcMode 1: the damaged member is reported and deleted, even where it replaced a file
        // of an earlier install; the member finished before it stays.
        char expected[300];
        snprintf(expected, sizeof expected,
                 "ZIP damaged: file %s: Bad CRC %08lx (should be 12345678)",
                 shownPath("bad.txt").c_str(), static_cast<unsigned long>(crc32Of(content)));
        RunOutcome r = extract(path);
        EXPECT_EQ(r.result, 2);
        EXPECT_EQ(r.errors, 1);
        EXPECT_EQ(r.error, expected);
        EXPECT_EQ(written(), std::vector<std::string>{"first.txt"}) << "no damaged member stays";
        EXPECT_EQ(outFile("first.txt"), textBytes("finished before"));
        unlink((out + "/first.txt").c_str());
    }
}

TEST_F(OutputTest, DecoderFailureFailsOnlyInStrictMode)
{
    // A deflated member cut in half, its CRC that of the cut output (so only the decoder sees it).
    Bytes data = sampleData(90000, true);
    Bytes full = deflateRaw(data, 9);
    ZipMember cut = member("cut.txt", data);
    cut.hasRaw = true;
    cut.raw.assign(full.begin(), full.begin() + full.size() / 2);
    std::string path = archive({cut});

    RunOutcome strict = extract(path);
    EXPECT_EQ(strict.result, 2);
    EXPECT_EQ(strict.error.rfind("ZIP damaged: file " + shownPath("cut.txt") + ": Bad CRC ", 0), 0u)
        << strict.error;
    EXPECT_TRUE(written().empty()) << "the partly written member is removed";

    RunOptions lax;
    lax.crcMode = 0;
    RunOutcome r = extract(path, lax);
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(r.errors, 0);
    Bytes partial = outFile("cut.txt");
    EXPECT_LT(partial.size(), data.size());
    EXPECT_EQ(partial.size() % 32768, 0u) << "only whole windows were passed on";
    EXPECT_TRUE(std::equal(partial.begin(), partial.end(), data.begin()));
}

TEST_F(OutputTest, NamesThatWouldLeaveTheFolderAreRefused)
{
    const char *refused[] = {".", "..", "a:b", "stream.txt:hidden", "tab\tname", "ctl\x1f",
                             "con", "CON.txt", "Nul.", "aux .c", "prn", "com1", "COM9.log",
                             "lpt1", "lpt9.x", "con . ", "nul...", "...", "  ", " . "};
    for (const char *name : refused) {
        SCOPED_TRACE(name);
        RunOutcome r = extract(archive({member(std::string("dir/") + name, textBytes("x"))}));
        EXPECT_EQ(r.result, 2);
        EXPECT_EQ(r.error, "Can't create output file: " + shownPath(name));
        EXPECT_TRUE(written().empty());
    }
    const char *accepted[] = {"con1", "console.txt", "com0", "lpt10", "auxiliary", "a.con",
                              "trail.", "x y"};
    for (const char *name : accepted) {
        SCOPED_TRACE(name);
        RunOutcome r = extract(archive({member(std::string("dir/") + name, textBytes("x"))}));
        EXPECT_EQ(r.result, 0) << r.error;
        EXPECT_EQ(outFile(name), textBytes("x"));
        unlink((out + "/" + name).c_str());
    }
}

TEST_F(OutputTest, StoredPathsStayInsideTheOutputFolder)
{
    mkdir((out + "/sub").c_str(), 0755);
    mkdir((out + "/sub/deeper").c_str(), 0755);
    RunOptions keep;
    keep.keepStoredPaths = true;
    RunOutcome r = extract(archive({member("sub/deeper/f.txt", textBytes("deep")),
                                    member("/sub/lead.txt", textBytes("one leading separator")),
                                    member("sub\\back.txt", textBytes("backslash"))}),
                           keep);
    EXPECT_EQ(r.result, 0) << r.error;
    EXPECT_EQ(outFile("sub/deeper/f.txt"), textBytes("deep"));
    EXPECT_EQ(outFile("sub/lead.txt"), textBytes("one leading separator"));
    EXPECT_EQ(outFile("sub/back.txt"), textBytes("backslash"));

    const char *refused[] = {"sub/../escape.txt", "../escape.txt", "sub/..", "C:/x.txt",
                             "c:x.txt", "//server/share/x.txt", "\\\\server\\share\\x.txt",
                             "sub//x.txt", "sub/con/x.txt", "sub/./x.txt", "sub/ /x.txt"};
    for (const char *name : refused) {
        SCOPED_TRACE(name);
        r = extract(archive({member(name, textBytes("x"))}), keep);
        EXPECT_EQ(r.result, 2);
        EXPECT_EQ(r.error.rfind("Can't create output file: ", 0), 0u) << r.error;
    }
    EXPECT_FALSE(fileExists(tmp.file("escape.txt")));
    EXPECT_EQ(listFolder(out + "/sub"), (std::vector<std::string>{"back.txt", "deeper", "lead.txt"}));

    // Without kept paths: base names only; a later member of the same name wins; folders skip.
    r = extract(archive({member("sub/", {}, 0), member("a/same.txt", textBytes("first")),
                         member("b/same.txt", textBytes("second"))}));
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(outFile("same.txt"), textBytes("second"));
}

TEST_F(OutputTest, PathTooLongForTheBufferIsRefused)
{
    std::string deep = out + "/" + std::string(200, 'd');
    mkdir(deep.c_str(), 0755);
    RunOptions options;
    options.outputFolder = deep.c_str();
    RunOutcome r = run(archive({member(std::string(70, 'f'), textBytes("x"))}), options);
    EXPECT_EQ(r.result, 2);
    EXPECT_EQ(r.error.rfind("Can't create output file: " + backslashed(deep), 0), 0u) << r.error;
    EXPECT_TRUE(listFolder(deep).empty()) << "never cut into another name";
}

// An install folder at its longest (246 characters) makes every composed path 259 characters
// long at most; each message that names one shows it whole, with the rest of its text.
TEST_F(OutputTest, MessagesShowTheLongestPathsWhole)
{
    std::string folder = out + "/";
    while (folder.size() < 246)
        folder += folder.size() % 100 == 99 ? '/' : 'f';
    ASSERT_EQ(folder.size(), 246u);
    for (size_t cut = out.size() + 1; (cut = folder.find('/', cut)) != std::string::npos; cut++)
        mkdir(folder.substr(0, cut).c_str(), 0755);
    mkdir(folder.c_str(), 0755);
    const std::string name = "QUARNO32.EX_";  // the longest name: 246 + 1 + 12 = 259
    const std::string path = backslashed(folder + "/" + name);
    ASSERT_EQ(path.size(), 259u);

    Bytes content = sampleData(70000, true);
    ZipMember damaged = member(name, content);
    damaged.crcGiven = true;
    damaged.crc = 0x12345678;
    char crcs[64];
    snprintf(crcs, sizeof crcs, ": Bad CRC %08lx (should be 12345678)",
             static_cast<unsigned long>(crc32Of(content)));
    const struct {
        const char *label;
        ZipMember stored;
        std::string prepared;   // what stands at the member's path before the run
        std::string text;
    } cases[] = {
        {"cannot create", member(name, content), "folder", "Can't create output file: " + path},
        {"damaged", damaged, "", "ZIP damaged: file " + path + crcs},
        {"disk full", member(name, content), "full", "Error writing to " + path + ".  Possible cause: disk full"},
    };
    // The disk fills up at the member's first write, whatever the host machine has.
    struct FullDiskHost : NativeHost {
        long writeFile(HostFile, const void *, unsigned) override { return -1; }
    } fullDiskHost;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        std::string target = folder + "/" + name;
        if (c.prepared == "folder")
            mkdir(target.c_str(), 0755);
        RunOptions options;
        options.outputFolder = folder.c_str();
        RunOutcome r = c.prepared == "full" ? runArchive(fullDiskHost, archive({c.stored}), options)
                                            : run(archive({c.stored}), options);
        EXPECT_EQ(r.result, 2);
        EXPECT_EQ(r.error, c.text);
        rmdir(target.c_str());
        unlink(target.c_str());
    }
}

// Names and folders in a double-byte code page are scanned character by character: in code page
// 932 the second byte of 表 (95 5C) and of ソ (83 5C) is a backslash's code, and must neither cut
// a name nor count as a separator.
TEST_F(OutputTest, DoubleByteCharactersAreNeverSplit)
{
    struct DoubleByteHost : NativeHost {  // the lead bytes of code page 932
        bool isLeadByte(unsigned char b, CodePage) override
        {
            return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
        }
    } dbcsHost;
    const std::string hyou = "\x95\x5C", so = "\x83\x5C", hyouji = hyou + "\x8E\xA6.TXT";

    // Base names only, below a folder whose last character is 表.
    const std::string folder = out + "/" + hyou;
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    RunOptions options;
    options.outputFolder = folder.c_str();
    RunOutcome r = runArchive(dbcsHost, archive({member("docs/" + hyouji, textBytes("hyouji")),
                                                 member(so, textBytes("a name that ends in 5C"))}),
                              options);
    EXPECT_EQ(r.result, 0) << r.error;
    EXPECT_EQ(r.statuses, (std::vector<std::string>{hyouji, so}));
    EXPECT_EQ(listFolder(folder), (std::vector<std::string>{so, hyouji}));
    EXPECT_EQ(readFileBytes(folder + "/" + hyouji), textBytes("hyouji"));

    // Stored paths kept, chosen by a filter that writes the stored backslash as a slash.
    ASSERT_EQ(mkdir((out + "/" + so).c_str(), 0755), 0);
    FilterList filter({so + "/" + hyouji});
    options.outputFolder = out.c_str();
    options.keepStoredPaths = true;
    options.filter = filter.head();
    r = runArchive(dbcsHost, archive({member(so + "\\" + hyouji, textBytes("kept path"))}), options);
    EXPECT_EQ(r.result, 0) << r.error;
    EXPECT_EQ(readFileBytes(out + "/" + so + "/" + hyouji), textBytes("kept path"));
    EXPECT_EQ(dbcsHost.liveBlocks, 0);
}

TEST_F(OutputTest, FiltersSelectByStoredNameWithoutCase)
{
    FilterList filter({"Docs/Read.ME", "missing.txt"});
    RunOptions options;
    options.filter = filter.head();
    RunOutcome r = extract(archive({member("docs\\read.me", textBytes("chosen")),
                                    member("other.txt", textBytes("left out"))}),
                           options);
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(written(), std::vector<std::string>{"read.me"});
    EXPECT_EQ(r.statuses, std::vector<std::string>{"read.me"});
}

TEST_F(OutputTest, EmptyMembersAndExistingFiles)
{
    writeFileBytes(out + "/exists.txt", textBytes("old and longer content"));
    std::string path = archive({member("empty.txt", {}, 0), member("exists.txt", textBytes("new"))});
    RunOutcome r = extract(path);
    EXPECT_EQ(r.result, 0);
    EXPECT_TRUE(fileExists(out + "/empty.txt"));
    EXPECT_EQ(outFile("empty.txt"), Bytes{});
    EXPECT_EQ(outFile("exists.txt"), textBytes("new")) << "overwritten, truncated";

    unlink((out + "/empty.txt").c_str());
    RunOptions skip;
    skip.skipEmpty = true;
    r = extract(path, skip);
    EXPECT_EQ(r.result, 0);
    EXPECT_FALSE(fileExists(out + "/empty.txt"));

    // A member whose folder does not exist cannot be created.
    RunOptions keep;
    keep.keepStoredPaths = true;
    r = extract(archive({member("nofolder/x.txt", textBytes("x"))}), keep);
    EXPECT_EQ(r.result, 2);
    EXPECT_EQ(r.error, "Can't create output file: " + shownPath("nofolder/x.txt"));
}

TEST_F(OutputTest, ProgressCountsRunTotalsOfMemberData)
{
    // 50000 stored bytes: read in chunks of 28672 and 21328; one forced report per member.
    std::string path = archive({member("a.bin", sampleData(50000, false), 0),
                                member("b.bin", sampleData(25000, false), 0)});
    RunOutcome r = extract(path);
    EXPECT_EQ(r.result, 0);
    // a: forced 0, 28672 -> 2, 50000 -> 4; b: forced 4, 75000 -> 7.
    EXPECT_EQ(r.ticks, (std::vector<unsigned>{0, 2, 4, 4, 7}));
}

// wParam of MSG_PROGRESS keeps the low 16 bits of the run's ticks: past 65536 ticks
// (640 MiB of member data) it starts again from 0. A stored member a little larger than that,
// its data a hole in a sparse archive file, is checked without writing anything.
TEST_F(OutputTest, ProgressCountWrapsAt16Bits)
{
    const uint64_t size = 65536ull * PROGRESS_UNIT + 3 * PROGRESS_UNIT + 5;  // ends at tick 3
    std::string path = tmp.file("sparse.zip");
    {
        Bytes header;
        auto put16 = [&header](uint32_t v) {
            header.push_back(static_cast<uint8_t>(v));
            header.push_back(static_cast<uint8_t>(v >> 8));
        };
        auto put32 = [&put16](uint32_t v) {
            put16(v & 0xFFFF);
            put16(v >> 16);
        };
        // The CRC of `size` zero bytes, computed in pieces.
        Bytes zeros(1 << 20, 0);
        uint32_t crc = 0;
        for (uint64_t left = size; left > 0;) {
            size_t n = left < zeros.size() ? static_cast<size_t>(left) : zeros.size();
            crc = static_cast<uint32_t>(crc32(crc, zeros.data(), static_cast<uInt>(n)));
            left -= n;
        }
        put32(SIG_LOCAL);
        put16(10);                                  // version needed
        put16(0);                                   // flags
        put16(0);                                   // stored
        put16(0);                                   // time
        put16(0x21);                                // date 1980-01-01
        put32(crc);
        put32(static_cast<uint32_t>(size));         // compressed size
        put32(static_cast<uint32_t>(size));         // uncompressed size
        put16(8);                                   // name length
        put16(0);                                   // extra length
        for (char c : std::string("huge.bin"))
            header.push_back(static_cast<uint8_t>(c));
        FILE *file = fopen(path.c_str(), "wb");
        ASSERT_NE(file, nullptr);
        ASSERT_EQ(fwrite(header.data(), 1, header.size(), file), header.size());
        ASSERT_EQ(fseeko(file, static_cast<off_t>(size), SEEK_CUR), 0);  // the data: a hole
        uint8_t end[22] = {0x50, 0x4b, 0x05, 0x06};  // end of central directory, counts 0
        ASSERT_EQ(fwrite(end, 1, sizeof end, file), sizeof end);
        ASSERT_EQ(fclose(file), 0);
    }

    RunOutcome r = run(path);  // test only: decode and check, write nothing
    ASSERT_EQ(r.result, 0) << r.error;
    // One forced report, then one per chunk of 0x7000 bytes (each more than a tick).
    std::vector<unsigned> expected{0};
    for (uint64_t read = CHUNK_SIZE;; read += CHUNK_SIZE) {
        uint64_t done = read < size ? read : size;
        expected.push_back(static_cast<unsigned>((done / PROGRESS_UNIT) % 65536));
        if (done == size)
            break;
    }
    ASSERT_EQ(r.ticks.size(), expected.size());
    EXPECT_EQ(r.ticks, expected);
    EXPECT_EQ(r.ticks.back(), 3u) << "65539 ticks sent as 3";
    EXPECT_EQ(*std::max_element(r.ticks.begin(), r.ticks.end()), 65534u)
        << "the last report before the wrap (chunk 23405)";
}

TEST_F(OutputTest, CancelRemovesThePartialMemberWithoutAMessage)
{
    std::string path = archive({member("done.txt", textBytes("finished before")),
                                member("big.bin", sampleData(200000, false))});
    RunOptions options;
    options.cancelAtProgress = 3;  // done: forced; big: forced, 1st chunk, then the 2nd
    RunOutcome r = extract(path, options);
    EXPECT_EQ(r.result, 99);
    EXPECT_EQ(r.errors, 0);
    EXPECT_EQ(written(), std::vector<std::string>{"done.txt"});

    // The cancel flag (a Ctrl-C handler's) is seen at the next report.
    static volatile std::sig_atomic_t flag;
    flag = 1;
    host.cancelFlag = &flag;
    r = extract(path);
    host.cancelFlag = nullptr;
    EXPECT_EQ(r.result, 99);
    EXPECT_EQ(r.errors, 0);
}

// A cancel that comes while a member is being written is seen before the next member's file is
// created: an earlier install's copy of that next member is neither emptied nor removed.
TEST_F(OutputTest, CancelDuringAMemberKeepsAnEarlierCopyOfTheNext)
{
    writeFileBytes(out + "/next.txt", textBytes("an earlier install's copy"));
    // The user's confirmed cancel arrives while done.txt is being written; the engine sees it at
    // its next poll.
    struct CancelWhileWritingHost : NativeHost {
        volatile std::sig_atomic_t cancel = 0;
        void setFileTime(HostFile file, uint16_t date, uint16_t time) override
        {
            NativeHost::setFileTime(file, date, time);
            cancel = 1;
        }
    } cancelHost;
    cancelHost.cancelFlag = &cancelHost.cancel;
    RunOptions options;
    options.outputFolder = out.c_str();
    RunOutcome r = runArchive(cancelHost, archive({member("done.txt", textBytes("finished")),
                                                   member("next.txt", textBytes("new copy"))}),
                              options);
    EXPECT_EQ(r.result, 99);
    EXPECT_EQ(r.errors, 0);
    EXPECT_EQ(outFile("done.txt"), textBytes("finished"));
    EXPECT_EQ(outFile("next.txt"), textBytes("an earlier install's copy"));
}

TEST_F(OutputTest, WriteFailureNamesTheMemberAndRemovesIt)
{
    if (access("/dev/full", W_OK) != 0)
        GTEST_SKIP() << "no /dev/full";
    // The member file is a link to a device that is always full.
    ASSERT_EQ(symlink("/dev/full", (out + "/full.bin").c_str()), 0);
    RunOutcome r = extract(archive({member("full.bin", sampleData(70000, true))}));
    EXPECT_EQ(r.result, 2);
    EXPECT_EQ(r.error, "Error writing to " + shownPath("full.bin") + ".  Possible cause: disk full");
    EXPECT_FALSE(fileExists(out + "/full.bin")) << "the link is deleted, the device untouched";
    EXPECT_TRUE(fileExists("/dev/full"));
}

// A network folder may report a failed write only when the file is closed: the member that does
// not close cleanly is a write error like any other, is removed, and the run stops there.
TEST_F(OutputTest, MemberThatFailsToCloseIsAWriteError)
{
    struct LateWriteHost : NativeHost {
        HostFile late = HOST_NO_FILE;
        HostFile createFile(const char *path) override
        {
            HostFile file = NativeHost::createFile(path);
            if (strstr(path, "late.bin"))
                late = file;
            return file;
        }
        bool closeFile(HostFile file) override
        {
            bool closed = NativeHost::closeFile(file);
            return file == late ? false : closed;
        }
    } lateHost;
    RunOptions options;
    options.outputFolder = out.c_str();
    RunOutcome r = runArchive(lateHost, archive({member("first.txt", textBytes("finished before")),
                                                 member("late.bin", sampleData(5000, true)),
                                                 member("next.txt", textBytes("never reached"))}),
                              options);
    EXPECT_EQ(r.result, 2);
    EXPECT_EQ(r.errors, 1);
    EXPECT_EQ(r.error, "Error writing to " + shownPath("late.bin") + ".  Possible cause: disk full");
    EXPECT_EQ(written(), std::vector<std::string>{"first.txt"});
    EXPECT_EQ(lateHost.liveBlocks, 0);
}

}  // namespace
