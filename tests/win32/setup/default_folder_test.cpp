// The proposed install folder: the programs folder, the 16-bit copy, the archive association.
#include <gtest/gtest.h>
#include <string>
#include "default_folder.h"
#include "install_context.h"
#include "scratch_folder.h"

namespace {

const char CURRENT_VERSION_KEY[] = "Software\\Microsoft\\Windows\\CurrentVersion";
const char ASSOCIATION_KEY[] = "Quarno\\shell\\open\\command";

// Redirects this process's HKEY_LOCAL_MACHINE and HKEY_CLASSES_ROOT to fresh, empty keys below
// HKEY_CURRENT_USER for the test's lifetime, so that the routines under test read the test's
// values through the real registry functions without touching the prefix's own keys.
class RegistryOverride {
public:
    RegistryOverride()
    {
        static unsigned counter;
        base_ = "Software\\QuarnoSetupTests\\" + std::to_string(GetCurrentProcessId()) + "_" +
                std::to_string(++counter);
        RegCreateKeyA(HKEY_CURRENT_USER, (base_ + "\\HKLM").c_str(), &machine_);
        RegCreateKeyA(HKEY_CURRENT_USER, (base_ + "\\HKCR").c_str(), &classes_);
        overridden_ = machine_ && classes_ &&
                      RegOverridePredefKey(HKEY_LOCAL_MACHINE, machine_) == ERROR_SUCCESS &&
                      RegOverridePredefKey(HKEY_CLASSES_ROOT, classes_) == ERROR_SUCCESS;
    }
    ~RegistryOverride()
    {
        RegOverridePredefKey(HKEY_LOCAL_MACHINE, nullptr);
        RegOverridePredefKey(HKEY_CLASSES_ROOT, nullptr);
        RegCloseKey(machine_);
        RegCloseKey(classes_);
        RegDeleteTreeA(HKEY_CURRENT_USER, base_.c_str());
    }
    bool active() const { return overridden_; }

    // Stores `size` bytes of `data` as value `name` of `type` under HKEY_LOCAL_MACHINE `path`.
    static bool setMachineValue(const char* path, const char* name, DWORD type, const void* data,
                                DWORD size)
    {
        HKEY key;
        if (RegCreateKeyA(HKEY_LOCAL_MACHINE, path, &key) != ERROR_SUCCESS)
            return false;
        LONG status = RegSetValueExA(key, name, 0, type, static_cast<const BYTE*>(data), size);
        RegCloseKey(key);
        return status == ERROR_SUCCESS;
    }
    static bool setProgramsFolder(const std::string& folder)
    {
        return setMachineValue(CURRENT_VERSION_KEY, "ProgramFilesDir", REG_SZ, folder.c_str(),
                               static_cast<DWORD>(folder.size() + 1));
    }
    // Removes the programs-folder value and the association (the test's own keys only: the
    // fixture has made sure that the override is in force).
    static void clearValues()
    {
        HKEY key;
        if (RegOpenKeyA(HKEY_LOCAL_MACHINE, CURRENT_VERSION_KEY, &key) == ERROR_SUCCESS) {
            RegDeleteValueA(key, "ProgramFilesDir");
            RegCloseKey(key);
        }
        RegDeleteTreeA(HKEY_CLASSES_ROOT, "Quarno");
    }
    static bool setAssociation(const std::string& command)
    {
        return RegSetValueA(HKEY_CLASSES_ROOT, ASSOCIATION_KEY, REG_SZ, command.c_str(),
                            static_cast<DWORD>(command.size())) == ERROR_SUCCESS;
    }

private:
    std::string base_;
    HKEY machine_ = nullptr;
    HKEY classes_ = nullptr;
    bool overridden_ = false;
};

// Sets win.ini's "extensions" key ".zip" for the test's lifetime and puts the old one back.
class ProfileAssociation {
public:
    explicit ProfileAssociation(const std::string& command)
    {
        char old[512];
        GetProfileStringA("extensions", ".zip", "\x01", old, sizeof old);
        hadOld_ = std::string(old) != "\x01";
        old_ = old;
        WriteProfileStringA("extensions", ".zip", command.c_str());
    }
    ~ProfileAssociation()
    {
        WriteProfileStringA("extensions", ".zip", hadOld_ ? old_.c_str() : nullptr);
    }

private:
    bool hadOld_;
    std::string old_;
};

std::string shortFormOf(const std::string& path)
{
    char shortPath[MAX_PATH];
    DWORD length = GetShortPathNameA(path.c_str(), shortPath, sizeof shortPath);
    return length > 0 && length < sizeof shortPath ? shortPath : "";
}

class DefaultFolder : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(registry.active()); }
    ScratchFolder scratch;
    RegistryOverride registry;
};

struct ProgramsValueCase {
    const char* what;
    DWORD type;
    std::string data;   // the value's bytes exactly (a terminator only where it is listed)
    bool read;
    std::string text;   // what the buffer holds afterwards
};

TEST_F(DefaultFolder, ProgramsFolderValueIsReadTerminatedOrNotAtAll)
{
    const std::string full(199, 'x');
    const ProgramsValueCase cases[] = {
        {"text", REG_SZ, std::string("C:\\Programs", 12), true, "C:\\Programs"},
        {"any type", REG_BINARY, std::string("D:\\Apps", 8), true, "D:\\Apps"},
        {"199 bytes, no terminator", REG_BINARY, full, true, full},
        {"199 characters and terminator", REG_SZ, full + '\0', false, "untouched"},
        {"200 bytes, no terminator", REG_BINARY, full + 'y', false, "untouched"},
    };
    for (const ProgramsValueCase& c : cases) {
        ASSERT_TRUE(RegistryOverride::setMachineValue(CURRENT_VERSION_KEY, "ProgramFilesDir",
                                                      c.type, c.data.data(),
                                                      static_cast<DWORD>(c.data.size())));
        char path[MAX_PATH + 1];
        memset(path, '#', sizeof path);
        strcpy(path, "untouched");
        EXPECT_EQ(readProgramFilesDir(path), c.read) << c.what;
        EXPECT_EQ(std::string(path), c.text) << c.what;
        EXPECT_EQ(path[MAX_PATH], '#') << c.what;
    }
}

TEST_F(DefaultFolder, MissingProgramsFolderValueLeavesTheBuffer)
{
    char path[MAX_PATH] = "untouched";
    EXPECT_FALSE(readProgramFilesDir(path));  // no key at all
    ASSERT_TRUE(RegistryOverride::setMachineValue(CURRENT_VERSION_KEY, "Other", REG_SZ, "C:\\", 4));
    EXPECT_FALSE(readProgramFilesDir(path));  // the key without the value
    EXPECT_STREQ(path, "untouched");
}

struct ProposalCase {
    const char* what;
    std::string programsFolder;  // empty: no value
    bool oldCopyBelowIt;         // a 16-bit "quarno.exe" in programsFolder\Quarno
    std::string expected;
};

TEST_F(DefaultFolder, ProposalFromTheProgramsFolder)
{
    const std::string programs = scratch / "Programs";
    ASSERT_TRUE(CreateDirectoryA(programs.c_str(), nullptr));
    // The longest text value that is read: 198 characters and the terminator in 199 bytes.
    const std::string longest(PROGRAM_FILES_READ_SIZE - 2, 'p');
    const ProposalCase cases[] = {
        {"no value", "", false, "C:\\Quarno"},
        {"programs folder", programs, false, programs + "\\Quarno"},
        {"with a 16-bit copy", programs, true, programs + "\\Quarno32"},
        {"198 characters", longest, false, longest + "\\Quarno"},
        {"199 characters", longest + "q", false, "C:\\Quarno"},
    };
    for (const ProposalCase& c : cases) {
        RegistryOverride::clearValues();
        if (!c.programsFolder.empty()) {
            ASSERT_TRUE(RegistryOverride::setProgramsFolder(c.programsFolder));
        }
        std::string oldFolder = programs + "\\Quarno";
        if (c.oldCopyBelowIt) {
            ASSERT_TRUE(CreateDirectoryA(oldFolder.c_str(), nullptr));
            ASSERT_TRUE(writeWholeFile(oldFolder + "\\quarno.exe", "MZ"));
        }
        proposeDefaultFolder();
        EXPECT_EQ(std::string(installContext.defaultFolder), c.expected) << c.what;
        removeTree(oldFolder);
    }
}

struct AssociationCase {
    const char* what;
    std::string command;
    std::string expected;
};

// The default starts as the short form of an existing long-named folder, so that the long-name
// expansion shows wherever it runs.
TEST_F(DefaultFolder, ProposalFromTheAssociationCut)
{
    const std::string current = scratch / "Current Proposal";
    const std::string apps = scratch / "Apps";
    const std::string old = scratch / "Old";
    const std::string longApps = scratch / "Quarno Archiver";
    for (const std::string& folder : {current, apps, old, longApps})
        ASSERT_TRUE(CreateDirectoryA(folder.c_str(), nullptr));
    ASSERT_TRUE(writeWholeFile(old + "\\quarno.exe", "MZ"));
    const std::string currentShort = shortFormOf(current);
    const std::string longAppsShort = shortFormOf(longApps);
    ASSERT_NE(currentShort, current);
    ASSERT_NE(longAppsShort, longApps);
    const std::string tooLong = "C:\\" + std::string(MAX_PATH, 'f');

    const AssociationCase cases[] = {
        {"plain", apps + "\\QUARNO32.EXE %1", apps},
        {"quoted", "\"" + apps + "\\QUARNO32.EXE\" \"%1\"", apps},
        {"name in any case", apps + "\\quarno32.exe %1", apps},
        {"no arguments", apps + "\\Quarno.exe", apps},
        {"short program folder", longAppsShort + "\\QUARNO32.EXE %1", longApps},
        {"other program", apps + "\\Unpacker.exe %1", currentShort},
        {"shorter name", apps + "\\Quarn.exe %1", currentShort},
        {"no folder", "QUARNO32.EXE %1", currentShort},
        {"blank inside the unquoted path", scratch / "My Apps\\QUARNO32.EXE", currentShort},
        {"16-bit copy there", old + "\\QUARNO32.EXE %1", current},
        // As specified, the 16-bit test sees the quoted folder with its quote and finds nothing.
        {"16-bit copy there, quoted", "\"" + old + "\\QUARNO32.EXE\" %1", old},
        {"folder longer than a path", tooLong + "\\QUARNO32.EXE %1", current},
    };
    for (const AssociationCase& c : cases) {
        char association[ASSOCIATION_SIZE];
        ASSERT_LT(c.command.size(), sizeof association) << c.what;
        strcpy(association, c.command.c_str());
        char folder[MAX_PATH];
        strcpy(folder, currentShort.c_str());
        takeFolderFromAssociation(association, folder);
        EXPECT_EQ(std::string(folder), c.expected) << c.what;
    }
}

TEST_F(DefaultFolder, AssociationFromTheRegistryElseFromWinIni)
{
    const std::string apps = scratch / "Apps";
    const std::string other = scratch / "Other";
    ASSERT_TRUE(CreateDirectoryA(apps.c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryA(other.c_str(), nullptr));
    {
        ProfileAssociation fromIni(other + "\\QUARNO32.EXE ^.zip");
        proposeDefaultFolder();
        EXPECT_EQ(std::string(installContext.defaultFolder), other);

        ASSERT_TRUE(RegistryOverride::setAssociation("\"" + apps + "\\QUARNO32.EXE\" \"%1\""));
        proposeDefaultFolder();
        EXPECT_EQ(std::string(installContext.defaultFolder), apps);
    }
    char buffer[ASSOCIATION_SIZE];
    ProfileAssociation none("");
    RegistryOverride::clearValues();
    readZipAssociation(buffer, sizeof buffer);
    EXPECT_STREQ(buffer, "");
}

// A text that may have been cut is not used: it could name another folder.
TEST_F(DefaultFolder, AssociationTooLongForTheBufferIsNotUsed)
{
    char buffer[ASSOCIATION_SIZE];
    ProfileAssociation fits(std::string(ASSOCIATION_SIZE - 2, 'a'));
    readZipAssociation(buffer, sizeof buffer);
    EXPECT_EQ(std::string(buffer), std::string(ASSOCIATION_SIZE - 2, 'a'));

    ProfileAssociation tooLong(std::string(ASSOCIATION_SIZE - 1, 'a'));
    readZipAssociation(buffer, sizeof buffer);
    EXPECT_STREQ(buffer, "");

    ASSERT_TRUE(RegistryOverride::setAssociation(std::string(ASSOCIATION_SIZE, 'r')));
    readZipAssociation(buffer, sizeof buffer);
    EXPECT_STREQ(buffer, "");  // the registry's text does not fit, and win.ini's did not either
}

// Without the test's keys: the programs folder of this kind of Windows ("C:\Program Files", or
// "C:\Program Files (x86)" for a 32-bit program under WOW64), as the platform also names it.
TEST(DefaultFolderOfThisWindows, IsTheProgramsFolderOfThisProcess)
{
    char programs[MAX_PATH];
    DWORD length = GetEnvironmentVariableA("ProgramFiles", programs, sizeof programs);
    ASSERT_GT(length, 0u);
    char path[MAX_PATH] = "";
    ASSERT_TRUE(readProgramFilesDir(path));
    EXPECT_STREQ(path, programs);
}

}  // namespace
