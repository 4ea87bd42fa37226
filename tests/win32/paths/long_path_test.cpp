// expandLongPath on real short (8.3) names, wildcards, network forms and the limits.
#include <gtest/gtest.h>
#include <string.h>
#include <string>
#include "path_helpers.h"
#include "scratch_folder.h"

namespace {

const char LONG_FOLDER[] = "Long Folder Name";
const char LONG_FILE[] = "Another Long File.txt";

// A scratch folder holding LONG_FOLDER\LONG_FILE, with the long and the short forms of its paths.
class LongPath : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(CreateDirectoryA((scratch / LONG_FOLDER).c_str(), nullptr));
        ASSERT_TRUE(writeWholeFile(scratch / LONG_FOLDER + "\\" + LONG_FILE, "x"));
        longBase = longFormOf(scratch.path());
        longFile = longBase + LONG_FOLDER + "\\" + LONG_FILE;
        char shortForm[MAX_PATH];
        DWORD length = GetShortPathNameA(longFile.c_str(), shortForm, sizeof shortForm);
        ASSERT_GT(length, 0u);
        ASSERT_LT(length, sizeof shortForm);
        shortFile = shortForm;
        shortFolder = shortFile.substr(0, shortFile.rfind('\\'));
        // The system made real 8.3 names, so the expansion has something to do.
        ASSERT_EQ(shortFolder.find(' '), std::string::npos) << shortFile;
        ASSERT_NE(shortFile.substr(shortFile.rfind('\\') + 1), LONG_FILE);
    }

    static std::string longFormOf(const std::string& path)
    {
        char buffer[MAX_PATH];
        DWORD length = GetLongPathNameA(path.c_str(), buffer, sizeof buffer);
        return length > 0 && length < sizeof buffer ? std::string(buffer) : path;
    }

    // expandLongPath with the limit; "" for a result of 0 (checked against the length given).
    static std::string expand(const std::string& path, int limit = MAX_PATH - 1)
    {
        char output[2048];
        int length = expandLongPath(path.c_str(), output, limit);
        if (length == 0)
            return std::string();
        EXPECT_EQ(static_cast<size_t>(length), strlen(output));
        return output;
    }

    ScratchFolder scratch;
    std::string longBase, longFile, shortFile, shortFolder;
};

TEST_F(LongPath, ShortNamesBecomeTheNamesOnDisk)
{
    EXPECT_EQ(expand(shortFile), longFile);
    EXPECT_EQ(expand(shortFolder), longBase + LONG_FOLDER);
}

TEST_F(LongPath, WildcardLastComponentIsKeptAsTyped)
{
    EXPECT_EQ(expand(shortFolder + "\\*.TXT"), longBase + LONG_FOLDER + "\\*.TXT");
    EXPECT_EQ(expand(shortFolder + "\\ANOTHE?.TXT"), longBase + LONG_FOLDER + "\\ANOTHE?.TXT");
}

TEST_F(LongPath, FailsForAMissingComponentOrATrailingSeparator)
{
    EXPECT_EQ(expand(shortFolder + "\\NOSUCH.TXT"), "");
    EXPECT_EQ(expand(shortFolder + "\\NOSUCH\\*.TXT"), "");
    EXPECT_EQ(expand(shortFolder + "\\"), "");
    EXPECT_EQ(expand("\\" + shortFolder.substr(3)), "");  // root-relative: its first prefix is empty
}

TEST_F(LongPath, ResultMustFitTheLimit)
{
    int length = static_cast<int>(longFile.size());
    EXPECT_EQ(expand(shortFile, length), longFile);
    EXPECT_EQ(expand(shortFile, length - 1), "");
    EXPECT_EQ(expand(shortFile, length - static_cast<int>(strlen(LONG_FILE))), "");
    EXPECT_EQ(expand(shortFile, 2), "");
}

TEST_F(LongPath, InPlaceFormReplacesOnlyOnSuccess)
{
    char path[MAX_PATH];
    strcpy(path, shortFile.c_str());
    EXPECT_EQ(expandLongPathInPlace(path), path);
    EXPECT_EQ(std::string(path), longFile);

    std::string missing = shortFolder + "\\NOSUCH.TXT";
    strcpy(path, missing.c_str());
    expandLongPathInPlace(path);
    EXPECT_EQ(std::string(path), missing);
}

TEST_F(LongPath, InPlaceFormKeepsAShortPathWhoseLongFormWouldNotFit)
{
    // Three folders of 100-character names: the long form passes 259 characters, the short
    // form does not. Made through the wide functions, which take the long form whole.
    std::wstring wide = L"\\\\?\\";
    for (char c : longBase)
        wide += static_cast<wchar_t>(c);
    std::string shortPath = shortFolder;
    std::string longPath = longBase + LONG_FOLDER;
    wide += std::wstring(LONG_FOLDER, LONG_FOLDER + strlen(LONG_FOLDER));
    for (char c = 'a'; c <= 'c'; ++c) {
        std::wstring name(100, static_cast<wchar_t>(c));
        wide += L"\\" + name;
        ASSERT_TRUE(CreateDirectoryW(wide.c_str(), nullptr));
        longPath += "\\" + std::string(100, c);
    }
    char shortForm[MAX_PATH];
    // The short name of each level, found by the system.
    WIN32_FIND_DATAA found;
    std::string probe = shortPath;
    for (char c = 'a'; c <= 'c'; ++c) {
        HANDLE search = FindFirstFileA((probe + "\\" + std::string(1, c) + "*").c_str(), &found);
        ASSERT_NE(search, INVALID_HANDLE_VALUE);
        FindClose(search);
        ASSERT_NE(found.cAlternateFileName[0], '\0');
        probe += std::string("\\") + found.cAlternateFileName;
    }
    ASSERT_LT(probe.size(), sizeof shortForm);
    ASSERT_GT(longPath.size(), 259u);

    EXPECT_EQ(expand(probe, 2000), longPath);
    strcpy(shortForm, probe.c_str());
    expandLongPathInPlace(shortForm);
    EXPECT_EQ(std::string(shortForm), probe);
}

TEST_F(LongPath, NetworkPrefixIsKeptAndTheRestExpanded)
{
    // "\\?\C:\" has the network form: "?" stands where a server would and "C:" where a share
    // would; both are kept, and the folders after them are searched and expanded.
    std::string shortFromRoot = shortFile.substr(3);
    std::string expected = "\\\\?\\" + longFile;
    EXPECT_EQ(expand("\\\\?\\" + shortFile.substr(0, 3) + shortFromRoot), expected);
}

TEST_F(LongPath, NetworkPathWithoutFolderFailsWhenNothingIsFound)
{
    const char* cases[] = {"\\\\qnnosuchserver\\share", "\\\\qnnosuchserver\\share\\folder\\file",
                           "\\\\qnnosuchserver"};
    for (const char* test : cases) {
        SCOPED_TRACE(test);
        EXPECT_EQ(expand(test), "");
        char path[MAX_PATH];
        strcpy(path, test);
        expandLongPathInPlace(path);
        EXPECT_STREQ(path, test);
    }
}

}  // namespace
