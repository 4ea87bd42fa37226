// End-to-end driver: reading and working one top-level window of the program under test.
#include "e2e.h"

#include <algorithm>
#include <cstdio>

namespace e2e {

static constexpr int E2E_MAX_CONTROLS = 256;    // children looked at per window
static constexpr int E2E_TEXT_LIMIT = 65536;    // longest control text read, in bytes

// Reads the class name of a window ("" when it is gone).
static std::string classOf(HWND hwnd) {
  char name[256];
  int n = GetClassNameA(hwnd, name, sizeof name);
  return n > 0 ? std::string(name, static_cast<size_t>(n)) : std::string();
}

// Reads a window's text through WM_GETTEXT, which crosses processes for the standard controls.
// Falls back on the text the system keeps for the window when the program does not answer.
static std::string textOf(HWND hwnd) {
  DWORD_PTR length = 0;
  if (!SendMessageTimeoutA(hwnd, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, E2E_SEND_TIMEOUT_MS,
                           &length)) {
    char buf[1024];
    int n = GetWindowTextA(hwnd, buf, sizeof buf);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
  }
  if (length == 0) return std::string();
  size_t size = std::min<size_t>(length, E2E_TEXT_LIMIT) + 1;
  std::vector<char> buf(size);
  DWORD_PTR copied = 0;
  if (!SendMessageTimeoutA(hwnd, WM_GETTEXT, size, reinterpret_cast<LPARAM>(buf.data()),
                           SMTO_ABORTIFHUNG, E2E_SEND_TIMEOUT_MS, &copied))
    return std::string();
  return std::string(buf.data(), std::min<size_t>(copied, size - 1));
}

// Lists the direct children of a window in z-order (bounded).
static std::vector<HWND> childrenOf(HWND hwnd) {
  std::vector<HWND> out;
  for (HWND c = GetWindow(hwnd, GW_CHILD); c && out.size() < E2E_MAX_CONTROLS;
       c = GetWindow(c, GW_HWNDNEXT))
    out.push_back(c);
  return out;
}

static int idOf(HWND hwnd) { return static_cast<int>(GetWindowLongPtrA(hwnd, GWLP_ID)); }

static bool sameClass(const std::string& a, const char* b) { return lstrcmpiA(a.c_str(), b) == 0; }

// True for the button ids a message box uses (IDOK 1 to IDCONTINUE 11, IDHELP 9 among them).
static bool isBoxButtonId(int id) { return id >= IDOK && id <= 11; }

const char* kindName(WindowKind kind) {
  switch (kind) {
  case WindowKind::MessageBox: return "message box";
  case WindowKind::Dialog: return "dialog";
  default: return "window";
  }
}

bool Window::exists() const { return hwnd_ && IsWindow(hwnd_) && IsWindowVisible(hwnd_); }

// A message box is a dialog ("#32770") whose children are one text static of id 0xFFFF, an icon
// static at most and buttons of the standard ids. Dialogs that look alike differ in one of these:
// an edit field or a meter, a button of their own id, or more labels of id -1.
WindowKind Window::kind() const {
  if (!sameClass(classOf(hwnd_), "#32770")) return WindowKind::Other;
  int texts = 0, boxButtons = 0;
  for (HWND c : childrenOf(hwnd_)) {
    std::string cls = classOf(c);
    int id = idOf(c);
    if (sameClass(cls, "Static")) {
      bool icon = (GetWindowLongA(c, GWL_STYLE) & SS_TYPEMASK) == SS_ICON;
      if (icon) continue;
      if ((id & 0xFFFF) != E2E_MSGBOX_TEXT_ID) return WindowKind::Dialog;
      ++texts;
    } else if (sameClass(cls, "Button") && isBoxButtonId(id)) {
      ++boxButtons;
    } else {
      return WindowKind::Dialog;
    }
  }
  return texts == 1 && boxButtons > 0 ? WindowKind::MessageBox : WindowKind::Dialog;
}

std::string Window::caption() const {
  char buf[1024];
  int n = GetWindowTextA(hwnd_, buf, sizeof buf);
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

std::string Window::className() const { return classOf(hwnd_); }

std::vector<Control> Window::controls() const {
  std::vector<Control> out;
  for (HWND c : childrenOf(hwnd_)) {
    LONG style = GetWindowLongA(c, GWL_STYLE);
    out.push_back(Control{idOf(c), classOf(c), textOf(c), (style & WS_VISIBLE) != 0,
                          (style & WS_DISABLED) == 0});
  }
  return out;
}

bool Window::hasControl(int id) const { return GetDlgItem(hwnd_, id) != nullptr; }

HWND Window::control(int id) const {
  HWND c = GetDlgItem(hwnd_, id);
  if (!c) session_->fail("control " + std::to_string(id) + " of " + describe() + ": no such control");
  return c;
}

std::string Window::text(int id) const { return textOf(control(id)); }

bool Window::isEnabled(int id) const { return IsWindowEnabled(control(id)) != FALSE; }

bool Window::isVisible(int id) const { return IsWindowVisible(control(id)) != FALSE; }

void Window::setText(int id, const std::string& text) {
  HWND c = control(id);
  DWORD_PTR result = 0;
  session_->recordAction(*this, "set text of " + std::to_string(id) + " to \"" + escapeText(text) + "\"");
  if (!SendMessageTimeoutA(c, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()), SMTO_ABORTIFHUNG,
                           E2E_SEND_TIMEOUT_MS, &result) || !result)
    session_->fail("set text of control " + std::to_string(id) + " of " + describe() +
                   ": the control did not take it");
}

void Window::type(int id, const std::string& text, DWORD timeoutMs) {
  HWND c = control(id);
  session_->recordAction(*this, "type into " + std::to_string(id) + ": \"" + escapeText(text) + "\"");
  DWORD_PTR result = 0;
  if (!SendMessageTimeoutA(c, EM_SETSEL, 0, -1, SMTO_ABORTIFHUNG, E2E_SEND_TIMEOUT_MS, &result))
    session_->fail("type into control " + std::to_string(id) + " of " + describe() +
                   ": the program does not answer");
  // The first character replaces the selection; an empty text clears it.
  if (text.empty()) {
    PostMessageA(c, WM_CLEAR, 0, 0);
  } else {
    for (unsigned char ch : text) PostMessageA(c, WM_CHAR, ch, 1);
  }
  waitForText(id, text, timeoutMs);
}

void Window::waitForText(int id, const std::string& text, DWORD timeoutMs) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  std::string seen;
  for (;;) {
    seen = this->text(id);
    if (seen == text) return;
    if (std::chrono::steady_clock::now() >= deadline) break;
    Sleep(E2E_POLL_MS);
  }
  session_->fail("wait for control " + std::to_string(id) + " of " + describe() + " to show \"" +
                 escapeText(text) + "\": timed out after " + std::to_string(timeoutMs) +
                 " ms; it shows \"" + escapeText(seen) + "\"");
}

void Window::click(int id) {
  HWND c = control(id);
  std::string what = "click " + std::to_string(id) + " \"" + escapeText(textOf(c)) + "\"";
  if (!IsWindowVisible(c) || !IsWindowEnabled(c))
    session_->fail(what + " on " + describe() + ": the button is " +
                   (IsWindowVisible(c) ? "disabled" : "hidden"));
  session_->recordAction(*this, what);
  // Posted, not sent: the handler may run a modal loop (a message box) that waits for us.
  if (!PostMessageA(hwnd_, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(c)))
    session_->fail(what + " on " + describe() + ": the window is gone");
}

void Window::close() {
  session_->recordAction(*this, "close");
  if (!PostMessageA(hwnd_, WM_CLOSE, 0, 0)) session_->fail("close " + describe() + ": the window is gone");
}

void Window::waitUntilGone(DWORD timeoutMs) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (exists()) {
    if (std::chrono::steady_clock::now() >= deadline)
      session_->fail("wait for " + describe() + " to close: timed out after " + std::to_string(timeoutMs) +
                     " ms");
    Sleep(E2E_POLL_MS);
  }
  session_->scan();
}

std::string Window::messageText() const {
  HWND c = GetDlgItem(hwnd_, E2E_MSGBOX_TEXT_ID);
  if (!c) session_->fail("message text of " + describe() + ": it has no static control 0xFFFF");
  return textOf(c);
}

std::vector<int> Window::buttons() const {
  std::vector<int> out;
  for (HWND c : childrenOf(hwnd_))
    if (sameClass(classOf(c), "Button") && IsWindowVisible(c)) out.push_back(idOf(c));
  std::sort(out.begin(), out.end());
  return out;
}

bool Window::hasButton(int id) const {
  std::vector<int> ids = buttons();
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

std::string Window::buttonLabel(int id) const { return text(id); }

void Window::press(int id) {
  if (!hasButton(id))
    session_->fail("press " + std::to_string(id) + " on " + describe() + ": the box has no such button");
  click(id);
  waitUntilGone(E2E_GONE_TIMEOUT_MS);
}

// Names the window in messages: kind, caption and handle.
std::string Window::describe() const {
  char handle[32];
  snprintf(handle, sizeof handle, "%p", static_cast<void*>(hwnd_));
  return std::string(kindName(kind())) + " \"" + escapeText(caption()) + "\" (" + handle + ")";
}

std::string escapeText(const std::string& text) {
  std::string out;
  for (unsigned char ch : text) {
    switch (ch) {
    case '\n': out += "\\n"; break;
    case '\r': out += "\\r"; break;
    case '\t': out += "\\t"; break;
    case '"': out += "\\\""; break;
    default:
      if (ch < 0x20 || ch == 0x7F) {
        char hex[8];
        snprintf(hex, sizeof hex, "\\x%02X", ch);
        out += hex;
      } else {
        out += static_cast<char>(ch);
      }
    }
  }
  return out;
}

} // namespace e2e
