// Test helper: message boxes of the calling thread answered by a posted click, in order.
#include "queued_answers.h"

namespace {

struct AnswerState {
    HHOOK hook = nullptr;
    std::vector<int> answers;
    std::vector<std::string> texts;
};
AnswerState state;  // one QueuedAnswers at a time

const int BOX_TEXT_ID = 0xFFFF;
const int FOLDER_FIELD_ID = 101;  // the install-folder dialog has a 0xFFFF label of its own

// The first of IDOK, IDNO, IDCANCEL that the box has.
int defaultAnswer(HWND box)
{
    for (int id : {IDOK, IDNO, IDCANCEL})
        if (GetDlgItem(box, id))
            return id;
    return IDCANCEL;
}

LRESULT CALLBACK afterWindowProc(int code, WPARAM wParam, LPARAM lParam)
{
    const CWPRETSTRUCT* call = reinterpret_cast<const CWPRETSTRUCT*>(lParam);
    if (code == HC_ACTION && call->message == WM_INITDIALOG) {
        HWND text = GetDlgItem(call->hwnd, BOX_TEXT_ID);
        if (text && !GetDlgItem(call->hwnd, FOLDER_FIELD_ID)) {
            char buffer[2048] = {};
            GetWindowTextA(text, buffer, sizeof buffer);
            size_t index = state.texts.size();
            state.texts.push_back(buffer);
            int answer = index < state.answers.size() ? state.answers[index]
                                                      : defaultAnswer(call->hwnd);
            PostMessageA(call->hwnd, WM_COMMAND, MAKEWPARAM(answer, BN_CLICKED),
                         reinterpret_cast<LPARAM>(GetDlgItem(call->hwnd, answer)));
        }
    }
    return CallNextHookEx(nullptr, code, wParam, lParam);
}

}  // namespace

QueuedAnswers::QueuedAnswers(std::vector<int> answers)
{
    state = AnswerState();
    state.answers = std::move(answers);
    state.hook = SetWindowsHookExA(WH_CALLWNDPROCRET, afterWindowProc, nullptr,
                                   GetCurrentThreadId());
}

QueuedAnswers::~QueuedAnswers()
{
    UnhookWindowsHookEx(state.hook);
    state.hook = nullptr;
}

const std::vector<std::string>& QueuedAnswers::texts() const
{
    return state.texts;
}
