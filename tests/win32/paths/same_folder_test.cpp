// compareFolders, probeFolders and matchFolderIdentities on real folders under their several names.
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include "path_helpers.h"
#include "scratch_folder.h"
#include "wine_drive_z.h"

namespace {

// Replaces, while it lives, this program's import of a KERNEL32 function by another routine: the
// code under test is linked into the program and calls through its import table.
class KernelImportSwap {
public:
    KernelImportSwap(const char* function, FARPROC replacement)
    {
        FARPROC real = GetProcAddress(GetModuleHandleA("KERNEL32.DLL"), function);
        BYTE* base = reinterpret_cast<BYTE*>(GetModuleHandleA(nullptr));
        auto headers = reinterpret_cast<IMAGE_NT_HEADERS*>(base + reinterpret_cast<IMAGE_DOS_HEADER*>(base)->e_lfanew);
        const IMAGE_DATA_DIRECTORY& imports = headers->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
        for (auto library = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress);
             library->Name != 0 && slot_ == nullptr; ++library)
            for (auto entry = reinterpret_cast<IMAGE_THUNK_DATA*>(base + library->FirstThunk); entry->u1.Function; ++entry)
                if (reinterpret_cast<FARPROC>(entry->u1.Function) == real) {
                    slot_ = reinterpret_cast<FARPROC*>(&entry->u1.Function);
                    break;
                }
        if (slot_ != nullptr)
            write(replacement);
        original_ = real;
    }
    ~KernelImportSwap()
    {
        if (slot_ != nullptr)
            write(original_);
    }
    bool active() const { return slot_ != nullptr; }

private:
    void write(FARPROC value)
    {
        DWORD previous = 0;
        VirtualProtect(slot_, sizeof *slot_, PAGE_READWRITE, &previous);
        *slot_ = value;
        VirtualProtect(slot_, sizeof *slot_, previous, &previous);
    }
    FARPROC* slot_ = nullptr;
    FARPROC original_ = nullptr;
};

// A delete by name that fails as it does while an on-access scanner holds a new file.
BOOL WINAPI deleteWhileHeld(LPCSTR)
{
    SetLastError(ERROR_SHARING_VIOLATION);
    return FALSE;
}

TEST(SameFolder, OneFolderUnderEachOfItsNames)
{
    ScratchFolder scratch;
    std::string folder = scratch / "Setup Folder\\";
    ASSERT_TRUE(CreateDirectoryA(folder.c_str(), nullptr));
    ASSERT_TRUE(writeWholeFile(folder + "README.TXT", "kept"));
    std::string upper = folder;
    CharUpperA(&upper[0]);
    std::vector<std::string> names = {folder, upper, "\\\\?\\" + folder};
    std::string driveZ = wineDriveZFormOf(folder);
    if (!driveZ.empty())
        names.push_back(driveZ);  // under Wine: another drive that shows the same folder

    for (const std::string& first : names)
        for (const std::string& second : names) {
            SCOPED_TRACE(first + " against " + second);
            EXPECT_EQ(compareFolders(first.c_str(), second.c_str()), FOLDERS_SAME);
            EXPECT_EQ(probeFolders(first.c_str(), second.c_str()), FOLDERS_SAME);
            EXPECT_EQ(entriesOf(folder), std::vector<std::string>{"README.TXT"})
                << "the probe leaves nothing behind";
        }
}

TEST(SameFolder, TwoFoldersAreTwo)
{
    ScratchFolder scratch;
    std::string chosen = scratch / "chosen\\";
    std::string source = scratch / "source\\";
    ASSERT_TRUE(CreateDirectoryA(chosen.c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryA(source.c_str(), nullptr));
    EXPECT_EQ(compareFolders(chosen.c_str(), source.c_str()), FOLDERS_DIFFERENT);
    EXPECT_EQ(probeFolders(chosen.c_str(), source.c_str()), FOLDERS_DIFFERENT);
    EXPECT_EQ(probeFolders(source.c_str(), chosen.c_str()), FOLDERS_DIFFERENT);
    EXPECT_TRUE(entriesOf(chosen).empty());
    EXPECT_TRUE(entriesOf(source).empty());
}

// On Windows NT the system removes the probe's file as its handle closes: it goes however the
// probe ends, here with every delete by name failing throughout, as it does while a virus scanner
// holds the new file.
TEST(SameFolder, TheProbesFileGoesWhenItCannotBeDeletedByName)
{
    ASSERT_EQ(GetVersion() & 0x80000000u, 0u) << "the prefix reports a Windows NT";
    ScratchFolder scratch;
    std::string chosen = scratch / "chosen\\";
    std::string source = scratch / "source\\";
    ASSERT_TRUE(CreateDirectoryA(chosen.c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryA(source.c_str(), nullptr));
    std::string chosenUpper = chosen;
    CharUpperA(&chosenUpper[0]);
    {
        KernelImportSwap held("DeleteFileA", reinterpret_cast<FARPROC>(deleteWhileHeld));
        ASSERT_TRUE(held.active()) << "the program imports no DeleteFileA";
        EXPECT_EQ(probeFolders(chosen.c_str(), source.c_str()), FOLDERS_DIFFERENT);
        EXPECT_EQ(probeFolders(chosen.c_str(), chosenUpper.c_str()), FOLDERS_SAME);
    }
    EXPECT_EQ(entriesOf(chosen), std::vector<std::string>{}) << "the probe's file stayed behind";
    EXPECT_TRUE(entriesOf(source).empty());
}

// A probe that cannot write in the chosen folder, or cannot name its file in the other one,
// proves nothing; and it leaves nothing behind either way.
TEST(SameFolder, ProbeThatCannotTellSaysSo)
{
    ScratchFolder scratch;
    std::string source = scratch / "source\\";
    ASSERT_TRUE(CreateDirectoryA(source.c_str(), nullptr));
    ASSERT_TRUE(writeWholeFile(scratch / "a file", "not a folder"));
    // 247 characters and a separator: the probe's name does not fit after it.
    std::string deep = scratch / std::string(247 - scratch.path().size(), 'd') + "\\";
    ASSERT_EQ(deep.size(), 248u);
    ASSERT_TRUE(CreateDirectoryA(deep.c_str(), nullptr));

    struct Case {
        const char* label;
        std::string folder;
        std::string other;
    };
    std::vector<Case> cases = {
        {"missing folder", scratch / "missing\\", source},
        {"a file, not a folder", scratch / "a file\\", source},
        {"no room for the probe's name", deep, source},
        {"the look-up cannot be named", source, deep},
    };
    // Under Wine: the host's process file system, where nobody may create a file.
    if (!wineDriveZFormOf("C:\\").empty() && fileIsThere("Z:\\proc\\self"))
        cases.push_back({"a folder that takes no new file", "Z:\\proc\\", source});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(probeFolders(c.folder.c_str(), c.other.c_str()), FOLDERS_UNKNOWN);
        EXPECT_TRUE(entriesOf(source).empty());
        EXPECT_TRUE(entriesOf(deep).empty());
    }
}

TEST(SameFolder, AVolumeSerialNumberOf0IdentifiesNothing)
{
    BY_HANDLE_FILE_INFORMATION a = {}, b = {};
    a.dwVolumeSerialNumber = b.dwVolumeSerialNumber = 0x1234ABCD;
    a.nFileIndexLow = b.nFileIndexLow = 5;  // a share's root on two shares of one server
    EXPECT_EQ(matchFolderIdentities(a, b), FOLDERS_SAME);
    b.nFileIndexLow = 6;
    EXPECT_EQ(matchFolderIdentities(a, b), FOLDERS_DIFFERENT);
    a.dwVolumeSerialNumber = b.dwVolumeSerialNumber = 0;
    b.nFileIndexLow = 5;
    EXPECT_EQ(matchFolderIdentities(a, b), FOLDERS_UNKNOWN);
    b.dwVolumeSerialNumber = 0x1234ABCD;
    EXPECT_EQ(matchFolderIdentities(a, b), FOLDERS_UNKNOWN);
}

}  // namespace
