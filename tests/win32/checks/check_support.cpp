// Test support for the environment checks (see check_support.h).
#include "check_support.h"

#include <stdio.h>

namespace {

// Poll interval of the dialog watcher's search, its wait for a dialog to close, and
// waitForRecordedLine.
constexpr DWORD WATCH_POLL_MS = 20;
constexpr DWORD DIALOG_GONE_MS = 10000;   // how long an answered dialog may take to close
constexpr DWORD HELPER_READY_MS = 30000;  // a helper's first start in a prefix can take seconds
// Timer id started on a TestWindow when its release message arrives. windowProc closes
// releaseFile_ on the first tick.
constexpr UINT_PTR RELEASE_TIMER = 1;
// Lies in the WM_APP range, so the recording branch of windowProc, which takes WM_USER up to but
// not including WM_APP, never records it.
constexpr UINT HANG_MESSAGE = WM_APP + 1; // private: makes the window's thread stop dispatching

// Suffix of the name under which the system's hhctrl.ocx is kept while SystemHelpControlSwap puts
// another file in its place.
const char SAVED_SUFFIX[] = ".qn-test-saved";

std::string windowText(HWND window)
{
    char text[4096];
    int length = GetWindowTextA(window, text, sizeof text);
    // Titles longer than 4095 characters are cut. A failed or empty read, including one on a null
    // window, gives an empty string.
    return std::string(text, length > 0 ? length : 0);
}

// Compares without regard to case, since window class names match that way.
bool sameText(const char* a, const char* b) { return lstrcmpiA(a, b) == 0; }

// Removes a folder with the files in it (the tests make no deeper trees).
void removeFolder(const std::string& folder)
{
    WIN32_FIND_DATAA found;
    // folder must end in a backslash, because "*" is appended to list its entries and each entry
    // name is appended directly.
    HANDLE search = FindFirstFileA((folder + "*").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            std::string name = found.cFileName;
            if (name == "." || name == "..")
                continue;
            std::string path = folder + name;
            // Attributes are reset first, because DeleteFileA refuses read-only files.
            SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
            if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                removeFolder(path + "\\");
            else
                DeleteFileA(path.c_str());
        } while (FindNextFileA(search, &found));
        FindClose(search);
    }
    // RemoveDirectoryA succeeds only on an empty folder, hence after the loop. A folder that does
    // not exist makes it fail without effect.
    RemoveDirectoryA(folder.c_str());
}

}  // namespace

std::string programFolder()
{
    char path[MAX_PATH];
    // A length of MAX_PATH means the path was truncated, so it is treated as failure just like 0.
    DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
    if (length == 0 || length >= MAX_PATH)
        return std::string();
    std::string text(path, length);
    // Keeps the trailing separator: C:\t\run.exe gives C:\t\. Without a separator, find_last_of
    // gives npos, npos + 1 wraps to 0, and the result is empty.
    return text.substr(0, text.find_last_of("\\/") + 1);
}

// ---- TempFolder

TempFolder::TempFolder()
{
    // Together with InterlockedIncrement, gives each folder in this process a distinct name such
    // as qn-checks-1234-2\, even when folders are made on several threads.
    static LONG counter;
    char temp[MAX_PATH];
    GetTempPathA(MAX_PATH, temp);
    char name[64];
    snprintf(name, sizeof name, "qn-checks-%lu-%ld\\", GetCurrentProcessId(),
             InterlockedIncrement(&counter));
    path_ = std::string(temp) + name;
    // Clears any folder of the same name left by an earlier process that had the same id, so every
    // test starts empty.
    removeFolder(path_);
    CreateDirectoryA(path_.c_str(), nullptr);
}

TempFolder::~TempFolder() { removeFolder(path_); }

bool TempFolder::write(const std::string& name, const std::string& content) const
{
    // CREATE_ALWAYS replaces an existing file. Share mode 0 keeps other openers out until the
    // handle is closed.
    HANDLE handle = CreateFileA(file(name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return false;
    DWORD written = 0;
    BOOL ok = WriteFile(handle, content.data(), static_cast<DWORD>(content.size()), &written, nullptr);
    CloseHandle(handle);
    // A short write counts as failure as well as a failed call.
    return ok && written == content.size();
}

// ---- TestWindow

TestWindow::TestWindow(const std::string& className, const std::string& title, HWND parent)
{
    // Manual reset: once close sets it, a thread blocked in HANG_MESSAGE wakes and stays released
    // for any later hang.
    wake_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    thread_ = std::thread(&TestWindow::run, this, className, title, parent);
    std::unique_lock<std::mutex> hold(lock_);
    // Blocks until run has made the window or failed, so that window_ is settled before the caller
    // uses the object.
    changed_.wait(hold, [this] { return started_; });
}

TestWindow::~TestWindow()
{
    // close joins the window thread before this closes the event that thread may be waiting on.
    close();
    CloseHandle(wake_);
}

void TestWindow::run(std::string className, std::string title, HWND parent)
{
    WNDCLASSA windowClass = {};
    windowClass.lpfnWndProc = windowProc;
    windowClass.hInstance = GetModuleHandleA(nullptr);
    windowClass.lpszClassName = className.c_str();
    // RegisterClassA fails for a class that already exists. The result is ignored because
    // CreateWindowExA still finds the class.
    RegisterClassA(&windowClass);  // a second window of the class finds it registered already
    // A message-only window (parent HWND_MESSAGE) is made as programs make them: no style.
    DWORD style = parent == HWND_MESSAGE ? 0 : parent ? WS_CHILD : WS_OVERLAPPEDWINDOW;
    // this travels as the creation parameter. windowProc stores it in GWLP_USERDATA on
    // WM_NCCREATE.
    HWND window = CreateWindowExA(0, className.c_str(), title.c_str(), style, 0, 0, 200, 100,
                                  parent, nullptr, GetModuleHandleA(nullptr), this);
    {
        std::lock_guard<std::mutex> hold(lock_);
        window_ = window;
        started_ = true;
    }
    changed_.notify_all();
    // A failed creation still sets started_, so the constructor returns, with window_ null and no
    // message loop.
    if (!window)
        return;
    MSG message;
    // GetMessageA returns 0 for the WM_QUIT that WM_DESTROY posts and -1 on error. Both end the
    // loop and the thread.
    while (GetMessageA(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageA(&message);
    }
}

LRESULT CALLBACK TestWindow::windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    // WM_NCCREATE is the first message that carries lpCreateParams. Any message before it finds no
    // pointer and goes to DefWindowProcA.
    if (message == WM_NCCREATE) {
        auto create = reinterpret_cast<CREATESTRUCTA*>(lParam);
        SetWindowLongPtrA(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    auto self = reinterpret_cast<TestWindow*>(GetWindowLongPtrA(window, GWLP_USERDATA));
    if (!self)
        return DefWindowProcA(window, message, wParam, lParam);
    switch (message) {
    case HANG_MESSAGE:
        // Blocks the window thread, so nothing else is dispatched until close sets wake_.
        WaitForSingleObject(self->wake_, INFINITE);
        return 0;
    case WM_TIMER:
        if (wParam == RELEASE_TIMER) {
            // Killed at the first tick, so the file is closed once and later ticks cannot occur.
            KillTimer(window, RELEASE_TIMER);
            std::lock_guard<std::mutex> hold(self->lock_);
            CloseHandle(self->releaseFile_);
            self->releaseFile_ = INVALID_HANDLE_VALUE;
        }
        return 0;
    case WM_DESTROY:
        PostQuitMessage(0);
        return 0;
    }
    // Only WM_COMMAND and private WM_USER messages are recorded, and each one wakes waitFor. When
    // the armed release message arrives while the file is still open, a timer of releaseDelay_
    // starts; a repeat before the tick restarts it.
    if (message == WM_COMMAND || (message >= WM_USER && message < WM_APP)) {
        std::lock_guard<std::mutex> hold(self->lock_);
        self->received_.push_back({message, wParam, lParam});
        if (message == self->releaseMessage_ && self->releaseFile_ != INVALID_HANDLE_VALUE)
            SetTimer(window, RELEASE_TIMER, self->releaseDelay_, nullptr);
        self->changed_.notify_all();
        return 0;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

void TestWindow::close()
{
    // The event is set first so that a hung thread can go on to dispatch WM_CLOSE; otherwise the
    // join would not return.
    SetEvent(wake_);
    if (window_)
        PostMessageA(window_, WM_CLOSE, 0, 0);
    if (thread_.joinable())
        thread_.join();
    // After the join no other thread touches window_, so it is reset outside the lock.
    window_ = nullptr;
    // A release whose timer never fired still has its file closed here, so the handle is closed
    // exactly once.
    std::lock_guard<std::mutex> hold(lock_);
    if (releaseFile_ != INVALID_HANDLE_VALUE)
        CloseHandle(releaseFile_);
    releaseFile_ = INVALID_HANDLE_VALUE;
}

std::vector<ReceivedMessage> TestWindow::received() const
{
    std::lock_guard<std::mutex> hold(lock_);
    // A copy is taken under the lock, so the caller can read it while the window thread keeps
    // appending.
    return received_;
}

bool TestWindow::waitFor(UINT message, DWORD timeoutMs) const
{
    std::unique_lock<std::mutex> hold(lock_);
    // changed_ is notified on every recorded message. The predicate scans all of received_, so a
    // message that arrived before the call counts at once; the result is false after timeoutMs.
    return changed_.wait_for(hold, std::chrono::milliseconds(timeoutMs), [&] {
        for (const ReceivedMessage& m : received_)
            if (m.message == message)
                return true;
        return false;
    });
}

void TestWindow::hang()
{
    // Sent, so that the thread is sure to be stuck before the caller goes on.
    DWORD_PTR ignored;
    // The handler waits on wake_ and never replies, so the call ends by its 100 ms timeout. By
    // then the window thread has taken the message.
    SendMessageTimeoutA(window_, HANG_MESSAGE, 0, 0, SMTO_NORMAL, 100, &ignored);
}

void TestWindow::releaseOn(UINT message, HANDLE file, DWORD delayMs)
{
    std::lock_guard<std::mutex> hold(lock_);
    // The window takes over the handle. windowProc closes it delayMs after the message arrives;
    // otherwise close does.
    releaseMessage_ = message;
    releaseFile_ = file;
    releaseDelay_ = delayMs;
}

// ---- DialogWatcher

void pressButton(HWND dialog, int id)
{
    // Posted rather than sent, so the caller is not blocked while the dialog's thread handles the
    // click. lParam carries the button's handle, as a real click would.
    PostMessageA(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED),
                 reinterpret_cast<LPARAM>(GetDlgItem(dialog, id)));
}

namespace {

// State handed to findDialog through the LPARAM of EnumWindows.
struct DialogSearch {
    DWORD process;
    HWND found;
};

BOOL CALLBACK findDialog(HWND window, LPARAM param)
{
    auto search = reinterpret_cast<DialogSearch*>(param);
    DWORD process = 0;
    GetWindowThreadProcessId(window, &process);
    char className[16];
    // #32770 is the standard dialog class. Only visible windows of the given process match.
    if (process == search->process && IsWindowVisible(window) &&
        GetClassNameA(window, className, sizeof className) && sameText(className, "#32770")) {
        search->found = window;
        // Returning FALSE stops EnumWindows at the first matching dialog.
        return FALSE;
    }
    return TRUE;
}

SeenDialog readDialog(HWND dialog)
{
    SeenDialog seen;
    seen.handle = dialog;
    seen.caption = windowText(dialog);
    // When the dialog has no control of that id, GetDlgItem yields null and the text is empty.
    seen.text = windowText(GetDlgItem(dialog, 0xFFFF));
    seen.owner = GetWindow(dialog, GW_OWNER);
    seen.style = static_cast<DWORD>(GetWindowLongA(dialog, GWL_STYLE));
    // The loop condition ends the scan at the first Static control with icon style.
    for (HWND child = GetWindow(dialog, GW_CHILD); child && !seen.icon;
         child = GetWindow(child, GW_HWNDNEXT)) {
        char className[16];
        if (GetClassNameA(child, className, sizeof className) && sameText(className, "Static") &&
            (GetWindowLongA(child, GWL_STYLE) & SS_TYPEMASK) == SS_ICON)
            seen.icon = reinterpret_cast<HICON>(SendMessageA(child, STM_GETICON, 0, 0));
    }
    // Walks the standard ids from IDOK to IDNO in order, so seen.buttons lists the visible ones in
    // id order.
    for (int id = IDOK; id <= IDNO; ++id) {
        HWND button = GetDlgItem(dialog, id);
        if (button && IsWindowVisible(button))
            seen.buttons.push_back(id);
    }
    return seen;
}

}  // namespace

// thread_ starts running watch during construction. answer_ must therefore be initialised before
// thread_, which holds when it is declared first.
DialogWatcher::DialogWatcher(Answer answer) : answer_(std::move(answer)), thread_([this] { watch(); }) {}

DialogWatcher::~DialogWatcher() { stop(); }

std::vector<SeenDialog> DialogWatcher::stop()
{
    // The watch loop checks stop_ once per pass, so the join can take up to DIALOG_GONE_MS while a
    // dialog is being waited out. seen_ is returned only after the join, when nothing appends to
    // it any more.
    stop_ = true;
    if (thread_.joinable())
        thread_.join();
    return seen_;
}

void DialogWatcher::watch()
{
    while (!stop_) {
        DialogSearch search = {GetCurrentProcessId(), nullptr};
        // EnumWindows lists top-level windows only, so dialogs made as child windows are never
        // found.
        EnumWindows(findDialog, reinterpret_cast<LPARAM>(&search));
        if (!search.found) {
            Sleep(WATCH_POLL_MS);
            continue;
        }
        // Let the dialog finish its initialisation (centring, icons) before it is read.
        Sleep(100);
        SeenDialog seen = readDialog(search.found);
        seen_.push_back(seen);
        // Runs on the watch thread, after the dialog has been recorded in seen_.
        answer_(seen);
        // An answered dialog is always waited out, so that it is never answered twice.
        DWORD start = GetTickCount();
        // Waits until the dialog is destroyed or hidden, for at most DIALOG_GONE_MS. A dialog
        // still shown after that is found and answered again on the next pass.
        while (IsWindow(search.found) && IsWindowVisible(search.found) &&
               GetTickCount() - start < DIALOG_GONE_MS)
            Sleep(WATCH_POLL_MS);
    }
}

// ---- HelperProcess

std::string waitForRecordedLine(const std::string& path, DWORD timeoutMs)
{
    // Unsigned subtraction of GetTickCount values keeps the timeout correct across the counter's
    // wrap.
    DWORD start = GetTickCount();
    for (;;) {
        std::string text;
        // FILE_SHARE_WRITE lets the file be read while the helper still has it open for appending.
        HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_EXISTING, 0, nullptr);
        if (file != INVALID_HANDLE_VALUE) {
            char chunk[1024];
            DWORD read = 0;
            // Stops once 65536 bytes are reached, so at most 65536 + 1023 bytes are read.
            while (text.size() < 65536 && ReadFile(file, chunk, sizeof chunk, &read, nullptr) && read > 0)
                text.append(chunk, read);
            CloseHandle(file);
        }
        // The helper writes the command line and its "\r\n" in separate writes, so a file without
        // the ending is read again after the poll interval. The whole file is returned, every
        // earlier line included.
        if (text.size() >= 2 && text.compare(text.size() - 2, 2, "\r\n") == 0)
            return text;
        if (GetTickCount() - start >= timeoutMs)
            return "";
        Sleep(WATCH_POLL_MS);
    }
}

HelperProcess::HelperProcess(const std::string& arguments)
{
    // The helper program must sit in the same folder as the test program.
    std::string program = programFolder() + "qn_check_helper.exe";
    std::string line = "\"" + program + "\" " + arguments;
    // CreateProcessA may modify its command line, so it gets a writable copy with a terminating
    // null.
    std::vector<char> command(line.begin(), line.end());
    command.push_back('\0');
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started = {};
    if (CreateProcessA(program.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                       nullptr, &startup, &started)) {
        // Only the process handle is kept. process_ stays null when the start fails.
        CloseHandle(started.hThread);
        process_ = started.hProcess;
    }
}

HelperProcess::~HelperProcess()
{
    if (!process_)
        return;
    // A holder otherwise sleeps out its lifetime, so it is ended by force. The wait of up to 10 s
    // lets it exit, and with it its open handles, before the next test.
    TerminateProcess(process_, 1);
    WaitForSingleObject(process_, 10000);
    CloseHandle(process_);
}

FileHeldElsewhere::FileHeldElsewhere(const std::string& path)
    : ready_(nullptr), helper_([&] {
          static LONG counter;
          char name[64];
          // Process id and counter give each holder its own event name.
          snprintf(name, sizeof name, "qn-check-hold-%lu-%ld", GetCurrentProcessId(),
                   InterlockedIncrement(&counter));
          ready_ = CreateEventA(nullptr, TRUE, FALSE, name);
          return std::string("hold \"") + path + "\" " + name;
      }())
{
    // True only when the helper started and signalled within HELPER_READY_MS. The event handle is
    // closed either way.
    held_ = helper_.ok() && WaitForSingleObject(ready_, HELPER_READY_MS) == WAIT_OBJECT_0;
    CloseHandle(ready_);
}

// ---- help control

std::string systemHelpControlPath()
{
    char folder[MAX_PATH];
    UINT length = GetSystemDirectoryA(folder, MAX_PATH);
    return std::string(folder, length) + "\\hhctrl.ocx";
}

std::string testHelpControl(const std::string& version)
{
    // For a version of 2 this gives hhctrl-2.ocx in the program folder.
    return programFolder() + "hhctrl-" + version + ".ocx";
}

void SystemHelpControlSwap::restoreLeftover()
{
    std::string path = systemHelpControlPath();
    std::string saved = path + SAVED_SUFFIX;
    // Moves a saved copy back over whatever file stands in its place. This undoes both the present
    // swap and one left by a run that ended early.
    if (GetFileAttributesA(saved.c_str()) != INVALID_FILE_ATTRIBUTES)
        MoveFileExA(saved.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING);
}

// Asks Wine to load hhctrl.ocx as the native file on disk, so that swapping that file has an
// effect.
HelpControlFromDisk::HelpControlFromDisk()
    : override_(HKEY_CURRENT_USER, "Software\\Wine\\DllOverrides", "hhctrl.ocx"),
      ok_(override_.setText("native"))
{
}

SystemHelpControlSwap::SystemHelpControlSwap(const std::string& replacement)
{
    // Without the override nothing is moved and ok_ keeps its initial value.
    if (!fromDisk_.ok())
        return;
    // Restoring first clears any saved copy, because the rename below does not replace an existing
    // file.
    restoreLeftover();
    std::string path = systemHelpControlPath();
    std::string saved = path + SAVED_SUFFIX;
    if (!MoveFileExA(path.c_str(), saved.c_str(), 0))
        return;
    // An empty replacement leaves the control missing altogether.
    ok_ = replacement.empty() || CopyFileA(replacement.c_str(), path.c_str(), FALSE);
}

SystemHelpControlSwap::~SystemHelpControlSwap()
{
    // Also puts the original back when the rename succeeded but the copy failed.
    restoreLeftover();
}

// ---- registry

SavedRegistryValue::SavedRegistryValue(HKEY root, const std::string& key, const std::string& value)
    : root_(root), key_(key), value_(value)
{
    HKEY opened;
    // A missing key leaves had_ false, so the destructor deletes the value rather than restoring
    // it.
    if (RegOpenKeyExA(root_, key_.c_str(), 0, KEY_READ, &opened) != ERROR_SUCCESS)
        return;
    DWORD size = 0;
    // The first query passes no buffer and only learns the type and size. The second reads the
    // data into a buffer of that size.
    if (RegQueryValueExA(opened, value_.c_str(), nullptr, &type_, nullptr, &size) == ERROR_SUCCESS) {
        data_.resize(size);
        had_ = RegQueryValueExA(opened, value_.c_str(), nullptr, &type_, data_.data(), &size) ==
               ERROR_SUCCESS;
    }
    RegCloseKey(opened);
}

SavedRegistryValue::~SavedRegistryValue()
{
    HKEY opened;
    if (RegOpenKeyExA(root_, key_.c_str(), 0, KEY_SET_VALUE, &opened) == ERROR_SUCCESS) {
        if (had_)
            RegSetValueExA(opened, value_.c_str(), 0, type_, data_.data(),
                           static_cast<DWORD>(data_.size()));
        else
            RegDeleteValueA(opened, value_.c_str());
        RegCloseKey(opened);
    }
    // set puts each new key at the front, so the deepest key is deleted first; RegDeleteKeyA
    // cannot delete a key that still has subkeys.
    for (const std::string& created : createdKeys_)
        RegDeleteKeyA(root_, created.c_str());
}

bool SavedRegistryValue::set(DWORD type, const void* data, DWORD size)
{
    // Creates missing keys one level at a time, so that exactly those are removed afterwards.
    size_t end = 0;
    // For A\B\C the prefixes are A, A\B and A\B\C. The last find returns npos, so that pass takes
    // the whole key and the loop then ends.
    while (end != std::string::npos) {
        end = key_.find('\\', end + 1);
        std::string part = key_.substr(0, end);
        HKEY opened;
        if (RegOpenKeyExA(root_, part.c_str(), 0, KEY_READ, &opened) == ERROR_SUCCESS) {
            RegCloseKey(opened);
            continue;
        }
        if (RegCreateKeyExA(root_, part.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &opened,
                            nullptr) != ERROR_SUCCESS)
            return false;
        RegCloseKey(opened);
        // Only keys this call created are recorded, so keys that already existed are left in place
        // afterwards.
        createdKeys_.insert(createdKeys_.begin(), part);
    }
    HKEY opened;
    if (RegOpenKeyExA(root_, key_.c_str(), 0, KEY_SET_VALUE, &opened) != ERROR_SUCCESS)
        return false;
    bool ok = RegSetValueExA(opened, value_.c_str(), 0, type, static_cast<const BYTE*>(data), size) ==
              ERROR_SUCCESS;
    RegCloseKey(opened);
    return ok;
}

bool SavedRegistryValue::setText(const std::string& text)
{
    // The size includes the terminating null, as REG_SZ data holds it.
    return set(REG_SZ, text.c_str(), static_cast<DWORD>(text.size() + 1));
}

// ---- initialisation files

namespace {
// The default passed to GetPrivateProfileStringA. Getting it back means the entry is absent, which
// an empty value could not show.
const char PROFILE_MISSING[] = "\x01(missing)";

// A bare initialisation file name is looked up in the Windows folder, so its existence is checked
// there.
std::string windowsFile(const std::string& file)
{
    char folder[MAX_PATH];
    UINT length = GetWindowsDirectoryA(folder, MAX_PATH);
    return std::string(folder, length) + "\\" + file;
}
}  // namespace

std::string readProfile(const std::string& file, const std::string& section, const std::string& key)
{
    char text[1024];
    // A missing entry reads as empty. Values longer than 1023 characters are cut.
    GetPrivateProfileStringA(section.c_str(), key.c_str(), "", text, sizeof text, file.c_str());
    return text;
}

SavedProfileEntry::SavedProfileEntry(const std::string& file, const std::string& section,
                                     const std::string& key)
    : file_(file), section_(section), key_(key)
{
    // Recorded so that the destructor deletes a file that only the test created.
    fileExisted_ = GetFileAttributesA(windowsFile(file_).c_str()) != INVALID_FILE_ATTRIBUTES;
    char text[1024];
    GetPrivateProfileStringA(section.c_str(), key.c_str(), PROFILE_MISSING, text, sizeof text,
                             file.c_str());
    had_ = lstrcmpA(text, PROFILE_MISSING) != 0;
    before_ = had_ ? text : "";
}

SavedProfileEntry::~SavedProfileEntry()
{
    // A null value deletes the entry that was absent before; otherwise the old text is written
    // back.
    WritePrivateProfileStringA(section_.c_str(), key_.c_str(), had_ ? before_.c_str() : nullptr,
                               file_.c_str());
    // Without the flush, the deletion below could be undone when the cached file is written out
    // later.
    WritePrivateProfileStringA(nullptr, nullptr, nullptr, file_.c_str());  // flush the cache
    if (!fileExisted_)
        DeleteFileA(windowsFile(file_).c_str());
}

bool SavedProfileEntry::set(const std::string& value)
{
    // An empty value removes the entry rather than storing an empty string.
    bool ok = WritePrivateProfileStringA(section_.c_str(), key_.c_str(),
                                         value.empty() ? nullptr : value.c_str(), file_.c_str());
    WritePrivateProfileStringA(nullptr, nullptr, nullptr, file_.c_str());
    return ok;
}
