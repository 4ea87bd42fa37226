// The copying walk: copies, stamps, status line, meter positions and the user's cancel.
#include <string>
#include <vector>
#include "box_watcher.h"
#include "install_context.h"
#include "resource.h"
#include "staging.h"
#include "staging_fixture.h"

namespace {

std::string statusLine()
{
    char text[64] = "";
    GetDlgItemTextA(installContext.progressDialog, IDC_STATUS, text, sizeof text);
    return text;
}

TEST_F(Staging, CopyCopiesEveryFileWithTheCopyStamp)
{
    // A file of the same name in the install folder is replaced.
    ASSERT_TRUE(writeWholeFile(install + "LICENSE.TXT", "an older licence, longer than the new one" +
                                                            std::string(5000, '-')));
    BoxWatcher watcher(IDOK);
    EXPECT_EQ(stageDistributionFiles(installContext.progressDialog, STAGE_COPY), 1);
    EXPECT_FALSE(watcher.result().found);
    DWORD total = 0;
    for (const char* name : TABLE_NAMES) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(carriesCopyStamp(install + name));  // before the read moves the access time
        std::string copied = readWholeFile(install + name);
        EXPECT_EQ(copied, readWholeFile(source + name));
        total += static_cast<DWORD>(copied.size());
    }
    EXPECT_EQ(installContext.bytesCopied, total);
    EXPECT_EQ(statusLine(), "ORDER.TXT");
    EXPECT_EQ(GetCursor(), installContext.currentCursor);
}

struct MeterCase {
    const char* what;
    std::vector<size_t> sizes;      // files copied one after the other
    DWORD archiveTicks;             // the extraction's last progress
    std::vector<WPARAM> positions;  // the meter's positions, in order
};

TEST_F(Staging, MeterMovesOncePerTickCountedOnFromTheExtraction)
{
    const MeterCase cases[] = {
        {"15360 bytes: one chunk and an empty read", {15360}, 0, {1}},
        {"30720 bytes: at 15360 and at 30720", {30720}, 0, {1, 3}},
        {"the same after the extraction's 40 ticks", {30720}, 40, {41, 43}},
        {"4000 three times: only the third reaches a tick", {4000, 4000, 4000}, 7, {8}},
        {"one byte short of a tick", {10239}, 0, {}},
        {"a tick exactly", {10240}, 0, {1}},
        {"the tick is counted across files", {10000, 300, 20000}, 0, {1, 2}},
    };
    for (const MeterCase& test : cases) {
        SCOPED_TRACE(test.what);
        meterRecord = MeterRecord();
        installContext.bytesCopied = 0;
        installContext.lastMeterBytes = 0;
        installContext.archiveTicks = test.archiveTicks;
        size_t total = 0;
        for (size_t index = 0; index < test.sizes.size(); ++index) {
            std::string name = "file" + std::to_string(index) + ".dat";
            std::string content = contentOf(test.sizes[index], static_cast<char>('k' + index));
            ASSERT_TRUE(writeWholeFile(source + name, content));
            EXPECT_EQ(copyFileWithProgress((source + name).c_str(), (install + name).c_str()), 0);
            EXPECT_TRUE(carriesCopyStamp(install + name));
            EXPECT_EQ(readWholeFile(install + name), content);
            total += content.size();
        }
        EXPECT_EQ(meterRecord.positions, test.positions);
        EXPECT_EQ(installContext.bytesCopied, total);
    }
}

struct CancelCase {
    const char* what;
    size_t readmeSize;           // README.TXT, copied first
    size_t quarnoSize;           // QUARNO.TXT, copied second
    bool quarnoStays;            // QUARNO.TXT is in the install folder afterwards
};

TEST_F(Staging, CancelStopsTheWalkAndLeavesNoPartialFile)
{
    // The meter's first move plays the user confirming Cancel in the middle of QUARNO.TXT's copy
    // (after its first chunk), or once its last chunk was written.
    const CancelCase cases[] = {
        {"cancel after the first of three chunks", 100, 40000, false},
        {"cancel after a whole file's only chunk", 100, 12000, true},
    };
    for (const CancelCase& test : cases) {
        SCOPED_TRACE(test.what);
        removeTree(scratch / "install");
        ASSERT_TRUE(CreateDirectoryA(install.c_str(), nullptr));
        writeDistributionFile("README.TXT", contentOf(test.readmeSize, 'r'));
        writeDistributionFile("QUARNO.TXT", contentOf(test.quarnoSize, 'q'));
        meterRecord = MeterRecord();
        meterRecord.cancelAtPosition = 1;
        installContext.cancelRequested = FALSE;
        installContext.bytesCopied = 0;
        installContext.lastMeterBytes = 0;

        BoxWatcher watcher(IDOK);
        EXPECT_EQ(stageDistributionFiles(installContext.progressDialog, STAGE_COPY), 0);
        EXPECT_FALSE(watcher.result().found);  // the progress dialog asked; nothing more is shown
        EXPECT_EQ(meterRecord.positions.size(), 1u);
        // The file copied before stays, whole and stamped.
        EXPECT_TRUE(carriesCopyStamp(install + "README.TXT"));
        EXPECT_EQ(readWholeFile(install + "README.TXT"), contentOf(test.readmeSize, 'r'));
        if (test.quarnoStays) {
            EXPECT_TRUE(carriesCopyStamp(install + "QUARNO.TXT"));
            EXPECT_EQ(readWholeFile(install + "QUARNO.TXT"), contentOf(test.quarnoSize, 'q'));
        } else {
            EXPECT_FALSE(fileIsThere(install + "QUARNO.TXT"));
        }
        EXPECT_FALSE(fileIsThere(install + "LICENSE.TXT"));
    }
}

// A window of this thread that plays the progress dialog's confirmed Cancel when the walk
// dispatches the message posted to it.
LRESULT CALLBACK cancellingWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_APP) {
        installContext.cancelRequested = TRUE;
        return 0;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

// A cancel confirmed while the walk dispatches messages, before it opens the next file, ends the
// walk there: that file is not opened, so an earlier install's copy of it stays as it was.
TEST_F(Staging, CancelDispatchedBetweenFilesStopsBeforeTheNextFile)
{
    WNDCLASSA windowClass = {};
    windowClass.lpfnWndProc = cancellingWindowProc;
    windowClass.hInstance = installContext.instance;
    windowClass.lpszClassName = "QnCancellingWindow";
    RegisterClassA(&windowClass);
    HWND window = CreateWindowExA(0, "QnCancellingWindow", "", 0, 0, 0, 0, 0, HWND_MESSAGE,
                                  nullptr, installContext.instance, nullptr);
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(writeWholeFile(install + "README.TXT", "an earlier install's copy"));
    PostMessageA(window, WM_APP, 0, 0);  // dispatched before the first file

    EXPECT_EQ(stageDistributionFiles(installContext.progressDialog, STAGE_COPY), 0);
    DestroyWindow(window);
    EXPECT_TRUE(installContext.cancelRequested);
    EXPECT_EQ(readWholeFile(install + "README.TXT"), "an earlier install's copy");
    EXPECT_FALSE(fileIsThere(install + "QUARNO.TXT"));
    EXPECT_EQ(installContext.bytesCopied, 0u);
}

}  // namespace
