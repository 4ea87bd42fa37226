// libFuzzer target: the bounded formatter of the shipped files against the C library's vsnprintf.
//
// Each input picks a buffer size (0 to 2047 bytes) and a format: one the product formats with, or
// one put together from conversions the formatter knows (flags, widths and precisions as digits
// or '*', length modifiers, in the combinations the C standard defines), with literal text between
// them. The arguments come from the input too: any integer, texts of any length. Both formatters
// must give the same length and the same bytes, and the formatter must write nothing past the
// buffer (it is a heap block of exactly that size, so AddressSanitizer sees the first byte past it).
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "format_text.h"

// Every integer and pointer argument travels in a 64-bit slot on x86-64, and va_arg of a narrower
// integer reads the low bits of its slot: so one call with twelve 64-bit values serves every
// format, whatever types its conversions take, for both formatters alike.
#if !defined(__x86_64__)
#error "the argument slots below assume the x86-64 calling convention"
#endif

namespace {

enum { MAX_ARGS = 12, MAX_CONVERSIONS = 4, MAX_WIDTH = 100000 };  // a conversion takes up to 3 arguments
static_assert(3 * MAX_CONVERSIONS <= MAX_ARGS, "every argument a format takes is passed");

// The formats the product gives the formatter, with the kind of each argument ('s' a text, 'i' an
// integer): member paths, the hand-over command line, the start failure, the engine's messages.
struct ProductFormat {
    const char *format;
    const char *kinds;
};
const ProductFormat PRODUCT_FORMATS[] = {
    {"%s", "s"},
    {"%s%s", "ss"},
    {"\"%s%s\" %s /f:\"%s\"", "ssss"},
    {"%s %s /f:\"%s\"", "sss"},
    {"Error running %s%s", "ss"},
    {"Can't create output file: %s", "s"},
    {"Can't open input file: %s", "s"},
    {"unknown compression", ""},
    {"ZIP damaged: file %s: Bad CRC %08lx (should be %08lx)", "sii"},
    {"Error writing to %s.  Possible cause: disk full", "s"},
    {"Error reading %s.  Possible cause: bad disk", "s"},
    {"Cannot open %s", "s"},
};

// Reads the input from the front; past its end every byte reads as 0.
struct Input {
    const uint8_t *data;
    size_t size;
    uint8_t byte()
    {
        if (size == 0)
            return 0;
        size--;
        return *data++;
    }
    uint64_t value(int bytes)
    {
        uint64_t v = 0;
        for (int i = 0; i < bytes; i++)
            v = v << 8 | byte();
        return v;
    }
};

// A number within the formatter's limit: below 40 mostly, up to the limit one time in sixteen.
int countFrom(Input &in)
{
    uint8_t selector = in.byte();
    return selector >= 0xF0 ? static_cast<int>(in.value(3) % (MAX_WIDTH + 1)) : selector % 40;
}

// Appends one conversion made from the input to `format`, and the kinds of the arguments it
// takes to `kinds`: 'w' a width or precision given by '*', 'i' an integer, 's' a text.
void addConversion(Input &in, std::string &format, std::string &kinds)
{
    static const char CONVERSIONS[] = "diuxXcs%";
    static const char *const LENGTHS[] = {"", "hh", "h", "l", "ll", "j", "z", "t"};
    char conversion = CONVERSIONS[in.byte() % (sizeof CONVERSIONS - 1)];
    if (conversion == '%') {
        format += "%%";
        return;
    }
    bool integer = conversion != 'c' && conversion != 's';
    bool isSigned = conversion == 'd' || conversion == 'i';
    bool hex = conversion == 'x' || conversion == 'X';
    uint8_t flags = in.byte();
    format += '%';
    if (flags & 1)
        format += '-';
    if ((flags & 2) && integer)
        format += '0';
    if ((flags & 4) && isSigned)
        format += '+';
    if ((flags & 8) && isSigned)
        format += ' ';
    if ((flags & 16) && hex)
        format += '#';
    switch (in.byte() % 3) {  // width: none, digits, '*'
    case 1: {
        int width = countFrom(in);
        if (width > 0)  // a width of "0" would read as the flag
            format += std::to_string(width);
        break;
    }
    case 2:
        format += '*';
        kinds += 'w';
        break;
    }
    if (conversion != 'c') {
        switch (in.byte() % 4) {  // precision: none, ".", digits, '*'
        case 1:
            format += '.';
            break;
        case 2:
            format += '.' + std::to_string(countFrom(in));
            break;
        case 3:
            format += ".*";
            kinds += 'w';
            break;
        }
    }
    if (integer)
        format += LENGTHS[in.byte() % 8];
    format += conversion;
    kinds += integer || conversion == 'c' ? 'i' : 's';
}

// Literal text between conversions: printable characters and a few others, never '%'.
void addLiteral(Input &in, std::string &format)
{
    int length = in.byte() % 8;
    for (int i = 0; i < length; i++) {
        char c = static_cast<char>(in.byte());
        format += c == '%' || c == '\0' ? '.' : c;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Input in{data, size};
    size_t bufferSize = in.value(2) % 2048;
    std::string format, kinds;
    uint8_t choice = in.byte();
    if (choice & 1) {
        const ProductFormat &product = PRODUCT_FORMATS[(choice >> 1) % (sizeof PRODUCT_FORMATS / sizeof PRODUCT_FORMATS[0])];
        format = product.format;
        kinds = product.kinds;
    } else {
        int conversions = 1 + (choice >> 1) % MAX_CONVERSIONS;
        for (int i = 0; i < conversions; i++) {
            addLiteral(in, format);
            addConversion(in, format, kinds);
        }
        addLiteral(in, format);
    }

    // The arguments: integers of every size and sign, widths within the limit (either sign),
    // texts cut from the input (any bytes but NUL, up to 400 of them).
    std::vector<std::string> texts;
    texts.reserve(MAX_ARGS);
    uint64_t slots[MAX_ARGS] = {};
    for (size_t i = 0; i < kinds.size() && i < MAX_ARGS; i++) {
        if (kinds[i] == 'w') {
            int count = countFrom(in);
            slots[i] = static_cast<uint64_t>(static_cast<int64_t>(in.byte() & 1 ? -count : count));
        } else if (kinds[i] == 'i') {
            slots[i] = in.value(1 + in.byte() % 8);
        } else {
            size_t length = in.value(2) % 401;
            std::string text;
            for (size_t j = 0; j < length && in.size > 0; j++) {
                char c = static_cast<char>(in.byte());
                text += c == '\0' ? ' ' : c;
            }
            texts.push_back(text);
            slots[i] = reinterpret_cast<uintptr_t>(texts.back().c_str());
        }
    }

    std::vector<char> ours(bufferSize), theirs(bufferSize + 1);
    char *oursData = bufferSize ? ours.data() : nullptr;  // nothing at all to write into
#define QN_SLOTS slots[0], slots[1], slots[2], slots[3], slots[4], slots[5], slots[6], slots[7], \
                 slots[8], slots[9], slots[10], slots[11]
    int ourLength = formatText(oursData, bufferSize, format.c_str(), QN_SLOTS);
    int theirLength = snprintf(theirs.data(), bufferSize, format.c_str(), QN_SLOTS);
#undef QN_SLOTS
    if (ourLength != theirLength) {
        fprintf(stderr, "format \"%s\", size %zu: length %d, the C library's %d\n", format.c_str(), bufferSize,
                ourLength, theirLength);
        std::abort();
    }
    if (bufferSize > 0 && std::memcmp(ours.data(), theirs.data(), bufferSize) != 0) {
        fprintf(stderr, "format \"%s\", size %zu: the text differs from the C library's\n", format.c_str(),
                bufferSize);
        std::abort();
    }
    return 0;
}
