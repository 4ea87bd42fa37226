// End-to-end driver: the program under test, the waits for its windows and the transcript.
#include "e2e.h"

#include <algorithm>
#include <cstdio>

namespace e2e {

static constexpr DWORD E2E_TERMINATE_WAIT_MS = 5000; // how long a terminated program may take to end

Failure::Failure(const std::string& step, const std::string& transcript, const std::string& screenshot)
    : std::runtime_error(step + "\n--- transcript\n" + transcript + "--- screenshot: " +
                         (screenshot.empty() ? std::string("none") : screenshot)),
      step_(step), transcript_(transcript), screenshot_(screenshot) {}

Session::Session() : begin_(std::chrono::steady_clock::now()) {}

Session::~Session() {
  terminate();
  closeHold();
  if (process_) CloseHandle(process_);
}

double Session::elapsed() const {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - begin_).count();
}

void Session::start(const std::string& exePath, const std::string& args, const std::string& workDir) {
  launch(exePath, args, workDir, false);
}

void Session::startCountingWindows(const std::string& exePath, const std::string& args,
                                   const std::string& workDir) {
  launch(exePath, args, workDir, true);
}

// Starts the program; with `counting`, its first thread is created suspended, given the creation
// hook and only then let run, so that no window it makes can come before the hook.
void Session::launch(const std::string& exePath, const std::string& args, const std::string& workDir, bool counting) {
  if (process_) fail("start " + exePath + ": this session already runs " + exeName_);
  size_t slash = exePath.find_last_of("\\/");
  exeName_ = slash == std::string::npos ? exePath : exePath.substr(slash + 1);
  // CreateProcessA may write into the command line, so it gets its own buffer.
  std::string line = "\"" + exePath + "\"" + (args.empty() ? "" : " " + args);
  std::vector<char> cmd(line.begin(), line.end());
  cmd.push_back('\0');
  STARTUPINFOA si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessA(exePath.c_str(), cmd.data(), nullptr, nullptr, FALSE, counting ? CREATE_SUSPENDED : 0,
                      nullptr, workDir.empty() ? nullptr : workDir.c_str(), &si, &pi)) {
    DWORD err = GetLastError();
    fail("start " + line + " in \"" + workDir + "\": CreateProcess failed with error " + std::to_string(err));
  }
  process_ = pi.hProcess;
  pid_ = pi.dwProcessId;
  if (counting) {
    try {
      openHoldChannel("count the windows it creates", "creationHookProc", WH_CBT, pi.dwThreadId);
    } catch (...) {
      CloseHandle(pi.hThread);  // the session's end then ends the suspended program
      throw;
    }
    ResumeThread(pi.hThread);
  }
  CloseHandle(pi.hThread);
  note("started " + line + (workDir.empty() ? "" : " in " + workDir) + ", process " + std::to_string(pid_));
}

bool Session::running() const {
  return process_ && WaitForSingleObject(process_, 0) == WAIT_TIMEOUT;
}

DWORD Session::waitForExit(DWORD timeoutMs) {
  if (!process_) fail("wait for the program to end: no program was started");
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  std::set<HWND> boxesBefore;
  for (const Window& w : windows())
    if (w.kind() == WindowKind::MessageBox) boxesBefore.insert(w.handle());
  // Polls so that boxes that open before the end still reach the transcript. A box that comes
  // meanwhile waits for the user: the end will not come.
  while (running()) {
    for (const Window& w : scan())
      if (w.kind() == WindowKind::MessageBox && !boxesBefore.count(w.handle()))
        fail("wait for " + exeName_ + " to end: a message box came first: \"" + escapeText(w.messageText()) + "\"");
    if (reachedArmedHold() || holdingNow())
      fail("wait for " + exeName_ + " to end: it is held at " + holdPoint());
    if (std::chrono::steady_clock::now() >= deadline)
      fail("wait for " + exeName_ + " to end: timed out after " + std::to_string(timeoutMs) + " ms");
    WaitForSingleObject(process_, E2E_POLL_MS);
  }
  scan();
  DWORD code = 0;
  GetExitCodeProcess(process_, &code);
  note(exeName_ + " ended with exit code " + std::to_string(code));
  return code;
}

void Session::terminate() {
  if (!running()) return;
  TerminateProcess(process_, 1);
  WaitForSingleObject(process_, E2E_TERMINATE_WAIT_MS);
  note(exeName_ + " terminated by the driver");
}

namespace {
// Collects the visible top-level windows of one process.
struct EnumRequest {
  DWORD pid;                 // the process whose windows we want
  std::vector<HWND> found;   // its visible top-level windows, in z-order
};
} // namespace

static BOOL CALLBACK collectWindow(HWND hwnd, LPARAM param) {
  EnumRequest* req = reinterpret_cast<EnumRequest*>(param);
  DWORD pid = 0;
  GetWindowThreadProcessId(hwnd, &pid);
  if (pid == req->pid && IsWindowVisible(hwnd)) req->found.push_back(hwnd);
  return TRUE;
}

std::vector<Window> Session::windows() {
  std::vector<Window> out;
  if (!pid_) return out;
  EnumRequest req{pid_, {}};
  EnumWindows(collectWindow, reinterpret_cast<LPARAM>(&req));
  for (HWND h : req.found) out.push_back(Window(this, h));
  return out;
}

// Records every window that appeared since the last look, with what a user sees in it, and
// every recorded window that has gone. Returns the windows it looked at, so that a wait matches
// only windows that the transcript already holds.
std::vector<Window> Session::scan() {
  std::vector<Window> now = windows();
  std::set<HWND> present;
  for (const Window& w : now) {
    present.insert(w.handle());
    if (seen_.count(w.handle())) continue;
    // Read through controls(), which does not fail when the window goes while we look.
    std::vector<Control> controls = w.controls();
    TranscriptEntry e{elapsed(), "appeared", kindName(w.kind()), w.caption(), "", {}};
    seen_[w.handle()] = e.kind + " \"" + escapeText(e.caption) + "\"";
    if (w.kind() == WindowKind::MessageBox) {
      std::vector<std::pair<int, std::string>> buttons;
      for (const Control& c : controls) {
        if ((c.id & 0xFFFF) == E2E_MSGBOX_TEXT_ID && lstrcmpiA(c.className.c_str(), "Static") == 0)
          e.text = c.text;
        else if (lstrcmpiA(c.className.c_str(), "Button") == 0 && c.visible)
          buttons.emplace_back(c.id, c.text);
      }
      std::sort(buttons.begin(), buttons.end());
      for (const auto& b : buttons) e.buttons.push_back(b.second);
    } else {
      // A dialog is summed up by its controls: id, class and text.
      for (const Control& c : controls) {
        if (!c.visible) continue;
        std::string t = c.text.size() > 60 ? c.text.substr(0, 57) + "..." : c.text;
        e.text += (e.text.empty() ? "" : ", ") + std::to_string(c.id & 0xFFFF) + " " + c.className +
                  " \"" + escapeText(t) + "\"" + (c.enabled ? "" : " (disabled)");
      }
    }
    entries_.push_back(e);
  }
  for (auto it = seen_.begin(); it != seen_.end();) {
    if (present.count(it->first)) {
      ++it;
      continue;
    }
    entries_.push_back(TranscriptEntry{elapsed(), "closed", "", "", it->second, {}});
    it = seen_.erase(it);
  }
  return now;
}

Window Session::waitForWindow(const std::string& description,
                              const std::function<bool(const Window&)>& match, DWORD timeoutMs,
                              bool newOnly) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    for (const Window& w : scan()) {
      if (newOnly && delivered_.count(w.handle())) continue;
      if (!match(w)) continue;
      delivered_.insert(w.handle());
      return w;
    }
    if (!running()) {
      DWORD code = 0;
      if (process_) GetExitCodeProcess(process_, &code);
      fail("wait for " + description + ": " +
           (process_ ? exeName_ + " ended with exit code " + std::to_string(code) : "no program was started"));
    }
    if (std::chrono::steady_clock::now() >= deadline)
      fail("wait for " + description + ": timed out after " + std::to_string(timeoutMs) + " ms");
    Sleep(E2E_POLL_MS);
  }
}

Window Session::waitForMessageBox(DWORD timeoutMs) {
  return waitForWindow(
      "a message box", [](const Window& w) { return w.kind() == WindowKind::MessageBox; }, timeoutMs, true);
}

Window Session::waitForDialogWithControls(const std::vector<int>& ids, DWORD timeoutMs) {
  std::string list;
  for (int id : ids) list += (list.empty() ? "" : ", ") + std::to_string(id);
  return waitForWindow(
      "a dialog with controls " + list,
      [&ids](const Window& w) {
        if (w.kind() != WindowKind::Dialog) return false;
        for (int id : ids)
          if (!w.hasControl(id)) return false;
        return true;
      },
      timeoutMs, false);
}

void Session::recordAction(const Window& w, const std::string& action) {
  entries_.push_back(TranscriptEntry{elapsed(), "action", kindName(w.kind()), w.caption(), action, {}});
}

void Session::note(const std::string& text) {
  entries_.push_back(TranscriptEntry{elapsed(), "note", "", "", text, {}});
}

std::string Session::transcript() const {
  std::string out;
  for (const TranscriptEntry& e : entries_) {
    char time[32];
    snprintf(time, sizeof time, "%8.3fs  ", e.seconds);
    out += time;
    if (e.event == "appeared") {
      out += e.kind + " \"" + escapeText(e.caption) + "\"";
      if (!e.buttons.empty()) {
        out += " [";
        for (size_t i = 0; i < e.buttons.size(); ++i) out += (i ? "|" : "") + e.buttons[i];
        out += "]";
      }
      out += e.kind == kindName(WindowKind::MessageBox) ? ": \"" + escapeText(e.text) + "\"" : ": " + e.text;
    } else if (e.event == "closed") {
      out += "  closed: " + e.text;
    } else if (e.event == "action") {
      out += "  -> " + e.text + " on " + e.kind + " \"" + escapeText(e.caption) + "\"";
    } else {
      out += e.event + ": " + e.text;
    }
    out += "\n";
  }
  return out;
}

bool Session::saveTranscript(const std::string& path) const {
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) return false;
  std::string text = transcript();
  bool ok = fwrite(text.data(), 1, text.size(), f) == text.size();
  return fclose(f) == 0 && ok;
}

// Lets the program paint what it has pending, so that a screenshot shows finished windows. Only
// a program that answers a message in time is asked to paint; a busy one is taken as it is.
void Session::settle() {
  for (const Window& w : windows()) {
    DWORD_PTR result = 0;
    if (SendMessageTimeoutA(w.handle(), WM_NULL, 0, 0, SMTO_ABORTIFHUNG, E2E_SEND_TIMEOUT_MS, &result))
      RedrawWindow(w.handle(), nullptr, nullptr, RDW_UPDATENOW | RDW_ALLCHILDREN);
  }
}

void Session::screenshot(const std::string& path) {
  settle();
  std::string error;
  if (!saveScreenshot(path, &error)) fail("screenshot " + path + ": " + error);
  note("screenshot " + path);
}

void Session::fail(const std::string& step) {
  entries_.push_back(TranscriptEntry{elapsed(), "failure", "", "", step, {}});
  std::string shot;
  if (!failureShot_.empty()) {
    settle();
    std::string error;
    if (saveScreenshot(failureShot_, &error)) {
      shot = failureShot_;
    } else {
      entries_.push_back(TranscriptEntry{elapsed(), "note", "", "", "no screenshot: " + error, {}});
    }
  }
  throw Failure(step, transcript(), shot);
}

std::string programFolder() {
  char path[MAX_PATH];
  DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return std::string();
  std::string p(path, n);
  size_t slash = p.find_last_of("\\/");
  return slash == std::string::npos ? std::string() : p.substr(0, slash + 1);
}

} // namespace e2e
