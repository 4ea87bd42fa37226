// Checks made before a folder is chosen: Windows version, help viewer, rights, running programs.
#pragma once
#include <windows.h>

// Asks the platform for its version. Returns true when it is accepted (Windows 95, 98, Me,
// Windows NT 4.0 and later, any other platform id); false after showing the composed message
// 1052 owned by `owner` when the version cannot be read, is Win32s or Windows NT 3.x.
bool checkWindowsVersion(HWND owner);

// Reads the version of the system folder's "hhctrl.ocx". Returns true when it is 4.72.7325 or
// later (the revision does not count); false after running dialog 400 modally, whatever the user
// did in it, when the control is missing, has no version information or is older.
bool checkHelpViewer();

// Dialog procedure of dialog 400 (the help-viewer notice): OK ends it with 1, Esc with 2, Web
// opens the help-viewer page and keeps it open. Returns FALSE for every message.
INT_PTR CALLBACK helpViewerDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);

// Probes HKEY_CLASSES_ROOT\CLSID. Returns true when it can be read but not written (the user may
// not register the product's classes); false when it can be written or cannot even be read.
// Shows nothing; the probe leaves no key or value behind.
bool lacksAdminRights();

// Takes a root key, the name of a subkey below it and the name of a probe key below that. Returns
// true when a value could be written to and deleted from the existing probe key, or the missing
// probe key could be created and deleted; false otherwise. Leaves no trace when it succeeds.
bool canWriteUnderKey(HKEY root, const char* subkey, const char* probeKey);

// Returns true once no top-level window of the product's classes is open; false when the user
// chose Cancel in message 1025 (Retry tests again).
bool checkRunningProduct();

// Returns true once no top-level window titled with string 1022 is open; false when the user
// chose Cancel in message 1026 (Retry tests again).
bool checkRunningSelfExtractor();

// Returns the Fastmenu tray program's window handle as its decimal registry value gives it, or
// nullptr when the key or value is missing or holds no digits. The handle is not checked here.
HWND readFastmenuWindow();

// When the tray program's atom exists and its recorded handle names a live top-level window, sends
// that window WM_COMMAND 3 and waits for it at most a few seconds (a hung window is given up on).
// No result.
void closeFastmenu();

// Removes the product's File Manager add-on entry while the File Manager runs, asks it to reload
// its extensions and waits up to 2000 ms for the add-on library to be released. Returns true when
// the setup may go on (no entry, no File Manager, library released or missing); false after
// showing the composed message 1044.
bool unloadFileManagerExtension();
