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

// Takes a text and an option's name in capitals ("/S", "/LOG="). Returns the text after the
// name when the text starts with it, ASCII case ignored; otherwise null.
static const char* afterName(const char* text, const char* name)
{
    for (; *name != '\0'; ++name, ++text) {
        char c = *text;
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
        if (c != *name)
            return nullptr;
    }
    return text;
}

static bool endsWord(char c)
{
    return c == '\0' || c == ' ';
}

// Reads an option's value at `text`: a text in double quotes, or up to the next blank. Copies it
// into `value` (MAX_PATH bytes). Returns the text after it; null when the value is empty, its
// quote is not closed, it does not fit, or a quoted value runs on into the word after it.
static const char* readValue(const char* text, char* value)
{
    const char* start = text;
    const char* end;
    const char* after;
    if (*text == '"') {
        start = text + 1;
        end = strchr(start, '"');
        if (end == nullptr || !endsWord(end[1]))
            return nullptr;
        after = end + 1;
    } else {
        end = text;
        while (!endsWord(*end))
            ++end;
        after = end;
    }
    size_t length = static_cast<size_t>(end - start);
    if (length == 0 || length >= MAX_PATH)
        return nullptr;
    memcpy(value, start, length);
    value[length] = '\0';
    return after;
}

// True when `text` holds /S (either case) as a whole word anywhere, even inside a quote left open.
static bool holdsSilentWord(const char* text)
{
    for (const char* word = text; *word != '\0'; ++word) {
        if (word != text && word[-1] != ' ')
            continue;
        const char* after = afterName(word, "/S");
        if (after != nullptr && endsWord(*after))
            return true;
    }
    return false;
}

int readSetupOptions(const char* arguments, SetupOptions* options)
{
    *options = SetupOptions{};
    options->rest = arguments != nullptr ? arguments : "";
    const char* text = skipBlanks(options->rest);
    bool bad = false;
    while (*text == '/') {
        const char* after;
        const char* value = nullptr;
        if ((after = afterName(text, "/S")) != nullptr && endsWord(*after)) {
            options->silent = true;
        } else if ((after = afterName(text, "/?")) != nullptr && endsWord(*after)) {
            options->showUsage = true;
        } else if ((after = afterName(text, "/LOG")) != nullptr && endsWord(*after)) {
            options->logWanted = true;
            options->logPath[0] = '\0';
        } else if ((value = afterName(text, "/LOG=")) != nullptr) {
            options->logWanted = true;
            after = readValue(value, options->logPath);
        } else if ((value = afterName(text, "/D=")) != nullptr) {
            after = readValue(value, options->folder);
        } else {
            break;  // not an option: read as before, from this word on
        }
        if (after == nullptr) {
            // A bad value: its end cannot be trusted (a quote left open, text glued to the closing
            // quote), so a /S anywhere after it keeps the run silent while it ends; the words
            // after its next blank are still read as options.
            bad = true;
            if (holdsSilentWord(value))
                options->silent = true;
            after = value;
            while (!endsWord(*after))
                ++after;
        }
        text = skipBlanks(after);
        options->rest = text;
    }
    return bad ? OPTIONS_BAD : OPTIONS_OK;
}
