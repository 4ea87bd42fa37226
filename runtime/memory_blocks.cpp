// The block copies, fills and compares that the compiler's own code and the product code call, for
// SETUP.EXE, which links no C run-time library. Portable: the tests of both builds compile this
// file under names of their own (runtime/CMakeLists.txt) and run it beside the C library's.
#include <stddef.h>
#include <stdint.h>

extern "C" {

// Copies count bytes; the blocks do not overlap. Whole words first, then the rest.
void* memcpy(void* target, const void* source, size_t count)
{
#if defined(__i386__)
    void* end;
    size_t words = count / 4;
    __asm__ volatile("rep movsl\n\t"
                     "movl %4, %%ecx\n\t"
                     "rep movsb"
                     : "=D"(end), "=S"(source), "=c"(words)
                     : "0"(target), "a"(count & 3), "1"(source), "2"(words)
                     : "memory");
#elif defined(__x86_64__)
    // The benchmark twin's word: the same copy in 8-byte words.
    void* end;
    size_t words = count / 8;
    __asm__ volatile("rep movsq\n\t"
                     "movq %4, %%rcx\n\t"
                     "rep movsb"
                     : "=D"(end), "=S"(source), "=c"(words)
                     : "0"(target), "a"(count & 7), "1"(source), "2"(words)
                     : "memory");
#else
    unsigned char* to = static_cast<unsigned char*>(target);
    const unsigned char* from = static_cast<const unsigned char*>(source);
    while (count-- > 0)
        *to++ = *from++;
#endif
    return target;
}

// Copies count bytes between blocks that may overlap.
void* memmove(void* target, const void* source, size_t count)
{
    unsigned char* to = static_cast<unsigned char*>(target);
    const unsigned char* from = static_cast<const unsigned char*>(source);
    if (to + count <= from || from + count <= to)
        return memcpy(target, source, count);
    if (to < from) {
        for (size_t i = 0; i < count; i++)
            to[i] = from[i];
    } else {
        while (count-- > 0)
            to[count] = from[count];
    }
    return target;
}

// Fills count bytes with value.
void* memset(void* target, int value, size_t count)
{
#if defined(__i386__) || defined(__x86_64__)
    void* end;
    size_t left = count;
    __asm__ volatile("rep stosb" : "=D"(end), "=c"(left) : "0"(target), "a"(value), "1"(left)
                     : "memory");
#else
    unsigned char* to = static_cast<unsigned char*>(target);
    while (count-- > 0)
        *to++ = static_cast<unsigned char>(value);
#endif
    return target;
}

// Compares count bytes as unsigned values: below 0, 0 or above 0.
int memcmp(const void* first, const void* second, size_t count)
{
    const unsigned char* a = static_cast<const unsigned char*>(first);
    const unsigned char* b = static_cast<const unsigned char*>(second);
    for (; count > 0; count--, a++, b++) {
        if (*a != *b)
            return *a - *b;
    }
    return 0;
}

}  // extern "C"
