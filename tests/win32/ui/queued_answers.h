// Test helper: answers the message boxes of the calling thread from inside that thread, in order.
#pragma once
#include <windows.h>
#include <string>
#include <vector>

// While it exists, every message box that the constructing thread opens is answered: when the box
// has finished its WM_INITDIALOG, the next button of `answers` (then IDOK, else IDNO, else
// IDCANCEL) is posted to it as a click. The answer is therefore queued behind every message that
// was posted before the box came up, so a test decides exactly what the box's own message loop
// dispatches before the box is answered; no second thread, no race. A message box is a dialog
// with the static text control 0xFFFF and without the install-folder field (control 101).
class QueuedAnswers {
public:
    explicit QueuedAnswers(std::vector<int> answers = {});
    ~QueuedAnswers();
    // Texts of the boxes that came up, in order.
    const std::vector<std::string>& texts() const;
};
