// The setup's command line: the optional first word "-argv0" and the text that follows it.
#include "command_line.h"
#include <string.h>
#include "product.h"

// The keyword's letters are ASCII; only their capitals are folded.
static bool startsWithKeyword(const char* text)
{
    for (size_t i = 0; QN_ARGV0_KEYWORD[i] != '\0'; ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        if (c != QN_ARGV0_KEYWORD[i])
            return false;  // also at a terminator: a shorter text never matches
    }
    return true;
}

static const char* skipBlanks(const char* text)
{
    while (*text == ' ')
        ++text;
    return text;
}

bool readArgv0(const char* arguments, char* argv0Path, size_t size)
{
    argv0Path[0] = '\0';
    if (arguments == nullptr)
        return false;
    const char* text = skipBlanks(arguments);
    if (!startsWithKeyword(text))
        return false;
    text = skipBlanks(text + strlen(QN_ARGV0_KEYWORD));
    size_t length = strlen(text);
    if (length == 0 || length >= size)
        return false;
    memcpy(argv0Path, text, length + 1);
    return true;
}
