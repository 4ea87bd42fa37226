// The measuring walk: presence and stamp checks and the sizes added for the meter.
#include <string>
#include "box_watcher.h"
#include "install_context.h"
#include "staging.h"
#include "staging_fixture.h"

namespace {

// The sum of the fixture's sizes: 1000, 1100, ... 1600 bytes.
const DWORD FIXTURE_TOTAL = 1000 + 1100 + 1200 + 1300 + 1400 + 1500 + 1600;

TEST_F(Staging, MeasureAddsEverySizeAndWritesNothing)
{
    installContext.progressTotalKB = 5;  // the caller's start value is added to, not replaced
    BoxWatcher watcher(IDOK);
    EXPECT_EQ(stageDistributionFiles(owner, STAGE_MEASURE), 1);
    EXPECT_FALSE(watcher.result().found);
    EXPECT_EQ(installContext.progressTotalKB, 5 + FIXTURE_TOTAL);
    EXPECT_FALSE(fileIsThere(install + "README.TXT"));
    EXPECT_EQ(installContext.bytesCopied, 0u);
}

// The first 14 bytes of an SZDD file: magic, mode, replaced character, expanded size.
std::string szddHeader(const char* magic, DWORD expandedSize)
{
    std::string header(magic, 8);                 // "SZDD" 0x88 0xF0 0x27 0x33, or a damaged one
    header += 'A';                                // compression mode (not examined)
    header += 'T';                                // replaced last character (not examined)
    for (int shift = 0; shift < 32; shift += 8)   // expanded size, little-endian
        header += static_cast<char>(expandedSize >> shift);
    return header;
}

const char SZDD_MAGIC[] = "SZDD\x88\xF0\x27\x33";
const char DAMAGED_MAGIC[] = "SZDD\x88\xF0\x27\x34";

struct SizeCase {
    const char* what;
    std::string content;
    DWORD counted;
};

TEST_F(Staging, SzddFileCountsItsExpandedSizeAnyOtherItsSizeOnDisk)
{
    const SizeCase cases[] = {
        {"SZDD header and data", szddHeader(SZDD_MAGIC, 0x00012345) + std::string(500, 'x'),
         0x00012345},
        {"SZDD header alone", szddHeader(SZDD_MAGIC, 77), 77},
        {"SZDD header, size with its top bit set", szddHeader(SZDD_MAGIC, 0xF0000001), 0xF0000001},
        {"13 bytes of an SZDD header", szddHeader(SZDD_MAGIC, 77).substr(0, 13), 13},
        {"SZDD, then a wrong magic byte", szddHeader(DAMAGED_MAGIC, 77) + "data", 18},
        {"empty", "", 0},
    };
    for (const SizeCase& test : cases) {
        SCOPED_TRACE(test.what);
        writeDistributionFile("QUARNO.TXT", test.content);
        installContext.progressTotalKB = 0;
        EXPECT_EQ(stageDistributionFiles(owner, STAGE_MEASURE), 1);
        EXPECT_EQ(installContext.progressTotalKB, FIXTURE_TOTAL - 1100 + test.counted);
    }
}

TEST_F(Staging, MissingFileIsNamedAndStopsTheWalk)
{
    ASSERT_TRUE(DeleteFileA((source + "LICENSE.TXT").c_str()));
    BoxWatcher watcher(IDOK);
    EXPECT_EQ(stageDistributionFiles(owner, STAGE_MEASURE), 0);
    SeenBox box = watcher.result();
    ASSERT_TRUE(box.found);
    EXPECT_EQ(box.text, "Cannot find required file LICENSE.TXT.  Please verify that the file "
                        "exists on the installation disk.");
    EXPECT_EQ(box.caption, "Quarno Setup");
    EXPECT_EQ(box.owner, owner);
    // README.TXT and QUARNO.TXT were measured before the walk stopped; nothing after it.
    EXPECT_EQ(installContext.progressTotalKB, 1000u + 1100u);
}

struct StampCase {
    int mode;
    LONGLONG offset;  // from the setup program's stamp, in 100-nanosecond units
};

TEST_F(Staging, StampDifferentByAnyAmountIsRefusedInBothModes)
{
    const StampCase cases[] = {{STAGE_MEASURE, 1}, {STAGE_MEASURE, -1}, {STAGE_COPY, 1},
                               {STAGE_COPY, 10000000LL * 3600 * 2}};
    for (const StampCase& test : cases) {
        SCOPED_TRACE(std::to_string(test.mode) + " " + std::to_string(test.offset));
        writeDistributionFile("WHATSNEW.TXT", contentOf(1400, 'e'), test.offset);
        removeTree(scratch / "install");
        ASSERT_TRUE(CreateDirectoryA(install.c_str(), nullptr));
        BoxWatcher watcher(IDOK);
        EXPECT_EQ(stageDistributionFiles(owner, test.mode), 0);
        SeenBox box = watcher.result();
        ASSERT_TRUE(box.found);
        EXPECT_EQ(box.text, "Date/time stamp on the file WHATSNEW.TXT does not match the "
                            "date/time stamp on SETUP.EXE.");
        EXPECT_EQ(box.caption, "Quarno Setup");
        EXPECT_EQ(box.owner, owner);
        // In copying mode the four files before it were copied and stay; nothing after it.
        EXPECT_EQ(fileIsThere(install + "README.TXT"), test.mode == STAGE_COPY);
        EXPECT_EQ(fileIsThere(install + "VENDOR.TXT"), test.mode == STAGE_COPY);
        EXPECT_FALSE(fileIsThere(install + "WHATSNEW.TXT"));
        EXPECT_FALSE(fileIsThere(install + "FILE_ID.DIZ"));
    }
}

}  // namespace
