// The administrator check: may the user write below HKEY_CLASSES_ROOT\CLSID?
#include <windows.h>
#include "environment_checks.h"

static const char CLASSES_KEY[] = "CLSID";
static const char PROBE_KEY[] = "{00000000-0000-0000-0000-000000000000}";
static const char PROBE_VALUE[] = "X13D5SY3FG7QN";
static const char PROBE_TEXT[] = "0";
static const REGSAM PROBE_ACCESS = KEY_READ | KEY_SET_VALUE | KEY_CREATE_SUB_KEY;  // 0x2001F

// True on Windows 95, 98 and Me, where every user may write everywhere in the registry.
static bool registryUnprotected()
{
    OSVERSIONINFOA version;
    version.dwOSVersionInfoSize = sizeof version;
    return GetVersionExA(&version) && version.dwPlatformId == VER_PLATFORM_WIN32_WINDOWS;
}

bool lacksAdminRights()
{
    if (registryUnprotected())
        return false;  // nothing to probe, and nothing is written to find that out
    HKEY classes;
    if (RegOpenKeyExA(HKEY_CLASSES_ROOT, CLASSES_KEY, 0, KEY_READ, &classes) != ERROR_SUCCESS)
        return false;  // nothing to probe: the setup does not refuse
    RegCloseKey(classes);
    return !canWriteUnderKey(HKEY_CLASSES_ROOT, CLASSES_KEY, PROBE_KEY);
}

// Takes an open probe key. Returns true when the probe value could be written and deleted.
static bool probeExistingKey(HKEY probe)
{
    if (RegSetValueExA(probe, PROBE_VALUE, 0, REG_SZ, reinterpret_cast<const BYTE*>(PROBE_TEXT),
                       sizeof PROBE_TEXT) != ERROR_SUCCESS)
        return false;
    return RegDeleteValueA(probe, PROBE_VALUE) == ERROR_SUCCESS;
}

// Takes the open parent key and the probe key's name. Returns true when the probe key could be
// created and deleted again. A key that turns up as existing at creation was not made here and
// is never deleted: the probe only removes what it created.
static bool probeNewKey(HKEY parent, const char* probeKey)
{
    HKEY probe;
    DWORD disposition = 0;
    if (RegCreateKeyExA(parent, probeKey, 0, nullptr, REG_OPTION_NON_VOLATILE, PROBE_ACCESS,
                        nullptr, &probe, &disposition) != ERROR_SUCCESS)
        return false;
    RegCloseKey(probe);
    if (disposition != REG_CREATED_NEW_KEY)
        return false;
    return RegDeleteKeyA(parent, probeKey) == ERROR_SUCCESS;
}

bool canWriteUnderKey(HKEY root, const char* subkey, const char* probeKey)
{
    HKEY parent;
    if (RegOpenKeyExA(root, subkey, 0, PROBE_ACCESS, &parent) != ERROR_SUCCESS)
        return false;
    bool writable;
    HKEY probe;
    if (RegOpenKeyExA(parent, probeKey, 0, PROBE_ACCESS, &probe) == ERROR_SUCCESS) {
        writable = probeExistingKey(probe);
        RegCloseKey(probe);
    } else {
        writable = probeNewKey(parent, probeKey);
    }
    RegCloseKey(parent);
    return writable;
}
