// The Fastmenu tray program: its window handle as recorded in the registry, and the request to close.
#include <windows.h>
#include "environment_checks.h"
#include "system_calls.h"

static const char FASTMENU_ATOM[] = "Quarno Fastmenu Active";
static const char FASTMENU_KEY[] = "Software\\Mirvane\\Quarno\\Quarno";
static const char FASTMENU_VALUE[] = "Fastmenu Window Handle";

enum {
    FASTMENU_TEXT_SIZE = 32,       // the decimal handle: at most 31 bytes and the terminator
    FASTMENU_CLOSE_COMMAND = 3,    // WM_COMMAND id on which the tray program closes
    FASTMENU_REPLY_LIMIT_MS = 5000, // how long a tray program that does not answer is waited for
};

// Takes a text. Returns its decimal value as atoi reads it: leading white space and one sign are
// accepted, the digits up to the first other character count, no digits give 0. The value wraps
// at 32 bits rather than overflowing, so a very long number gives some handle, never a fault.
static DWORD parseDecimal(const char* text)
{
    while (*text == ' ' || (*text >= '\t' && *text <= '\r'))
        ++text;
    bool negative = *text == '-';
    if (*text == '-' || *text == '+')
        ++text;
    DWORD value = 0;
    for (; *text >= '0' && *text <= '9'; ++text)
        value = value * 10 + static_cast<DWORD>(*text - '0');
    return negative ? 0u - value : value;
}

HWND readFastmenuWindow()
{
    char text[FASTMENU_TEXT_SIZE] = "";
    HKEY key;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, FASTMENU_KEY, 0, KEY_READ, &key) == ERROR_SUCCESS) {
        // At most 31 bytes, so that a terminator always fits after what was read; a longer
        // value fails to read and leaves the text empty.
        DWORD size = sizeof text - 1;
        if (RegQueryValueExA(key, FASTMENU_VALUE, nullptr, nullptr, reinterpret_cast<BYTE*>(text),
                             &size) == ERROR_SUCCESS)
            text[size] = '\0';
        else
            text[0] = '\0';
        RegCloseKey(key);
    }
    return reinterpret_cast<HWND>(static_cast<ULONG_PTR>(parseDecimal(text)));
}

typedef HWND(WINAPI* GetAncestorFn)(HWND window, UINT flags);

// Takes a handle read from the registry. Returns true when it names a live top-level window; a
// stale value may name no window at all, a child window or a message-only window of some other
// program. Windows 95 and NT 4.0 lack GetAncestor, and message-only windows too: there a window
// without the child style is a top-level one.
static bool isTopLevelWindow(HWND window)
{
    if (!window || !IsWindow(window))
        return false;
    auto getAncestor = asSystemCall<GetAncestorFn>(findImportedCall("user32.dll", "GetAncestor"));
    if (getAncestor != nullptr)
        return getAncestor(window, GA_PARENT) == GetDesktopWindow();
    return (GetWindowLongA(window, GWL_STYLE) & WS_CHILD) == 0;
}

void closeFastmenu()
{
    if (!GlobalFindAtomA(FASTMENU_ATOM))
        return;
    HWND window = readFastmenuWindow();
    if (!isTopLevelWindow(window))
        return;
    // A live tray program handles the command before the setup goes on; one that hangs is
    // given up on after the limit instead of holding the setup with nothing on the screen.
    DWORD_PTR reply;
    SendMessageTimeoutA(window, WM_COMMAND, FASTMENU_CLOSE_COMMAND, 0,
                        SMTO_ABORTIFHUNG | SMTO_NORMAL, FASTMENU_REPLY_LIMIT_MS, &reply);
}
