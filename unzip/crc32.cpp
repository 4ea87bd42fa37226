// CRC-32 of the ZIP format (reflected polynomial 0xEDB88320), by slicing eight bytes at a time.
#include <cstring>

#include "engine_internal.h"

// CRC_TABLES[0] is the standard 256-entry table (one byte's step); CRC_TABLES[k][b] is the CRC
// register contribution of byte b followed by k zero bytes, so eight bytes fold in one step.
struct CrcTables {
    uint32_t t[8][256];
};

static constexpr CrcTables makeCrcTables()
{
    CrcTables tables{};
    for (uint32_t b = 0; b < 256; b++) {
        uint32_t c = b;
        for (int k = 0; k < 8; k++)
            c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        tables.t[0][b] = c;
    }
    for (int k = 1; k < 8; k++)
        for (uint32_t b = 0; b < 256; b++) {
            uint32_t c = tables.t[k - 1][b];
            tables.t[k][b] = tables.t[0][c & 0xFF] ^ (c >> 8);
        }
    return tables;
}

static constexpr CrcTables CRC_TABLES = makeCrcTables();
static_assert(CRC_TABLES.t[0][1] == 0x77073096, "standard CRC-32 table");
static_assert(CRC_TABLES.t[0][255] == 0x2D02EF8D, "standard CRC-32 table");

// One byte of the standard table-driven step.
uint32_t crc32Byte(uint32_t crc, uint8_t byte)
{
    return CRC_TABLES.t[0][(crc ^ byte) & 0xFF] ^ (crc >> 8);
}

// Continues register crc over count bytes (the caller starts with 0xFFFFFFFF and inverts at
// the end). The value is that of the byte-at-a-time loop; only the stride differs.
uint32_t crc32Update(uint32_t crc, const uint8_t *bytes, size_t count)
{
    const uint32_t(*t)[256] = CRC_TABLES.t;
    while (count > 0 && (reinterpret_cast<uintptr_t>(bytes) & 7) != 0) {
        crc = t[0][(crc ^ *bytes++) & 0xFF] ^ (crc >> 8);
        count--;
    }
    while (count >= 8) {
        uint32_t low, high;
        memcpy(&low, bytes, 4);
        memcpy(&high, bytes + 4, 4);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
        low = __builtin_bswap32(low);
        high = __builtin_bswap32(high);
#endif
        low ^= crc;
        crc = t[7][low & 0xFF] ^ t[6][(low >> 8) & 0xFF] ^ t[5][(low >> 16) & 0xFF] ^
              t[4][low >> 24] ^ t[3][high & 0xFF] ^ t[2][(high >> 8) & 0xFF] ^
              t[1][(high >> 16) & 0xFF] ^ t[0][high >> 24];
        bytes += 8;
        count -= 8;
    }
    while (count-- > 0)
        crc = t[0][(crc ^ *bytes++) & 0xFF] ^ (crc >> 8);
    return crc;
}
