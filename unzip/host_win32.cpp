// The engine's Win32 host: the classic file calls, the notify window and the engine's error box.
#include "host_win32.h"

#include <string.h>
#include <windows.h>

#include "engine_messages.h"
#include "pending_messages.h"
#include "system_calls.h"

HostFile Win32Host::openArchive(const char *path)
{
    if (heldArchive != HOST_NO_FILE) {
        HostFile held = heldArchive;
        heldArchive = HOST_NO_FILE;
        SetFilePointer(reinterpret_cast<HANDLE>(held), 0, nullptr, FILE_BEGIN);
        return held;
    }
    HFILE file = _lopen(path, OF_READ | OF_SHARE_DENY_WRITE);
    return file == HFILE_ERROR ? HOST_NO_FILE : static_cast<HostFile>(file);
}

long Win32Host::readFile(HostFile file, void *buffer, unsigned count)
{
    UINT n = _lread(static_cast<HFILE>(file), buffer, count);
    return n == static_cast<UINT>(HFILE_ERROR) ? -1 : static_cast<long>(n);
}

long Win32Host::seekFile(HostFile file, long offset, int origin)
{
    LONG pos = _llseek(static_cast<HFILE>(file), offset, origin == 0 ? FILE_BEGIN : FILE_CURRENT);
    return pos == HFILE_ERROR ? -1 : pos;
}

bool Win32Host::closeFile(HostFile file)
{
    long size = -1;
    bool isMember = file == openMember && openMember != HOST_NO_FILE;
    if (isMember) {
        if (memberEvent)
            size = static_cast<long>(GetFileSize(reinterpret_cast<HANDLE>(file), nullptr));
        openMember = HOST_NO_FILE;
    }
    bool closed = _lclose(static_cast<HFILE>(file)) != HFILE_ERROR;
    if (isMember && closed && memberEvent)
        memberEvent(openMemberPath, size);
    return closed;
}

HostFile Win32Host::createFile(const char *path)
{
    HFILE file = _lcreat(path, 0);
    if (file == HFILE_ERROR)
        return HOST_NO_FILE;
    size_t length = strlen(path);
    if (length < sizeof openMemberPath) {  // the engine's paths fit; a longer one goes untold
        memcpy(openMemberPath, path, length + 1);
        openMember = static_cast<HostFile>(file);
    }
    return static_cast<HostFile>(file);
}

long Win32Host::writeFile(HostFile file, const void *buffer, unsigned count)
{
    UINT n = _lwrite(static_cast<HFILE>(file), static_cast<LPCCH>(buffer), count);
    return n == static_cast<UINT>(HFILE_ERROR) ? -1 : static_cast<long>(n);
}

void Win32Host::deleteFile(const char *path)
{
    if (DeleteFileA(path) && memberEvent)
        memberEvent(path, -1);
}

// The DOS date and time are local time; only the last-write time is set. Failures pass.
void Win32Host::setFileTime(HostFile file, uint16_t dosDate, uint16_t dosTime)
{
    FILETIME local, utc;
    if (!DosDateTimeToFileTime(dosDate, dosTime, &local) || !LocalFileTimeToFileTime(&local, &utc))
        return;
    // An HFILE of the _lopen family is the file's Win32 handle.
    HANDLE handle = reinterpret_cast<HANDLE>(static_cast<INT_PTR>(file));
    SetFileTime(handle, nullptr, nullptr, &utc);
}

void Win32Host::oemToAnsi(char *text)
{
    OemToCharA(text, text);
}

void Win32Host::ansiToOem(char *text)
{
    CharToOemA(text, text);
}

bool Win32Host::isLeadByte(unsigned char code, CodePage page)
{
    if (page == CODE_PAGE_OEM)
        return IsDBCSLeadByteEx(GetOEMCP(), code) != FALSE;
    return IsDBCSLeadByte(code) != FALSE;
}

const char *Win32Host::messageText(int id)
{
    lastMessageId = id;
    const char *text = composeText ? composeText(id) : engineMessageText(id);
    return text ? text : "";
}

long Win32Host::notify(void *window, unsigned message, uintptr_t wParam, const char *text)
{
    return static_cast<long>(SendMessageA(static_cast<HWND>(window), message,
                                          static_cast<WPARAM>(wParam),
                                          reinterpret_cast<LPARAM>(text)));
}

static unsigned systemTickCount()
{
    return GetTickCount();
}

// Each look for messages costs a request to the window system, and under Wine also hands what
// the thread drew since its last look to the display; within a member, the reports come faster
// than a person sees or clicks. A click still waiting at the member's end is taken before the
// next member's file is created.
int Win32Host::pumpMessages(bool memberStart)
{
    unsigned (*now)() = tickCount ? tickCount : systemTickCount;
    if (memberStart || lookIntervalMs == 0 || now() - lastLook >= lookIntervalMs) {
        dispatchPendingMessages(KEYS_TRANSLATED);
        lastLook = now();  // after the look: a confirmation box may have stood meanwhile
    }
    return cancelFlag && *cancelFlag ? 1 : 0;
}

void Win32Host::showError(void *window, const char *text)
{
    if (errorBox)
        errorBox(window, lastMessageId, text);
    else
        MessageBoxA(static_cast<HWND>(window), text, nullptr, MB_ICONERROR | MB_OK);
    lastMessageId = 0;  // a later fixed text is no message of the table
}

void *Win32Host::allocate(size_t size)
{
    return HeapAlloc(GetProcessHeap(), 0, size);
}

void Win32Host::release(void *block)
{
    HeapFree(GetProcessHeap(), 0, block);
}

void Win32Host::writeDiagnostic(const char *text)
{
    HANDLE output = GetStdHandle(STD_ERROR_HANDLE);
    if (output == nullptr || output == INVALID_HANDLE_VALUE)
        return;  // a GUI program started without one
    DWORD written;
    WriteFile(output, text, static_cast<DWORD>(strlen(text)), &written, nullptr);
}

typedef BOOL(WINAPI *IsProcessorFeaturePresentFn)(DWORD feature);

// Asked of the system by name: Windows 95 lacks the call, and the systems that have it but
// predate SSE2 answer false for it, as they do where they do not save the registers.
bool Win32Host::vectorRegistersKept()
{
    auto isPresent = asSystemCall<IsProcessorFeaturePresentFn>(
        findImportedCall("kernel32.dll", "IsProcessorFeaturePresent"));
    return isPresent != nullptr && isPresent(PF_XMMI64_INSTRUCTIONS_AVAILABLE) != FALSE;
}
