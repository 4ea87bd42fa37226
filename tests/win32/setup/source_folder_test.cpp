// The order in which the setup tells its own folder from another, and the whole check on real
// folders.
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include "path_helpers.h"
#include "scratch_folder.h"
#include "source_folder.h"
#include "wine_drive_z.h"

namespace {

// Answers every question of the order from one row, and records the questions in the order asked:
// I identity, N network, P probe, L long forms.
struct OrderRow {
    const char* label;
    bool sameText;
    FolderMatch identity;
    int onNetwork;
    FolderMatch probe;
    int sameLongForm;
    const char* asked;   // the questions the order must ask, and no others
    bool isSource;
};

TEST(SourceFolder, TheOrderAsksOnlyWhatItNeedsAndTrustsOnlyASame)
{
    const FolderMatch SAME = FOLDERS_SAME, DIFFERENT = FOLDERS_DIFFERENT,
                      UNKNOWN = FOLDERS_UNKNOWN;
    const OrderRow rows[] = {
        {"equal texts", true, SAME, 0, SAME, 1, "", true},
        {"one identity", false, SAME, 0, SAME, 0, "I", true},
        {"two identities on local disks: nothing written", false, DIFFERENT, 0, SAME, 0, "INL",
         false},
        {"two identities, one short name", false, DIFFERENT, 0, SAME, 1, "INL", true},
        {"two serial numbers of one server's folder", false, DIFFERENT, 1, SAME, 0, "INP", true},
        {"two network folders", false, DIFFERENT, 1, DIFFERENT, 0, "INPL", false},
        {"a network folder that takes no file", false, DIFFERENT, 1, UNKNOWN, 0, "INPL", false},
        {"a network folder that takes no file, by its short name", false, DIFFERENT, 1, UNKNOWN,
         1, "INPL", true},
        {"no identity (Windows 95), one folder", false, UNKNOWN, 0, SAME, 0, "IP", true},
        {"no identity, two folders", false, UNKNOWN, 0, DIFFERENT, 0, "IPL", false},
        {"no identity, not found by the probe, one short name", false, UNKNOWN, 0, DIFFERENT, 1,
         "IPL", true},
        {"no identity, no probe", false, UNKNOWN, 1, UNKNOWN, 0, "IPL", false},
    };
    for (const OrderRow& row : rows) {
        SCOPED_TRACE(row.label);
        SourceFolderAnswers answers = {row.sameText, NOT_ASKED, NOT_ASKED, NOT_ASKED, NOT_ASKED};
        std::string asked;
        SourceFolderStep step;
        // Four questions at most; a fifth step that asks again would be a loop.
        for (int round = 0; round < 5; ++round) {
            step = nextSourceFolderStep(answers);
            if (step == ASK_IDENTITY)
                answers.identity = row.identity, asked += 'I';
            else if (step == ASK_NETWORK)
                answers.onNetwork = row.onNetwork, asked += 'N';
            else if (step == ASK_PROBE)
                answers.probe = row.probe, asked += 'P';
            else if (step == ASK_LONG_FORMS)
                answers.sameLongForm = row.sameLongForm, asked += 'L';
            else
                break;
        }
        EXPECT_EQ(asked, row.asked);
        EXPECT_EQ(step, row.isSource ? IS_SOURCE_FOLDER : IS_OTHER_FOLDER);
    }
}

TEST(SourceFolder, NetworkFormsAndDrives)
{
    ScratchFolder scratch;
    EXPECT_TRUE(isNetworkFolder("\\\\server\\share\\quarno\\"));
    EXPECT_TRUE(isNetworkFolder("//server/share/"));
    EXPECT_TRUE(isNetworkFolder("\\\\?\\UNC\\server\\share\\"));
    EXPECT_FALSE(isNetworkFolder(scratch.path().c_str()));
    EXPECT_FALSE(isNetworkFolder(("\\\\?\\" + scratch.path()).c_str()));
    EXPECT_FALSE(isNetworkFolder("C:\\"));
}

// The folder's last write time, which a file created and deleted in it moves.
FILETIME lastWriteOf(const std::string& folder)
{
    FILETIME written = {};
    WIN32_FIND_DATAA found;
    std::string name = folder.substr(0, folder.size() - 1);
    HANDLE search = FindFirstFileA(name.c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
        written = found.ftLastWriteTime;
        FindClose(search);
    }
    return written;
}

// Sets the folder's last write time to a day in 2001, so that any later write shows.
bool ageFolder(const std::string& folder)
{
    HANDLE handle = CreateFileA(folder.c_str(), FILE_WRITE_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return false;
    SYSTEMTIME day = {2001, 6, 0, 15, 12, 0, 0, 0};
    FILETIME time;
    bool set = SystemTimeToFileTime(&day, &time) && SetFileTime(handle, nullptr, nullptr, &time);
    CloseHandle(handle);
    return set;
}

// On local disks the identities decide both ways, and nothing is written in either folder.
TEST(SourceFolder, LocalFoldersAreToldWithoutWriting)
{
    ScratchFolder scratch;
    std::string source = scratch / "Distribution Files\\";
    std::string other = scratch / "Quarno\\";
    ASSERT_TRUE(CreateDirectoryA(source.c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryA(other.c_str(), nullptr));
    ASSERT_TRUE(ageFolder(source));
    ASSERT_TRUE(ageFolder(other));
    FILETIME sourceWritten = lastWriteOf(source), otherWritten = lastWriteOf(other);

    std::string upper = source;
    CharUpperA(&upper[0]);
    std::vector<std::string> sameNames = {upper, "\\\\?\\" + source};
    std::string driveZ = wineDriveZFormOf(source);
    if (!driveZ.empty())
        sameNames.push_back(driveZ);
    for (const std::string& name : sameNames) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(isSourceFolder(name.c_str(), source.c_str()));
    }
    EXPECT_FALSE(isSourceFolder(other.c_str(), source.c_str()));
    EXPECT_FALSE(isSourceFolder(source.c_str(), other.c_str()));

    FILETIME sourceNow = lastWriteOf(source), otherNow = lastWriteOf(other);
    EXPECT_EQ(CompareFileTime(&sourceWritten, &sourceNow), 0) << "a file was made in " << source;
    EXPECT_EQ(CompareFileTime(&otherWritten, &otherNow), 0) << "a file was made in " << other;
}

// The folder as Wine's "\\?\unix\" form names it, which has no drive letter and so counts as a
// server's share. "" where the system is not Wine.
std::string wineUnixFormOf(const std::string& folder)
{
    std::string driveZ = wineDriveZFormOf(folder);
    return driveZ.empty() ? "" : "\\\\?\\unix" + driveZ.substr(2);
}

bool isEmptyFolder(const std::string& folder)
{
    return fileIsThere(folder) && entriesOf(folder).empty();
}

// Where either folder is on the network, two folders whose identities differ are probed: the file
// is made in the chosen folder alone, is not found in the setup's own, and is gone afterwards.
TEST(SourceFolder, AFolderBesideANetworkSetupFolderIsProbedInTheChosenFolderAlone)
{
    ScratchFolder scratch;
    std::string source = scratch / "Distribution Files\\";
    std::string chosen = scratch / "Quarno\\";
    ASSERT_TRUE(CreateDirectoryA(source.c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryA(chosen.c_str(), nullptr));
    std::string sourceOnNetwork = wineUnixFormOf(source);
    std::string chosenOnNetwork = wineUnixFormOf(chosen);
    if (sourceOnNetwork.empty())
        GTEST_SKIP() << "no network form of a local folder outside Wine";
    ASSERT_TRUE(isNetworkFolder(sourceOnNetwork.c_str()));
    ASSERT_FALSE(isNetworkFolder(chosen.c_str()));

    struct Row {
        const char* label;
        std::string folder, sourceFolder;
    };
    const Row rows[] = {
        {"both folders on the network", chosenOnNetwork, sourceOnNetwork},
        {"a local folder, the setup run from a share", chosen, sourceOnNetwork},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        ASSERT_TRUE(ageFolder(source));
        ASSERT_TRUE(ageFolder(chosen));
        FILETIME sourceWritten = lastWriteOf(source), chosenWritten = lastWriteOf(chosen);

        EXPECT_FALSE(isSourceFolder(row.folder.c_str(), row.sourceFolder.c_str()));

        EXPECT_TRUE(isEmptyFolder(source));
        EXPECT_TRUE(isEmptyFolder(chosen));
        FILETIME sourceNow = lastWriteOf(source), chosenNow = lastWriteOf(chosen);
        EXPECT_EQ(CompareFileTime(&sourceWritten, &sourceNow), 0) << "a file was made in " << source;
        EXPECT_NE(CompareFileTime(&chosenWritten, &chosenNow), 0) << "no probe file in " << chosen;
    }
}

}  // namespace
