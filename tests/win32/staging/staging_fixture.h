// Test fixture of the staging tests: a distribution folder with the seven loose files, an install
// folder, the install context pointed at both, and a hidden progress dialog (template 300) whose
// meter records every position it is sent.
#pragma once
#include <gtest/gtest.h>
#include <windows.h>
#include <string>
#include <vector>
#include "scratch_folder.h"

// What the recording meter (control 100 of the test's progress dialog) has been sent.
struct MeterRecord {
    std::vector<WPARAM> positions;   // every MTR_SETPOS, in order
    int cancelAtPosition = 0;        // when not 0: the n-th MTR_SETPOS sets cancelRequested
    void (*atPosition)() = nullptr;  // when set: called at every MTR_SETPOS, inside the copy
};
extern MeterRecord meterRecord;

class Staging : public testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Writes the distribution file `name` with `content`, last written at setupStamp plus
    // `offset` (in 100-nanosecond units).
    void writeDistributionFile(const std::string& name, const std::string& content,
                               LONGLONG offset = 0);
    // The file's creation, last-access and last-write times all equal copyStamp.
    static testing::AssertionResult carriesCopyStamp(const std::string& path);

    ScratchFolder scratch;
    std::string source;   // distribution folder, with its trailing backslash
    std::string install;  // install folder, with its trailing backslash
    HWND owner = nullptr; // stands for the install-folder dialog
};

// A text of `size` bytes that differs from file to file (`seed`).
std::string contentOf(size_t size, char seed);
// The file times that the fixture gives the distribution (setup stamp) and the copies.
extern const FILETIME SETUP_STAMP;
extern const FILETIME COPY_STAMP;
// The seven names in table order.
extern const char* const TABLE_NAMES[7];

// A drive of its own that is full but for `room` bytes: the rig's small drive Q:, filled by a
// file that the destructor removes.
class FullDrive {
public:
    explicit FullDrive(DWORD room);
    ~FullDrive();
    bool filled() const { return filled_; }

private:
    std::string filler_;
    bool filled_ = false;
};
