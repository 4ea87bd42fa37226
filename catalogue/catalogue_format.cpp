// Reading and writing the bytes of a distribution catalogue.
#include "catalogue_format.h"

#include <string.h>

// Reads and writes the fixed 1040-byte catalogue block, and holds the name rules both directions
// share. readCatalogue checks the size, then the all-zero reserved state, then the header, then
// all sixteen slots: it copies the slots in use and requires the others to be zero, and finally
// rejects names that repeat when case is ignored. writeCatalogue applies the same name and count
// rules before it touches the output, so a block it writes reads back as filled.
static const char CATALOGUE_MAGIC[8] = {'Q', 'N', 'C', 'A', 'T', 'L', 'G', '1'};

// Offsets within the header and within an entry.
enum {
    HEADER_COUNT = 8,
    HEADER_ZERO = 12,
    ENTRY_SIZE = 16,
    // Each entry begins with its 16-byte name. The 8-byte size follows at 16, the 32-byte digest
    // at 24, and the 8-byte zero tail at 56.
    ENTRY_DIGEST = 24,
    ENTRY_ZERO = 56,
};
static_assert(ENTRY_DIGEST + SHA256_DIGEST_BYTES == ENTRY_ZERO, "the digest ends before the zero tail");
static_assert(ENTRY_ZERO + 8 == CATALOGUE_ENTRY_BYTES, "the zero tail ends the entry");

static uint32_t little32(const uint8_t* p)
{
    // Assembles the value byte by byte, so the result does not depend on the host's byte order.
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

static void putLittle32(uint8_t* p, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(value >> (8 * i));
}

static bool allZero(const uint8_t* bytes, size_t count)
{
    for (size_t i = 0; i < count; ++i)
        if (bytes[i] != 0)
            return false;
    return true;
}

// Length of the NUL-terminated text in a field of `size` bytes, or `size` when it has no terminator.
static size_t fieldLength(const char* field, size_t size)
{
    size_t length = 0;
    // Stops at `size`, so an unterminated field is never read past its end.
    while (length < size && field[length] != '\0')
        ++length;
    return length;
}

static char foldAscii(char c)
{
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

bool sameCatalogueName(const char* first, const char* second)
{
    for (;; ++first, ++second) {
        // Equality is tested before the terminator, so both strings must end together. "Setup.qn"
        // matches "SETUP.QN", but "a" fails against "ab" at '\0' versus 'b'.
        if (foldAscii(*first) != foldAscii(*second))
            return false;
        if (*first == '\0')
            return true;
    }
}

bool catalogueLists(const Catalogue* catalogue, const char* name)
{
    for (unsigned i = 0; i < catalogue->count; ++i)
        if (sameCatalogueName(catalogue->entries[i].name, name))
            return true;
    return false;
}

bool isCatalogueName(const char* name)
{
    size_t length = 0;
    for (; name[length] != '\0'; ++length) {
        char c = name[length];
        // The length test fires as soon as a 16th character exists. Bytes at or above 0x80 fail
        // whether char is signed (they fall under `c <= ' '`) or unsigned (they fall above `'~'`).
        if (length >= CATALOGUE_NAME_BYTES - 1 || c <= ' ' || c > '~' || strchr("\\/:*?\"<>|", c) != nullptr)
            return false;
    }
    return length > 0 && strcmp(name, ".") != 0 && strcmp(name, "..") != 0;
}

// True when no two of the first `count` entries name one file.
static bool namesDistinct(const Catalogue* catalogue)
{
    // With at most 16 entries this is at most 120 comparisons.
    for (unsigned i = 0; i < catalogue->count; ++i)
        for (unsigned j = i + 1; j < catalogue->count; ++j)
            if (sameCatalogueName(catalogue->entries[i].name, catalogue->entries[j].name))
                return false;
    return true;
}

CatalogueState readCatalogue(const uint8_t* bytes, size_t size, Catalogue* catalogue)
{
    // Clearing count first leaves it 0 on every early return.
    catalogue->count = 0;
    if (size != CATALOGUE_BYTES)
        return CATALOGUE_MALFORMED;
    // The untouched reservation is tested before the magic, so it counts as empty, not malformed.
    if (allZero(bytes, size))
        return CATALOGUE_EMPTY;
    uint32_t count = little32(bytes + HEADER_COUNT);
    if (memcmp(bytes, CATALOGUE_MAGIC, sizeof CATALOGUE_MAGIC) != 0 || count == 0 || count > CATALOGUE_CAPACITY ||
        little32(bytes + HEADER_ZERO) != 0)
        return CATALOGUE_MALFORMED;
    // Runs over every slot, not just `count`, so that unused slots are checked to be zero.
    for (unsigned i = 0; i < CATALOGUE_CAPACITY; ++i) {
        const uint8_t* entry = bytes + CATALOGUE_HEADER_BYTES + i * CATALOGUE_ENTRY_BYTES;
        if (i >= count) {
            if (!allZero(entry, CATALOGUE_ENTRY_BYTES))
                return CATALOGUE_MALFORMED;
            continue;
        }
        CatalogueEntry& read = catalogue->entries[i];
        memcpy(read.name, entry, CATALOGUE_NAME_BYTES);
        // The name ends within its field, and nothing but zeros follows it there.
        size_t length = fieldLength(read.name, CATALOGUE_NAME_BYTES);
        // A length of 16 means the field has no terminator. The padding check counts the
        // terminator itself, so "AB\0C" is rejected.
        if (length == CATALOGUE_NAME_BYTES || !allZero(entry + length, CATALOGUE_NAME_BYTES - length) ||
            !isCatalogueName(read.name) || !allZero(entry + ENTRY_ZERO, CATALOGUE_ENTRY_BYTES - ENTRY_ZERO))
            return CATALOGUE_MALFORMED;
        read.size = static_cast<uint64_t>(little32(entry + ENTRY_SIZE)) |
                    static_cast<uint64_t>(little32(entry + ENTRY_SIZE + 4)) << 32;
        memcpy(read.digest, entry + ENTRY_DIGEST, SHA256_DIGEST_BYTES);
    }
    // namesDistinct reads count, so count is set first and reset to 0 if a duplicate appears.
    catalogue->count = count;
    if (!namesDistinct(catalogue)) {
        catalogue->count = 0;
        return CATALOGUE_MALFORMED;
    }
    return CATALOGUE_FILLED;
}

bool writeCatalogue(const Catalogue* catalogue, uint8_t bytes[CATALOGUE_BYTES])
{
    // Every check runs before anything is written, so on false `bytes` is untouched.
    if (catalogue->count == 0 || catalogue->count > CATALOGUE_CAPACITY || !namesDistinct(catalogue))
        return false;
    for (unsigned i = 0; i < catalogue->count; ++i)
        if (fieldLength(catalogue->entries[i].name, CATALOGUE_NAME_BYTES) == CATALOGUE_NAME_BYTES ||
            !isCatalogueName(catalogue->entries[i].name))
            return false;
    // Zeroing first supplies the name padding, the header's zero word, the entry tails and the
    // unused slots.
    memset(bytes, 0, CATALOGUE_BYTES);
    memcpy(bytes, CATALOGUE_MAGIC, sizeof CATALOGUE_MAGIC);
    putLittle32(bytes + HEADER_COUNT, catalogue->count);
    for (unsigned i = 0; i < catalogue->count; ++i) {
        const CatalogueEntry& write = catalogue->entries[i];
        uint8_t* entry = bytes + CATALOGUE_HEADER_BYTES + i * CATALOGUE_ENTRY_BYTES;
        // The check above guarantees strlen is at most 15; the terminator and padding come from
        // the memset.
        memcpy(entry, write.name, strlen(write.name));
        putLittle32(entry + ENTRY_SIZE, static_cast<uint32_t>(write.size));
        putLittle32(entry + ENTRY_SIZE + 4, static_cast<uint32_t>(write.size >> 32));
        memcpy(entry + ENTRY_DIGEST, write.digest, SHA256_DIGEST_BYTES);
    }
    return true;
}
