// The check of the distribution's files against a signed setup's catalogue: what it holds and
// what it lets nobody do meanwhile, and what each kind of difference shows.
#include <functional>
#include <string>
#include <vector>
#include "box_watcher.h"
#include "distribution_check.h"
#include "install_context.h"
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
    char start[8];
    DWORD got = 0;
    ASSERT_TRUE(ReadFile(archive, start, sizeof start, &got, nullptr));
    EXPECT_EQ(std::string(start, got), contentOf(70000, 'z').substr(0, 8)) << "not handed over from its start";
    EXPECT_EQ(takeCheckedFile((source + "setup.qn").c_str()), INVALID_HANDLE_VALUE) << "handed over twice";
    EXPECT_FALSE(whatOthersMay(source + "setup.qn").write) << "the reader's handle still holds it";
    CloseHandle(archive);
    EXPECT_TRUE(whatOthersMay(source + "setup.qn").remove) << "held after its reader closed it";
    EXPECT_FALSE(whatOthersMay(source + "README.TXT").remove) << "the others are held still";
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
