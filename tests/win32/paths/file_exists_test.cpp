// fileExists and has16BitCopy on real folders.
#include <gtest/gtest.h>
#include <string.h>
#include <string>
#include "path_helpers.h"
#include "scratch_folder.h"

namespace {

TEST(FileExists, FindsFilesAndFoldersAlsoByWildcardAndFillsTheRecord)
{
    ScratchFolder scratch;
    ASSERT_TRUE(writeWholeFile(scratch / "Read Me.txt", std::string(1234, 'r')));
    ASSERT_TRUE(CreateDirectoryA((scratch / "sub").c_str(), nullptr));

    WIN32_FIND_DATAA found;
    ASSERT_TRUE(fileExists((scratch / "Read Me.txt").c_str(), &found));
    EXPECT_STREQ(found.cFileName, "Read Me.txt");
    EXPECT_EQ(found.nFileSizeLow, 1234u);
    // A wildcard is matched as a search would match it: the record then names the file that was
    // found, not the pattern.
    ASSERT_TRUE(fileExists((scratch / "*.txt").c_str(), &found));
    EXPECT_STREQ(found.cFileName, "Read Me.txt");
    ASSERT_TRUE(fileExists((scratch / "sub").c_str(), &found));
    EXPECT_TRUE(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
    // Both a missing name and a pattern that matches nothing give false.
    EXPECT_FALSE(fileExists((scratch / "missing.txt").c_str(), &found));
    EXPECT_FALSE(fileExists((scratch / "*.none").c_str(), &found));
}

TEST(FileExists, SearchIsClosedAtOnce)
{
    // An open search would keep the folder from being removed.
    ScratchFolder scratch;
    std::string folder = scratch / "gone";
    ASSERT_TRUE(CreateDirectoryA(folder.c_str(), nullptr));
    ASSERT_TRUE(writeWholeFile(folder + "\\a.txt", "a"));
    WIN32_FIND_DATAA found;
    // The search that fileExists starts on folder\* must be closed before it returns, or the
    // folder cannot be removed below.
    ASSERT_TRUE(fileExists((folder + "\\*").c_str(), &found));
    ASSERT_TRUE(DeleteFileA((folder + "\\a.txt").c_str()));
    EXPECT_TRUE(RemoveDirectoryA(folder.c_str()));
}

TEST(Has16BitCopy, LooksForTheProgramOfThe16BitEdition)
{
    ScratchFolder scratch;
    std::string with = scratch / "with";
    std::string without = scratch / "without";
    ASSERT_TRUE(CreateDirectoryA(with.c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryA(without.c_str(), nullptr));
    // Written in capitals while the name looked for is lower case, so finding it relies on the
    // file system ignoring case. The folder holding only quarno32.exe must not count.
    ASSERT_TRUE(writeWholeFile(with + "\\QUARNO.EXE", "MZ"));
    ASSERT_TRUE(writeWholeFile(without + "\\quarno32.exe", "MZ"));

    EXPECT_TRUE(has16BitCopy(with.c_str()));
    // A trailing backslash, forward slashes and a ".." step all still lead to the same folder.
    EXPECT_TRUE(has16BitCopy((with + "\\").c_str()));
    EXPECT_TRUE(has16BitCopy((scratch / "without/../with/").c_str()));
    EXPECT_FALSE(has16BitCopy(without.c_str()));
    // An empty folder path gives false.
    EXPECT_FALSE(has16BitCopy(""));
    // "quarno.exe" after a folder of 250 characters would have 261: false, never a cut name.
    EXPECT_FALSE(has16BitCopy(("C:\\" + std::string(247, 'f')).c_str()));
}

}  // namespace
