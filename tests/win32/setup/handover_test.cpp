// The hand-over: both command lines at their longest, and the install folder's program started.
#include <gtest/gtest.h>
#include <string>
#include "box_script.h"
#include "handover.h"
#include "scratch_folder.h"

namespace {

const char RECORDER[] = "qn_start_recorder.exe";  // built beside this test program
const DWORD START_WAIT_MS = 30000;                // a first start under Wine can take seconds

struct CommandCase {
    HandoverForm form;
    std::string destDir, argv0Path, expected;
};

TEST(HandoverCommand, BothFormsAsSpecified)
{
    const CommandCase cases[] = {
        {HANDOVER_FULL_PATH, "C:\\Quarno\\", "",
         "\"C:\\Quarno\\QUARNO32.EXE\" /installS /f:\"\""},
        {HANDOVER_FULL_PATH, "D:\\My Apps\\Quarno\\", "\"C:\\dl\\qn.exe\" x",
         "\"D:\\My Apps\\Quarno\\QUARNO32.EXE\" /installS /f:\"\"C:\\dl\\qn.exe\" x\""},
        {HANDOVER_BARE_NAME, "C:\\Quarno\\", "", "QUARNO32.EXE /installS /f:\"\""},
        {HANDOVER_BARE_NAME, "C:\\Quarno\\", "C:\\dl\\qn.exe",
         "QUARNO32.EXE /installS /f:\"C:\\dl\\qn.exe\""},
    };
    for (const CommandCase& c : cases) {
        char command[HANDOVER_COMMAND_SIZE];
        ASSERT_TRUE(buildHandoverCommand(command, sizeof command, c.form, c.destDir.c_str(),
                                         c.argv0Path.c_str()));
        EXPECT_EQ(std::string(command), c.expected);
    }
}

// The longest install folder the context can hold (248 characters with its separator) and the
// longest argv0Path (259) make the longest command, 537 characters: it fits; one more does not,
// and nothing is written past the buffer.
TEST(HandoverCommand, LongestFitsAndOneMoreIsRefused)
{
    const std::string destDir = "C:\\" + std::string(244, 'd') + "\\";
    const std::string argv0(259, 'a');
    ASSERT_EQ(destDir.size(), 248u);
    char command[HANDOVER_COMMAND_SIZE + 1];
    command[HANDOVER_COMMAND_SIZE] = '#';
    ASSERT_TRUE(buildHandoverCommand(command, HANDOVER_COMMAND_SIZE, HANDOVER_FULL_PATH,
                                     destDir.c_str(), argv0.c_str()));
    EXPECT_EQ(std::string(command).size(), 537u);
    EXPECT_EQ(std::string(command), "\"" + destDir + "QUARNO32.EXE\" /installS /f:\"" + argv0 + "\"");

    EXPECT_FALSE(buildHandoverCommand(command, HANDOVER_COMMAND_SIZE, HANDOVER_FULL_PATH,
                                      (destDir + "x").c_str(), argv0.c_str()));
    EXPECT_STREQ(command, "");
    EXPECT_EQ(command[HANDOVER_COMMAND_SIZE], '#');
}

std::string programFolder()
{
    char path[MAX_PATH];
    GetModuleFileNameA(nullptr, path, sizeof path);
    std::string folder = path;
    return folder.substr(0, folder.find_last_of('\\') + 1);
}

std::string waitForRecord(const std::string& path)
{
    for (DWORD start = GetTickCount(); GetTickCount() - start < START_WAIT_MS; Sleep(50)) {
        std::string record = readWholeFile(path);
        if (record.find('\n') != std::string::npos && record.back() == '\n')
            return record;
    }
    return "";
}

class StartMainProgram : public ::testing::Test {
protected:
    void SetUp() override
    {
        GetCurrentDirectoryA(sizeof savedFolder, savedFolder);
        install = scratch / "Install Folder\\";
        ASSERT_TRUE(CreateDirectoryA(install.c_str(), nullptr));
        ASSERT_TRUE(SetCurrentDirectoryA(install.c_str()));
    }
    void TearDown() override
    {
        SetCurrentDirectoryA(savedFolder);
        if (!planted.empty()) {
            DeleteFileA(planted.c_str());
            DeleteFileA((programFolder() + "started.txt").c_str());
        }
    }
    char savedFolder[MAX_PATH];
    ScratchFolder scratch;
    std::string install;
    std::string planted;
};

// The install folder's program runs, from the current folder, with the full-path command; the
// folder's blank does not stop it.
TEST_F(StartMainProgram, StartsTheInstalledProgramWithTheFirstCommand)
{
    ASSERT_TRUE(CopyFileA((programFolder() + RECORDER).c_str(), (install + "QUARNO32.EXE").c_str(),
                          FALSE));
    BoxScript boxes;
    EXPECT_TRUE(startMainProgram(install.c_str(), "C:\\dl\\qn.exe"));
    std::string record = waitForRecord(install + "started.txt");
    EXPECT_TRUE(boxes.finish().empty());
    EXPECT_EQ(record, "\"" + install + "QUARNO32.EXE\" /installS /f:\"C:\\dl\\qn.exe\"\n" +
                          install.substr(0, install.size() - 1) + "\n");
}

// A same-named program beside the setup (the download folder, searched first for a bare name)
// never runs in place of the installed one: with the installed file missing, nothing starts and
// the failure box names the install folder's file.
TEST_F(StartMainProgram, PlantedProgramBesideTheSetupNeverRuns)
{
    planted = programFolder() + "QUARNO32.EXE";
    ASSERT_TRUE(CopyFileA((programFolder() + RECORDER).c_str(), planted.c_str(), FALSE));
    BoxScript boxes({IDOK});
    EXPECT_FALSE(startMainProgram(install.c_str(), ""));
    std::vector<AnsweredBox> seen = boxes.finish(10000);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].text, "Error running " + install + "QUARNO32.EXE");
    EXPECT_EQ(seen[0].caption, "Error");  // no caption of its own: the system's default
    EXPECT_EQ(seen[0].owner, nullptr);
    EXPECT_EQ(seen[0].buttons, std::vector<int>{IDOK});
    EXPECT_FALSE(fileIsThere(programFolder() + "started.txt"));
}

}  // namespace
