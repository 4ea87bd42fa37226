// A local date and time in the DOS form ZIP stores, the same in both builds.
#pragma once

#include <cstdint>

// Packs a local date and time (year in full, month 1..12) into DOS date and time words, in
// 2-second steps. DOS years run from 1980 to 2107: an earlier time becomes 1980-01-01 00:00:00,
// a later one 2107-12-31 23:59:58, the nearest time the format holds.
inline void packDosTime(int year, int month, int day, int hour, int minute, int second, uint16_t *dosDate,
                        uint16_t *dosTime)
{
    if (year < 1980) {
        year = 1980, month = 1, day = 1, hour = 0, minute = 0, second = 0;
    } else if (year > 2107) {
        year = 2107, month = 12, day = 31, hour = 23, minute = 59, second = 58;
    }
    *dosDate = static_cast<uint16_t>(((year - 1980) << 9) | (month << 5) | day);
    *dosTime = static_cast<uint16_t>((hour << 11) | (minute << 5) | (second / 2));
}
