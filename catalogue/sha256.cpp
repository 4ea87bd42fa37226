// SHA-256: the portable block routine, the one on the SHA extensions, and the choice between them.
#include "sha256.h"

#include <string.h>

#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
#define SHA256_EXTENSIONS_BUILT 1
#include <cpuid.h>
#include <immintrin.h>
#endif
#if defined(SHA256_EXTENSIONS_BUILT) && defined(_WIN32)
#include <windows.h>
#include "system_calls.h"
#endif

// Round constants: the first 32 bits of the fractional parts of the cube roots of the first 64
// primes (FIPS 180-4, 4.2.2). Aligned for the extensions' 16-byte loads.
alignas(16) static const uint32_t ROUND_CONSTANTS[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

// Initial chaining value: the fractional parts of the square roots of the first 8 primes (5.3.3).
static const uint32_t INITIAL_STATE[8] = {
    0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19,
};

// ---- the portable routine ----

static inline uint32_t rotateRight(uint32_t x, int n)
{
    return (x >> n) | (x << (32 - n));
}

static inline uint32_t bigEndian32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
           static_cast<uint32_t>(p[2]) << 8 | static_cast<uint32_t>(p[3]);
}

// The four functions of 4.1.2: the two sums of the rounds and the two of the message schedule.
static inline uint32_t bigSigma0(uint32_t x) { return rotateRight(x, 2) ^ rotateRight(x, 13) ^ rotateRight(x, 22); }
static inline uint32_t bigSigma1(uint32_t x) { return rotateRight(x, 6) ^ rotateRight(x, 11) ^ rotateRight(x, 25); }
static inline uint32_t smallSigma0(uint32_t x) { return rotateRight(x, 7) ^ rotateRight(x, 18) ^ (x >> 3); }
static inline uint32_t smallSigma1(uint32_t x) { return rotateRight(x, 17) ^ rotateRight(x, 19) ^ (x >> 10); }

// One round on the working variables, named in their order for this round; the caller turns the
// names by one for the next round instead of moving eight values. w is the round's schedule word.
#define SHA256_ROUND(a, b, c, d, e, f, g, h, i, w)                                          \
    do {                                                                                    \
        uint32_t t1 = h + bigSigma1(e) + (g ^ (e & (f ^ g))) + ROUND_CONSTANTS[i] + (w);    \
        uint32_t t2 = bigSigma0(a) + ((a & b) | (c & (a | b)));                             \
        d += t1;                                                                            \
        h = t1 + t2;                                                                        \
    } while (0)

// Schedule word i (16..63) in the ring of the last sixteen words, written back in place.
static inline uint32_t scheduleWord(uint32_t ring[16], int i)
{
    uint32_t word = smallSigma1(ring[(i - 2) & 15]) + ring[(i - 7) & 15] + smallSigma0(ring[(i - 15) & 15]) +
                    ring[i & 15];
    ring[i & 15] = word;
    return word;
}

static void sha256BlocksPortable(uint32_t state[8], const uint8_t* blocks, size_t count)
{
    for (; count > 0; --count, blocks += SHA256_BLOCK_BYTES) {
        uint32_t ring[16];
        for (int i = 0; i < 16; ++i)
            ring[i] = bigEndian32(blocks + 4 * i);
        uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
        uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
        for (int i = 0; i < 16; i += 8) {
            SHA256_ROUND(a, b, c, d, e, f, g, h, i + 0, ring[i + 0]);
            SHA256_ROUND(h, a, b, c, d, e, f, g, i + 1, ring[i + 1]);
            SHA256_ROUND(g, h, a, b, c, d, e, f, i + 2, ring[i + 2]);
            SHA256_ROUND(f, g, h, a, b, c, d, e, i + 3, ring[i + 3]);
            SHA256_ROUND(e, f, g, h, a, b, c, d, i + 4, ring[i + 4]);
            SHA256_ROUND(d, e, f, g, h, a, b, c, i + 5, ring[i + 5]);
            SHA256_ROUND(c, d, e, f, g, h, a, b, i + 6, ring[i + 6]);
            SHA256_ROUND(b, c, d, e, f, g, h, a, i + 7, ring[i + 7]);
        }
        for (int i = 16; i < 64; i += 8) {
            SHA256_ROUND(a, b, c, d, e, f, g, h, i + 0, scheduleWord(ring, i + 0));
            SHA256_ROUND(h, a, b, c, d, e, f, g, i + 1, scheduleWord(ring, i + 1));
            SHA256_ROUND(g, h, a, b, c, d, e, f, i + 2, scheduleWord(ring, i + 2));
            SHA256_ROUND(f, g, h, a, b, c, d, e, i + 3, scheduleWord(ring, i + 3));
            SHA256_ROUND(e, f, g, h, a, b, c, d, i + 4, scheduleWord(ring, i + 4));
            SHA256_ROUND(d, e, f, g, h, a, b, c, i + 5, scheduleWord(ring, i + 5));
            SHA256_ROUND(c, d, e, f, g, h, a, b, i + 6, scheduleWord(ring, i + 6));
            SHA256_ROUND(b, c, d, e, f, g, h, a, i + 7, scheduleWord(ring, i + 7));
        }
        state[0] += a;
        state[1] += b;
        state[2] += c;
        state[3] += d;
        state[4] += e;
        state[5] += f;
        state[6] += g;
        state[7] += h;
    }
}

#undef SHA256_ROUND

// ---- the SHA extensions ----

#ifdef SHA256_EXTENSIONS_BUILT
// The same compression with SHA256RNDS2 (two rounds), SHA256MSG1 and SHA256MSG2 (the message
// schedule). The instructions keep the working variables as the pairs ABEF and CDGH, so the
// chaining value is rearranged on the way in and out. A 32-bit Windows caller may hand over a
// stack aligned to 4 bytes only; the vector spills need 16.
#if defined(__i386__)
__attribute__((force_align_arg_pointer))
#endif
__attribute__((target("sha,sse4.1,ssse3"))) static void sha256BlocksExtensions(uint32_t state[8],
                                                                               const uint8_t* blocks,
                                                                               size_t count)
{
    // Byte order within each 32-bit word: the message is big-endian.
    const __m128i bigEndianWords = _mm_set_epi64x(0x0c0d0e0f08090a0bLL, 0x0405060700010203LL);
    __m128i dcba = _mm_loadu_si128(reinterpret_cast<const __m128i*>(state));
    __m128i hgfe = _mm_loadu_si128(reinterpret_cast<const __m128i*>(state + 4));
    __m128i cdab = _mm_shuffle_epi32(dcba, 0xB1);
    __m128i efgh = _mm_shuffle_epi32(hgfe, 0x1B);
    __m128i abef = _mm_alignr_epi8(cdab, efgh, 8);
    __m128i cdgh = _mm_blend_epi16(efgh, cdab, 0xF0);

    for (; count > 0; --count, blocks += SHA256_BLOCK_BYTES) {
        const __m128i abefBefore = abef, cdghBefore = cdgh;
        // The last sixteen schedule words, four to a register: words 4k..4k+3 in message[k & 3].
        __m128i message[4];
        for (int k = 0; k < 4; ++k)
            message[k] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(blocks + 16 * k)),
                                          bigEndianWords);
#pragma GCC unroll 16
        for (int k = 0; k < 16; ++k) {
            __m128i words = _mm_add_epi32(message[k & 3],
                                          _mm_load_si128(reinterpret_cast<const __m128i*>(ROUND_CONSTANTS + 4 * k)));
            cdgh = _mm_sha256rnds2_epu32(cdgh, abef, words);
            abef = _mm_sha256rnds2_epu32(abef, cdgh, _mm_shuffle_epi32(words, 0x0E));
            if (k < 12) {
                // Words 4k+16..4k+19 from words 4k..4k+15: W[t-16] + s0(W[t-15]) (MSG1), plus
                // W[t-7] (the four words starting at 4k+9), plus s1(W[t-2]) (MSG2).
                __m128i next = _mm_sha256msg1_epu32(message[k & 3], message[(k + 1) & 3]);
                next = _mm_add_epi32(next, _mm_alignr_epi8(message[(k + 3) & 3], message[(k + 2) & 3], 4));
                message[k & 3] = _mm_sha256msg2_epu32(next, message[(k + 3) & 3]);
            }
        }
        abef = _mm_add_epi32(abef, abefBefore);
        cdgh = _mm_add_epi32(cdgh, cdghBefore);
    }

    __m128i feba = _mm_shuffle_epi32(abef, 0x1B);
    __m128i dchg = _mm_shuffle_epi32(cdgh, 0xB1);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(state), _mm_blend_epi16(feba, dchg, 0xF0));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(state + 4), _mm_alignr_epi8(dchg, feba, 8));
}

// CPUID leaf 1 (ECX: SSSE3 bit 9, SSE4.1 bit 19; EDX: SSE2 bit 26) and leaf 7 (EBX: SHA bit 29).
enum : unsigned {
    CPUID_SSSE3 = 1u << 9,
    CPUID_SSE41 = 1u << 19,
    CPUID_SSE2 = 1u << 26,
    CPUID_SHA = 1u << 29,
};

// True when the processor has every instruction the routine uses. <cpuid.h>'s calls first see
// whether the processor has CPUID at all (on i386 by toggling the ID flag) and whether the leaf
// exists; where either is missing they answer 0.
static bool processorHasShaExtensions()
{
    unsigned eax, ebx, ecx, edx;
    if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx))
        return false;
    if ((ecx & (CPUID_SSSE3 | CPUID_SSE41)) != (CPUID_SSSE3 | CPUID_SSE41) || !(edx & CPUID_SSE2))
        return false;
    if (!__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx))
        return false;
    return (ebx & CPUID_SHA) != 0;
}

// True when the system saves the vector registers across task switches, so that the routine's
// instructions run at all: a system that does not (Windows 95, NT 4.0) leaves them switched off
// and they fault. Windows says so through IsProcessorFeaturePresent, which Windows 95 lacks
// (bound by name: where it is missing the answer is no). Elsewhere (64-bit systems) it is given.
static bool systemKeepsVectorState()
{
#if defined(_WIN32)
    typedef BOOL(WINAPI * IsProcessorFeaturePresentFn)(DWORD feature);
    auto isPresent = asSystemCall<IsProcessorFeaturePresentFn>(
        findImportedCall("kernel32.dll", "IsProcessorFeaturePresent"));
    return isPresent != nullptr && isPresent(PF_XMMI64_INSTRUCTIONS_AVAILABLE);
#else
    return true;
#endif
}
#endif

// The answer of sha256HasExtensions: 0 not asked yet, 1 no, 2 yes. A plain zero-initialised
// value, asked on first use, so that nothing depends on start-up code having run.
static int extensionsAnswer;

bool sha256HasExtensions()
{
#ifdef SHA256_EXTENSIONS_BUILT
    if (extensionsAnswer == 0)
        extensionsAnswer = processorHasShaExtensions() && systemKeepsVectorState() ? 2 : 1;
    return extensionsAnswer == 2;
#else
    return false;
#endif
}

// ---- the digest ----

void sha256Begin(Sha256* hash, Sha256Path path)
{
    memcpy(hash->state, INITIAL_STATE, sizeof hash->state);
    hash->length = 0;
    hash->pendingCount = 0;
    hash->blocks = sha256BlocksPortable;
#ifdef SHA256_EXTENSIONS_BUILT
    if (path != SHA256_PORTABLE && sha256HasExtensions())
        hash->blocks = sha256BlocksExtensions;
#else
    (void)path;
#endif
}

void sha256Add(Sha256* hash, const void* bytes, size_t count)
{
    const uint8_t* at = static_cast<const uint8_t*>(bytes);
    hash->length += count;
    if (hash->pendingCount > 0) {
        size_t take = SHA256_BLOCK_BYTES - hash->pendingCount;
        if (take > count)
            take = count;
        memcpy(hash->pending + hash->pendingCount, at, take);
        hash->pendingCount += static_cast<unsigned>(take);
        at += take;
        count -= take;
        if (hash->pendingCount < SHA256_BLOCK_BYTES)
            return;
        hash->blocks(hash->state, hash->pending, 1);
        hash->pendingCount = 0;
    }
    size_t whole = count / SHA256_BLOCK_BYTES;
    if (whole > 0) {
        hash->blocks(hash->state, at, whole);
        at += whole * SHA256_BLOCK_BYTES;
        count -= whole * SHA256_BLOCK_BYTES;
    }
    memcpy(hash->pending, at, count);
    hash->pendingCount = static_cast<unsigned>(count);
}

void sha256End(Sha256* hash, uint8_t digest[SHA256_DIGEST_BYTES])
{
    // The message, a one bit, zeros up to 8 bytes before a block's end, the length in bits.
    uint64_t bits = hash->length * 8;
    uint8_t padding[2 * SHA256_BLOCK_BYTES];
    size_t used = hash->pendingCount;
    size_t total = used + 1 + 8 <= SHA256_BLOCK_BYTES ? SHA256_BLOCK_BYTES : 2 * SHA256_BLOCK_BYTES;
    memcpy(padding, hash->pending, used);
    padding[used] = 0x80;
    memset(padding + used + 1, 0, total - used - 1 - 8);
    for (int i = 0; i < 8; ++i)
        padding[total - 1 - i] = static_cast<uint8_t>(bits >> (8 * i));
    hash->blocks(hash->state, padding, total / SHA256_BLOCK_BYTES);
    for (int i = 0; i < 8; ++i) {
        digest[4 * i + 0] = static_cast<uint8_t>(hash->state[i] >> 24);
        digest[4 * i + 1] = static_cast<uint8_t>(hash->state[i] >> 16);
        digest[4 * i + 2] = static_cast<uint8_t>(hash->state[i] >> 8);
        digest[4 * i + 3] = static_cast<uint8_t>(hash->state[i]);
    }
}
