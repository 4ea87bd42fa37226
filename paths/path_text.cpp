// Path texts: separator and drive tests, DBCS-safe scanning, appending a separator, joining.
#include "path_helpers.h"
#include <string.h>

bool isSeparator(int c)
{
    return c == '\\' || c == '/';
}

bool isDriveLetter(int c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// The scanners compare only the first byte of each character; CharNextA steps over both bytes of
// a double-byte character and stops at the terminator, also after a lone lead byte.

const char* findSeparator(const char* text)
{
    while (*text && !isSeparator(*text))
        text = CharNextA(text);
    return text;
}

const char* findChar(const char* text, char c)
{
    while (*text && *text != c)
        text = CharNextA(text);
    return text;
}

const char* findLastSeparator(const char* text)
{
    const char* last = nullptr;
    for (; *text; text = CharNextA(text))
        if (isSeparator(*text))
            last = text;
    return last;
}

const char* findLastChar(const char* text, char c)
{
    const char* last = nullptr;
    for (; *text; text = CharNextA(text))
        if (*text == c)
            last = text;
    return last;
}

const char* lastChar(const char* text)
{
    const char* last = text;
    for (; *text; text = CharNextA(text))
        last = text;
    return last;
}

char* findSeparator(char* text)
{
    return const_cast<char*>(findSeparator(static_cast<const char*>(text)));
}

char* findChar(char* text, char c)
{
    return const_cast<char*>(findChar(static_cast<const char*>(text), c));
}

char* findLastSeparator(char* text)
{
    return const_cast<char*>(findLastSeparator(static_cast<const char*>(text)));
}

char* findLastChar(char* text, char c)
{
    return const_cast<char*>(findLastChar(static_cast<const char*>(text), c));
}

char* lastChar(char* text)
{
    return const_cast<char*>(lastChar(static_cast<const char*>(text)));
}

bool appendSeparator(char* text, size_t size)
{
    // The last character of the empty text is its terminator, which is no separator.
    if (isSeparator(*lastChar(text)))
        return true;
    size_t length = strlen(text);
    if (length + 2 > size)
        return false;
    text[length] = '\\';
    text[length + 1] = '\0';
    return true;
}

bool joinPath(char* output, size_t size, const char* first, const char* second)
{
    size_t firstLength = strlen(first);
    size_t secondLength = strlen(second);
    if (size == 0)
        return false;
    if (firstLength >= size || secondLength >= size - firstLength) {
        output[0] = '\0';
        return false;
    }
    memmove(output, first, firstLength);  // output may be first itself
    memcpy(output + firstLength, second, secondLength + 1);
    return true;
}
