// The setup's extraction of setup.qn: its request, its host bindings, its result.
#include <gtest/gtest.h>
#include <string>
#include "box_script.h"
#include "extract_setup_archive.h"
#include "install_context.h"
#include "scratch_folder.h"

namespace {

std::string programFolder()
{
    // The fixtures sit beside the test program: "C:\t\tests.exe" gives "C:\t\", with the trailing
    // backslash kept.
    char path[MAX_PATH];
    GetModuleFileNameA(nullptr, path, sizeof path);
    std::string folder = path;
    return folder.substr(0, folder.find_last_of('\\') + 1);
}

class ExtractSetupArchive : public ::testing::Test {
protected:
    void SetUp() override
    {
        fixtures = programFolder() + "setup_archives\\";
        // dist keeps its trailing backslash, so sourceDir ends in one and "dist + setup.qn" forms
        // the archive path in the expected error text; install has none, and member paths add
        // "\\".
        dist = scratch / "dist\\";
        install = scratch / "Install";
        ASSERT_TRUE(CreateDirectoryA(dist.c_str(), nullptr));
        ASSERT_TRUE(CreateDirectoryA(install.c_str(), nullptr));
        strcpy(installContext.sourceDir, dist.c_str());
        strcpy(installContext.destFolder, install.c_str());
        installContext.cancelRequested = FALSE;
        // This hidden popup is the window handed to extractSetupArchive, and the tests check that
        // error boxes are owned by it.
        window = CreateWindowA("STATIC", "notify", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr,
                               nullptr, nullptr);
        ASSERT_NE(window, nullptr);
    }
    void TearDown() override
    {
        DestroyWindow(window);
        installContext.cancelRequested = FALSE;  // a test's cancel must not reach the next
    }
    void useArchive(const char* name)
    {
        // FALSE lets the copy overwrite an existing setup.qn.
        ASSERT_TRUE(CopyFileA((fixtures + name).c_str(), (dist + "setup.qn").c_str(), FALSE));
    }
    std::string member(const char* name) { return readWholeFile(fixtures + "members\\" + name); }
    std::vector<AnsweredBox> extract(int* result)
    {
        // The script is built before the call, so a box raised while the call is blocked is
        // answered OK from the watcher thread and the call can return; finish then needs no settle
        // time.
        BoxScript boxes({IDOK});
        *result = extractSetupArchive(window);
        return boxes.finish();
    }

    ScratchFolder scratch;
    std::string fixtures, dist, install;
    HWND window = nullptr;
};

TEST_F(ExtractSetupArchive, ExtractsEveryMemberWithItsTime)
{
    useArchive("good.qn");
    int result = -1;
    EXPECT_TRUE(extract(&result).empty());
    EXPECT_EQ(result, 1);
    EXPECT_EQ(readWholeFile(install + "\\quarno32.ex_"), member("quarno32.ex_"));
    EXPECT_EQ(readWholeFile(install + "\\README.TXT"), member("README.TXT"));

    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA((install + "\\quarno32.ex_").c_str(), &found);
    ASSERT_NE(search, INVALID_HANDLE_VALUE);
    FindClose(search);
    FILETIME local;
    SYSTEMTIME stamp;
    // The stamp is compared as local time, so the expected 2021-03-04 05:06:08 holds in any time
    // zone.
    FileTimeToLocalFileTime(&found.ftLastWriteTime, &local);
    FileTimeToSystemTime(&local, &stamp);
    EXPECT_EQ(stamp.wYear, 2021);
    EXPECT_EQ(stamp.wMonth, 3);
    EXPECT_EQ(stamp.wDay, 4);
    EXPECT_EQ(stamp.wHour, 5);
    EXPECT_EQ(stamp.wMinute, 6);
    EXPECT_EQ(stamp.wSecond, 8);
}

// The CRC is checked: a damaged member fails the run with the string table's message in the
// engine's box, and is not left installed; the member before it stays.
TEST_F(ExtractSetupArchive, DamagedMemberFailsWithTheCrcMessage)
{
    useArchive("badcrc.qn");
    // badcrc.txt holds the computed and the stored CRC as two hex numbers; they are written back
    // as eight zero-padded lowercase digits, so 1a2b becomes "00001a2b".
    char crcs[32] = "";
    std::string values = readWholeFile(fixtures + "badcrc.txt");
    unsigned long computed = 0, stored = 0;
    ASSERT_EQ(sscanf(values.c_str(), "%lx %lx", &computed, &stored), 2);
    snprintf(crcs, sizeof crcs, "%08lx (should be %08lx)", computed, stored);

    int result = -1;
    std::vector<AnsweredBox> seen = extract(&result);
    EXPECT_EQ(result, 0);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].text, "ZIP damaged: file " + install + "\\README.TXT: Bad CRC " + crcs);
    EXPECT_EQ(seen[0].caption, "Error");
    EXPECT_EQ(seen[0].owner, window);
    EXPECT_EQ(readWholeFile(install + "\\quarno32.ex_"), member("quarno32.ex_"));
    EXPECT_FALSE(fileIsThere(install + "\\README.TXT"));
}

// The install context's cancel flag stops the run at its first report: no message, no file.
TEST_F(ExtractSetupArchive, CancelFlagStopsTheRunSilently)
{
    useArchive("good.qn");
    // Set before the call, so the first progress report already sees it.
    installContext.cancelRequested = TRUE;
    int result = -1;
    EXPECT_TRUE(extract(&result).empty());
    EXPECT_EQ(result, 0);
    EXPECT_FALSE(fileIsThere(install + "\\quarno32.ex_"));
    EXPECT_FALSE(fileIsThere(install + "\\README.TXT"));
}

TEST_F(ExtractSetupArchive, MissingArchiveIsReportedWithItsPath)
{
    // No archive was copied, so dist has no setup.qn to open.
    int result = -1;
    std::vector<AnsweredBox> seen = extract(&result);
    EXPECT_EQ(result, 0);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].text, "Can't open input file: " + dist + "setup.qn");
}

}  // namespace
