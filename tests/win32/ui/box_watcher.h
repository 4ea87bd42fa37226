// Test helper: sees the next message box of this process from a second thread and answers it.
#pragma once
#include <windows.h>
#include <atomic>
#include <string>
#include <thread>

// What the watcher read from the box before it pressed the button.
struct SeenBox {
    bool found = false;
    std::string caption;
    std::string text;        // the box's text control (id 0xFFFF)
    HWND owner = nullptr;
    bool hasOk = false, hasCancel = false, hasRetry = false, hasYes = false, hasNo = false;
};

// Starts watching at construction; the first visible dialog-class window ("#32770") of this
// process other than `skip` (a dialog of the test's own that is not the box) is read and
// `button` is pressed on it. result() stops the watch and returns what was seen (found is false
// when no box came up, e.g. when the code under test showed none).
class BoxWatcher {
public:
    explicit BoxWatcher(int button, HWND skip = nullptr);
    ~BoxWatcher();
    SeenBox result();

private:
    void watch();

    int button_;
    HWND skip_;
    std::atomic<bool> stop_{false};
    SeenBox seen_;
    std::thread thread_;
};
