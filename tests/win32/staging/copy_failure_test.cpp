// Failed copies: the message each one shows, and what is left behind (nothing half-written).
#include <string>
#include <thread>
#include "box_watcher.h"
#include "install_context.h"
#include "staging.h"
#include "staging_fixture.h"

namespace {

// Runs the copying walk, answers the one box it shows and returns what the box said.
SeenBox walkExpectingOneBox()
{
    BoxWatcher watcher(IDOK);
    EXPECT_EQ(stageDistributionFiles(installContext.progressDialog, STAGE_COPY), 0);
    SeenBox box = watcher.result();
    EXPECT_TRUE(box.found);
    EXPECT_EQ(box.caption, "Quarno Setup");
    EXPECT_EQ(box.owner, installContext.progressDialog);
    return box;
}

// How the destination QUARNO.TXT is kept from being created.
enum Obstacle { READ_ONLY_FILE, FOLDER_OF_THAT_NAME, FILE_HELD_UNSHARED };

TEST_F(Staging, DestinationThatCannotBeCreatedIsReportedWithItsPath)
{
    const Obstacle cases[] = {READ_ONLY_FILE, FOLDER_OF_THAT_NAME, FILE_HELD_UNSHARED};
    for (Obstacle obstacle : cases) {
        SCOPED_TRACE(obstacle);
        removeTree(scratch / "install");
        ASSERT_TRUE(CreateDirectoryA(install.c_str(), nullptr));
        std::string target = install + "QUARNO.TXT";
        HANDLE holder = INVALID_HANDLE_VALUE;
        if (obstacle == FOLDER_OF_THAT_NAME) {
            ASSERT_TRUE(CreateDirectoryA(target.c_str(), nullptr));
        } else {
            ASSERT_TRUE(writeWholeFile(target, "kept"));
        }
        if (obstacle == READ_ONLY_FILE) {
            ASSERT_TRUE(SetFileAttributesA(target.c_str(), FILE_ATTRIBUTE_READONLY));
            // The platform itself must keep it so (a user who passes permission checks would not).
            HANDLE probe = CreateFileA(target.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                       OPEN_EXISTING, 0, nullptr);
            if (probe != INVALID_HANDLE_VALUE)
                CloseHandle(probe);
            ASSERT_EQ(probe, INVALID_HANDLE_VALUE) << "read-only files are writable here";
        }
        if (obstacle == FILE_HELD_UNSHARED) {
            holder = CreateFileA(target.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0,
                                 nullptr);
            ASSERT_NE(holder, INVALID_HANDLE_VALUE);
        }
        SeenBox box = walkExpectingOneBox();
        if (holder != INVALID_HANDLE_VALUE)
            CloseHandle(holder);
        EXPECT_EQ(box.text, "Cannot open " + target + " for writing");
        if (obstacle != FOLDER_OF_THAT_NAME) {
            EXPECT_EQ(readWholeFile(target), "kept");
        }
        EXPECT_TRUE(carriesCopyStamp(install + "README.TXT"));
        EXPECT_FALSE(fileIsThere(install + "LICENSE.TXT"));
    }
}

// The install folder named in another form of the distribution folder (here its long-path form;
// a mapped or substituted drive or a junction alike): no file is emptied by its own copy, and the
// first one is refused as a destination that cannot be written.
TEST_F(Staging, CopyOntoItsOwnSourceIsRefused)
{
    const std::string sameFolder = "\\\\?\\" + source;
    ASSERT_LT(sameFolder.size(), sizeof installContext.destDir);
    strcpy(installContext.destDir, sameFolder.c_str());
    SeenBox box = walkExpectingOneBox();
    EXPECT_EQ(box.text, "Cannot open " + sameFolder + "README.TXT for writing");
    for (int index = 0; index < 7; ++index)
        EXPECT_EQ(readWholeFile(source + TABLE_NAMES[index]), contentOf(1000 + 100 * index, 'a' + index))
            << TABLE_NAMES[index];
}

TEST_F(Staging, SourceThatCannotBeOpenedIsReportedWithItsPath)
{
    // Found by the search and stamped right, but held by another opener that shares nothing.
    std::string held = source + "README.TXT";
    HANDLE holder = CreateFileA(held.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(holder, INVALID_HANDLE_VALUE);
    SeenBox box = walkExpectingOneBox();
    CloseHandle(holder);
    EXPECT_EQ(box.text, "Cannot open " + held);
    EXPECT_FALSE(fileIsThere(install + "README.TXT"));
}

// Serves the pipe `name` to one reader: `bytes` bytes, then the pipe is closed under it, so that
// the reader's next read fails.
class BreakingPipe {
public:
    BreakingPipe(const std::string& name, size_t bytes)
    {
        pipe_ = CreateNamedPipeA(name.c_str(), PIPE_ACCESS_OUTBOUND, PIPE_TYPE_BYTE | PIPE_WAIT, 1,
                                 65536, 65536, 0, nullptr);
        if (pipe_ == INVALID_HANDLE_VALUE)
            return;
        server_ = std::thread([this, bytes] {
            if (ConnectNamedPipe(pipe_, nullptr) || GetLastError() == ERROR_PIPE_CONNECTED) {
                std::string data = contentOf(bytes, 'p');
                DWORD written = 0;
                WriteFile(pipe_, data.data(), static_cast<DWORD>(data.size()), &written, nullptr);
                FlushFileBuffers(pipe_);  // returns once the reader has taken every byte
            }
            CloseHandle(pipe_);
        });
    }
    ~BreakingPipe()
    {
        if (server_.joinable())
            server_.join();
    }
    bool ready() const { return pipe_ != INVALID_HANDLE_VALUE; }

private:
    HANDLE pipe_ = INVALID_HANDLE_VALUE;
    std::thread server_;
};

TEST_F(Staging, ReadErrorIsReportedAsAnUnreadableSourceAndNothingIsLeft)
{
    // The source is a pipe that breaks after one full chunk: the second read fails.
    std::string pipe = "\\\\.\\pipe\\qn_staging_" + std::to_string(GetCurrentProcessId());
    std::string target = install + "README.TXT";
    int result;
    {
        BreakingPipe server(pipe, 15360);
        ASSERT_TRUE(server.ready());
        result = copyFileWithProgress(pipe.c_str(), target.c_str());
    }
    EXPECT_EQ(result, 1017);
    EXPECT_FALSE(fileIsThere(target));
    EXPECT_EQ(installContext.bytesCopied, 15360u);  // the first chunk; nothing of the failed read

    BoxWatcher watcher(IDOK);
    EXPECT_EQ(reportCopyResult(result, pipe.c_str(), target.c_str()), 0);
    SeenBox box = watcher.result();
    ASSERT_TRUE(box.found);
    EXPECT_EQ(box.text, "Cannot open " + pipe);
    EXPECT_EQ(box.owner, installContext.progressDialog);
}

TEST_F(Staging, WriteErrorIsReportedAndThePartialFileDeleted)
{
    ASSERT_EQ(GetDriveTypeA("Q:\\"), static_cast<UINT>(DRIVE_FIXED)) << "the rig's drive Q:";
    std::string folder = "Q:\\qn_staging_" + std::to_string(GetCurrentProcessId()) + "\\";
    ASSERT_TRUE(CreateDirectoryA(folder.c_str(), nullptr));
    strcpy(installContext.destDir, folder.c_str());
    writeDistributionFile("README.TXT", contentOf(200000, 'r'));
    SeenBox box;
    {
        FullDrive drive(24576);  // room for the first chunk, not for all of the file
        ASSERT_TRUE(drive.filled());
        box = walkExpectingOneBox();
    }
    EXPECT_EQ(box.text, "Error writing to " + folder + "README.TXT");
    EXPECT_FALSE(fileIsThere(folder + "README.TXT"));
    EXPECT_GE(installContext.bytesCopied, 15360u);  // a chunk was written before the failure
    removeTree(folder.substr(0, folder.size() - 1));
}

// The file whose handle the meter closes under the copy, so that the copy's own close fails.
std::string closedUnderTheCopy;

// Closes this process's handle of `closedUnderTheCopy` (found by the file's identity among the
// process's handles), as a close that fails leaves the file: whatever the copy does with its
// handle afterwards fails.
void closeTheCopysHandle()
{
    HANDLE probe = CreateFileA(closedUnderTheCopy.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE,
                               nullptr, OPEN_EXISTING, 0, nullptr);
    BY_HANDLE_FILE_INFORMATION wanted;
    if (probe == INVALID_HANDLE_VALUE || !GetFileInformationByHandle(probe, &wanted))
        return;
    CloseHandle(probe);
    for (UINT_PTR value = 4; value < 0x10000; value += 4) {
        HANDLE handle = reinterpret_cast<HANDLE>(value);
        BY_HANDLE_FILE_INFORMATION seen;
        if (GetFileType(handle) == FILE_TYPE_DISK && GetFileInformationByHandle(handle, &seen) &&
            seen.dwVolumeSerialNumber == wanted.dwVolumeSerialNumber &&
            seen.nFileIndexHigh == wanted.nFileIndexHigh &&
            seen.nFileIndexLow == wanted.nFileIndexLow) {
            CloseHandle(handle);
            return;
        }
    }
}

// A copy whose close fails is a write error: 1019 with its path, the file deleted, the walk ended.
TEST_F(Staging, FailedCloseIsAWriteErrorAndTheFileDeleted)
{
    // QUARNO.TXT is one chunk that moves the meter once written; the meter then closes its handle.
    writeDistributionFile("QUARNO.TXT", contentOf(12000, 'q'));
    closedUnderTheCopy = install + "QUARNO.TXT";
    meterRecord.atPosition = closeTheCopysHandle;
    SeenBox box = walkExpectingOneBox();
    meterRecord.atPosition = nullptr;
    EXPECT_EQ(box.text, "Error writing to " + install + "QUARNO.TXT");
    EXPECT_EQ(meterRecord.positions.size(), 1u);
    EXPECT_FALSE(fileIsThere(install + "QUARNO.TXT"));
    EXPECT_TRUE(carriesCopyStamp(install + "README.TXT"));
    EXPECT_FALSE(fileIsThere(install + "LICENSE.TXT"));
}

TEST_F(Staging, JoinedPathsThatWouldNotFitAreRefusedWhole)
{
    // A distribution folder of 250 characters: with "README.TXT" the path is 260, one too many.
    std::string longSource = "C:\\" + std::string(246, 's') + "\\";
    ASSERT_EQ(longSource.size(), 250u);
    strcpy(installContext.sourceDir, longSource.c_str());
    BoxWatcher watcher(IDOK);
    EXPECT_EQ(stageDistributionFiles(owner, STAGE_MEASURE), 0);
    SeenBox box = watcher.result();
    ASSERT_TRUE(box.found);
    EXPECT_EQ(box.text, "Cannot open " + longSource + "README.TXT");
    EXPECT_EQ(box.owner, owner);
}

TEST_F(Staging, DestinationPathThatWouldNotFitIsRefusedWholeAndNothingIsCut)
{
    // An install folder of 247 characters (and its backslash) takes the names of up to 11
    // characters; "WHATSNEW.TXT" makes 260, one too many. Nothing may be written under a cut name.
    std::string folder = install;
    while (folder.size() + 62 < 248)
        folder += std::string(60, 'd') + "\\";
    folder += std::string(248 - folder.size() - 1, 'e') + "\\";
    ASSERT_EQ(folder.size(), 248u);
    for (size_t at = install.size(); at < folder.size(); ++at) {
        if (folder[at] == '\\') {
            ASSERT_TRUE(CreateDirectoryA(folder.substr(0, at).c_str(), nullptr));
        }
    }
    strcpy(installContext.destDir, folder.c_str());

    SeenBox box = walkExpectingOneBox();
    EXPECT_EQ(box.text, "Cannot open " + folder + "WHATSNEW.TXT for writing");
    EXPECT_TRUE(carriesCopyStamp(folder + "VENDOR.TXT"));
    EXPECT_FALSE(fileIsThere(folder + "WHATSNEW.TX"));
    EXPECT_FALSE(fileIsThere(folder + "FILE_ID.DIZ"));
}

}  // namespace
