// Binding the system's calls and libraries by name: what is found and what a test refuses, where
// the libraries come from (never from the program's folder), and the library search restricted
// where the system can restrict it.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "system_calls.h"

namespace {

std::string moduleFile(HMODULE module)
{
    char path[MAX_PATH];
    DWORD length = GetModuleFileNameA(module, path, MAX_PATH);
    return length == 0 || length >= MAX_PATH ? std::string() : std::string(path, length);
}

std::string ownFolder()
{
    std::string path = moduleFile(nullptr);
    return path.substr(0, path.find_last_of('\\') + 1);
}

std::string systemFolder()
{
    char path[MAX_PATH];
    UINT length = GetSystemDirectoryA(path, MAX_PATH);
    return std::string(path, length) + "\\";
}

bool startsWithFolder(const std::string& path, const std::string& folder)
{
    return path.size() > folder.size() &&
           CompareStringA(LOCALE_SYSTEM_DEFAULT, NORM_IGNORECASE, path.c_str(), static_cast<int>(folder.size()),
                          folder.c_str(), static_cast<int>(folder.size())) == CSTR_EQUAL;
}

// Refuses the names for the life of the object, then puts back the names refused before (those of
// QN_REFUSED_SYSTEM_CALLS, which the later tests of a refused run still need).
class Refusal {
public:
    explicit Refusal(const char* const* names) : before(refuseSystemCalls(names)) {}
    ~Refusal() { refuseSystemCalls(before); }

private:
    const char* const* before;
};

TEST(SystemCalls, FindsWhatTheLibraryExportsUnlessRefused)
{
    static const char* const REFUSED[] = {"GetTickCount", "IsWindow", nullptr};
    HMODULE kernel = GetModuleHandleA("kernel32.dll");
    const struct {
        const char* label;
        HMODULE library;
        const char* name;
        bool refuse;
        bool found;
    } cases[] = {
        {"exported", kernel, "GetTickCount", false, true},
        {"not exported", kernel, "NoSuchCallAnywhere", false, false},
        {"no library", nullptr, "GetTickCount", false, false},
        {"refused", kernel, "GetTickCount", true, false},
        {"not among the refused", kernel, "GetVersion", true, true},
        {"refused, second name", GetModuleHandleA("user32.dll"), "IsWindow", true, false},
    };
    for (const auto& c : cases) {
        Refusal refusal(c.refuse ? REFUSED : nullptr);
        EXPECT_EQ(c.found, findSystemCall(c.library, c.name) != nullptr) << c.label;
        if (c.library != nullptr) {
            EXPECT_EQ(findSystemCall(c.library, c.name), findImportedCall(moduleFile(c.library).c_str(), c.name))
                << c.label;
        }
    }
    // Once the refusal ends, the name is found again.
    EXPECT_EQ(GetProcAddress(kernel, "GetTickCount"), findSystemCall(kernel, "GetTickCount"));
}

// The system folder's library by its full path, whatever lies beside the program; a name that
// would not fit a path is refused, not cut.
TEST(SystemCalls, LoadsLibrariesFromTheSystemFolderOnly)
{
    std::string planted = ownFolder() + "VERSION.DLL";
    ASSERT_TRUE(CopyFileA((ownFolder() + QN_PLANTED_LIBRARY).c_str(), planted.c_str(), FALSE));
    HMODULE version = loadSystemLibrary("VERSION.DLL");
    DeleteFileA(planted.c_str());
    ASSERT_NE(nullptr, version);
    EXPECT_TRUE(startsWithFolder(moduleFile(version), systemFolder())) << moduleFile(version);
    EXPECT_EQ(nullptr, loadSystemLibrary(std::string(MAX_PATH, 'a').c_str()));
    EXPECT_EQ(nullptr, loadSystemLibrary("qn-no-such-library.dll"));
}

// The common controls: the manifest's assembly where activation contexts exist (this program
// carries the setup's manifest), the system folder's library where they do not (run again with
// the call that asks them refused, as before XP; one process loads the library only once). Never
// the COMCTL32.DLL beside the program.
TEST(SystemCalls, LoadsTheCommonControlsFromTheAssemblyOrTheSystemFolder)
{
    std::string planted = ownFolder() + "COMCTL32.DLL";
    std::string record = ownFolder() + "COMCTL32.LOADED";
    ASSERT_TRUE(CopyFileA((ownFolder() + QN_PLANTED_LIBRARY).c_str(), planted.c_str(), FALSE));
    DeleteFileA(record.c_str());
    std::string loaded = moduleFile(loadAssemblyLibrary("comctl32.dll"));
    bool plantedLoaded = GetFileAttributesA(record.c_str()) != INVALID_FILE_ATTRIBUTES;
    DeleteFileA(planted.c_str());
    DeleteFileA(record.c_str());
    EXPECT_FALSE(plantedLoaded);
    if (findImportedCall("kernel32.dll", "FindActCtxSectionStringA") != nullptr)
        EXPECT_NE(std::string::npos, loaded.find("\\winsxs\\")) << loaded;
    else
        EXPECT_TRUE(startsWithFolder(loaded, systemFolder())) << loaded;
}

// Last in this program, as the restriction stays for the process: without the call (refused)
// the search is as it was and takes a library beside the program; with it, no longer.
TEST(SystemCalls, RestrictsTheSearchWhereTheSystemCan)
{
    static const char* const NO_RESTRICTION[] = {"SetDefaultDllDirectories", nullptr};
    std::string planted = ownFolder() + "qnplanted.dll";
    ASSERT_TRUE(CopyFileA((ownFolder() + QN_PLANTED_LIBRARY).c_str(), planted.c_str(), FALSE));
    {
        Refusal refusal(NO_RESTRICTION);
        restrictLibrarySearch();
    }
    HMODULE before = LoadLibraryA("qnplanted.dll");
    if (before != nullptr)
        FreeLibrary(before);
    restrictLibrarySearch();
    HMODULE after = LoadLibraryA("qnplanted.dll");
    if (after != nullptr)
        FreeLibrary(after);
    DeleteFileA(planted.c_str());
    DeleteFileA((ownFolder() + "COMCTL32.LOADED").c_str());
    EXPECT_NE(nullptr, before) << "the search was restricted without the call";
    EXPECT_EQ(nullptr, after) << "the search still takes the program's folder";
}

}  // namespace
