// The progress line on a terminal's standard error. It is cleared with spaces rather than
// terminal escapes, which every Windows console shows as they are.
#include "progress_line.h"

#include <cstdio>
#include <cstdlib>

#include "qndist.h"

// Once set, each later beginProgress leaves drawing off; a line already begun keeps the drawing
// state it was given.
static bool progressSilenced = false;
static const double PL_REDRAW_SECONDS = 0.1;  // at most ten drawings a second
static const double PL_RATE_AFTER_SECONDS = 0.5;  // the rate means little before this

void silenceProgress()
{
    progressSilenced = true;
}

// Megabytes with one decimal.
static double megabytes(uint64_t bytes)
{
    return static_cast<double>(bytes) / 1e6;
}

// Worked example: 50e6 of 200e6 bytes, 3 of 7 members, after 10 s gives "verb 50.0 of 200.0 MB (25
// %), 3 of 7 members, 5.0 MB/s, 0:30 left". With totalMembers 0 it gives "3 members" (or "1
// member"), and totalBytes 0 counts as 100 %.
void formatProgress(char *buffer, size_t size, const char *verb, uint64_t bytesDone, uint64_t totalBytes,
                    unsigned membersDone, unsigned totalMembers, double seconds)
{
    char members[48];
    if (totalMembers)
        std::snprintf(members, sizeof members, "%u of %u members", membersDone, totalMembers);
    else
        std::snprintf(members, sizeof members, "%u member%s", membersDone, membersDone == 1 ? "" : "s");
    unsigned percent = totalBytes ? static_cast<unsigned>(bytesDone >= totalBytes ? 100 : bytesDone * 100 / totalBytes)
                                  : 100;
    char rate[48] = "";
    // The rate waits for half a second and for at least one byte, so perSecond is never zero in
    // the time-left division.
    if (seconds >= PL_RATE_AFTER_SECONDS && bytesDone) {
        double perSecond = static_cast<double>(bytesDone) / seconds;
        uint64_t left = totalBytes > bytesDone ? totalBytes - bytesDone : 0;
        unsigned long secondsLeft = static_cast<unsigned long>(static_cast<double>(left) / perSecond + 0.5);
        std::snprintf(rate, sizeof rate, ", %.1f MB/s, %lu:%02lu left", perSecond / 1e6, secondsLeft / 60,
                      secondsLeft % 60);
    }
    std::snprintf(buffer, size, "%s %.1f of %.1f MB (%u %%), %s%s", verb, megabytes(bytesDone), megabytes(totalBytes),
                  percent, members, rate);
}

void beginProgress(ProgressLine *line, const char *verb, uint64_t totalBytes, unsigned totalMembers)
{
    *line = ProgressLine();
    const char *ci = std::getenv("CI");
    // Drawing needs three things: no silencing, a terminal on standard error, and a CI variable
    // that is unset or empty.
    line->drawing = !progressSilenced && stderrIsTerminal() && !(ci && *ci);
    line->verb = verb;
    line->totalBytes = totalBytes;
    line->totalMembers = totalMembers;
    line->started = std::chrono::steady_clock::now();
}

// Writes the line over the one shown, padded with spaces over a longer one.
static void drawLine(ProgressLine *line, std::chrono::steady_clock::time_point now)
{
    char text[160];
    double seconds = std::chrono::duration<double>(now - line->started).count();
    formatProgress(text, sizeof text, line->verb, line->bytesDone, line->totalBytes, line->membersDone,
                   line->totalMembers, seconds);
    size_t width = 0;
    while (text[width])
        width++;
    if (width < line->shownWidth)
        width = line->shownWidth;  // spaces over the rest of a longer line
    // "\r" goes back to the line's start, and the left-justified field pads the text with spaces
    // to the wider of the new text and the shown line. After a 60-character line, a 55-character
    // one gets 5 spaces.
    std::fprintf(stderr, "\r%-*s", static_cast<int>(width), text);
    std::fflush(stderr);
    line->shownWidth = width;
    line->lastDrawn = now;
    line->drawnOnce = true;
}

void advanceProgress(ProgressLine *line, uint64_t bytesDone, unsigned membersDone)
{
    line->bytesDone = bytesDone;
    line->membersDone = membersDone;
    if (!line->drawing)
        return;
    std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now();
    // The first call always draws. Later calls within 0.1 s only store the counts, so the next
    // drawing shows the newest values.
    if (line->drawnOnce &&
        std::chrono::duration<double>(now - line->lastDrawn).count() < PL_REDRAW_SECONDS)
        return;
    drawLine(line, now);
}

void hideProgress(ProgressLine *line)
{
    if (!line->shownWidth)
        return;
    // The line is blanked with spaces, then the cursor returns to column 0 so the next output
    // starts there.
    std::fprintf(stderr, "\r%*s\r", static_cast<int>(line->shownWidth), "");
    std::fflush(stderr);
    line->shownWidth = 0;
}

void endProgress(ProgressLine *line)
{
    hideProgress(line);
    // After this, advanceProgress only records counts and never draws again.
    line->drawing = false;
}
