// The shipped files' own block copies, fills and compares (runtime/memory_blocks.cpp, linked under
// names of their own) against a byte-by-byte model: every small size and alignment around a word,
// moves that overlap either way, and the sign of a compare.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" {
void* qnMemcpy(void* target, const void* source, size_t count);
void* qnMemmove(void* target, const void* source, size_t count);
void* qnMemset(void* target, int value, size_t count);
int qnMemcmp(const void* first, const void* second, size_t count);
}

namespace {

constexpr size_t MAX_COUNT = 3 * 8 + 3;  // past three words of either build, and a ragged tail
constexpr size_t MAX_OFFSET = 8;         // every alignment within a word of either build
constexpr size_t ARENA = 4 * MAX_COUNT + 2 * MAX_OFFSET + 16;  // room for every move below

// A block of distinct, position-dependent bytes, so that a byte taken from the wrong place shows.
std::vector<uint8_t> pattern(size_t size, uint8_t seed)
{
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<uint8_t>(seed + i * 7 + (i >> 3));
    return bytes;
}

// The blocks and the whole arena around them compared: a routine writes exactly its bytes.
#define EXPECT_ARENA(expected, actual, what) \
    EXPECT_EQ(expected, actual) << what << ": bytes differ (or a byte outside the block changed)"

// Copies between separate blocks: memcpy and memmove alike, every count, source and target offset.
TEST(MemoryBlocks, CopiesEveryCountAndAlignment)
{
    using Copy = void* (*)(void*, const void*, size_t);
    const struct {
        const char* name;
        Copy copy;
    } routines[] = {{"memcpy", qnMemcpy}, {"memmove", qnMemmove}};
    const std::vector<uint8_t> source = pattern(MAX_OFFSET + MAX_COUNT, 0x31);
    for (const auto& routine : routines)
        for (size_t count = 0; count <= MAX_COUNT; ++count)
            for (size_t from = 0; from < MAX_OFFSET; ++from)
                for (size_t to = 0; to < MAX_OFFSET; ++to) {
                    std::vector<uint8_t> target = pattern(ARENA, 0xA5), expected = target;
                    for (size_t i = 0; i < count; ++i)
                        expected[MAX_OFFSET + to + i] = source[from + i];
                    void* answer = routine.copy(&target[MAX_OFFSET + to], &source[from], count);
                    std::string what = std::string(routine.name) + " count " + std::to_string(count) +
                                       " from +" + std::to_string(from) + " to +" + std::to_string(to);
                    ASSERT_EQ(answer, &target[MAX_OFFSET + to]) << what << ": not the target returned";
                    EXPECT_ARENA(expected, target, what);
                    if (HasFailure())
                        return;
                }
}

// Moves within one block, the target below and above the source by every distance up to past a
// block's length (the same block too): each byte lands as if the source had been read first.
TEST(MemoryBlocks, MovesOverlappingBothWays)
{
    const int reach = static_cast<int>(MAX_COUNT) + 2;
    for (size_t count = 0; count <= MAX_COUNT; ++count)
        for (int shift = -reach; shift <= reach; ++shift)
            for (size_t from = 0; from < 4; ++from) {
                std::vector<uint8_t> arena = pattern(ARENA, 0x5C), expected = arena;
                size_t source = MAX_COUNT + 4 + from;
                size_t target = static_cast<size_t>(static_cast<int>(source) + shift);
                std::vector<uint8_t> read(arena.begin() + source, arena.begin() + source + count);
                for (size_t i = 0; i < count; ++i)
                    expected[target + i] = read[i];
                void* answer = qnMemmove(&arena[target], &arena[source], count);
                std::string what = "memmove count " + std::to_string(count) + " by " + std::to_string(shift) +
                                   " from +" + std::to_string(from);
                ASSERT_EQ(answer, &arena[target]) << what << ": not the target returned";
                EXPECT_ARENA(expected, arena, what);
                if (HasFailure())
                    return;
            }
}

// Fills: only the value's low byte, exactly count bytes, at every alignment.
TEST(MemoryBlocks, FillsEveryCountAndAlignment)
{
    for (int value : {0x00, 0xFF, 0x1A5, -1})
        for (size_t count = 0; count <= MAX_COUNT; ++count)
            for (size_t to = 0; to < MAX_OFFSET; ++to) {
                std::vector<uint8_t> arena = pattern(ARENA, 0x77), expected = arena;
                for (size_t i = 0; i < count; ++i)
                    expected[MAX_OFFSET + to + i] = static_cast<uint8_t>(value);
                void* answer = qnMemset(&arena[MAX_OFFSET + to], value, count);
                std::string what = "memset " + std::to_string(value) + " count " + std::to_string(count) +
                                   " at +" + std::to_string(to);
                ASSERT_EQ(answer, &arena[MAX_OFFSET + to]) << what << ": not the target returned";
                EXPECT_ARENA(expected, arena, what);
                if (HasFailure())
                    return;
            }
}

// Compares: the sign of the first differing byte, taken unsigned; nothing past count is read into
// the answer.
TEST(MemoryBlocks, ComparesBySignOfTheFirstDifference)
{
    const struct {
        const char* label;
        std::vector<uint8_t> first, second;
        size_t count;
        int sign;
    } cases[] = {
        {"equal", {1, 2, 3, 4, 5}, {1, 2, 3, 4, 5}, 5, 0},
        {"zero count", {1}, {2}, 0, 0},
        {"difference past the count", {1, 2, 3, 9}, {1, 2, 3, 0}, 3, 0},
        {"first byte lower", {1, 9, 9}, {2, 0, 0}, 3, -1},
        {"first byte higher", {2, 0, 0}, {1, 9, 9}, 3, 1},
        {"last byte lower", {7, 7, 7, 7, 7, 7, 7, 7, 6}, {7, 7, 7, 7, 7, 7, 7, 7, 7}, 9, -1},
        {"last byte higher", {7, 7, 7, 7, 7, 7, 7, 7, 8}, {7, 7, 7, 7, 7, 7, 7, 7, 7}, 9, 1},
        {"high bit is above, not below", {0x80}, {0x7F}, 1, 1},
        {"0xFF above 0x00", {0x00, 0x00}, {0x00, 0xFF}, 2, -1},
    };
    for (const auto& c : cases) {
        int answer = qnMemcmp(c.first.data(), c.second.data(), c.count);
        int sign = (answer > 0) - (answer < 0);
        EXPECT_EQ(c.sign, sign) << c.label << ": memcmp answered " << answer;
    }
}

}  // namespace
