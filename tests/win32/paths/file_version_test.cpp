// getFileVersion on files with and without version information, and the library it binds.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string>
#include "path_helpers.h"
#include "scratch_folder.h"
#include "system_calls.h"

namespace {

// The folder of this test program, with its trailing backslash.
std::string programFolder()
{
    char path[MAX_PATH];
    DWORD length = GetModuleFileNameA(nullptr, path, sizeof path);
    std::string text(path, length);
    return text.substr(0, text.rfind('\\') + 1);
}

TEST(FileVersion, ReadsTheFixedFileVersion)
{
    FileVersion version = {7, 7};
    ASSERT_TRUE(getFileVersion((programFolder() + "versioned.dll").c_str(), &version));
    EXPECT_EQ(version.mostSignificant, 0x00040048u);   // 4.72
    EXPECT_EQ(version.leastSignificant, 0x1C9D0003u);  // 7325.3
}

TEST(FileVersion, FileWithoutVersionInformationGivesFalseWithZeros)
{
    ScratchFolder scratch;
    ASSERT_TRUE(writeWholeFile(scratch / "plain.txt", "no version here"));
    const std::string cases[] = {scratch / "plain.txt", scratch / "missing.dll",
                                 programFolder() + "qn_hold_file.exe"};
    for (const std::string& path : cases) {
        SCOPED_TRACE(path);
        FileVersion version = {7, 7};
        EXPECT_FALSE(getFileVersion(path.c_str(), &version));
        EXPECT_EQ(version.mostSignificant, 0u);
        EXPECT_EQ(version.leastSignificant, 0u);
    }
}

TEST(FileVersion, SystemLibraryNamedAloneIsFound)
{
    FileVersion version = {0, 0};
    EXPECT_TRUE(getFileVersion("kernel32.dll", &version));
    EXPECT_NE(version.mostSignificant, 0u);
}

TEST(FileVersion, BindsTheSystemFoldersLibraryNotOnePlantedBesideTheProgram)
{
    // The build puts a VERSION.DLL of its own beside this program (planted_version.c), and the
    // test runs with Wine searching the program's folder first, as Windows does: a library asked
    // for by its name alone is the planted one, which answers 9.9.9.9 for every file.
    HMODULE byName = LoadLibraryA("VERSION.DLL");
    ASSERT_NE(byName, nullptr);
    const char* overrides = getenv("WINEDLLOVERRIDES");
    ASSERT_NE(GetProcAddress(byName, "plantedVersionMarker"), nullptr)
        << "the planted library is not what a search by name finds; WINEDLLOVERRIDES="
        << (overrides ? overrides : "(none)");

    FileVersion version = {0, 0};
    ASSERT_TRUE(getFileVersion((programFolder() + "versioned.dll").c_str(), &version));
    EXPECT_EQ(version.mostSignificant, 0x00040048u);
    EXPECT_EQ(version.leastSignificant, 0x1C9D0003u);
    ASSERT_TRUE(getFileVersion("kernel32.dll", &version));
    EXPECT_NE(version.mostSignificant, 0x00090009u);
    FreeLibrary(byName);
}

// Where VERSION.DLL lacks one of the calls (run again with GetFileVersionInfoA refused, as
// qn_path_tests.without_version_calls), no version is read, even of a file that has one, and
// nothing is called through the address that was not found.
TEST(FileVersion, WithoutTheVersionCallsGivesFalseWithZeros)
{
    if (findSystemCall(loadSystemLibrary("VERSION.DLL"), "GetFileVersionInfoA") != nullptr)
        GTEST_SKIP() << "VERSION.DLL's calls are all found here";
    FileVersion version = {7, 7};
    EXPECT_FALSE(getFileVersion((programFolder() + "versioned.dll").c_str(), &version));
    EXPECT_EQ(version.mostSignificant, 0u);
    EXPECT_EQ(version.leastSignificant, 0u);
}

}  // namespace
