// A bounded formatter with the C library's conventions, for code that links no C run-time.
#pragma once

#include <stdarg.h>
#include <stddef.h>

// Formats like vsnprintf: writes at most size - 1 characters of the result into buffer and a
// terminating NUL (nothing when size is 0), and returns the length the whole result has, so a
// result of size or more means it was cut. Understands %%, %c, %s, %d, %i, %u, %x, %X and %p, the
// flags '-', '0', '+', ' ' and '#', a width and a precision (each a number or *, at most 100000),
// and the length modifiers hh, h, l, ll, j, z and t. At an unknown conversion (floating point
// among them) the rest of the format is copied as it stands, no argument taken.
int formatTextV(char* buffer, size_t size, const char* format, va_list args);
int formatText(char* buffer, size_t size, const char* format, ...);
