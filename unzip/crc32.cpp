// CRC-32 of the ZIP format (reflected polynomial 0xEDB88320): carry-less folding where the
// processor has it, else four interleaved lanes of slicing by eight.
#include <cstring>

#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
#define CRC_FOLDING 1
#include <cpuid.h>
#include <immintrin.h>
#endif

#include "engine_internal.h"

// CRC_TABLES.t[0] is the standard 256-entry table (one byte's step); CRC_TABLES.t[k][b] is the
// CRC register contribution of byte b followed by k zero bytes, so eight bytes fold in one step.
struct CrcTables {
    uint32_t t[8][256];
};

// Advances register crc over one zero byte.
static constexpr uint32_t crc32ZeroByte(uint32_t crc)
{
    for (int k = 0; k < 8; k++)
        crc = (crc & 1) ? 0xEDB88320u ^ (crc >> 1) : crc >> 1;
    return crc;
}

static constexpr CrcTables makeCrcTables()
{
    CrcTables tables{};
    for (uint32_t b = 0; b < 256; b++)
        tables.t[0][b] = crc32ZeroByte(b);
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
static_assert(CRC_TABLES.t[0][128] == 0xEDB88320, "byte 0x80 gives the reflected polynomial");

// The portable loop runs four independent registers (lanes) over four consecutive runs of
// bytes, so that the table look-ups of one lane overlap those of the others instead of waiting
// on one register's chain; the lanes are then joined into one register. Long runs go in blocks
// of four 512-byte lanes, what remains in blocks of four 128-byte lanes.
enum : size_t { CRC_LANE_LONG = 512, CRC_LANE_SHORT = 128 };
static_assert(CRC_LANE_LONG % 8 == 0 && CRC_LANE_SHORT % 8 == 0, "lanes hold whole eight-byte steps");

// Joining lanes. The register is linear over GF(2): the register after the bytes A then B,
// started from c, is shift(register after A from c) ^ (register after B from zero), where shift
// advances a register over |B| zero bytes. CrcShiftTables.t[k][b] is that shift, over one
// lane's length of zero bytes, of the register value b << 8k, so a register shifts in four
// look-ups.
struct CrcShiftTables {
    uint32_t t[4][256];
};

static constexpr CrcShiftTables makeCrcShiftTables(size_t laneBytes)
{
    // The shift of each single-bit register, then every byte value as the sum of its bits.
    uint32_t bitImage[32] = {};
    for (int bit = 0; bit < 32; bit++) {
        uint32_t c = uint32_t(1) << bit;
        for (size_t n = 0; n < laneBytes; n++)
            c = crc32ZeroByte(c);
        bitImage[bit] = c;
    }
    CrcShiftTables tables{};
    for (int k = 0; k < 4; k++)
        for (uint32_t b = 0; b < 256; b++) {
            uint32_t c = 0;
            for (int bit = 0; bit < 8; bit++)
                if (b & (1u << bit))
                    c ^= bitImage[8 * k + bit];
            tables.t[k][b] = c;
        }
    return tables;
}

static constexpr CrcShiftTables CRC_SHIFT_LONG = makeCrcShiftTables(CRC_LANE_LONG);
static constexpr CrcShiftTables CRC_SHIFT_SHORT = makeCrcShiftTables(CRC_LANE_SHORT);
static_assert(CRC_SHIFT_LONG.t[0][0] == 0 && CRC_SHIFT_LONG.t[3][0] == 0, "the shift is linear");
// Registers 1 and 0x81000000 advanced over 512 and 128 zero bytes (computed apart, by a
// reference CRC).
static_assert(CRC_LANE_LONG != 512 || CRC_SHIFT_LONG.t[0][1] == 0x1072DB28, "shift of register 1");
static_assert(CRC_LANE_LONG != 512 || CRC_SHIFT_LONG.t[3][0x81] == 0x2F68BE4A, "shift of the top byte");
static_assert(CRC_LANE_SHORT != 128 || CRC_SHIFT_SHORT.t[0][1] == 0x33FFF533, "shift of register 1");
static_assert(CRC_LANE_SHORT != 128 || CRC_SHIFT_SHORT.t[3][0x81] == 0x57AA9F5B, "shift of the top byte");

// Shifts register crc over one lane's length of zero bytes.
static inline uint32_t crc32ShiftLane(const CrcShiftTables &shift, uint32_t crc)
{
    return shift.t[0][crc & 0xFF] ^ shift.t[1][(crc >> 8) & 0xFF] ^ shift.t[2][(crc >> 16) & 0xFF] ^
           shift.t[3][crc >> 24];
}

// One byte of the standard table-driven step.
uint32_t crc32Byte(uint32_t crc, uint8_t byte)
{
    return CRC_TABLES.t[0][(crc ^ byte) & 0xFF] ^ (crc >> 8);
}

// The eight bytes at bytes as two little-endian 32-bit words.
static inline void crc32Load(const uint8_t *bytes, uint32_t *low, uint32_t *high)
{
    memcpy(low, bytes, 4);
    memcpy(high, bytes + 4, 4);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    *low = __builtin_bswap32(*low);
    *high = __builtin_bswap32(*high);
#endif
}

// Advances register crc over the eight bytes at bytes (slicing by eight).
static inline uint32_t crc32Step8(uint32_t crc, const uint8_t *bytes)
{
    const uint32_t(*t)[256] = CRC_TABLES.t;
    uint32_t low, high;
    crc32Load(bytes, &low, &high);
    low ^= crc;
    return t[7][low & 0xFF] ^ t[6][(low >> 8) & 0xFF] ^ t[5][(low >> 16) & 0xFF] ^
           t[4][low >> 24] ^ t[3][high & 0xFF] ^ t[2][(high >> 8) & 0xFF] ^
           t[1][(high >> 16) & 0xFF] ^ t[0][high >> 24];
}

// Advances register crc over one block of four lanes of laneBytes each, shift being the
// shift tables for laneBytes.
template <size_t laneBytes>
static inline uint32_t crc32LaneBlock(uint32_t crc, const uint8_t *bytes, const CrcShiftTables &shift)
{
    uint32_t lane0 = crc, lane1 = 0, lane2 = 0, lane3 = 0;
    for (size_t at = 0; at < laneBytes; at += 8) {
        lane0 = crc32Step8(lane0, bytes + at);
        lane1 = crc32Step8(lane1, bytes + laneBytes + at);
        lane2 = crc32Step8(lane2, bytes + 2 * laneBytes + at);
        lane3 = crc32Step8(lane3, bytes + 3 * laneBytes + at);
    }
    return crc32ShiftLane(shift, crc32ShiftLane(shift, crc32ShiftLane(shift, lane0) ^ lane1) ^ lane2) ^
           lane3;
}

// The portable loop: long lane blocks, short lane blocks, slicing by eight, then single bytes.
// Any length and alignment; the value is that of the byte-at-a-time loop.
uint32_t crc32Portable(uint32_t crc, const uint8_t *bytes, size_t count)
{
    for (; count >= 4 * CRC_LANE_LONG; bytes += 4 * CRC_LANE_LONG, count -= 4 * CRC_LANE_LONG)
        crc = crc32LaneBlock<CRC_LANE_LONG>(crc, bytes, CRC_SHIFT_LONG);
    for (; count >= 4 * CRC_LANE_SHORT; bytes += 4 * CRC_LANE_SHORT, count -= 4 * CRC_LANE_SHORT)
        crc = crc32LaneBlock<CRC_LANE_SHORT>(crc, bytes, CRC_SHIFT_SHORT);
    while (count >= 8) {
        crc = crc32Step8(crc, bytes);
        bytes += 8;
        count -= 8;
    }
    while (count-- > 0)
        crc = crc32Byte(crc, *bytes++);
    return crc;
}
#ifdef CRC_FOLDING
// Folding constants for the reflected polynomial: x^(4*128+32), x^(4*128-32) mod P (fold by
// four blocks), x^(128+32), x^(128-32) mod P (fold by one), x^64 mod P, and P with the Barrett
// constant floor(x^64 / P), all bit-reflected as in Intel's paper on CRC by PCLMULQDQ.
alignas(16) static const uint64_t FOLD_BY_4[2] = {0x0154442bd4, 0x01c6e41596};
alignas(16) static const uint64_t FOLD_BY_1[2] = {0x01751997d0, 0x00ccaa009e};
alignas(16) static const uint64_t FOLD_64[2] = {0x0163cd6124, 0};
alignas(16) static const uint64_t BARRETT[2] = {0x01db710641, 0x01f7011641};

// Continues register crc over count bytes, count at least 64 and a multiple of 16, by folding
// 16-byte blocks with carry-less multiplication, then reducing to 32 bits (Barrett).
#if defined(__i386__)
__attribute__((force_align_arg_pointer))
#endif
__attribute__((target("pclmul,sse2"))) static uint32_t crc32Folding(uint32_t crc,
                                                                    const uint8_t *bytes,
                                                                    size_t count)
{
    const __m128i *p = reinterpret_cast<const __m128i *>(bytes);
    __m128i x1 = _mm_loadu_si128(p + 0);
    __m128i x2 = _mm_loadu_si128(p + 1);
    __m128i x3 = _mm_loadu_si128(p + 2);
    __m128i x4 = _mm_loadu_si128(p + 3);
    x1 = _mm_xor_si128(x1, _mm_cvtsi32_si128(static_cast<int>(crc)));
    __m128i k = _mm_load_si128(reinterpret_cast<const __m128i *>(FOLD_BY_4));
    p += 4;
    count -= 64;

    // Four lanes, 64 bytes a step.
    while (count >= 64) {
        __m128i y1 = _mm_clmulepi64_si128(x1, k, 0x00);
        __m128i y2 = _mm_clmulepi64_si128(x2, k, 0x00);
        __m128i y3 = _mm_clmulepi64_si128(x3, k, 0x00);
        __m128i y4 = _mm_clmulepi64_si128(x4, k, 0x00);
        x1 = _mm_clmulepi64_si128(x1, k, 0x11);
        x2 = _mm_clmulepi64_si128(x2, k, 0x11);
        x3 = _mm_clmulepi64_si128(x3, k, 0x11);
        x4 = _mm_clmulepi64_si128(x4, k, 0x11);
        x1 = _mm_xor_si128(_mm_xor_si128(x1, y1), _mm_loadu_si128(p + 0));
        x2 = _mm_xor_si128(_mm_xor_si128(x2, y2), _mm_loadu_si128(p + 1));
        x3 = _mm_xor_si128(_mm_xor_si128(x3, y3), _mm_loadu_si128(p + 2));
        x4 = _mm_xor_si128(_mm_xor_si128(x4, y4), _mm_loadu_si128(p + 3));
        p += 4;
        count -= 64;
    }

    // Fold the four lanes into one, then the remaining 16-byte blocks.
    k = _mm_load_si128(reinterpret_cast<const __m128i *>(FOLD_BY_1));
    __m128i lanes[3] = {x2, x3, x4};
    for (const __m128i &next : lanes) {
        __m128i y = _mm_clmulepi64_si128(x1, k, 0x00);
        x1 = _mm_clmulepi64_si128(x1, k, 0x11);
        x1 = _mm_xor_si128(_mm_xor_si128(x1, next), y);
    }
    while (count >= 16) {
        __m128i y = _mm_clmulepi64_si128(x1, k, 0x00);
        x1 = _mm_clmulepi64_si128(x1, k, 0x11);
        x1 = _mm_xor_si128(_mm_xor_si128(x1, _mm_loadu_si128(p)), y);
        p++;
        count -= 16;
    }

    // 128 bits to 64, then Barrett reduction to 32.
    const __m128i low32 = _mm_setr_epi32(~0, 0, ~0, 0);
    x2 = _mm_clmulepi64_si128(x1, k, 0x10);
    x1 = _mm_xor_si128(_mm_srli_si128(x1, 8), x2);
    k = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(FOLD_64));
    x2 = _mm_srli_si128(x1, 4);
    x1 = _mm_clmulepi64_si128(_mm_and_si128(x1, low32), k, 0x00);
    x1 = _mm_xor_si128(x1, x2);
    k = _mm_load_si128(reinterpret_cast<const __m128i *>(BARRETT));
    x2 = _mm_clmulepi64_si128(_mm_and_si128(x1, low32), k, 0x10);
    x2 = _mm_clmulepi64_si128(_mm_and_si128(x2, low32), k, 0x00);
    x1 = _mm_xor_si128(x1, x2);
    return static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(x1, 4)));
}

// True when the processor has carry-less multiplication and the system keeps the registers it
// uses (asked once; without a host, as in the native tests, the system is taken to keep them).
// <cpuid.h> asks by an inline CPUID only after testing that the instruction exists (a 386 or an
// early 486 has none); the compiler's own feature query would link 5 KB of library code.
static bool haveFolding()
{
    static int have = -1;
    if (have < 0) {
        unsigned int eax, ebx, ecx, edx;
        ExtractHost *host = extractState.host;
        have = __get_cpuid(1, &eax, &ebx, &ecx, &edx) && (ecx & bit_PCLMUL) && (edx & bit_SSE2) &&
               (host == nullptr || host->vectorRegistersKept());
    }
    return have != 0;
}
#endif

bool crc32FoldingChosen()
{
#ifdef CRC_FOLDING
    return haveFolding();
#else
    return false;
#endif
}

// Continues register crc over count bytes (the caller starts with 0xFFFFFFFF and inverts at
// the end). The value is that of the byte-at-a-time loop; only the stride differs.
uint32_t crc32Update(uint32_t crc, const uint8_t *bytes, size_t count)
{
#ifdef CRC_FOLDING
    if (count >= 64 && haveFolding()) {
        size_t blocks = count & ~static_cast<size_t>(15);
        crc = crc32Folding(crc, bytes, blocks);
        bytes += blocks;
        count -= blocks;
    }
#endif
    return crc32Portable(crc, bytes, count);
}
