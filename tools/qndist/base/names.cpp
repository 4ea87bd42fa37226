// Member names that the setup can write: the engine's safety rules and the Windows limits.
#include <cstdio>
#include <cstring>

#include "distribution_names.h"

const char *const QND_LOOSE_FILES[QND_LOOSE_COUNT] = {
    "README.TXT", "QUARNO.TXT", "LICENSE.TXT", "VENDOR.TXT", "WHATSNEW.TXT", "FILE_ID.DIZ", "ORDER.TXT",
};

// Upper-case copy (ASCII letters only; names here are printable ASCII).
std::string foldCase(const std::string &text)
{
    std::string folded = text;
    for (char &c : folded)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return folded;
}

// The part after the last '/' or '\\'.
std::string baseNameOf(const std::string &storedName)
{
    size_t cut = storedName.find_last_of("/\\");
    return cut == std::string::npos ? storedName : storedName.substr(cut + 1);
}

// True when a component names a DOS device (CON, PRN, AUX, NUL, COM1-9, LPT1-9), with or
// without an extension, in any case, judged after the trailing dots and blanks Windows strips.
static bool isDeviceName(const std::string &component)
{
    std::string stem = foldCase(component.substr(0, component.find('.')));
    while (!stem.empty() && (stem.back() == ' ' || stem.back() == '.'))
        stem.pop_back();
    if (stem == "CON" || stem == "PRN" || stem == "AUX" || stem == "NUL")
        return true;
    return stem.size() == 4 && (stem.compare(0, 3, "COM") == 0 || stem.compare(0, 3, "LPT") == 0) &&
           stem[3] >= '1' && stem[3] <= '9';
}

// Checks one path component; returns null or the reason it cannot be written.
static const char *checkComponent(const std::string &component)
{
    if (component.empty())
        return "it has an empty path component";
    if (component == "." || component == "..")
        return "it has a '.' or '..' component";
    if (component.back() == '.' || component.back() == ' ')
        return "a component ends with a dot or a blank, which Windows strips";
    if (isDeviceName(component))
        return "it is a DOS device name";
    return nullptr;
}

// Returns null when the setup can write a member under this stored name, else the reason.
const char *checkStoredName(const std::string &storedName)
{
    if (storedName.size() > QND_MAX_STORED_NAME)
        return "it is longer than the 259 bytes the engine accepts";
    for (unsigned char c : storedName) {
        if (c < 0x20 || c > 0x7E)
            return "it has a character outside printable ASCII";
        if (std::strchr("<>:\"\\|?*", c))
            return "it has a character that Windows file names cannot hold (< > : \" \\ | ? *)";
    }
    size_t start = 0;
    for (;;) {
        size_t slash = storedName.find('/', start);
        const char *reason = checkComponent(storedName.substr(start, slash - start));
        if (reason)
            return reason;
        if (slash == std::string::npos)
            return nullptr;
        start = slash + 1;
    }
}

// A name as it can be printed on a line of its own: control characters as \xNN, so that a name
// holding a line break cannot forge another line.
std::string printableName(const std::string &name)
{
    std::string printable;
    for (unsigned char c : name) {
        if (c < 0x20 || c == 0x7f) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
            printable += escaped;
        } else {
            printable += static_cast<char>(c);
        }
    }
    return printable;
}
