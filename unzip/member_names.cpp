// Member names: the filter, the output path and the rules a name must meet to be created.
#include "format_text.h"
#include <cstring>

#include "engine_internal.h"

static bool isSeparator(char c)
{
    return c == '/' || c == '\\';
}

static char lowerAscii(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Compares two texts without regard to (ASCII) case; true when equal.
static bool equalNoCase(const char *a, const char *b)
{
    for (; *a && lowerAscii(*a) == lowerAscii(*b); a++, b++) {
    }
    return lowerAscii(*a) == lowerAscii(*b);
}

// Answers non-zero when the member is on the request's filter list (or there is none). Turns
// the backslashes of memberName into slashes, as the list writes names. A name too long to hold
// matches nothing.
int matchesFilter()
{
    ExtractState &s = extractState;
    if (!s.request->nameFilter)
        return 1;
    if (s.nameTooLong)
        return 0;
    for (const FilterNode *node = s.request->nameFilter; node; node = node->next) {
        for (char *p = s.memberName; *p; p++)
            if (*p == '\\')
                *p = '/';
        if (equalNoCase(node->name, s.memberName))
            return 1;
    }
    return 0;
}

// The part of text after its last slash or backslash at the second or a later position; the
// whole text when there is none.
const char *baseName(const char *text)
{
    const char *base = text;
    for (const char *p = text + (*text ? 1 : 0); *p; p++)
        if (isSeparator(*p))
            base = p + 1;
    return base;
}

// True when length bytes of name would name a file (or folder) inside its folder: not empty,
// not "." or "..", no ':' (drive, alternate stream) and no control character, not empty once the
// trailing dots and blanks that Windows strips are gone, and not a DOS device name (with or
// without an extension, in any case).
bool isSafeComponent(const char *name, size_t length)
{
    for (size_t i = 0; i < length; i++) {
        unsigned char c = static_cast<unsigned char>(name[i]);
        if (c == ':' || c < 32)
            return false;
    }
    size_t end = length;
    while (end > 0 && (name[end - 1] == '.' || name[end - 1] == ' '))
        end--;
    if (end == 0)
        return false;

    size_t stem = 0;
    while (stem < end && name[stem] != '.')
        stem++;
    while (stem > 0 && name[stem - 1] == ' ')
        stem--;
    char word[5] = {};
    if (stem < 3 || stem > 4)
        return true;
    for (size_t i = 0; i < stem; i++)
        word[i] = lowerAscii(name[i]);
    static const char *const devices[] = {"con", "prn", "aux", "nul"};
    if (stem == 3) {
        for (const char *device : devices)
            if (memcmp(word, device, 3) == 0)
                return false;
        return true;
    }
    bool numbered = (memcmp(word, "com", 3) == 0 || memcmp(word, "lpt", 3) == 0);
    return !(numbered && word[3] >= '1' && word[3] <= '9');
}

// True when every component of path (separated by slashes or backslashes) is safe.
static bool isSafePath(const char *path)
{
    const char *start = path;
    for (const char *p = path;; p++) {
        if (*p == '\0' || isSeparator(*p)) {
            if (!isSafeComponent(start, static_cast<size_t>(p - start)))
                return false;
            if (*p == '\0')
                return true;
            start = p + 1;
        }
    }
}

// Refuses the member with message 1030, naming the path it would have had with backslashes,
// as composed paths are shown (cut to fit the message; it is only shown). Does not return.
void refuseName(const char *folder, const char *part)
{
    char shown[2 * ENGINE_MAX_PATH];
    formatText(shown, sizeof shown, "%s%s", folder, part);
    for (char *p = shown; *p; p++)
        if (*p == '/')
            *p = '\\';
    showEngineMessage(1030, shown);
    abortRun(EXTRACT_FAILED);
}

// Refuses the current member (a name that cannot be held) with 1030, naming the output path
// it would have had: below outputFolder in a run with output, the stored name in a test.
void refuseMember()
{
    ExtractState &s = extractState;
    const char *folder = s.testOnly ? "" : s.request->outputFolder;
    size_t length = strlen(folder);
    const char *separator = length > 0 && !isSeparator(folder[length - 1]) ? "\\" : "";
    char work[ENGINE_MAX_PATH];
    formatText(work, sizeof work, "%s%s", folder, separator);
    refuseName(work, s.memberName);
}

// Turns memberName into the output path below outputFolder (backslashes as separators): the
// stored path less one leading separator when the request keeps stored paths, else the base
// name. A name that would not create that file inside the folder (see isSafeComponent; with
// stored paths, every component; a drive or server is refused through ':' or an empty
// component) or a path that does not fit is refused with 1030. Answers non-zero (extract).
int composeOutputPath()
{
    ExtractState &s = extractState;
    char work[ENGINE_MAX_PATH];
    const char *folder = s.request->outputFolder;
    size_t length = strlen(folder);
    if (length >= sizeof work)
        refuseName(folder, "");
    memcpy(work, folder, length + 1);
    if (length > 0 && !isSeparator(work[length - 1]) && length + 1 < sizeof work) {
        work[length++] = '\\';
        work[length] = '\0';
    }

    const char *part = s.request->keepStoredPaths ? s.memberName : baseName(s.memberName);
    if (isSeparator(*part))
        part++;  // only one leading separator is dropped
    if (!isSafePath(part) || (length > 0 && !isSeparator(work[length - 1])))
        refuseName(work, part);
    size_t partLength = strlen(part);
    if (length + partLength >= sizeof work)
        refuseName(work, part);
    memcpy(work + length, part, partLength + 1);

    memcpy(s.memberName, work, length + partLength + 1);
    for (char *p = s.memberName; *p; p++)
        if (*p == '/')
            *p = '\\';
    return 1;
}
