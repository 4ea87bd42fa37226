// End-to-end driver: starts a Windows program and works it through its windows as a user would.
//
// A Session starts one program, waits for its top-level windows (message boxes and dialogs),
// reads and sets control texts, clicks buttons and keeps a transcript of every window seen and
// every action taken. A step that cannot be done in time ends in an e2e::Failure that carries the
// transcript and the path of a screenshot of the virtual screen.
//
//   e2e::Session s;
//   s.start(exePath, "", distDir);
//   e2e::Window box = s.waitForMessageBox(5000);
//   box.messageText(); box.press(IDYES);
//   e2e::Window dlg = s.waitForDialogWithControls({101, 108}, 5000);
//   dlg.setText(101, "C:\\Quarno"); dlg.click(IDOK);
//   DWORD code = s.waitForExit(10000);
//
// A test that needs the program at a step holds its GUI thread there instead of racing it:
//
//   s.holdWhenText(IDC_STATUS, "README.TXT");   // before the action that leads there
//   dlg.click(IDOK);
//   s.waitUntilHeld(30000);                     // the status line shows README.TXT, the thread waits
//   progress.click(IDCANCEL);                   // queued; handled where the program reads input next
//   s.releaseHold();
#pragma once

#include <windows.h>

#include <chrono>
#include <functional>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace e2e {

constexpr DWORD E2E_POLL_MS = 25;          // pause between two looks at the windows
constexpr DWORD E2E_SEND_TIMEOUT_MS = 2000; // limit of one message sent to the program
constexpr DWORD E2E_GONE_TIMEOUT_MS = 10000; // how long a pressed box may take to close
constexpr int E2E_MSGBOX_TEXT_ID = 0xFFFF;  // the static control that holds a message box's text

enum class WindowKind { MessageBox, Dialog, Other };

// Returns "message box", "dialog" or "window".
const char* kindName(WindowKind kind);

// A driver step that failed. what() holds the step, the transcript and the screenshot path.
class Failure : public std::runtime_error {
public:
  Failure(const std::string& step, const std::string& transcript, const std::string& screenshot);
  const std::string& step() const { return step_; }
  const std::string& transcript() const { return transcript_; }
  const std::string& screenshotPath() const { return screenshot_; } // empty when none was written
private:
  std::string step_;
  std::string transcript_;
  std::string screenshot_;
};

// One child control of a window, as read at one moment.
struct Control {
  int id;                // control id (GWLP_ID)
  std::string className; // window class, e.g. "Button", "Edit", "Static"
  std::string text;      // its text (WM_GETTEXT)
  bool visible;          // WS_VISIBLE
  bool enabled;          // not WS_DISABLED
};

// One line of the transcript.
struct TranscriptEntry {
  double seconds;        // time since the session began
  std::string event;     // "appeared", "closed", "action", "note" or "failure"
  std::string kind;      // kind of window, or empty
  std::string caption;   // window caption, or empty
  std::string text;      // message text, control summary, action or note
  std::vector<std::string> buttons; // button labels of a message box, in id order
};

class Session;
struct HoldChannel;

// A top-level window of the program. Cheap to copy; it refers to its session.
class Window {
public:
  Window() = default;
  HWND handle() const { return hwnd_; }
  bool exists() const;                 // still a window and visible
  WindowKind kind() const;
  std::string caption() const;
  std::string className() const;

  // Controls (direct children). Missing controls make the step fail.
  std::vector<Control> controls() const;
  bool hasControl(int id) const;
  HWND control(int id) const;
  std::string text(int id) const;      // control text through WM_GETTEXT
  bool isEnabled(int id) const;
  bool isVisible(int id) const;

  // Sets a control's text with WM_SETTEXT; an edit field then notifies its dialog (EN_CHANGE).
  void setText(int id, const std::string& text);
  // Replaces an edit field's text as typing does: selects all, then posts one WM_CHAR per
  // character, and waits until the field shows the text.
  void type(int id, const std::string& text, DWORD timeoutMs = 5000);
  // Waits until a control shows exactly the text.
  void waitForText(int id, const std::string& text, DWORD timeoutMs);
  // Clicks a visible, enabled button: posts WM_COMMAND (id, BN_CLICKED) with the button's
  // window to this window, as the button does. Returns at once (the handler may open a box).
  void click(int id);
  // Asks the window to close (WM_CLOSE), as its title-bar button does.
  void close();
  // Waits until the window is gone (destroyed or hidden).
  void waitUntilGone(DWORD timeoutMs);

  // Message boxes.
  std::string messageText() const;       // text of the static control 0xFFFF
  std::vector<int> buttons() const;      // ids of its visible buttons, ascending
  bool hasButton(int id) const;
  std::string buttonLabel(int id) const; // as shown, e.g. "&Yes"
  // Clicks a button of the box and waits until the box has closed.
  void press(int id);

private:
  friend class Session;
  Window(Session* session, HWND hwnd) : session_(session), hwnd_(hwnd) {}
  std::string describe() const;
  Session* session_ = nullptr;
  HWND hwnd_ = nullptr;
};

// What the program's thread showed when it was held, for the test to compare within the run.
struct HeldStep {
  Window window;         // the control given the text, or the window hidden
  HCURSOR cursor;        // the thread's cursor (GetCursor): a handle of the program, for comparing
  bool cursorIsHourglass; // that cursor is the system's hourglass
  HCURSOR cursorPutUp;   // the cursor the hook then set in the thread, as asked when armed (or null)
};

// One program under test and what was seen of it.
class Session {
public:
  Session();
  ~Session();                          // ends the program if it is still running
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Starts exePath with args (appended to the quoted path) in workDir (empty: the current one).
  void start(const std::string& exePath, const std::string& args, const std::string& workDir);
  // As start, but the program's first thread carries the creation hook of qn_e2e_hold.dll from
  // before its first instruction: windowsCreated then counts every window it ever creates.
  void startCountingWindows(const std::string& exePath, const std::string& args, const std::string& workDir);
  // The windows the first thread has created so far (startCountingWindows), and the class of the
  // first of them ("" when none).
  long windowsCreated() const;
  std::string firstCreatedClass() const;
  DWORD processId() const { return pid_; }
  bool running() const;
  // Waits for the program to end and returns its exit code; fails after timeoutMs, or when the
  // program reaches an armed hold or shows a new message box meanwhile. Any box that was not up
  // when the wait began fails it when the wait sees it (it looks every E2E_POLL_MS), even one the
  // test expects and has another thread answer: a test that expects a box before the end waits
  // for it (waitForMessageBox), answers it, and only then waits for the end.
  DWORD waitForExit(DWORD timeoutMs);
  // Ends the program at once (exit code 1) if it still runs.
  void terminate();

  // Waits for a visible message box that no earlier wait has returned.
  Window waitForMessageBox(DWORD timeoutMs);
  // Waits for a visible dialog that has every one of the controls (it may have been returned before).
  Window waitForDialogWithControls(const std::vector<int>& ids, DWORD timeoutMs);
  // Waits for a visible top-level window of the program that matches; newOnly skips windows
  // returned by earlier waits. description names the wait in the transcript and in failures.
  Window waitForWindow(const std::string& description, const std::function<bool(const Window&)>& match,
                       DWORD timeoutMs, bool newOnly);
  // The program's visible top-level windows now.
  std::vector<Window> windows();

  // Transcript.
  const std::vector<TranscriptEntry>& entries() const { return entries_; }
  std::string transcript() const;
  bool saveTranscript(const std::string& path) const;
  void note(const std::string& text);

  // Holding the program's GUI thread at a step. The test-only hook library qn_e2e_hold.dll,
  // beside the driver program, is hooked into the thread that runs the program's windows (one
  // must show) on first use. holdWhenText arms one hold: right after control `controlId` of a
  // window of that thread is given exactly `text`, the thread stops there. While it is held
  // it paints and answers the driver's questions but handles no input; releaseHold lets it go.
  // A hold that is armed and not reached ends with the program or with the driver. The next hold
  // may be armed while the thread is held, so that no step between the two is missed.
  // With `cursorToPutUp` (a system cursor, IDC_CROSS say), the hook sets that cursor in the
  // thread at the hold (SetCursor), after noting the one shown: a cursor of the program's own,
  // unlike any the program sets, which a later step must put back.
  void holdWhenText(int controlId, const std::string& text, LPCSTR cursorToPutUp = nullptr);
  // Arms one hold right after the window that holds control `controlId` is hidden: a dialog's
  // end (EndDialog, or ShowWindow SW_HIDE before DestroyWindow). The window still exists while
  // the thread is held, with its controls and their texts.
  void holdWhenHidden(int controlId, LPCSTR cursorToPutUp = nullptr);
  // The step where the program is held now; fails when it is not held.
  HeldStep heldStep();
  // While the program is held: from now on, the hook keeps the word parameter of `message` each
  // time control `controlId` of a window of the program's GUI thread (the hooked one) has handled
  // it. watchedValues, while held again, gives the last two kept (fewer if fewer came), the last
  // one last.
  void watchMessage(int controlId, UINT message);
  std::vector<WPARAM> watchedValues();
  // Waits until the armed hold is reached; fails when the program ends first or after timeoutMs.
  void waitUntilHeld(DWORD timeoutMs);
  // Lets the held thread go on.
  void releaseHold();
  // How many holds the program has reached in this session. A hold armed to prove that a step
  // never comes stays armed; waitForExit fails at once if the program reaches it.
  long holdsReached() const;

  // Screenshots of the virtual screen: where a failure writes one (empty: none), and one now.
  void setFailureScreenshot(const std::string& path) { failureShot_ = path; }
  void screenshot(const std::string& path);

  // Records the failure, writes the failure screenshot and throws Failure.
  [[noreturn]] void fail(const std::string& step);

private:
  friend class Window;
  std::vector<Window> scan();                    // records windows that came or went
  void recordAction(const Window& w, const std::string& action);
  void armHold(long event, int controlId, const std::string& text, const std::string& point, LPCSTR cursor);
  void launch(const std::string& exePath, const std::string& args, const std::string& workDir, bool suspended);
  void openHoldChannel(const std::string& point, const char* procName, int hookKind, DWORD thread);
  void settle();                                 // lets the program paint before a screenshot
  void closeHold();                              // removes the hook and closes the shared objects
  bool reachedArmedHold();                       // an armed hold was reached (now held)
  bool holdingNow() const;                       // the program is held now
  std::string holdPoint() const;                 // the armed or held hold point, for messages
  double elapsed() const;

  std::chrono::steady_clock::time_point begin_;  // start of the transcript's clock
  HANDLE process_ = nullptr;                     // the program, while we hold it
  DWORD pid_ = 0;                                // its process id
  std::string exeName_;                          // its file name, for messages
  std::vector<TranscriptEntry> entries_;         // the transcript
  std::map<HWND, std::string> seen_;             // windows recorded as appeared: kind and caption
  std::set<HWND> delivered_;                     // windows returned by a wait
  std::string failureShot_;                      // where a failure writes its screenshot
  HoldChannel* hold_ = nullptr;                  // the hook and shared objects, once a hold was armed
};

// Folder of the running driver program, with a trailing backslash (empty when it cannot be told).
std::string programFolder();

// Writes a 24-bit .bmp of the virtual screen to path. Returns true, or false with *error set.
bool saveScreenshot(const std::string& path, std::string* error);

// The 32-bit pixels (0x00RRGGBB) of `area` of `source`, row by row from the top; empty when they
// cannot be read.
std::vector<DWORD> pixelsOf(HDC source, const RECT& area);

// Shows a text on one line: line breaks, tabs, quotes and other control bytes as escapes
// (backslashes stay as they are, so that paths read as typed).
std::string escapeText(const std::string& text);

} // namespace e2e
