// Test helper: answers this process's message boxes in turn from a second thread, reading each.
#pragma once
#include <windows.h>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

// One message box as it stood before it was answered.
struct AnsweredBox {
    std::string caption;
    std::string text;     // the box's text control (id 0xFFFF)
    HWND owner = nullptr;
    UINT icon = 0;        // MB_ICONERROR, MB_ICONQUESTION or MB_ICONINFORMATION as seen, or 0
    std::vector<int> buttons;  // ids of its buttons, ascending
};

// Starts watching at construction. The n-th message box that comes up is answered with the n-th
// button of `answers`; boxes beyond the script are answered too (OK, else No, else Cancel) so
// that the code under test never stays blocked, and are recorded like the others. A message box
// is a dialog-class window of this process that has no install-folder field (control 101).
class BoxScript {
public:
    explicit BoxScript(std::vector<int> answers = {});
    ~BoxScript();
    // Stops the watch (after waiting up to `settleMs` for a box still due) and returns the boxes.
    std::vector<AnsweredBox> finish(DWORD settleMs = 0);

private:
    void watch();

    std::vector<int> answers_;
    std::vector<AnsweredBox> seen_;  // read by the caller only after the watch has ended
    std::atomic<size_t> count_{0};   // boxes answered so far
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// Waits up to `timeoutMs` for a visible dialog of this process that has control `id`. Returns it,
// or nullptr.
HWND waitForDialogWithControl(int id, DWORD timeoutMs);
