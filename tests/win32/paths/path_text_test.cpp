// The path texts: character tests, scanners, appendSeparator and joinPath, in single-byte and
// double-byte code pages.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <algorithm>
#include <string>
#include "path_helpers.h"
#include "scratch_folder.h"

namespace {

// Offset of a scanner's result in `text`, -1 for none.
ptrdiff_t offsetIn(const char* text, const char* found)
{
    return found ? found - text : -1;
}

struct CharCase {
    int c;
    bool separator;
    bool driveLetter;
};

TEST(PathText, CharacterTests)
{
    const CharCase cases[] = {
        {'\\', true, false}, {'/', true, false},   {':', false, false}, {'|', false, false},
        {0, false, false},   {'A', false, true},   {'Z', false, true},  {'a', false, true},
        {'z', false, true},  {'@', false, false},  // right before "A"
        {'[', false, false},                        // right after "Z"
        {'`', false, false}, {'{', false, false},   // around "a".."z"
        {'0', false, false}, {'9', false, false},
        {static_cast<char>(0xC0), false, false},    // "A" with grave accent (1252), as a char
        {0xE9, false, false},                       // "e" with acute accent (1252), as a code
    };
    for (const CharCase& test : cases) {
        SCOPED_TRACE(test.c);
        EXPECT_EQ(isSeparator(test.c), test.separator);
        EXPECT_EQ(isDriveLetter(test.c), test.driveLetter);
    }
}

struct ScanCase {
    const char* text;
    ptrdiff_t firstSeparator;  // findSeparator: the terminator's offset when none
    ptrdiff_t lastSeparator;   // findLastSeparator: -1 when none
    ptrdiff_t lastCharacter;   // lastChar
};

TEST(PathText, ScannersFindFirstAndLastSeparatorAndLastCharacter)
{
    const ScanCase cases[] = {
        {"", 0, -1, 0},
        {"quarno.exe", 10, -1, 9},
        {"C:\\", 2, 2, 2},
        {"a/b\\c", 1, 3, 4},   // a slash followed later by a backslash: the backslash is last
        {"a\\b/c", 1, 3, 4},   // and the other way round: the slash
        {"C:\\dir/", 2, 6, 6},
        {"\\\\server\\share", 0, 8, 13},
    };
    for (const ScanCase& test : cases) {
        SCOPED_TRACE(test.text);
        EXPECT_EQ(offsetIn(test.text, findSeparator(test.text)), test.firstSeparator);
        EXPECT_EQ(offsetIn(test.text, findLastSeparator(test.text)), test.lastSeparator);
        EXPECT_EQ(offsetIn(test.text, lastChar(test.text)), test.lastCharacter);
    }
}

TEST(PathText, FindCharGivesFirstOrTerminatorAndFindLastCharGivesLastOrNone)
{
    const char text[] = "a.b.c";
    EXPECT_EQ(findChar(text, '.') - text, 1);
    EXPECT_EQ(offsetIn(text, findLastChar(text, '.')), 3);
    EXPECT_EQ(findChar(text, 'x') - text, 5);
    EXPECT_EQ(findLastChar(text, 'x'), nullptr);
}

TEST(PathText, WritableOverloadsPointIntoTheSameText)
{
    char text[] = "C:\\a/b";
    EXPECT_EQ(findSeparator(text), text + 2);
    EXPECT_EQ(findChar(text, 'b'), text + 5);
    EXPECT_EQ(findLastSeparator(text), text + 4);
    EXPECT_EQ(findLastChar(text, 'a'), text + 3);
    EXPECT_EQ(lastChar(text), text + 5);
}

struct AppendCase {
    const char* text;
    size_t size;
    const char* expected;
    bool result;
};

TEST(PathText, AppendSeparatorAddsOneBackslashWhenThereIsRoom)
{
    const AppendCase cases[] = {
        {"C:\\", MAX_PATH, "C:\\", true},        // a drive root stays as it is
        {"C:\\dir/", MAX_PATH, "C:\\dir/", true}, // so does a text ending in a slash
        {"", MAX_PATH, "\\", true},               // the empty text becomes a backslash
        {"C:\\dir", MAX_PATH, "C:\\dir\\", true},
        {"C:\\dir", 8, "C:\\dir\\", true},        // exactly fits: six, the backslash, the end
        {"C:\\dir", 7, "C:\\dir", false},         // refused, unchanged
        {"", 2, "\\", true},
        {"", 1, "", false},
        {"C:\\", 4, "C:\\", true},                // nothing to add needs no room
    };
    for (const AppendCase& test : cases) {
        SCOPED_TRACE(std::string(test.text) + " in " + std::to_string(test.size));
        char buffer[MAX_PATH + 8];
        memset(buffer, '#', sizeof buffer);
        strcpy(buffer, test.text);
        EXPECT_EQ(appendSeparator(buffer, test.size), test.result);
        EXPECT_STREQ(buffer, test.expected);
        // Nothing written at or past the size given.
        for (size_t at = std::max(test.size, strlen(test.text) + 1); at < sizeof buffer; ++at)
            ASSERT_EQ(buffer[at], '#') << "at " << at;
    }
}

struct JoinCase {
    const char* first;
    const char* second;
    size_t size;
    const char* expected;
    bool result;
};

TEST(PathText, JoinPathJoinsWhenTheWholeTextFitsAndRefusesOtherwise)
{
    const JoinCase cases[] = {
        {"C:\\a\\", "b.txt", MAX_PATH, "C:\\a\\b.txt", true},
        {"abc", "de", 6, "abcde", true},  // five characters and the terminator
        {"abc", "de", 5, "", false},      // one short: refused, never "abcd"
        {"abcdef", "", 6, "", false},     // the first part alone does not fit
        {"", "", 1, "", true},
    };
    for (const JoinCase& test : cases) {
        SCOPED_TRACE(std::string(test.first) + "+" + test.second);
        char buffer[MAX_PATH + 8];
        memset(buffer, '#', sizeof buffer);
        EXPECT_EQ(joinPath(buffer, test.size, test.first, test.second), test.result);
        EXPECT_STREQ(buffer, test.expected);
        for (size_t at = test.size; at < sizeof buffer; ++at)
            ASSERT_EQ(buffer[at], '#') << "at " << at;
    }
}

TEST(PathText, JoinPathMayWriteOverItsFirstPartAndLeavesAnEmptyBufferUntouched)
{
    char path[MAX_PATH] = "C:\\folder\\";
    EXPECT_TRUE(joinPath(path, sizeof path, path, "README.TXT"));
    EXPECT_STREQ(path, "C:\\folder\\README.TXT");

    char none = '#';
    EXPECT_FALSE(joinPath(&none, 0, "", ""));
    EXPECT_EQ(none, '#');
}

// Double-byte code page 932: the trail byte of some characters is 0x5C, the backslash's code.
// "\x95\x5C" is one character (a kanji), "\x83\x5C" another (a katakana). The Windows program's
// ANSI code page comes from the locale it is started in; CTest starts a second run of this program
// in a Japanese locale with QN_EXPECT_ACP=932, where these tests must not be skipped.
class DoubleByteText : public testing::Test {
protected:
    void SetUp() override
    {
        const char* expected = getenv("QN_EXPECT_ACP");
        if (expected) {
            ASSERT_EQ(GetACP(), static_cast<UINT>(atoi(expected)));
        }
        if (GetACP() != 932)
            GTEST_SKIP() << "ANSI code page " << GetACP() << ", not 932";
    }
};

TEST_F(DoubleByteText, TrailByteIsNeverASeparator)
{
    const char text[] = "C:\\\x95\x5C";  // C:\ and the kanji
    EXPECT_EQ(offsetIn(text, lastChar(text)), 3);
    EXPECT_EQ(offsetIn(text, findLastSeparator(text)), 2);
    EXPECT_EQ(findSeparator(text + 3), text + 5);
    EXPECT_EQ(findChar(text + 3, '\\'), text + 5);
    EXPECT_EQ(findLastChar(text + 3, '\\'), nullptr);

    char buffer[MAX_PATH] = "C:\\\x95\x5C";
    EXPECT_TRUE(appendSeparator(buffer, sizeof buffer));
    EXPECT_STREQ(buffer, "C:\\\x95\x5C\\");
}

TEST_F(DoubleByteText, SeparatorAfterADoubleByteCharacterIsFound)
{
    const char text[] = "\x83\x5C\\x";  // katakana, backslash, x
    EXPECT_EQ(offsetIn(text, findSeparator(text)), 2);
    EXPECT_EQ(offsetIn(text, findLastSeparator(text)), 2);
    EXPECT_EQ(offsetIn(text, lastChar(text)), 3);
}

TEST_F(DoubleByteText, LoneLeadByteAtTheEndIsTheLastCharacter)
{
    const char text[] = "ab\x95";
    EXPECT_EQ(offsetIn(text, lastChar(text)), 2);
    EXPECT_EQ(findSeparator(text), text + 3);
}

TEST_F(DoubleByteText, FolderTreeCutsOnlyAtRealSeparators)
{
    ScratchFolder scratch;
    char path[MAX_PATH];
    std::string text = scratch / "\x95\x5C\\\x83\x5C\\\x95\x5C";  // three new levels
    ASSERT_LT(text.size(), sizeof path);
    strcpy(path, text.c_str());
    EXPECT_EQ(createFolderTree(path), 0);
    EXPECT_EQ(std::string(path), text);
    EXPECT_TRUE(GetFileAttributesA(text.c_str()) & FILE_ATTRIBUTE_DIRECTORY);
    // The first level is the kanji alone: no folder was made from a lead byte.
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA((scratch / "*").c_str(), &found);
    ASSERT_NE(search, INVALID_HANDLE_VALUE);
    std::string names;
    do {
        if (strcmp(found.cFileName, ".") && strcmp(found.cFileName, ".."))
            names += std::string(found.cFileName) + "|";
    } while (FindNextFileA(search, &found));
    FindClose(search);
    EXPECT_EQ(names, "\x95\x5C|");
}

}  // namespace
