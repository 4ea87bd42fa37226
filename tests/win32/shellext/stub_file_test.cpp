// The embedded stub library in this program's own resources (the setup's resource script is
// linked in): finding it, its version record, judging an installed copy, writing the file.
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include "install_context.h"
#include "scratch_folder.h"
#include "shellext_support.h"
#include "stub_file.h"

namespace {

using Bytes = std::vector<BYTE>;

// A VS_FIXEDFILEINFO as stored: signature, structure version, then file and product version.
Bytes fixedRecord(WORD a, WORD b, WORD c, WORD d, WORD productMajor = 4)
{
    Bytes record(52, 0);
    auto put16 = [&](size_t at, WORD v) { record[at] = (BYTE)v; record[at + 1] = (BYTE)(v >> 8); };
    put16(0, 0x04BD);  // 0xFEEF04BD, little-endian
    put16(2, 0xFEEF);
    put16(6, 1);       // structure version 1.0
    put16(8, b);       // file version MS: major in the high word
    put16(10, a);
    put16(12, d);      // file version LS: build in the high word
    put16(14, c);
    put16(18, productMajor);
    put16(40, VFT_DLL);
    return record;
}

Bytes join(std::initializer_list<Bytes> pieces)
{
    Bytes all;
    for (const Bytes& piece : pieces)
        all.insert(all.end(), piece.begin(), piece.end());
    return all;
}

TEST(FindFixedVersion, PlausibleRecordsOnly)
{
    Bytes code(37, 0x90);
    Bytes record4100 = fixedRecord(4, 1, 0, 0);
    struct Case {
        const char* what;
        Bytes bytes;
        bool found;
        DWORD fileVersionMS;   // of the record found
    } cases[] = {
        {"the record alone", fixedRecord(4, 1, 0, 0), true, 0x00040001},
        {"after other bytes, ending at the last byte", join({code, fixedRecord(4, 1, 0, 0)}), true,
         0x00040001},
        {"a signature with large parts in code first, then the record",
         join({code, fixedRecord(4, 1, 0, 0x1234), code, fixedRecord(4, 1, 0, 0)}), true, 0x00040001},
        {"a part of exactly the limit", fixedRecord(20, 20, 20, 20), true, 0x00140014},
        {"a product part above the limit", fixedRecord(4, 1, 0, 0, 21), false, 0},
        {"shorter than a record", Bytes(record4100.begin(), record4100.begin() + 51), false, 0},
        {"no signature", Bytes(200, 0xBD), false, 0},
    };
    for (const Case& c : cases) {
        VS_FIXEDFILEINFO out = {};
        bool found = findFixedVersion(c.bytes.data(), (DWORD)c.bytes.size(), 20, &out);
        EXPECT_EQ(found, c.found) << c.what;
        if (found) {
            EXPECT_EQ(out.dwFileVersionMS, c.fileVersionMS) << c.what;
        }
    }
}

// Each test has a fresh install folder and the install context bound to this program.
class StubFile : public testing::Test {
protected:
    void SetUp() override
    {
        installContext = InstallContext();
        installContext.instance = GetModuleHandleA(nullptr);
        lstrcpyA(installContext.destDir, scratch.path().c_str());
        SYSTEMTIME when = {2001, 2, 0, 3, 4, 5, 6, 0};   // 2001-02-03 04:05:06
        SystemTimeToFileTime(&when, &installContext.setupStamp);
        SYSTEMTIME other = {2011, 11, 0, 11, 11, 11, 10, 0};
        SystemTimeToFileTime(&other, &installContext.copyStamp);
        stubPath = scratch / "QNSHLSTB.DLL";
    }

    // The built stub library's bytes, as copied beside this program.
    static std::string builtStub() { return readWholeFile(programFolder() + "QNSHLSTB.DLL"); }

    // Writes the embedded stub as the installed copy with its file version set to a.b.c.d: the
    // fixture is the real stub with the two words of its version record changed.
    void installStubVersion(WORD a, WORD b, WORD c, WORD d)
    {
        ASSERT_EQ(loadStubResource(), 1);
        VS_FIXEDFILEINFO record;
        ASSERT_TRUE(findFixedVersion(installContext.stubBytes, installContext.stubSize, 20, &record));
        std::string bytes((const char*)installContext.stubBytes, installContext.stubSize);
        size_t at = bytes.find(std::string((const char*)&record, sizeof record));
        ASSERT_NE(at, std::string::npos);
        DWORD versionMS = MAKELONG(b, a), versionLS = MAKELONG(d, c);
        bytes.replace(at + 8, 4, (const char*)&versionMS, 4);
        bytes.replace(at + 12, 4, (const char*)&versionLS, 4);
        ASSERT_TRUE(writeWholeFile(stubPath, bytes));
    }

    ScratchFolder scratch;
    std::string stubPath;
};

TEST_F(StubFile, EmbeddedStubIsTheBuiltLibrary)
{
    ASSERT_EQ(loadStubResource(), 1);
    std::string built = builtStub();
    ASSERT_FALSE(built.empty());
    EXPECT_EQ(installContext.stubSize, built.size());
    EXPECT_TRUE(std::string((const char*)installContext.stubBytes, installContext.stubSize) == built)
        << "the resource's bytes differ from the built file";
}

TEST_F(StubFile, EmbeddedVersionRecordIs4100)
{
    ASSERT_EQ(loadStubResource(), 1);
    VS_FIXEDFILEINFO record;
    ASSERT_TRUE(findFixedVersion(installContext.stubBytes, installContext.stubSize, 20, &record));
    EXPECT_EQ(record.dwFileVersionMS, 0x00040001u);
    EXPECT_EQ(record.dwFileVersionLS, 0u);
    EXPECT_EQ(record.dwFileOS, (DWORD)VOS__WINDOWS32);
    EXPECT_EQ(record.dwFileType, (DWORD)VFT_DLL);
}

TEST_F(StubFile, OnlyTheSameFileVersionIsCurrent)
{
    struct Case {
        WORD a, b, c, d;
        bool current;
    } cases[] = {
        {4, 1, 0, 0, true},
        {4, 1, 0, 1, false},
        {4, 0, 0, 0, false},
        {4, 2, 0, 0, false},
    };
    for (const Case& c : cases) {
        installContext.stubIsCurrent = FALSE;
        installStubVersion(c.a, c.b, c.c, c.d);
        char path[MAX_PATH];
        lstrcpyA(path, stubPath.c_str());
        isInstalledStubCurrent(path);
        std::string version = std::to_string(c.a) + "." + std::to_string(c.b) + "." +
                              std::to_string(c.c) + "." + std::to_string(c.d);
        EXPECT_EQ(installContext.stubIsCurrent != FALSE, c.current) << version;
        EXPECT_EQ(std::string(path), c.current ? "" : stubPath) << version;
    }
}

TEST_F(StubFile, InstalledFileWithoutVersionIsNotCurrent)
{
    ASSERT_EQ(loadStubResource(), 1);
    ASSERT_TRUE(writeWholeFile(stubPath, "MZ, but no version resource"));
    char path[MAX_PATH];
    lstrcpyA(path, stubPath.c_str());
    isInstalledStubCurrent(path);
    EXPECT_FALSE(installContext.stubIsCurrent);
    EXPECT_EQ(std::string(path), stubPath);
}

TEST_F(StubFile, WritesTheWholeStubWithSetupStampAsAllThreeTimes)
{
    ASSERT_TRUE(writeWholeFile(stubPath, std::string(20000, 'o')));   // an older, larger file
    ASSERT_EQ(loadStubResource(), 1);
    ASSERT_EQ(writeStubFile(), 1);
    // The times first: reading the content would move the last-access time.
    HANDLE file = CreateFileA(stubPath.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    FILETIME times[3];
    ASSERT_TRUE(GetFileTime(file, &times[0], &times[1], &times[2]));
    CloseHandle(file);
    const char* names[3] = {"creation", "last access", "last write"};
    for (int i = 0; i < 3; i++)
        EXPECT_EQ(CompareFileTime(&times[i], &installContext.setupStamp), 0) << names[i];
    EXPECT_TRUE(readWholeFile(stubPath) == builtStub()) << "the file is not the stub library";
}

TEST_F(StubFile, MissingFolderWritesNothing)
{
    lstrcpyA(installContext.destDir, (scratch / "absent\\").c_str());
    ASSERT_EQ(loadStubResource(), 1);
    EXPECT_EQ(writeStubFile(), 0);
    EXPECT_FALSE(fileIsThere(scratch / "absent"));
}

TEST_F(StubFile, PathThatWouldNotFitIsRefusedNotCut)
{
    // A folder whose path with its separator has 248 characters: with "QNSHLSTB.DLL" the file's
    // path would have 260, one more than a path may have. Cut short it would name a file here.
    std::string folder = scratch.path() + std::string(247 - scratch.path().size(), 'f');
    ASSERT_TRUE(CreateDirectoryA(folder.c_str(), nullptr));
    lstrcpyA(installContext.destDir, (folder + "\\").c_str());
    ASSERT_EQ(loadStubResource(), 1);
    EXPECT_EQ(writeStubFile(), 0);
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA((folder + "\\*.*").c_str(), &found);
    int entries = 0;
    if (search != INVALID_HANDLE_VALUE) {
        do
            entries += found.cFileName[0] != '.';
        while (FindNextFileA(search, &found));
        FindClose(search);
    }
    EXPECT_EQ(entries, 0);
}

// Drive Q: is a small file system of its own (the test rig's tmpfs). Filled to less than the
// stub's size, it takes part of the stub and then refuses the rest.
TEST_F(StubFile, WriteCutShortByAFullDiskLeavesNoFile)
{
    ASSERT_NE(GetDriveTypeA("Q:\\"), (UINT)DRIVE_NO_ROOT_DIR) << "the rig's drive Q: is missing";
    std::string folder = "Q:\\stubfull" + std::to_string(GetCurrentProcessId());
    CreateDirectoryA(folder.c_str(), nullptr);
    std::string filler = folder + "\\filler.bin";
    ASSERT_EQ(loadStubResource(), 1);
    ULARGE_INTEGER freeBytes;
    ASSERT_TRUE(GetDiskFreeSpaceExA("Q:\\", &freeBytes, nullptr, nullptr));
    // Leave one 4 KiB block: less than the stub, more than nothing.
    ASSERT_GT(freeBytes.QuadPart, 8192u);
    ASSERT_TRUE(writeWholeFile(filler, std::string((size_t)freeBytes.QuadPart - 4096, 'f')));
    ASSERT_TRUE(GetDiskFreeSpaceExA("Q:\\", &freeBytes, nullptr, nullptr));
    ASSERT_LT(freeBytes.QuadPart, installContext.stubSize);

    lstrcpyA(installContext.destDir, (folder + "\\").c_str());
    int written = writeStubFile();
    std::string stub = folder + "\\QNSHLSTB.DLL";
    bool stubLeft = fileIsThere(stub);
    removeTree(folder);
    EXPECT_EQ(written, 0);
    EXPECT_FALSE(stubLeft);
}

} // namespace
