// formatText, which the shipped files use instead of a C run-time's snprintf, gives the C
// library's text and length for every conversion the code uses, and never writes past its buffer.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "format_text.h"

namespace {

// Both formatters into buffers of `size` bytes inside a larger guarded one; the result and the
// length must agree, and nothing past `size` may change.
void expectLikeC(size_t size, const char* format, ...)
{
    char ours[64], theirs[64];
    memset(ours, '#', sizeof ours);
    memset(theirs, '#', sizeof theirs);
    va_list args, again;
    va_start(args, format);
    va_copy(again, args);
    int ourLength = formatTextV(ours, size, format, args);
    int theirLength = vsnprintf(theirs, size, format, again);
    va_end(again);
    va_end(args);
    SCOPED_TRACE(std::string("format \"") + format + "\", size " + std::to_string(size));
    EXPECT_EQ(theirLength, ourLength);
    EXPECT_EQ(0, memcmp(theirs, ours, sizeof ours)) << "ours \"" << std::string(ours, size)
                                                    << "\", the C library's \"" << std::string(theirs, size) << "\"";
}

TEST(FormatText, AgreesWithTheCLibrary)
{
    for (size_t size : {size_t{0}, size_t{1}, size_t{5}, size_t{40}}) {
        expectLikeC(size, "plain text");
        expectLikeC(size, "%s and %s", "one", "two");
        expectLikeC(size, "\"%s%s\" %s /f:\"%s\"", "C:\\Program Files\\Quarno\\", "QUARNO32.EXE",
                    "/installS", "");
        expectLikeC(size, "crc %08lx, expected %08lx", 0x1234abcdUL, 0xfUL);
        expectLikeC(size, "%d%% of %u, %i", -42, 4294967295u, 0);
        expectLikeC(size, "[%5s|%-5s|%.2s|%c|%%]", "ab", "cd", "efgh", 'x');
        expectLikeC(size, "[%*d|%-*d|%.*s]", 6, 12, 4, 7, 1, "zz");
        expectLikeC(size, "%x %X %lX %llu %lld %zu", 255u, 255u, 0xdeadbeefUL, 18446744073709551615ull,
                    -9223372036854775807ll - 1, size_t{123456});
        expectLikeC(size, "[%05d|%-05d|%.3d|%08.3u|%.0d]", -42, 42, 7, 5u, 0);
        expectLikeC(size, "[%+d|% d|%+ d|%#x|%#X|%#x|%#08x] %s", 5, 7, 0, 255u, 171u, 0u, 26u, "after");
        expectLikeC(size, "[%hd|%hu|%hhd|%hhu|%jd|%td]", 70000, 70000, 300, 300, intmax_t{-5},
                    ptrdiff_t{-6});
        expectLikeC(size, "[%*d]", -4, 3);
    }
}

// At an unknown conversion, or one cut off by the format's end, the rest of the format is copied
// as it stands: no argument is taken, so none after it can be taken for the wrong one.
TEST(FormatText, UnknownConversionsEndTheFormatting)
{
    char text[32];
    EXPECT_EQ(9, formatText(text, sizeof text, "a%qb%s|%d", 1));
    EXPECT_STREQ("a%qb%s|%d", text);
    EXPECT_EQ(4, formatText(text, sizeof text, "%s%-", "xy"));
    EXPECT_STREQ("xy%-", text);
    EXPECT_EQ(6, formatText(text, sizeof text, "%f %s!", 1.5, "x"));
    EXPECT_STREQ("%f %s!", text);
}

// Widths are held to 100000 characters, however they are given; the length still counts them.
TEST(FormatText, HugeWidthsAreHeld)
{
    char text[8];
    EXPECT_EQ(100000, formatText(text, sizeof text, "%*d", 2000000000, 1));
    EXPECT_EQ(100000, formatText(text, sizeof text, "%*d", -2147483647 - 1, 1));
    EXPECT_EQ(100000, formatText(text, sizeof text, "%99999999d", 1));
    EXPECT_STREQ("       ", text);
}

} // namespace
