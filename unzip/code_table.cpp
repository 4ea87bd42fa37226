// Decoding tables for prefix codes: a first-level table of lookup bits, sub-tables for longer codes.

#include "engine_internal.h"

constexpr unsigned MAX_CODE_BITS = 16;  // longest code length a length list may give
constexpr unsigned MAX_SYMBOLS = 288;   // most symbols in one code

// Builds the decoding table of the code whose symbol lengths are given (0: symbol unused), in
// canonical order: count symbols, the first simpleCount of them literal (kind 16, or 15 for
// 256), the rest looked up in baseTable/extraTable at symbol - simpleCount. lookupBits is asked
// for and handed back clamped to the shortest..longest length. Results:
//   0  table built (or none at all for a code without lengths; lookupBits 0 then),
//   1  table built for an incomplete code (not a single one-bit code); the caller decides,
//   2  an over-subscribed code; nothing allocated,
//   3  the heap refused a table; nothing left allocated.
// With 0 and 1 the caller owns the chain and releases it with freeCodeTable.
int buildCodeTable(const unsigned *lengths, unsigned count, unsigned simpleCount,
                   const uint16_t *baseTable, const uint8_t *extraTable, CodeEntry **table,
                   unsigned *lookupBits)
{
    unsigned lengthCount[MAX_CODE_BITS + 1] = {};  // codes of each length
    for (unsigned i = 0; i < count; i++)
        lengthCount[lengths[i]]++;
    if (lengthCount[0] == count) {
        *table = nullptr;
        *lookupBits = 0;
        return 0;
    }

    // Shortest and longest length; clamp the lookup bits between them.
    unsigned shortest = 1;
    while (lengthCount[shortest] == 0)
        shortest++;
    unsigned longest = MAX_CODE_BITS;
    while (lengthCount[longest] == 0)
        longest--;
    int l = static_cast<int>(*lookupBits);
    if (l < static_cast<int>(shortest))
        l = static_cast<int>(shortest);
    if (l > static_cast<int>(longest))
        l = static_cast<int>(longest);
    *lookupBits = static_cast<unsigned>(l);

    // Check the code space; the unassigned codes of the longest length become invalid slots.
    int spare = 1 << shortest;
    for (unsigned k = shortest; k < longest; k++, spare <<= 1)
        if ((spare -= static_cast<int>(lengthCount[k])) < 0)
            return INFLATE_OVERFULL;
    if ((spare -= static_cast<int>(lengthCount[longest])) < 0)
        return INFLATE_OVERFULL;
    lengthCount[longest] += static_cast<unsigned>(spare);

    // Symbols sorted by length, equal lengths by symbol (the canonical order).
    unsigned offset[MAX_CODE_BITS + 2];
    offset[1] = 0;
    for (unsigned k = 1; k < longest; k++)
        offset[k + 1] = offset[k] + lengthCount[k];
    unsigned sorted[MAX_SYMBOLS];
    for (unsigned i = 0; i < count; i++)
        if (lengths[i] != 0)
            sorted[offset[lengths[i]]++] = i;
    const unsigned used = offset[longest];  // symbols that have a length

    // Generate the codes, shortest first, in reversed bit order.
    CodeEntry *levelTable[MAX_CODE_BITS];     // table of each level
    unsigned levelPrefix[MAX_CODE_BITS + 1];  // code prefix under which each level hangs
    CodeEntry **link = table;                 // where the next block is linked
    CodeEntry *current = nullptr;             // table being filled
    int level = -1;                           // its level
    int resolved = -l;                        // bits resolved by the levels above it
    unsigned slots = 0;                       // its slot count
    unsigned code = 0;
    unsigned next = 0;                        // next symbol in sorted
    CodeEntry slot{};
    levelPrefix[0] = 0;
    *table = nullptr;

    for (unsigned k = shortest; k <= longest; k++) {
        for (unsigned a = lengthCount[k]; a-- > 0;) {
            // Open tables down to the level this code needs.
            while (static_cast<int>(k) > resolved + l) {
                level++;
                resolved += l;
                unsigned limit = longest - static_cast<unsigned>(resolved);
                if (limit > static_cast<unsigned>(l))
                    limit = static_cast<unsigned>(l);
                unsigned j = k - static_cast<unsigned>(resolved);
                unsigned f = 1u << j;
                if (f > a + 1) {
                    // Too few codes of this length for a j-bit table: grow while it pays.
                    f -= a + 1;
                    unsigned m = k;
                    if (j < limit)
                        while (++j < limit) {
                            if ((f <<= 1) <= lengthCount[++m])
                                break;
                            f -= lengthCount[m];
                        }
                }
                slots = 1u << j;
                CodeEntry *block = static_cast<CodeEntry *>(engineAllocate((slots + 1) * sizeof(CodeEntry)));
                if (!block) {
                    if (level > 0)
                        freeCodeTable(*table);
                    *table = nullptr;
                    extractState.host->writeDiagnostic("\n*** inflate out of memory *** ");
                    return INFLATE_NO_MEMORY;
                }
                *link = block + 1;
                link = &block->subTable;
                block->subTable = nullptr;
                block->kind = 0;
                block->codeBits = 0;
                current = block + 1;
                levelTable[level] = current;
                if (level > 0) {
                    levelPrefix[level] = code;
                    CodeEntry up{};
                    up.kind = static_cast<uint8_t>(16 + j);
                    up.codeBits = static_cast<uint8_t>(l);
                    up.subTable = current;
                    levelTable[level - 1][code >> (resolved - l)] = up;
                }
            }

            // The slot of this code.
            slot.codeBits = static_cast<uint8_t>(k - static_cast<unsigned>(resolved));
            if (next >= used) {
                slot.kind = KIND_INVALID;  // an unassigned pattern; value stays as it was
            } else {
                unsigned symbol = sorted[next++];
                if (symbol < simpleCount) {
                    slot.kind = symbol < 256 ? KIND_LITERAL : KIND_END;
                    slot.value = static_cast<uint16_t>(symbol);
                } else {
                    slot.kind = extraTable[symbol - simpleCount];
                    slot.value = baseTable[symbol - simpleCount];
                }
            }

            // Fill every slot whose low bits are this code.
            unsigned step = 1u << (k - static_cast<unsigned>(resolved));
            for (unsigned i = code >> resolved; i < slots; i += step)
                current[i] = slot;

            // Advance the reversed code.
            unsigned bit = 1u << (k - 1);
            while (code & bit) {
                code ^= bit;
                bit >>= 1;
            }
            code ^= bit;

            // Step back over finished tables.
            while ((code & ((1u << resolved) - 1)) != levelPrefix[level]) {
                level--;
                resolved -= l;
            }
        }
    }
    return spare != 0 && longest != 1 ? INFLATE_INVALID : INFLATE_OK;
}

// Releases a table chain, following each block's hidden link; none does nothing.
void freeCodeTable(CodeEntry *table)
{
    while (table) {
        CodeEntry *block = table - 1;
        table = block->subTable;
        engineRelease(block);
    }
}
