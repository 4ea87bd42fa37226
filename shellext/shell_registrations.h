// Removing the product's COM class keys and shell-handler keys from HKEY_CLASSES_ROOT.
#pragma once
#include <windows.h>

enum {
    // Room for a key path below the root, terminator included: the size of every path buffer of
    // the setup, and longer than any ANSI path that Wine's registry calls take by name.
    REGKEY_PATH_SIZE = MAX_PATH,
};

// Deletes root\path with every key below it, children before parents. Returns ERROR_SUCCESS (0)
// when all of it is gone, otherwise the code of the first step that failed: the open of root\path
// (ERROR_FILE_NOT_FOUND when it is absent; nothing is deleted), a child's deletion (the key and
// its children after that one stay), or the key's own deletion. A child whose path would not fit
// REGKEY_PATH_SIZE is skipped with its subtree, its later siblings are still deleted, and the
// result is ERROR_FILENAME_EXCED_RANGE with the key itself left in place.
LONG deleteKeyTree(HKEY root, const char* path);

// Deletes the product's eight class keys and eight shell-handler keys under HKEY_CLASSES_ROOT,
// in their fixed order, ignoring each result. Returns 1.
int removeShellRegistrations();
