// The progress line's text: "packing 45.2 of 300.1 MB (15 %), 12 of 145 members, 25.3 MB/s,
// 0:07 left", kept within the width it is given.
#include <algorithm>
#include <cstdio>

#include "progress_line.h"

static const double PL_RATE_AFTER_SECONDS = 0.5;     // the rate means little before this
static const double PL_LONGEST_TIME_LEFT = 359999;  // 99:59:59; beyond it no time is shown

// A number with one decimal, as printf writes it.
static std::string oneDecimal(double value)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.1f", value);
    return text;
}

// ", 1:02:03 left" or ", 7:05 left"; empty beyond the longest time shown (or for no number).
static std::string timeLeft(double seconds)
{
    if (!(seconds >= 0 && seconds < PL_LONGEST_TIME_LEFT + 0.5))
        return "";
    unsigned long whole = static_cast<unsigned long>(seconds + 0.5);
    char text[48];
    if (whole >= 3600)
        std::snprintf(text, sizeof text, ", %lu:%02lu:%02lu left", whole / 3600, whole / 60 % 60, whole % 60);
    else
        std::snprintf(text, sizeof text, ", %lu:%02lu left", whole / 60, whole % 60);
    return text;
}

std::string formatProgress(size_t width, const char *verb, uint64_t bytesDone, uint64_t totalBytes,
                           unsigned membersDone, unsigned totalMembers, double seconds)
{
    unsigned percent = 100;
    if (bytesDone < totalBytes)  // without overflow for any figures; 100 only when done
        percent = static_cast<unsigned>(std::min<uint64_t>(99, bytesDone <= UINT64_MAX / 100
                                                                   ? bytesDone * 100 / totalBytes
                                                                   : bytesDone / (totalBytes / 100)));
    std::string bytes = std::string(verb) + " " + oneDecimal(static_cast<double>(bytesDone) / 1e6) + " of " +
                        oneDecimal(static_cast<double>(totalBytes) / 1e6) + " MB (" + std::to_string(percent) + " %)";
    std::string members = totalMembers ? ", " + std::to_string(membersDone) + " of " + std::to_string(totalMembers) +
                                             " members"
                                       : ", " + std::to_string(membersDone) + (membersDone == 1 ? " member" : " members");
    std::string rate;
    if (seconds >= PL_RATE_AFTER_SECONDS && bytesDone) {
        double perSecond = static_cast<double>(bytesDone) / seconds;
        uint64_t left = totalBytes > bytesDone ? totalBytes - bytesDone : 0;
        rate = ", " + oneDecimal(perSecond / 1e6) + " MB/s" + timeLeft(static_cast<double>(left) / perSecond);
    }
    std::string text = bytes + members + rate;
    if (text.size() > width)
        text = bytes + rate;  // the members matter least
    if (text.size() > width)
        text.resize(width);
    return text;
}
