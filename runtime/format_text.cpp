// The bounded formatter of the shipped files (vsnprintf's conventions, the conversions they use).
#include "format_text.h"

#include <stdint.h>
#include <string.h>

namespace {

// The output of one formatting: writes within size, counts everything.
struct Output {
    char* buffer;   // where the text goes
    size_t size;    // bytes buffer holds, the NUL included
    size_t length;  // characters the whole result has so far
};

void put(Output& out, char c)
{
    if (out.length + 1 < out.size)
        out.buffer[out.length] = c;
    out.length++;
}

void putRepeated(Output& out, char c, int count)
{
    for (; count > 0; count--)
        put(out, c);
}

// One field: its text (length bytes) padded to width, on the left unless leftAlign.
void putField(Output& out, const char* text, size_t length, int width, bool leftAlign)
{
    int padding = width > static_cast<int>(length) ? width - static_cast<int>(length) : 0;
    if (!leftAlign)
        putRepeated(out, ' ', padding);
    for (size_t i = 0; i < length; i++)
        put(out, text[i]);
    if (leftAlign)
        putRepeated(out, ' ', padding);
}

// One integer field: its sign character ('-', '+', ' ' or none), its prefix ("0x" or none), the
// magnitude's digits; precision -1 when none was given.
void putNumber(Output& out, uint64_t magnitude, char sign, const char* prefix, unsigned base,
               bool upper, int width, int precision, bool leftAlign, bool zeroPad)
{
    const char* symbols = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    char digits[24];  // 2^64 has 20 decimal digits, 16 hexadecimal ones
    int count = 0;
    while (magnitude != 0) {
        digits[count++] = symbols[magnitude % base];
        magnitude /= base;
    }
    if (count == 0 && precision != 0)
        digits[count++] = '0';
    int prefixLength = static_cast<int>(strlen(prefix));
    int zeros = precision > count ? precision - count : 0;
    int total = count + zeros + (sign != '\0' ? 1 : 0) + prefixLength;
    int padding = width > total ? width - total : 0;
    if (zeroPad && precision < 0 && !leftAlign) {
        zeros += padding;
        padding = 0;
    }
    if (!leftAlign)
        putRepeated(out, ' ', padding);
    if (sign != '\0')
        put(out, sign);
    for (int i = 0; i < prefixLength; i++)
        put(out, prefix[i]);
    putRepeated(out, '0', zeros);
    while (count > 0)
        put(out, digits[--count]);
    if (leftAlign)
        putRepeated(out, ' ', padding);
}

// Widths and precisions beyond this are nonsense; holding them here keeps the arithmetic in range
// and the padding loops short.
constexpr int MAX_COUNT = 100000;

// Reads a width or precision: digits, or * from the arguments. Returns -1 when none stands there.
int readCount(const char*& cursor, va_list& args)
{
    if (*cursor == '*') {
        cursor++;
        int value = va_arg(args, int);
        return value > MAX_COUNT ? MAX_COUNT : value;
    }
    if (*cursor < '0' || *cursor > '9')
        return -1;
    int value = 0;
    while (*cursor >= '0' && *cursor <= '9') {
        if (value < MAX_COUNT)
            value = value * 10 + (*cursor - '0');
        cursor++;
    }
    return value > MAX_COUNT ? MAX_COUNT : value;
}

}  // namespace

int formatTextV(char* buffer, size_t size, const char* format, va_list args)
{
    Output out{buffer, size, 0};
    va_list rest;
    va_copy(rest, args);
    for (const char* cursor = format; *cursor != '\0'; cursor++) {
        if (*cursor != '%') {
            put(out, *cursor);
            continue;
        }
        const char* start = cursor++;
        bool leftAlign = false, zeroPad = false, alternate = false;
        char sign = '\0';  // '+' or ' ' before a number that is not negative
        for (;; cursor++) {
            if (*cursor == '-')
                leftAlign = true;
            else if (*cursor == '0')
                zeroPad = true;
            else if (*cursor == '+')
                sign = '+';
            else if (*cursor == ' ')
                sign = sign == '+' ? '+' : ' ';  // '+' wins over ' '
            else if (*cursor == '#')
                alternate = true;
            else
                break;
        }
        int width = readCount(cursor, rest);
        if (width < 0 && cursor[-1] == '*') {  // a negative * width means left alignment
            leftAlign = true;
            width = width < -MAX_COUNT ? MAX_COUNT : -width;
        }
        int precision = -1;
        if (*cursor == '.') {
            cursor++;
            precision = readCount(cursor, rest);
            if (precision < 0 && cursor[-1] != '*')
                precision = 0;  // "." alone is a precision of 0
        }
        int longs = 0;  // 0 int, 1 long, 2 long long, 3 size_t, -1 short, -2 char
        if (*cursor == 'h') {
            longs = -1;
            if (*++cursor == 'h') {
                longs = -2;
                cursor++;
            }
        } else if (*cursor == 'l') {
            longs = 1;
            if (*++cursor == 'l') {
                longs = 2;
                cursor++;
            }
        } else if (*cursor == 'j') {
            longs = 2;
            cursor++;
        } else if (*cursor == 'z' || *cursor == 't') {
            longs = 3;
            cursor++;
        }
        char conversion = *cursor;
        switch (conversion) {
        case '%':
            put(out, '%');
            break;
        case 'c': {
            char c = static_cast<char>(va_arg(rest, int));
            putField(out, &c, 1, width, leftAlign);
            break;
        }
        case 's': {
            const char* text = va_arg(rest, const char*);
            if (text == nullptr)
                text = "(null)";
            size_t length = 0;
            while (text[length] != '\0' && (precision < 0 || length < static_cast<size_t>(precision)))
                length++;
            putField(out, text, length, width, leftAlign);
            break;
        }
        case 'd':
        case 'i': {
            int64_t value = longs == 2 ? va_arg(rest, long long)
                          : longs == 1 ? va_arg(rest, long)
                          : longs == 3 ? static_cast<int64_t>(static_cast<intptr_t>(va_arg(rest, size_t)))
                                       : va_arg(rest, int);
            if (longs == -1)
                value = static_cast<short>(value);
            else if (longs == -2)
                value = static_cast<signed char>(value);
            uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
            putNumber(out, magnitude, value < 0 ? '-' : sign, "", 10, false, width, precision,
                      leftAlign, zeroPad);
            break;
        }
        case 'u':
        case 'x':
        case 'X':
        case 'p': {
            uint64_t value = conversion == 'p' ? reinterpret_cast<uintptr_t>(va_arg(rest, void*))
                           : longs == 2 ? va_arg(rest, unsigned long long)
                           : longs == 1 ? va_arg(rest, unsigned long)
                           : longs == 3 ? va_arg(rest, size_t)
                                        : va_arg(rest, unsigned);
            if (longs == -1)
                value = static_cast<unsigned short>(value);
            else if (longs == -2)
                value = static_cast<unsigned char>(value);
            unsigned base = conversion == 'u' ? 10 : 16;
            if (conversion == 'p' && precision < 0)
                precision = 2 * static_cast<int>(sizeof(void*));
            const char* prefix = alternate && value != 0 && conversion == 'x'   ? "0x"
                               : alternate && value != 0 && conversion == 'X' ? "0X"
                                                                              : "";
            putNumber(out, value, '\0', prefix, base, conversion == 'X' || conversion == 'p',
                      width, precision, leftAlign, zeroPad);
            break;
        }
        default:
            // Unknown, or the format ended inside the conversion: the rest of the format is
            // copied as it stands, since which arguments it would take can no longer be known.
            for (const char* p = start; *p != '\0'; p++)
                put(out, *p);
            va_end(rest);
            if (size > 0)
                buffer[out.length < size ? out.length : size - 1] = '\0';
            return static_cast<int>(out.length);
        }
    }
    va_end(rest);
    if (size > 0)
        buffer[out.length < size ? out.length : size - 1] = '\0';
    return static_cast<int>(out.length);
}

int formatText(char* buffer, size_t size, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    int length = formatTextV(buffer, size, format, args);
    va_end(args);
    return length;
}
