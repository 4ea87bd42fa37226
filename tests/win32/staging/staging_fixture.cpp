// The staging tests' fixture: folders, distribution files, install context and progress dialog.
#include "staging_fixture.h"
#include "install_context.h"
#include "meter.h"
#include "resource.h"

// Shared between recordingMeterProc and the tests: SetUp resets it, and tests that loop over cases
// reset it again before each case.
MeterRecord meterRecord;

// 2019-07-14 09:41:36 and 2020-01-02 03:04:05 UTC, in 100-nanosecond units since 1601.
const FILETIME SETUP_STAMP = {0x5404C800, 0x01D53A28};
const FILETIME COPY_STAMP = {0x4AC40080, 0x01D5C119};

const char* const TABLE_NAMES[7] = {"README.TXT",   "QUARNO.TXT",  "LICENSE.TXT", "VENDOR.TXT",
                                    "WHATSNEW.TXT", "FILE_ID.DIZ", "ORDER.TXT"};

// Stands in for the meter control: records MTR_SETPOS and can play the user's confirmed cancel.
static LRESULT CALLBACK recordingMeterProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    // The position is recorded before either hook runs, so cancelAtPosition is compared against a
    // count that includes this move: with cancelAtPosition 1, the first MTR_SETPOS sets
    // cancelRequested.
    if (message == MTR_SETPOS) {
        meterRecord.positions.push_back(wParam);
        if (meterRecord.atPosition)
            meterRecord.atPosition();
        if (meterRecord.cancelAtPosition &&
            static_cast<int>(meterRecord.positions.size()) == meterRecord.cancelAtPosition)
            installContext.cancelRequested = TRUE;
        return 0;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

// The progress dialog of the tests does nothing of its own; the staging code only writes to its
// status line and sends to its meter.
static INT_PTR CALLBACK quietDialogProc(HWND, UINT message, WPARAM, LPARAM)
{
    // TRUE only for WM_INITDIALOG, which lets the dialog manager set the default focus; every
    // other message gets default dialog handling.
    return message == WM_INITDIALOG;
}

std::string contentOf(size_t size, char seed)
{
    std::string content(size, '\0');
    for (size_t at = 0; at < size; ++at)
        content[at] = static_cast<char>(seed + at * 7 + at / 251);
    return content;
}

void Staging::SetUp()
{
    // Clears positions and hooks that an earlier test may have left in this global.
    meterRecord = MeterRecord();
    source = scratch / "dist\\";
    install = scratch / "install\\";
    ASSERT_TRUE(CreateDirectoryA(source.c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryA(install.c_str(), nullptr));
    // The sizes are 1000, 1100, … 1600 bytes with seeds 'a' to 'g'. The measuring tests'
    // FIXTURE_TOTAL and their expected sums depend on these sizes.
    for (int index = 0; index < 7; ++index)
        writeDistributionFile(TABLE_NAMES[index], contentOf(1000 + 100 * index, 'a' + index));

    WNDCLASSA meterClass = {};
    meterClass.lpfnWndProc = recordingMeterProc;
    meterClass.hInstance = installContext.instance;
    meterClass.lpszClassName = "meter";
    // Registered before the dialog is created, so that the template's meter control is created
    // with the recording procedure.
    RegisterClassA(&meterClass);  // once per process; later registrations fail harmlessly
    HWND dialog = CreateDialogParamA(installContext.instance, MAKEINTRESOURCEA(IDD_PROGRESS),
                                     nullptr, quietDialogProc, 0);
    ASSERT_NE(dialog, nullptr);
    owner = CreateWindowExA(0, "STATIC", "owner", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr,
                            nullptr, nullptr);

    // Strictly less, so the terminating NUL also fits in sourceDir.
    ASSERT_LT(source.size(), sizeof installContext.sourceDir);
    strcpy(installContext.sourceDir, source.c_str());
    strcpy(installContext.destDir, install.c_str());
    installContext.setupStamp = SETUP_STAMP;
    installContext.copyStamp = COPY_STAMP;
    installContext.progressTotalKB = 0;
    installContext.bytesCopied = 0;
    installContext.lastMeterBytes = 0;
    installContext.archiveTicks = 0;
    installContext.cancelRequested = FALSE;
    installContext.progressDialog = dialog;
    installContext.currentCursor = LoadCursorA(nullptr, MAKEINTRESOURCEA(32514));  // IDC_WAIT
}

void Staging::TearDown()
{
    DestroyWindow(installContext.progressDialog);
    installContext.progressDialog = nullptr;
    DestroyWindow(owner);
}

void Staging::writeDistributionFile(const std::string& name, const std::string& content,
                                    LONGLONG offset)
{
    std::string path = source + name;
    ASSERT_TRUE(writeWholeFile(path, content)) << path;
    ULARGE_INTEGER time;
    time.LowPart = SETUP_STAMP.dwLowDateTime;
    time.HighPart = SETUP_STAMP.dwHighDateTime;
    // The offset is added to the 64-bit value, so a negative offset such as -1 gives a time one
    // unit earlier through unsigned wraparound.
    time.QuadPart += offset;
    FILETIME stamp = {time.LowPart, time.HighPart};
    // Write-attributes access is enough for SetFileTime. Only the last-write time is set; the
    // creation and access times are left as writing gave them.
    HANDLE file = CreateFileA(path.c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr, OPEN_EXISTING, 0,
                              nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    ASSERT_TRUE(SetFileTime(file, nullptr, nullptr, &stamp));
    CloseHandle(file);
}

// A file time as its 64-bit value in hex, for failure messages.
static std::string hexOf(const FILETIME& time)
{
    char text[24];
    // Prints the high word, then the low word, 16 hex digits in all. With the NUL they fit in the
    // 24-byte buffer.
    wsprintfA(text, "%08lX%08lX", time.dwHighDateTime, time.dwLowDateTime);
    return text;
}

testing::AssertionResult Staging::carriesCopyStamp(const std::string& path)
{
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data))
        return testing::AssertionFailure() << path << " is not there";
    auto same = [](const FILETIME& a) {
        return a.dwLowDateTime == COPY_STAMP.dwLowDateTime &&
               a.dwHighDateTime == COPY_STAMP.dwHighDateTime;
    };
    // All three times must match COPY_STAMP exactly; a single differing unit fails and prints
    // every time.
    if (same(data.ftCreationTime) && same(data.ftLastAccessTime) && same(data.ftLastWriteTime))
        return testing::AssertionSuccess();
    return testing::AssertionFailure()
           << path << ": created " << hexOf(data.ftCreationTime) << ", accessed "
           << hexOf(data.ftLastAccessTime) << ", written " << hexOf(data.ftLastWriteTime)
           << "; the copy stamp is " << hexOf(COPY_STAMP);
}

FullDrive::FullDrive(DWORD room)
{
    // The process id in the name keeps test processes from sharing a filler file.
    filler_ = "Q:\\qn_staging_filler_" + std::to_string(GetCurrentProcessId());
    HANDLE file = CreateFileA(filler_.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0,
                              nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return;
    std::string block(65536, 'f');
    DWORD written = 0;
    // Writes 64 KiB blocks until a write fails or comes up short, then 512-byte blocks to use up
    // the rest.
    while (WriteFile(file, block.data(), 65536, &written, nullptr) && written == 65536) {
    }
    std::string small(512, 'f');
    while (WriteFile(file, small.data(), 512, &written, nullptr) && written == 512) {
    }
    // Give back `room` bytes, in whole pages of the drive.
    LONG back = -static_cast<LONG>(room);
    // Moves back from the end of the written data by room bytes, and SetEndOfFile truncates the
    // file there. filled_ reports only whether that truncation succeeded.
    SetFilePointer(file, back, nullptr, FILE_CURRENT);
    filled_ = SetEndOfFile(file) != FALSE;
    CloseHandle(file);
}

FullDrive::~FullDrive()
{
    // Runs even when filling failed, so a partly written filler is removed too.
    DeleteFileA(filler_.c_str());
}
