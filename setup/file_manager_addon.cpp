// The product's File Manager add-on: removed from winfile.ini and unloaded before the install.
#include <windows.h>
#include "environment_checks.h"
#include "install_context.h"
#include "messages.h"
#include "path_helpers.h"
#include "resource.h"
#include "run_record.h"

static const char ADDON_FILE[] = "winfile.ini";
static const char ADDON_SECTION[] = "AddOns";
static const char ADDON_KEY[] = "Quarno";
static const char FILE_MANAGER_CLASS[] = "WFS_Frame";
static const char LIBRARY_EXTENSION[] = ".dll";  // what LoadLibrary adds to a name without one

enum {
    FM_RELOAD_EXTENSIONS = 1543,   // WM_USER + 519 of the File Manager's extension interface
    ADDON_RELEASE_LIMIT_MS = 2000, // how long the File Manager may take to let the library go
    ADDON_ENTRY_SIZE = MAX_PATH + 1, // one byte more than a path, to tell a path from a longer text
};

// True for a name in the device namespace ("\\.\", "\\?\" or "\??\", either separator): no
// add-on the File Manager loads by a profile entry, and opening one could reach any device or pipe.
static bool isDeviceName(const char* entry)
{
    if (!isSeparator(entry[0]))
        return false;
    if (isSeparator(entry[1]) && (entry[2] == '.' || entry[2] == '?') && isSeparator(entry[3]))
        return true;
    return entry[1] == '?' && entry[2] == '?' && isSeparator(entry[3]);
}

// Takes the add-on entry's text and a MAX_PATH buffer. Returns true with the file to wait for in
// `path` when the library may still be held: it exists, or it cannot be looked at. Returns false
// when nothing is there that the File Manager could hold: no such file, a folder, a text too
// long for a path, or a device name, which is never looked at. A bare name is looked for along
// the search path, with ".dll" added when it has no extension, as LoadLibrary looks for it.
static bool findAddonLibrary(const char* entry, char* path)
{
    if (isDeviceName(entry))
        return false;
    bool bareName = !findSeparator(entry)[0] && !findChar(entry, ':')[0];
    if (bareName) {
        DWORD length = SearchPathA(nullptr, entry, LIBRARY_EXTENSION, MAX_PATH, path, nullptr);
        if (length == 0 || length >= MAX_PATH)
            return false;
    } else if (!joinPath(path, MAX_PATH, entry, "")) {
        return false;
    }
    DWORD attributes = GetFileAttributesA(path);
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        DWORD error = GetLastError();
        // Only a plain absence counts as released; a file that cannot be looked at may be held.
        return error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND &&
               error != ERROR_INVALID_NAME;
    }
    return !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool unloadFileManagerExtension()
{
    char entry[ADDON_ENTRY_SIZE];
    GetPrivateProfileStringA(ADDON_SECTION, ADDON_KEY, "", entry, sizeof entry, ADDON_FILE);
    if (!entry[0])
        return true;
    HWND fileManager = FindWindowA(FILE_MANAGER_CLASS, nullptr);
    if (!fileManager)
        return true;

    // The entry goes for good: a File Manager that reloads must not load the old add-on again.
    WritePrivateProfileStringA(ADDON_SECTION, ADDON_KEY, nullptr, ADDON_FILE);
    PostMessageA(fileManager, FM_RELOAD_EXTENSIONS, 0, 0);

    char library[MAX_PATH];
    if (!findAddonLibrary(entry, library))
        return true;
    if (waitForExclusiveOpen(library, ADDON_RELEASE_LIMIT_MS))
        return true;
    showBox(nullptr, IDS_FM_EXT_LOCKED, composeMessage(IDS_FM_EXT_LOCKED), installContext.caption,
            MB_ICONERROR);
    return false;
}
