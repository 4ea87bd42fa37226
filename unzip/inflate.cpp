// The DEFLATE decoder: blocks, symbols and copies through the 32 KiB window.
#include <cstring>

#include "engine_internal.h"

#if defined(__x86_64__) && QN_INFLATE_WORD_BITS == 64
#include <cpuid.h>
#define INFLATE_BMI2
#endif

// Length base for literal/length symbols 257..285, then 286 and 287 (invalid: extra bits 99).
static const uint16_t LENGTH_BASE[31] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,
                                         17, 19, 23, 27, 31, 35, 43, 51, 59,  67,  83,
                                         99, 115, 131, 163, 195, 227, 258, 0, 0};
static const uint8_t LENGTH_EXTRA[31] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2,  2, 2,
                                         3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0, 99, 99};
// Distance base and extra bits for distance symbols 0..29.
static const uint16_t DIST_BASE[30] = {1,    2,    3,    4,    5,    7,     9,     13,
                                       17,   25,   33,   49,   65,   97,    129,   193,
                                       257,  385,  513,  769,  1025, 1537,  2049,  3073,
                                       4097, 6145, 8193, 12289, 16385, 24577};
static const uint8_t DIST_EXTRA[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                       6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
// Order in which a dynamic block stores the code-length code lengths.
static const uint8_t LENGTH_ORDER[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5,
                                         11, 4, 12, 3, 13, 2, 14, 1, 15};

static_assert(WINDOW_SIZE == 32768, "distances reach 32768 back; positions wrap with & 32767");

constexpr unsigned WORD_BYTES = sizeof(BitWord);

// mask(n) = 2^n - 1 for n below the word's bits.
static inline BitWord mask(unsigned n)
{
    return (BitWord{1} << n) - 1;
}

// A machine word from or to any address (the compiler turns these into plain moves).
static inline BitWord loadWord(const uint8_t *p)
{
    BitWord word;
    memcpy(&word, p, sizeof word);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    word = sizeof word == 8 ? __builtin_bswap64(word) : __builtin_bswap32(word);
#endif
    return word;
}
static inline void storeWord(uint8_t *p, BitWord word)
{
    memcpy(p, &word, sizeof word);
}

// The slow half of ensureBits, on the state's bit reader and input cursor: takes buffered
// bytes first; with none buffered asks nextByte (which may read the next chunk, report progress
// or end the run); once the data is used up adds filler, a repeat of the last byte.
static void needBits(unsigned n)
{
    ExtractState &s = extractState;
    while (s.bitCount < n) {
        if (s.inputLeft > 0) {
            s.bitBuffer |= BitWord{*s.inputPos++} << s.bitCount;
            s.inputLeft--;
            s.bitCount += 8;
            continue;
        }
        if (s.inputPos > s.inputBuffer && s.inputPos <= s.inputBuffer + CHUNK_SIZE)
            s.inputByte = s.inputPos[-1];  // the cell holds the last byte delivered
        if (nextByte(&s.inputByte) == 0)
            s.fillerBits += 8;
        s.bitBuffer |= BitWord{s.inputByte} << s.bitCount;
        s.bitCount += 8;
    }
}

// Local copies of the bit reader and the input cursor for one block decoder. Bits come from the
// buffered chunk directly; the next chunk is asked of nextByte only where the byte-at-a-time
// reader would ask for it (no byte buffered and fewer bits held than the step needs), so reads,
// progress reports and cancels happen at the same points. Bits added after the member's data
// ended are filler (a repeat of the last byte); consuming any of them is invalid data.
struct BitReader {
    BitWord bits;         // bitBuffer; above `count` it may hold the next bytes of `in` early
    unsigned count;       // bitCount
    unsigned filler;      // fillerBits: the top `filler` of the `count` bits are filler
    const uint8_t *in;    // inputPos
    const uint8_t *end;   // inputPos + inputLeft: the end of the buffered bytes

    void load()
    {
        ExtractState &s = extractState;
        bits = s.bitBuffer;
        count = s.bitCount;
        filler = s.fillerBits;
        in = s.inputPos;
        end = in + s.inputLeft;
    }

    void store() const
    {
        ExtractState &s = extractState;
        s.bitBuffer = bits & mask(count);
        s.bitCount = count;
        s.fillerBits = filler;
        s.inputPos = in;
        s.inputLeft = static_cast<uint32_t>(end - in);
    }

    // Tops the buffer up to at least a word less 7 bits from the chunk, without a branch per
    // byte; only when a word's bytes are buffered. The bits loaded above the new count are the
    // next bytes of the chunk in their places, so a later top-up ORs the same bits there.
    // count ends at (word less 1 byte) | (count & 7): the whole bytes that fit are taken.
    // In the fast loop count's low byte alone is the count (see dropFast); the masks cost nothing
    // on x86, whose shifts take the count modulo the word's bits.
    void refillFast()
    {
        bits |= loadWord(in) << (count & (WORD_BYTES * 8 - 1));
        in += (WORD_BYTES - 1) - ((count >> 3) & (WORD_BYTES - 1));
        count |= (WORD_BYTES - 1) * 8;
    }

    // Drops the bits a fast entry consumes (its low byte). The rest of the entry is subtracted
    // too, which saves extracting the byte: count's low byte stays exact (it held those bits),
    // the bits above it no longer mean anything until exactCount.
    void dropFast(uint32_t entry)
    {
        bits >>= entry & (WORD_BYTES * 8 - 1);
        count -= entry;
    }
    void exactCount()
    {
        count = static_cast<uint8_t>(count);
    }

    // ensureBits(n): at least n (at most 24) bits held. The slow path works on the state, so
    // that the reader's address never escapes and its fields stay in registers.
    void need(unsigned n)
    {
        if (__builtin_expect(count < n, 0)) {
            store();
            needBits(n);
            load();
        }
    }
    // consumeBits(n).
    void drop(unsigned n)
    {
        bits >>= n;
        count -= n;
    }

    // Reads an n-bit field, least significant bit first.
    unsigned field(unsigned n)
    {
        need(n);
        unsigned value = static_cast<unsigned>(bits & mask(n));
        drop(n);
        return value;
    }

    // True when filler bits have been consumed.
    bool pastEnd() const
    {
        return count < filler;
    }
};

// Moves n bytes forward from src to dst inside the window, as a memory move does (src may lie
// ahead of dst and overlap it).
static inline void copyForward(uint8_t *dst, const uint8_t *src, unsigned n)
{
    // Small runs as two overlapping pieces, both loaded before either is stored.
    if (n >= 8 && n <= 16) {
        uint64_t head, tail;
        memcpy(&head, src, 8);
        memcpy(&tail, src + n - 8, 8);
        memcpy(dst, &head, 8);
        memcpy(dst + n - 8, &tail, 8);
    } else if (n >= 4 && n < 8) {
        uint32_t head, tail;
        memcpy(&head, src, 4);
        memcpy(&tail, src + n - 4, 4);
        memcpy(dst, &head, 4);
        memcpy(dst + n - 4, &tail, 4);
    } else if (n < 4) {
        for (unsigned i = 0; i < n; i++)
            dst[i] = src[i];
    } else {
        memmove(dst, src, n);
    }
}

// Writes n bytes at dst repeating the distance bytes before it, as a byte-by-byte copy from
// dst - distance does (distance < n; 0 leaves the bytes, which lie exactly a window back).
static inline void copyRepeat(uint8_t *dst, unsigned distance, unsigned n)
{
    if (distance == 0)
        return;
    if (distance == 1) {
        memset(dst, dst[-1], n);
        return;
    }
    const uint8_t *src = dst - distance;
    if (n <= 16) {
        for (unsigned i = 0; i < n; i++)
            dst[i] = src[i];
        return;
    }
    uint8_t *end = dst + n;
    while (dst < end) {
        // [src, dst) repeats with the period; copy as much of it as does not overlap.
        unsigned k = static_cast<unsigned>(dst - src);
        if (k > static_cast<unsigned>(end - dst))
            k = static_cast<unsigned>(end - dst);
        memcpy(dst, src, k);
        dst += k;
    }
}

// Copies length bytes from source (a window position, taken modulo the window) to pos, in runs
// that stop at the window's end, where the window is passed on. Returns the new position.
static unsigned copyMatch(uint8_t *window, unsigned pos, unsigned source, unsigned length)
{
    do {
        source &= WINDOW_SIZE - 1;
        unsigned run = WINDOW_SIZE - (source > pos ? source : pos);
        if (run > length)
            run = length;
        length -= run;
        if (static_cast<uint32_t>(pos - source) >= run)
            copyForward(window + pos, window + source, run);
        else
            copyRepeat(window + pos, pos - source, run);
        pos += run;
        source += run;
        if (pos == WINDOW_SIZE) {
            flushWindow(WINDOW_SIZE);
            pos = 0;
        }
    } while (length > 0);
    return pos;
}

// Copies of the fast loop, inside the window with room after it. They move whole words and may
// write up to COPY_AHEAD bytes past the end, which they put back: those bytes are the oldest of
// the window, still within reach of later distances.
constexpr unsigned COPY_AHEAD = 16;
constexpr unsigned COPY_AHEAD_WORDS = COPY_AHEAD / WORD_BYTES;
constexpr unsigned WINDOW_SPARE = WINDOW_ALLOC - WINDOW_SIZE;
// copyWords saves and puts back whole words, and its loop ends with up to a word less one byte
// read past the copy's source end, which may be the window's end.
static_assert(COPY_AHEAD % WORD_BYTES == 0 && COPY_AHEAD >= WORD_BYTES, "whole words put back");
static_assert(WINDOW_SPARE >= WORD_BYTES - 1, "a long copy's last word read stays in the allocation");
// Only put-back bytes may land in the spare (a copied byte there would never reach the output):
// the fast loop's room (FAST_ROOM) keeps a whole copy inside the window.
static_assert(WINDOW_SPARE <= COPY_AHEAD, "the spare holds put-back bytes only");

// Moves length bytes from src to dst a word at a time: src lies a word or more before dst (each
// word read was written before), or at or after dst (each word is read before it is written).
// The first COPY_AHEAD bytes go without a test of the length: most copies end there.
static inline void copyWords(uint8_t *dst, const uint8_t *src, unsigned length)
{
    uint8_t *const end = dst + length;
    BitWord saved[COPY_AHEAD_WORDS];
    for (unsigned i = 0; i < COPY_AHEAD_WORDS; i++)
        saved[i] = loadWord(end + i * WORD_BYTES);
    for (unsigned i = 0; i < COPY_AHEAD_WORDS; i++)
        storeWord(dst + i * WORD_BYTES, loadWord(src + i * WORD_BYTES));
    while (length > COPY_AHEAD) {
        src += WORD_BYTES;
        dst += WORD_BYTES;
        storeWord(dst + (COPY_AHEAD - WORD_BYTES), loadWord(src + (COPY_AHEAD - WORD_BYTES)));
        length -= WORD_BYTES;
    }
    for (unsigned i = 0; i < COPY_AHEAD_WORDS; i++)
        storeWord(end + i * WORD_BYTES, saved[i]);
}

// Writes length bytes at dst repeating the distance bytes before it (1 to a word less one; the
// bytes before dst): the copies whose words would overlap.
static inline void copyNear(uint8_t *dst, unsigned distance, unsigned length)
{
    if (distance == 1) {
        uint8_t *const end = dst + length;
        BitWord saved = loadWord(end);
        BitWord repeated = static_cast<BitWord>(dst[-1]) * (~BitWord{0} / 255);
        do {
            storeWord(dst, repeated);
            dst += WORD_BYTES;
        } while (dst < end);
        storeWord(end, saved);
    } else {
        const uint8_t *src = dst - distance;
        uint8_t *const end = dst + length;
        do
            *dst++ = *src++;
        while (dst < end);
    }
}

// Looks up the code that starts at the reader's next bits: one masked lookup in the first-level
// table, then a walk down the sub-tables of longer codes, consuming the bits of each link.
// Returns the code's final slot (its own bits not yet consumed), or none for an invalid code.
static inline const CodeEntry *lookupCode(BitReader &r, const CodeEntry *table,
                                          unsigned lookupBits, BitWord lookupMask)
{
    r.need(lookupBits);
    const CodeEntry *entry = table + (r.bits & lookupMask);
    unsigned kind = entry->kind;
    while (kind > KIND_LITERAL) {
        if (kind == KIND_INVALID)
            return nullptr;
        r.drop(entry->codeBits);
        r.need(kind - 16);
        entry = entry->subTable + (r.bits & mask(kind - 16));
        kind = entry->kind;
    }
    return entry;
}

// Reads a length's extra bits or a distance through the block's tables (a code of any length):
// the base plus the extra bits. False at an invalid code or a symbol of an empty code.
static inline bool readValue(BitReader &r, const CodeEntry *table, unsigned lookupBits,
                             BitWord lookupMask, unsigned *value)
{
    if (!table)
        return false;
    const CodeEntry *entry = lookupCode(r, table, lookupBits, lookupMask);
    if (!entry)
        return false;
    unsigned kind = entry->kind;
    r.drop(entry->codeBits);
    r.need(kind);
    *value = entry->value + static_cast<unsigned>(r.bits & mask(kind));
    r.drop(kind);
    return true;
}

// Fast decoding tables, derived from a block's code lengths next to its code tables: one
// lookup of FAST_LIT_BITS (literal/length) or FAST_DIST_BITS (distance) input bits gives a
// literal, the end of the block, or a base with the count of its extra bits, together with the
// bits the code and its extra bits take. A code longer than the lookup, a pattern no symbol
// owns and a symbol the format forbids are FAST_SLOW: the block's code tables decide them.
// Entry: bits 0-7 the bits to consume, 8-11 the code's own bits, 16-31 the value.
constexpr unsigned FAST_LIT_BITS = 11;
constexpr unsigned FAST_DIST_BITS = 8;
constexpr uint32_t FAST_LITERAL = 0x8000;
constexpr uint32_t FAST_END = 0x4000;
constexpr uint32_t FAST_SLOW = 0x2000;
static uint32_t fastLitTable[1u << FAST_LIT_BITS];
static uint32_t fastDistTable[1u << FAST_DIST_BITS];

// Fills a fast table for the code of count lengths (a code buildCodeTable has accepted).
// literals: a literal/length code (symbols from 257 on are lengths), else a distance code.
static void buildFastTable(const unsigned *lengths, unsigned count, bool literals,
                           uint32_t *table, unsigned tableBits)
{
    const unsigned size = 1u << tableBits;
    for (unsigned i = 0; i < size; i++)
        table[i] = FAST_SLOW;
    // The symbols of the lookup's reach in canonical order: by length, then by symbol.
    unsigned lengthCount[17] = {};
    for (unsigned i = 0; i < count; i++)
        lengthCount[lengths[i]]++;
    unsigned offset[17];
    offset[1] = 0;
    for (unsigned k = 1; k < tableBits; k++)
        offset[k + 1] = offset[k] + lengthCount[k];
    uint16_t sorted[288];
    for (unsigned i = 0; i < count; i++)
        if (lengths[i] != 0 && lengths[i] <= tableBits)
            sorted[offset[lengths[i]]++] = static_cast<uint16_t>(i);
    const unsigned used = offset[tableBits];

    // Their codes, shortest first, kept in reversed bit order as the lookup sees them (a code
    // that is one longer than the one before appends a 0, which reversed changes nothing).
    unsigned code = 0;
    for (unsigned n = 0; n < used; n++) {
        unsigned symbol = sorted[n];
        unsigned k = lengths[symbol];
        uint32_t entry;
        unsigned extra = 0, base = symbol;
        if (literals && symbol < 256) {
            entry = FAST_LITERAL;
        } else if (literals && symbol == 256) {
            entry = FAST_END;
        } else {
            // 286, 287, distances 30 and 31 are invalid: left to the code tables.
            unsigned index = literals ? symbol - 257 : symbol;
            entry = FAST_SLOW;
            if (literals ? index < 29 : index < 30) {
                entry = 0;
                extra = literals ? LENGTH_EXTRA[index] : DIST_EXTRA[index];
                base = literals ? LENGTH_BASE[index] : DIST_BASE[index];
            }
        }
        if (!(entry & FAST_SLOW)) {
            entry |= base << 16 | k << 8 | (k + extra);
            for (unsigned i = code; i < size; i += 1u << k)
                table[i] = entry;
        }
        // Advance the reversed code of length k.
        unsigned bit = 1u << (k - 1);
        while (code & bit) {
            code ^= bit;
            bit >>= 1;
        }
        code ^= bit;
    }
}

// The base of a fast entry plus its extra bits, which follow the code's own bits.
// (A length or distance entry has no flag bits beside the code's bits.) With BMI2 the mask is
// one bzhi, which reads the count from the entry's low byte itself.
template <bool Bmi2>
static inline unsigned fastValue(BitWord bits, uint32_t entry)
{
    return (entry >> 16) +
           static_cast<unsigned>((bits & mask(entry & 0xFF)) >> static_cast<uint8_t>(entry >> 8));
}
#ifdef INFLATE_BMI2
template <>
__attribute__((target("bmi2"))) inline unsigned fastValue<true>(BitWord bits, uint32_t entry)
{
    return (entry >> 16) +
           static_cast<unsigned>(__builtin_ia32_bzhi_di(bits, entry) >> static_cast<uint8_t>(entry >> 8));
}
#endif

// Decodes literal/length and distance codes into the window until the end-of-block code.
// Returns 0 at the end of the block, 1 at an invalid code, at a symbol asked of an empty code,
// or once filler past the member's data has been consumed.
// While the chunk holds three words and the window room for a few literals and a whole copy, a
// fast loop runs on the fast tables (built by the block decoder for these codes) without
// refilling byte by byte or checking for the window's end; elsewhere one symbol at a time goes
// through the code tables as the format's reader does.
// Inlined into the two builds of decodeSymbols below.
template <bool Bmi2>
__attribute__((always_inline)) static inline int
decodeSymbolsBody(const CodeEntry *litTable, const CodeEntry *distTable, unsigned litBits,
                  unsigned distBits)
{
    ExtractState &s = extractState;
    BitReader r;
    r.load();
    uint8_t *const window = s.slideWindow;
    unsigned pos = s.windowPos;
    const BitWord litMask = mask(litBits);
    const BitWord distMask = mask(distBits);
    // Literals of one round, the longest copy, and what a copy may write past it that does not
    // fit in the slack after the window.
    constexpr unsigned FAST_ROOM = 3 + 258 + COPY_AHEAD - WINDOW_SPARE;
    constexpr ptrdiff_t FAST_INPUT = 3 * WORD_BYTES;  // the top-ups of one round
    int result = INFLATE_INVALID;

    if (!litTable)
        goto done;
    for (;;) {
        unsigned length, distance;
        if (r.end - r.in >= FAST_INPUT && pos <= WINDOW_SIZE - FAST_ROOM) {
            const uint8_t *const lastFastInput = r.end - FAST_INPUT;  // the chunk stays put
            // No filler is held while the chunk has bytes. A top-up leaves at least 24 bits (56
            // with a 64-bit word) and each lookup is made while 11 bits or more are held, so a
            // top-up after it changes nothing it saw: at the top of every round the buffer is
            // topped up and the round's first entry looked up.
            r.refillFast();
            uint32_t entry = fastLitTable[r.bits & mask(FAST_LIT_BITS)];
            do {
                if (entry & FAST_LITERAL) {
                    r.dropFast(entry);
                    window[pos++] = static_cast<uint8_t>(entry >> 16);
                    entry = fastLitTable[r.bits & mask(FAST_LIT_BITS)];
                    if (WORD_BYTES == 8 && (entry & FAST_LITERAL)) {
                        // 45 bits or more remained: two more literals of up to 11 bits each.
                        r.dropFast(entry);
                        window[pos++] = static_cast<uint8_t>(entry >> 16);
                        entry = fastLitTable[r.bits & mask(FAST_LIT_BITS)];
                        if (entry & FAST_LITERAL) {
                            r.dropFast(entry);
                            window[pos++] = static_cast<uint8_t>(entry >> 16);
                            entry = fastLitTable[r.bits & mask(FAST_LIT_BITS)];
                        }
                    }
                    r.refillFast();
                    continue;
                }
                if (entry & (FAST_SLOW | FAST_END)) {
                    if (entry & FAST_SLOW)
                        break;  // a long or invalid code: one symbol the format's way
                    r.dropFast(entry);
                    r.exactCount();
                    result = INFLATE_OK;
                    goto done;
                }
                length = fastValue<Bmi2>(r.bits, entry);
                r.dropFast(entry);
                if (WORD_BYTES < 8)
                    r.refillFast();  // 40 bits are still held with a 64-bit word
                entry = fastDistTable[r.bits & mask(FAST_DIST_BITS)];
                if (!(entry & FAST_SLOW)) {
                    distance = fastValue<Bmi2>(r.bits, entry);
                    r.dropFast(entry);
                } else {
                    r.exactCount();
                    if (!readValue(r, distTable, distBits, distMask, &distance))
                        goto done;
                }
                if (WORD_BYTES < 8)
                    r.refillFast();
                entry = fastLitTable[r.bits & mask(FAST_LIT_BITS)];  // while the copy runs
                // The source: before pos, or in the window's older part at or after pos. A
                // word copy reads COPY_AHEAD bytes at least, which must lie in the allocation.
                unsigned source = (pos - distance) & (WINDOW_SIZE - 1);
                if (distance >= WORD_BYTES && source + length <= WINDOW_SIZE &&
                    source <= WINDOW_ALLOC - COPY_AHEAD) {
                    copyWords(window + pos, window + source, length);
                    pos += length;
                } else if (distance <= pos) {
                    copyNear(window + pos, distance, length);
                    pos += length;
                } else {
                    pos = copyMatch(window, pos, source, length);  // across the window's end
                }
                if (WORD_BYTES == 8)
                    r.refillFast();
            } while (r.in <= lastFastInput && pos <= WINDOW_SIZE - FAST_ROOM);
            r.exactCount();
        }

        const CodeEntry *entry = lookupCode(r, litTable, litBits, litMask);
        if (!entry)
            goto done;
        unsigned kind = entry->kind;
        r.drop(entry->codeBits);
        if (r.pastEnd())
            goto done;

        if (kind == KIND_LITERAL) {
            window[pos++] = static_cast<uint8_t>(entry->value);
            if (pos == WINDOW_SIZE) {
                flushWindow(WINDOW_SIZE);
                pos = 0;
            }
            continue;
        }
        if (kind == KIND_END) {
            result = INFLATE_OK;
            goto done;
        }

        // A length with `kind` extra bits, then its distance.
        r.need(kind);
        length = entry->value + static_cast<unsigned>(r.bits & mask(kind));
        r.drop(kind);
        if (!readValue(r, distTable, distBits, distMask, &distance) || r.pastEnd())
            goto done;
        pos = copyMatch(window, pos, pos - distance, length);
    }

done:
    r.store();
    s.windowPos = pos;
    return result;
}

// On x86-64 the 64-bit word's decoder is built a second time for processors with BMI2, whose
// masks and shifts by a count in any register (bzhi, shrx, shlx) shorten every lookup and
// extra-bits field; the processor is asked once. The i686 program has the portable build only.
#ifdef INFLATE_BMI2

static int bmi2Choice = -1;  // unknown until the first block; tests may set it

__attribute__((target("bmi2"))) static int decodeSymbolsBmi2(const CodeEntry *litTable,
                                                             const CodeEntry *distTable,
                                                             unsigned litBits, unsigned distBits)
{
    return decodeSymbolsBody<true>(litTable, distTable, litBits, distBits);
}

static bool bmi2Chosen()
{
    if (bmi2Choice < 0) {
        unsigned int eax, ebx, ecx, edx;
        bmi2Choice = __get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) && (ebx & bit_BMI2);
    }
    return bmi2Choice != 0;
}
#endif

int decodeSymbols(const CodeEntry *litTable, const CodeEntry *distTable, unsigned litBits,
                  unsigned distBits)
{
#ifdef INFLATE_BMI2
    if (bmi2Chosen())
        return decodeSymbolsBmi2(litTable, distTable, litBits, distBits);
#endif
    return decodeSymbolsBody<false>(litTable, distTable, litBits, distBits);
}

bool inflateBmi2Chosen(int choice)
{
#ifdef INFLATE_BMI2
    if (choice >= 0)
        bmi2Choice = choice;
    return bmi2Chosen();
#else
    (void)choice;
    return false;
#endif
}

// A stored block: aligns to a byte, checks LEN against its complement and copies LEN bytes
// (those already in the bit buffer first). Returns 0, or 1 on a length mismatch or past the end.
int copyStoredBlock()
{
    ExtractState &s = extractState;
    BitReader r;
    r.load();
    r.drop(r.count % 8);
    unsigned length = r.field(16);
    r.need(16);
    if (r.pastEnd() || length != (~r.bits & 0xFFFF)) {
        r.store();
        return INFLATE_INVALID;
    }
    r.drop(16);
    if (r.pastEnd()) {
        r.store();
        return INFLATE_INVALID;
    }

    uint8_t *const window = s.slideWindow;
    unsigned pos = s.windowPos;
    int result = INFLATE_OK;
    while (length > 0) {
        unsigned k;
        if (r.count == 0 && r.in < r.end) {
            // Straight from the chunk.
            k = length;
            if (k > static_cast<unsigned>(r.end - r.in))
                k = static_cast<unsigned>(r.end - r.in);
            if (k > WINDOW_SIZE - pos)
                k = WINDOW_SIZE - pos;
            memcpy(window + pos, r.in, k);
            r.in += k;
        } else {
            r.need(8);
            window[pos] = static_cast<uint8_t>(r.bits);
            r.drop(8);
            if (r.pastEnd()) {
                result = INFLATE_INVALID;
                break;
            }
            k = 1;
        }
        pos += k;
        length -= k;
        if (pos == WINDOW_SIZE) {
            flushWindow(WINDOW_SIZE);
            pos = 0;
        }
    }
    r.store();
    s.windowPos = pos;
    return result;
}

// Releases the tables the block decoder holds (recorded for the clean-up too).
static void releaseHeldTables()
{
    for (CodeEntry *&table : extractState.heldTables) {
        freeCodeTable(table);
        table = nullptr;
    }
}

// A block with the fixed codes. Returns 0, 1 (invalid data) or a table result 2 or 3.
int decodeFixedBlock()
{
    ExtractState &s = extractState;
    unsigned lengths[288];
    for (unsigned i = 0; i < 288; i++)
        lengths[i] = i < 144 ? 8 : i < 256 ? 9 : i < 280 ? 7 : 8;
    unsigned litBits = 7;
    int result = buildCodeTable(lengths, 288, 257, LENGTH_BASE, LENGTH_EXTRA, &s.heldTables[0],
                                &litBits);
    if (result != 0) {
        releaseHeldTables();
        return result;
    }
    buildFastTable(lengths, 288, true, fastLitTable, FAST_LIT_BITS);
    for (unsigned i = 0; i < 30; i++)
        lengths[i] = 5;
    unsigned distBits = 5;
    // Two of the 32 five-bit patterns stay unassigned (result 1): they decode as invalid.
    result = buildCodeTable(lengths, 30, 0, DIST_BASE, DIST_EXTRA, &s.heldTables[1], &distBits);
    if (result > 1) {
        releaseHeldTables();
        return result;
    }
    buildFastTable(lengths, 30, false, fastDistTable, FAST_DIST_BITS);
    result = decodeSymbols(s.heldTables[0], s.heldTables[1], litBits, distBits);
    releaseHeldTables();
    return result != 0 ? INFLATE_INVALID : INFLATE_OK;
}

// A block with dynamic codes: reads the three codes, then the symbols. Returns 0, 1, 2 or 3.
int decodeDynamicBlock()
{
    ExtractState &s = extractState;
    BitReader r;
    r.load();
    unsigned nl = 257 + r.field(5);  // literal/length codes
    unsigned nd = 1 + r.field(5);    // distance codes
    unsigned nb = 4 + r.field(4);    // code-length codes
    if (r.pastEnd() || nl > 286 || nd > 30) {
        r.store();
        return INFLATE_INVALID;
    }
    unsigned lengths[286 + 30] = {};
    for (unsigned i = 0; i < nb; i++)
        lengths[LENGTH_ORDER[i]] = r.field(3);
    r.store();
    if (r.pastEnd())
        return INFLATE_INVALID;

    unsigned bits = 7;
    int result = buildCodeTable(lengths, 19, 19, nullptr, nullptr, &s.heldTables[2], &bits);
    if (result != 0) {
        releaseHeldTables();
        return result;
    }

    // The literal/length and distance lengths, read as one sequence; a repeat may cross from
    // the one into the other, and a 16 before any length repeats 0.
    const CodeEntry *table = s.heldTables[2];
    const unsigned n = nl + nd;
    unsigned previous = 0;
    unsigned i = 0;
    r.load();
    while (i < n) {
        if (!table)
            break;  // a symbol asked of an empty code
        r.need(bits);
        const CodeEntry &entry = table[r.bits & mask(bits)];
        r.drop(entry.codeBits);
        unsigned symbol = entry.value;  // the code-length reader does not look at kind
        if (symbol < 16) {
            if (r.pastEnd())
                break;
            lengths[i++] = previous = symbol;
            continue;
        }
        unsigned repeat, length;
        if (symbol == 16) {
            repeat = 3 + r.field(2);
            length = previous;
        } else if (symbol == 17) {
            repeat = 3 + r.field(3);
            length = previous = 0;
        } else {
            repeat = 11 + r.field(7);
            length = previous = 0;
        }
        if (r.pastEnd() || i + repeat > n)
            break;
        while (repeat-- > 0)
            lengths[i++] = length;
    }
    r.store();
    releaseHeldTables();
    if (i < n)
        return INFLATE_INVALID;

    unsigned litBits = 9;
    result = buildCodeTable(lengths, nl, 257, LENGTH_BASE, LENGTH_EXTRA, &s.heldTables[0],
                            &litBits);
    if (result != 0) {
        releaseHeldTables();
        return result;
    }
    unsigned distBits = 6;
    result = buildCodeTable(lengths + nl, nd, 0, DIST_BASE, DIST_EXTRA, &s.heldTables[1],
                            &distBits);
    if (result != 0) {
        releaseHeldTables();
        return result;
    }
    buildFastTable(lengths, nl, true, fastLitTable, FAST_LIT_BITS);
    buildFastTable(lengths + nl, nd, false, fastDistTable, FAST_DIST_BITS);
    result = decodeSymbols(s.heldTables[0], s.heldTables[1], litBits, distBits);
    releaseHeldTables();
    return result != 0 ? INFLATE_INVALID : INFLATE_OK;
}

// One block: the final-block flag into *finalBlock, the type, then its decoder. Returns that
// decoder's result; 2 for block type 3; 1 when the header itself lay past the end.
int decodeBlock(int *finalBlock)
{
    BitReader r;
    r.load();
    *finalBlock = static_cast<int>(r.field(1));
    unsigned type = r.field(2);
    r.store();
    if (r.pastEnd())
        return INFLATE_INVALID;
    switch (type) {
    case 0:
        return copyStoredBlock();
    case 1:
        return decodeFixedBlock();
    case 2:
        return decodeDynamicBlock();
    default:
        return INFLATE_OVERFULL;
    }
}

// Decodes the current member's DEFLATE data into the window, passing it on through
// flushWindow. Returns 0 when the final block was decoded and the rest of the window passed on,
// else the first nonzero block result (the bytes since the last flush are then not passed on).
int inflateMember()
{
    ExtractState &s = extractState;
    s.windowPos = 0;
    s.bitBuffer = 0;
    s.bitCount = 0;
    s.fillerBits = 0;
    int finalBlock = 0;
    do {
        int result = decodeBlock(&finalBlock);
        if (result != 0)
            return result;
    } while (!finalBlock);
    flushWindow(s.windowPos);
    return INFLATE_OK;
}
