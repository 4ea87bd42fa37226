// The check of the distribution's files against a signed setup's catalogue: what it holds and
// what it lets nobody do meanwhile, and what each kind of difference shows.
#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>
#include "box_watcher.h"
#include "distribution_check.h"
#include "install_context.h"
#include "path_helpers.h"
#include "resource.h"
#include "staging.h"
#include "staging_fixture.h"

namespace {

// A catalogue of files of the fixture's distribution folder, as they are now.
Catalogue catalogueOf(const std::string& folder, const std::vector<std::string>& names)
{
    Catalogue catalogue = {};
    for (const std::string& name : names) {
        CatalogueEntry& entry = catalogue.entries[catalogue.count++];
        lstrcpynA(entry.name, name.c_str(), sizeof entry.name);
        std::string bytes = readWholeFile(folder + name);
        entry.size = bytes.size();
        Sha256 hash;
        sha256Begin(&hash);
        sha256Add(&hash, bytes.data(), bytes.size());
        sha256End(&hash, entry.digest);
    }
    return catalogue;
}

// What another program can do to a file: open it for writing, delete it, rename it, put
// another file in its place.
struct OthersMay {
    bool write, remove, rename, replace;
};

OthersMay whatOthersMay(const std::string& path)
{
    OthersMay may{};
    HANDLE writer = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, 0, nullptr);
    may.write = writer != INVALID_HANDLE_VALUE;
    if (may.write)
        CloseHandle(writer);
    std::string aside = path + ".aside";
    writeWholeFile(aside, "another file");
    may.replace = MoveFileExA(aside.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
    DeleteFileA(aside.c_str());
    may.rename = MoveFileA(path.c_str(), aside.c_str()) != 0;
    if (may.rename)
        MoveFileA(aside.c_str(), path.c_str());
    // Last: a delete that works takes the file away for good.
    may.remove = DeleteFileA(path.c_str()) != 0;
    return may;
}

class CatalogueCheckTest : public Staging {
protected:
    void SetUp() override
    {
        Staging::SetUp();
        writeWholeFile(source + "setup.qn", contentOf(70000, 'z'));  // more than one read of the check
    }
    void TearDown() override
    {
        releaseCheckedFiles();
        Staging::TearDown();
    }
};

// Every listed file passes and stays open: nobody can write, delete, rename or replace it, and
// its reader gets it from the start, once.
TEST_F(CatalogueCheckTest, PassedFilesAreHeldUntilTakenAndRead)
{
    Catalogue catalogue = catalogueOf(source, {"setup.qn", "README.TXT", "ORDER.TXT"});
    BoxWatcher watcher(IDOK);
    ASSERT_EQ(checkCatalogue(owner, &catalogue), CATALOGUE_CHECK_PASSED);
    EXPECT_FALSE(watcher.result().found);

    for (const char* name : {"setup.qn", "ORDER.TXT"}) {
        SCOPED_TRACE(name);
        OthersMay may = whatOthersMay(source + name);
        EXPECT_FALSE(may.write || may.remove || may.rename || may.replace)
            << "write " << may.write << ", delete " << may.remove << ", rename " << may.rename << ", replace "
            << may.replace;
    }
    // A file the catalogue does not list is not held.
    EXPECT_TRUE(whatOthersMay(source + "LICENSE.TXT").remove);

    HANDLE archive = takeCheckedFile((source + "SETUP.QN").c_str());  // names compare as the file system does
    ASSERT_NE(archive, INVALID_HANDLE_VALUE);
    // On a local disk too: a folder there may be a link to a share, a file there may be written
    // by a program no share mode binds.
    EXPECT_FALSE(isSameFile(archive, (source + "setup.qn").c_str())) << "handed the distribution's file, not a copy";
    char start[8];
    DWORD got = 0;
    ASSERT_TRUE(ReadFile(archive, start, sizeof start, &got, nullptr));
    EXPECT_EQ(std::string(start, got), contentOf(70000, 'z').substr(0, 8)) << "not handed over from its start";
    EXPECT_EQ(takeCheckedFile((source + "setup.qn").c_str()), INVALID_HANDLE_VALUE) << "handed over twice";
    EXPECT_FALSE(whatOthersMay(source + "setup.qn").write) << "the reader's handle still holds it";
    CloseHandle(archive);
    EXPECT_FALSE(whatOthersMay(source + "setup.qn").write) << "let go before the check is released";
    EXPECT_FALSE(whatOthersMay(source + "README.TXT").remove) << "the others are held still";
    releaseCheckedFiles();
    EXPECT_TRUE(whatOthersMay(source + "setup.qn").remove) << "held after the check was released";
}

// The copy of a checked file onto that file under another name (the install folder named in
// another form of the distribution folder) is refused, though what is read is its local copy:
// the distribution's file stays whole.
TEST_F(CatalogueCheckTest, CopyOfACheckedFileOntoItselfIsRefused)
{
    Catalogue catalogue = catalogueOf(source, {"setup.qn", "README.TXT"});
    BoxWatcher watcher(IDOK);
    ASSERT_EQ(checkCatalogue(owner, &catalogue), CATALOGUE_CHECK_PASSED);
    EXPECT_FALSE(watcher.result().found);
    const std::string itself = "\\\\?\\" + source + "README.TXT";
    EXPECT_EQ(copyFileWithProgress((source + "README.TXT").c_str(), itself.c_str()), IDS_CANNOT_OPEN_WRITE);
    EXPECT_EQ(readWholeFile(source + "README.TXT"), contentOf(1000, 'a'));
}

// The setup's copies ("QNxxxx.TMP") in `folder`, by name.
std::vector<std::string> copiesIn(const std::string& folder)
{
    std::vector<std::string> names;
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA((folder + "QN*.TMP").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE)
        return names;
    do
        names.push_back(found.cFileName);
    while (FindNextFileA(search, &found));
    FindClose(search);
    return names;
}

// TMP and TEMP set to a folder for as long as it lives, as they were afterwards.
class TemporaryFolderSetTo {
public:
    explicit TemporaryFolderSetTo(const std::string& folder)
    {
        for (int i = 0; i < 2; ++i) {
            had_[i] = GetEnvironmentVariableA(NAMES[i], saved_[i], MAX_PATH) != 0;
            SetEnvironmentVariableA(NAMES[i], folder.c_str());
        }
    }
    ~TemporaryFolderSetTo()
    {
        for (int i = 0; i < 2; ++i)
            SetEnvironmentVariableA(NAMES[i], had_[i] ? saved_[i] : nullptr);
    }

private:
    static constexpr const char* NAMES[2] = {"TMP", "TEMP"};
    char saved_[2][MAX_PATH];
    bool had_[2];
};

// Where the copies go, and what each failure to make them shows, leaving no copy behind: the
// temporary folder on the network (the copies go to the Windows folder's Temp: one there could be
// rewritten too), on a full drive (1019 with the copy's path), missing (1018 with the folder or
// the copy's path, as the system's naming of temporary files goes),
// and a file that differs from the catalogue (1058).
TEST_F(CatalogueCheckTest, CopiesGoToALocalFolderAndNoneStaysAfterAFailure)
{
    ASSERT_EQ(GetDriveTypeA("N:\\"), static_cast<UINT>(DRIVE_REMOTE)) << "the rig's network drive N:";
    ASSERT_EQ(GetDriveTypeA("Q:\\"), static_cast<UINT>(DRIVE_FIXED)) << "the rig's drive Q:";
    const std::string process = std::to_string(GetCurrentProcessId());
    const std::string onNetwork = "N:\\qn_catalogue_" + process + "\\";
    const std::string onFullDrive = "Q:\\qn_catalogue_" + process + "\\";
    const std::string missing = source + "missing\\";
    const std::string local = source + "temp\\";
    char windows[MAX_PATH];
    ASSERT_NE(GetWindowsDirectoryA(windows, MAX_PATH), 0u);
    const std::string windowsTemp = std::string(windows) + "\\Temp\\";
    for (const std::string& folder : {onNetwork, onFullDrive, local})
        ASSERT_TRUE(CreateDirectoryA(folder.c_str(), nullptr)) << folder;

    struct Row {
        const char* label;
        std::string temporary;  // TMP and TEMP
        bool fullDrive, fileDiffers;
        CatalogueCheck result;
        std::string textStart, textEnd;  // of the message; "" for none
    };
    const Row rows[] = {
        {"on the network", onNetwork, false, false, CATALOGUE_CHECK_PASSED, "", ""},
        {"on a full drive", onFullDrive, true, false, CATALOGUE_CHECK_UNREADABLE,
         "Error writing to " + onFullDrive + "QN", ".TMP"},
        {"missing", missing, false, false, CATALOGUE_CHECK_UNREADABLE, "Cannot open " + missing, " for writing"},
        {"a file that differs", local, false, true, CATALOGUE_CHECK_CHANGED,
         "The file LICENSE.TXT is missing from this distribution", "Setup cannot continue."},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        writeDistributionFile("LICENSE.TXT", contentOf(1200, 'c'));
        Catalogue catalogue = catalogueOf(source, {"setup.qn", "README.TXT", "LICENSE.TXT"});
        if (row.fileDiffers)
            writeDistributionFile("LICENSE.TXT", contentOf(1200, 'd'));
        TemporaryFolderSetTo temporary(row.temporary);
        std::unique_ptr<FullDrive> drive;
        if (row.fullDrive) {
            drive.reset(new FullDrive(24576));  // room for part of setup.qn's copy only
            ASSERT_TRUE(drive->filled());
        }
        BoxWatcher watcher(IDOK);
        EXPECT_EQ(checkCatalogue(owner, &catalogue), row.result);
        SeenBox box = watcher.result();
        drive.reset();
        if (row.result == CATALOGUE_CHECK_PASSED) {
            EXPECT_FALSE(box.found) << box.text;
            EXPECT_TRUE(copiesIn(row.temporary).empty()) << "a copy was made on the network";
            for (const char* name : {"setup.qn", "README.TXT", "LICENSE.TXT"}) {
                HANDLE copy = takeCheckedFile((source + name).c_str());
                char path[MAX_PATH] = "";
                GetFinalPathNameByHandleA(copy, path, MAX_PATH, 0);
                std::string where = path;
                if (where.compare(0, 4, "\\\\?\\") == 0)
                    where.erase(0, 4);
                where.resize(std::min(where.size(), windowsTemp.size()));
                EXPECT_EQ(lstrcmpiA(where.c_str(), windowsTemp.c_str()), 0) << name << "'s copy is " << path;
                CloseHandle(copy);
            }
            releaseCheckedFiles();
        } else {
            ASSERT_TRUE(box.found);
            EXPECT_EQ(box.text.substr(0, row.textStart.size()), row.textStart) << box.text;
            const std::string end = box.text.substr(box.text.size() - std::min(box.text.size(), row.textEnd.size()));
            EXPECT_EQ(lstrcmpiA(end.c_str(), row.textEnd.c_str()), 0) << box.text;  // the system may say ".tmp"
            EXPECT_EQ(takeCheckedFile((source + "setup.qn").c_str()), INVALID_HANDLE_VALUE);
        }
        EXPECT_TRUE(copiesIn(row.temporary).empty()) << "a copy stayed in " << row.temporary;
    }
    for (const std::string& folder : {onNetwork, onFullDrive})
        RemoveDirectoryA(folder.c_str());
}

// Each difference ends the check with its message, owned by the dialog, and nothing held: a file
// missing, of another size or another digest (1058 with its name), and one that another program
// has open for writing (1017 with its path: it may change under the check).
TEST_F(CatalogueCheckTest, EachDifferenceIsNamedAndNothingStaysHeld)
{
    const std::string changed = "is missing from this distribution or has been changed since SETUP.EXE was "
                                "signed.  Setup cannot continue.";
    struct Difference {
        const char* label;
        std::function<void()> make;  // after the catalogue was taken; none: another program opens it to write
        CatalogueCheck result;
        std::string text;
    };
    const Difference differences[] = {
        {"missing", [this] { DeleteFileA((source + "LICENSE.TXT").c_str()); },
         CATALOGUE_CHECK_CHANGED, "The file LICENSE.TXT " + changed},
        {"one byte longer", [this] { writeDistributionFile("LICENSE.TXT", contentOf(1201, 'c')); },
         CATALOGUE_CHECK_CHANGED, "The file LICENSE.TXT " + changed},
        {"one byte other",
         [this] {
             std::string bytes = contentOf(1200, 'c');
             bytes[1199] ^= 1;
             writeDistributionFile("LICENSE.TXT", bytes);
         },
         CATALOGUE_CHECK_CHANGED, "The file LICENSE.TXT " + changed},
        {"open for writing elsewhere", nullptr, CATALOGUE_CHECK_UNREADABLE, "Cannot open " + source + "LICENSE.TXT"},
    };
    for (const Difference& difference : differences) {
        SCOPED_TRACE(difference.label);
        writeDistributionFile("LICENSE.TXT", contentOf(1200, 'c'));
        Catalogue catalogue = catalogueOf(source, {"README.TXT", "LICENSE.TXT", "setup.qn"});
        HANDLE writer = INVALID_HANDLE_VALUE;
        if (difference.make)
            difference.make();
        else
            writer = CreateFileA((source + "LICENSE.TXT").c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                 nullptr, OPEN_EXISTING, 0, nullptr);
        BoxWatcher watcher(IDOK);
        EXPECT_EQ(checkCatalogue(owner, &catalogue), difference.result);
        SeenBox box = watcher.result();
        if (writer != INVALID_HANDLE_VALUE)
            CloseHandle(writer);
        ASSERT_TRUE(box.found);
        EXPECT_EQ(box.text, difference.text);
        EXPECT_EQ(box.caption, "Quarno Setup");
        EXPECT_EQ(box.owner, owner);
        // README.TXT passed before the difference was found; it is let go with the rest.
        EXPECT_TRUE(whatOthersMay(source + "README.TXT").write) << "README.TXT is still held";
        EXPECT_EQ(takeCheckedFile((source + "setup.qn").c_str()), INVALID_HANDLE_VALUE);
        writeDistributionFile("README.TXT", contentOf(1000, 'a'));
    }
}

// A filled catalogue must list setup.qn and every loose file: one that leaves a file out would
// let the setup read it unchecked, and is refused like a damaged one (1058 naming SETUP.EXE)
// before any file is opened.
TEST_F(CatalogueCheckTest, ACatalogueThatLeavesAFileOutIsRefused)
{
    std::vector<std::string> everyFile = {"setup.qn"};
    everyFile.insert(everyFile.end(), TABLE_NAMES, TABLE_NAMES + 7);
    auto without = [&](const std::string& left) {
        std::vector<std::string> names;
        for (const std::string& name : everyFile)
            if (name != left)
                names.push_back(name);
        return names;
    };
    struct Row {
        const char* label;
        std::vector<std::string> names;
        bool damaged;  // the magic spoilt after writing
        CatalogueCheck result;
    };
    const Row rows[] = {
        {"every file", everyFile, false, CATALOGUE_CHECK_PASSED},
        {"without setup.qn", without("setup.qn"), false, CATALOGUE_CHECK_CHANGED},
        {"without ORDER.TXT", without("ORDER.TXT"), false, CATALOGUE_CHECK_CHANGED},
        {"without README.TXT, the first", without("README.TXT"), false, CATALOGUE_CHECK_CHANGED},
        {"another magic", everyFile, true, CATALOGUE_CHECK_CHANGED},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        Catalogue catalogue = catalogueOf(source, row.names);
        uint8_t bytes[CATALOGUE_BYTES];
        ASSERT_TRUE(writeCatalogue(&catalogue, bytes));
        if (row.damaged)
            bytes[0] ^= 0x20;
        BoxWatcher watcher(IDOK);
        EXPECT_EQ(checkCatalogueResource(owner, bytes, sizeof bytes), row.result);
        SeenBox box = watcher.result();
        HANDLE order = takeCheckedFile((source + "ORDER.TXT").c_str());
        if (order != INVALID_HANDLE_VALUE)
            CloseHandle(order);
        if (row.result == CATALOGUE_CHECK_PASSED) {
            EXPECT_FALSE(box.found) << box.text;
            EXPECT_NE(order, INVALID_HANDLE_VALUE) << "the files checked are not held";
            releaseCheckedFiles();
            continue;
        }
        ASSERT_TRUE(box.found);
        EXPECT_EQ(box.text, "The file SETUP.EXE is missing from this distribution or has been changed since "
                            "SETUP.EXE was signed.  Setup cannot continue.");
        EXPECT_EQ(box.owner, owner);
        EXPECT_EQ(order, INVALID_HANDLE_VALUE) << "a file was checked all the same";
        EXPECT_EQ(takeCheckedFile((source + "setup.qn").c_str()), INVALID_HANDLE_VALUE);
    }
}

// SETUP.EXE as built carries an empty catalogue (its room in the resources this program links):
// the check passes without a box and holds nothing, and every file stays free.
TEST_F(CatalogueCheckTest, TheSetupsEmptyCatalogueChecksNothing)
{
    HRSRC room = FindResourceA(installContext.instance, CATALOGUE_RESOURCE_NAME, CATALOGUE_RESOURCE_TYPE);
    ASSERT_NE(room, nullptr) << "the setup's resources reserve no catalogue";
    ASSERT_EQ(SizeofResource(installContext.instance, room), static_cast<DWORD>(CATALOGUE_BYTES));
    BoxWatcher watcher(IDOK);
    EXPECT_EQ(checkDistributionFiles(owner), CATALOGUE_CHECK_PASSED);
    EXPECT_FALSE(watcher.result().found);
    EXPECT_EQ(takeCheckedFile((source + "setup.qn").c_str()), INVALID_HANDLE_VALUE);
    EXPECT_TRUE(whatOthersMay(source + "setup.qn").remove);
}

}  // namespace
