// The progress line on a terminal's standard error. It is cleared with spaces rather than
// terminal escapes, which every Windows console shows as they are.
#include "platform.h"
#include "progress_line.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>


static bool progressSilenced = false;
static const double PL_REDRAW_SECONDS = 0.1;  // at most ten drawings a second
static const size_t PL_WIDTH_UNKNOWN = 79;  // below the 80 columns of a console of unknown width

void silenceProgress()
{
    progressSilenced = true;
}

void beginProgress(ProgressLine *line, const char *verb, uint64_t totalBytes, unsigned totalMembers)
{
    *line = ProgressLine();
    const char *ci = std::getenv("CI");
    line->drawing = !progressSilenced && stderrIsTerminal() && !(ci && *ci);
    line->verb = verb;
    line->totalBytes = totalBytes;
    line->totalMembers = totalMembers;
    line->started = std::chrono::steady_clock::now();
}

// The most characters the line may take on the console as it is now: short of the last column,
// for a line that reaches it moves the cursor to the next row, and each redraw would leave a row
// behind. The console may have been narrowed since the last drawing.
static size_t lineLimit()
{
    unsigned columns = stderrColumns();
    return columns ? columns - 1 : PL_WIDTH_UNKNOWN;
}

// Writes the line over the one shown, padded with spaces over a longer one, all within the limit.
static void drawLine(ProgressLine *line, std::chrono::steady_clock::time_point now)
{
    size_t limit = lineLimit();
    double seconds = std::chrono::duration<double>(now - line->started).count();
    std::string text = formatProgress(limit, line->verb, line->bytesDone, line->totalBytes, line->membersDone,
                                      line->totalMembers, seconds);
    // Spaces over the rest of a longer line; what lay beyond the limit is on another row now.
    size_t width = std::min(std::max(text.size(), line->shownWidth), limit);
    std::fprintf(stderr, "\r%-*s", static_cast<int>(width), text.c_str());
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
    if (line->drawnOnce &&
        std::chrono::duration<double>(now - line->lastDrawn).count() < PL_REDRAW_SECONDS)
        return;
    drawLine(line, now);
}

void hideProgress(ProgressLine *line)
{
    if (!line->shownWidth)
        return;
    std::fprintf(stderr, "\r%*s\r", static_cast<int>(std::min(line->shownWidth, lineLimit())), "");
    std::fflush(stderr);
    line->shownWidth = 0;
}

void endProgress(ProgressLine *line)
{
    hideProgress(line);
    line->drawing = false;
}
