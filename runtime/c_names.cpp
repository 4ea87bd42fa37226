// The C library's text routines that the product code calls, under their C names, for
// SETUP.EXE only (test programs and tools take them from their C run-time). Formatting goes
// through formatText, the same in every build.
#include <stddef.h>

extern "C" {

size_t strlen(const char* text)
{
    size_t length = 0;
    while (text[length] != '\0')
        length++;
    return length;
}

int strcmp(const char* first, const char* second)
{
    const unsigned char* a = reinterpret_cast<const unsigned char*>(first);
    const unsigned char* b = reinterpret_cast<const unsigned char*>(second);
    while (*a != '\0' && *a == *b) {
        a++;
        b++;
    }
    return *a - *b;
}

int strncmp(const char* first, const char* second, size_t count)
{
    const unsigned char* a = reinterpret_cast<const unsigned char*>(first);
    const unsigned char* b = reinterpret_cast<const unsigned char*>(second);
    for (; count > 0; count--, a++, b++) {
        if (*a != *b || *a == '\0')
            return *a - *b;
    }
    return 0;
}

// The first c in text (the terminating NUL counts as part of the text), or none.
char* strchr(const char* text, int c)
{
    for (;; text++) {
        if (*text == static_cast<char>(c))
            return const_cast<char*>(text);
        if (*text == '\0')
            return nullptr;
    }
}

// The last c in text (the terminating NUL counts as part of the text), or none.
char* strrchr(const char* text, int c)
{
    const char* found = nullptr;
    for (;; text++) {
        if (*text == static_cast<char>(c))
            found = text;
        if (*text == '\0')
            return const_cast<char*>(found);
    }
}

}  // extern "C"
