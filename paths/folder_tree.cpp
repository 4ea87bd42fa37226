// Folder creation with missing parents, bounded below by the drive root or network share.
#include "path_helpers.h"

// One CreateDirectoryA with default security. Returns 0 on success, -1 on any failure (a folder
// that exists already among them).
static int createSingleFolder(const char* path)
{
    return CreateDirectoryA(path, nullptr) ? 0 : -1;
}

// Creates `path`, climbing to its parent only while creation fails and never cutting the text
// before `floor`; the missing folders are then created from the top down. Each cut is mended
// with a backslash. Returns 0 when `path` was created, -1 otherwise.
static int createFolderChain(char* path, const char* floor)
{
    if (createSingleFolder(path) == 0)
        return 0;
    char* cut = findLastSeparator(path);
    if (!cut || cut < floor)
        return -1;
    *cut = '\0';
    int parent = createFolderChain(path, floor);
    *cut = '\\';
    if (parent != 0)
        return -1;
    return createSingleFolder(path);
}

int createFolderTree(char* path)
{
    const char* floor = path;
    if (path[0] == '\\' && path[1] == '\\') {
        // Network path: nothing is created at or above "\\server\share".
        const char* serverEnd = findChar(path + 2, '\\');
        if (*serverEnd == '\0')
            return createSingleFolder(path);
        floor = findSeparator(serverEnd + 1);
    } else if (isDriveLetter(path[0]) && path[1] == ':') {
        floor = path + 2;
    }
    if (*floor == '\0')
        return createSingleFolder(path);
    return createFolderChain(path, floor);
}
