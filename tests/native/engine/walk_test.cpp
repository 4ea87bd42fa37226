// Tests of the record walk and the run as a whole: records, resync, errors, memory, busy guard.
#include <sys/stat.h>
#include <unistd.h>

#include "engine_support.h"

namespace {

using WalkTest = EngineRun;

TEST_F(WalkTest, OnlyAnEndRecordCreatesNothing)
{
    RunOutcome r = extract(archive({}));
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(r.errors, 0);
    EXPECT_TRUE(written().empty());
}

TEST_F(WalkTest, MembersComeOutInLocalHeaderOrderPastAStubAndComment)
{
    ZipLayout layout;
    layout.prefix = sampleData(5000, false, 7);  // a program stub in front
    layout.prefix[100] = 'P';                    // with a partial signature inside
    layout.prefix[101] = 'K';
    layout.comment = "archive comment";
    RunOutcome r = extract(archive({member("one.txt", textBytes("first")),
                                    member("two.bin", sampleData(40000, false), 0)},
                                   layout));
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(r.errors, 0) << r.error;
    EXPECT_EQ(r.statuses, (std::vector<std::string>{"one.txt", "two.bin"}));
    EXPECT_EQ(outFile("one.txt"), textBytes("first"));
    EXPECT_EQ(outFile("two.bin"), sampleData(40000, false));
}

TEST_F(WalkTest, StartOffsetSkipsWhatLiesBefore)
{
    Bytes first = buildZip({member("skipped.txt", textBytes("no"))});
    Bytes second = buildZip({member("taken.txt", textBytes("yes"))});
    Bytes both = first;
    both.insert(both.end(), second.begin(), second.end());
    writeFileBytes(tmp.file("two.zip"), both);
    RunOptions options;
    options.startOffset = static_cast<int32_t>(first.size());
    RunOutcome r = extract(tmp.file("two.zip"), options);
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(written(), std::vector<std::string>{"taken.txt"});
}

TEST_F(WalkTest, MissingCentralDirectoryFailsWithReadErrorAfterTheMembers)
{
    ZipLayout layout;
    layout.central = false;
    layout.end = false;
    std::string path = archive({member("kept.txt", textBytes("written before the end"))}, layout);
    RunOutcome r = extract(path);
    EXPECT_EQ(r.result, 2);
    EXPECT_EQ(r.error, "Error reading " + path + ".  Possible cause: bad disk");
    EXPECT_EQ(outFile("kept.txt"), textBytes("written before the end"));
}

TEST_F(WalkTest, NoSignatureAnywhereIsAnInvalidHeader)
{
    writeFileBytes(tmp.file("junk.zip"), sampleData(3000, false, 3));
    RunOutcome r = extract(tmp.file("junk.zip"));
    EXPECT_EQ(r.result, 2);
    EXPECT_EQ(r.error, "Invalid Zipfile Header");
}

TEST_F(WalkTest, DataDescriptorsAreSkippedWithOrWithoutSignature)
{
    ZipMember a = member("a.txt", textBytes("descriptor with signature"));
    a.descriptor = true;
    ZipMember b = member("b.txt", sampleData(1000, true), 0);
    b.descriptor = true;
    b.descriptorSignature = false;  // 12 bytes: the walk's 16-byte skip overshoots
    ZipMember c = member("c.txt", textBytes("after the short descriptor"));
    RunOutcome r = extract(archive({a, b, c}));
    EXPECT_EQ(r.result, 0) << r.error;
    EXPECT_EQ(written(), (std::vector<std::string>{"a.txt", "b.txt", "c.txt"}));
    EXPECT_EQ(outFile("c.txt"), textBytes("after the short descriptor"));
}

TEST_F(WalkTest, UnknownMethodStopsTheRunBeforeTheMemberFileIsCreated)
{
    writeFileBytes(out + "/odd.bin", textBytes("an earlier copy"));
    ZipMember odd = member("odd.bin", textBytes("imploded"), 6);
    RunOutcome r = extract(archive({member("before.txt", textBytes("ok")), odd,
                                    member("after.txt", textBytes("never"))}));
    EXPECT_EQ(r.result, 2);
    EXPECT_EQ(r.error, "unknown compression");
    EXPECT_EQ(written(), (std::vector<std::string>{"before.txt", "odd.bin"}));
    EXPECT_EQ(outFile("odd.bin"), textBytes("an earlier copy"));
    EXPECT_EQ(r.statuses, std::vector<std::string>{"before.txt"}) << "no status for it";
}

TEST_F(WalkTest, MissingArchiveNamesThePathAndDefaultExtension)
{
    // 1031 names the path as opened: with ".ZIP" when it holds no full stop at all.
    const std::string dir = tmp.path();
    for (std::string given : {dir + "/setup.qn", dir + "/noext"}) {
        std::string opened = given.find('.') == std::string::npos ? given + ".ZIP" : given;
        RunOutcome r = extract(given);
        EXPECT_EQ(r.result, 2);
        EXPECT_EQ(r.error, "Can't open input file: " + opened);
    }
    EXPECT_TRUE(written().empty());
}

TEST_F(WalkTest, PathWithoutFullStopGetsZipAppended)
{
    // No full stop anywhere: ".ZIP" is appended to open it; 1037 names the path as given.
    TempDir plain;  // e.g. /tmp/qn-engine-XXXXXX has no full stop unless TMPDIR has one
    if (plain.path().find('.') != std::string::npos)
        GTEST_SKIP() << "temporary folder path holds a full stop";
    ZipLayout layout;
    layout.end = false;
    Bytes zip = buildZip({member("m.txt", textBytes("m"))}, layout);
    writeFileBytes(plain.file("arch.ZIP"), zip);
    std::string given = plain.file("arch");
    RunOutcome r = extract(given);
    EXPECT_EQ(r.error, "Error reading " + given + ".  Possible cause: bad disk") << "opened arch.ZIP";
    EXPECT_EQ(outFile("m.txt"), textBytes("m"));

    // A full stop in a folder name alone suppresses the extension.
    std::string dotted = plain.file("v1.0");
    mkdir(dotted.c_str(), 0755);
    writeFileBytes(dotted + "/arch.ZIP", zip);
    r = extract(dotted + "/arch");
    EXPECT_EQ(r.error, "Can't open input file: " + dotted + "/arch");
}

TEST_F(WalkTest, RefusedMemoryShowsInsufficientMemoryAndOpensNothing)
{
    std::string path = archive({member("m.txt", textBytes("data"))});
    for (long granted : {0L, 1L, 2L}) {  // window, input buffer, output buffer
        host.failAfter = granted;
        RunOutcome r = extract(path);
        EXPECT_EQ(r.result, 2);
        EXPECT_EQ(r.error, "Insufficient memory");
        EXPECT_EQ(r.errors, 1);
    }
    host.failAfter = 3;  // the password copy
    RunOptions options;
    options.password = "secret";
    RunOutcome r = extract(path, options);
    EXPECT_EQ(r.error, "Insufficient memory");
    EXPECT_TRUE(written().empty());
}

TEST_F(WalkTest, RefusedTableMemoryFailsTheMemberWithStrictCrc)
{
    std::string path = archive({member("m.txt", sampleData(20000, true))});
    host.failAfter = 3;  // the buffers only; the decoder's first table is refused
    RunOutcome r = extract(path);
    EXPECT_EQ(r.result, 2);
    EXPECT_EQ(r.error.rfind("ZIP damaged: file " + shownPath("m.txt") + ": Bad CRC ", 0), 0u) << r.error;
    EXPECT_TRUE(written().empty()) << "the partial member is removed";
}

TEST_F(WalkTest, BusyGuardRefusesANestedRun)
{
    std::string path = archive({member("m.txt", textBytes("data"))});
    struct Nested {
        ExtractRequest request;
        int answer = -1;
    } nested;
    nested.request = ExtractRequest();
    nested.request.result = 1234;
    nested.request.archivePath = path.c_str();
    host.onProgress = nullptr;
    RunOptions options;
    options.outputFolder = out.c_str();
    // runArchive installs its own callbacks; wrap the status one to nest a run.
    bindExtractHost(&host);
    host.quiet = true;
    host.callbackContext = &nested;
    host.onStatus = [](void *context, const char *) {
        auto *n = static_cast<Nested *>(context);
        n->answer = runExtraction(&n->request);
    };
    ExtractRequest request = {};
    request.crcMode = 1;
    request.archivePath = path.c_str();
    request.outputFolder = out.c_str();
    request.result = 7;  // not cleared by the caller: a complete run leaves it
    EXPECT_EQ(runExtraction(&request), 1);
    EXPECT_EQ(nested.answer, 0);
    EXPECT_EQ(nested.request.result, 1234);
    EXPECT_EQ(request.result, 7);
    EXPECT_EQ(host.liveBlocks, 0);
    host.onStatus = nullptr;
}

TEST_F(WalkTest, LongAndEmptyStoredNames)
{
    std::string longName(300, 'n');
    RunOutcome r = extract(archive({member(longName, textBytes("x"))}));
    EXPECT_EQ(r.result, 2);
    // Named by the first 259 bytes that the engine holds of it, whole with its folder.
    EXPECT_EQ(r.error, "Can't create output file: " + shownPath(std::string(259, 'n')));
    EXPECT_TRUE(written().empty());

    r = run(tmp.file("a.zip"));  // test only: refused too, never cut into a name
    EXPECT_EQ(r.result, 2);

    ZipMember folder = member(longName + "/", {}, 0);
    r = extract(archive({folder}));
    EXPECT_EQ(r.result, 0) << "a long folder entry is still a folder entry";

    r = extract(archive({member("", textBytes("nameless"))}));
    EXPECT_EQ(r.result, 2);
    EXPECT_EQ(r.error, "Can't create output file: " + shownPath(""));
    r = run(tmp.file("a.zip"));
    EXPECT_EQ(r.result, 0) << "test only: checked under the empty name";
    EXPECT_EQ(r.statuses, std::vector<std::string>{""});
}

// Members written to a stream: bit 3, zero CRC and sizes in the local header, the real ones in
// the descriptor after the data. The engine reads sizes from local headers only, so with crcMode 1
// such a member is refused before anything is created, unless an empty member's descriptor
// follows its header; with crcMode 0 it passes as an empty file, as it always did.
TEST_F(WalkTest, StreamedMembersWithZeroSizes)
{
    struct Case {
        const char *what;
        uint16_t method;
        const char *content;
        bool descriptorSignature;
        bool refused;
    } cases[] = {
        {"deflated", 8, "written to a pipe", true, true},
        {"deflated, descriptor without signature", 8, "written to a pipe", false, true},
        {"stored", 0, "written to a pipe", true, true},
        {"stored, descriptor without signature", 0, "written to a pipe", false, true},
        {"stored and empty", 0, "", true, false},
        {"stored and empty, descriptor without signature", 0, "", false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        for (const std::string &name : written())
            unlink((out + "/" + name).c_str());
        Bytes data = textBytes(c.content);
        ZipMember m = member("streamed.txt", data, c.method);
        m.zeroSizes = true;
        m.descriptor = true;
        m.descriptorSignature = c.descriptorSignature;
        std::string path = archive({m, member("after.txt", textBytes("next member"))});
        RunOutcome r = extract(path);
        if (c.refused) {
            EXPECT_EQ(r.result, 2);
            EXPECT_EQ(r.error, "ZIP damaged: file " + shownPath("streamed.txt") +
                                   ": Bad CRC 00000000 (should be 00000000)");
            EXPECT_TRUE(written().empty());
        } else {
            EXPECT_EQ(r.result, 0) << r.error;
            EXPECT_EQ(outFile("streamed.txt"), Bytes{});
            EXPECT_EQ(outFile("after.txt"), textBytes("next member"));
        }

        RunOptions lax;
        lax.crcMode = 0;  // the decoder's failure and a matching zero CRC pass silently
        r = extract(path, lax);
        EXPECT_EQ(r.result, 0);
        EXPECT_EQ(outFile("streamed.txt"), Bytes{});
    }
}

}  // namespace

namespace {

TEST_F(WalkTest, TestOnlyRunChecksEveryMemberAndCreatesNothing)
{
    FilterList filter({"nothing matches"});
    RunOptions options;
    options.filter = filter.head();  // not consulted without an output folder
    std::string path = archive({member("dir/a.txt", sampleData(40000, true)),
                                member("con", textBytes("names are not used")),
                                member("dir/", {}, 0), member("b.bin", sampleData(100, false), 0)});
    RunOutcome r = run(path, options);
    EXPECT_EQ(r.result, 0) << r.error;
    EXPECT_EQ(r.statuses, (std::vector<std::string>{"a.txt", "con", "b.bin"}));
    EXPECT_TRUE(listFolder(tmp.path()) == std::vector<std::string>({"a.zip", "out"}));
    EXPECT_TRUE(written().empty());
}

}  // namespace
