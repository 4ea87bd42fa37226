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

const char *nextChar(const char *text, CodePage page)
{
    if (*text == '\0')
        return text;
    if (extractState.host->isLeadByte(static_cast<unsigned char>(*text), page) && text[1])
        return text + 2;
    return text + 1;
}

char *nextChar(char *text, CodePage page)
{
    return const_cast<char *>(nextChar(const_cast<const char *>(text), page));
}

// Position of the first byte of text's last character; text itself (its terminator) when empty.
static const char *lastCharOf(const char *text, CodePage page)
{
    const char *last = text;
    for (const char *p = text; *p; p = nextChar(p, page))
        last = p;
    return last;
}

// True when a folder text (ANSI code page) ends with a separator character.
static bool endsWithSeparator(const char *folder)
{
    return isSeparator(*lastCharOf(folder, CODE_PAGE_ANSI));
}

// Turns every separator character `from` of text into `to`, stepping characters of page.
static void replaceSeparators(char *text, char from, char to, CodePage page)
{
    for (char *p = text; *p; p = nextChar(p, page))
        if (*p == from)
            *p = to;
}

// Turns the slashes of a path into backslashes, stepping its first folderLength bytes (a folder)
// in the ANSI code page and the rest (a stored part) in the OEM code page.
static void backslashPath(char *path, size_t folderLength)
{
    replaceSeparators(path + folderLength, '/', '\\', CODE_PAGE_OEM);
    char first = path[folderLength];
    path[folderLength] = '\0';
    replaceSeparators(path, '/', '\\', CODE_PAGE_ANSI);
    path[folderLength] = first;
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
        replaceSeparators(s.memberName, '\\', '/', CODE_PAGE_OEM);
        if (equalNoCase(node->name, s.memberName))
            return 1;
    }
    return 0;
}

const char *baseName(const char *text)
{
    const char *base = text;
    for (const char *p = nextChar(text, CODE_PAGE_OEM); *p; p = nextChar(p, CODE_PAGE_OEM))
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

// True when every component of a stored path (separated by slashes or backslashes) is safe.
static bool isSafePath(const char *path)
{
    const char *start = path;
    for (const char *p = path;; p = nextChar(p, CODE_PAGE_OEM)) {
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
// as composed paths are shown: the folder (ANSI code page), then the stored part (OEM). Both are
// texts of at most ENGINE_MAX_PATH - 1 bytes. Does not return.
void refuseName(const char *folder, const char *part)
{
    char shown[2 * ENGINE_MAX_PATH];
    formatText(shown, sizeof shown, "%s%s", folder, part);
    backslashPath(shown, strlen(folder));
    showEngineMessage(1030, shown);
    abortRun(EXTRACT_FAILED);
}

// Refuses the current member (a name that cannot be held) with 1030, naming the output path
// it would have had: below outputFolder in a run with output, the stored name in a test.
void refuseMember()
{
    ExtractState &s = extractState;
    const char *folder = s.testOnly ? "" : s.request->outputFolder;
    const char *separator = *folder && !endsWithSeparator(folder) ? "\\" : "";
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
    bool separated = length == 0 || endsWithSeparator(work);
    if (!separated && length + 1 < sizeof work) {
        work[length++] = '\\';
        work[length] = '\0';
        separated = true;
    }

    const char *part = s.request->keepStoredPaths ? s.memberName : baseName(s.memberName);
    if (isSeparator(*part))
        part++;  // only one leading separator is dropped
    if (!isSafePath(part) || !separated)
        refuseName(work, part);
    size_t partLength = strlen(part);
    if (length + partLength >= sizeof work)
        refuseName(work, part);
    memcpy(work + length, part, partLength + 1);

    memcpy(s.memberName, work, length + partLength + 1);
    s.storedPart = static_cast<unsigned>(length);
    backslashPath(s.memberName, length);
    return 1;
}
