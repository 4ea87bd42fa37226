// getFileVersion on files with and without version information, and the library it binds.
#include <gtest/gtest.h>
#include <string>
#include "path_helpers.h"
#include "scratch_folder.h"

namespace {

// The folder of this test program, with its trailing backslash.
std::string programFolder()
{
    // Length comes from GetModuleFileNameA; keeping up to rfind('\\') + 1 includes the backslash,
    // and with no backslash npos + 1 is 0, giving an empty folder.
    char path[MAX_PATH];
    DWORD length = GetModuleFileNameA(nullptr, path, sizeof path);
    std::string text(path, length);
    return text.substr(0, text.rfind('\\') + 1);
}

TEST(FileVersion, ReadsTheFixedFileVersion)
{
    // Preset to non-zero values so that the test sees getFileVersion overwrite both fields.
    FileVersion version = {7, 7};
    ASSERT_TRUE(getFileVersion((programFolder() + "versioned.dll").c_str(), &version));
    EXPECT_EQ(version.mostSignificant, 0x00040048u);   // 4.72
    EXPECT_EQ(version.leastSignificant, 0x1C9D0003u);  // 7325.3
}

TEST(FileVersion, FileWithoutVersionInformationGivesFalseWithZeros)
{
    ScratchFolder scratch;
    ASSERT_TRUE(writeWholeFile(scratch / "plain.txt", "no version here"));
    // A file with no version resource, a file that does not exist, and a program built without
    // version information: each must give false.
    const std::string cases[] = {scratch / "plain.txt", scratch / "missing.dll",
                                 programFolder() + "qn_hold_file.exe"};
    for (const std::string& path : cases) {
        SCOPED_TRACE(path);
        // Preset again for each path, so the zeros checked below come from this call alone.
        FileVersion version = {7, 7};
        EXPECT_FALSE(getFileVersion(path.c_str(), &version));
        EXPECT_EQ(version.mostSignificant, 0u);
        EXPECT_EQ(version.leastSignificant, 0u);
    }
}

TEST(FileVersion, SystemLibraryNamedAloneIsFound)
{
    FileVersion version = {0, 0};
    // Named without a folder, the library must still be found, by the system's search.
    EXPECT_TRUE(getFileVersion("kernel32.dll", &version));
    EXPECT_NE(version.mostSignificant, 0u);
}

TEST(FileVersion, BindsTheSystemFoldersLibraryNotOnePlantedBesideTheProgram)
{
    // The build puts a VERSION.DLL of its own beside this program (planted_version.c).
    ASSERT_TRUE(fileIsThere(programFolder() + "VERSION.dll"));
    FileVersion version;
    getFileVersion("kernel32.dll", &version);
    EXPECT_NE(version.mostSignificant, 0x00090009u);

    // The call above has loaded version.dll into this process; the planted copy exports
    // plantedVersionMarker, so its absence shows the loaded one is not that copy.
    HMODULE bound = GetModuleHandleA("version.dll");
    ASSERT_NE(bound, nullptr);
    EXPECT_EQ(GetProcAddress(bound, "plantedVersionMarker"), nullptr);
    // wow64Folder starts empty so that, if the call below writes nothing, the second comparison is
    // skipped by the first-character test.
    char boundPath[MAX_PATH], systemFolder[MAX_PATH], wow64Folder[MAX_PATH] = "";
    ASSERT_GT(GetModuleFileNameA(bound, boundPath, sizeof boundPath), 0u);
    ASSERT_GT(GetSystemDirectoryA(systemFolder, sizeof systemFolder), 0u);
    // Under WOW64 the 32-bit system folder reports itself by its own name.
    GetSystemWow64DirectoryA(wow64Folder, sizeof wow64Folder);
    // The loaded library's path must match, ignoring case, version.dll in either system folder.
    bool fromSystem =
        lstrcmpiA(boundPath, (std::string(systemFolder) + "\\version.dll").c_str()) == 0 ||
        (wow64Folder[0] &&
         lstrcmpiA(boundPath, (std::string(wow64Folder) + "\\version.dll").c_str()) == 0);
    EXPECT_TRUE(fromSystem) << boundPath;
}

}  // namespace
