// The install-folder dialog (template 100): the proposed folder, typed or picked, then OK.
#pragma once
#include <windows.h>
#include <stddef.h>

enum {
    // A picked path (at most 259 characters), a separator and the product's folder name.
    PICKED_PATH_SIZE = MAX_PATH + 1 + 6,
    FOLDER_FIELD_LIMIT = 259,  // characters the folder field takes by typing
};

// Dialog procedure of dialog 100. WM_INITDIALOG binds the folder picker, fills the field with the
// proposed folder and returns TRUE (the focus goes to the field); WM_COMMAND runs OK, Cancel, the
// field's notifications and Browse and returns TRUE (OK returns what acceptDestination returns).
// Returns FALSE for every other message. The dialog ends with 1, 1006 or 0.
INT_PTR CALLBACK installFolderDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);

// The folder picker's callback: centres the picker when it reports BFFM_INITIALIZED. Returns 0.
int CALLBACK browseCallback(HWND window, UINT message, LPARAM lParam, LPARAM data);

// Takes a picked folder's path in a buffer of `size` bytes. A folder whose own name begins with
// the product's name is kept; any other gets "Quarno" appended as a subfolder (a drive root
// without a doubled separator). Returns true; false with the path unchanged when the result
// would not fit.
bool appendProductFolder(char* path, size_t size);
