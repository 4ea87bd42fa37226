// The install-folder dialog (template 100): the proposed folder, typed or picked, then OK.
#include "install_folder_dialog.h"
#include <string.h>
#include "accept_destination.h"
#include "install_context.h"
#include "messages.h"
#include "path_helpers.h"
#include "product_name.h"
#include "resource.h"
#include "system_calls.h"

static const char SHELL32_NAME[] = "Shell32.dll";
static const char PRODUCT_FOLDER[] = "Quarno";
enum {
    SHELL_FOLDER_LIMIT = 248,  // a system or Windows folder this long counts as no library
    PICKER_FLAGS = BIF_RETURNONLYFSDIRS | BIF_RETURNFSANCESTORS,
};
static_assert(PICKER_FLAGS == 9, "the picker offers file-system folders only");
static_assert(sizeof PRODUCT_FOLDER - 1 == PICKED_PATH_SIZE - MAX_PATH - 1,
              "room for a separator and the product's folder after a picked path");

// Takes the length that GetSystemDirectory or GetWindowsDirectory gave. Returns true when the
// folder is known and shorter than 248 characters.
static bool isUsableShellFolder(UINT length)
{
    return length != 0 && length < SHELL_FOLDER_LIMIT;
}

// Loads "Shell32.dll" from `folder` by its full path. Returns the module, or nullptr.
static HMODULE loadShell32From(char* folder)
{
    char path[MAX_PATH];
    if (!appendSeparator(folder, MAX_PATH) || !joinPath(path, sizeof path, folder, SHELL32_NAME))
        return nullptr;
    return LoadLibraryA(path);
}

// Loads Shell32.dll from the system folder, or else from the Windows folder; a system folder that
// cannot be used rules out the Windows folder as well. Returns the module, or nullptr.
static HMODULE loadShell32()
{
    char folder[MAX_PATH];
    if (!isUsableShellFolder(GetSystemDirectoryA(folder, sizeof folder)))
        return nullptr;
    HMODULE module = loadShell32From(folder);
    if (module == nullptr && isUsableShellFolder(GetWindowsDirectoryA(folder, sizeof folder)))
        module = loadShell32From(folder);
    return module;
}

// Binds the three picker functions of Shell32.dll by name. The library stays loaded until the
// process ends. Returns true when all three were found.
static bool bindFolderPicker()
{
    if (installContext.shell32Module == nullptr)
        installContext.shell32Module = loadShell32();
    HMODULE shell32 = installContext.shell32Module;
    if (shell32 == nullptr)
        return false;
    installContext.browseForFolderFn =
        asSystemCall<BrowseForFolderFn>(findSystemCall(shell32, "SHBrowseForFolder"));
    installContext.getMallocFn = asSystemCall<GetMallocFn>(findSystemCall(shell32, "SHGetMalloc"));
    installContext.getPathFromIDListFn =
        asSystemCall<GetPathFromIDListFn>(findSystemCall(shell32, "SHGetPathFromIDList"));
    return installContext.browseForFolderFn != nullptr && installContext.getMallocFn != nullptr &&
           installContext.getPathFromIDListFn != nullptr;
}

// WM_INITDIALOG: picker (or no Browse button), caption, centred, the proposed folder in the
// field. Returns TRUE so that the focus goes to the first tab stop, the field.
static INT_PTR initInstallFolderDialog(HWND dialog)
{
    if (!bindFolderPicker())
        DestroyWindow(GetDlgItem(dialog, IDC_BROWSE));
    SetWindowTextA(dialog, installContext.caption);
    centerWindow(dialog);
    SetDlgItemTextA(dialog, IDC_FOLDER, installContext.defaultFolder);
    SendDlgItemMessageA(dialog, IDC_FOLDER, EM_LIMITTEXT, FOLDER_FIELD_LIMIT, 0);
    return TRUE;
}

// OK is offered only while the field holds text. `field` is the edit control that notified.
static void enableOkForField(HWND dialog, HWND field)
{
    LRESULT length = SendMessageA(field, EM_LINELENGTH, 0, 0);
    EnableWindow(GetDlgItem(dialog, IDOK), length != 0);
}

bool appendProductFolder(char* path, size_t size)
{
    const char* separator = findLastSeparator(path);
    if (separator != nullptr && startsWithProductName(separator + 1))
        return true;
    bool endsWithSeparator = isSeparator(*lastChar(path));
    if (strlen(path) + (endsWithSeparator ? 0 : 1) + sizeof PRODUCT_FOLDER > size)
        return false;
    appendSeparator(path, size);
    memcpy(path + strlen(path), PRODUCT_FOLDER, sizeof PRODUCT_FOLDER);
    return true;
}

// Browse: the shell's folder picker; a chosen file-system folder goes into the field with the
// product's folder proposed below it. Cancel or a failure leaves the field as it is, and so does
// a command that arrives although the picker could not be bound (its button was removed).
static void browseForInstallFolder(HWND dialog)
{
    if (installContext.browseForFolderFn == nullptr || installContext.getMallocFn == nullptr ||
        installContext.getPathFromIDListFn == nullptr)
        return;
    IMalloc* allocator = nullptr;
    if (FAILED(installContext.getMallocFn(&allocator)) || allocator == nullptr)
        return;
    char displayName[MAX_PATH];
    BROWSEINFOA request = {};
    request.hwndOwner = dialog;
    request.pidlRoot = nullptr;
    request.pszDisplayName = displayName;
    request.lpszTitle = composeMessage(IDS_PICKER_TITLE);
    request.ulFlags = PICKER_FLAGS;
    request.lpfn = browseCallback;
    request.lParam = 0;
    PIDLIST_ABSOLUTE item = installContext.browseForFolderFn(&request);
    if (item != nullptr) {
        char path[PICKED_PATH_SIZE];
        if (installContext.getPathFromIDListFn(item, path) && appendProductFolder(path, sizeof path))
            SetDlgItemTextA(dialog, IDC_FOLDER, path);
        allocator->Free(item);
    }
    allocator->Release();
}

// WM_COMMAND: the control's id is the low word of wParam. Returns TRUE for the dialog's own
// controls (OK: acceptDestination's answer), FALSE for anything else.
static INT_PTR onInstallFolderCommand(HWND dialog, WPARAM wParam, LPARAM lParam)
{
    switch (LOWORD(wParam)) {
    case IDOK:
        return acceptDestination(dialog);
    case IDCANCEL:  // also Esc and the close box
        cancelDestination(dialog);
        return TRUE;
    case IDC_FOLDER:
        enableOkForField(dialog, reinterpret_cast<HWND>(lParam));
        return TRUE;
    case IDC_BROWSE:
        browseForInstallFolder(dialog);
        return TRUE;
    default:
        return FALSE;
    }
}

INT_PTR CALLBACK installFolderDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_INITDIALOG:
        return initInstallFolderDialog(dialog);
    case WM_COMMAND:
        return onInstallFolderCommand(dialog, wParam, lParam);
    default:
        return FALSE;
    }
}

int CALLBACK browseCallback(HWND window, UINT message, LPARAM lParam, LPARAM data)
{
    if (message == BFFM_INITIALIZED)
        centerWindow(window);
    return 0;
}
