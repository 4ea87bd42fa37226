// createFolderTree on real folders: new levels, slashes, and the failures at drive and share.
#include <gtest/gtest.h>
#include <string.h>
#include <string>
#include "path_helpers.h"
#include "scratch_folder.h"

namespace {

bool isFolder(const std::string& path)
{
    DWORD attributes = GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

struct TreeCase {
    const char* below;     // path below the scratch folder
    const char* after;     // the text afterwards
    const char* levels[3]; // folders that exist afterwards, below the scratch folder
};

TEST(FolderTree, CreatesMissingLevelsFromTheTopDown)
{
    const TreeCase cases[] = {
        {"one", "one", {"one"}},
        {"a\\b\\c", "a\\b\\c", {"a", "a\\b", "a\\b\\c"}},
        {"s/t", "s\\t", {"s", "s\\t"}},              // cut at the slash: a backslash now
        {"u/v\\w", "u\\v\\w", {"u", "u\\v", "u\\v\\w"}},
    };
    for (const TreeCase& test : cases) {
        SCOPED_TRACE(test.below);
        ScratchFolder scratch;
        char path[MAX_PATH];
        strcpy(path, (scratch / test.below).c_str());
        EXPECT_EQ(createFolderTree(path), 0);
        EXPECT_EQ(std::string(path), scratch / test.after);
        for (const char* level : test.levels) {
            if (level) {
                EXPECT_TRUE(isFolder(scratch / level)) << level;
            }
        }
    }
}

TEST(FolderTree, OneNewLevelUnderASlashKeepsTheSlash)
{
    // Created with the first creation: nothing was cut, so nothing was rewritten.
    ScratchFolder scratch;
    ASSERT_TRUE(CreateDirectoryA((scratch / "x").c_str(), nullptr));
    char path[MAX_PATH];
    strcpy(path, (scratch / "x/y").c_str());
    EXPECT_EQ(createFolderTree(path), 0);
    EXPECT_EQ(std::string(path), scratch / "x/y");
    EXPECT_TRUE(isFolder(scratch / "x\\y"));
}

// A drive letter that no drive of this Wine prefix uses.
std::string missingDrive()
{
    DWORD drives = GetLogicalDrives();
    for (int letter = 'M'; letter <= 'Y'; ++letter)
        if (!(drives & (1u << (letter - 'A'))))
            return std::string(1, static_cast<char>(letter));
    return std::string();
}

TEST(FolderTree, FailsWithoutCreatingAboveTheRoot)
{
    std::string drive = missingDrive();
    ASSERT_FALSE(drive.empty());
    ScratchFolder scratch;
    std::string existing = scratch.path().substr(0, scratch.path().size() - 1);
    const std::string cases[] = {
        drive + ":\\a\\b\\c",                  // under a missing drive
        drive + ":",                           // a drive letter and colon alone: one creation
        "\\\\qnnosuchserver",                  // a server without share: one creation
        "\\\\qnnosuchserver\\share\\a\\b",     // climbs no further than the share
        existing,                              // a folder that exists is not created
    };
    for (const std::string& test : cases) {
        SCOPED_TRACE(test);
        char path[MAX_PATH];
        strcpy(path, test.c_str());
        EXPECT_EQ(createFolderTree(path), -1);
        EXPECT_EQ(std::string(path), test);
    }
}

}  // namespace
