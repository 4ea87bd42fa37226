// Tests of the DEFLATE decoder, driven directly on hand-written and zlib-made streams.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdlib>
#include <utility>

#include "engine_support.h"

namespace {

// Canonical prefix codes from code lengths (RFC 1951, 3.2.2).
std::vector<uint32_t> canonicalCodes(const std::vector<unsigned> &lengths)
{
    unsigned count[17] = {}, next[17] = {};
    for (unsigned l : lengths)
        count[l]++;
    count[0] = 0;
    uint32_t code = 0;
    for (int bits = 1; bits <= 16; bits++) {
        code = (code + count[bits - 1]) << 1;
        next[bits] = code;
    }
    std::vector<uint32_t> codes(lengths.size());
    for (size_t i = 0; i < lengths.size(); i++)
        if (lengths[i])
            codes[i] = next[lengths[i]]++;
    return codes;
}

const unsigned CL_ORDER[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

// A dynamic block's header written field by field.
struct DynamicBlock {
    std::vector<unsigned> lit;    // literal/length code lengths (nl of them)
    std::vector<unsigned> dist;   // distance code lengths (nd of them)
    std::vector<unsigned> cl = std::vector<unsigned>(19);  // code-length code lengths
    // Code-length symbols with their extra bits; empty: each length written as itself.
    std::vector<std::pair<unsigned, unsigned>> sequence;
    std::vector<uint32_t> litCodes, distCodes;

    void writeHeader(BitWriter &w, bool final)
    {
        w.bits(final, 1).bits(2, 2);                      // BFINAL, BTYPE = dynamic
        w.bits(static_cast<uint32_t>(lit.size() - 257), 5);   // HLIT
        w.bits(static_cast<uint32_t>(dist.size() - 1), 5);    // HDIST
        unsigned nb = 4;
        for (unsigned i = 0; i < 19; i++)
            if (cl[CL_ORDER[i]])
                nb = i + 1 > nb ? i + 1 : nb;
        w.bits(nb - 4, 4);                                // HCLEN
        for (unsigned i = 0; i < nb; i++)
            w.bits(cl[CL_ORDER[i]], 3);                   // code-length code lengths, in order
        std::vector<uint32_t> clCodes = canonicalCodes(cl);
        if (sequence.empty()) {
            for (unsigned l : lit)
                sequence.push_back({l, 0});
            for (unsigned l : dist)
                sequence.push_back({l, 0});
        }
        for (auto [symbol, extra] : sequence) {
            w.code(clCodes[symbol], cl[symbol]);          // code-length symbol
            if (symbol == 16)
                w.bits(extra, 2);                         // repeat previous 3 + extra
            else if (symbol == 17)
                w.bits(extra, 3);                         // zeros 3 + extra
            else if (symbol == 18)
                w.bits(extra, 7);                         // zeros 11 + extra
        }
        litCodes = canonicalCodes(lit);
        distCodes = canonicalCodes(dist);
    }
    void symbol(BitWriter &w, unsigned s) { w.code(litCodes[s], lit[s]); }
    void distance(BitWriter &w, unsigned d) { w.code(distCodes[d], dist[d]); }
};

// A small complete dynamic code: 'a', 0, 256 and 257 of 2 bits; distance code 0 of one bit.
DynamicBlock smallBlock()
{
    DynamicBlock b;
    b.lit.assign(258, 0);
    b.lit['a'] = b.lit[0] = b.lit[256] = b.lit[257] = 2;
    b.dist = {1};
    b.cl[0] = 1;
    b.cl[1] = b.cl[2] = 2;
    return b;
}

class InflateTest : public ::testing::Test {
protected:
    NativeHost host;
    void TearDown() override { EXPECT_EQ(host.liveBlocks, 0) << "blocks left allocated"; }
};

TEST_F(InflateTest, ZlibStreamsDecodeExactly)
{
    struct Corpus {
        const char *name;
        Bytes data;
    };
    const Corpus corpora[] = {
        {"empty", {}},
        {"one byte", {'x'}},
        {"text 200k", sampleData(200000, true)},
        {"random 70k", sampleData(70000, false)},
        {"zeros 100k", Bytes(100000, 0)},
    };
    const int strategies[] = {Z_DEFAULT_STRATEGY, Z_FILTERED, Z_HUFFMAN_ONLY, Z_RLE, Z_FIXED};
    for (const Corpus &corpus : corpora)
        for (int level = 0; level <= 9; level++)
            for (int strategy : strategies) {
                SCOPED_TRACE(std::string(corpus.name) + " level " + std::to_string(level) +
                             " strategy " + std::to_string(strategy));
                DecodeOutcome out = decodeStream(host, deflateRaw(corpus.data, level, strategy));
                ASSERT_EQ(out.result, 0);
                ASSERT_EQ(out.output, corpus.data);
                for (size_t i = 0; i + 1 < out.flushes.size(); i++)
                    ASSERT_EQ(out.flushes[i], 32768u) << "only whole windows before the end";
            }
}

TEST_F(InflateTest, EmptyStoredBlockFlushesZeroOnce)
{
    BitWriter w;
    w.bits(1, 1).bits(0, 2).align();   // final stored block
    w.bits(0, 16).bits(0xFFFF, 16);    // LEN 0, NLEN
    DecodeOutcome out = decodeStream(host, w.finish());
    EXPECT_EQ(out.result, 0);
    EXPECT_EQ(out.flushes, std::vector<unsigned>{0});
}

// Streams that must fail, each with the result it must give.
TEST_F(InflateTest, DamagedStreamsGiveTheirResults)
{
    struct Case {
        const char *what;
        Bytes stream;
        int result;
    };
    std::vector<Case> cases;
    {
        BitWriter w;
        w.bits(1, 1).bits(0, 2).align();          // final stored block
        w.bits(5, 16).bits(0xFFFF, 16);           // LEN 5, NLEN not its complement
        w.byte(1).byte(2).byte(3).byte(4).byte(5);
        cases.push_back({"stored length mismatch", w.finish(), 1});
    }
    {
        BitWriter w;
        w.bits(1, 1).bits(3, 2);                  // final, reserved type 3
        cases.push_back({"block type 3", w.finish(), 2});
    }
    // Literals around the bad code give the input a fast loop needs, so that both the fast
    // tables and the code tables are asked about it.
    auto literals = [](BitWriter &w) {
        for (int i = 0; i < 40; i++)
            fixedSymbol(w, 'a' + i % 26);
    };
    for (unsigned symbol : {286u, 287u}) {
        BitWriter w;
        w.bits(1, 1).bits(1, 2);                  // final fixed block
        literals(w);
        fixedSymbol(w, symbol);                   // a length symbol the format forbids
        literals(w);
        fixedSymbol(w, 256);
        cases.push_back({"fixed symbol 286/287", w.finish(), 1});
    }
    for (unsigned code : {30u, 31u}) {
        BitWriter w;
        w.bits(1, 1).bits(1, 2);                  // final fixed block
        literals(w);
        fixedSymbol(w, 257);                      // length 3
        fixedDistance(w, code);                   // an unassigned distance code
        literals(w);
        fixedSymbol(w, 256);
        cases.push_back({"fixed distance 30/31", w.finish(), 1});
    }
    for (auto [hlit, hdist] : {std::pair{30u, 0u}, {31u, 0u}, {0u, 31u}}) {
        BitWriter w;
        w.bits(1, 1).bits(2, 2);                  // final dynamic block
        w.bits(hlit, 5).bits(hdist, 5).bits(15, 4);  // HLIT, HDIST (too many), HCLEN
        for (int i = 0; i < 19; i++)
            w.bits(4, 3);
        cases.push_back({"too many codes", w.finish(), 1});
    }
    {
        // Lengths 2 for 'a' and 256 only: two of four 2-bit patterns unused.
        DynamicBlock b;
        b.lit.assign(257, 0);
        b.lit['a'] = b.lit[256] = 2;
        b.dist = {0};
        b.cl[0] = 1;
        b.cl[2] = 1;
        BitWriter w;
        b.writeHeader(w, true);
        b.symbol(w, 'a');
        b.symbol(w, 256);
        cases.push_back({"incomplete literal/length code", w.finish(), 1});
    }
    {
        // Three codes of one bit.
        DynamicBlock b;
        b.lit.assign(257, 0);
        b.lit['a'] = b.lit['b'] = b.lit[256] = 1;
        b.dist = {0};
        b.cl[0] = 1;
        b.cl[1] = 1;
        BitWriter w;
        b.writeHeader(w, true);
        cases.push_back({"over-subscribed literal/length code", w.finish(), 2});
    }
    {
        // Code-length code: 1, 17, 18. Sequence runs one length past nl + nd.
        DynamicBlock b;
        b.lit.assign(258, 0);
        b.lit[0] = b.lit[256] = 1;
        b.dist = {0, 0};
        b.cl[1] = 1;
        b.cl[17] = b.cl[18] = 2;
        b.sequence = {{1, 0}, {18, 127}, {18, 106}, {1, 0}, {17, 1}};  // 1+138+117+1+4 = 261
        BitWriter w;
        b.writeHeader(w, true);
        cases.push_back({"repeat past the end", w.finish(), 1});
    }
    {
        // No distance code at all, yet a length symbol comes.
        DynamicBlock b = smallBlock();
        b.dist = {0};
        BitWriter w;
        b.writeHeader(w, true);
        b.symbol(w, 'a');
        b.symbol(w, 257);                     // length 3, with no distance code to follow
        b.symbol(w, 256);
        cases.push_back({"symbol of an empty distance code", w.finish(), 1});
    }
    {
        BitWriter w;
        w.bits(1, 1).bits(2, 2);              // final dynamic block
        w.bits(0, 5).bits(0, 5).bits(0, 4);   // 257, 1, 4 codes
        w.bits(0, 12);                        // four code-length lengths, all 0: no code
        w.bits(0, 16);
        cases.push_back({"empty code-length code", w.finish(), 1});
    }
    {
        BitWriter w;
        w.bits(1, 1).bits(1, 2);              // final fixed block
        fixedSymbol(w, 'a');                  // ... and no end-of-block code
        cases.push_back({"no end of block: filler consumed", w.finish(), 1});
    }
    {
        // Literal 0 codes (8 bits) after a 3-bit header make every byte after the first the
        // same; the filler repeats that byte, so it decodes as literals without end and only
        // the filler check ends it.
        BitWriter w;
        w.bits(1, 1).bits(1, 2);
        for (int i = 0; i < 41; i++)
            fixedSymbol(w, 0);
        Bytes stream = w.finish();
        stream.resize(40);
        cases.push_back({"endless literals", stream, 1});
    }
    {
        Bytes full = deflateRaw(sampleData(50000, true), 9);
        cases.push_back({"truncated stream", Bytes(full.begin(), full.begin() + full.size() / 2), 1});
    }
    cases.push_back({"no data at all", {}, 1});

    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        DecodeOutcome out = decodeStream(host, c.stream);
        EXPECT_EQ(out.result, c.result);
        EXPECT_EQ(out.aborted, -1);
    }
}

TEST_F(InflateTest, RepeatsAndShortCodesThatAreValid)
{
    {
        // A zero run that starts in the literal/length lengths and ends in the distance ones.
        DynamicBlock b;
        b.lit.assign(258, 0);
        b.lit[0] = b.lit[256] = 1;
        b.dist = {0, 0};
        b.cl[1] = 1;
        b.cl[17] = b.cl[18] = 2;
        b.sequence = {{1, 0}, {18, 127}, {18, 106}, {1, 0}, {17, 0}};  // 1+138+117+1+3 = 260
        BitWriter w;
        b.writeHeader(w, true);
        b.symbol(w, 0);
        b.symbol(w, 256);
        DecodeOutcome out = decodeStream(host, w.finish());
        EXPECT_EQ(out.result, 0) << "run across the boundary";
        EXPECT_EQ(out.output, Bytes{0});
    }
    {
        // Symbol 16 first repeats length 0.
        DynamicBlock b;
        b.lit.assign(257, 0);
        b.lit[3] = b.lit[256] = 1;
        b.dist = {0};
        b.cl[0] = b.cl[1] = b.cl[16] = b.cl[18] = 2;
        b.sequence = {{16, 0}, {1, 0}, {18, 127}, {18, 103}, {1, 0}, {0, 0}};  // 3+1+138+114+1+1
        BitWriter w;
        b.writeHeader(w, true);
        b.symbol(w, 3);
        b.symbol(w, 256);
        DecodeOutcome out = decodeStream(host, w.finish());
        EXPECT_EQ(out.result, 0) << "16 before any length";
        EXPECT_EQ(out.output, Bytes{3});
    }
    {
        // A code-length code of one one-bit code (symbol 8): both bit values read as 8, so all
        // 258 lengths are 8 and the literal/length code is over-subscribed (2). Were the unused
        // pattern refused, the result would be 1.
        BitWriter w;
        w.bits(1, 1).bits(2, 2);
        w.bits(0, 5).bits(0, 5).bits(5 - 4 + 0, 4);   // 257, 1, HCLEN 5 codes (16 17 18 0 8)
        w.bits(0, 3).bits(0, 3).bits(0, 3).bits(0, 3).bits(1, 3);  // only symbol 8: one bit
        for (int i = 0; i < 258; i++)
            w.bits(i & 1, 1);                          // 0 and 1 alternately
        DecodeOutcome out = decodeStream(host, w.finish());
        EXPECT_EQ(out.result, 2);
    }
    {
        // A single distance code of one bit is accepted: "a" then length 3 at distance 1.
        DynamicBlock b = smallBlock();
        BitWriter w;
        b.writeHeader(w, true);
        b.symbol(w, 'a');
        b.symbol(w, 257);
        w.bits(0, 1);                         // distance code 0 (the one-bit code)
        b.symbol(w, 256);
        DecodeOutcome out = decodeStream(host, w.finish());
        EXPECT_EQ(out.result, 0);
        EXPECT_EQ(out.output, textBytes("aaaa"));
    }
    {
        // ... and its unassigned pattern is invalid.
        DynamicBlock b = smallBlock();
        BitWriter w;
        b.writeHeader(w, true);
        b.symbol(w, 'a');
        b.symbol(w, 257);
        w.bits(1, 1);                         // the unassigned one-bit pattern
        b.symbol(w, 256);
        DecodeOutcome out = decodeStream(host, w.finish());
        EXPECT_EQ(out.result, 1);
    }
}

TEST_F(InflateTest, CopiesAtTheLimits)
{
    {
        BitWriter w;
        w.bits(1, 1).bits(1, 2);              // final fixed block
        fixedSymbol(w, 'Z');
        fixedSymbol(w, 285);                  // length 258, no extra bits
        fixedDistance(w, 0);                  // distance 1
        fixedSymbol(w, 256);
        DecodeOutcome out = decodeStream(host, w.finish());
        EXPECT_EQ(out.result, 0);
        EXPECT_EQ(out.output, Bytes(259, 'Z'));
    }
    {
        // 'X', then 32767 'y' (stored), then length 3 at distance 32768: X y y again.
        BitWriter w;
        w.bits(0, 1).bits(1, 2);              // fixed block
        fixedSymbol(w, 'X');
        fixedSymbol(w, 256);
        w.bits(0, 1).bits(0, 2).align();      // stored block
        w.bits(32767, 16).bits(0x8000, 16);   // LEN, NLEN
        for (int i = 0; i < 32767; i++)
            w.byte('y');
        w.bits(1, 1).bits(1, 2);              // final fixed block
        fixedSymbol(w, 257);                  // length 3
        fixedDistance(w, 29);                 // base 24577 ...
        w.bits(8191, 13);                     // ... + 8191 = 32768
        fixedSymbol(w, 256);
        DecodeOutcome out = decodeStream(host, w.finish());
        ASSERT_EQ(out.result, 0);
        Bytes expected(1, 'X');
        expected.insert(expected.end(), 32767, 'y');
        expected.insert(expected.end(), {'X', 'y', 'y'});
        EXPECT_EQ(out.output, expected);
        EXPECT_EQ(out.flushes, (std::vector<unsigned>{32768, 3}));
    }
}

// A copy of any length and distance in a fixed block: the symbol or code, then its extra bits.
void fixedCopy(BitWriter &w, unsigned length, unsigned distance)
{
    static const unsigned lengthBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                            31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
    static const unsigned distBase[30] = {1,   2,   3,   4,   5,    7,    9,    13,   17,   25,
                                          33,  49,  65,  97,  129,  193,  257,  385,  513,  769,
                                          1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
    unsigned l = 28;
    while (lengthBase[l] > length)
        l--;
    fixedSymbol(w, 257 + l);
    unsigned lengthExtra = l < 8 || l == 28 ? 0 : (l - 4) / 4;
    w.bits(length - lengthBase[l], lengthExtra);
    unsigned d = 29;
    while (distBase[d] > distance)
        d--;
    fixedDistance(w, d);
    w.bits(distance - distBase[d], d < 4 ? 0 : (d - 2) / 2);
}

// The copies of the decoder's fast loop move whole words past a copy's end and put the bytes
// there back: those are the oldest of the window, which the next copies may still reach (a
// distance of 32768 reads the byte the write position is at).
TEST_F(InflateTest, CopiesKeepTheOldestBytesOfTheWindow)
{
    // A whole window of distinct bytes, then copies each followed by one that reads the bytes
    // just after it, a window back.
    BitWriter w;
    w.bits(0, 1).bits(0, 2).align();
    w.bits(32768, 16).bits(0x7FFF, 16);
    Bytes expected;
    for (unsigned i = 0; i < 32768; i++)
        expected.push_back(static_cast<uint8_t>(i * 13 + (i >> 8)));
    for (uint8_t b : expected)
        w.byte(b);
    w.bits(1, 1).bits(1, 2);
    auto literal = [&](uint8_t b) {
        fixedSymbol(w, b);
        expected.push_back(b);
    };
    auto copy = [&](unsigned length, unsigned distance) {
        fixedCopy(w, length, distance);
        for (unsigned i = 0; i < length; i++)
            expected.push_back(expected[expected.size() - distance]);
    };
    literal('A');
    copy(3, 1);                                // a run of one byte
    copy(8, 32768);
    for (uint8_t b : textBytes("abcdefgh"))
        literal(b);
    copy(3, 8);                                // a copy from a word or more back
    copy(10, 32768);
    copy(3, 32768 - 100);                      // a copy from the window's older part
    copy(16, 32768);                           // the 13 bytes after it that a copy may write
    for (int i = 0; i < 64; i++)               // input enough for the fast loop to run above
        literal(static_cast<uint8_t>('0' + i % 10));
    fixedSymbol(w, 256);
    DecodeOutcome out = decodeStream(host, w.finish());
    ASSERT_EQ(out.result, 0);
    EXPECT_EQ(out.output, expected);
}

// The fast loop runs only while the window has room for its longest round and the chunk the
// input for it: a longest copy started at each write position around that limit, with enough
// codes after it for the fast loop to go on, must land whole and in order.
TEST_F(InflateTest, LongestCopyNearTheWindowsEnd)
{
    for (unsigned start = 32496; start <= 32526; start++) {
        SCOPED_TRACE("copy at window position " + std::to_string(start));
        BitWriter w;
        w.bits(0, 1).bits(0, 2).align();      // stored block up to the copy's start
        w.bits(start, 16).bits(static_cast<uint16_t>(~start), 16);
        Bytes expected;
        for (unsigned i = 0; i < start; i++)
            expected.push_back(static_cast<uint8_t>(i * 31 + (i >> 7)));
        for (uint8_t b : expected)
            w.byte(b);
        w.bits(1, 1).bits(1, 2);              // final fixed block
        fixedCopy(w, 258, 300);
        for (unsigned i = 0; i < 258; i++)
            expected.push_back(expected[expected.size() - 300]);
        for (int i = 0; i < 48; i++) {        // more than three words of codes
            fixedSymbol(w, 'k' + i % 11);
            expected.push_back(static_cast<uint8_t>('k' + i % 11));
        }
        fixedCopy(w, 258, 1);
        expected.insert(expected.end(), 258, expected.back());
        fixedSymbol(w, 256);
        DecodeOutcome out = decodeStream(host, w.finish());
        ASSERT_EQ(out.result, 0);
        ASSERT_EQ(out.output, expected);
    }
}

// Valid streams longer than a chunk, shifted a byte at a time behind a stored block, so that
// the chunk's end falls in every place of the symbols near it and the fast loop's last round
// ends at each distance from it.
TEST_F(InflateTest, SymbolsAcrossTheChunksEnd)
{
    const Bytes data = sampleData(300000, true, 7);
    for (int strategy : {Z_DEFAULT_STRATEGY, Z_HUFFMAN_ONLY}) {
        const Bytes body = deflateRaw(data, 6, strategy);
        ASSERT_GT(body.size(), 0x7000u + 64) << "the stream must outlast the first chunk";
        for (unsigned shift = 0; shift < 48; shift++) {
            SCOPED_TRACE("strategy " + std::to_string(strategy) + " shift " + std::to_string(shift));
            BitWriter w;
            w.bits(0, 1).bits(0, 2).align();
            w.bits(shift, 16).bits(static_cast<uint16_t>(~shift), 16);
            Bytes expected;
            for (unsigned i = 0; i < shift; i++)
                expected.push_back(static_cast<uint8_t>('A' + i % 26));
            for (uint8_t b : expected)
                w.byte(b);
            Bytes stream = w.finish();         // byte-aligned: the zlib stream follows whole
            stream.insert(stream.end(), body.begin(), body.end());
            expected.insert(expected.end(), data.begin(), data.end());
            DecodeOutcome out = decodeStream(host, stream);
            ASSERT_EQ(out.result, 0);
            ASSERT_TRUE(out.output == expected) << "output differs from the data";
        }
    }
}

// Far, long copies take the most bits a round can consume. A fixed block of them starts at
// each byte from 40 before to 8 after the first chunk's end (a stored block first fills the
// window): the fast loop is entered there with few bits held, and its rounds cross the end.
TEST_F(InflateTest, FarCopiesAcrossTheChunksEnd)
{
    for (unsigned shift = 0; shift < 48; shift++) {
        SCOPED_TRACE("fixed block at chunk end - 40 + " + std::to_string(shift));
        const unsigned stored = 0x7000 - 5 - 40 + shift;  // header and LEN/NLEN take 5 bytes
        BitWriter w;
        w.bits(0, 1).bits(0, 2).align();
        w.bits(stored, 16).bits(static_cast<uint16_t>(~stored), 16);
        Bytes expected;
        for (unsigned i = 0; i < stored; i++)
            expected.push_back(static_cast<uint8_t>(i * 29 + (i >> 9)));
        for (uint8_t b : expected)
            w.byte(b);
        w.bits(1, 1).bits(1, 2);
        uint32_t random = 12345 + shift;
        for (int i = 0; i < 64; i++) {
            random = random * 1103515245 + 12345;
            unsigned length = 131 + (random >> 8) % 127;
            unsigned reach = expected.size() < 32768 ? static_cast<unsigned>(expected.size()) : 32768;
            unsigned distance = reach - (random >> 16) % 8192;
            fixedCopy(w, length, distance);
            for (unsigned k = 0; k < length; k++)
                expected.push_back(expected[expected.size() - distance]);
        }
        fixedSymbol(w, 256);
        DecodeOutcome out = decodeStream(host, w.finish());
        ASSERT_EQ(out.result, 0);
        ASSERT_TRUE(out.output == expected) << "output differs";
    }
}

TEST_F(InflateTest, WindowIsPassedOnAtExactlyFullAndAtTheEnd)
{
    {
        BitWriter w;
        w.bits(1, 1).bits(0, 2).align();      // final stored block of 32768 bytes
        w.bits(32768, 16).bits(0x7FFF, 16);
        for (int i = 0; i < 32768; i++)
            w.byte(static_cast<uint8_t>(i * 7));
        DecodeOutcome out = decodeStream(host, w.finish());
        EXPECT_EQ(out.result, 0);
        EXPECT_EQ(out.flushes, (std::vector<unsigned>{32768, 0}));
        EXPECT_EQ(out.output.size(), 32768u);
    }
    {
        // A copy crossing the window's end is split there.
        BitWriter w;
        w.bits(0, 1).bits(0, 2).align();
        w.bits(32760, 16).bits(static_cast<uint16_t>(~32760u), 16);
        for (int i = 0; i < 32760; i++)
            w.byte('b');
        w.bits(1, 1).bits(1, 2);
        fixedSymbol(w, 265);                  // length 11 + 1 extra bit
        w.bits(1, 1);                         // = 12
        fixedDistance(w, 0);                  // distance 1
        fixedSymbol(w, 256);
        DecodeOutcome out = decodeStream(host, w.finish());
        EXPECT_EQ(out.result, 0);
        EXPECT_EQ(out.flushes, (std::vector<unsigned>{32768, 4}));
        EXPECT_EQ(out.output, Bytes(32772, 'b'));
    }
}

TEST_F(InflateTest, CopyBeforeTheFirstByteReadsTheWindowAsLeft)
{
    BitWriter w;
    w.bits(1, 1).bits(1, 2);
    fixedSymbol(w, 257);                      // length 3 at distance 2, first thing of a member
    fixedDistance(w, 1);
    fixedSymbol(w, 256);
    Bytes stream = w.finish();
    DecodeOutcome fresh = decodeStream(host, stream);
    EXPECT_EQ(fresh.output, Bytes(3, 0)) << "a fresh window holds zeros";

    Bytes first(32766, 'a');               // a whole window that ends with XY
    first.push_back('X');
    first.push_back('Y');
    decodeStream(host, deflateRaw(first), false);
    DecodeOutcome second = decodeStream(host, stream, true);
    EXPECT_EQ(second.output, textBytes("XYX")) << "bytes the previous member left";
}

TEST_F(InflateTest, RefusedTableMemoryGivesThreeAndLeavesNothing)
{
    Bytes fixed = deflateRaw(sampleData(3000, true), 6, Z_FIXED);
    Bytes dynamic = deflateRaw(sampleData(30000, true), 9);
    for (const Bytes *stream : {&fixed, &dynamic})
        for (long granted : {0L, 1L, 2L, 5L}) {
            SCOPED_TRACE("tables granted " + std::to_string(granted));
            host.failAfter = 3 + granted;     // the three buffers, then `granted` tables
            host.allocations = 0;
            DecodeOutcome out = decodeStream(host, *stream);
            EXPECT_EQ(out.result, 3);
            EXPECT_EQ(host.liveBlocks, 0);
        }
    host.failAfter = -1;
}

}  // namespace

namespace {

// QN_INFLATE_PORTABLE=1 (the engine_tests_portable run) holds the decoder to its portable build,
// which a processor with BMI2 does not otherwise run.
const bool portableDecoder = [] {
    if (std::getenv("QN_INFLATE_PORTABLE"))
        inflateBmi2Chosen(0);
    return std::getenv("QN_INFLATE_PORTABLE") != nullptr;
}();

// The decoder has a BMI2 build only on x86-64 with the 64-bit word, run where the processor has
// BMI2; the engine asks the processor itself and must agree with the compiler's feature query.
TEST(InflateBuildTest, Bmi2WhereTheProcessorHasIt)
{
#if defined(__x86_64__) && QN_INFLATE_WORD_BITS == 64
    if (portableDecoder)
        GTEST_SKIP() << "this run holds the decoder to its portable build";
    __builtin_cpu_init();
    // Without BMI2 the engine must not choose that build; whether it would choose it where the
    // processor has it is left unseen, hence the skip.
    EXPECT_EQ(inflateBmi2Chosen(), __builtin_cpu_supports("bmi2") != 0);
    if (!__builtin_cpu_supports("bmi2"))
        GTEST_SKIP() << "the processor has no BMI2: the BMI2 choice is not exercised";
#else
    EXPECT_FALSE(inflateBmi2Chosen());
#endif
}

// The engine asks the processor itself, without the compiler's feature query; both must agree
// on whether long runs can be folded (the native host keeps the vector registers).
TEST(Crc32Test, FoldsWhereTheProcessorCan)
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_cpu_init();
    bool processorCan = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse2");
    EXPECT_EQ(crc32FoldingChosen(), processorCan);
#else
    EXPECT_FALSE(crc32FoldingChosen());
#endif
}

// The CRC has a folding path for long runs and a portable table path (four lanes over 2 KiB,
// then 512-byte blocks, then eight bytes, then single bytes); crc32Update and the portable path
// alone must both give the format's value at every length and alignment, also when continued
// piece by piece and across several lane blocks.
TEST(Crc32Test, MatchesTheFormatsValueAtEveryLengthAndAlignment)
{
    struct Routine {
        const char *name;
        uint32_t (*update)(uint32_t, const uint8_t *, size_t);
    };
    const Routine routines[] = {{"crc32Update", crc32Update}, {"crc32Portable", crc32Portable}};
    Bytes data = sampleData(70000, false, 9);
    const size_t large[] = {2047, 2048, 2049, 4096 + 7, 0x7000, 65536 + 13};
    for (const Routine &r : routines) {
        for (size_t offset = 0; offset < 16; offset++) {
            for (size_t length = 0; length <= 3000; length += length < 300 ? 1 : 61) {
                uint32_t expected = static_cast<uint32_t>(crc32(0, data.data() + offset,
                                                                static_cast<uInt>(length)));
                ASSERT_EQ(~r.update(0xFFFFFFFF, data.data() + offset, length), expected)
                    << r.name << " offset " << offset << " length " << length;
            }
            for (size_t length : large) {
                uint32_t expected = static_cast<uint32_t>(crc32(0, data.data() + offset,
                                                                static_cast<uInt>(length)));
                ASSERT_EQ(~r.update(0xFFFFFFFF, data.data() + offset, length), expected)
                    << r.name << " offset " << offset << " length " << length;
            }
        }
        for (size_t piece : {size_t(77), size_t(3001)}) {
            uint32_t pieces = 0xFFFFFFFF;
            for (size_t at = 0; at < data.size(); at += piece)
                pieces = r.update(pieces, data.data() + at, std::min(piece, data.size() - at));
            EXPECT_EQ(~pieces, crc32Of(data)) << r.name << " in pieces of " << piece;
        }
        EXPECT_EQ(~r.update(0xFFFFFFFF, reinterpret_cast<const uint8_t *>("123456789"), 9),
                  0xCBF43926u) << r.name << ": the check value of CRC-32/ISO-HDLC";
    }
}

}  // namespace
