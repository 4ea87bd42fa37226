// Removing the product's COM class keys and shell-handler keys from HKEY_CLASSES_ROOT.
#include "shell_registrations.h"
#include "path_helpers.h"

// The product's class ids, deleted first and in this order; the first is the class that the
// stub library serves.
static const char* const productClassIds[] = {
    "{4b2f6a14-9d37-11ce-85e2-7c1a3f09b6d4}",
    "{4b2f6a15-9d37-11ce-85e2-7c1a3f09b6d4}",
    "{4b2f6a16-9d37-11ce-85e2-7c1a3f09b6d4}",
    "{4b2f6a17-9d37-11ce-85e2-7c1a3f09b6d4}",
    "{4b2f6a10-9d37-11ce-85e2-7c1a3f09b6d4}",
    "{4b2f6a11-9d37-11ce-85e2-7c1a3f09b6d4}",
    "{4b2f6a12-9d37-11ce-85e2-7c1a3f09b6d4}",
    "{4b2f6a13-9d37-11ce-85e2-7c1a3f09b6d4}",
};

// The shell-handler keys that point at those classes, deleted after them, in this order.
static const char* const productHandlerKeys[] = {
    "Quarno\\shellex\\DropHandler",
    "Directory\\shellex\\DragDropHandlers\\Quarno",
    "Drive\\shellex\\DragDropHandlers\\Quarno",
    "Folder\\shellex\\DragDropHandlers\\Quarno",
    "*\\shellex\\ContextMenuHandlers\\Quarno",
    "Folder\\shellex\\ContextMenuHandlers\\Quarno",
    "Directory\\shellex\\ContextMenuHandlers\\Quarno",
    ".ZIP\\ShellEx\\{00021500-0000-0000-c000-000000000046}",   // IQueryInfo: the info tip
};

static const char CLASS_KEY_PREFIX[] = "CLSID\\";
enum {
    SUBKEY_NAME_SIZE = 512,   // a key name has at most 255 characters
};

// Writes `parent`\`child` into `output` (REGKEY_PATH_SIZE bytes). Returns false when it would
// not fit.
static bool joinKeyPath(char* output, const char* parent, const char* child)
{
    return joinPath(output, REGKEY_PATH_SIZE, parent, "\\") &&
           joinPath(output, REGKEY_PATH_SIZE, output, child);
}

// Each key is opened by its full path from `root`; the parent stays open while its children go.
LONG deleteKeyTree(HKEY root, const char* path)
{
    HKEY key;
    LONG result = RegOpenKeyExA(root, path, 0, KEY_ALL_ACCESS, &key);
    if (result != ERROR_SUCCESS)
        return result;
    DWORD index = 0;                  // children before it were skipped: their paths do not fit
    LONG skipped = ERROR_SUCCESS;
    for (;;) {
        char name[SUBKEY_NAME_SIZE];
        if (RegEnumKeyA(key, index, name, sizeof name) != ERROR_SUCCESS) {
            result = skipped != ERROR_SUCCESS ? skipped : RegDeleteKeyA(root, path);
            break;
        }
        char childPath[REGKEY_PATH_SIZE];
        if (!joinKeyPath(childPath, path, name)) {
            skipped = ERROR_FILENAME_EXCED_RANGE;
            index++;
            continue;
        }
        result = deleteKeyTree(root, childPath);
        if (result != ERROR_SUCCESS)
            break;
    }
    RegCloseKey(key);
    return result;
}

// Results are ignored: a key that is absent or cannot go stays, and the next one is tried.
int removeShellRegistrations()
{
    for (const char* classId : productClassIds) {
        char path[REGKEY_PATH_SIZE];
        if (joinPath(path, sizeof path, CLASS_KEY_PREFIX, classId))
            deleteKeyTree(HKEY_CLASSES_ROOT, path);
    }
    for (const char* handlerKey : productHandlerKeys)
        deleteKeyTree(HKEY_CLASSES_ROOT, handlerKey);
    return 1;
}
