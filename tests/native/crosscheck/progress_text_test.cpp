// The progress line's text over extreme figures: never as wide as the console, the time left
// shown up to 99:59:59 and left out beyond, the percentage without overflow.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

#include "progress_line.h"

namespace {

TEST(ProgressText, WithinTheWidthForAnyFigures)
{
    struct Case {
        size_t width;
        const char *verb;
        uint64_t done, total;
        unsigned members, totalMembers;
        double seconds;
        const char *text;
    };
    const uint64_t most = UINT64_MAX;
    const Case cases[] = {
        {79, "packing", 45200000, 300100000, 12, 145, 2,
         "packing 45.2 of 300.1 MB (15 %), 12 of 145 members, 22.6 MB/s, 0:11 left"},
        // 80 characters with the members: they are left out.
        {79, "packing", 1234500000, 5678900000, 12345, 23456, 100, "packing 1234.5 of 5678.9 MB (21 %), 12.3 MB/s, 6:00 left"},
        {79, "packing", 1000000, 1000000 + 3600000000ull, 1, 30000, 1,
         "packing 1.0 of 3601.0 MB (0 %), 1 of 30000 members, 1.0 MB/s, 1:00:00 left"},
        {79, "packing", 1000000, 1000000 + 359999000000ull, 1, 30000, 1,
         "packing 1.0 of 360000.0 MB (0 %), 1 of 30000 members, 1.0 MB/s, 99:59:59 left"},
        // Beyond 99:59:59, at a rate next to zero and for a huge total: no time left.
        {79, "packing", 1000000, 1000000 + 360000000000ull, 1, 30000, 1,
         "packing 1.0 of 360001.0 MB (0 %), 1 of 30000 members, 1.0 MB/s"},
        {79, "packing", 1, most, 1, 30000, 1, "packing 0.0 of 18446744073709.6 MB (0 %), 1 of 30000 members, 0.0 MB/s"},
        {79, "packing", most - 1, most, 29999, 30000, 1e9,
         "packing 18446744073709.6 of 18446744073709.6 MB (99 %), 18446.7 MB/s, 0:00 left"},
        // Longer than the width even without the members: cut.
        {79, "packing", most - 1, most, 29999, 30000, 0.5,
         "packing 18446744073709.6 of 18446744073709.6 MB (99 %), 36893488147419.1 MB/s, "},
        {79, "packing", 1, 2, 1, 2, INFINITY, "packing 0.0 of 0.0 MB (50 %), 1 of 2 members, 0.0 MB/s"},
        {79, "packing", 1, 2, 1, 2, NAN, "packing 0.0 of 0.0 MB (50 %), 1 of 2 members"},
        // Nothing done yet, or before half a second: no rate.
        {79, "packing", 0, 3000000000, 0, 30000, 10, "packing 0.0 of 3000.0 MB (0 %), 0 of 30000 members"},
        {79, "packing", 5000000, 10000000, 1, 2, 0.4, "packing 5.0 of 10.0 MB (50 %), 1 of 2 members"},
        {79, "testing", 0, 0, 0, 0, 0, "testing 0.0 of 0.0 MB (100 %), 0 members"},
        {79, "testing", 10, 10, 1, 0, 0, "testing 0.0 of 0.0 MB (100 %), 1 member"},
        // A narrow console: cut to its width.
        {20, "packing", 45200000, 300100000, 12, 145, 2, "packing 45.2 of 300."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        std::string text = formatProgress(c.width, c.verb, c.done, c.total, c.members, c.totalMembers, c.seconds);
        EXPECT_EQ(text, c.text);
        EXPECT_LE(text.size(), c.width);
    }
}

}  // namespace
