// Test support for the environment checks: temporary folders, windows owned by a thread of their
// own, a watcher that answers this process's dialogs, helper processes, the system's help
// control swapped for a test one, and saved registry values and initialisation-file entries.
#pragma once
#include <windows.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Folder of the running program, with a trailing backslash.
std::string programFolder();

// A fresh folder under the temporary folder; removed with its files at destruction.
class TempFolder {
public:
    TempFolder();
    ~TempFolder();
    const std::string& path() const { return path_; }  // with a trailing backslash
    std::string file(const std::string& name) const { return path_ + name; }
    bool write(const std::string& name, const std::string& content) const;

private:
    std::string path_;
};

// A message that a TestWindow received: commands and private messages (WM_USER and above).
struct ReceivedMessage {
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
};

// A top-level window of a given class and title, owned by a thread of its own that dispatches its
// messages, as another program's window would be. Other threads may call every method.
class TestWindow {
public:
    // With a `parent`, the window is that window's child instead.
    TestWindow(const std::string& className, const std::string& title, HWND parent = nullptr);
    ~TestWindow();
    HWND handle() const { return window_; }
    // Destroys the window on its own thread and waits until it is gone.
    void close();
    std::vector<ReceivedMessage> received() const;
    // Waits up to `timeoutMs` for `message`; true when it came.
    bool waitFor(UINT message, DWORD timeoutMs) const;
    // Stops dispatching messages until close() or destruction, as a hung program does.
    void hang();
    // When `message` comes, closes `file` after `delayMs`, as a File Manager lets a library go.
    void releaseOn(UINT message, HANDLE file, DWORD delayMs);

private:
    static LRESULT CALLBACK windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    void run(std::string className, std::string title, HWND parent);

    HWND window_ = nullptr;
    std::thread thread_;
    mutable std::mutex lock_;
    mutable std::condition_variable changed_;
    std::vector<ReceivedMessage> received_;
    bool started_ = false;
    HANDLE wake_ = nullptr;          // ends a hang
    UINT releaseMessage_ = 0;
    HANDLE releaseFile_ = INVALID_HANDLE_VALUE;
    DWORD releaseDelay_ = 0;
};

// What a watcher read from one dialog or message box of this process.
struct SeenDialog {
    HWND handle = nullptr;
    std::string caption;
    std::string text;               // a message box's text (control 0xFFFF)
    HWND owner = nullptr;
    std::vector<int> buttons;       // ids of its visible push buttons among IDOK..IDNO, ascending
    DWORD style = 0;
    HICON icon = nullptr;           // the icon shown by its first icon control, if any
};

// Presses button `id` of a dialog as a click does (WM_COMMAND with BN_CLICKED, posted).
void pressButton(HWND dialog, int id);

// Watches this process's dialogs ("#32770") from a thread of its own. Each one that becomes
// visible is read and handed to `answer`, which acts on it (pressButton, closing test windows);
// the watcher then waits until that dialog is gone before it looks for the next one.
class DialogWatcher {
public:
    using Answer = std::function<void(const SeenDialog&)>;
    explicit DialogWatcher(Answer answer);
    ~DialogWatcher();
    // Stops watching and returns every dialog seen, in order.
    std::vector<SeenDialog> stop();

private:
    void watch();

    Answer answer_;
    std::atomic<bool> stop_{false};
    std::vector<SeenDialog> seen_;
    std::thread thread_;
};

// Waits up to `timeoutMs` for the file at `path`, which qn_check_helper's "record" creates and then
// writes, to hold a whole line, and returns its text; "" when none came.
std::string waitForRecordedLine(const std::string& path, DWORD timeoutMs);

// A test helper program started from beside this one; ended at destruction if still running.
class HelperProcess {
public:
    // Starts qn_check_helper.exe with `arguments`; ok() tells whether it started.
    explicit HelperProcess(const std::string& arguments);
    ~HelperProcess();
    bool ok() const { return process_ != nullptr; }

private:
    HANDLE process_ = nullptr;
};

// Holds `path` open in a helper process, sharing only reads, until destruction.
class FileHeldElsewhere {
public:
    explicit FileHeldElsewhere(const std::string& path);
    bool ok() const { return held_; }

private:
    HANDLE ready_;
    HelperProcess helper_;
    bool held_ = false;
};

// Sets a registry value for the life of the record and puts back what was there before (value,
// or its absence, and the key if it was created).
class SavedRegistryValue {
public:
    SavedRegistryValue(HKEY root, const std::string& key, const std::string& value);
    ~SavedRegistryValue();
    bool set(DWORD type, const void* data, DWORD size);
    bool setText(const std::string& text);

private:
    HKEY root_;
    std::string key_, value_;
    std::vector<std::string> createdKeys_;  // keys made by set(), innermost first
    bool had_ = false;
    DWORD type_ = 0;
    std::vector<BYTE> data_;
};

// Reads a key of the Windows folder's initialisation file `file`; "" when missing.
std::string readProfile(const std::string& file, const std::string& section, const std::string& key);

// Sets a key of an initialisation file for the life of the record (empty: removes it) and puts
// back what was there before.
class SavedProfileEntry {
public:
    SavedProfileEntry(const std::string& file, const std::string& section, const std::string& key);
    ~SavedProfileEntry();
    bool set(const std::string& value);

private:
    std::string file_, section_, key_, before_;
    bool had_ = false;
    bool fileExisted_ = false;
};

// Full path of the help control in the system folder, as a 32-bit program names it.
std::string systemHelpControlPath();

// Wine serves its own built-in library for a system folder file of a built-in name, whatever
// the file holds, unless told to prefer the file ("native"), which is what Windows always does.
// This record says so for "hhctrl.ocx" for its life, then puts the setting back.
class HelpControlFromDisk {
public:
    HelpControlFromDisk();
    bool ok() const { return ok_; }

private:
    SavedRegistryValue override_;
    bool ok_;
};

// Replaces the system folder's "hhctrl.ocx" with `replacement` (or removes it when empty) until
// destruction, then puts the system's own back. A copy left by an interrupted run is put back
// first. Under WOW64 the same names reach the 32-bit system folder (syswow64).
class SystemHelpControlSwap {
public:
    explicit SystemHelpControlSwap(const std::string& replacement);
    ~SystemHelpControlSwap();
    bool ok() const { return ok_; }
    static void restoreLeftover();

private:
    HelpControlFromDisk fromDisk_;
    bool ok_ = false;
};

// The test stand-in for the help control of `version` ("4.72.7325.0", or "none" for one without
// version information), built beside the test programs.
std::string testHelpControl(const std::string& version);
