// End-to-end driver: holding the program's GUI thread at a step through the hook library.
#include "e2e.h"
#include "hold_shared.h"

#include <algorithm>
#include <cstring>

namespace e2e {

static const char HOLD_LIBRARY[] = "qn_e2e_hold.dll";  // beside the driver program
static const char HOLD_HOOK_PROC[] = "holdHookProc";      // WH_CALLWNDPROCRET: the holds
static const char CREATION_HOOK_PROC[] = "creationHookProc";  // WH_CBT: windows created

// The hook on the program's GUI thread and the objects it shares with the hook library.
struct HoldChannel {
  HANDLE mapping = nullptr;      // holds the HoldRecord
  HoldRecord* record = nullptr;  // the mapped record
  HANDLE held = nullptr;         // set by the hook when it holds (auto-reset)
  HANDLE release = nullptr;      // set by the driver to let the thread go (auto-reset)
  HMODULE library = nullptr;     // the hook library, loaded here for its procedure's address
  HHOOK hook = nullptr;          // on the program's GUI thread
  bool creationHook = false;     // the hook counts created windows and holds nothing
  bool armed = false;            // a hold is armed and not yet reached
  bool holding = false;          // the thread is held now
  std::string point;             // the armed hold point, for messages
};

// Creates the shared objects for process `pid`; false when one of them cannot be made.
static bool createHoldObjects(HoldChannel& channel, DWORD pid) {
  char name[HOLD_OBJECT_NAME_SIZE];
  holdObjectName(name, pid, "");
  channel.mapping = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, sizeof(HoldRecord), name);
  if (!channel.mapping) return false;
  channel.record = static_cast<HoldRecord*>(MapViewOfFile(channel.mapping, FILE_MAP_ALL_ACCESS, 0, 0, sizeof(HoldRecord)));
  holdObjectName(name, pid, ".held");
  channel.held = CreateEventA(nullptr, FALSE, FALSE, name);
  holdObjectName(name, pid, ".release");
  channel.release = CreateEventA(nullptr, FALSE, FALSE, name);
  if (!channel.record || !channel.held || !channel.release) return false;
  ZeroMemory(channel.record, sizeof(HoldRecord));
  channel.record->driverProcessId = GetCurrentProcessId();
  return true;
}

// Creates the shared objects and sets the hook `procName` of the library, of kind `hookKind`, on
// `thread` of the program. `step` names the step in a failure.
void Session::openHoldChannel(const std::string& step, const char* procName, int hookKind, DWORD thread) {
  hold_ = new HoldChannel;
  hold_->creationHook = hookKind == WH_CBT;
  if (!createHoldObjects(*hold_, pid_))
    fail(step + ": the shared objects cannot be made (error " + std::to_string(GetLastError()) + ")");
  std::string library = programFolder() + HOLD_LIBRARY;
  hold_->library = LoadLibraryA(library.c_str());
  FARPROC proc = hold_->library ? GetProcAddress(hold_->library, procName) : nullptr;
  if (!proc) fail(step + ": " + library + " cannot be loaded");
  hold_->hook = SetWindowsHookExA(hookKind, reinterpret_cast<HOOKPROC>(reinterpret_cast<void*>(proc)),
                                  hold_->library, thread);
  if (!hold_->hook) fail(step + ": the hook cannot be set (error " + std::to_string(GetLastError()) + ")");
}

long Session::windowsCreated() const { return hold_ ? hold_->record->windowsCreated : 0; }

std::string Session::firstCreatedClass() const {
  if (!hold_) return "";
  char name[sizeof hold_->record->firstCreatedClass + 1] = "";
  memcpy(name, hold_->record->firstCreatedClass, sizeof hold_->record->firstCreatedClass);
  return name;
}

// Arms one hold of the kind `event` at control `controlId` (and `text`), described by `point`;
// the hook puts up the system cursor `cursor` there (null: none).
void Session::armHold(long event, int controlId, const std::string& text, const std::string& point, LPCSTR cursor) {
  if (text.size() >= HOLD_TEXT_SIZE) fail("hold when " + point + ": the text is too long");
  if (hold_ && hold_->armed) fail("hold when " + point + ": a hold is still armed at " + hold_->point);
  if (hold_ && hold_->creationHook) fail("hold when " + point + ": the program carries the creation hook");
  if (!hold_) {
    std::vector<Window> shown = windows();
    if (shown.empty()) fail("hold when " + point + ": " + exeName_ + " shows no window whose thread could be hooked");
    openHoldChannel("hold when " + point, HOLD_HOOK_PROC, WH_CALLWNDPROCRET,
                    GetWindowThreadProcessId(shown.front().handle(), nullptr));
  }
  // Disarmed here: either no hold was armed, or the thread is held at the last one and does not
  // look at the record until it is let go.
  HoldRecord* record = hold_->record;
  record->event = event;
  record->controlId = controlId;
  lstrcpynA(record->text, text.c_str(), HOLD_TEXT_SIZE);
  record->cursorToPutUp = static_cast<LONG>(reinterpret_cast<ULONG_PTR>(cursor));
  hold_->point = point;
  hold_->armed = true;
  InterlockedExchange(&record->armed, 1);
  note("hold armed: when " + point);
}

void Session::holdWhenText(int controlId, const std::string& text, LPCSTR cursorToPutUp) {
  armHold(HOLD_ON_TEXT, controlId, text, "control " + std::to_string(controlId) + " shows \"" + escapeText(text) + "\"",
          cursorToPutUp);
}

void Session::holdWhenHidden(int controlId, LPCSTR cursorToPutUp) {
  armHold(HOLD_ON_HIDE, controlId, "", "the window holding control " + std::to_string(controlId) + " is hidden",
          cursorToPutUp);
}

void Session::watchMessage(int controlId, UINT message) {
  if (!holdingNow()) fail("watch message " + std::to_string(message) + ": the program is not held");
  HoldRecord* record = hold_->record;
  record->watchedControlId = controlId;
  record->watchedCount = 0;
  record->watchedValues[0] = record->watchedValues[1] = 0;
  record->watchedMessage = static_cast<LONG>(message);
}

std::vector<WPARAM> Session::watchedValues() {
  if (!holdingNow()) fail("read the watched message: the program is not held");
  const HoldRecord* record = hold_->record;
  std::vector<WPARAM> values(record->watchedValues, record->watchedValues + 2);
  LONG count = record->watchedCount;
  values.erase(values.begin(), values.end() - std::min<LONG>(count, 2));
  return values;
}

HeldStep Session::heldStep() {
  if (!holdingNow()) fail("look at the held step: the program is not held");
  const HoldRecord* record = hold_->record;
  return HeldStep{Window(this, record->heldWindow), record->heldCursor, record->heldCursorIsHourglass != 0,
                  record->cursorPutUp};
}

void Session::waitUntilHeld(DWORD timeoutMs) {
  if (!hold_ || !hold_->armed) fail("wait until held: no hold is armed");
  std::string step = "wait until held when " + hold_->point;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  std::set<HWND> boxesBefore;
  for (const Window& w : windows())
    if (w.kind() == WindowKind::MessageBox) boxesBefore.insert(w.handle());
  for (;;) {
    // A box that comes first (an error, say) waits for the user: the step will not come.
    for (const Window& w : scan())
      if (w.kind() == WindowKind::MessageBox && !boxesBefore.count(w.handle()))
        fail(step + ": a message box came first: \"" + escapeText(w.messageText()) + "\"");
    HANDLE waits[2] = {hold_->held, process_};
    DWORD woke = WaitForMultipleObjects(2, waits, FALSE, E2E_POLL_MS);
    if (woke == WAIT_OBJECT_0) break;
    if (woke == WAIT_OBJECT_0 + 1) {
      DWORD code = 0;
      GetExitCodeProcess(process_, &code);
      fail(step + ": " + exeName_ + " ended with exit code " + std::to_string(code));
    }
    if (std::chrono::steady_clock::now() >= deadline)
      fail(step + ": timed out after " + std::to_string(timeoutMs) + " ms");
  }
  hold_->armed = false;
  hold_->holding = true;
  scan();
  note("held: " + hold_->point);
}

void Session::releaseHold() {
  if (!hold_ || !hold_->holding) fail("release the hold: the program is not held");
  hold_->holding = false;
  SetEvent(hold_->release);
  note("hold released: " + hold_->point);
}

bool Session::holdingNow() const { return hold_ && hold_->holding; }

std::string Session::holdPoint() const { return hold_ ? "the step where " + hold_->point : std::string("no step"); }

long Session::holdsReached() const { return hold_ ? hold_->record->holds : 0; }

bool Session::reachedArmedHold() {
  if (!hold_ || !hold_->armed || WaitForSingleObject(hold_->held, 0) != WAIT_OBJECT_0) return false;
  hold_->armed = false;
  hold_->holding = true;
  note("held: " + hold_->point);
  return true;
}

void Session::closeHold() {
  if (!hold_) return;
  if (hold_->hook) UnhookWindowsHookEx(hold_->hook);
  if (hold_->record) UnmapViewOfFile(hold_->record);
  for (HANDLE h : {hold_->mapping, hold_->held, hold_->release})
    if (h) CloseHandle(h);
  if (hold_->library) FreeLibrary(hold_->library);
  delete hold_;
  hold_ = nullptr;
}

} // namespace e2e
