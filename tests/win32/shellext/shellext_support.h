// Test helpers of the shell-extension tests: fixtures beside the program, files held by another
// process, registry keys.
#pragma once
#include <windows.h>
#include <string>
#include "classes_access.h"  // keyExists

// The folder of this test program, with its trailing backslash. The build copies the fixtures
// there: QNSHLSTB.DLL, qnshlex1.dll, no_unload\qnshlex1.dll and qn_hold_file.exe.
std::string programFolder();

// Copies the fixture `name` (relative to programFolder) to `destination`; true when copied.
bool copyFixture(const std::string& name, const std::string& destination);

// Another process (qn_hold_file.exe) that holds a file open with no sharing until released.
class FileHolder {
public:
    explicit FileHolder(const std::string& path);  // returns once the file is held (see held())
    ~FileHolder();                                 // releases and waits for the process to end
    bool held() const { return held_; }
    // Lets go of the file and waits until the process has ended (the file is then free).
    void release();
    // The event that release() signals, for a thread that releases while a wait runs.
    HANDLE releaseEvent() const { return release_; }
    // Waits for the holding process to end after its release event and gives the time it took
    // just before it closed the file; false when it did not end within a minute or left no time.
    bool waitForClose(FILETIME* closed) const;

private:
    HANDLE ready_ = nullptr;
    HANDLE release_ = nullptr;
    HANDLE closeStampMapping_ = nullptr;
    const FILETIME* closeStamp_ = nullptr;
    PROCESS_INFORMATION process_ = {};
    bool held_ = false;
};

// Creates `root`\`path` (and its parents) and sets its default value to `value`; true on success.
bool createKeyWithDefault(HKEY root, const std::string& path, const std::string& value);
// Deletes `root`\`path` with everything below it, for clean-up; absent keys are fine.
void removeKey(HKEY root, const std::string& path);
