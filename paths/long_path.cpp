// Long path forms: every short (8.3) component of a path replaced by the name found on disk.
#include "path_helpers.h"
#include <string.h>

// Length of the root prefix that is copied unchanged: "C:\" 3, "C:" 2, "\\server\share\" up to
// and with the separator after the share, a network path without one whole, anything else 0.
static size_t rootPrefixLength(const char* path)
{
    if (isDriveLetter(path[0]) && path[1] == ':')
        return isSeparator(path[2]) ? 3 : 2;
    if (isSeparator(path[0]) && path[1] == path[0]) {
        const char* serverEnd = findSeparator(path + 2);
        if (*serverEnd) {
            const char* shareEnd = findSeparator(serverEnd + 1);
            if (*shareEnd)
                return static_cast<size_t>(shareEnd - path) + 1;
        }
        return strlen(path);
    }
    return 0;
}

// Appends `name` and, when `separator` is set, a backslash to `output` (holding `*length` of at
// most `limit` characters). Returns false, output unchanged, when the result would exceed `limit`.
static bool appendName(char* output, size_t* length, size_t limit, const char* name, bool separator)
{
    size_t nameLength = strlen(name);
    size_t added = nameLength + (separator ? 1 : 0);
    if (added > limit - *length)
        return false;
    memcpy(output + *length, name, nameLength);
    if (separator)
        output[*length + nameLength] = '\\';
    *length += added;
    output[*length] = '\0';
    return true;
}

int expandLongPath(const char* path, char* output, int limit)
{
    if (limit < 0)
        return 0;
    const size_t room = static_cast<size_t>(limit);
    memset(output, 0, room + 1);
    char prefix[MAX_PATH] = "";

    size_t start = rootPrefixLength(path);
    if (start > room)
        return 0;
    memcpy(output, path, start);
    size_t length = start;

    WIN32_FIND_DATAA found;
    for (const char* separator = findSeparator(path + start); *separator;
         separator = findSeparator(separator + 1)) {
        size_t folderLength = static_cast<size_t>(separator - path);
        if (folderLength >= sizeof prefix)
            return 0;
        memcpy(prefix, path, folderLength);
        prefix[folderLength] = '\0';
        if (!fileExists(prefix, &found) || !appendName(output, &length, room, found.cFileName, true))
            return 0;
        start = folderLength + 1;
    }

    const char* last = path + start;
    const char* taken = last;
    if (*findChar(last, '*') == '\0' && *findChar(last, '?') == '\0') {
        if (!fileExists(path, &found))
            return 0;
        taken = strcmp(found.cFileName, ".") == 0 ? "" : found.cFileName;
    }
    if (!appendName(output, &length, room, taken, false))
        return 0;
    return static_cast<int>(length);
}

char* expandLongPathInPlace(char* path)
{
    char longForm[MAX_PATH];
    if (expandLongPath(path, longForm, MAX_PATH - 1) > 0)
        memcpy(path, longForm, strlen(longForm) + 1);
    return path;
}
