// The "-argv0" scan of the setup's command line.
#include <windows.h>
#include <gtest/gtest.h>
#include <string>
#include "command_line.h"

namespace {

struct Argv0Case {
    const char* arguments;
    const char* expected;  // argv0Path afterwards
};

TEST(CommandLine, Argv0TextFollowsTheKeywordUnchanged)
{
    const Argv0Case cases[] = {
        {"", ""},
        {"   ", ""},
        {"/s", ""},
        {"-argv0", ""},                                     // nothing after it
        {"-argv0    ", ""},                                 // only blanks after it
        {"-argv0 C:\\dl\\qn.exe", "C:\\dl\\qn.exe"},
        {"   -argv0   C:\\dl\\qn.exe", "C:\\dl\\qn.exe"},   // blanks before and after skipped
        {"-ARGV0 C:\\x", "C:\\x"},                          // keyword in any letter case
        {"-Argv0 C:\\x", "C:\\x"},
        {"-argv0C:\\x", "C:\\x"},                           // no blank needed after it
        {"-argv0 \"C:\\my dl\\qn.exe\" /x  y ", "\"C:\\my dl\\qn.exe\" /x  y "},  // rest as is
        {"-argv0\tC:\\x", "\tC:\\x"},                       // only blanks are skipped
        {"\t-argv0 C:\\x", ""},                             // a tab before it is not skipped
        {"/s -argv0 C:\\x", ""},                            // only as the first word
        {"-argv C:\\x", ""},
        {"-argv1 C:\\x", ""},
        {"argv0 C:\\x", ""},
    };
    for (const Argv0Case& c : cases) {
        char argv0Path[MAX_PATH] = "stale";
        bool copied = readArgv0(c.arguments, argv0Path, sizeof argv0Path);
        EXPECT_EQ(std::string(argv0Path), c.expected) << "arguments: [" << c.arguments << "]";
        EXPECT_EQ(copied, c.expected[0] != '\0') << "arguments: [" << c.arguments << "]";
    }
}

// 259 characters fit the 260-byte buffer; one more would have to be cut, and a cut text could
// name another file, so nothing is passed on.
TEST(CommandLine, Argv0TextThatDoesNotFitIsNotPassedOn)
{
    std::string longest(MAX_PATH - 1, 'a');
    char argv0Path[MAX_PATH];
    ASSERT_TRUE(readArgv0(("-argv0 " + longest).c_str(), argv0Path, sizeof argv0Path));
    EXPECT_EQ(std::string(argv0Path), longest);

    char guarded[MAX_PATH + 1];
    guarded[MAX_PATH] = '#';
    EXPECT_FALSE(readArgv0(("-argv0 " + longest + "b").c_str(), guarded, MAX_PATH));
    EXPECT_EQ(std::string(guarded), "");
    EXPECT_EQ(guarded[MAX_PATH], '#');
}

}  // namespace
