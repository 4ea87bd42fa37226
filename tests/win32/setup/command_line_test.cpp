// The setup's command line: its options, then the "-argv0" scan of the text after them.
#include <windows.h>
#include <gtest/gtest.h>
#include <string.h>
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

// The options and what stays for the "-argv0" scan, read as the setup reads them: options first,
// then readArgv0 on the rest.
struct OptionsCase {
    const char* arguments;
    bool silent;
    bool usage;
    bool log;
    const char* logPath;
    const char* folder;
    const char* argv0;  // argv0Path afterwards
};

TEST(CommandLine, OptionsBeforeTheArgv0Text)
{
    const OptionsCase cases[] = {
        // No option: the text reads exactly as before (the "-argv0" table's own cases).
        {"", false, false, false, "", "", ""},
        {"-argv0 C:\\dl\\qn.exe", false, false, false, "", "", "C:\\dl\\qn.exe"},
        {"   -argv0   C:\\dl\\qn.exe", false, false, false, "", "", "C:\\dl\\qn.exe"},
        {"-argv0 \"C:\\my dl\\qn.exe\" /x  y ", false, false, false, "", "", "\"C:\\my dl\\qn.exe\" /x  y "},
        {"\t-argv0 C:\\x", false, false, false, "", "", ""},
        // Options in any letter case and order; "-argv0" is the first word after them.
        {"/S", true, false, false, "", "", ""},
        {"/s -argv0 C:\\x", true, false, false, "", "", "C:\\x"},
        {"/D=C:\\Apps\\Quarno /S", true, false, false, "", "C:\\Apps\\Quarno", ""},
        {"/d=\"C:\\Program Files\\Quarno Test\" /s -ARGV0 C:\\x", true, false, false, "",
         "C:\\Program Files\\Quarno Test", "C:\\x"},
        {"  /log  /S", true, false, true, "", "", ""},
        {"/Log=\"C:\\my logs\\setup.log\" -argv0 \"C:\\dl\\qn.exe\"", false, false, true,
         "C:\\my logs\\setup.log", "", "\"C:\\dl\\qn.exe\""},
        {"/LOG=C:\\setup.log /log", false, false, true, "", "", ""},  // the later one holds
        {"/?", false, true, false, "", "", ""},
        {"/D=C:\\a /D=C:\\b", false, false, false, "", "C:\\b", ""},
        // An unknown word is no option: it and all after it read as before.
        {"/X /S -argv0 C:\\x", false, false, false, "", "", ""},
        {"/Silent -argv0 C:\\x", false, false, false, "", "", ""},
        {"/S/D=C:\\x", false, false, false, "", "", ""},
        {"/S /LOGFILE=C:\\x -argv0 C:\\y", true, false, false, "", "", ""},
        {"-argv0 C:\\x /S", false, false, false, "", "", "C:\\x /S"},
    };
    for (const OptionsCase& c : cases) {
        SCOPED_TRACE(std::string("arguments: [") + c.arguments + "]");
        SetupOptions options;
        ASSERT_EQ(readSetupOptions(c.arguments, &options), OPTIONS_OK);
        EXPECT_EQ(options.silent, c.silent);
        EXPECT_EQ(options.showUsage, c.usage);
        EXPECT_EQ(options.logWanted, c.log);
        EXPECT_STREQ(options.logPath, c.logPath);
        EXPECT_STREQ(options.folder, c.folder);
        char argv0Path[MAX_PATH];
        readArgv0(options.rest, argv0Path, sizeof argv0Path);
        EXPECT_STREQ(argv0Path, c.argv0);
    }
}

// A known option with no usable value is an error, and a /S after it still makes the run silent
// (it ends without a window).
TEST(CommandLine, OptionWithoutAUsableValueIsBad)
{
    const std::string tooLong = "/D=C:\\" + std::string(MAX_PATH, 'a');
    const struct {
        std::string arguments;
        bool silent;
    } cases[] = {
        {"/D=", false},
        {"/D= /S", true},
        {"/D=\"C:\\no end /S", true},           // the quote is never closed
        {"/D=\"C:\\Program Files\\Quarno Probe /s", true},
        {"/D=\"C:\\a\"b /S", true},             // text glued to the closing quote
        {"/D=\"C:\\Program Files\\Q\"x /S", true},
        {"/D= \"C:\\a /Sx\" C:\\b/S", false},  // no whole word /S
        {"/D=\"\" /S", true},
        {"/LOG= /S", true},
        {tooLong + " /S", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("arguments: [" + c.arguments + "]");
        SetupOptions options;
        EXPECT_EQ(readSetupOptions(c.arguments.c_str(), &options), OPTIONS_BAD);
        EXPECT_EQ(options.silent, c.silent);
        EXPECT_LT(strlen(options.folder), static_cast<size_t>(MAX_PATH));
    }
}

}  // namespace
