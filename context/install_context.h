// The install context: the one process-wide record of install state that the setup's parts share.
#pragma once
#include <windows.h>
#include <shlobj.h>
#include "product.h"

// Folder-picker functions of Shell32.dll, bound by name when the install-folder dialog opens.
typedef PIDLIST_ABSOLUTE(WINAPI* BrowseForFolderFn)(LPBROWSEINFOA info);
typedef HRESULT(WINAPI* GetMallocFn)(IMalloc** allocator);
typedef BOOL(WINAPI* GetPathFromIDListFn)(PCIDLIST_ABSOLUTE item, LPSTR path);

struct InstallContext {
    // identity and presentation
    HINSTANCE instance;              // the program's module: source of every resource
    char caption[QN_CAPTION_SIZE];   // "Quarno Setup" (string 1021): title of boxes and dialogs
    HCURSOR currentCursor;           // the cursor the setup shows
    HCURSOR savedCursor;             // the cursor replaced by the hourglass
    HWND progressDialog;             // dialog 300 while it exists

    // folders and command line
    char sourceDir[MAX_PATH];        // folder of the setup program, with its trailing separator
    char argv0Path[MAX_PATH];        // text after "-argv0", at most 259 characters
    char defaultFolder[MAX_PATH];    // folder proposed in the install-folder dialog
    char destFolder[MAX_PATH];       // accepted install folder, at most 246 characters
    char destDir[MAX_PATH];          // destFolder with a trailing backslash, at most 247

    // stamps and find data
    FILETIME setupStamp;             // last-write time of the setup program's file
    FILETIME copyStamp;              // last-write time of the extracted main executable
    WIN32_FIND_DATAA lastFound;      // scratch record of the most recent existence test
    WIN32_FIND_DATAA exeFound;       // find data of the extracted main executable

    // progress and cancel
    DWORD progressTotalKB;           // bytes while measuring, kilobytes afterwards
    DWORD bytesCopied;               // bytes of distribution files copied so far
    DWORD lastMeterBytes;            // bytesCopied at the last meter update of the copy
    DWORD archiveTicks;              // last extraction progress (archive bytes / 10240)
    BOOL cancelRequested;            // set once the user confirms Cancel; never cleared

    // embedded stub library
    DWORD stubSize;                  // size of the stub library resource
    const BYTE* stubBytes;           // its bytes as the resource is mapped
    BOOL stubIsCurrent;              // the installed stub library already has this version

    // folder-picker bindings
    HMODULE shell32Module;           // Shell32.dll, never released
    BrowseForFolderFn browseForFolderFn;
    GetMallocFn getMallocFn;
    GetPathFromIDListFn getPathFromIDListFn;
};

// The single instance, with its initial values from the program's start.
extern InstallContext installContext;
