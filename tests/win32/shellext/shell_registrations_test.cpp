// The registration cleanup against the real registry: the product's sixteen keys go whole, their
// neighbours stay; the recursive deletion's results and its bounded child paths.
#include <gtest/gtest.h>
#include <algorithm>
#include <string>
#include <vector>
#include "shell_registrations.h"
#include "shellext_support.h"

namespace {

const char* const CLASS_KEY_4 = "CLSID\\{4b2f6a14-9d37-11ce-85e2-7c1a3f09b6d4}";

// The sixteen keys that the cleanup owns, as a test writes them under HKEY_CLASSES_ROOT.
const std::vector<std::string> productKeys = {
    CLASS_KEY_4,
    "CLSID\\{4b2f6a15-9d37-11ce-85e2-7c1a3f09b6d4}",
    "CLSID\\{4b2f6a16-9d37-11ce-85e2-7c1a3f09b6d4}",
    "CLSID\\{4b2f6a17-9d37-11ce-85e2-7c1a3f09b6d4}",
    "CLSID\\{4b2f6a10-9d37-11ce-85e2-7c1a3f09b6d4}",
    "CLSID\\{4b2f6a11-9d37-11ce-85e2-7c1a3f09b6d4}",
    "CLSID\\{4b2f6a12-9d37-11ce-85e2-7c1a3f09b6d4}",
    "CLSID\\{4b2f6a13-9d37-11ce-85e2-7c1a3f09b6d4}",
    "Quarno\\shellex\\DropHandler",
    "Directory\\shellex\\DragDropHandlers\\Quarno",
    "Drive\\shellex\\DragDropHandlers\\Quarno",
    "Folder\\shellex\\DragDropHandlers\\Quarno",
    "*\\shellex\\ContextMenuHandlers\\Quarno",
    "Folder\\shellex\\ContextMenuHandlers\\Quarno",
    "Directory\\shellex\\ContextMenuHandlers\\Quarno",
    ".ZIP\\ShellEx\\{00021500-0000-0000-c000-000000000046}",
};

// Keys beside and above them that are not the product's to delete.
const std::vector<std::string> neighbourKeys = {
    "*\\shellex\\ContextMenuHandlers\\QnTestOtherHandler",
    "Folder\\shellex\\DragDropHandlers\\QnTestOtherHandler",
    "CLSID\\{4b2f6a18-9d37-11ce-85e2-7c1a3f09b6d4}",    // a class id next to the product's
    "Quarno\\shell\\open\\command",                      // the product's file type itself
    ".ZIP\\ShellEx\\{BB2E617C-0920-11d1-9A0B-00C04FC2D6C1}",
};

// Every test starts and ends without the product's keys and without the test's neighbours; of
// their parents, those that the test made go again, those that were there stay.
class ShellRegistrations : public testing::Test {
protected:
    void SetUp() override
    {
        clean();
        for (const std::string& parent : parents())
            if (!keyExists(HKEY_CLASSES_ROOT, parent))
                madeParents.push_back(parent);
    }
    void TearDown() override
    {
        clean();
        for (const std::string& parent : madeParents)   // deepest first; only empty ones go
            RegDeleteKeyA(HKEY_CLASSES_ROOT, parent.c_str());
    }
    static void clean()
    {
        for (const std::string& key : productKeys)
            removeKey(HKEY_CLASSES_ROOT, key);
        for (const std::string& key : neighbourKeys)
            removeKey(HKEY_CLASSES_ROOT, key);
        removeKey(HKEY_CLASSES_ROOT, "Quarno");
    }
    // Every key above a product or neighbour key, deeper ones before their parents.
    static std::vector<std::string> parents()
    {
        std::vector<std::string> all;
        for (const std::vector<std::string>* keys : {&productKeys, &neighbourKeys})
            for (const std::string& key : *keys)
                for (size_t at = key.rfind('\\'); at != std::string::npos && at > 0;
                     at = key.rfind('\\', at - 1))
                    all.push_back(key.substr(0, at));
        std::sort(all.begin(), all.end(), [](const std::string& a, const std::string& b) {
            return a.size() > b.size();
        });
        all.erase(std::unique(all.begin(), all.end()), all.end());
        return all;
    }
    std::vector<std::string> madeParents;
};

TEST_F(ShellRegistrations, RemovesAllSixteenKeysWithTheirSubkeys)
{
    for (const std::string& key : productKeys) {
        ASSERT_TRUE(createKeyWithDefault(HKEY_CLASSES_ROOT, key, "x")) << key;
        ASSERT_TRUE(createKeyWithDefault(HKEY_CLASSES_ROOT, key + "\\Sub\\Deeper", "y")) << key;
    }
    EXPECT_EQ(removeShellRegistrations(), 1);
    for (const std::string& key : productKeys)
        EXPECT_FALSE(keyExists(HKEY_CLASSES_ROOT, key)) << key;
}

TEST_F(ShellRegistrations, LeavesNeighboursAndParentsInPlace)
{
    for (const std::string& key : productKeys)
        ASSERT_TRUE(createKeyWithDefault(HKEY_CLASSES_ROOT, key, "x")) << key;
    for (const std::string& key : neighbourKeys)
        ASSERT_TRUE(createKeyWithDefault(HKEY_CLASSES_ROOT, key, "keep")) << key;
    removeShellRegistrations();
    for (const std::string& key : neighbourKeys)
        EXPECT_TRUE(keyExists(HKEY_CLASSES_ROOT, key)) << key;
    for (const char* parent : {"Quarno\\shellex", "*\\shellex\\ContextMenuHandlers",
                               "Directory\\shellex\\DragDropHandlers", ".ZIP\\ShellEx", "CLSID"})
        EXPECT_TRUE(keyExists(HKEY_CLASSES_ROOT, parent)) << parent;
}

TEST_F(ShellRegistrations, NothingPresentChangesNothing)
{
    for (const std::string& key : neighbourKeys)
        ASSERT_TRUE(createKeyWithDefault(HKEY_CLASSES_ROOT, key, "keep")) << key;
    EXPECT_EQ(removeShellRegistrations(), 1);
    EXPECT_EQ(removeShellRegistrations(), 1);   // a second run passes over what is gone
    for (const std::string& key : neighbourKeys)
        EXPECT_TRUE(keyExists(HKEY_CLASSES_ROOT, key)) << key;
}

// deleteKeyTree below a key of this test under HKEY_CURRENT_USER.
class KeyTree : public testing::Test {
protected:
    void SetUp() override
    {
        base = "Software\\QnShellextTest" + std::to_string(GetCurrentProcessId());
        removeKey(HKEY_CURRENT_USER, base);
    }
    void TearDown() override { removeKey(HKEY_CURRENT_USER, base); }
    std::string base;
};

TEST_F(KeyTree, DeletesANestedTreeChildrenFirst)
{
    // Two subkeys, one with a subkey of its own, as the class key of a registered server has.
    std::string root = base + "\\{4b2f6a14-9d37-11ce-85e2-7c1a3f09b6d4}";
    ASSERT_TRUE(createKeyWithDefault(HKEY_CURRENT_USER, root + "\\InProcServer32\\Inner", "a"));
    ASSERT_TRUE(createKeyWithDefault(HKEY_CURRENT_USER, root + "\\ProgID", "b"));
    EXPECT_EQ(deleteKeyTree(HKEY_CURRENT_USER, root.c_str()), ERROR_SUCCESS);
    EXPECT_FALSE(keyExists(HKEY_CURRENT_USER, root));
    EXPECT_TRUE(keyExists(HKEY_CURRENT_USER, base));
}

TEST_F(KeyTree, MissingKeyGivesNotFound)
{
    EXPECT_EQ(deleteKeyTree(HKEY_CURRENT_USER, (base + "\\Absent").c_str()), ERROR_FILE_NOT_FOUND);
}

// Creates each key of `names` below the one before it, starting at root\`path`, opened one by
// one: a key whose whole path is longer than one call takes can be made that way.
bool createChain(HKEY root, const std::string& path, const std::vector<std::string>& names)
{
    HKEY key;
    if (RegCreateKeyExA(root, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                        nullptr) != ERROR_SUCCESS)
        return false;
    for (const std::string& name : names) {
        HKEY child;
        LONG result = RegCreateKeyExA(key, name.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                                      &child, nullptr);
        RegCloseKey(key);
        if (result != ERROR_SUCCESS)
            return false;
        key = child;
    }
    RegCloseKey(key);
    return true;
}

// True when each key of `names` exists below the one before it, starting at root\`path`.
bool chainExists(HKEY root, const std::string& path, const std::vector<std::string>& names)
{
    HKEY key;
    if (RegOpenKeyExA(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return false;
    for (const std::string& name : names) {
        HKEY child;
        LONG result = RegOpenKeyExA(key, name.c_str(), 0, KEY_READ, &child);
        RegCloseKey(key);
        if (result != ERROR_SUCCESS)
            return false;
        key = child;
    }
    RegCloseKey(key);
    return true;
}

TEST_F(KeyTree, ChildPathThatWouldNotFitIsSkippedWithItsSubtree)
{
    // base\<200 x "p"> has about 230 characters: a child of 200 more cannot be joined within
    // REGKEY_PATH_SIZE, a short child can.
    std::vector<std::string> parent = {std::string(200, 'p')};
    std::vector<std::string> tooLong = parent, fits = parent;
    tooLong.push_back("a" + std::string(199, 'r'));   // enumerated first
    fits.push_back("z");                              // enumerated after it
    fits.push_back("below");
    ASSERT_GE(base.size() + 2 + 200 + 200, (size_t)REGKEY_PATH_SIZE);
    ASSERT_LT(base.size() + 2 + 200 + 1 + 1 + 5, (size_t)REGKEY_PATH_SIZE);
    ASSERT_TRUE(createChain(HKEY_CURRENT_USER, base, tooLong));
    ASSERT_TRUE(createChain(HKEY_CURRENT_USER, base, fits));

    EXPECT_EQ(deleteKeyTree(HKEY_CURRENT_USER, base.c_str()), ERROR_FILENAME_EXCED_RANGE);
    EXPECT_TRUE(chainExists(HKEY_CURRENT_USER, base, tooLong));   // skipped, with its parents
    fits.pop_back();
    EXPECT_FALSE(chainExists(HKEY_CURRENT_USER, base, fits));     // its later sibling went
}

} // namespace
